// `zarnsp info`: the figures soxi gives for SoX-made files, the exit codes,
// and a refused file's reason on stderr.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/TestSupport.h"

using namespace testsupport;

namespace {

// Runs the built host program as a child process and checks its info report against figures
// obtained independently from SoX. For each generated file the printed report is split into a
// name-to-value map, then compared with soxi's answers and with peaks computed here from the
// decoded samples. The failure cases look at the exit code and, for unreadable files, at the
// message in the captured output. The tests need sox and soxi on the path.
const std::string kHost = ZARNSP_HOST_PATH;

std::map<std::string, std::string> Fields(const std::string& out) {
  std::map<std::string, std::string> f;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t eol = out.find('\n', pos);
    // A last line without a newline still counts; pos then passes the end and stops the loop.
    if (eol == std::string::npos) eol = out.size();
    const std::string line = out.substr(pos, eol - pos);
    const size_t colon = line.find(" : ");
    if (colon != std::string::npos) {
      std::string key = line.substr(0, colon);
      while (!key.empty() && key.back() == ' ') key.pop_back();
      f[key] = line.substr(colon + 3);
    }
    pos = eol + 1;
  }
  return f;
}

// The trailing newline is stripped so that the answer compares equal to a report field.
std::string Soxi(const std::string& flag, const std::string& path) {
  std::string s = RunCommand("soxi " + flag + " " + ShellQuote(path)).output;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

TEST(InfoCommand, AgreesWithSoxi) {
  TempDir dir;
  const struct {
    const char* name;
    const char* args;
  } cases[] = {{"s16.wav", "-r 44100 -b 16 -c 2 --comment x"}, {"m8.wav", "-r 8000 -b 8 -e unsigned -c 1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    const CommandResult made = RunCommand(std::string("sox -n ") + c.args + " " + ShellQuote(path) +
                                          " synth 1.5 sine 100 sine 300 gain -3");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // The peaks as SoX decodes the samples.
    const int channels = std::stoi(Soxi("-c", path));
    const std::vector<short> samples = SoxRaw16(path);
    // Samples are interleaved, so index modulo channels gives the channel. They are widened to int
    // before abs because 32768, the magnitude of the lowest sample, does not fit a short.
    std::vector<int> peak(static_cast<size_t>(channels), 0);
    for (size_t i = 0; i < samples.size(); ++i)
      peak[i % channels] = std::max(peak[i % channels], std::abs(static_cast<int>(samples[i])));
    const CommandResult r = RunCommand(ShellQuote(kHost) + " info " + ShellQuote(path));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Not const, since operator[] inserts: a field absent from the report reads as empty and fails
    // its comparison.
    auto f = Fields(r.output);
    EXPECT_EQ(f["Channels"], Soxi("-c", path));
    EXPECT_EQ(f["Sample rate"], Soxi("-r", path));
    EXPECT_EQ(f["Bits"], Soxi("-b", path));
    EXPECT_EQ(f["Frames"], Soxi("-s", path));
    EXPECT_EQ(f["Duration"], "00:00:01.500");
    for (int ch = 0; ch < channels; ++ch) {
      char want[64];
      // Full scale is 32768 for the 8-bit file too, as its samples were decoded to 16 bits. A peak
      // of 16384 would print as 0.5000 (-6.02 dBFS).
      std::snprintf(want, sizeof want, "%.4f (%.2f dBFS)", peak[ch] / 32768.0,
                    20 * std::log10(peak[ch] / 32768.0));
      EXPECT_EQ(f["Peak ch" + std::to_string(ch + 1)], want);
    }
  }
}

TEST(InfoCommand, ExitCodesAndReasons) {
  TempDir dir;
  // Neither the wave-file library nor libsndfile reads it: the library's reason.
  const std::string text = dir.File("notes.wav");
  // Has the RIFF and WAVE marks in their places but no format or data chunk after them.
  const std::string junk = "RIFF....WAVEjunk";
  WriteBytes(text, std::vector<unsigned char>(junk.begin(), junk.end()));
  CommandResult r = RunCommand(ShellQuote(kHost) + " info " + ShellQuote(text));
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.output.find("zarnsp: " + text + ": "), std::string::npos) << r.output;

  r = RunCommand(ShellQuote(kHost) + " info " + ShellQuote(dir.File("missing.wav")));
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.output.find("missing.wav: cannot open"), std::string::npos) << r.output;

  // Exit code 2 means wrong usage, 3 a file that cannot be read. Two names give 2 although neither
  // file is made here, so the count must be judged before anything is opened.
  EXPECT_EQ(RunCommand(ShellQuote(kHost) + " info").exitCode, 2);
  EXPECT_EQ(RunCommand(ShellQuote(kHost) + " info a.wav b.wav").exitCode, 2);
  EXPECT_EQ(RunCommand(ShellQuote(kHost) + " frobnicate").exitCode, 2);
  EXPECT_EQ(RunCommand(ShellQuote(kHost)).exitCode, 2);
  r = RunCommand(ShellQuote(kHost) + " --help");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.output.find("info FILE"), std::string::npos) << r.output;
}

}  // namespace
