/*
 * Keeps a tree of Qt widgets in step with a tree of CWnd controls, where the CWnd side decides
 * what is shown. MakeWidget builds the widget for a window and its children, records the pair in
 * two maps, fills it through Sync and wires its signals through Connect. User signals go to the
 * model first, and most handlers then sync again, so that input the model refused disappears from
 * the widget. Model changes arrive as observer callbacks and end in Sync, under a signal blocker
 * that keeps the two directions from feeding each other.
 */
#include "app/qt/QtFrontEnd.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadialGradient>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "panels/SProcParamsDialog.h"
#include "platform/ui/Kit.h"
#include "platform/ui/UserDriver.h"

namespace {

constexpr int kSliderSteps = 1000;  // a slider window's 0…1 in widget steps

// The low five bits of a static control's style are a type number and not separate flags, so they
// are masked out and compared as a whole.
bool isFrame(CWnd* wnd) {
  const DWORD type = wnd->GetStyle() & 0x1F;
  return type == SS_BLACKFRAME || type == SS_ETCHEDFRAME;
}

// Judged from the control's shape and not from a style bit: 20 wide and 100 high is vertical,
// while a square counts as horizontal.
bool vertical(CWnd* wnd) {
  const RECT& r = wnd->State().rect;
  return (r.bottom - r.top) > (r.right - r.left);
}

// Dragging the thumb has no case of its own: it falls to the default and is reported as
// SB_THUMBTRACK. The final SB_THUMBPOSITION comes from the release handler in Connect.
UINT scrollCode(int action) {
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
      return SB_LINELEFT;
    case QAbstractSlider::SliderSingleStepAdd:
      return SB_LINERIGHT;
    case QAbstractSlider::SliderPageStepSub:
      return SB_PAGELEFT;
    case QAbstractSlider::SliderPageStepAdd:
      return SB_PAGERIGHT;
    case QAbstractSlider::SliderToMinimum:
      return SB_LEFT;
    case QAbstractSlider::SliderToMaximum:
      return SB_RIGHT;
    default:
      return SB_THUMBTRACK;
  }
}

// A COLORREF keeps red in the lowest byte, the reverse of the usual RGB hex order: 0x0000FF gives
// QColor(255, 0, 0), pure red.
QColor toQColor(COLORREF c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// The spin control: two arrow buttons, one above the other.
class SpinWidget : public QWidget {
 public:
  explicit SpinWidget(QWidget* parent)
      : QWidget(parent), up(new QToolButton(this)), down(new QToolButton(this)) {
    up->setArrowType(Qt::UpArrow);
    down->setArrowType(Qt::DownArrow);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QToolButton* b : {up, down}) {
      // With both buttons expanding, the layout shares the height between them; a tool button's
      // default policy would keep it at its preferred size.
      b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
      layout->addWidget(b);
    }
  }
  // Children of this widget, so Qt deletes them with it. They are public because Connect wires
  // their clicks.
  QToolButton* up;
  QToolButton* down;
};

// A push-like check box of the kit: with the kit's bitmaps it is a lamp (a
// round light, lit while checked, on the style's own button face); without,
// a checkable push button.
class KitButton : public QPushButton {
 public:
  // Sync copies the model's check state only into buttons that are checkable, so this must be set
  // before the first Sync.
  explicit KitButton(QWidget* parent) : QPushButton(parent) { setCheckable(true); }
  void SetLamp(bool lamp) {
    // Sync calls this on every change of the control, so an unchanged value must not cause a
    // repaint.
    if (lamp == m_bLamp) return;
    m_bLamp = lamp;
    update();
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    if (!m_bLamp) {
      QPushButton::paintEvent(e);
      return;
    }
    // Only the bevel comes from the style. The light and the text are drawn by hand below, because
    // the style's complete button would place the text without leaving room for the light.
    QStylePainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.state &= ~QStyle::State_On;  // a lamp's face does not look pressed
    option.state |= QStyle::State_Raised;
    p.drawControl(QStyle::CE_PushButtonBevel, option);
    const QRect face = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    // The diameter follows the face height within 6 to 12 pixels: a face 10 high gives 8, one 20
    // high gives 12.
    const int d = std::max(6, std::min(face.height() - 2, 12));
    const QRectF lamp(face.left() + 3, face.center().y() - d / 2.0 + 0.5, d, d);
    const bool lit = isChecked() && isEnabled();
    QRadialGradient glow(lamp.center() - QPointF(d / 5.0, d / 5.0), d * 0.7);
    glow.setColorAt(0, lit ? QColor(255, 150, 130) : QColor(150, 150, 150));
    glow.setColorAt(1, lit ? QColor(210, 20, 10) : QColor(90, 90, 90));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::Dark), 1));
    p.setBrush(glow);
    p.drawEllipse(lamp);
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    // The text starts at the diameter plus 6: 3 pixels before the light and 3 after it.
    p.drawText(face.adjusted(static_cast<int>(lamp.width()) + 6, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
               text());
  }

 private:
  bool m_bLamp = false;
};

}  // namespace

// For label kinds a single '&' is dropped and a doubled one becomes a plain '&': "Save && &Close"
// gives "Save & Close". A lone '&' at the very end stays. Other kinds keep the text as it is,
// since Qt buttons read '&' as a mnemonic themselves and an edit field's text must not change.
QString ControlCaption(CWnd* wnd) {
  QString text = QString::fromUtf8(COwnerDialog::ButtonCaption(wnd->GetWindowText()).GetString());
  const WndKind k = wnd->GetKind();
  if (k == WndKind::Static || k == WndKind::GroupBox || k == WndKind::BitmapBox) {
    QString out;
    for (int i = 0; i < text.size(); ++i) {
      if (text[i] == '&' && i + 1 < text.size()) ++i;
      out += text[i];
    }
    return out;
  }
  return text;
}

// The observer that was set before is kept, and the destructor puts it back. Front ends must
// therefore end in the reverse order of their creation.
CQtFrontEnd::CQtFrontEnd() { m_pPrevious = SetUiObserver(this); }

CQtFrontEnd::~CQtFrontEnd() {
  SetUiObserver(m_pPrevious);
  // The window timers have no Qt parent, so nothing else would delete them.
  for (auto& [key, timer] : m_timers) delete timer;
}

// The map holds QPointers, so a widget that Qt has already deleted, for instance with its parent,
// gives null here although its entry still exists.
QWidget* CQtFrontEnd::WidgetOf(CWnd* wnd) const {
  auto it = m_widgets.find(wnd);
  return it == m_widgets.end() ? nullptr : it->second.data();
}

CWnd* CQtFrontEnd::WndOf(const QWidget* widget) const {
  auto it = m_wnds.find(widget);
  return it == m_wnds.end() ? nullptr : it->second;
}

QWidget* CQtFrontEnd::Mirror(CWnd* wnd, QWidget* parent) {
  if (!wnd || !wnd->IsWindow()) return nullptr;
  // A window has one widget at most: a second call returns the first widget and ignores the parent
  // given.
  if (QWidget* w = WidgetOf(wnd)) return w;
  QWidget* top = MakeWidget(wnd, parent);
  // Set on the top widget alone, since Qt hands a font down to the children. Sync later changes
  // only the weight of a child's font.
  QFont font = top->font();
  font.setPixelSize(11);  // the templates' 8-point font
  top->setFont(font);
  return top;
}

QWidget* CQtFrontEnd::MakeWidget(CWnd* wnd, QWidget* parent) {
  QWidget* w = nullptr;
  const WndState& s = wnd->State();
  switch (wnd->GetKind()) {
    case WndKind::Static:
      if (isFrame(wnd)) {
        auto* f = new QFrame(parent);
        f->setFrameShape((s.style & 0x1F) == SS_ETCHEDFRAME ? QFrame::StyledPanel : QFrame::Box);
        f->setFrameShadow(QFrame::Sunken);
        w = f;
      } else {
        auto* l = new QLabel(parent);
        const DWORD align = s.style & 0x3;
        l->setAlignment((align == SS_CENTER  ? Qt::AlignHCenter
                         : align == SS_RIGHT ? Qt::AlignRight
                                             : Qt::AlignLeft) |
                        Qt::AlignVCenter);
        w = l;
      }
      break;
    case WndKind::BitmapBox:
      w = new QLabel(parent);
      break;
    case WndKind::Edit:
      w = new QLineEdit(parent);
      break;
    case WndKind::PushButton:
      w = new QPushButton(parent);
      break;
    case WndKind::CheckBox:
      if (s.style & BS_PUSHLIKE) {
        w = new KitButton(parent);
      } else {
        w = new QCheckBox(parent);
      }
      break;
    case WndKind::RadioButton: {
      auto* r = new QRadioButton(parent);
      r->setAutoExclusive(false);  // the model keeps the group
      w = r;
      break;
    }
    case WndKind::GroupBox:
      w = new QGroupBox(parent);
      break;
    case WndKind::ComboBox:
      w = new QComboBox(parent);
      break;
    case WndKind::ScrollBar:
      w = new QScrollBar((s.style & SBS_VERT) ? Qt::Vertical : Qt::Horizontal, parent);
      break;
    case WndKind::Spin:
      w = new SpinWidget(parent);
      break;
    case WndKind::Slider:
    case WndKind::SliderBar: {
      auto* sl = new QSlider(vertical(wnd) ? Qt::Vertical : Qt::Horizontal, parent);
      // Like the platform's trackbars, a vertical slider has its start at the top.
      sl->setInvertedAppearance(vertical(wnd));
      // A Slider window's position is a fraction, so its range is fixed here. The other sliders
      // and the scroll bars get the model's range in Sync.
      if (wnd->GetKind() == WndKind::Slider) sl->setRange(0, kSliderSteps);
      w = sl;
      break;
    }
    default:
      w = new QWidget(parent);
      break;
  }
  w->setObjectName(QStringLiteral("wnd%1").arg(wnd->GetDlgCtrlID()));
  // Both maps must be filled before the children are made and before Sync runs: Sync finds the
  // widget through them, and a child is placed inside its parent only if the parent is already
  // found there.
  m_widgets[wnd] = w;
  m_wnds[w] = wnd;
  for (CWnd* child : wnd->GetChildren()) MakeWidget(child, w);
  Sync(wnd);
  ApplyToolTip(wnd, w);
  Connect(wnd, w);
  return w;
}

// A control matches by its own id or as the value label of another control. A valueLabel of 0
// means there is none, so it must not match a control whose id is 0. Controls outside a parameter
// panel are left alone.
void CQtFrontEnd::ApplyToolTip(CWnd* wnd, QWidget* widget) const {
  auto* panel = dynamic_cast<CSProcParamsDialog*>(wnd->GetParent());
  if (!panel || !widget) return;
  const char* setting = nullptr;
  for (const ControlParameter& c : panel->ControlParameters())
    if (c.id == wnd->GetDlgCtrlID() || (c.valueLabel && c.valueLabel == wnd->GetDlgCtrlID())) {
      setting = c.name;
      break;
    }
  widget->setToolTip(setting && m_toolTips ? m_toolTips(setting) : QString());
}

void CQtFrontEnd::SetToolTipSource(ToolTipSource source) {
  m_toolTips = std::move(source);
  for (const auto& [wnd, widget] : m_widgets) ApplyToolTip(wnd, widget.data());
}

void CQtFrontEnd::Connect(CWnd* wnd, QWidget* widget) {
  // The model's reaction may destroy the window, so wnd is first only looked up as a key; it is
  // used as a window only if its widget is still registered.
  auto resync = [this, wnd] {
    if (WidgetOf(wnd)) Sync(wnd);
  };
  if (auto* e = qobject_cast<QLineEdit*>(widget)) {
    // The signal textEdited comes from the user's typing and not from setText. Sync follows only
    // when the text is refused, so accepted typing is not disturbed here.
    connect(e, &QLineEdit::textEdited, this, [wnd, resync](const QString& text) {
      if (!UserTyped(wnd, text.toUtf8().constData())) resync();
    });
  } else if (auto* b = qobject_cast<QAbstractButton*>(widget)) {
    if (!qobject_cast<QToolButton*>(widget))
      connect(b, &QAbstractButton::clicked, this, [wnd, resync] {
        // Qt has already toggled a check box or radio button by now. The resync sets it back to
        // what the model decided, for instance when the click was refused.
        UserClicked(wnd);
        resync();
      });
  } else if (auto* c = qobject_cast<QComboBox*>(widget)) {
    connect(c, &QComboBox::activated, this, [wnd, resync](int index) {
      UserSelected(wnd, index);
      resync();
    });
  } else if (auto* sl = qobject_cast<QAbstractSlider*>(widget)) {
    const WndKind kind = wnd->GetKind();
    // Qt sends actionTriggered after moving the slider position but before adopting it as the
    // value, so the position set at the end of this handler is the one that takes effect.
    connect(sl, &QAbstractSlider::actionTriggered, this, [this, wnd, sl, kind](int action) {
      const int p = sl->sliderPosition();
      // A Slider window's position goes to the model as a fraction: step 250 of 1000 is sent as
      // 0.25. Other kinds send the position itself.
      UserScrolled(wnd, scrollCode(action),
                   kind == WndKind::Slider ? static_cast<double>(p) / kSliderSteps : p);
      if (!WidgetOf(wnd)) return;
      // The model decides where the thumb stays.
      const WndState& s = wnd->State();
      sl->setSliderPosition(kind == WndKind::Slider ? static_cast<int>(std::lround(s.dPos * kSliderSteps))
                                                    : s.pos);
    });
    if (kind == WndKind::ScrollBar)
      connect(sl, &QAbstractSlider::sliderReleased, this, [wnd, sl, resync] {
        UserScrolled(wnd, SB_THUMBPOSITION, sl->sliderPosition());
        resync();
      });
  } else if (auto* spin = dynamic_cast<SpinWidget*>(widget)) {
    // The arrows show no value of their own, so there is nothing to sync after a click.
    connect(spin->up, &QToolButton::clicked, this, [wnd] { UserSpun(wnd, true); });
    connect(spin->down, &QToolButton::clicked, this, [wnd] { UserSpun(wnd, false); });
  }
}

// Brings the whole widget to the model's state, whatever has changed, so it can be called at any
// time and repeated without harm. A window without a widget is ignored.
void CQtFrontEnd::Sync(CWnd* wnd) {
  QWidget* w = WidgetOf(wnd);
  if (!w) return;
  const QSignalBlocker block(w);
  const WndState& s = wnd->State();
  // A window whose parent is not mirrored is treated as a top window: it gets a fixed size and a
  // title, and its position and visibility are left to the caller.
  const bool child = wnd->GetParent() && WidgetOf(wnd->GetParent());
  const RECT& r = s.rect;
  if (child) {
    int h = r.bottom - r.top;
    if (wnd->GetKind() == WndKind::ComboBox) h = std::min(h, 22);  // the template's height includes the list
    w->setGeometry(r.left, r.top, r.right - r.left, h);
    w->setVisible(wnd->IsWindowVisible());
  } else {
    w->setFixedSize(r.right - r.left, r.bottom - r.top);
    w->setWindowTitle(QString::fromUtf8(wnd->GetWindowText().GetString()));
  }
  w->setEnabled(wnd->IsWindowEnabled());

  const QString caption = ControlCaption(wnd);
  if (auto* l = qobject_cast<QLabel*>(w)) l->setText(caption);
  if (auto* e = qobject_cast<QLineEdit*>(w)) {
    // Setting the same text again would move the cursor to the end while the user types.
    if (e->text() != caption) e->setText(caption);
    e->setReadOnly((s.style & ES_READONLY) != 0);
  }
  if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(caption);
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    b->setText(caption);
    if (b->isCheckable()) b->setChecked(s.check == BST_CHECKED);
    // The kit's bitmaps may be attached after the widget was made, so the look is decided anew at
    // each sync.
    if (auto* kit = dynamic_cast<KitButton*>(b)) kit->SetLamp(!s.bitmaps.empty());
  }
  if (auto* c = qobject_cast<QComboBox*>(w)) {
    QStringList items;
    for (const CString& item : s.items) items << QString::fromUtf8(item.GetString());
    QStringList current;
    for (int i = 0; i < c->count(); ++i) current << c->itemText(i);
    // The list is rebuilt only when it differs, because clearing it discards the current item and
    // resets an open list.
    if (items != current) {
      c->clear();
      c->addItems(items);
    }
    c->setCurrentIndex(s.curSel);
  }
  if (auto* sl = qobject_cast<QAbstractSlider*>(w)) {
    if (wnd->GetKind() == WndKind::Slider) {
      sl->setValue(static_cast<int>(std::lround(s.dPos * kSliderSteps)));
    } else {
      // The model's range may run backwards, with rangeMin above rangeMax; Qt needs the lower
      // bound first. A range of 10 to 0 becomes 0 to 10.
      const int lo = std::min(s.rangeMin, s.rangeMax), hi = std::max(s.rangeMin, s.rangeMax);
      sl->setRange(lo, hi);
      // A scroll bar's thumb is a page of its range: a tenth, so that a bar
      // of a few positions does not get a thumb of half its length.
      if (wnd->GetKind() == WndKind::ScrollBar) sl->setPageStep(std::max(1, (hi - lo) / 10));
      sl->setValue(s.pos);
    }
  }
  if (CFont* f = wnd->GetFont(); f && child) {
    QFont font = w->font();
    font.setBold(f->IsBold());
    w->setFont(font);
  }
  if (child) {
    const QColor text = toQColor(GetControlTextColor(wnd));
    QPalette pal = w->palette();
    // The Disabled group is left out, so a disabled control keeps the style's grey.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      pal.setColor(QPalette::Active, role, text), pal.setColor(QPalette::Inactive, role, text);
    w->setPalette(pal);
  }
}

void CQtFrontEnd::Forget(CWnd* wnd) {
  // The timers go first and even when the window has no widget, since their handlers hold the
  // window's pointer.
  for (auto it = m_timers.begin(); it != m_timers.end();) {
    if (it->first.first == wnd) {
      delete it->second;
      it = m_timers.erase(it);
    } else {
      ++it;
    }
  }
  auto it = m_widgets.find(wnd);
  if (it == m_widgets.end()) return;
  if (QWidget* w = it->second.data()) {
    m_wnds.erase(w);
    w->hide();
    w->deleteLater();  // it may be the sender of the signal being handled
  }
  m_widgets.erase(it);
}

// Only children of a mirrored parent are added here. If the parent has no widget yet, MakeWidget
// picks the child up when the parent is mirrored.
void CQtFrontEnd::OnCreated(CWnd* wnd) {
  if (WidgetOf(wnd) || !wnd->GetParent()) return;
  if (QWidget* parent = WidgetOf(wnd->GetParent())) MakeWidget(wnd, parent);
}

void CQtFrontEnd::OnDestroyed(CWnd* wnd) { Forget(wnd); }

void CQtFrontEnd::OnChanged(CWnd* wnd, WndChange) { Sync(wnd); }

void CQtFrontEnd::OnTimerSet(CWnd* wnd, UINT_PTR id, UINT elapse) {
  auto* timer = new QTimer;
  timer->setInterval(static_cast<int>(elapse));
  connect(timer, &QTimer::timeout, this, [wnd, id] { FireTimer(wnd, id); });
  m_timers[{wnd, id}] = timer;
  timer->start();
}

void CQtFrontEnd::OnTimerKilled(CWnd* wnd, UINT_PTR id) {
  auto it = m_timers.find({wnd, id});
  if (it == m_timers.end()) return;
  it->second->stop();
  // The kill may come from this timer's own timeout handler, so the object must outlive the
  // current call.
  it->second->deleteLater();
  m_timers.erase(it);
}

void CQtFrontEnd::OnPosted(CWnd*) {
  // Many posts before the loop runs again share one queued Pump, which dispatches them together.
  if (m_bPumpQueued) return;
  m_bPumpQueued = true;
  QMetaObject::invokeMethod(this, &CQtFrontEnd::Pump, Qt::QueuedConnection);
}

void CQtFrontEnd::Pump() {
  // Cleared before dispatching, so that a message posted by a handler queues a new Pump instead of
  // being left waiting.
  m_bPumpQueued = false;
  DispatchPostedMessages();
}

void CQtFrontEnd::StartProcessingTimer(CSProcParamsDialog* panel, CSoundProcessor* processor, int periodMs) {
  QWidget* w = WidgetOf(panel);
  if (!w) return;
  // The timer is a child of the panel's widget and ends with it. The processor pointer is kept as
  // given, so the processor must live as long as the timer runs.
  auto* timer = new QTimer(w);
  connect(timer, &QTimer::timeout, this, [panel, processor] { panel->OnProcessingTimer(processor); });
  timer->start(periodMs);
}
