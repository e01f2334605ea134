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

// ---------------------------------------------------------------- file mode

namespace {

// The text form's stretch lines: frame, length, kind, channel ("" for both).
struct MarkLine {
  long long frame, length;
  std::string kind, channel;
};
std::vector<MarkLine> MarkLines(const std::string& text) {
  std::vector<MarkLine> lines;
  const std::regex row(R"(^(\d+) (\d+) (\w+) ?(\w*)$)", std::regex::multiline);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), row); it != std::sregex_iterator(); ++it)
    lines.push_back({std::stoll((*it)[1]), std::stoll((*it)[2]), (*it)[3], (*it)[4]});
  return lines;
}

}  // namespace

// The round trip of a marks file: clickmarks finds every click of each
// channel and names the channel; with one line taken out, render marks=
// repairs the others and leaves that click, and changes nothing else. The
// detector's bytes form says the same as the text.
TEST_F(DeclickHost, MarksRoundTrip) {
  const int frames = 2 * 44100;
  const auto clean = ArSignal(frames, 81, 2500.0);
  auto left = clean, right = clean;
  const auto leftClicks = AddClicks(left, 6000, 82, 4000, 6);
  const auto rightClicks = AddClicks(right, 6000, 83, 7000, 6);
  const auto dirty = Interleave(left, right);
  fwtest::WriteWave16(dir.File("in.wav"), 2, dirty);
  const std::string marks = dir.File("marks.txt");
  auto r = Host("clickmarks " + In() + " --out " + ShellQuote(marks) + " threshold=5 split=0 --quiet");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string text = ReadText(marks);
  const auto lines = MarkLines(text);
  auto covered = [&lines](const Click& c, const char* channel) {
    for (const MarkLine& l : lines)
      if (l.kind == "replace" && (l.channel == channel || l.channel.empty()) &&
          l.frame <= c.at + c.length - 1 && l.frame + l.length >= c.at + 1)
        return true;
    return false;
  };
  for (const Click& c : leftClicks) EXPECT_TRUE(covered(c, "left")) << c.at << "\n" << text;
  for (const Click& c : rightClicks) EXPECT_TRUE(covered(c, "right")) << c.at << "\n" << text;
  for (const MarkLine& l : lines) EXPECT_FALSE(l.channel.empty()) << l.frame;  // no click is in both

  // Edit: the line of the third left click goes.
  const Click kept = leftClicks[2];
  std::string edited;
  for (const MarkLine& l : lines)
    if (!(l.channel == "left" && l.frame <= kept.at + kept.length && l.frame + l.length >= kept.at))
      edited +=
          std::to_string(l.frame) + " " + std::to_string(l.length) + " " + l.kind + " " + l.channel + "\n";
  testsupport::WriteBytes(dir.File("edited.txt"), {edited.begin(), edited.end()});
  r = Host("render declick " + In() + " " + Out() +
           " split=0 --quiet marks=" + ShellQuote(dir.File("edited.txt")));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const auto out = fwtest::ReadWave(dir.File("out.wav")).Samples16();
  ASSERT_EQ(out.size(), dirty.size());
  std::vector<bool> marked(out.size(), false);
  for (const MarkLine& l : MarkLines(edited))
    for (long long i = l.frame; i < l.frame + l.length; ++i) marked[2 * i + (l.channel == "right")] = true;
  for (size_t i = 0; i < out.size(); ++i)
    if (!marked[i]) {
      ASSERT_EQ(out[i], dirty[i]) << "frame " << i / 2 << " channel " << i % 2;
    }
  for (int k = 0; k < kept.length; ++k) EXPECT_EQ(out[2 * (kept.at + k)], left[kept.at + k]);
  EXPECT_GT(SnrDb(clean, Channel(out, 1)), SnrDb(clean, right) + 10.0);

  // The same marks as the detector's bytes.
  r = Host("clickmarks " + In() + " --out " + ShellQuote(dir.File("marks.res")) +
           " --form bytes threshold=5 split=0 --quiet");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const auto bytes = testsupport::ReadBytes(dir.File("marks.res"));
  ASSERT_EQ(bytes.size(), static_cast<size_t>(frames));
  for (const MarkLine& l : lines)
    for (long long i = l.frame; i < l.frame + l.length; ++i)
      EXPECT_NE(bytes[i] & (l.channel == "right" ? 0x08 : 0x02), 0) << i;
  r = Host("render declick " + In() + " " + ShellQuote(dir.File("a.wav")) +
           " split=0 --quiet marks=" + ShellQuote(dir.File("marks.res")));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = Host("render declick " + In() + " " + ShellQuote(dir.File("b.wav")) +
           " split=0 --quiet marks=" + ShellQuote(marks));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(fwtest::ReadWave(dir.File("a.wav")).Samples16() ==
              fwtest::ReadWave(dir.File("b.wav")).Samples16());
}

// start=/end=: only the range is repaired, the rest is the input; with
// marks the detector's block file beside OUT holds the range as OUT has it.
// The second output is the signal before the postfilter.
TEST_F(DeclickHost, RangesBlocksAndTheSecondOutput) {
  const int frames = 2 * 44100;
  auto x = ArSignal(frames, 85, 2500.0);
  const auto clean = x;
  const auto clicks = AddClicks(x, 3000, 86, 3000, 6);
  fwtest::WriteWave16(dir.File("in.wav"), 1, x);
  const long long from = 30000, to = 60000;
  auto r =
      Host("render declick " + In() + " " + Out() + " split=0 threshold=5 start=30000f end=60000f --quiet");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  auto out = fwtest::ReadWave(dir.File("out.wav")).Samples16();
  ASSERT_EQ(out.size(), x.size());
  for (long long i = 0; i < frames; ++i)
    if (i < from || i >= to) {
      ASSERT_EQ(out[i], x[i]) << i;
    }
  int inside = 0, repaired = 0;
  for (const Click& c : clicks)
    if (c.at >= from + 100 && c.at + c.length < to) {
      ++inside;
      repaired += std::abs(out[c.at] - clean[c.at]) < std::abs(x[c.at] - clean[c.at]) / 4;
    }
  EXPECT_GT(inside, 5);
  EXPECT_GE(repaired, inside - 1);

  std::string marks;
  for (const Click& c : clicks) marks += std::to_string(c.at) + " " + std::to_string(c.length) + " replace\n";
  testsupport::WriteBytes(dir.File("m.txt"), {marks.begin(), marks.end()});
  r = Host("render declick " + In() + " " + Out() +
           " split=0 start=30000f end=60000f --quiet marks=" + ShellQuote(dir.File("m.txt")));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  out = fwtest::ReadWave(dir.File("out.wav")).Samples16();
  const auto block = fwtest::ReadWave(dir.File("out_block.wav")).Samples16();
  ASSERT_EQ(block.size(), static_cast<size_t>(to - from));
  EXPECT_TRUE(std::equal(block.begin(), block.end(), out.begin() + from));
  for (long long i = 0; i < frames; ++i)
    if (i < from || i >= to) {
      ASSERT_EQ(out[i], x[i]) << i;
    }

  // A range to the end of the input: its last frames, which the look-ahead
  // and the band filters never reach, come out as they went in.
  r = Host("render declick " + In() + " " + Out() + " threshold=5 start=60000f --quiet");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  out = fwtest::ReadWave(dir.File("out.wav")).Samples16();
  ASSERT_EQ(out.size(), x.size());
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 60000, x.begin()));
  EXPECT_TRUE(std::equal(out.end() - 2000, out.end(), x.end() - 2000));

  r = Host("render declick " + In() + " " + Out() +
           " split=0 postfilter=0.4 --quiet second-output=" + ShellQuote(dir.File("raw.wav")));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  out = fwtest::ReadWave(dir.File("out.wav")).Samples16();
  const auto raw = fwtest::ReadWave(dir.File("raw.wav")).Samples16();
  // The output's last frames are the input's tail, which the detector's
  // look-ahead never reached; the second output ends before them.
  ASSERT_EQ(raw.size(), x.size() - 2051);
  long long differ = 0;
  for (size_t i = 0; i < raw.size(); ++i) differ += raw[i] != out[i];
  EXPECT_GT(differ, static_cast<long long>(raw.size()) / 10);  // the postfilter smooths every sample
}

// What the file mode refuses, before any work: exit 2 (3 for a marks file
// that cannot be read) with the reason, and no output.
TEST_F(DeclickHost, FileModeRefusals) {
  fwtest::WriteWave16(dir.File("in.wav"), 1, CleanSignal(20000));
  fwtest::WriteWave16(dir.File("short.wav"), 1, CleanSignal(2000));
  testsupport::WriteBytes(dir.File("few.res"), std::vector<unsigned char>(100, 0));
  const std::string line = "12 3 replace\n5 2 crackle\n";
  testsupport::WriteBytes(dir.File("bad.txt"), {line.begin(), line.end()});
  const std::string far = "19999 5 replace\n";
  testsupport::WriteBytes(dir.File("far.txt"), {far.begin(), far.end()});
  const std::string side = "3 2 replace left\n";
  testsupport::WriteBytes(dir.File("side.txt"), {side.begin(), side.end()});
  const struct {
    std::string args, message;
    int code;
  } cases[] = {
      {"second-output=" + ShellQuote(dir.File("r.wav")), "turn the postfilter on", 2},
      {"postfilter=0.4 start=1000f second-output=" + ShellQuote(dir.File("r.wav")), "not start=/end=", 2},
      {"postfilter=0.4 second-output=" + In(), "a file the render reads", 2},
      {"start=10000f end=5000f", "must end after it starts", 2},
      {"end=2", "within the input's 20000 frames", 2},
      {"start=later", "start=later: expected seconds", 2},
      {"synthesis=sideways", "expected forward, backward or off", 2},
      {"marks=" + ShellQuote(dir.File("few.res")), "100 bytes of marks; the input has 20000 frames", 3},
      {"marks=" + ShellQuote(dir.File("bad.txt")), "line 2: 'crackle' is not a kind", 3},
      {"marks=" + ShellQuote(dir.File("far.txt")), "lie beyond the input's 20000 frames", 3},
      {"marks=" + ShellQuote(dir.File("side.txt")), "not a channel of a mono input", 3},
      {"marks=" + ShellQuote(dir.File("none.txt")), "cannot be read", 3},
  };
  for (const auto& c : cases) {
    const auto r = Host("render declick " + In() + " " + Out() + " " + c.args + " --quiet");
    EXPECT_EQ(r.exitCode, c.code) << c.args << ": " << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << ": " << r.output;
    EXPECT_FALSE(std::ifstream(dir.File("out.wav")).good()) << c.args;
  }
  auto r = Host("render declick " + ShellQuote(dir.File("short.wav")) + " " + Out() + " start=0.01 --quiet");
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_NE(r.output.find("needs at least 2047 frames"), std::string::npos) << r.output;
  r = Host("preview declick " + In() + " marks=" + ShellQuote(dir.File("bad.txt")) + " device=null --quiet");
  EXPECT_EQ(r.exitCode, 2) << r.output;
}
