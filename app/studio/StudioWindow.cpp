/*
 * Builds the studio's main window with Qt: the time ruler, the waveform and two spectrograms on
 * the left, the processor, its settings and the transport on the right. Documents, selection,
 * settings, preview and renders live in m_model; the views read it when they paint, and signal
 * handlers change it. A 25 ms timer runs OnTimer, which polls the model and brings finished loads,
 * spectrograms, render progress and messages to the screen. Changes of selection or settings start
 * m_spectrogramDelay instead of asking for spectrograms directly. m_rebuilding is set while code
 * fills the widgets, so that handlers testing it do not take that for the user's doing.
 */
#include "app/studio/StudioWindow.h"

#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QShortcut>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QProgressDialog>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "analysis/Spectrogram.h"
#include "analysis/Ticks.h"
#include "app/host/CommandLine.h"
#include "app/qt/QtFrontEnd.h"
#include "panels/SProcParamsDialog.h"

namespace studio {

namespace {

// A rate of 0 gives "-" rather than a division by zero; 66150 frames at 44100 Hz give "1.500 s".
QString Seconds(std::int64_t frames, unsigned rate) {
  return rate ? QString::number(static_cast<double>(frames) / rate, 'f', 3) + " s" : QString("-");
}

constexpr QRgb kRulerText = qRgb(200, 200, 210);
// The views share one time axis: columns from kScaleWidth (the amplitude
// and frequency labels left of it) to kColourBarWidth before the right edge
// (the spectrograms' colour bar and its dB labels).
constexpr int kScaleWidth = 34;
constexpr int kColourBarWidth = 46;
// At least 1, since callers divide by it: a widget no wider than the two margins (34 + 46 = 80
// pixels) still has one column. A width of 760 gives 680.
int ColumnsOf(const QWidget* w) { return std::max(1, w->width() - kScaleWidth - kColourBarWidth); }
constexpr float kLowDb = -120, kHighDb = 0;  // the colour scale, dBFS

}  // namespace

// The time ruler over the waveform: seconds of the view, marks at 1-2-5
// steps that follow the zoom.
class TimeRuler : public QWidget {
 public:
  explicit TimeRuler(StudioModel& model) : m_model(model) {
    setFixedHeight(20);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(30, 32, 40));
    const Document* d = m_model.Current();
    const int w = ColumnsOf(this);
    // An empty view would make span 0, which is divided by below.
    if (!d || !d->rate || d->viewEnd <= d->viewStart) return;
    const double start = static_cast<double>(d->viewStart) / d->rate;
    const double span = static_cast<double>(d->viewEnd - d->viewStart) / d->rate;
    // The second argument grows by one per 90 columns (680 columns give 7) and stays at 2 or more
    // in a narrow window.
    const double step = NiceStep(span, std::max(2, w / 90));
    const int decimals = StepDecimals(step);
    p.setPen(QColor(kRulerText));
    // Small marks at a fifth of the step, labelled marks at each step.
    const double minor = step / 5;
    // i counts small marks from the start of the file, not of the view, so marks keep their times
    // while the view scrolls. With start 2.3 s and step 1 s, minor is 0.2, the first i is 12 (2.4
    // s) and the first label is at i = 15 (3 s). Multiplying i by minor keeps rounding errors from
    // adding up, and the small tolerances keep a mark that falls exactly on an end of the view.
    for (auto i = static_cast<long long>(std::ceil(start / minor - 1e-9)); i * minor <= start + span + 1e-12;
         ++i) {
      const double t = static_cast<double>(i) * minor;
      const int x = kScaleWidth + static_cast<int>(std::lround((t - start) / span * w));
      const bool major = i % 5 == 0;
      p.drawLine(x, height() - (major ? 8 : 4), x, height() - 1);
      if (major) p.drawText(x + 3, height() - 8, QString::number(t, 'f', decimals) + " s");
    }
  }

 private:
  StudioModel& m_model;
};

// The waveform of the view: min/max columns per channel, the selection
// (drag), the play cursor; the wheel zooms, Shift+wheel scrolls.
class OverviewView : public QWidget {
 public:
  explicit OverviewView(StudioModel& model) : m_model(model) {
    setMinimumHeight(160);
    setFocusPolicy(Qt::NoFocus);
  }
  // Called when the mouse button is released, not during the drag, so one drag leads to one round
  // of spectrograms.
  std::function<void()> onSelection;
  std::function<void()> onView;  // zoomed or scrolled

 protected:
  // The waveform's columns, right of the amplitude scale.
  int Columns() const { return ColumnsOf(this); }
  // x in widget pixels; the frame under it.
  std::int64_t FrameAtX(int x) const {
    const Document* d = m_model.Current();
    if (!d) return 0;
    // The clamp pins a drag that leaves the columns to the ends of the view; the last position
    // gives viewEnd itself, so a selection can reach the end of the file. The product comes before
    // the division to keep single frames: in a view of 0 to 68000 over 680 columns, x = 134 is
    // column 100 and frame 10000.
    return d->viewStart + (d->viewEnd - d->viewStart) * std::clamp(x - kScaleWidth, 0, Columns()) / Columns();
  }
  // The column of a frame (from the scale's edge).
  int XOfFrame(std::int64_t f) const {
    const Document* d = m_model.Current();
    // Without a document or with an empty view there is no scale to divide by, and −1 stands for
    // no column.
    if (!d || d->viewEnd <= d->viewStart) return -1;
    return static_cast<int>((f - d->viewStart) * Columns() / (d->viewEnd - d->viewStart));
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(16, 18, 24));
    const Document* d = m_model.Current();
    if (!d) {
      p.setPen(QColor(160, 160, 170));
      p.drawText(rect(), Qt::AlignCenter,
                 m_model.Loading() ? "Opening..." : "Open a wave file (Ctrl+O) or drop one here");
      return;
    }
    const int w = Columns();
    p.fillRect(0, 0, kScaleWidth, height(), QColor(30, 32, 40));
    // Painted before the scale lines and the waveform, which stay visible on top of it. It is at
    // least one pixel wide, so a selection shorter than a column can still be seen.
    if (d->selEnd > d->selStart) {
      const int a = XOfFrame(d->selStart), b = XOfFrame(d->selEnd);
      p.fillRect(QRect(kScaleWidth + a, 0, std::max(1, b - a), height()), QColor(60, 70, 110));
    }
    const int n = std::max(1, d->channels);
    QFont small = p.font();
    small.setPixelSize(10);
    p.setFont(small);
    for (int c = 0; c < n; ++c) {
      // Each top is taken from the whole height, so rounding does not add up over the channels:
      // two channels in 301 pixels start at 0 and 150, each 150 high.
      const int top = height() * c / n, h = height() / n;
      // Two pixels stay free at each end, which keeps full scale of one channel apart from the
      // next. With h = 150, mid is 75 and half is 73, so +1 lies at y = 2 and −1 at y = 148.
      const double mid = top + h / 2.0, half = h / 2.0 - 2;
      // The amplitude scale: full scale (±1), half of it (−6 dB) and 0.
      for (double v : {1.0, 0.5, 0.0, -0.5, -1.0}) {
        const int y = static_cast<int>(std::lround(mid - v * half));
        p.setPen(QColor(v == 0 ? 70 : 44, v == 0 ? 74 : 48, v == 0 ? 88 : 60));
        p.drawLine(kScaleWidth, y, kScaleWidth + w - 1, y);
        p.setPen(QColor(kRulerText));
        p.drawLine(kScaleWidth - 4, y, kScaleWidth - 1, y);
        const QString label = v == 1 ? "+1" : v == -1 ? "-1" : v == 0 ? "0" : "-6dB";
        // The ends' labels inside their channel, clear of the next one's.
        const int ty = v == 1 ? y - 2 : v == -1 ? y - 12 : y - 7;
        p.drawText(QRect(0, ty, kScaleWidth - 6, 14), Qt::AlignRight | Qt::AlignVCenter, label);
      }
      // One column is asked for per pixel, and the loop below indexes all w of them, so Overview
      // has to return at least w entries.
      const auto cols = m_model.Overview(c, w);
      p.setPen(QColor(110, 170, 255));
      for (int x = 0; x < w; ++x) {
        const auto& col = cols[static_cast<size_t>(x)];
        // y grows downwards, so the maximum gives the upper end of the line: with mid 75 and half
        // 73, a maximum of 0.5 is drawn from y = 38.
        p.drawLine(kScaleWidth + x, static_cast<int>(mid - col.max * half), kScaleWidth + x,
                   static_cast<int>(mid - col.min * half));
      }
    }
    // Drawn last, so that the cursor lies over the waveform.
    if (m_model.Playing()) {
      const int x = kScaleWidth + XOfFrame(m_model.PlayPosition());
      p.setPen(QPen(QColor(255, 220, 80), 2));
      p.drawLine(x, 0, x, height());
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    // The press fixes one end and makes the selection empty, so a click without a drag clears it,
    // and preview and spectrograms go back to the whole file.
    m_anchor = FrameAtX(static_cast<int>(e->position().x()));
    m_model.Select(m_anchor, m_anchor);
    update();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    // Mouse tracking is not turned on, so moves arrive only while a button is held. The anchor
    // stays where the press was; dragging to the left therefore passes a second end below the
    // first.
    m_model.Select(m_anchor, FrameAtX(static_cast<int>(e->position().x())));
    update();
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    if (onSelection) onSelection();
  }
  void wheelEvent(QWheelEvent* e) override {
    const Document* d = m_model.Current();
    if (!d) return;
    // A usual wheel notch is 120 units, which makes one step; turning away from the user is
    // positive.
    const int steps = e->angleDelta().y() / 120;
    // With Shift, a notch up moves a tenth of the view towards the start. Otherwise it zooms with
    // the frame under the pointer as the centre: one notch up leaves 0.8 of the view, two leave
    // 0.64, and one down widens it to 1.25.
    if (e->modifiers() & Qt::ShiftModifier)
      m_model.Scroll(-(d->viewEnd - d->viewStart) * steps / 10);
    else
      m_model.Zoom(std::pow(0.8, steps), FrameAtX(static_cast<int>(e->position().x())));
    update();
    if (onView) onView();
  }

 private:
  StudioModel& m_model;
  std::int64_t m_anchor = 0;
};

// One spectrogram on a log-frequency axis (labelled on the left) with the dB
// colour scale (its bar on the right).
class SpectrogramView : public QWidget {
 public:
  explicit SpectrogramView(const QString& title) : m_title(title) { setMinimumHeight(140); }
  // The picture is made once here, and paintEvent only stretches it to the widget. s is not kept,
  // so the caller may pass a local object and drop it afterwards. Null clears the picture and,
  // through a rate of 0, the frequency labels.
  void SetSpectrogram(const CSpectrogram* s) {
    m_image = QImage();
    m_rate = s ? s->Rate() : 0;
    if (s && s->Frames() > 0) {
      // A spectrogram of up to 1200 frames gets a column per frame; a longer one is reduced to
      // 1200 columns.
      const int rows = 256, cols = std::min(s->Frames(), 1200);
      m_image = QImage(cols, rows, QImage::Format_RGB32);
      const CLogFrequencyAxis axis(20, s->Rate() / 2, rows);
      std::vector<float> v(rows), best(rows);
      for (int c = 0; c < cols; ++c) {
        // The column covers frames k0 up to, but not including, k1. With 3000 frames in 1200
        // columns, column 0 takes frames 0 and 1, and column 1 takes frames 2 to 4, so none is
        // left out or used twice.
        const int k0 = s->Frames() * c / cols, k1 = std::max(k0 + 1, s->Frames() * (c + 1) / cols);
        // The loudest value of the column's frames is kept, so that a short click survives the
        // reduction. The starting value lies far below the colour scale, and any real level
        // replaces it.
        std::fill(best.begin(), best.end(), -1000.f);
        for (int k = k0; k < k1; ++k) {
          axis.MapFrame(*s, k, v.data());
          for (int r = 0; r < rows; ++r) best[r] = std::max(best[r], v[r]);
        }
        for (int r = 0; r < rows; ++r) m_image.setPixel(c, r, DbColour(best[r], kLowDb, kHighDb));
      }
    }
    update();
  }
  void SetNote(const QString& note) {
    m_note = note;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(30, 32, 40));
    const QRect image(kScaleWidth, 0, ColumnsOf(this), height());
    p.fillRect(image, QColor(0, 0, 0));
    if (!m_image.isNull()) p.drawImage(image, m_image);
    QFont small = p.font();
    small.setPixelSize(10);
    p.setPen(QColor(kRulerText));
    if (m_rate > 0) {
      p.setFont(small);
      // The same frequency range as in SetSpectrogram, but with the widget's height as the number
      // of rows, so the labels match the picture after it is stretched.
      const CLogFrequencyAxis axis(20, m_rate / 2, height());
      for (double f : {50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0}) {
        // Frequencies above half the rate are not on the axis; at 8000 Hz the last label is 2k, as
        // 5000 is over 4000.
        if (f > m_rate / 2) break;
        const int y = static_cast<int>(axis.RowPosition(f));
        // So close to the top the label would be cut off.
        if (y < 6) continue;
        p.drawLine(kScaleWidth - 4, y, kScaleWidth - 1, y);
        p.drawText(QRect(0, y - 7, kScaleWidth - 6, 14), Qt::AlignRight | Qt::AlignVCenter,
                   f >= 1000 ? QString::number(f / 1000) + "k" : QString::number(f));
      }
    }
    p.setFont(font());
    p.setPen(QColor(230, 230, 235));
    p.drawText(image.left() + 6, 16, m_title + (m_note.isEmpty() ? QString() : "  (" + m_note + ")"));
    // The colour bar: kHighDb at the top to kLowDb at the bottom.
    const int bx = image.right() + 5, top = 6, h = std::max(1, height() - 12);
    // Each row takes the level at its middle, hence the half: with h = 128 the first row is about
    // −0.47 dB.
    for (int y = 0; y < h; ++y) {
      const float db = kHighDb - (kHighDb - kLowDb) * (y + 0.5f) / h;
      p.setPen(QColor::fromRgb(DbColour(db, kLowDb, kHighDb)));
      p.drawLine(bx, top + y, bx + 9, top + y);
    }
    p.setFont(small);
    p.setPen(QColor(kRulerText));
    // Marks at 0, −40, −80 and −120 dB. With h = 128, −40 lies 43 pixels below the top of the bar.
    for (float db = kHighDb; db >= kLowDb; db -= 40) {
      const int y = top + static_cast<int>(std::lround((kHighDb - db) / (kHighDb - kLowDb) * h));
      p.drawLine(bx + 10, y, bx + 13, y);
      p.drawText(QRect(bx + 15, y - 7, kColourBarWidth - 20, 14), Qt::AlignLeft | Qt::AlignVCenter,
                 QString::number(db));
    }
    // The unit stands at half height, which is −60 dB, between the numbers for −40 and −80.
    p.drawText(QRect(bx + 15, top + h / 2 - 7, kColourBarWidth - 20, 14), Qt::AlignLeft | Qt::AlignVCenter,
               "dB");
  }

 private:
  QString m_title, m_note;
  QImage m_image;
  double m_rate = 0;
};

StudioWindow::StudioWindow(QWidget* parent) : QMainWindow(parent), m_front(std::make_unique<CQtFrontEnd>()) {
  setWindowTitle("zarnsp studio");
  setAcceptDrops(true);
  resize(1320, 780);

  QMenu* file = menuBar()->addMenu("&File");
  file->addAction("&Open...", QKeySequence::Open, this, &StudioWindow::OnOpen);
  file->addAction("&Render...", QKeySequence("Ctrl+R"), this, &StudioWindow::OnRender);
  file->addSeparator();
  file->addAction("&Save settings...", QKeySequence("Ctrl+S"), this, &StudioWindow::OnSaveSettings);
  file->addAction("&Load settings...", QKeySequence("Ctrl+L"), this, &StudioWindow::OnLoadSettings);
  file->addSeparator();
  file->addAction("&Close tab", QKeySequence::Close, this, [this] {
    m_model.CloseDocument(m_model.ActiveDocument());
    RebuildTabs();
    Refresh();
  });
  file->addAction("&Quit", QKeySequence::Quit, this, &QWidget::close);
  QMenu* edit = menuBar()->addMenu("&Edit");
  edit->addAction("Copy as &command line", QKeySequence("Ctrl+Shift+C"), this, [this] { CopyCommandLine(); });
  QMenu* view = menuBar()->addMenu("&View");
  view->addAction("Zoom &in", QKeySequence::ZoomIn, this, [this] {
    // A menu command has no pointer position to zoom at, so the middle of the view is the centre.
    if (const Document* d = m_model.Current()) m_model.Zoom(0.5, (d->viewStart + d->viewEnd) / 2);
    Refresh();
  });
  view->addAction("Zoom &out", QKeySequence::ZoomOut, this, [this] {
    if (const Document* d = m_model.Current()) m_model.Zoom(2.0, (d->viewStart + d->viewEnd) / 2);
    Refresh();
  });
  view->addAction("Show &all", QKeySequence("Ctrl+0"), this, [this] {
    m_model.ShowAll();
    Refresh();
  });

  auto* central = new QWidget;
  auto* split = new QSplitter(Qt::Horizontal);
  auto* left = new QWidget;
  auto* leftBox = new QVBoxLayout(left);
  m_tabs = new QTabBar;
  // A tab bar with the focus would use the left and right arrows to change tabs; without it they
  // reach keyPressEvent and scroll the view.
  m_tabs->setFocusPolicy(Qt::NoFocus);
  m_tabs->setTabsClosable(false);
  // This signal also comes when RebuildTabs removes and adds tabs, with −1 once none is left.
  // Without the test of m_rebuilding, each of those would switch the model's document.
  connect(m_tabs, &QTabBar::currentChanged, this, [this](int i) {
    if (m_rebuilding) return;
    m_model.SetActiveDocument(i);
    Refresh();
    UpdateSpectrograms();
  });
  m_ruler = new TimeRuler(m_model);
  m_overview = new OverviewView(m_model);
  // The waveform repaints itself after a wheel turn; the ruler is a widget of its own showing the
  // same view, so it has to be told.
  m_overview->onView = [this] { m_ruler->update(); };
  m_overview->onSelection = [this] {
    Refresh();
    m_spectrogramDelay.start();
  };
  m_before = new SpectrogramView("Selection before");
  m_after = new SpectrogramView("Selection after processing");
  m_info = new QLabel;
  m_info->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_info->setStyleSheet("font-family: monospace");
  leftBox->addWidget(m_tabs);
  leftBox->setSpacing(2);
  leftBox->addWidget(m_ruler);
  leftBox->addWidget(m_overview, 3);
  leftBox->addWidget(m_before, 2);
  leftBox->addWidget(m_after, 2);
  leftBox->addWidget(m_info);

  auto* right = new QWidget;
  auto* rightBox = new QVBoxLayout(right);
  // The processors by their command names and full names; what the chosen
  // one does, in full, under the list.
  m_processors = new QComboBox;
  m_processors->setFocusPolicy(Qt::NoFocus);
  m_processors->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  for (const StudioModel::ProcessorInfo& p : m_model.Processors()) {
    // The command name goes along as item data. ChooseProcessor finds the entry by that data, so
    // the visible text can change freely.
    m_processors->addItem(QString::fromStdString(p.command + " \u2014 " + p.fullName),
                          QString::fromStdString(p.command));
    m_processors->setItemData(m_processors->count() - 1, QString::fromStdString(p.summary), Qt::ToolTipRole);
  }
  // Connected after the list is filled, so adding the first entry does not choose a processor
  // while the widgets below are still missing.
  connect(m_processors, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (!m_rebuilding && i >= 0) ChooseProcessor(m_processors->itemData(i).toString());
  });
  m_about = new QLabel;
  m_about->setWordWrap(true);

  m_presets = new QComboBox;
  m_presets->setFocusPolicy(Qt::NoFocus);
  // activated comes only from the user, and also when the same entry is picked again, so a preset
  // can be applied twice. Entry 0 is the heading "Presets..."; RebuildSettings refills the list
  // and so returns to it.
  connect(m_presets, &QComboBox::activated, this, [this](int i) {
    if (i <= 0 || m_rebuilding) return;
    std::string error;
    if (!m_model.ApplyPreset(m_presets->itemText(i).toStdString(), error))
      m_status->setText(QString::fromStdString(error));
    RebuildSettings();
    m_spectrogramDelay.start();
  });
  m_panels = new QComboBox;
  m_panels->setFocusPolicy(Qt::NoFocus);
  m_panels->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  connect(m_panels, &QComboBox::activated, this, [this](int i) {
    if (!m_rebuilding) ChoosePanel(i);
  });
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  auto* holder = new QWidget;
  auto* holderBox = new QVBoxLayout(holder);
  m_settings = new QWidget;
  m_form = new QFormLayout(m_settings);
  // The form and the box for a panel share this place in the scroll area; ChoosePanel shows the
  // form only while no panel is open.
  m_panelBox = new QWidget;
  auto* panelLayout = new QVBoxLayout(m_panelBox);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  holderBox->addWidget(m_settings);
  holderBox->addWidget(m_panelBox);
  holderBox->addStretch(1);
  scroll->setWidget(holder);
  m_play = new QPushButton("Play (Space)");
  m_play->setFocusPolicy(Qt::NoFocus);
  connect(m_play, &QPushButton::clicked, this, &StudioWindow::TogglePlay);
  m_bypass = new QPushButton("Bypass (B)");
  m_bypass->setCheckable(true);
  m_bypass->setFocusPolicy(Qt::NoFocus);
  // A checkable button has already changed its own state when clicked arrives, so the model is
  // toggled only if the two differ. setChecked in ToggleBypass does not emit clicked, so nothing
  // comes round again.
  connect(m_bypass, &QPushButton::clicked, this, [this] {
    if (m_bypass->isChecked() != m_model.Bypass()) ToggleBypass();
  });
  m_clip = new QLabel("clip");
  m_clip->setAlignment(Qt::AlignCenter);
  m_clip->setStyleSheet("background: #333; color: #777; padding: 3px");
  auto* render = new QPushButton("Render...");
  render->setFocusPolicy(Qt::NoFocus);
  connect(render, &QPushButton::clicked, this, &StudioWindow::OnRender);
  rightBox->addWidget(new QLabel("Processor"));
  rightBox->addWidget(m_processors);
  rightBox->addWidget(m_about);
  rightBox->addWidget(m_presets);
  rightBox->addWidget(m_panels);
  rightBox->addWidget(scroll, 1);
  auto* transport = new QHBoxLayout;
  transport->addWidget(m_play);
  transport->addWidget(m_bypass);
  transport->addWidget(m_clip);
  rightBox->addLayout(transport);
  rightBox->addWidget(render);

  split->addWidget(left);
  split->addWidget(right);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  split->setSizes({760, 520});
  auto* box = new QVBoxLayout(central);
  box->setContentsMargins(4, 4, 4, 4);
  box->addWidget(split);
  setCentralWidget(central);

  m_status = new QLabel;
  m_loadBar = new QProgressBar;
  m_loadBar->setRange(0, 100);
  m_loadBar->setMaximumWidth(200);
  m_loadBar->hide();
  statusBar()->addWidget(m_status, 1);
  statusBar()->addPermanentWidget(m_loadBar);
  if (!StudioModel::SoundCardPresent())
    m_status->setText("No sound card: preview is off; viewing and rendering work");

  // Space and B wherever the focus is, except while typing into a field.
  auto* play = new QShortcut(QKeySequence(Qt::Key_Space), this);
  connect(play, &QShortcut::activated, this, &StudioWindow::TogglePlay);
  auto* bypass = new QShortcut(QKeySequence(Qt::Key_B), this);
  connect(bypass, &QShortcut::activated, this, &StudioWindow::ToggleBypass);

  // Each start() begins the wait anew, so a burst of changes, such as a held spin button, leads to
  // one request 300 ms after the last of them.
  m_spectrogramDelay.setSingleShot(true);
  m_spectrogramDelay.setInterval(300);
  connect(&m_spectrogramDelay, &QTimer::timeout, this, &StudioWindow::UpdateSpectrograms);
  connect(&m_timer, &QTimer::timeout, this, &StudioWindow::OnTimer);
  // Within the 20–50 ms at which the model wants Poll called. OnTimer counts these ticks for the
  // clip light, so a new interval changes that period too.
  m_timer.start(25);
  // A panel's controls name the command line's settings in their tool tips.
  m_front->SetToolTipSource(
      [this](const char* setting) { return QString::fromStdString(m_model.SettingTip(setting)); });
  // Has to come last: it writes to the status line, the panel list, the form and the presets, and
  // starts the delay timer, all of which are set up above.
  ChooseProcessor(m_processors->itemData(0).toString());
}

// Defined in this file, where CQtFrontEnd is a complete type, as the unique_ptr holding it needs
// for deletion.
StudioWindow::~StudioWindow() = default;

// True means only that loading has started. The tab appears later, when OnTimer sees that Poll has
// added the document. On false the reason is in the status line.
bool StudioWindow::OpenFile(const QString& path) {
  std::string error;
  if (!m_model.Open(path.toStdString(), error)) {
    m_status->setText(QString::fromStdString(error));
    return false;
  }
  m_loadBar->setValue(0);
  m_loadBar->show();
  return true;
}

void StudioWindow::TogglePlay() {
  if (m_model.Playing()) {
    m_model.Stop();
  } else {
    std::string error;
    if (!m_model.Play(error)) m_status->setText(QString::fromStdString(error));
  }
  // The text follows the model, not the wish: when Play fails, the button still offers to play.
  m_play->setText(m_model.Playing() ? "Stop (Space)" : "Play (Space)");
  Refresh();
}

void StudioWindow::ToggleBypass() {
  m_model.SetBypass(!m_model.Bypass());
  // Needed for the B key, which changes the model without touching the button.
  m_bypass->setChecked(m_model.Bypass());
  m_status->setText(m_model.Bypass() ? "Bypass: the original" : "Processed");
}

void StudioWindow::ChooseProcessor(const QString& name) {
  std::string error;
  if (!m_model.ChooseProcessor(name.toStdString(), error)) m_status->setText(QString::fromStdString(error));
  m_rebuilding = true;
  // Looked up by what the model now reports, not by the name asked for, so after a refused choice
  // the list shows the processor really in use.
  const int index = m_processors->findData(QString::fromStdString(m_model.ProcessorName()));
  m_processors->setCurrentIndex(index);
  m_about->setText(index >= 0 ? m_processors->itemData(index, Qt::ToolTipRole).toString() : QString());
  m_panels->clear();
  m_panels->addItem("Settings form");
  for (const StudioModel::PanelInfo& mode : m_model.Panels()) {
    m_panels->addItem("Panel: " + QString::fromStdString(mode.name));
    m_panels->setItemData(m_panels->count() - 1, QString::fromStdString(mode.description), Qt::ToolTipRole);
  }
  m_panels->setVisible(m_panels->count() > 1);
  // Cleared before the calls below, because m_rebuilding is a plain flag and not a count:
  // RebuildSettings and ChoosePanel set and clear it themselves.
  m_rebuilding = false;
  RebuildSettings();
  // The processor's own panel when it has one.
  ChoosePanel(m_panels->count() > 1 ? 1 : 0);
  m_spectrogramDelay.start();
}

void StudioWindow::ChoosePanel(int index) {
  // The old widget disappears at once but is destroyed only when control returns to the event
  // loop. Clearing the pointer keeps later calls from touching it.
  if (m_panelWidget) {
    m_panelWidget->hide();
    m_panelWidget->deleteLater();
    m_panelWidget = nullptr;
  }
  m_model.ClosePanel();
  // Entry 0 is the settings form, so entry i of the list is panel i − 1 of the model.
  if (index > 0) {
    std::string error;
    if (m_model.ShowPanel(index - 1, error)) {
      m_panelWidget = m_front->Mirror(m_model.Panel(), m_panelBox);
      m_panelBox->layout()->addWidget(m_panelWidget);
      m_panelWidget->show();
    } else {
      m_status->setText(QString::fromStdString(error));
      // Falls back to the form, so that the list and the visible part agree and the settings stay
      // reachable.
      index = 0;
    }
  }
  m_rebuilding = true;
  m_panels->setCurrentIndex(index);
  m_rebuilding = false;
  m_settings->setVisible(index == 0);
  // Done on every change of panel, so that a return to the form shows the values a panel has set
  // meanwhile.
  RebuildSettings();
}

// A form made from the processor's parameter table: one field per setting,
// with its label, unit and range.
void StudioWindow::RebuildSettings() {
  m_rebuilding = true;
  while (m_form->rowCount() > 0) m_form->removeRow(0);
  for (const ParamDescriptor& d : m_model.Parameters()) {
    // Captured by value in the handlers below, which run long after the table returned by
    // Parameters() is gone.
    const QString name = QString::fromUtf8(d.name);
    QWidget* field = nullptr;
    if (d.type == ParamType::Boolean) {
      auto* box = new QCheckBox;
      box->setChecked(m_model.Value(d.name) != 0);
      box->setToolTip(QString::fromStdString(m_model.SettingTip(d.name)));
      // Connected after setChecked, so filling in the value does not come back as a change.
      connect(box, &QCheckBox::toggled, this, [this, name](bool on) {
        std::string error;
        if (!m_model.SetParameter(name.toStdString(), on ? 1 : 0, error))
          m_status->setText(QString::fromStdString(error));
        m_spectrogramDelay.start();
      });
      field = box;
    } else {
      auto* spin = new QDoubleSpinBox;
      spin->setObjectName(name);
      // Range and decimals come before the value: a spin box cuts what it is given to its current
      // range, 0 to 99.99 by default, and rounds it to its decimals.
      spin->setRange(d.minValue, d.maxValue);
      spin->setDecimals(d.type == ParamType::Integer ? 0 : 2);
      // Whole numbers step by 1, ranges wider than 10 by 0.5 and narrow ones by 0.01; a setting of
      // 0 to 100 moves by 0.5, one of 0 to 1 by 0.01.
      spin->setSingleStep(d.type == ParamType::Integer ? 1 : (d.maxValue - d.minValue) > 10 ? 0.5 : 0.01);
      spin->setValue(m_model.Value(d.name));
      spin->setSuffix(*d.unit ? QString(" ") + d.unit : QString());
      spin->setToolTip(QString::fromStdString(m_model.SettingTip(d.name)));
      // Unlike the lists, the field must take the focus for typing, but only when it is clicked.
      spin->setFocusPolicy(Qt::ClickFocus);
      connect(spin, &QDoubleSpinBox::valueChanged, this, [this, name](double v) {
        if (m_rebuilding) return;
        std::string error;
        if (!m_model.SetParameter(name.toStdString(), v, error))
          m_status->setText(QString::fromStdString(error));
        m_spectrogramDelay.start();
      });
      field = spin;
    }
    m_form->addRow(QString::fromUtf8(d.label), field);
  }
  // The record's settings that the command line names by choice (damping,
  // harmonics, mode): a list each.
  for (const host::HostOption* o : m_model.ChoiceOptions()) {
    auto* box = new QComboBox;
    const QString name = QString::fromUtf8(o->name);
    box->setObjectName(name);
    for (const std::string& c : host::RecordChoices(*o)) box->addItem(QString::fromStdString(c));
    box->setCurrentText(QString::fromStdString(m_model.Choice(o->name)));
    box->setToolTip(QString::fromUtf8(o->meaning));
    connect(box, &QComboBox::currentTextChanged, this, [this, name](const QString& choice) {
      if (m_rebuilding) return;
      std::string error;
      if (!m_model.SetChoice(name.toStdString(), choice.toStdString(), error))
        m_status->setText(QString::fromStdString(error));
      m_spectrogramDelay.start();
    });
    m_form->addRow(name, box);
  }
  m_presets->clear();
  const auto presets = m_model.Presets();
  m_presets->setVisible(!presets.empty());
  m_presets->addItem("Presets...");
  for (const std::string& p : presets) m_presets->addItem(QString::fromStdString(p));
  m_rebuilding = false;
}

void StudioWindow::RebuildTabs() {
  m_rebuilding = true;
  while (m_tabs->count() > 0) m_tabs->removeTab(0);
  for (int i = 0; i < m_model.DocumentCount(); ++i) {
    // The path is read through Current(), so every document is made active in turn and the last
    // one stays so. OnTimer therefore saves the active index before the call and sets it again
    // afterwards.
    m_model.SetActiveDocument(i);
    const QString path = QString::fromStdString(m_model.Current()->path);
    m_tabs->addTab(path.section('/', -1));
  }
  m_rebuilding = false;
}

void StudioWindow::UpdateSpectrograms() {
  if (!m_model.Current()) {
    m_before->SetSpectrogram(nullptr);
    m_after->SetSpectrogram(nullptr);
    return;
  }
  // Both are computed off this thread; each view takes its result when it
  // comes (OnTimer), the last request's only.
  m_model.RequestSpectrogram(false);
  m_model.RequestSpectrogram(true);
  // The old picture stays until the result arrives; the note tells that it is out of date.
  m_after->SetNote(QString::fromStdString(m_model.ProcessorName()) + ", computing...");
}

void StudioWindow::TakeSpectrograms() {
  StudioModel::SpectrogramResult r;
  // TakeSpectrogram hands over a result once, so the views are rebuilt only when something new has
  // come. r can be reused for the second kind because the view has already drawn it into its own
  // image.
  if (m_model.TakeSpectrogram(false, r)) m_before->SetSpectrogram(r.ok ? &r.spectrogram : nullptr);
  if (m_model.TakeSpectrogram(true, r)) {
    m_after->SetSpectrogram(r.ok ? &r.spectrogram : nullptr);
    m_after->SetNote(r.ok ? QString::fromStdString(m_model.ProcessorName())
                          : QString::fromStdString(r.error));
  }
}

bool StudioWindow::SpectrogramsPending() const {
  return m_model.SpectrogramPending(false) || m_model.SpectrogramPending(true);
}

QString StudioWindow::CopyCommandLine() {
  bool complete = false;
  const QString line = QString::fromStdString(m_model.CommandLine(m_model.SuggestedOutput(), complete));
  // With no line to copy, the clipboard and the status line keep what they have.
  if (line.isEmpty()) return line;
  QGuiApplication::clipboard()->setText(line);
  m_status->setText(complete ? "Copied: " + line
                             : "Copied, but the command line cannot say every setting of this record: "
                               "File > Save settings and add --params FILE to it");
  return line;
}

void StudioWindow::Refresh() {
  const Document* d = m_model.Current();
  if (d) {
    // RangeStart and RangeEnd stand for the whole file when nothing is selected, so only the
    // document's own selStart and selEnd tell whether there is a selection.
    QString sel = m_model.RangeEnd() > m_model.RangeStart() && d->selEnd > d->selStart
                      ? "selection " + Seconds(d->selStart, d->rate) + " - " + Seconds(d->selEnd, d->rate)
                      : QString("no selection (the whole file)");
    // One line; the whole of `zarnsp info` in the tool tip.
    const double peak = [&] {
      // The peak of the whole file over all channels, not of the selection. A peak of 0.5 gives
      // −6.02 dBFS; silence gives minus infinity, without taking the logarithm of 0.
      float m = 0;
      for (const auto& ch : d->samples)
        for (float v : ch) m = std::max(m, std::fabs(v));
      return m > 0 ? 20 * std::log10(m) : -INFINITY;
    }();
    m_info->setText(QString("%1 Hz, %2 ch, %3-bit, %4, peak %5 dBFS; %6")
                        .arg(d->rate)
                        .arg(d->channels)
                        .arg(d->bits)
                        .arg(Seconds(d->frames, d->rate))
                        .arg(peak, 0, 'f', 2)
                        .arg(sel));
    m_info->setToolTip(QString::fromStdString(d->info));
    setWindowTitle("zarnsp studio - " + QString::fromStdString(d->path).section('/', -1));
  }
  m_overview->update();
  m_ruler->update();
}

void StudioWindow::ShowMessages() {
  for (const std::string& m : m_model.TakeMessages()) m_status->setText(QString::fromStdString(m));
}

void StudioWindow::OnTimer() {
  // First, because Poll collects what the worker threads have finished, and everything below reads
  // the state it leaves.
  const bool changed = m_model.Poll();
  TakeSpectrograms();
  if (m_model.Loading()) {
    m_loadBar->show();
    m_loadBar->setValue(static_cast<int>(m_model.LoadProgress() * 100));
  } else {
    m_loadBar->hide();
  }
  // Loaded files and finished renders both arrive as new documents, and a closed tab lowers the
  // count, so comparing it catches each of these.
  if (m_model.DocumentCount() != m_knownDocuments) {
    m_knownDocuments = m_model.DocumentCount();
    const int active = m_model.ActiveDocument();
    RebuildTabs();
    m_model.SetActiveDocument(active);
    // Without the flag, the tab bar's handler would refresh and request the spectrograms a second
    // time.
    m_rebuilding = true;
    m_tabs->setCurrentIndex(active);
    m_rebuilding = false;
    UpdateSpectrograms();
    Refresh();
  }
  if (m_renderDialog) {
    const auto state = m_model.GetRenderState();
    m_renderDialog->setValue(static_cast<int>(m_model.RenderProgress() * 100));
    // Any end of the render closes the dialog here, the only place that does so. A failure sets no
    // text of its own.
    if (state != StudioModel::RenderState::Running) {
      m_renderDialog->deleteLater();
      m_renderDialog = nullptr;
      if (state == StudioModel::RenderState::Cancelled)
        m_status->setText("Render cancelled; nothing was written");
      if (state == StudioModel::RenderState::Done)
        m_status->setText("Rendered; the result opens in a new tab");
    }
  }
  // The clip light every 100 ms: lit while the last period clipped.
  if (++m_clipTicks >= 4) {
    // Four ticks of 25 ms make the 100 ms at which ProcessingTick is meant to be called.
    m_clipTicks = 0;
    m_model.ProcessingTick();
    const bool clipped = m_model.TakeClipped();
    m_clip->setStyleSheet(clipped ? "background: #d22; color: white; padding: 3px"
                                  : "background: #333; color: #777; padding: 3px");
  }
  // Set on each tick, since the preview can also start or stop by other ways than TogglePlay.
  m_play->setText(m_model.Playing() ? "Stop (Space)" : "Play (Space)");
  // A change made in the panel: the after spectrogram follows, shortly.
  if (m_model.RecordVersion() != m_knownRecord) {
    // The version counts changes from any side, so one made in the form arrives here too and
    // merely restarts the delay already running.
    m_knownRecord = m_model.RecordVersion();
    m_spectrogramDelay.start();
  }
  // After the render's texts, so that a message of the model replaces them in the status line.
  ShowMessages();
  if (changed) Refresh();
  // While playing only the cursor moves, so the waveform is repainted alone, without Refresh and
  // its scan for the peak.
  if (m_model.Playing()) m_overview->update();
}

// Arrow keys arrive here only if the widget with the focus has not used them, as a number field
// does to move its cursor. Each press scrolls by a tenth of the view.
void StudioWindow::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
      if (const Document* d = m_model.Current()) {
        const std::int64_t step = (d->viewEnd - d->viewStart) / 10;
        m_model.Scroll(e->key() == Qt::Key_Left ? -step : step);
        Refresh();
      }
      return;
    default:
      QMainWindow::keyPressEvent(e);
  }
}

void StudioWindow::dragEnterEvent(QDragEnterEvent* e) {
  // Qt delivers the drop only if the drag was accepted here.
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void StudioWindow::dropEvent(QDropEvent* e) {
  for (const QUrl& url : e->mimeData()->urls())
    if (url.isLocalFile()) OpenFile(url.toLocalFile());
}

void StudioWindow::closeEvent(QCloseEvent* e) {
  m_model.Stop();
  // The cancel comes before the wait, which would otherwise last for the rest of the render. The
  // window closes only after the render thread has ended.
  if (m_model.GetRenderState() == StudioModel::RenderState::Running) {
    m_model.CancelRender();
    m_model.WaitIdle();
  }
  QMainWindow::closeEvent(e);
}

void StudioWindow::OnOpen() {
  const QString path =
      QFileDialog::getOpenFileName(this, "Open a wave file", QString(), "Wave files (*.wav);;All files (*)");
  if (!path.isEmpty()) OpenFile(path);
}

bool StudioWindow::RenderTo(const QString& path) {
  std::string error;
  if (!m_model.StartRender(path.toStdString(), error)) {
    m_status->setText(QString::fromStdString(error));
    return false;
  }
  m_renderDialog = new QProgressDialog("Rendering " + path.section('/', -1) + "...", "Cancel", 0, 100, this);
  // Blocks the main window while the render runs; OnTimer goes on behind it and moves the bar.
  m_renderDialog->setWindowModality(Qt::WindowModal);
  // Shows the dialog at once, where Qt would by default wait to see whether the work takes long.
  m_renderDialog->setMinimumDuration(0);
  // On reaching 100 the dialog would otherwise reset and hide itself, although the render may
  // still be finishing its file. OnTimer closes it by the render's state instead.
  m_renderDialog->setAutoClose(false);
  m_renderDialog->setAutoReset(false);
  // Only raises a flag for the render thread; m_renderDialog stays set until OnTimer sees that the
  // render has ended.
  connect(m_renderDialog, &QProgressDialog::canceled, this, [this] { m_model.CancelRender(); });
  m_renderDialog->show();
  return true;
}

void StudioWindow::OnRender() {
  if (!m_model.Current()) return;
  const QString suggestion = QString::fromStdString(m_model.SuggestedOutput());
  const QString path = QFileDialog::getSaveFileName(this, "Render to", suggestion, "Wave files (*.wav)");
  if (!path.isEmpty()) RenderTo(path);
}

void StudioWindow::OnSaveSettings() {
  const QString path = QFileDialog::getSaveFileName(this, "Save settings", QString(), "Settings (*.zset)");
  if (path.isEmpty()) return;
  std::string error;
  // The condition is evaluated first, so error is already filled when the other branch reads it.
  m_status->setText(m_model.SaveSettings(path.toStdString(), error) ? "Settings saved"
                                                                    : QString::fromStdString(error));
}

void StudioWindow::OnLoadSettings() {
  const QString path =
      QFileDialog::getOpenFileName(this, "Load settings", QString(), "Settings (*.zset);;All (*)");
  if (path.isEmpty()) return;
  std::string error;
  if (!m_model.LoadSettings(path.toStdString(), error)) m_status->setText(QString::fromStdString(error));
  // Also after a failure, so that the form shows what the record holds in either case.
  RebuildSettings();
  m_spectrogramDelay.start();
}

QString StudioWindow::StatusText() const { return m_status->text(); }

}  // namespace studio
