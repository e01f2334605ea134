// The Qt front end over real panels, offscreen: what a user does to the
// widgets reaches the model and the record, model changes reach the widgets,
// invalid fields are drawn red, a slider's value label follows it while it is
// dragged, every named control's tool tip gives its render setting, the
// kit's lamps light, short scroll bars get short thumbs; and the gallery of
// `zarnsp panel`.
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <cstdlib>
#include <memory>

#include "app/host/Catalog.h"
#include "app/host/CommandLine.h"
#include "app/host/PanelWindow.h"
#include "app/host/RenderJob.h"
#include "app/qt/QtFrontEnd.h"
#include "effects/Equalizer.h"
#include "panels/EqualizerPanels.h"
#include "panels/FadeNormalizePanels.h"
#include "panels/PanelCatalog.h"
#include "panels/PanelTemplates.h"
#include "panels/SuppressVocalPanel.h"
#include "platform/ui/UserDriver.h"

namespace {

// Each test builds a dialog over the model, creates it, and lets a CQtFrontEnd mirror it as Qt
// widgets. It then acts on one side and reads the other: keys and mouse go to the widgets and the
// model or its record is checked, or the model is changed and the widget is checked. Locals are
// declared frame, panel, front end, widget tree, so destruction runs the other way and the widgets
// go first. Two small dialogs defined here cover what the real panels don't isolate, and the last
// test runs the command line program as a child process.
constexpr int kGainTemplate = 9100, kGainEdit = 100;

// A panel with one typed field, checked as it is typed.
class GainPanel : public CSProcParamsDialog {
 public:
  // The template is registered here because Create can only build the edit from a template already
  // known under kGainTemplate.
  explicit GainPanel(CWnd* parent) : CSProcParamsDialog(kGainTemplate, parent) {
    CDialogTemplate t;
    t.id = kGainTemplate;
    t.cx = 100;
    t.cy = 30;
    t.items = {{"EDIT", "1", kGainEdit, WS_VISIBLE, 5, 5, 60, 12}};
    RegisterDialogTemplate(t);
  }
  double level = 1.0;
  // Returns 0 and leaves the record untouched when it is of another class or while the field is
  // marked invalid, so a bad text never passes on an older level.
  int GetParameters(void* p) override {
    auto* r = RecordAs<CNormalizeSoundProcessorParams>(p);
    if (!r || IsInvalidItem(kGainEdit)) return 0;
    r->m_dLevel = level;
    return 1;
  }

 protected:
  // Runs on every keystroke's EN_CHANGE. Typing "0.25" over a selection therefore passes through
  // "0" and further partial texts before level ends at 0.25. A bad text keeps the last good level
  // and only marks the field; ParamsChanged is called for accepted values alone.
  BOOL OnCommand(WPARAM w, LPARAM) override {
    if (LOWORD(w) != kGainEdit || HIWORD(w) != EN_CHANGE) return FALSE;
    double v = 0;
    if (ParseDouble(GetDlgItem(kGainEdit)->GetWindowText(), v) && v >= 0 && v <= 1) {
      level = v;
      RemoveInvalidItem(kGainEdit);
      ParamsChanged();
    } else {
      AddInvalidItem(kGainEdit);
    }
    return TRUE;
  }
};

tWAVEFORMATEX format(DWORD rate) { return PcmFormat(rate, 2, 16); }

// Pixels of a lamp's red light in a picture of a widget.
int redPixels(QWidget* w) {
  const QImage img = w->grab().toImage();
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      n += c.red() > 180 && c.green() < 110 && c.blue() < 110;
    }
  return n;
}

// Every kind of control the panels use, recording what reaches the dialog.
constexpr int kKindsTemplate = 9101;
class KindsDialog : public CDialog {
 public:
  // The order of the items matters. UDS_AUTOBUDDY makes the control just before the spin its
  // buddy, so edit 10 must come right before 11. WS_GROUP on 12 starts the radio group that 13
  // joins. The ampersand in the label marks a mnemonic and is not part of the text to be shown.
  KindsDialog() {
    CDialogTemplate t;
    t.id = kKindsTemplate;
    t.cx = 200;
    t.cy = 100;
    const DWORD v = WS_VISIBLE;
    t.items = {{"BUTTON", "Group", -1, v | BS_GROUPBOX, 2, 2, 196, 96},
               {"EDIT", "5", 10, v, 6, 12, 30, 12},
               {"msctls_updown32", "", 11, v | UDS_AUTOBUDDY | UDS_SETBUDDYINT, 36, 12, 10, 12},
               {"BUTTON", "A", 12, v | WS_GROUP | BS_AUTORADIOBUTTON, 6, 30, 30, 10},
               {"BUTTON", "B", 13, v | BS_AUTORADIOBUTTON, 40, 30, 30, 10},
               {"COMBOBOX", "", 14, v | CBS_DROPDOWNLIST, 6, 44, 60, 40, {"x", "y"}},
               {"SCROLLBAR", "", 15, v | SBS_HORZ, 6, 62, 100, 10},
               {"STATIC", "&Label", 16, v, 110, 12, 40, 8}};
    RegisterDialogTemplate(t);
  }
  // Pairs of control id and notification code, in order of arrival; commands, notifications and
  // scroll codes share this one list so that their relative order can be checked.
  std::vector<std::pair<int, UINT>> seen;

 protected:
  BOOL OnCommand(WPARAM w, LPARAM) override {
    seen.emplace_back(LOWORD(w), HIWORD(w));
    return TRUE;
  }
  // A result of 0 lets the spin go on with its change; for UDN_DELTAPOS a nonzero result would
  // refuse the step.
  BOOL OnNotify(WPARAM w, LPARAM l, LRESULT* r) override {
    seen.emplace_back(static_cast<int>(w), reinterpret_cast<NMHDR*>(l)->code);
    *r = 0;
    return TRUE;
  }
  // Only records the code. The scroll position is left alone, since in this API moving the thumb
  // is the dialog's job, and the test relies on the bar staying put.
  void OnHScroll(UINT code, UINT, CScrollBar* bar) override { seen.emplace_back(bar->GetDlgCtrlID(), code); }
};

}  // namespace

class QtFrontEndTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest calls this before the first test. The variable is set in the process environment, so
  // the child processes started by the gallery test inherit it too.
  void initTestCase() {
    // No presets: the tests must not read the user's.
    QVERIFY(m_xdg.isValid());
    qputenv("XDG_DATA_HOME", m_xdg.path().toUtf8());
  }

  void aTypedValueReachesTheRecordAndABadOneIsRed() {
    host::PanelFrame frame;
    int changes = 0;
    frame.onChange = [&] { ++changes; };
    GainPanel panel(&frame);
    QVERIFY(panel.Create(&frame));
    CQtFrontEnd front;
    std::unique_ptr<QWidget> w(front.Mirror(&panel));
    w->show();
    // Mirrored widgets can be found by object name, "wnd" followed by the control id: kGainEdit is
    // 100, hence "wnd100".
    auto* edit = w->findChild<QLineEdit*>("wnd100");
    QVERIFY(edit);
    const QColor normal = edit->palette().color(QPalette::Text);

    // Selecting everything first makes the typed characters replace the old text instead of
    // joining it.
    edit->selectAll();
    QTest::keyClicks(edit, "abc");
    QVERIFY(panel.IsInvalidItem(kGainEdit));
    QCOMPARE(edit->palette().color(QPalette::Text), QColor(255, 0, 0));

    edit->selectAll();
    QTest::keyClicks(edit, "0.25");
    QVERIFY(!panel.IsInvalidItem(kGainEdit));
    QCOMPARE(edit->palette().color(QPalette::Text), normal);
    CNormalizeSoundProcessorParams r;
    QVERIFY(panel.GetParameters(&r));
    QCOMPARE(r.m_dLevel, 0.25);
    // The posted change wakes the Qt loop and reaches the frame.
    QTRY_VERIFY(changes > 0);
  }

  // The widget counts in thousandths of the model's 0 to 1 position, and the record holds ten
  // times that position. The default 5.0 is thus position 0.5 and value 500, End gives 1.0 and
  // 10.0, and a fade out of 2.5 set through the record gives 250.
  void aSliderMoveReachesTheRecordAndAModelChangeTheWidget() {
    host::PanelFrame frame;
    CSPFadeParamsDialog panel(&frame);
    QVERIFY(panel.Create(&frame));
    CQtFrontEnd front;
    std::unique_ptr<QWidget> w(front.Mirror(&panel));
    w->show();
    auto* slider = qobject_cast<QSlider*>(front.WidgetOf(panel.FadeInSlider()));
    QVERIFY(slider);
    QCOMPARE(slider->value(), 500);
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_End);
    QCOMPARE(panel.FadeInSlider()->GetPos(), 1.0);
    CFadeSoundProcessorParams r;
    QVERIFY(panel.GetParameters(&r));
    QCOMPARE(r.m_dFadeIn, 10.0);
    QCOMPARE(r.m_dFadeOut, 5.0);

    r.m_dFadeOut = 2.5;
    panel.SetParameters(&r);
    QCOMPARE(qobject_cast<QSlider*>(front.WidgetOf(panel.FadeOutSlider()))->value(), 250);
  }

  void aClickOnTheClipIndicatorReachesTheModel() {
    // Declared first because the front end is later given a bare pointer to it; it is therefore
    // destroyed after the front end.
    std::unique_ptr<CEqualizerSoundProcessor> eq(static_cast<CEqualizerSoundProcessor*>(
        CRuntimeClass::FromName("CEqualizerSoundProcessor")->CreateObject()));
    QVERIFY(eq->SetInputFormat(format(44100), false));
    host::PanelFrame frame;
    CSPEqualizerParamsDialog panel(&frame);
    QVERIFY(panel.Create(&frame));
    panel.SetFormat(format(44100));
    CQtFrontEnd front;
    std::unique_ptr<QWidget> w(front.Mirror(&panel));
    w->show();
    auto* clip = qobject_cast<QPushButton*>(front.WidgetOf(panel.GetDlgItem(IDC_EQ_CLIP)));
    QVERIFY(clip);
    QVERIFY(!clip->isEnabled());
    // Sets the engine's flag by hand in place of real clipping. The timer carries it to the
    // indicator, which becomes checked and enabled, so the test has to wait with QTRY for a tick.
    eq->GetEngine()->m_bClipDetected = 1;
    front.StartProcessingTimer(&panel, eq.get(), 10);
    QTRY_VERIFY(clip->isChecked() && clip->isEnabled());
    QVERIFY(redPixels(clip) > 10);  // the kit's lamp is lit
    // The click clears and disables the indicator at once, but the engine's own flag is only
    // cleared a little later, hence the plain comparisons first and the waiting one at the end.
    QTest::mouseClick(clip, Qt::LeftButton);
    QCOMPARE(panel.IsDlgButtonChecked(IDC_EQ_CLIP), 0u);
    QVERIFY(!clip->isEnabled());
    QCOMPARE(redPixels(clip), 0);
    QTRY_COMPARE(eq->GetEngine()->m_bClipDetected.load(), 0);

    // A preset chosen in the model shows in the widget; the bars follow the record.
    CEqualizerSoundProcessorParams rec;
    rec.m_nBandValues[0] = 9;
    panel.SetParameters(&rec);
    auto* bar = qobject_cast<QSlider*>(front.WidgetOf(panel.GetDlgItem(IDC_EQ_BAND_FIRST)));
    QCOMPARE(bar->value(), 9);
  }

  // The value beside a slider is the record's, in the record's unit, and
  // follows the thumb while it is dragged.
  void aSliderValueLabelFollowsItWhileDragged() {
    host::PanelFrame frame;
    CSPFadeParamsDialog panel(&frame);
    QVERIFY(panel.Create(&frame));
    CQtFrontEnd front;
    std::unique_ptr<QWidget> w(front.Mirror(&panel));
    w->show();
    auto* slider = qobject_cast<QSlider*>(front.WidgetOf(panel.FadeInSlider()));
    auto* label = qobject_cast<QLabel*>(front.WidgetOf(panel.GetDlgItem(ValueLabelOf(IDC_FADE_IN_SLOT))));
    QVERIFY(slider && label);
    QCOMPARE(label->text(), QString("5.00 s"));
    // Take the thumb in the middle and drag it three quarters along.
    const int y = slider->height() / 2;
    // The default of 5.00 s puts the thumb at half way, so a press at half the width lands on it
    // and starts a drag rather than a page step.
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(slider->width() / 2, y));
    QTest::mouseMove(slider, QPoint(slider->width() * 3 / 4, y));
    const double pos = panel.FadeInSlider()->GetPos();
    // A range, not an exact 0.75, because the thumb's width and the slider's margins keep pixels
    // from mapping exactly to positions. The label is then checked against the position really
    // reached: 0.75 would read "7.50 s".
    QVERIFY2(pos > 0.6 && pos < 0.9, qPrintable(QString::number(pos)));
    QCOMPARE(label->text(), QString::number(10 * pos, 'f', 2) + " s");  // before the release
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->width() * 3 / 4, y));
    QTest::keyClick(slider, Qt::Key_Home);
    QCOMPARE(label->text(), QString("0.00 s"));
  }

  // Every control a panel names carries, in its tool tip, the setting
  // `zarnsp render` takes for it with its range: the names are the table's
  // or the entry's host options, for every panel of the catalogue.
  void everyNamedControlsToolTipGivesItsRenderSetting() {
    int named = 0;
    for (const PanelCatalogEntry& p : PanelCatalog()) {
      host::PanelFrame frame;
      std::unique_ptr<CSoundProcessor> proc(
          static_cast<CSoundProcessor*>(CRuntimeClass::FromName(p.processorClass)->CreateObject()));
      // A negative mode means the entry makes its own panel; otherwise the processor makes the one
      // for that mode. The processor is declared before the dialog and so outlives it.
      std::unique_ptr<CDialog> dlg(p.mode < 0 ? p.make(&frame)
                                              : proc->CreateParametersDialog(&frame, p.mode));
      auto* panel = dynamic_cast<CSProcParamsDialog*>(dlg.get());
      QVERIFY(panel && panel->Create(&frame));
      panel->SetFormat(format(44100));
      // The entry whose record the panel edits (the equalizer offers fade's).
      const host::CatalogEntry* entry = nullptr;
      std::unique_ptr<CSoundProcessorParams> record;
      // SetParameters refuses a record of another class, so the first record it accepts identifies
      // the entry. That record stays in place after the break, because the tool tips below are
      // made from it.
      for (const host::CatalogEntry& e : host::Catalog()) {
        record = host::NewRecordOf(e);
        if (panel->SetParameters(record.get())) {
          entry = &e;
          break;
        }
      }
      QVERIFY2(entry, p.processorClass);
      CQtFrontEnd front;
      // Set before Mirror, so that the source is there when the widgets are built. The lambda
      // holds references to entry and record, which both outlive the front end in this loop pass.
      front.SetToolTipSource(
          [&](const char* name) { return QString::fromStdString(host::SettingTip(*entry, *record, name)); });
      std::unique_ptr<QWidget> w(front.Mirror(panel));
      QVERIFY2(!panel->ControlParameters().empty(), p.processorClass);
      for (const ControlParameter& c : panel->ControlParameters()) {
        // A control may have no value label; its id is then 0 and is skipped. Where there is one,
        // the label must carry the same setting as its control.
        for (int id : {c.id, c.valueLabel}) {
          if (!id) continue;
          QWidget* widget = front.WidgetOf(panel->GetDlgItem(id));
          QVERIFY2(widget, qPrintable(QString("%1 control %2").arg(p.processorClass).arg(id)));
          QVERIFY2(widget->toolTip().startsWith(QString(c.name) + "="),
                   qPrintable(QString("%1 %2: '%3'").arg(p.processorClass, c.name, widget->toolTip())));
          ++named;
        }
      }
      if (std::string(p.processorClass) == "CSuppressVocalSoundProcessor")
        QVERIFY(front.WidgetOf(panel->GetDlgItem(IDC_VOCAL_ATTENUATION))
                    ->toolTip()
                    .startsWith("amount=0..100 %"));
    }
    // Guards against passing with hardly anything checked. Value labels count as well as controls.
    QVERIFY(named > 50);
  }

  // A bar of 14 positions gets a thumb of a step, not of ten.
  void aShortScrollBarHasAShortThumb() {
    host::PanelFrame frame;
    CSPSuppressVocalParamsDialog panel(&frame);
    QVERIFY(panel.Create(&frame));
    CQtFrontEnd front;
    std::unique_ptr<QWidget> w(front.Mirror(&panel));
    w->show();
    for (int id : {IDC_VOCAL_ATTENUATION, IDC_VOCAL_BALANCE}) {
      auto* bar = qobject_cast<QScrollBar*>(front.WidgetOf(panel.GetDlgItem(id)));
      QVERIFY(bar);
      // The option is filled by hand because QScrollBar's initStyleOption is protected. Range,
      // position and page step must be copied, since the style works out the thumb from them.
      QStyleOptionSlider opt;
      opt.initFrom(bar);
      opt.subControls = QStyle::SC_All;
      opt.orientation = bar->orientation();
      opt.minimum = bar->minimum();
      opt.maximum = bar->maximum();
      opt.sliderPosition = opt.sliderValue = bar->value();
      opt.singleStep = bar->singleStep();
      opt.pageStep = bar->pageStep();
      const QRect thumb =
          bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar);
      const QRect groove =
          bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarGroove, bar);
      // The thumb must be under a quarter of the groove. Thumb length is usually page / (range +
      // page): 14 positions span 13, so a page of 1 gives 1/14, while Qt's default page of 10
      // would give 10/23, well over a quarter.
      QVERIFY2(thumb.width() * 4 < groove.width(),
               qPrintable(QString("bar %1: thumb %2 of %3").arg(id).arg(thumb.width()).arg(groove.width())));
    }
  }

  void everyControlKindTakesUserActions() {
    KindsDialog dlg;
    QVERIFY(dlg.Create(kKindsTemplate, nullptr));
    static_cast<CSpinButtonCtrl*>(dlg.GetDlgItem(11))->SetRange32(0, 10);
    static_cast<CSpinButtonCtrl*>(dlg.GetDlgItem(11))->SetPos32(5);
    static_cast<CScrollBar*>(dlg.GetDlgItem(15))->SetScrollRange(0, 50);
    // Drops whatever the set-up calls above may have reported, so the list holds only what the
    // user actions cause.
    dlg.seen.clear();
    CQtFrontEnd front;
    std::unique_ptr<QWidget> w(front.Mirror(&dlg));
    w->show();
    QCOMPARE(qobject_cast<QLabel*>(front.WidgetOf(dlg.GetDlgItem(16)))->text(), QString("Label"));

    auto arrows = front.WidgetOf(dlg.GetDlgItem(11))->findChildren<QToolButton*>();
    QCOMPARE(arrows.size(), 2);
    QTest::mouseClick(arrows[0], Qt::LeftButton);  // up: delta −1
    QCOMPARE(qobject_cast<QLineEdit*>(front.WidgetOf(dlg.GetDlgItem(10)))->text(), QString("4"));

    auto* a = qobject_cast<QRadioButton*>(front.WidgetOf(dlg.GetDlgItem(12)));
    auto* b = qobject_cast<QRadioButton*>(front.WidgetOf(dlg.GetDlgItem(13)));
    QTest::mouseClick(a, Qt::LeftButton);
    QTest::mouseClick(b, Qt::LeftButton);
    QVERIFY(!a->isChecked() && b->isChecked());
    QCOMPARE(dlg.IsDlgButtonChecked(12), 0u);

    auto* combo = qobject_cast<QComboBox*>(front.WidgetOf(dlg.GetDlgItem(14)));
    combo->setFocus();
    // Nothing is selected at first, so one step down goes from −1 to item 0.
    QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(static_cast<CComboBox*>(dlg.GetDlgItem(14))->GetCurSel(), 0);

    auto* bar = qobject_cast<QScrollBar*>(front.WidgetOf(dlg.GetDlgItem(15)));
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);  // what its right arrow does
    QCOMPARE(bar->value(), 0);                                 // the dialog did not move it
    // Only the model's own call moves the widget, and it must not come back as another scroll
    // message, as the final comparison shows.
    static_cast<CScrollBar*>(dlg.GetDlgItem(15))->SetScrollPos(30);
    QCOMPARE(bar->value(), 30);

    // The spin asks with UDN_DELTAPOS before its position changes, and only then does the buddy's
    // text change, so 11 comes before 10. Comparing whole vectors also fails on an extra, repeated
    // or missing notification.
    const std::vector<std::pair<int, UINT>> want = {{11, UDN_DELTAPOS},  {10, EN_CHANGE},
                                                    {12, BN_CLICKED},    {13, BN_CLICKED},
                                                    {14, CBN_SELCHANGE}, {15, SB_LINERIGHT}};
    QVERIFY(dlg.seen == want);
  }

  // Every PNG of the gallery is there, non-empty, of its panel's size; the
  // panels are those `zarnsp panel --list` names.
  void galleryWritesEveryPanelAtItsSize() {
    QTemporaryDir dir;
    QProcess run;
    run.start(ZARNSP_CLI, {"panel", "--list"});
    QVERIFY(run.waitForFinished(60000));
    const QStringList lines = QString::fromUtf8(run.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    // Switched on only after the list has been read, so error output can't mix with the lines
    // parsed below. For the gallery run it puts both streams into the failure message.
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(ZARNSP_CLI, {"panel", "--gallery", dir.path()});
    QVERIFY(run.waitForFinished(120000));
    QVERIFY2(run.exitCode() == 0, run.readAll().constData());
    int expected = 0;
    for (const QString& line : lines) {
      const QStringList words = line.split(' ', Qt::SkipEmptyParts);
      // A list line starts with the command, then the mode behind a five-character prefix that is
      // cut off; the last word is the class name with one enclosing character at each end, dropped
      // by taking size − 2 characters from index 1.
      const QString command = words.first(), mode = words.at(1).mid(5);
      const QString cls = words.last().mid(1, words.last().size() - 2);
      const PanelCatalogEntry* entry = nullptr;
      // Kept in a local because entry points into it after the loop. Class and mode name are both
      // compared, as one processor can have several panels.
      const auto catalog = PanelCatalog();
      for (const PanelCatalogEntry& p : catalog)
        if (cls == p.processorClass && mode == p.name) entry = &p;
      QVERIFY2(entry, qPrintable(line));
      std::unique_ptr<CSoundProcessor> proc(
          static_cast<CSoundProcessor*>(CRuntimeClass::FromName(entry->processorClass)->CreateObject()));
      // The panel is never created as a window here; it is only built to learn its template id, so
      // no parent is needed.
      std::unique_ptr<CDialog> panel(entry->mode < 0 ? entry->make(nullptr)
                                                     : proc->CreateParametersDialog(nullptr, entry->mode));
      QVERIFY(panel);
      const CDialogTemplate* t = FindDialogTemplate(static_cast<int>(panel->GetTemplateId()));
      QVERIFY(t);
      // The template's size is in dialog units; MapDialogUnits turns the rectangle into pixels in
      // place, the unit the picture is measured in.
      RECT size{0, 0, t->cx, t->cy};
      MapDialogUnits(&size);
      // One picture per sample rate, named command-mode-rate.png, so each listed panel adds three
      // to expected.
      for (int rate : {8000, 22050, 48000}) {
        const QString file = dir.filePath(QString("%1-%2-%3.png").arg(command, mode).arg(rate));
        QVERIFY2(QFileInfo(file).size() > 0, qPrintable(file));
        QCOMPARE(QImage(file).size(), QSize(size.right, size.bottom));
        ++expected;
      }
    }
    // The loop proves that no picture is missing; the equal count proves that there is none beyond
    // the listed panels.
    QCOMPARE(QDir(dir.path()).entryList({"*.png"}).size(), expected);
  }

 private:
  // A member rather than a local of initTestCase, because the directory is deleted with its object
  // and must last through all tests.
  QTemporaryDir m_xdg;
};

QTEST_MAIN(QtFrontEndTest)
#include "qt_frontend_test.moc"
