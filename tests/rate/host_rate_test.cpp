// `zarnsp render pitch` and `zarnsp render resample` end to end: what the
// files hold afterwards, the exit codes of refused settings and bad files,
// and a cancel that leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "RateTestSupport.h"
#include "support/TestSupport.h"

using namespace testsupport;

namespace {

const std::string kHost = ZARNSP_HOST_PATH;

// Error output is merged into the captured text, so tests can search the messages. The arguments
// reach the shell as they are; callers must quote paths themselves.
CommandResult Host(const std::string& args) { return RunCommand(ShellQuote(kHost) + " " + args + " 2>&1"); }

// googletest builds a new fixture for each test, so each one starts with its own temporary
// directory and the same two file names in it.
class HostRate : public ::testing::Test {
 protected:
  TempDir dir;
  std::string In() const { return dir.File("in.wav"); }
  std::string Out() const { return dir.File("out.wav"); }
  std::string Files() const { return ShellQuote(In()) + " " + ShellQuote(Out()); }
};

TEST_F(HostRate, PitchUpThreeSemitonesKeepsTheLength) {
  // The 17 extra frames keep the length off a whole number of seconds, so an output rounded to
  // some block size would fail the length check.
  const int frames = 3 * 44100 + 17;
  ratetest::WriteWave(In(), 44100, 2, 16, ratetest::Sine(440.0, 44100, frames, 2, 12000.0));
  const CommandResult r = Host("render pitch " + Files() + " semitones=3 --quiet");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  WAVEHEADERSTRUCT h;
  const std::vector<short> y = ratetest::ReadWave(Out(), &h);
  ASSERT_EQ(y.size(), static_cast<size_t>(2 * frames));
  EXPECT_EQ(h.sampleRate, 44100u);
  std::vector<double> left = ratetest::Channel(y, 2, 0);
  // Two seconds from the middle, frames 22050 to 110250 of 132317, so that neither end of the file
  // disturbs the measurement.
  std::vector<double> mid(left.begin() + 22050, left.begin() + 22050 + 88200);
  // The distance is taken in cents: 440 Hz times 2^(3/12) is 523.2511 Hz, and 0.2 cents there is
  // about 0.06 Hz.
  EXPECT_NEAR(1200.0 * std::log2(ratetest::ToneFrequency(mid, 44100) / 523.2511306), 0.0, 0.2);

  // semitones and cents are stored as the ratio they stand for, unrounded.
  ASSERT_EQ(Host("render pitch " + Files() + " semitones=2 cents=100 --quiet --save-params " +
                 ShellQuote(dir.File("a.par")))
                .exitCode,
            0);
  const auto a = ReadBytes(dir.File("a.par"));
  ASSERT_EQ(a.size(), 16u);  // bMusic, dPitchRatio, nPrecision; no size tag
  double ratio = 0.0;
  // The ratio starts at byte 4, right behind a 4-byte field, so it is copied out rather than read
  // through a double pointer that might be misaligned.
  std::memcpy(&ratio, a.data() + 4, 8);
  // 2 semitones and 100 cents add up to 3 semitones, 2^(3/12) = 1.189207. The tolerance is tight
  // enough to show a ratio that had passed through a float, which would be off by around 1e-8.
  EXPECT_NEAR(ratio, std::pow(2.0, 0.25), 1e-15);
  // Given over stored settings, they replace the stored ratio.
  ASSERT_EQ(Host("render pitch " + Files() + " --params " + ShellQuote(dir.File("a.par")) +
                 " semitones=1 --quiet --save-params " + ShellQuote(dir.File("b.par")))
                .exitCode,
            0);
  const auto b = ReadBytes(dir.File("b.par"));
  ASSERT_EQ(b.size(), 16u);
  std::memcpy(&ratio, b.data() + 4, 8);
  // Replaced, not combined: one semitone is 1.059463, while one on top of the stored three would
  // give 1.259921.
  EXPECT_NEAR(ratio, std::pow(2.0, 1.0 / 12.0), 1e-15);
}

// Stored settings of pitch are its three fields (16 bytes); files of the
// earlier form, with the size tag 24 in front, load too.
TEST_F(HostRate, PitchSettingsLoadInTheUntaggedAndTheTaggedForm) {
  const int frames = 44100;
  ratetest::WriteWave(In(), 44100, 1, 16, ratetest::Sine(440.0, 44100, frames, 1, 12000.0));
  // Builds the expected file byte by byte. Appending each field on its own keeps struct padding
  // out, so a record has exactly 4 + 8 + 4 = 16 bytes, or 20 with the tag in front.
  auto record = [](bool tagged, std::int32_t music, double ratio, std::int32_t precision) {
    std::vector<unsigned char> b;
    auto put = [&b](const void* p, size_t n) {
      const auto* c = static_cast<const unsigned char*>(p);
      b.insert(b.end(), c, c + n);
    };
    const std::int32_t tag = 24;
    if (tagged) put(&tag, 4);
    put(&music, 4);
    put(&ratio, 8);
    put(&precision, 4);
    return b;
  };
  const double down = std::pow(2.0, -2.0 / 12.0);
  struct {
    const char* name;
    bool tagged;
  } const rows[] = {{"untagged.par", false}, {"tagged.par", true}};
  for (const auto& row : rows) {
    WriteBytes(dir.File(row.name), record(row.tagged, 0, down, 35));
    const CommandResult r =
        Host("render pitch " + Files() + " --quiet --params " + ShellQuote(dir.File(row.name)) +
             " --save-params " + ShellQuote(dir.File("back.par")));
    ASSERT_EQ(r.exitCode, 0) << row.name << ": " << r.output;
    // Whichever form was loaded, the settings are saved without the tag, and all three fields must
    // come back bit for bit.
    EXPECT_EQ(ReadBytes(dir.File("back.par")), record(false, 0, down, 35)) << row.name;
    const std::vector<double> y = ratetest::Channel(ratetest::ReadWave(Out()), 1, 0);
    // The middle half second. Two semitones down from 440 Hz is about 392 Hz, where the 2 cents
    // allowed below are about 0.45 Hz.
    const std::vector<double> mid(y.begin() + 11025, y.begin() + 33075);
    EXPECT_NEAR(1200.0 * std::log2(ratetest::ToneFrequency(mid, 44100) / (440.0 * down)), 0.0, 2.0)
        << row.name;
  }
  // A file of another record is still refused.
  WriteBytes(dir.File("other.par"), {40, 0, 0, 0, 1, 0, 0, 0});
  const CommandResult r = Host("render pitch " + Files() + " --params " + ShellQuote(dir.File("other.par")));
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_NE(r.output.find("holds no settings of this processor"), std::string::npos) << r.output;
}

TEST_F(HostRate, PitchKeepsAClickTrainsTiming) {
  // Single-sample clicks every 250 ms over a faint floor: by default each
  // lands within 2 ms of its place; the classic splice search lets the read
  // point ride the edge of its range (up to 18 ms).
  const int rate = 44100, frames = 4 * rate;
  std::vector<short> x(2 * frames);
  // The floor runs through the values -3 to 3 and is the same on both channels. The product stays
  // below 1.4e9 for the last frame, so it fits an int.
  for (int i = 0; i < frames; ++i) x[2 * i] = x[2 * i + 1] = static_cast<short>((i * 7919) % 7 - 3);
  std::vector<int> clicks;
  // Clicks stand at 4410, 15435 and so on up to 169785. The tenth of a second kept free at both
  // ends leaves room for the 30 ms search below without leaving the data.
  for (int at = rate / 10; at < frames - rate / 10; at += rate / 4) {
    clicks.push_back(at);
    x[2 * at] = x[2 * at + 1] = 20000;
  }
  ratetest::WriteWave(In(), rate, 2, 16, x);
  for (const char* shift : {"semitones=3", "semitones=-5"})
    for (const char* splice : {"", " splice=classic"}) {
      const CommandResult r = Host("render pitch " + Files() + " " + shift + splice + " --quiet");
      ASSERT_EQ(r.exitCode, 0) << r.output;
      const std::vector<short> y = ratetest::ReadWave(Out());
      double worst = 0.0;
      for (const int at : clicks) {
        // The click: the largest step within 30 ms of its place.
        int best = at, most = -1;
        // The window reaches 1323 frames to either side and clicks are 11025 apart, so a
        // neighbouring click is never picked up. Only the left channel is looked at, and of equal
        // steps the first wins.
        for (int i = at - rate * 3 / 100; i < at + rate * 3 / 100; ++i) {
          const int step = std::abs(y[2 * i] - y[2 * i - 2]);
          if (step > most) most = step, best = i;
        }
        worst = std::max(worst, std::fabs(best - at) * 1000.0 / rate);
      }
      // The check runs both ways: if the classic search also stayed within 2 ms (88 frames),
      // passing with the default would say nothing about the default.
      if (*splice) {
        EXPECT_GT(worst, 2.0) << shift << ": the fixture shows the classic search's drift";
      } else {
        EXPECT_LE(worst, 2.0) << shift;
      }
    }
}

TEST_F(HostRate, ResampleWritesTheNewFormatWithTheScaledLength) {
  // Three frames over a second make the scaled lengths fractional. For 22050 Hz the exact length
  // is 22051.5, and llround below takes the half away from zero to 22052; for 48000 Hz, 48003.27
  // becomes 48003.
  const int frames = 44100 + 3;
  ratetest::WriteWave(In(), 44100, 2, 16, ratetest::Sine(1000.0, 44100, frames, 2, 12000.0));
  struct {
    const char* args;
    int rate, channels, bits;
  } const rows[] = {{"rate=48000", 48000, 2, 16},
                    {"rate=22050 channels=1 bits=8 quality=classic order=4", 22050, 1, 8},
                    {"rate=96000 quality=classic", 96000, 2, 16},
                    {"rate=32000 quality=high channels=1", 32000, 1, 16}};
  for (const auto& row : rows) {
    const CommandResult r = Host("render resample " + Files() + " " + row.args + " --quiet");
    ASSERT_EQ(r.exitCode, 0) << row.args << ": " << r.output;
    WAVEHEADERSTRUCT h;
    const std::vector<short> y = ratetest::ReadWave(Out(), &h);
    EXPECT_EQ(h.sampleRate, static_cast<DWORD>(row.rate)) << row.args;
    EXPECT_EQ(h.channels, row.channels) << row.args;
    EXPECT_EQ(h.bitsPerSample, row.bits) << row.args;
    EXPECT_EQ(y.size() / row.channels,
              static_cast<size_t>(std::llround(frames * static_cast<double>(row.rate) / 44100.0)))
        << row.args;
    std::vector<double> c0 = ratetest::Channel(y, row.channels, 0);
    // From a quarter to three quarters of a second at the new rate. If the header's rate and the
    // real conversion disagreed, the tone would not measure 1000 Hz.
    std::vector<double> mid(c0.begin() + row.rate / 4, c0.begin() + 3 * row.rate / 4);
    EXPECT_NEAR(ratetest::ToneFrequency(mid, row.rate), 1000.0, 0.01) << row.args;
  }
}

TEST_F(HostRate, RefusedSettingsAndBadFiles) {
  ratetest::WriteWave(In(), 22050, 1, 16, ratetest::Sine(500.0, 22050, 5000, 1, 8000.0));
  WriteBytes(Out(), {'o', 'l', 'd'});
  // Exit code 2 stands for settings that are refused, 3 for a file that cannot be opened or
  // created. Each row also names a piece of text the message must contain; 12 semitones and 1
  // cent, for instance, is just past the octave allowed.
  struct {
    std::string args;
    int exit;
    const char* says;
  } const rows[] = {
      {"render resample " + Files(), 2, "rate="},
      {"render resample " + Files() + " rate=48000 quality=classic order=6", 2, "expected 0, 4 or 8"},
      {"render resample " + Files() + " rate=48000 bits=12", 2, "expected 8 or 16"},
      {"render resample " + Files() + " rate=48000 quality=best", 2, "high or classic"},
      {"render resample " + Files() + " rate=48000 channels=3", 2, "out of range"},
      {"render resample " + ShellQuote(dir.File("none.wav")) + " " + ShellQuote(Out()) + " rate=48000", 3,
       "none.wav"},
      {"render resample " + ShellQuote(In()) + " " + ShellQuote(dir.File("no/such/out.wav")) + " rate=48000",
       3, ""},
      {"render pitch " + Files() + " semitones=3 ratio=1.5", 2, "together"},
      {"render pitch " + Files() + " ratio=1 cents=30", 2, "together"},
      {"render pitch " + Files() + " semitones=12 cents=1", 2, "one octave"},
      {"render pitch " + Files() + " ratio=2.5", 2, "out of range"},
      {"render pitch " + Files() + " material=noise", 2, "music or speech"},
      {"render pitch " + Files() + " splice=smooth", 2, "transient or classic"},
  };
  for (const auto& row : rows) {
    const CommandResult r = Host(row.args + " --quiet");
    EXPECT_EQ(r.exitCode, row.exit) << row.args << ": " << r.output;
    EXPECT_NE(r.output.find(row.says), std::string::npos) << row.args << ": " << r.output;
  }
  EXPECT_EQ(ReadBytes(Out()), (std::vector<unsigned char>{'o', 'l', 'd'}));
}

// Interrupted as soon as the first progress line shows: the minute of
// stereo takes far longer than that.
TEST_F(HostRate, InterruptLeavesNothingBehind) {
  const CommandResult made =
      RunCommand("sox -n -r 44100 -b 16 -c 2 " + ShellQuote(In()) + " synth 60 sine 440 sine 660 gain -6");
  ASSERT_EQ(made.exitCode, 0) << made.output;
  for (const std::string& args :
       {"resample " + Files() + " rate=48000 quality=classic", "pitch " + Files() + " semitones=3"}) {
    WriteBytes(Out(), {'o', 'l', 'd'});
    const std::string fifo = dir.File("progress");
    // The host runs in the background with its messages going into a named pipe. The read blocks
    // until the first line arrives, which times the interrupt without a sleep; cat then drains the
    // pipe until the host closes it, and wait fetches the exit code.
    const std::string script =
        "mkfifo " + ShellQuote(fifo) + "; " + ShellQuote(kHost) + " render " + args + " 2>" +
        ShellQuote(fifo) + " & pid=$!; exec 3<" + ShellQuote(fifo) +
        "; read -r -u 3 line; kill -INT $pid; cat <&3; wait $pid; echo \"exit=$?\"; rm " + ShellQuote(fifo);
    const CommandResult r = RunCommand("bash -c " + ShellQuote(script));
    // 130 is 128 plus 2, the number of SIGINT. A process simply killed by the signal would show
    // the same code, so the message is checked as well.
    EXPECT_NE(r.output.find("exit=130"), std::string::npos) << args << ": " << r.output;
    EXPECT_NE(r.output.find("cancelled"), std::string::npos) << args << ": " << r.output;
    EXPECT_EQ(ReadBytes(Out()), (std::vector<unsigned char>{'o', 'l', 'd'}));
    std::vector<std::string> names = dir.List();
    std::sort(names.begin(), names.end());
    // The script has removed its pipe, so any further name would be a temporary file left by the
    // host. The list is sorted first so that directory order does not matter.
    EXPECT_EQ(names, (std::vector<std::string>{"in.wav", "out.wav"})) << args;
  }
}

}  // namespace
