// The studio's window offscreen, driven as a user would with QTest: open a
// file, play, switch bypass, render (the result opens in a tab), copy the
// settings as a command line that renders the same bytes, and the
// screenshot that `zarnsp studio FILE --screenshot` writes (kept in the
// build folder as a CI artefact, checked only to be a non-empty picture).
#include <gtest/gtest.h>

#include <QtGui/QClipboard>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QProgressDialog>
#include <QtWidgets/QSlider>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/studio/StudioWindow.h"
#include "devices/WaveOut.h"
#include "panels/SProcParamsDialog.h"
#include "panels/SuppressVocalPanel.h"
#include "platform/audio/VirtualAudio.h"
#include "platform/ui/UserDriver.h"
#include "support/TestSupport.h"
#include "support/WaveFixture.h"

// Qt keeps caches to the end of the process; they are not our leaks.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libQt6\n"; }

namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Never destroyed: Qt's own statics may go first at exit.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Events until the condition holds (or a generous bound passes).
template <class Cond>
bool Until(Cond cond) {
  for (int i = 0; i < 3000 && !cond(); ++i) QTest::qWait(5);
  return cond();
}

void WriteTones(const std::string& path, int seconds) {
  std::vector<short> s(static_cast<size_t>(seconds) * 44100 * 2);
  for (size_t i = 0; i < s.size() / 2; ++i) {
    const double v =
        6000 * std::sin(2 * M_PI * 440 * i / 44100.0) + 3000 * std::sin(2 * M_PI * 5000 * i / 44100.0);
    s[2 * i] = s[2 * i + 1] = static_cast<short>(std::lround(v));
  }
  testsupport::WriteWave16(path, 2, s, 44100);
}

TEST(StudioWindow, OpenPlayBypassRender) {
  App();
  // A device that plays in real time, as a sound card would.
  CVirtualAudioDevice::Options o;
  o.bPaced = true;
  auto dev = CVirtualAudioDevice::Create("window", o);
  CWaveOut::c_nDeviceID = static_cast<int>(dev->DeviceId());
  testsupport::TempDir dir;
  WriteTones(dir.File("tones.wav"), 2);
  {
    studio::StudioWindow w;
    w.show();
    ASSERT_TRUE(w.OpenFile(QString::fromStdString(dir.File("tones.wav"))));
    ASSERT_TRUE(Until([&] { return w.Model().DocumentCount() == 1; }));
    w.ChooseProcessor("equalizer");
    EXPECT_EQ(w.Model().ProcessorName(), "equalizer");
    // Its panel is embedded; a slider the user moves there reaches the record.
    ASSERT_NE(w.PanelWidget(), nullptr);
    const auto sliders = w.PanelWidget()->findChildren<QSlider*>();
    ASSERT_FALSE(sliders.empty());
    const double before = w.Model().Value("band1");
    QSlider* first = sliders.front();
    first->setFocus();
    QTest::keyClick(first, Qt::Key_Home);
    QTest::keyClick(first, Qt::Key_End);
    ASSERT_TRUE(Until([&] { return w.Model().Value("band1") != before; }));

    QTest::keyClick(&w, Qt::Key_Space);
    EXPECT_TRUE(w.Model().Playing()) << w.StatusText().toStdString();
    // The play cursor moves as the device plays.
    ASSERT_TRUE(Until([&] { return w.Model().PlayPosition() > 0; }));
    QTest::keyClick(&w, Qt::Key_B);
    EXPECT_TRUE(w.Model().Bypass());
    QTest::keyClick(&w, Qt::Key_B);
    EXPECT_FALSE(w.Model().Bypass());
    QTest::keyClick(&w, Qt::Key_Space);
    EXPECT_FALSE(w.Model().Playing());

    ASSERT_TRUE(w.RenderTo(QString::fromStdString(dir.File("out.wav"))));
    ASSERT_NE(w.RenderDialog(), nullptr);
    ASSERT_TRUE(Until([&] { return w.RenderDialog() == nullptr && w.Model().DocumentCount() == 2; }));
    EXPECT_EQ(w.Model().Current()->path, dir.File("out.wav"));
    EXPECT_TRUE(testsupport::Exists(dir.File("out.wav")));
  }
  CWaveOut::c_nDeviceID = -1;
}

// "Copy as command line" gives a line `zarnsp render` takes, and it renders
// exactly what the studio's Render writes: for a value that six digits
// would round (a fade's gain curve shows it), values the table converts
// (dehiss's noise level), several settings, and a change made in a panel.
TEST(StudioWindow, CopyAsCommandLineRendersWhatTheStudioRenders) {
  App();
  testsupport::TempDir dir;
  WriteTones(dir.File("in.wav"), 4);
  struct Case {
    const char* processor;
    std::vector<std::pair<const char*, double>> settings;
    int panelBar = 0;  // a scroll bar of the processor's panel the user moves to position 8
  };
  const Case cases[] = {
      {"fade", {{"fade-in", 10.0 / 3}, {"fade-out", 0.25}}},
      {"equalizer", {{"band3", 4}, {"band8", -7}, {"master", -2}}},
      {"dehiss", {{"noise", -47.3}, {"smoothing", 4}}},
      {"devocal", {}, IDC_VOCAL_ATTENUATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.processor);
    studio::StudioWindow w;
    ASSERT_TRUE(w.OpenFile(QString::fromStdString(dir.File("in.wav"))));
    ASSERT_TRUE(Until([&] { return w.Model().DocumentCount() == 1; }));
    w.ChooseProcessor(c.processor);
    std::string error;
    for (auto [name, value] : c.settings) ASSERT_TRUE(w.Model().SetParameter(name, value, error)) << error;
    if (c.panelBar) {
      ASSERT_NE(w.Model().Panel(), nullptr);
      const double before = w.Model().Value("amount");
      ASSERT_TRUE(UserScrolled(w.Model().Panel()->GetDlgItem(c.panelBar), SB_THUMBPOSITION, 8));
      ASSERT_TRUE(Until([&] { return w.Model().Value("amount") != before; }));
    }
    const QString line = w.CopyCommandLine();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), line);
    const std::string prefix = std::string("zarnsp render ") + c.processor + " ";
    ASSERT_EQ(line.toStdString().rfind(prefix, 0), 0u) << line.toStdString();
    const auto r = testsupport::RunCommand(testsupport::ShellQuote(ZARNSP_HOST_PATH) +
                                           line.toStdString().substr(6) + " --quiet 2>&1");
    ASSERT_EQ(r.exitCode, 0) << line.toStdString() << "\n" << r.output;
    const std::string fromLine = w.Model().SuggestedOutput();
    ASSERT_NE(line.toStdString().find(fromLine), std::string::npos) << line.toStdString();

    ASSERT_TRUE(w.RenderTo(QString::fromStdString(dir.File("studio.wav"))));
    ASSERT_TRUE(Until([&] { return w.RenderDialog() == nullptr; }));
    ASSERT_EQ(w.Model().GetRenderState(), studio::StudioModel::RenderState::Done)
        << w.StatusText().toStdString();
    const auto a = testsupport::ReadBytes(fromLine), b = testsupport::ReadBytes(dir.File("studio.wav"));
    EXPECT_GT(a.size(), 1000u);
    EXPECT_TRUE(a == b) << line.toStdString();
    std::remove(fromLine.c_str());
  }
}

TEST(StudioWindow, ScreenshotOfTheWindowWithAFileOpen) {
  // Kept beside the test program for CI to collect.
  const std::string shot = "studio-screenshot.png";
  std::remove(shot.c_str());
  testsupport::TempDir dir;
  WriteTones(dir.File("demo.wav"), 3);
  const auto r = testsupport::RunCommand(testsupport::ShellQuote(ZARNSP_HOST_PATH) + " studio " +
                                         testsupport::ShellQuote(dir.File("demo.wav")) +
                                         " --processor equalizer --screenshot " + shot + " 2>&1");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  QImage img(QString::fromStdString(shot));
  ASSERT_FALSE(img.isNull());
  EXPECT_GT(img.width(), 400);
  EXPECT_GT(img.height(), 300);
  const auto unreadable =
      testsupport::RunCommand(testsupport::ShellQuote(ZARNSP_HOST_PATH) + " studio " +
                              testsupport::ShellQuote(dir.File("missing.wav")) + " --screenshot x.png 2>&1");
  EXPECT_EQ(unreadable.exitCode, 3) << unreadable.output;
  EXPECT_NE(unreadable.output.find("missing.wav"), std::string::npos) << unreadable.output;
}

}  // namespace
