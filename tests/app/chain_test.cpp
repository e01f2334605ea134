// `zarnsp render IN OUT PROC ... + PROC ...`: a chain gives what its stages
// rendered one after another give, sample for sample, and keeps the length;
// a bad stage is refused before any work, naming it; chains are stored and
// reused as one file; an interrupt leaves nothing behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/HostCommand.h"
#include "support/TestSupport.h"

using namespace testsupport;
using Bytes = std::vector<unsigned char>;

namespace {

// The stages of "A k=v + B k=v" as separate words lists.
std::vector<std::string> Stages(const std::string& chain) {
  // The list starts with one empty entry so that back() is valid on the first pass. A chain
  // without " + " therefore comes back as a single stage holding the whole text, and an empty
  // chain as one empty stage.
  std::vector<std::string> stages(1);
  size_t start = 0;
  while (start <= chain.size()) {
    // The separator is matched with its spaces, so a "+" inside a word would not split. For "fade
    // + normalize" the first pass finds it at 4, stores "fade" and moves start to 4 + 3 = 7, where
    // "normalize" begins. The second pass finds none, takes the rest and leaves by the break.
    const size_t plus = chain.find(" + ", start);
    stages.back() = chain.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (plus == std::string::npos) break;
    stages.emplace_back();
    start = plus + 3;
  }
  return stages;
}

// Gives each test a temporary folder of its own. File() returns a path quoted for the shell and
// belongs in command lines, while dir.File() returns the plain path that ReadBytes, SoxRaw16 and
// Exists need. Swapping the two would make a reader look for a name with quotes in it.
class ChainRenderTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string File(const std::string& name) const { return ShellQuote(dir.File(name)); }
};

// Renders the chain with one command, then renders its stages with separate commands that hand a
// file from one to the next, and compares the last of those files with the chain's output. The
// cases vary rate, channel count and sample size.
TEST_F(ChainRenderTest, EqualsTheStagesRenderedOneAfterAnother) {
  const struct {
    const char* chain;
    // A template for the sox arguments in which %s marks where the path of in.wav goes.
    const char* sox;  // the input
  } cases[] = {
      {"equalizer band6=3 + fade fade-in=0.2 fade-out=0.3 + normalize level=0.9",
       "-r 44100 -c 2 -b 16 %s synth 1.3 sine 300 sine 2500 gain -8"},
      {"equalizer band2=4 linear-phase=1 + normalize level=0.5 + equalizer band8=-3",
       "-r 11025 -c 1 -b 8 -e unsigned %s synth 0.9 sine 120 gain -3"},
      {"normalize + passthrough + equalizer band1=-2 master=-1 linear-phase=1 + fade fade-in=0.1 fade-out=0",
       "-r 22050 -c 2 -b 16 %s synth 1.1 pinknoise gain -12"},
      // A converter that renders by itself and changes the rate and length,
      // then stages that take the new format.
      {"dehiss noise=-45 + resample rate=16000 + pitch semitones=2 + normalize level=0.9",
       "-r 44100 -c 2 -b 16 %s synth 1.2 sine 500 whitenoise gain -12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chain);
    std::string soxArgs = c.sox;
    // Replaces the two characters of the first %s. A row without it would make find() return npos
    // and replace() throw, so a new row must keep the mark.
    soxArgs.replace(soxArgs.find("%s"), 2, File("in.wav"));
    Sox("-n " + soxArgs);

    const CommandResult r =
        Host("render " + File("in.wav") + " " + File("chain.wav") + " " + c.chain + " --quiet");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::string from = File("in.wav");
    int k = 0;
    for (const std::string& stage : Stages(c.chain)) {
      const std::string proc = stage.substr(0, stage.find(' '));
      // The settings keep their leading space, so they can be appended straight after the output
      // path. For "fade fade-in=0.2" proc is "fade" and settings is " fade-in=0.2"; for a bare
      // "normalize" the search for a space fails, proc is the whole stage and settings stays
      // empty.
      const std::string settings = stage.size() > proc.size() ? stage.substr(proc.size()) : "";
      const std::string to = File("step" + std::to_string(++k) + ".wav");
      const CommandResult s = Host("render " + proc + " " + from + " " + to + settings + " --quiet");
      ASSERT_EQ(s.exitCode, 0) << s.output;
      // The output becomes the next stage's input. Because k numbers the files, no step reads the
      // file it writes, and after the loop "step" plus k names the result of the last stage.
      from = to;
    }
    const std::vector<short> in = SoxRaw16(dir.File("in.wav"));
    const std::vector<short> chained = SoxRaw16(dir.File("chain.wav"));
    // Going from 44100 to 16000 Hz changes the number of samples, so the length is compared with
    // the input only for chains that do not resample.
    if (std::string(c.chain).find("resample") == std::string::npos) {
      EXPECT_EQ(chained.size(), in.size());
    }
    // The vectors are compared inside EXPECT_TRUE, which keeps sample values out of a failure
    // message. The byte comparison after it is stricter, since it also covers the header and
    // anything else stored in the file.
    EXPECT_TRUE(chained == SoxRaw16(dir.File("step" + std::to_string(k) + ".wav")));
    EXPECT_EQ(ReadBytes(dir.File("chain.wav")), ReadBytes(dir.File("step" + std::to_string(k) + ".wav")));
  }
}

// Expects the refusal to come before the output is opened: the old contents of out.wav must
// survive, and no other file may appear beside it.
TEST_F(ChainRenderTest, ABadStageIsRefusedBeforeAnyWorkNamingIt) {
  Sox("-n -r 44100 -c 2 -b 16 " + File("in.wav") + " synth 0.5 sine 440");
  WriteBytes(dir.File("out.wav"), {'o', 'l', 'd'});
  const struct {
    const char* chain;
    int exitCode;
    // A fragment that the output must contain. Stages are counted from 1, so the bad level in
    // "equalizer band6=3 + fade + normalize level=7" is reported for stage 3, with the processor's
    // name in brackets when it is a known one.
    const char* message;
  } cases[] = {
      {"equalizer band6=3 + fade + normalize level=7", 2, "stage 3 (normalize): level=7: out of range"},
      {"equalizer + fade fade-up=2 + normalize", 2, "stage 2 (fade): unknown parameter 'fade-up'"},
      {"equalizer + fade + reverse", 2, "stage 3: unknown processor 'reverse'"},
      {"equalizer + + normalize", 2, "'+' must be followed by a processor"},
      {"equalizer band6 + normalize", 2, "stage 1 (equalizer): band6: expected name=value"},
      {"fade fade-in=1 fade-in=2", 2, "stage 1 (fade): fade-in is given twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chain);
    const CommandResult r = Host("render " + File("in.wav") + " " + File("out.wav") + " " + c.chain);
    // EXPECT rather than ASSERT lets the remaining rows run after one of them fails.
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(ReadBytes(dir.File("out.wav")), (std::vector<unsigned char>{'o', 'l', 'd'}));
    std::vector<std::string> names = dir.List();
    // Sorted so that the comparison does not depend on the order in which the folder is listed. A
    // leftover temporary file would show up as a third name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"in.wav", "out.wav"}));
  }
}

// A stage has to be judged by what the stage before it hands over, not by the file named on the
// command line. The input has 3 * 44100 = 132300 frames; after resample rate=8000 it has 3 * 8000
// = 24000, and the refusals must quote the number that holds at their stage.
TEST_F(ChainRenderTest, StagesAreCheckedAgainstTheFormatAndLengthTheyWillRead) {
  Sox("-n -r 44100 -c 2 -b 16 " + File("in.wav") + " synth 3 sine 440 gain -6");
  // This file already has the 8000 Hz format that the resample stage produces, so it can be mixed
  // there. in.wav cannot, although it matches the original input exactly.
  Sox("-n -r 8000 -c 2 -b 16 " + File("in8k.wav") + " synth 3 sine 300 gain -6");
  const struct {
    std::string chain;
    int exitCode;
    const char* message;  // for a refusal
  } cases[] = {
      {"resample rate=8000 + mix second=" + File("in.wav"), 2, "the first input has 2 ch, 8000 Hz, 16 bit"},
      {"resample rate=8000 + mix2 second=" + File("in8k.wav"), 0, ""},
      // Seconds count at the rate the stage reads: 1-2 s is within 3 s at 8 kHz.
      {"resample rate=8000 + dehiss select=1-2", 0, ""},
      {"resample rate=8000 + dehiss select=1-4", 2, "within the input's 24000 frames"},
      // Pitch keeps the length, which it knows only once it has run.
      {"pitch semitones=2 + dehiss select=1-2", 0, ""},
      {"pitch semitones=2 + dehiss select=1-4", 2, "within the input's 132300 frames"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chain);
    const CommandResult r =
        Host("render " + File("in.wav") + " " + File("out.wav") + " " + c.chain + " --quiet");
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    // A row that should succeed has an empty message. Searching for an empty string succeeds at
    // position 0, so for those rows only the exit code counts.
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
}

// The first word may be a processor or an input path, so a typing error there has to be reported
// as possibly either. The rows also separate exit code 2, for a wrong command line, from 3, for a
// file that cannot be opened.
TEST_F(ChainRenderTest, AMistypedProcessorIsNamed) {
  Sox("-n -r 44100 -c 1 -b 16 " + File("in.wav") + " synth 0.2 sine 440");
  const struct {
    // What follows "render", in either order: processor first and then the paths, or the paths
    // first and then the chain. The paths are already quoted for the shell.
    std::string args;
    int exitCode;
    const char* message;
  } cases[] = {
      {"fadein " + File("in.wav") + " " + File("out.wav"), 2, "'fadein' is neither a processor nor a file"},
      {File("in.wav") + " " + File("out.wav") + " fadein", 2, "stage 1: unknown processor 'fadein'"},
      {File("none.wav") + " " + File("out.wav") + " fade", 3, "none.wav: cannot open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandResult r = Host("render " + c.args + " --quiet");
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_FALSE(Exists(dir.File("out.wav")));
  }
}

TEST_F(ChainRenderTest, AWarningNamesTheStageNotItsTemporaryFile) {
  Sox("-n -r 44100 -c 1 -b 16 " + File("in.wav") + " synth 0.5 sine 440");
  // A second folder serves as TMPDIR, so that a temporary path in the output can be told apart
  // from the paths of the input and output.
  TempDir tmp;
  const CommandResult r =
      RunCommand("TMPDIR=" + ShellQuote(tmp.Path()) + " " + ShellQuote(kHost) + " render " + File("in.wav") +
                 " " + File("out.wav") + " equalizer band6=2 + fade fade-in=1 fade-out=0 --quiet");
  // The fade of 1 s exceeds the 0.5 s of input, yet this is only a warning: the render must still
  // succeed, and --quiet must not hide the message.
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("fade-in=1 s is longer than the input of stage 2 (fade) (0.5 s)"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find(tmp.Path()), std::string::npos) << r.output;
}

// Covers three uses of one stored chain: alone, where it supplies processors and values; beside
// the same processors, where typed values override stored ones; and beside different processors,
// where it is refused.
TEST_F(ChainRenderTest, AStoredChainIsReusedWholeOrRefused) {
  Sox("-n -r 22050 -c 1 -b 16 " + File("in.wav") + " synth 0.7 sine 200 sine 3000 gain -6");
  const std::string chain = "equalizer band3=5 linear-phase=1 + normalize level=0.7";
  CommandResult r = Host("render " + File("in.wav") + " " + File("a.wav") + " " + chain + " --save-params " +
                         File("chain.zsp") + " --quiet");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // The whole chain from the file; then the same processors with one value changed.
  r = Host("render " + File("in.wav") + " " + File("b.wav") + " --params " + File("chain.zsp") + " --quiet");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(ReadBytes(dir.File("a.wav")), ReadBytes(dir.File("b.wav")));
  r = Host("render " + File("in.wav") + " " + File("c.wav") + " equalizer + normalize level=0.35 --params " +
           File("chain.zsp") + " --quiet");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::vector<short> a = SoxRaw16(dir.File("a.wav")), c = SoxRaw16(dir.File("c.wav"));
  ASSERT_EQ(a.size(), c.size());
  int peak = 0;
  for (const short v : c) peak = std::max(peak, std::abs(static_cast<int>(v)));
  // 0.35 * 32768 = 11468.8, cut to 11468. Had the stored level=0.7 won over the typed one, the
  // peak would be near 22937, so this value shows which setting took effect.
  EXPECT_EQ(peak, static_cast<int>(0.35 * 32768));
  // Other processors than the file's, or a single record for a chain, are refused.
  r = Host("render " + File("in.wav") + " " + File("d.wav") + " fade + normalize --params " +
           File("chain.zsp"));
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.output.find("holds the chain 'equalizer + normalize', not 'fade + normalize'"),
            std::string::npos)
      << r.output;
  // Stores a single processor's settings with the processor-first form of render. The resulting
  // file holds a record but no chain, which the next command must notice.
  ASSERT_EQ(Host("render fade " + File("in.wav") + " " + File("e.wav") + " --save-params " +
                 File("fade.zsp") + " --quiet")
                .exitCode,
            0);
  r = Host("render " + File("in.wav") + " " + File("d.wav") + " fade + normalize --params " +
           File("fade.zsp"));
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.output.find("holds no chain"), std::string::npos) << r.output;
  // Both refused renders named d.wav as their output, so one check after them covers both.
  EXPECT_FALSE(Exists(dir.File("d.wav")));
}

// Whatever --save-params writes, --params reads back to the same render: for
// every processor of `zarnsp list` with settings its record's own form does
// not hold (declick's split=, mix's ratio= and second=, reverb's pad=,
// dehiss's select=), and for a chain of them.
TEST_F(ChainRenderTest, SavedSettingsRenderTheSameForEveryProcessorAndAChain) {
  Sox("-n -r 22050 -c 2 -b 16 " + File("in.wav") + " synth 1.2 sine 300 sine 2200 whitenoise gain -9");
  Sox("-n -r 22050 -c 2 -b 16 " + File("b.wav") + " synth 1.0 sine 500 gain -6");
  const std::string second = "second=" + File("b.wav");
  // Keyed by the names that "zarnsp list" prints. A value here should differ from the processor's
  // starting setting, because a setting lost on the way through the file shows only if it changes
  // the render.
  const std::map<std::string, std::string> settings = {
      {"passthrough", ""},
      {"fade", "fade-in=0.3 fade-out=0.2"},
      {"normalize", "level=0.5 peak=20000"},
      {"equalizer", "band3=4 master=-2"},
      {"dehum", "freq=60 count=3 harmonics=all"},
      {"reverb", "decay=300 pad=0.5"},
      {"devocal", "amount=50 ranges=0.2-0.6"},
      {"dehiss", "noise=-50 select=0.1-0.5 context=drop"},
      {"mix", second + " ratio=0.3"},
      {"mix2", second + " gain2=0.5 invert1=1"},
      {"pitch", "semitones=2"},
      {"resample", "rate=16000 quality=classic"},
      {"declick", "split=0 threshold=5 guard=0"},
  };
  const CommandResult list = Host("list");
  ASSERT_EQ(list.exitCode, 0) << list.output;
  std::vector<std::string> names;
  // Cuts the listing into lines and takes the first word of those that do not start with a space.
  // If the last line lacks a newline, end is npos: substr then takes what is left and at jumps to
  // the end, which stops the loop.
  for (size_t at = 0; at < list.output.size();) {
    const size_t end = list.output.find('\n', at);
    const std::string line = list.output.substr(at, end - at);
    if (!line.empty() && line[0] != ' ') names.push_back(line.substr(0, line.find(' ')));
    at = end == std::string::npos ? list.output.size() : end + 1;
  }
  // With no names the loop below would do nothing and the test would pass without having checked a
  // processor.
  ASSERT_FALSE(names.empty());
  // Renders once while saving the settings and once while reading them back, then compares the two
  // results. Callers must name 1.wav as the output in the first argument and 2.wav in the second,
  // because those names are fixed in the comparison.
  auto sameRender = [&](const std::string& first, const std::string& again) {
    CommandResult r = Host("render " + first + " --quiet --save-params " + File("s.zsp"));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    r = Host("render " + again + " --quiet --params " + File("s.zsp"));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ReadBytes(dir.File("1.wav")), ReadBytes(dir.File("2.wav")));
  };
  std::string chain;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(settings.count(name)) << "a new processor: give it settings here";
    const std::string& s = settings.at(name);
    // The second command names the processor but none of its settings, so whatever differs from
    // the starting values can only come from s.zsp.
    sameRender(name + " " + File("in.wav") + " " + File("1.wav") + " " + s,
               name + " " + File("in.wav") + " " + File("2.wav"));
    // The chain leaves out what changes the format for the stages after it.
    if (name != "resample") chain += (chain.empty() ? "" : " + ") + name + " " + s;
  }
  SCOPED_TRACE(chain);
  // The second command names no processor at all, so the stage order has to come from the file
  // too.
  sameRender(File("in.wav") + " " + File("1.wav") + " " + chain, File("in.wav") + " " + File("2.wav"));
}

// One limit for a chain, typed or stored, checked when it is read; a stored
// chain with bytes after its last stage is refused.
TEST_F(ChainRenderTest, TheStageLimitAndTrailingBytesAreRefusedWhenRead) {
  Sox("-n -r 8000 -c 1 -b 16 " + File("in.wav") + " synth 0.1 sine 440");
  std::string many = "passthrough";
  // One stage before the loop and 1000 added by it, for k from 1 to 1000, make 1001: the smallest
  // chain over the limit.
  for (int k = 1; k < 1001; ++k) many += " + passthrough";
  CommandResult r = Host("render " + File("in.wav") + " " + File("out.wav") + " " + many + " --save-params " +
                         File("c.zsp"));
  EXPECT_EQ(r.exitCode, 2) << r.output.substr(0, 300);
  EXPECT_NE(r.output.find("more than 1000 stages"), std::string::npos) << r.output.substr(0, 300);
  EXPECT_FALSE(Exists(dir.File("c.zsp")));
  r = Host("render " + File("in.wav") + " " + File("out.wav") + " fade + passthrough --quiet --save-params " +
           File("c.zsp"));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  Bytes stored = ReadBytes(dir.File("c.zsp"));
  // One extra byte leaves the stored stage count as it was, so the reader reaches the end of the
  // last stage with a byte still unread.
  stored.push_back(0);
  WriteBytes(dir.File("c.zsp"), stored);
  r = Host("render " + File("in.wav") + " " + File("out2.wav") + " --params " + File("c.zsp"));
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_NE(r.output.find("bytes after the last stage"), std::string::npos) << r.output;
}

// Settings, reports and pictures are never written over the files a render
// reads or writes: by path, by a link, or the second input of a mix.
TEST_F(ChainRenderTest, SideFilesOverTheInputOrOutputAreRefused) {
  Sox("-n -r 8000 -c 2 -b 16 " + File("in.wav") + " synth 0.3 sine 440");
  Sox("-n -r 8000 -c 2 -b 16 " + File("b.wav") + " synth 0.3 sine 550");
  // The link's target is relative to the link's own folder, which makes link.wav a second name for
  // in.wav. Comparing path texts alone would not reveal that.
  ASSERT_EQ(symlink("in.wav", dir.File("link.wav").c_str()), 0);
  const std::string in = File("in.wav"), out = File("out.wav");
  const struct {
    std::string args;
    const char* says;
  } cases[] = {
      {"render equalizer " + in + " " + out + " --save-params " + in, "--save-params"},
      {"render equalizer " + in + " " + out + " --save-params " + File("link.wav"), "is the input"},
      {"render equalizer " + in + " " + out + " --save-params " + out, "is the output"},
      {"render declick " + in + " " + out + " --report " + in, "--report"},
      {"render mix " + in + " " + out + " second=" + File("b.wav") + " --save-params " + File("b.wav"),
       "is an input"},
      {"render " + in + " " + out + " fade + equalizer --save-params " + in, "is the input"},
      {"compare " + in + " " + File("b.wav") + " --png " + File("b.wav"), "AFTER"},
  };
  // Taken before the loop, so that damage done by one row is still seen in the rows after it.
  const Bytes before = ReadBytes(dir.File("in.wav")), second = ReadBytes(dir.File("b.wav"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandResult r = Host(c.args + " --quiet");
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_EQ(ReadBytes(dir.File("in.wav")), before);
    EXPECT_EQ(ReadBytes(dir.File("b.wav")), second);
    EXPECT_FALSE(Exists(dir.File("out.wav")));
  }
}

TEST_F(ChainRenderTest, InterruptLeavesNothingBehind) {
  // A minute of stereo gives the three stages enough work to be still running when the signal
  // arrives.
  Sox("-n -r 44100 -c 2 -b 16 " + File("in.wav") + " synth 60 sine 440 sine 660 gain -6");
  WriteBytes(dir.File("out.wav"), {'o', 'l', 'd'});
  // The render below runs in the background with its messages sent to err. The shell polls that
  // file until a '%' appears, sends the interrupt, waits for the exit status and prints it with
  // the messages. The command must therefore not get --quiet, or the loop could wait for progress
  // that is not printed.
  TempDir tmp;
  // Interrupted once the chain has reported its start.
  const CommandResult r = RunCommand(
      "TMPDIR=" + ShellQuote(tmp.Path()) + " " + ShellQuote(kHost) + " render " + File("in.wav") + " " +
      File("out.wav") + " equalizer band3=6 + normalize + equalizer band7=-4 linear-phase=1 2>" +
      File("err") + " & pid=$!; until grep -q '%' " + File("err") +
      "; do sleep 0.01; done; kill -INT $pid; wait $pid; " + "echo \"exit=$?\"; cat " + File("err"));
  // 130 is the shell's convention for an end by interrupt: 128 plus signal number 2.
  EXPECT_NE(r.output.find("exit=130"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("cancelled"), std::string::npos) << r.output;
  EXPECT_EQ(ReadBytes(dir.File("out.wav")), (std::vector<unsigned char>{'o', 'l', 'd'}));
  std::vector<std::string> names = dir.List();
  std::sort(names.begin(), names.end());
  // err comes from the test's own redirection. Anything beyond these three names, or any file in
  // the TMPDIR folder, was left by the interrupted render.
  EXPECT_EQ(names, (std::vector<std::string>{"err", "in.wav", "out.wav"}));
  EXPECT_TRUE(tmp.List().empty());
}

}  // namespace

// A stage whose record a reader takes as nothing (DeHum's record in its
// design stores nothing): every record has its byte length in the chain file,
// so a DeHum stage of no bytes keeps its starting settings and the next
// stage is read in its place.
TEST_F(ChainRenderTest, AStageReadAsNothingLeavesTheNextStageInPlace) {
  Sox("-n -r 8000 -c 1 -b 16 " + File("in.wav") + " synth 0.5 sine 60 sine 440");
  // dehum gets a setting other than its starting one, so that the loss of its record can be heard
  // in the result. The fade after it shows whether the next stage is still found.
  CommandResult r = Host("render " + File("in.wav") + " " + File("a.wav") +
                         " dehum freq=50 + fade fade-in=0.2 --quiet --save-params " + File("c.zsp"));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  Bytes stored = ReadBytes(dir.File("c.zsp"));
  // "ZSPC", version, stage count, then "dehum" as a string and its record's length.
  const size_t at = 4 + 4 + 4 + 1 + 5;
  // The offset adds up to 18, where the four-byte record length starts. The name itself lies at 13
  // to 17, after one byte for its length at 12. Both checks guard the edit below against a changed
  // layout.
  ASSERT_GE(stored.size(), at + 4);
  ASSERT_EQ(std::string(stored.begin() + 13, stored.begin() + 18), "dehum");
  // Reads the low two bytes of the length, lowest first, which is enough for a value as small as
  // 36.
  const int length = stored[at] | stored[at + 1] << 8;
  ASSERT_EQ(length, 36);  // the size tag 40 and the six fields
  // Removes bytes 22 to 57, the record alone. The length field before it stays, and the fade stage
  // moves up to follow it directly.
  stored.erase(stored.begin() + static_cast<long>(at + 4),
               stored.begin() + static_cast<long>(at + 4 + length));
  // Clearing the low byte is enough to turn 36 into 0, as 36 leaves the byte above it at zero.
  stored[at] = 0;
  WriteBytes(dir.File("c.zsp"), stored);
  r = Host("render " + File("in.wav") + " " + File("b.wav") + " --params " + File("c.zsp") + " --quiet");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = Host("render " + File("in.wav") + " " + File("c.wav") + " dehum + fade fade-in=0.2 --quiet");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // Equality with a plain dehum followed by the same fade shows that the fade was read correctly.
  // The inequality after it shows that freq=50 really went with the record, and that the setting
  // matters for this input.
  EXPECT_EQ(ReadBytes(dir.File("b.wav")), ReadBytes(dir.File("c.wav")));
  EXPECT_NE(ReadBytes(dir.File("b.wav")), ReadBytes(dir.File("a.wav")));
}
