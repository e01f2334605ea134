// `zarnsp batch --jobs N`: files rendered at once on several workers give the
// same outputs as one at a time (under ThreadSanitizer in the tsan preset,
// where the host itself is built with it).
#include <gtest/gtest.h>

#include <string>

#include "support/TestSupport.h"

using namespace testsupport;

namespace {

const std::string kHost = ZARNSP_HOST_PATH;

TEST(BatchThreads, SeveralWorkersGiveWhatOneGives) {
  TempDir dir;
  std::string make = "mkdir -p " + ShellQuote(dir.File("in/sub"));
  for (int i = 0; i < 8; ++i)
    make += " && sox -n -r 16000 -c " + std::to_string(1 + i % 2) + " -b 16 " +
            ShellQuote(dir.File(std::string(i % 3 ? "in/" : "in/sub/") + "f" + std::to_string(i) + ".wav")) +
            " synth 0.6 sine " + std::to_string(300 + 50 * i) + " gain -6";
  ASSERT_EQ(RunCommand(make).exitCode, 0);
  const std::string chain =
      " batch 'equalizer band5=4 + fade fade-in=0.1 fade-out=0.1 + normalize level=0.7' --in " +
      ShellQuote(dir.File("in")) + " --quiet --out ";
  CommandResult r = RunCommand(ShellQuote(kHost) + chain + ShellQuote(dir.File("one")) + " --jobs 1");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = RunCommand(ShellQuote(kHost) + chain + ShellQuote(dir.File("four")) + " --jobs 4");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // The side records hold times; the outputs must be the same bytes.
  r = RunCommand("diff -r -x '.*' " + ShellQuote(dir.File("one")) + " " + ShellQuote(dir.File("four")));
  EXPECT_EQ(r.output, "") << r.output;
  r = RunCommand("find " + ShellQuote(dir.File("four")) + " -name '*.wav' | wc -l");
  EXPECT_EQ(r.output, "8\n");
}

// Stages whose catalogue hooks keep options between their calls (a mixer's
// second input, pitch's semitones) have them per file; engines with
// class-wide state (dehiss) run on several workers at once.
TEST(BatchThreads, HookOptionsArePerFile) {
  TempDir dir;
  std::string make = "mkdir -p " + ShellQuote(dir.File("in")) + " && sox -n -r 16000 -c 2 -b 16 " +
                     ShellQuote(dir.File("second.wav")) + " synth 2 sine 1000 gain -9";
  for (int i = 0; i < 6; ++i)
    make += " && sox -n -r 16000 -c 2 -b 16 " + ShellQuote(dir.File("in/f" + std::to_string(i) + ".wav")) +
            " synth 0." + std::to_string(4 + i) + " sine " + std::to_string(200 + 70 * i) + " gain -6";
  ASSERT_EQ(RunCommand(make).exitCode, 0);
  const std::string chain =
      " batch 'mix second=" + dir.File("second.wav") +
      " ratio=0.6 + dehiss noise=-50 + pitch semitones=3 cents=-10 + normalize level=0.8' --in " +
      ShellQuote(dir.File("in")) + " --quiet --out ";
  CommandResult r = RunCommand(ShellQuote(kHost) + chain + ShellQuote(dir.File("one")) + " --jobs 1");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = RunCommand(ShellQuote(kHost) + chain + ShellQuote(dir.File("three")) + " --jobs 3");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = RunCommand("diff -r -x '.*' " + ShellQuote(dir.File("one")) + " " + ShellQuote(dir.File("three")));
  EXPECT_EQ(r.output, "") << r.output;
  // And each equals the chain rendered on its own.
  r = RunCommand(ShellQuote(kHost) + " render " + ShellQuote(dir.File("in/f2.wav")) + " " +
                 ShellQuote(dir.File("f2.wav")) + " mix second=" + ShellQuote(dir.File("second.wav")) +
                 " ratio=0.6 + dehiss noise=-50 + pitch semitones=3 cents=-10 + normalize level=0.8 --quiet");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(ReadBytes(dir.File("f2.wav")), ReadBytes(dir.File("three/f2.wav")));
}

}  // namespace
