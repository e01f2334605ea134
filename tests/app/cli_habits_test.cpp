// What SoX and ffmpeg users type: options before the command, --opt=VALUE,
// --, rates as 48k, times as mm:ss or frames, levels in dB, help for every
// command; and the clipping count every render gives, exact, per stage of a
// chain and in a batch's report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/HostCommand.h"
#include "support/TestSupport.h"
#include "support/WaveFiles.h"

using namespace testsupport;

namespace {

std::string Q(const std::string& s) { return ShellQuote(s); }

// Each pair of command lines renders the same file.
TEST(CommandLineHabits, EveryFormOfAValueRendersAsThePlainOne) {
  TempDir dir;
  const std::string in = dir.File("in.wav");
  Sox("-n -r 44100 -c 2 -b 16 " + Q(in) + " synth 2 sine 440 sine 550 gain -3");
  const struct {
    std::string spoken, plain;
  } cases[] = {
      {"fade IN OUT fade-in=0:00.5 fade-out=22050f", "fade IN OUT fade-in=0.5 fade-out=0.5"},
      {"fade IN OUT fade-in=0:00:01.25 fade-out=0.5", "fade IN OUT fade-in=1.25 fade-out=0.5"},
      {"normalize IN OUT level=-6dB", "normalize IN OUT level=0.501187233627272"},
      {"reverb IN OUT wet=-6dB", "reverb IN OUT wet=50.1187233627272"},
      {"resample IN OUT rate=22.05k", "resample IN OUT rate=22050"},
      {"reverb IN OUT pad=0:00.25", "reverb IN OUT pad=0.25"},
      {"--quiet render dehum IN OUT", "render dehum IN OUT -q"},
      {"render --quiet equalizer IN OUT --params=SAVED", "render -q equalizer IN OUT --params SAVED"},
      {"-q --format=flac render passthrough IN OUT.dat", "render passthrough IN OUT.flac -q"},
  };
  ASSERT_EQ(Host("render equalizer " + Q(in) + " " + Q(dir.File("x.wav")) + " band6=4 -q --save-params " +
                 Q(dir.File("eq.zsp")))
                .exitCode,
            0);
  auto line = [&](std::string text, const std::string& out) {
    for (auto [word, with] : {std::pair<std::string, std::string>{"OUT", Q(out)},
                              {"IN", Q(in)},
                              {"SAVED", Q(dir.File("eq.zsp"))}}) {
      for (size_t at; (at = text.find(word)) != std::string::npos;) text.replace(at, word.size(), with);
    }
    const bool command = text.rfind("-", 0) == 0 || text.rfind("render", 0) == 0;
    return command ? text : "render " + text + " -q";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spoken);
    const std::string a = dir.File("a.wav"), b = dir.File("b.wav");
    const CommandResult ra = Host(line(c.spoken, a)), rb = Host(line(c.plain, b));
    ASSERT_EQ(ra.exitCode, 0) << ra.output;
    ASSERT_EQ(rb.exitCode, 0) << rb.output;
    const bool flac = c.spoken.find("--format") != std::string::npos;
    EXPECT_EQ(SoxRaw16(flac ? a + ".dat" : a), SoxRaw16(flac ? b + ".flac" : b));
    EXPECT_EQ(ra.output, "");  // quiet, however it was said
  }
  // After --, a name that starts with '-' is a file.
  const std::string dashed = dir.File("-take.wav");
  Sox(Q(in) + " " + Q(dashed));
  EXPECT_EQ(
      RunCommand("cd " + Q(dir.Path()) + " && " + Q(kHost) + " render passthrough -q -- -take.wav out.wav")
          .exitCode,
      0);
  EXPECT_TRUE(Exists(dir.File("out.wav")));
  const CommandResult bad = Host("render fade " + Q(in) + " " + Q(dir.File("c.wav")) + " fade-in=1:75");
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.output.find("fade-in=1:75: expected seconds (90, 1:30"), std::string::npos) << bad.output;
}

TEST(CommandLineHabits, HelpForEveryCommand) {
  for (const char* command : {"render", "batch", "play", "record", "preview", "monitor", "compare", "panel",
                              "noiseprint", "info", "mixer", "list", "presets", "completion"}) {
    SCOPED_TRACE(command);
    const CommandResult r = Host(std::string("help ") + command);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.rfind(std::string("usage: zarnsp ") + command, 0), 0u) << r.output;
  }
}

// A tone that normalize, told a smaller peak than the input's, drives past
// full scale: the samples of magnitude 20000 clip, those of 10000 do not, and
// the seven samples already at full scale in the input are not the stage's.
class Clipping : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<short> x(44100);
    const short cycle[] = {20000, 10000, -20000, -10000, 0};
    for (size_t i = 0; i < x.size(); ++i) x[i] = cycle[i % 5];
    for (size_t i = 0; i < 7; ++i) x[i] = 32767;
    for (const short v : x) expected += (v == 20000 || v == -20000) ? 1 : 0;
    WriteWave(in(), 44100, 1, 16, x);
  }
  std::string in() const { return dir.File("in.wav"); }
  TempDir dir;
  int expected = 0;  // 17637
};

TEST_F(Clipping, ARenderSaysExactlyHowManySamplesItClipped) {
  const std::string out = Q(dir.File("out.wav"));
  const CommandResult one = Host("render normalize " + Q(in()) + " " + out + " peak=15000 -q");
  ASSERT_EQ(one.exitCode, 0) << one.output;
  EXPECT_EQ(one.output,
            "zarnsp: warning: normalize: " + std::to_string(expected) + " samples clipped (40.0 %)\n");
  const CommandResult chain =
      Host("render " + Q(in()) + " " + out + " passthrough + normalize peak=15000 -q");
  ASSERT_EQ(chain.exitCode, 0) << chain.output;
  EXPECT_EQ(chain.output, "zarnsp: warning: stage 2 (normalize): " + std::to_string(expected) +
                              " samples clipped (40.0 %)\n");
  // Full-scale samples the input brought are no stage's clipping.
  EXPECT_EQ(Host("render passthrough " + Q(in()) + " " + out + " -q").output, "");

  const std::string folder = dir.File("tapes");
  ASSERT_EQ(RunCommand("mkdir " + Q(folder) + " && cp " + Q(in()) + " " + Q(folder)).exitCode, 0);
  const CommandResult batch =
      Host("batch 'passthrough + normalize peak=15000' --in " + Q(folder) + " --out " + Q(dir.File("done")) +
           " --report " + Q(dir.File("r.jsonl")) + " -q");
  ASSERT_EQ(batch.exitCode, 0) << batch.output;
  const auto report = ReadBytes(dir.File("r.jsonl"));
  const std::string line(report.begin(), report.end());
  EXPECT_NE(line.find("\"processor\":\"passthrough\",\"settings\":{},\"peak_in\":1.0000,\"peak_out\":1.0000,"
                      "\"clipped\":0"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("\"clipped\":" + std::to_string(expected) + "}"), std::string::npos) << line;
}

}  // namespace
