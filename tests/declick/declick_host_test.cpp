// `zarnsp render declick` end to end: the repaired file and its report, the
// host's options and their errors.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "DeclickFixtures.h"
#include "support/HostCommand.h"

using namespace dctest;
using testsupport::Host;
using testsupport::ShellQuote;

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The {frame, length, channel} entries of one list of a report.
std::vector<KalmanRepair> ReportedList(const std::string& json, const std::string& name) {
  std::vector<KalmanRepair> list;
  const size_t from = json.find("\"" + name + "\": [");
  if (from == std::string::npos) return list;
  const std::string part = json.substr(from, json.find(']', from) - from);
  const std::regex entry(R"(\{"frame": (\d+), "length": (\d+), "channel": (\d)\})");
  for (auto it = std::sregex_iterator(part.begin(), part.end(), entry); it != std::sregex_iterator(); ++it)
    list.push_back({std::stoll((*it)[1]), std::stoi((*it)[2]), std::stoi((*it)[3])});
  return list;
}

class DeclickHost : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  std::string In() const { return ShellQuote(dir.File("in.wav")); }
  std::string Out() const { return ShellQuote(dir.File("out.wav")); }
};

}  // namespace

// The report lists every repaired click (frame, length, channel) and the
// count per second; the clicks made here are all in it, the file keeps its
// length and comes back close to the clean signal.
TEST_F(DeclickHost, RendersAndReportsTheRepairs) {
  const int frames = 3 * 44100;
  const auto clean = ArSignal(frames, 71, 2500.0);
  auto left = clean;
  const auto clicks = AddClicks(left, 4410, 72, 5000);
  fwtest::WriteWave16(dir.File("in.wav"), 2, Interleave(left, clean));
  const auto r = Host("render declick " + In() + " " + Out() + " threshold=5 split=0 --quiet --report " +
                      ShellQuote(dir.File("r.json")));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const auto out = fwtest::ReadWave(dir.File("out.wav")).Samples16();
  ASSERT_EQ(out.size(), 2u * frames);
  EXPECT_GT(SnrDb(clean, Channel(out, 0)), SnrDb(clean, left) + 10.0);

  const std::string json = ReadText(dir.File("r.json"));
  const std::vector<KalmanRepair> repairs = ReportedList(json, "repairs");
  int found = 0;
  for (const Click& c : clicks) found += Covered(repairs, c.at, c.length, 0);
  EXPECT_EQ(found, static_cast<int>(clicks.size())) << json;
  EXPECT_NE(json.find("\"clicks_repaired\": " + std::to_string(repairs.size()) + ","), std::string::npos);
  std::smatch perSecond;
  ASSERT_TRUE(std::regex_search(json, perSecond, std::regex(R"("per_second": \[(\d+), (\d+), (\d+)\])")));
  EXPECT_EQ(std::stoul(perSecond[1]) + std::stoul(perSecond[2]) + std::stoul(perSecond[3]), repairs.size());
}

// The host's defaults leave clean material full of transients (drums,
// plucks, a vowel) as it was, and the report counts no click in it (the
// alarms of the detector it left are counted as transients kept); the same
// material with clicks is repaired.
TEST_F(DeclickHost, TheDefaultsLeaveTransientsAndRepairClicks) {
  const int frames = 6 * 44100;
  const auto clean = TransientRich(frames);
  auto other = TransientRich(frames, 37);
  const auto stereo = Interleave(clean, other);
  fwtest::WriteWave16(dir.File("in.wav"), 2, stereo);
  auto r = Host("render declick " + In() + " " + Out() + " --quiet --report " + ShellQuote(dir.File("r.json")));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(fwtest::ReadWave(dir.File("out.wav")).Samples16() == stereo);
  const std::string json = ReadText(dir.File("r.json"));
  EXPECT_NE(json.find("\"clicks_repaired\": 0,"), std::string::npos) << json;
  // What the detector took for clicks and left is counted apart.
  std::smatch kept;
  ASSERT_TRUE(std::regex_search(json, kept, std::regex(R"("transients_kept": (\d+))"))) << json;
  EXPECT_GT(std::stoi(kept[1]), 0);
  EXPECT_EQ(ReportedList(json, "kept").size(), static_cast<size_t>(std::stoi(kept[1])));

  auto dirty = clean;
  const auto clicks = AddClicks(dirty, 4410, 38, 5000);
  fwtest::WriteWave16(dir.File("in.wav"), 1, dirty);
  r = Host("render declick " + In() + " " + Out() + " --quiet");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_GT(SnrDb(clean, fwtest::ReadWave(dir.File("out.wav")).Samples16()), SnrDb(clean, dirty) + 10.0);
}

// A file name that is not UTF-8 keeps the report valid JSON: the stray byte
// is written as an escape, not as it is.
TEST_F(DeclickHost, ReportOfAFileNameThatIsNotUtf8IsValidJson) {
  const std::string in = dir.File("in\xff.wav");
  fwtest::WriteWave16(in, 1, CleanSignal(20000));
  const auto r = Host("render declick " + ShellQuote(in) + " " + Out() + " --quiet --report " +
                      ShellQuote(dir.File("r.json")));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string json = ReadText(dir.File("r.json"));
  EXPECT_NE(json.find("in\\u00ff.wav"), std::string::npos) << json;
  EXPECT_EQ(json.find('\xff'), std::string::npos) << json;
}

// detect=0: the file comes out as it went in, bit for bit.
TEST_F(DeclickHost, DetectionOffIsBitExact) {
  auto x = CleanSignal(2 * 30011);
  AddClicks(x, 1000);
  fwtest::WriteWave16(dir.File("in.wav"), 2, x);
  const auto r = Host("render declick " + In() + " " + Out() + " detect=0 --quiet");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(fwtest::ReadWave(dir.File("out.wav")).Samples16() == x);
}

// Refused settings: exit 2 with the reason, and no output.
TEST_F(DeclickHost, RefusedSettings) {
  fwtest::WriteWave16(dir.File("in.wav"), 1, CleanSignal(5000));
  fwtest::WriteWave16(dir.File("low.wav"), 1, CleanSignal(5000, 1, 100, 8000), 8000);
  const struct {
    std::string args, message;
  } cases[] = {
      {"mode=opera", "mode=opera: expected music or speech"},
      {"listen=middle", "listen=middle: expected result, high or low"},
      {"sensitivity=0.5 threshold=4", "give one of them"},
      {"click-size=0.3 max-click=30", "give one of them"},
      {"sensitivity=1.5", "sensitivity=1.5: expected a number from 0 to 1"},
      {"guard=2", "guard=2: expected 0 or 1"},
      {"threshold=0.1", "out of range"},
  };
  for (const auto& c : cases) {
    const auto r = Host("render declick " + In() + " " + Out() + " " + c.args + " --quiet");
    EXPECT_EQ(r.exitCode, 2) << c.args << ": " << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << ": " << r.output;
  }
  auto r = Host("render declick " + ShellQuote(dir.File("low.wav")) + " " + Out() + " split=1 cutoff=4500 --quiet");
  EXPECT_EQ(r.exitCode, 2) << r.output;
  r = Host("render fade " + In() + " " + Out() + " --report " + ShellQuote(dir.File("r.json")));
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_FALSE(std::ifstream(dir.File("out.wav")).good());
}

// The simple panel's scales: sensitivity 0.25 is threshold 6.75 and 0.5 is
// the record's default 3.5; click-size 0.2 is an alarm limit of 20 samples.
// (The detector's own repair, so that its settings alone decide.)
TEST_F(DeclickHost, TheSimplePanelsScales) {
  auto x = ArSignal(3 * 44100, 73, 2000.0);
  AddClicks(x, 2205, 74, 3000, 40);
  fwtest::WriteWave16(dir.File("in.wav"), 1, x);
  auto run = [&](const std::string& args, const std::string& name) {
    const auto r =
        Host("render declick " + In() + " " + ShellQuote(dir.File(name)) + " repair=kalman " + args + " --quiet");
    EXPECT_EQ(r.exitCode, 0) << args << ": " << r.output;
    return fwtest::ReadWave(dir.File(name)).Samples16();
  };
  EXPECT_TRUE(run("sensitivity=0.25", "a.wav") == run("threshold=6.75", "b.wav"));
  EXPECT_TRUE(run("sensitivity=0.5", "c.wav") == run("threshold=3.5", "d.wav"));
  EXPECT_TRUE(run("click-size=0.2", "e.wav") == run("max-click=20", "f.wav"));
  EXPECT_FALSE(run("click-size=0.2", "g.wav") == run("", "h.wav"));
}

// Stored settings come back: the record stores its detector settings after
// a length of 56 (not its size of 72), and --params takes them (and the
// host options stored beside the record).
TEST_F(DeclickHost, StoredSettingsComeBack) {
  auto x = ArSignal(2 * 44100, 75, 2000.0);
  AddClicks(x, 2205, 76);
  fwtest::WriteWave16(dir.File("in.wav"), 1, x);
  const std::string saved = ShellQuote(dir.File("s.zsp"));
  auto r = Host("render declick " + In() + " " + ShellQuote(dir.File("a.wav")) +
                " threshold=6 max-click=20 repair=kalman --save-params " + saved + " --quiet");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = Host("render declick " + In() + " " + ShellQuote(dir.File("b.wav")) + " --params " + saved +
           " --quiet");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = Host("render declick " + In() + " " + ShellQuote(dir.File("c.wav")) + " repair=kalman --quiet");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const auto a = fwtest::ReadWave(dir.File("a.wav")).Samples16();
  EXPECT_TRUE(a == fwtest::ReadWave(dir.File("b.wav")).Samples16());
  EXPECT_FALSE(a == fwtest::ReadWave(dir.File("c.wav")).Samples16());
}
