// The Qt front end over real panels, offscreen: what a user does to the
// widgets reaches the model and the record, model changes reach the widgets,
// invalid fields are drawn red; and the gallery of `zarnsp panel`.
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdlib>
#include <memory>

#include "app/qt/PanelWindow.h"
#include "app/qt/QtFrontEnd.h"
#include "effects/Equalizer.h"
#include "panels/EqualizerPanels.h"
#include "panels/FadeNormalizePanels.h"
#include "panels/PanelCatalog.h"
#include "platform/ui/UserDriver.h"

namespace {

constexpr int kGainTemplate = 9100, kGainEdit = 100;

// A panel with one typed field, checked as it is typed.
class GainPanel : public CSProcParamsDialog {
 public:
  explicit GainPanel(CWnd* parent) : CSProcParamsDialog(kGainTemplate, parent) {
    CDialogTemplate t;
    t.id = kGainTemplate;
    t.cx = 100;
    t.cy = 30;
    t.items = {{"EDIT", "1", kGainEdit, WS_VISIBLE, 5, 5, 60, 12}};
    RegisterDialogTemplate(t);
  }
  double level = 1.0;
  int GetParameters(void* p) override {
    auto* r = RecordAs<CNormalizeSoundProcessorParams>(p);
    if (!r || IsInvalidItem(kGainEdit)) return 0;
    r->m_dLevel = level;
    return 1;
  }

 protected:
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

tWAVEFORMATEX format(DWORD rate) {
  tWAVEFORMATEX f{};
  f.wFormatTag = 1;
  f.nChannels = 2;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = rate * 4;
  return f;
}

}  // namespace

class QtFrontEndTest : public QObject {
  Q_OBJECT

 private slots:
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
    auto* edit = w->findChild<QLineEdit*>("wnd100");
    QVERIFY(edit);
    const QColor normal = edit->palette().color(QPalette::Text);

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
    eq->GetEngine()->m_bClipDetected = 1;
    front.StartProcessingTimer(&panel, eq.get(), 10);
    QTRY_VERIFY(clip->isChecked() && clip->isEnabled());
    QTest::mouseClick(clip, Qt::LeftButton);
    QCOMPARE(panel.IsDlgButtonChecked(IDC_EQ_CLIP), 0u);
    QVERIFY(!clip->isEnabled());
    QTRY_COMPARE(eq->GetEngine()->m_bClipDetected.load(), 0);

    // A preset chosen in the model shows in the widget; the bars follow the record.
    CEqualizerSoundProcessorParams rec;
    rec.m_nBandValues[0] = 9;
    panel.SetParameters(&rec);
    auto* bar = qobject_cast<QSlider*>(front.WidgetOf(panel.GetDlgItem(IDC_EQ_BAND_FIRST)));
    QCOMPARE(bar->value(), 9);
  }

  // Every PNG of the gallery is there, non-empty, of its panel's size.
  void galleryWritesEveryPanelAtItsSize() {
    QTemporaryDir dir;
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(ZARNSP_CLI, {"panel", "--gallery", dir.path()});
    QVERIFY(run.waitForFinished(120000));
    QVERIFY2(run.exitCode() == 0, run.readAll().constData());
    int expected = 0;
    for (const PanelCatalogEntry& p : PanelCatalog()) {
      const QString command = QString(p.processorClass) == "CEqualizerSoundProcessor"   ? "equalizer"
                              : QString(p.processorClass) == "CFadeSoundProcessor"      ? "fade"
                              : QString(p.processorClass) == "CNormalizeSoundProcessor" ? "normalize"
                                                                                        : QString();
      if (command.isEmpty()) continue;
      std::unique_ptr<CSoundProcessor> proc(
          static_cast<CSoundProcessor*>(CRuntimeClass::FromName(p.processorClass)->CreateObject()));
      std::unique_ptr<CDialog> panel(p.mode < 0 ? p.make(nullptr)
                                                : proc->CreateParametersDialog(nullptr, p.mode));
      QVERIFY(panel);
      const CDialogTemplate* t = FindDialogTemplate(static_cast<int>(panel->GetTemplateId()));
      QVERIFY(t);
      RECT size{0, 0, t->cx, t->cy};
      MapDialogUnits(&size);
      for (int rate : {8000, 22050, 48000}) {
        const QString file = dir.filePath(QString("%1-%2-%3.png").arg(command, p.name).arg(rate));
        QVERIFY2(QFileInfo(file).size() > 0, qPrintable(file));
        QImage image(file);
        QCOMPARE(image.size(), QSize(size.right, size.bottom));
        ++expected;
      }
    }
    QCOMPARE(QDir(dir.path()).entryList({"*.png"}).size(), expected);
  }

 private:
  QTemporaryDir m_xdg;
};

QTEST_MAIN(QtFrontEndTest)
#include "qt_frontend_test.moc"
