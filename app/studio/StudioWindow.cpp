/*
 * Builds the main window of a wave editor on top of a StudioModel, which holds the documents,
 * playback, processing and rendering. User actions call the model and then redraw through Refresh,
 * while a 25 ms timer polls the model for what changes by itself: loading, render progress,
 * clipping, panel edits and messages. Spectrograms are costly, so edits and selections restart a
 * 300 ms single-shot timer that leads to UpdateSpectrograms. The flag m_rebuilding is shared by
 * the code that refills tabs, combos and the form, so that signals from those refills are not
 * taken for user input.
 */
#include "app/studio/StudioWindow.h"

#include <QtCore/QMimeData>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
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
#include "app/qt/QtFrontEnd.h"
#include "panels/SProcParamsDialog.h"

namespace studio {

namespace {

QString Seconds(std::int64_t frames, unsigned rate) {
  // A rate of 0 gives "-" instead of a division by zero. 66150 frames at 44100 Hz give "1.500 s".
  return rate ? QString::number(static_cast<double>(frames) / rate, 'f', 3) + " s" : QString("-");
}

}  // namespace

// The waveform of the view: min/max columns per channel, the selection
// (drag), the play cursor; the wheel zooms, Shift+wheel scrolls.
class OverviewView : public QWidget {
 public:
  explicit OverviewView(StudioModel& model) : m_model(model) {
    setMinimumHeight(160);
    setFocusPolicy(Qt::NoFocus);
  }
  // Called on mouse release, not during the drag, so the costly follow-up work starts once per
  // selection. It may be left empty.
  std::function<void()> onSelection;

 protected:
  // Maps a pixel to a frame by linear interpolation over the view. With a view of 1000 to 5000 and
  // a width of 800, x = 200 gives 1000 + 4000 * 200 / 800 = 2000. Clamping x keeps a drag beyond
  // the widget's edge inside the view, and x = width() gives viewEnd itself.
  std::int64_t FrameAtX(int x) const {
    const Document* d = m_model.Current();
    if (!d || width() <= 0) return 0;
    return d->viewStart + (d->viewEnd - d->viewStart) * std::clamp(x, 0, width()) / width();
  }
  // The inverse of FrameAtX: frame 2000 in a view of 1000 to 5000 at width 800 gives 200. Frames
  // outside the view give positions outside the widget, which the painter clips. An empty view
  // would divide by zero, so it returns -1, just left of the widget.
  int XOfFrame(std::int64_t f) const {
    const Document* d = m_model.Current();
    if (!d || d->viewEnd <= d->viewStart) return -1;
    return static_cast<int>((f - d->viewStart) * width() / (d->viewEnd - d->viewStart));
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
    // Filled before the waveform so that the samples stay visible on top. The width is at least 1
    // pixel, so a short selection in a wide view can still be seen.
    if (d->selEnd > d->selStart) {
      const int a = XOfFrame(d->selStart), b = XOfFrame(d->selEnd);
      p.fillRect(QRect(a, 0, std::max(1, b - a), height()), QColor(60, 70, 110));
    }
    const int n = std::max(1, d->channels);
    for (int c = 0; c < n; ++c) {
      // Each channel gets an equal band. For height 160 and two channels, the second has top 80, h
      // 80, mid 120 and half 38, so a sample of 1.0 lands at y = 82 and -1.0 at y = 158. The 2
      // pixels taken off half keep neighbouring bands apart.
      const int top = height() * c / n, h = height() / n;
      const double mid = top + h / 2.0, half = h / 2.0 - 2;
      // One column is read per pixel below, so Overview must return at least width() entries.
      const auto cols = m_model.Overview(c, width());
      p.setPen(QColor(110, 170, 255));
      for (int x = 0; x < width(); ++x) {
        const auto& col = cols[static_cast<size_t>(x)];
        p.drawLine(x, static_cast<int>(mid - col.max * half), x, static_cast<int>(mid - col.min * half));
      }
      p.setPen(QColor(60, 64, 76));
      p.drawLine(0, static_cast<int>(mid), width(), static_cast<int>(mid));
    }
    if (m_model.Playing()) {
      const int x = XOfFrame(m_model.PlayPosition());
      p.setPen(QPen(QColor(255, 220, 80), 2));
      p.drawLine(x, 0, x, height());
    }
    p.setPen(QColor(200, 200, 210));
    p.drawText(4, 14, Seconds(d->viewStart, d->rate));
    p.drawText(QRect(0, 0, width() - 4, 16), Qt::AlignRight, Seconds(d->viewEnd, d->rate));
  }
  // A press collapses the selection to an empty one at the pressed frame, so a click without a
  // drag clears the old selection.
  void mousePressEvent(QMouseEvent* e) override {
    m_anchor = FrameAtX(static_cast<int>(e->position().x()));
    m_model.Select(m_anchor, m_anchor);
    update();
  }
  // Qt sends move events only while a button is held unless mouse tracking is turned on, so this
  // runs during a drag. The anchor is passed first, and a drag to the left therefore gives Select
  // a second frame below the first.
  void mouseMoveEvent(QMouseEvent* e) override {
    m_model.Select(m_anchor, FrameAtX(static_cast<int>(e->position().x())));
    update();
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    if (onSelection) onSelection();
  }
  void wheelEvent(QWheelEvent* e) override {
    const Document* d = m_model.Current();
    if (!d) return;
    // A usual wheel notch is 120 units. One notch up zooms by 0.8 and one down by 1 / 0.8 = 1.25,
    // so the two cancel out. With Shift, one notch up scrolls back by a tenth of the view.
    const int steps = e->angleDelta().y() / 120;
    if (e->modifiers() & Qt::ShiftModifier)
      m_model.Scroll(-(d->viewEnd - d->viewStart) * steps / 10);
    else
      m_model.Zoom(std::pow(0.8, steps), FrameAtX(static_cast<int>(e->position().x())));
    update();
  }

 private:
  StudioModel& m_model;
  // The frame where the current drag began; it stays fixed while the other end follows the
  // pointer.
  std::int64_t m_anchor = 0;
};

// One spectrogram on a log-frequency axis with the dB colour scale.
class SpectrogramView : public QWidget {
 public:
  explicit SpectrogramView(const QString& title) : m_title(title) { setMinimumHeight(140); }
  // Turns the spectrogram into an image at once and keeps no pointer to it, so the caller may
  // reuse or destroy it after the call. Null or an empty spectrogram leaves no image, and null
  // also sets the rate to 0, which hides the frequency marks.
  void SetSpectrogram(const CSpectrogram* s) {
    m_image = QImage();
    m_rate = s ? s->Rate() : 0;
    if (s && s->Frames() > 0) {
      const int rows = 256, cols = std::min(s->Frames(), 1200);
      m_image = QImage(cols, rows, QImage::Format_RGB32);
      const CLogFrequencyAxis axis(20, s->Rate() / 2, rows);
      std::vector<float> v(rows), best(rows);
      for (int c = 0; c < cols; ++c) {
        // Column c covers frames k0 up to but not including k1. With 3000 frames in 1200 columns,
        // column 0 takes frames 0 and 1, and column 1 takes frames 2 to 4. Up to 1200 frames, each
        // column is exactly one frame.
        const int k0 = s->Frames() * c / cols, k1 = std::max(k0 + 1, s->Frames() * (c + 1) / cols);
        // Each row keeps the loudest value of the column's frames, so a short peak survives the
        // reduction where an average would hide it. The start value lies far below the -120 dB end
        // of the colour scale.
        std::fill(best.begin(), best.end(), -1000.f);
        for (int k = k0; k < k1; ++k) {
          axis.MapFrame(*s, k, v.data());
          for (int r = 0; r < rows; ++r) best[r] = std::max(best[r], v[r]);
        }
        for (int r = 0; r < rows; ++r) m_image.setPixel(c, r, DbColour(best[r], -120, 0));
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
    p.fillRect(rect(), QColor(0, 0, 0));
    if (!m_image.isNull()) p.drawImage(rect(), m_image);
    p.setPen(QColor(230, 230, 235));
    if (m_rate > 0) {
      // The image is stretched to the widget, so the marks use a second axis with the same 20 Hz
      // to half-rate span but one row per pixel of height. That keeps them in line with the
      // picture at any size.
      const CLogFrequencyAxis axis(20, m_rate / 2, height());
      for (double f : {50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0}) {
        // The list is ascending, so the first mark above half the rate ends the loop. At 16000 Hz
        // the limit is 8000, and 5k is the last mark drawn.
        if (f > m_rate / 2) break;
        const int y = static_cast<int>(axis.RowPosition(f));
        p.drawLine(0, y, 4, y);
        p.drawText(7, y + 4, f >= 1000 ? QString::number(f / 1000) + "k" : QString::number(f));
      }
    }
    p.drawText(40, 16, m_title + (m_note.isEmpty() ? QString() : "  (" + m_note + ")"));
  }

 private:
  QString m_title, m_note;
  QImage m_image;
  // 0 means that no spectrogram is set, and paintEvent then draws no frequency marks.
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
  QMenu* view = menuBar()->addMenu("&View");
  view->addAction("Zoom &in", QKeySequence::ZoomIn, this, [this] {
    // A menu command has no pointer position, so the middle frame of the view is the zoom centre;
    // the wheel uses the frame under the pointer instead.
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
  // Without focus the tab bar cannot take the Left and Right keys, which keyPressEvent uses to
  // scroll the view.
  m_tabs->setFocusPolicy(Qt::NoFocus);
  m_tabs->setTabsClosable(false);
  connect(m_tabs, &QTabBar::currentChanged, this, [this](int i) {
    // Adding, removing or selecting tabs from code also emits currentChanged. Without this guard
    // RebuildTabs would start a full spectrogram update while the tabs are half built.
    if (m_rebuilding) return;
    m_model.SetActiveDocument(i);
    Refresh();
    UpdateSpectrograms();
  });
  m_overview = new OverviewView(m_model);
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
  leftBox->addWidget(m_overview, 3);
  leftBox->addWidget(m_before, 2);
  leftBox->addWidget(m_after, 2);
  leftBox->addWidget(m_info);

  auto* right = new QWidget;
  auto* rightBox = new QVBoxLayout(right);
  m_processors = new QComboBox;
  m_processors->setFocusPolicy(Qt::NoFocus);
  // Filled before the signal is connected, so adding the first name does not call ChooseProcessor
  // while the widgets it uses are still missing.
  for (const std::string& n : m_model.ProcessorNames()) m_processors->addItem(QString::fromStdString(n));
  connect(m_processors, &QComboBox::currentTextChanged, this, [this](const QString& name) {
    if (!m_rebuilding) ChooseProcessor(name);
  });
  m_presets = new QComboBox;
  m_presets->setFocusPolicy(Qt::NoFocus);
  connect(m_presets, &QComboBox::activated, this, [this](int i) {
    // Entry 0 is the "Presets..." heading, not a preset. RebuildSettings refills this combo, which
    // also brings it back to the heading after a choice.
    if (i <= 0 || m_rebuilding) return;
    std::string error;
    if (!m_model.ApplyPreset(m_presets->itemText(i).toStdString(), error))
      m_status->setText(QString::fromStdString(error));
    RebuildSettings();
    m_spectrogramDelay.start();
  });
  m_panels = new QComboBox;
  m_panels->setFocusPolicy(Qt::NoFocus);
  connect(m_panels, &QComboBox::activated, this, [this](int i) {
    if (!m_rebuilding) ChoosePanel(i);
  });
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  auto* holder = new QWidget;
  auto* holderBox = new QVBoxLayout(holder);
  m_settings = new QWidget;
  m_form = new QFormLayout(m_settings);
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
  connect(m_bypass, &QPushButton::clicked, this, [this] {
    // A checkable button has already flipped itself when clicked arrives, so the model is toggled
    // only if it now differs from the button. Setting the check mark from code does not emit
    // clicked, so ToggleBypass cannot loop back here.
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

  m_spectrogramDelay.setSingleShot(true);
  // Each start() restarts the wait, so a run of quick changes, such as a spin box being stepped,
  // leads to one update 300 ms after the last of them.
  m_spectrogramDelay.setInterval(300);
  connect(&m_spectrogramDelay, &QTimer::timeout, this, &StudioWindow::UpdateSpectrograms);
  connect(&m_timer, &QTimer::timeout, this, &StudioWindow::OnTimer);
  m_timer.start(25);
  // This has to come last: it writes to the status label, the panel combo, the form and the delay
  // timer, all of which are set up above.
  ChooseProcessor(m_processors->currentText());
}

StudioWindow::~StudioWindow() = default;

// Returning true means that the model accepted the path, not that the document is there. OnTimer
// moves the load bar and adds the tab once the document count changes. On failure the error goes
// to the status line.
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
  // The label is read back from the model rather than assumed, so a failed Play leaves "Play" on
  // the button.
  m_play->setText(m_model.Playing() ? "Stop (Space)" : "Play (Space)");
  Refresh();
}

void StudioWindow::ToggleBypass() {
  m_model.SetBypass(!m_model.Bypass());
  m_bypass->setChecked(m_model.Bypass());
  m_status->setText(m_model.Bypass() ? "Bypass: the original" : "Processed");
}

void StudioWindow::ChooseProcessor(const QString& name) {
  std::string error;
  if (!m_model.ChooseProcessor(name.toStdString(), error)) m_status->setText(QString::fromStdString(error));
  m_rebuilding = true;
  // The name comes from the model, not from the argument, so after a failed choice the combo shows
  // the processor the model really reports. The guard stops this call from entering
  // ChooseProcessor again.
  m_processors->setCurrentText(QString::fromStdString(m_model.ProcessorName()));
  m_panels->clear();
  m_panels->addItem("Settings form");
  for (const std::string& mode : m_model.PanelModes())
    m_panels->addItem("Panel " + QString::fromStdString(mode));
  m_panels->setVisible(m_panels->count() > 1);
  // The flag is a plain bool, not a counter, and RebuildSettings clears it at its end. Guarded
  // work must therefore be finished before that call.
  m_rebuilding = false;
  RebuildSettings();
  // The processor's own panel when it has one.
  ChoosePanel(m_panels->count() > 1 ? 1 : 0);
  m_spectrogramDelay.start();
}

// Index 0 is the settings form and index n is panel mode n - 1. The old panel is always closed
// first. If the new one cannot be shown, index falls back to 0, so the combo and the form agree
// with what is on screen.
void StudioWindow::ChoosePanel(int index) {
  if (m_panelWidget) {
    m_panelWidget->hide();
    m_panelWidget->deleteLater();
    m_panelWidget = nullptr;
  }
  m_model.ClosePanel();
  if (index > 0) {
    std::string error;
    if (m_model.ShowPanel(index - 1, error)) {
      m_panelWidget = m_front->Mirror(m_model.Panel(), m_panelBox);
      m_panelBox->layout()->addWidget(m_panelWidget);
      m_panelWidget->show();
    } else {
      m_status->setText(QString::fromStdString(error));
      index = 0;
    }
  }
  m_rebuilding = true;
  m_panels->setCurrentIndex(index);
  m_rebuilding = false;
  m_settings->setVisible(index == 0);
  // Reads the values again, so that changes made in a panel appear in the form.
  RebuildSettings();
}

// A form made from the processor's parameter table: one field per setting,
// with its label, unit and range.
void StudioWindow::RebuildSettings() {
  m_rebuilding = true;
  while (m_form->rowCount() > 0) m_form->removeRow(0);
  for (const ParamDescriptor& d : m_model.Parameters()) {
    const QString name = QString::fromUtf8(d.name);
    QWidget* field = nullptr;
    if (d.type == ParamType::Boolean) {
      auto* box = new QCheckBox;
      // The value is set before the signal is connected, so building the form does not write
      // values back to the model. The spin boxes below follow the same order.
      box->setChecked(m_model.Value(d.name) != 0);
      // The name is captured by value because the handler outlives the loop's descriptor
      // reference.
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
      // Range and decimals go before the value: a new QDoubleSpinBox stops at 99.99 with two
      // decimals, and setValue would cut 440 down to that.
      spin->setRange(d.minValue, d.maxValue);
      spin->setDecimals(d.type == ParamType::Integer ? 0 : 2);
      // Integers step by 1. Other settings step by 0.5 when their span is over 10 and by 0.01
      // otherwise, so 0 to 20 uses 0.5 and 0 to 1 uses 0.01.
      spin->setSingleStep(d.type == ParamType::Integer ? 1 : (d.maxValue - d.minValue) > 10 ? 0.5 : 0.01);
      spin->setValue(m_model.Value(d.name));
      spin->setSuffix(*d.unit ? QString(" ") + d.unit : QString());
      spin->setToolTip(QString::fromUtf8(d.meaning));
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
  m_presets->clear();
  const auto presets = m_model.Presets();
  m_presets->setVisible(!presets.empty());
  m_presets->addItem("Presets...");
  for (const std::string& p : presets) m_presets->addItem(QString::fromStdString(p));
  m_rebuilding = false;
}

// Reading each path makes that document the active one in turn, so the last document is active on
// return. OnTimer saves the active index before the call and restores it afterwards.
void StudioWindow::RebuildTabs() {
  m_rebuilding = true;
  while (m_tabs->count() > 0) m_tabs->removeTab(0);
  for (int i = 0; i < m_model.DocumentCount(); ++i) {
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
  CSpectrogram s;
  std::string error;
  // One local spectrogram serves both views, since SetSpectrogram has copied what it needs into an
  // image before s is filled again.
  m_before->SetSpectrogram(m_model.SelectionSpectrogram(false, s, error) ? &s : nullptr);
  // The processed version is computed on this thread and blocks the window, hence the wait cursor.
  // Each override must be matched by one restore, or the cursor stays changed for the whole
  // application.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool ok = m_model.SelectionSpectrogram(true, s, error);
  QApplication::restoreOverrideCursor();
  m_after->SetSpectrogram(ok ? &s : nullptr);
  // On failure the note carries the error text, so the empty view tells why it is empty.
  m_after->SetNote(ok ? QString::fromStdString(m_model.ProcessorName()) : QString::fromStdString(error));
}

void StudioWindow::Refresh() {
  const Document* d = m_model.Current();
  if (d) {
    QString sel = m_model.RangeEnd() > m_model.RangeStart() && d->selEnd > d->selStart
                      ? "selection " + Seconds(d->selStart, d->rate) + " - " + Seconds(d->selEnd, d->rate)
                      : QString("no selection (the whole file)");
    // One line; the whole of `zarnsp info` in the tool tip.
    const double peak = [&] {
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
}

void StudioWindow::ShowMessages() {
  // The label holds one text, so when several messages arrive together the last one stays.
  for (const std::string& m : m_model.TakeMessages()) m_status->setText(QString::fromStdString(m));
}

void StudioWindow::OnTimer() {
  const bool changed = m_model.Poll();
  if (m_model.Loading()) {
    m_loadBar->show();
    m_loadBar->setValue(static_cast<int>(m_model.LoadProgress() * 100));
  } else {
    m_loadBar->hide();
  }
  if (m_model.DocumentCount() != m_knownDocuments) {
    m_knownDocuments = m_model.DocumentCount();
    // Saved because RebuildTabs changes the active document. The tab is then selected under the
    // guard, which silences its handler, so the spectrograms and Refresh are called by hand.
    const int active = m_model.ActiveDocument();
    RebuildTabs();
    m_model.SetActiveDocument(active);
    m_rebuilding = true;
    m_tabs->setCurrentIndex(active);
    m_rebuilding = false;
    UpdateSpectrograms();
    Refresh();
  }
  if (m_renderDialog) {
    // The state is read once, so the test for the end and the choice of message use the same
    // value. The dialog lives until the state is no longer Running, and clearing the pointer makes
    // later ticks skip this block.
    const auto state = m_model.GetRenderState();
    m_renderDialog->setValue(static_cast<int>(m_model.RenderProgress() * 100));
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
    m_clipTicks = 0;
    m_model.ProcessingTick();
    const bool clipped = m_model.TakeClipped();
    m_clip->setStyleSheet(clipped ? "background: #d22; color: white; padding: 3px"
                                  : "background: #333; color: #777; padding: 3px");
  }
  // Repeated on each tick because playback can stop without TogglePlay being called.
  m_play->setText(m_model.Playing() ? "Stop (Space)" : "Play (Space)");
  // A change made in the panel: the after spectrogram follows, shortly.
  if (m_model.RecordVersion() != m_knownRecord) {
    m_knownRecord = m_model.RecordVersion();
    m_spectrogramDelay.start();
  }
  // Runs after the render texts are set, so a message from the model replaces them.
  ShowMessages();
  if (changed) Refresh();
  if (m_model.Playing()) m_overview->update();
}

void StudioWindow::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
      if (const Document* d = m_model.Current()) {
        // One press moves a tenth of the visible span, so the step shrinks as the view is zoomed
        // in.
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
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void StudioWindow::dropEvent(QDropEvent* e) {
  // Several files may be dropped at once. Each local one goes through OpenFile, and a refused file
  // does not stop the rest; links that are not local files are skipped.
  for (const QUrl& url : e->mimeData()->urls())
    if (url.isLocalFile()) OpenFile(url.toLocalFile());
}

void StudioWindow::closeEvent(QCloseEvent* e) {
  m_model.Stop();
  if (m_model.GetRenderState() == StudioModel::RenderState::Running) {
    // Cancelling is only a request, so WaitIdle follows it before the window goes on closing.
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
  m_renderDialog->setWindowModality(Qt::WindowModal);
  m_renderDialog->setMinimumDuration(0);
  // By default QProgressDialog resets and hides itself on reaching its maximum. Both are turned
  // off so that OnTimer alone decides when the dialog goes, based on the render state and not on
  // the percentage.
  m_renderDialog->setAutoClose(false);
  m_renderDialog->setAutoReset(false);
  connect(m_renderDialog, &QProgressDialog::canceled, this, [this] { m_model.CancelRender(); });
  m_renderDialog->show();
  return true;
}

void StudioWindow::OnRender() {
  const Document* d = m_model.Current();
  if (!d) return;
  QString suggestion = QString::fromStdString(d->path);
  // Drops the extension in any letter case before adding the processor's name: "song.WAV" with a
  // processor called "gate" suggests "song-gate.wav". A name without that ending is kept whole.
  suggestion.replace(QRegularExpression("\\.wav$", QRegularExpression::CaseInsensitiveOption), "");
  suggestion += "-" + QString::fromStdString(m_model.ProcessorName()) + ".wav";
  const QString path = QFileDialog::getSaveFileName(this, "Render to", suggestion, "Wave files (*.wav)");
  if (!path.isEmpty()) RenderTo(path);
}

void StudioWindow::OnSaveSettings() {
  const QString path = QFileDialog::getSaveFileName(this, "Save settings", QString(), "Settings (*.zset)");
  if (path.isEmpty()) return;
  std::string error;
  m_status->setText(m_model.SaveSettings(path.toStdString(), error) ? "Settings saved"
                                                                    : QString::fromStdString(error));
}

void StudioWindow::OnLoadSettings() {
  const QString path =
      QFileDialog::getOpenFileName(this, "Load settings", QString(), "Settings (*.zset);;All (*)");
  if (path.isEmpty()) return;
  std::string error;
  if (!m_model.LoadSettings(path.toStdString(), error)) m_status->setText(QString::fromStdString(error));
  // Runs after a failed load too, so the form shows whatever the model now holds.
  RebuildSettings();
  m_spectrogramDelay.start();
}

QString StudioWindow::StatusText() const { return m_status->text(); }

}  // namespace studio
