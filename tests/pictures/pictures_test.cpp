// zarnsp compare end to end: the picture has the size asked for, a tone's
// row is the brightest of the before spectrogram, and the removed panel is
// lit at a click's time and dark elsewhere, keeps two clicks 50 ms apart
// apart at a 0.1 s span, and stays dark for a filter that only shifts phase;
// read from the PNG's pixels at coordinates computed from the layout.
#include <gtest/gtest.h>

#include <QtGui/QImage>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/Spectrogram.h"
#include "app/pictures/ComparePicture.h"
#include "support/TestSupport.h"
#include "support/WaveFixture.h"

// Qt keeps caches to the end of the process; they are not our leaks.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
// The sanitizer runtime looks these hooks up by their plain C names, hence extern "C". The
// suppressions come into play when ASAN_OPTIONS turns leak detection back on, because the
// environment overrides the defaults returned above.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libQt6\n"; }

namespace {

using testsupport::RunCommand;
using testsupport::ShellQuote;

// The constants fix the take: 2.0 s at 44100 Hz is 88200 frames, and the click at 1.2 s is centred
// on frame 52920. Times probed in the tests must lie in the two seconds and, where no click is
// wanted, well away from 1.2 s.
constexpr int kRate = 44100;
constexpr double kSeconds = 2.0;
constexpr double kTone = 1000.0;
constexpr double kClickAt = 1.2;

// The build must define ZARNSP_HOST_PATH as a string literal holding the path of the program under
// test.
std::string Host() { return ZARNSP_HOST_PATH; }

// A tone, with a click of a few samples when asked, delayed by `delay` frames.
std::vector<short> Take(bool click, int delay = 0) {
  const int n = static_cast<int>(kSeconds * kRate);
  std::vector<short> s(static_cast<size_t>(n), 0);
  for (int t = 0; t < n; ++t) {
    // u is the time within the undelayed signal. Frames before the delay stay zero and the length
    // does not change, so a delayed take loses its last `delay` frames.
    const int u = t - delay;
    if (u < 0) continue;
    double v = 0.3 * std::sin(2 * M_PI * kTone * u / kRate);
    // The click covers three samples, 52919 to 52921. Tone and click together reach at most 0.3 +
    // 0.6 = 0.9 of full scale, so the conversion to short cannot overflow.
    if (click && std::abs(u - static_cast<int>(kClickAt * kRate)) < 2) v += 0.6;
    s[static_cast<size_t>(t)] = static_cast<short>(std::lround(v * 32767));
  }
  return s;
}

// The weights are the usual ones for luma and add up to 1, so the result runs from 0 for black to
// 255 for white. The thresholds in the tests are on this scale.
double Luma(QRgb c) { return 0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c); }

// Maps a time linearly to an image column, assuming the panel spans exactly the kSeconds of the
// take. In a panel 800 wide, 0.5 s gives 0.5 / 2.0 * 800 = 200 columns from its left edge. A time
// equal to kSeconds would land one column past the panel.
int ColumnAt(const pictures::Rect& r, double seconds) {
  return r.x + static_cast<int>(seconds / kSeconds * r.w);
}

// Averaging over the full height tells a click from a tone: a click spreads over all frequencies
// and lights the whole column, while a tone lights a few rows and hardly moves the mean. The panel
// must have a height above zero and x must lie inside the image.
double MeanLuma(const QImage& img, const pictures::Rect& r, int x) {
  double sum = 0;
  for (int y = r.y; y < r.y + r.h; ++y) sum += Luma(img.pixel(x, y));
  return sum / r.h;
}

class Compare : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::WriteWave16(dir.File("before.wav"), 1, Take(true), kRate);
    testsupport::WriteWave16(dir.File("after.wav"), 1, Take(false), kRate);
  }
  testsupport::CommandResult Run(const std::string& args) {
    return RunCommand(ShellQuote(Host()) + " compare " + args + " 2>&1");
  }
  // The picture of two mono takes at the default size (null when compare failed).
  QImage Draw(const std::vector<short>& before, const std::vector<short>& after, const std::string& args) {
    testsupport::WriteWave16(dir.File("b.wav"), 1, before, kRate);
    testsupport::WriteWave16(dir.File("a.wav"), 1, after, kRate);
    const auto r = Run(ShellQuote(dir.File("b.wav")) + " " + ShellQuote(dir.File("a.wav")) + " --png " +
                       ShellQuote(dir.File("drawn.png")) + " " + args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return QImage(QString::fromStdString(dir.File("drawn.png")));
  }
  const pictures::CompareLayout layout = pictures::CompareLayout::For(
      pictures::CompareLayout::kDefaultWidth, pictures::CompareLayout::kDefaultHeight);
  testsupport::TempDir dir;
};

TEST_F(Compare, ToneRowAndClickColumnReadFromThePixels) {
  const std::string png = dir.File("c.png");
  const auto r = Run(ShellQuote(dir.File("before.wav")) + " " + ShellQuote(dir.File("after.wav")) +
                     " --png " + ShellQuote(png));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output, "");
  QImage img(QString::fromStdString(png));
  ASSERT_FALSE(img.isNull());
  // No --size was passed, so the default size applies. The panel rectangles from this layout are
  // what turns times and frequencies into pixels below.
  const auto layout = pictures::CompareLayout::For(pictures::CompareLayout::kDefaultWidth,
                                                   pictures::CompareLayout::kDefaultHeight);
  EXPECT_EQ(img.width(), layout.width);
  EXPECT_EQ(img.height(), layout.height);

  for (const pictures::Rect* panel : {&layout.specBefore, &layout.specAfter}) {
    // Rebuilds the frequency axis from 20 Hz to half the rate over the panel's rows. The expected
    // row is cut to a whole number, which is why the check allows one row either way.
    const CLogFrequencyAxis axis(20, kRate / 2.0, panel->h);
    const int want = panel->y + static_cast<int>(axis.RowPosition(kTone));
    // Half a second is far from the click, so the tone alone decides which row is brightest.
    const int x = ColumnAt(*panel, 0.5);
    int brightest = panel->y;
    for (int y = panel->y; y < panel->y + panel->h; ++y)
      if (Luma(img.pixel(x, y)) > Luma(img.pixel(x, brightest))) brightest = y;
    EXPECT_NEAR(brightest, want, 1) << "panel at y " << panel->y;
  }
  // Removed: lit over the whole height at the click, dark where nothing went.
  const auto& removed = layout.specRemoved;
  EXPECT_GT(MeanLuma(img, removed, ColumnAt(removed, kClickAt)), 120);
  // The removed panel is probed on both sides of the click, at 0.5 s and 1.6 s, so light that
  // leaks before or after it would show.
  EXPECT_LT(MeanLuma(img, removed, ColumnAt(removed, 0.5)), 2);
  EXPECT_LT(MeanLuma(img, removed, ColumnAt(removed, 1.6)), 2);
  // The click is in the before picture and not in the after one.
  EXPECT_GT(MeanLuma(img, layout.specBefore, ColumnAt(layout.specBefore, kClickAt)), 120);
  // The limit is 40 and not 2 because the tone's own row is still lit in this column.
  EXPECT_LT(MeanLuma(img, layout.specAfter, ColumnAt(layout.specAfter, kClickAt)), 40);
}

TEST_F(Compare, DelayedAfterIsAlignedAndSizeIsKept) {
  // A delay of 100 frames is about 2.27 periods of the 1000 Hz tone. Subtracting without alignment
  // would leave a strong tone in the removed panel.
  testsupport::WriteWave16(dir.File("late.wav"), 1, Take(false, 100), kRate);
  const std::string png = dir.File("late.png");
  const auto r = Run(ShellQuote(dir.File("before.wav")) + " " + ShellQuote(dir.File("late.wav")) + " --png " +
                     ShellQuote(png) + " --size 900x700");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  QImage img(QString::fromStdString(png));
  // A picture that failed to load has size 0 x 0 and stops here as well, before pixels are read.
  ASSERT_EQ(img.size(), QSize(900, 700));
  const auto layout = pictures::CompareLayout::For(900, 700);
  // Aligned by its lag, the tone cancels: only the click is left.
  EXPECT_LT(MeanLuma(img, layout.specRemoved, ColumnAt(layout.specRemoved, 0.5)), 2);
  EXPECT_GT(MeanLuma(img, layout.specRemoved, ColumnAt(layout.specRemoved, kClickAt)), 120);
}

// Two clicks 50 ms apart in a 0.1 s stretch: the removed panel is lit at
// each and dark over the middle of the gap (the whole file's 46 ms window
// would smear each over half of it).
TEST_F(Compare, ClicksFiftyMillisecondsApartStayApartAtATenthOfASecond) {
  const double first = 1.000, second = 1.050, start = 0.975, end = 1.075;
  std::vector<short> before = Take(false);
  for (double at : {first, second}) before[static_cast<size_t>(at * kRate)] = 20000;
  const QImage img = Draw(before, Take(false), "--start 0.975 --end 1.075 --lag 0");
  ASSERT_FALSE(img.isNull());
  const auto& removed = layout.specRemoved;
  auto column = [&](double t) {
    return removed.x + static_cast<int>((t - start) / (end - start) * removed.w);
  };
  EXPECT_GT(MeanLuma(img, removed, column(first)), 100);
  EXPECT_GT(MeanLuma(img, removed, column(second)), 100);
  // Dark over the gap's middle 20 ms.
  for (double t = first + 0.015; t <= second - 0.015; t += 0.005)
    EXPECT_LT(MeanLuma(img, removed, column(t)), 2) << "the clicks run together at " << t << " s";
}

// An all-pass filter changes every sample and no magnitude: nothing was
// removed, though the waveforms differ throughout.
TEST_F(Compare, AFilterThatOnlyShiftsPhaseRemovedNothing) {
  std::vector<short> before(static_cast<size_t>(kSeconds * kRate)), after(before.size());
  unsigned seed = 7;
  double x1 = 0, y1 = 0;
  for (size_t t = 0; t < before.size(); ++t) {
    seed = seed * 1103515245u + 12345u;
    const double x = 0.2 * (static_cast<double>((seed >> 8) & 0xFFFF) / 32768.0 - 1.0) +
                     0.3 * std::sin(2 * M_PI * kTone * t / kRate);
    const double y = -0.6 * x + x1 + 0.6 * y1;  // first order, pole at 0.6
    x1 = x, y1 = y;
    before[t] = static_cast<short>(std::lround(x * 32767));
    after[t] = static_cast<short>(std::lround(y * 32767));
  }
  const QImage img = Draw(before, after, "--lag 0");
  ASSERT_FALSE(img.isNull());
  for (double t : {0.5, 1.0, 1.5}) {
    const double before = MeanLuma(img, layout.specBefore, ColumnAt(layout.specBefore, t));
    const double removed = MeanLuma(img, layout.specRemoved, ColumnAt(layout.specRemoved, t));
    EXPECT_GT(before, 100) << t;
    EXPECT_LT(removed, 25) << t;
  }
}

TEST_F(Compare, RefusesWhatItCannotCompareAndWritesNothing) {
  testsupport::WriteWave16(dir.File("other.wav"), 1, std::vector<short>(8000, 0), 8000);
  const std::string b = ShellQuote(dir.File("before.wav"));
  const std::string png = ShellQuote(dir.File("x.png"));
  // Each case holds the arguments, the exit code and a piece of text that must appear in the
  // output. Contradictory or incomplete requests expect 2; a file that is missing, lacks the
  // channel or cannot be written expects 3.
  struct Case {
    std::string args;
    int exit;
    std::string says;
  };
  const Case cases[] = {
      {b + " " + ShellQuote(dir.File("other.wav")) + " --png " + png, 2, "the rates differ"},
      {b + " " + ShellQuote(dir.File("missing.wav")) + " --png " + png, 3, "missing.wav"},
      {b + " " + b, 2, "needs --png"},
      {b + " " + b + " --png " + png + " --channel 2", 3, "has no channel 2"},
      {b + " " + b + " --png " + png + " --start 1 --end 0.5", 2, "--end must lie after --start"},
      {b + " " + b + " --png " + ShellQuote(dir.File("no/such/dir/x.png")), 3, "x.png"},
  };
  for (const Case& c : cases) {
    const auto r = Run(c.args);
    EXPECT_EQ(r.exitCode, c.exit) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  }
  EXPECT_FALSE(testsupport::Exists(dir.File("x.png")));
  // Looks for ".png" anywhere in the names, so a leftover such as a temporary "x.png.part" would
  // be caught too.
  for (const std::string& name : dir.List()) EXPECT_EQ(name.find(".png"), std::string::npos) << name;
}

// A picture is written by temporary file and rename: a disk that is full
// (the file size limit here, its signal ignored) fails the command and
// leaves an existing picture as it was and no empty one; a device is given
// the finished picture (/dev/full refuses it). The same for the studio's
// screenshot and the panels' gallery.
TEST_F(Compare, APictureTheDiskRefusesFailsAndKeepsWhatWasThere) {
  const std::string b = ShellQuote(dir.File("before.wav")), a = ShellQuote(dir.File("after.wav"));
  const std::string png = dir.File("c.png");
  testsupport::WriteBytes(png, {'o', 'l', 'd'});
  const std::string full =
      "bash -c " + ShellQuote("trap '' XFSZ; ulimit -f 4; exec \"$0\" \"$@\"") + " " + ShellQuote(Host());
  const std::string gallery = dir.File("gallery");
  const struct {
    std::string args;
    const char* name;
  } cases[] = {
      {"compare " + b + " " + a + " --png " + ShellQuote(png), "compare"},
      {"studio " + b + " --screenshot " + ShellQuote(png), "studio"},
      {"panel --gallery " + ShellQuote(gallery), "gallery"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = RunCommand("QT_QPA_PLATFORM=offscreen " + full + " " + c.args + " 2>&1");
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_EQ(testsupport::ReadBytes(png), (std::vector<unsigned char>{'o', 'l', 'd'}));
    for (const std::string& name : dir.List()) EXPECT_EQ(name.find(".zarnsp-"), std::string::npos) << name;
  }
  // No picture of the gallery was left empty or half written.
  if (testsupport::Exists(gallery)) {
    for (const auto& e : std::filesystem::directory_iterator(gallery))
      EXPECT_GT(std::filesystem::file_size(e.path()), 0u) << e.path();
  }
  struct stat st {};
  if (stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode)) {
    const auto r = Run(b + " " + a + " --png /dev/full");
    EXPECT_EQ(r.exitCode, 3) << r.output;
    EXPECT_NE(r.output.find("No space left on device"), std::string::npos) << r.output;
  }
}

TEST_F(Compare, BatchDrawsOnePictureForEachFileMirroringTheTree) {
  const std::string in = dir.File("in"), out = dir.File("out"), pics = dir.File("pics");
  // The subdirectory has to exist before b.wav can be written into it; it is also what the
  // pictures must mirror.
  ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(in + "/sub")).exitCode, 0);
  testsupport::WriteWave16(in + "/a.wav", 1, Take(true), kRate);
  testsupport::WriteWave16(in + "/sub/b.wav", 1, Take(false), kRate);
  const std::string cmd = ShellQuote(Host()) + " batch 'equalizer master=-6' --in " + ShellQuote(in) +
                          " --out " + ShellQuote(out) + " --pictures " + ShellQuote(pics) + " --quiet 2>&1";
  auto r = RunCommand(cmd);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  for (const char* name : {"/a.png", "/sub/b.png"}) {
    QImage img(QString::fromStdString(pics + std::string(name)));
    ASSERT_FALSE(img.isNull()) << name;
    EXPECT_EQ(img.size(),
              QSize(pictures::CompareLayout::kDefaultWidth, pictures::CompareLayout::kDefaultHeight));
  }
  // A picture that cannot be written fails its file; the output stays.
  ASSERT_EQ(
      RunCommand("rm -r " + ShellQuote(pics + "/sub") + " && touch " + ShellQuote(pics + "/sub")).exitCode,
      0);
  // With an ordinary file standing where the directory pics/sub was, sub/b.png cannot be created,
  // whatever permissions the test runs with. The same command must now end with 4 and name the
  // picture.
  r = RunCommand(cmd);
  EXPECT_EQ(r.exitCode, 4) << r.output;
  EXPECT_NE(r.output.find("the picture of"), std::string::npos) << r.output;
  EXPECT_TRUE(testsupport::Exists(out + "/sub/b.wav"));
}

}  // namespace
