// `zarnsp render dehum`, `reverb` and `devocal` end to end on files made by
// SoX: what each removes or adds, measured on the output; the notes and
// refusals of each command and its exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/HostCommand.h"
#include "support/TestSupport.h"
#include "support/WaveFiles.h"

using namespace testsupport;

namespace {

// The range is in frames of an interleaved buffer, so frame i of a channel sits at s[i * channels
// + channel]. The range must not be empty, since the mean divides by its length.
double RmsDb(const std::vector<short>& s, size_t from, size_t to, int channels, int channel) {
  double e = 0;
  size_t n = 0;
  for (size_t i = from; i < to; ++i, ++n) {
    const double v = s[i * channels + channel];
    e += v * v;
  }
  // 0 dB is a constant level of 32768, so a full-scale sine reads about -3 dB. The floor of 1e-12
  // keeps the logarithm finite on digital silence, which reads about -210 dB.
  return 10 * std::log10(std::max(e / static_cast<double>(n), 1e-12) / (32768.0 * 32768.0));
}

// googletest builds a new fixture for each test, so each has its own directory and the fixed names
// in.wav and out.wav never meet between tests. In() and Out() are quoted for a shell command line;
// code that opens the files itself must use dir.File() instead.
class EffectsRender : public ::testing::Test {
 protected:
  TempDir dir;
  std::string In() const { return ShellQuote(dir.File("in.wav")); }
  std::string Out() const { return ShellQuote(dir.File("out.wav")); }
};

// ---------------------------------------------------------------- dehum

TEST_F(EffectsRender, DehumTakesHumAndTenHarmonicsDownSixtyDecibels) {
  // The ten sines are synthesised as separate channels, and the remix sums all ten into both left
  // and right. The gain then normalises the sum to a peak of -1 dB, so adding them cannot leave it
  // clipped.
  Sox("-n -r 44100 -b 16 -c 2 " + In() +
      " synth 3 sine 50 sine 100 sine 150 sine 200 sine 250 sine 300 sine 350 sine 400 sine 450 sine 500"
      " remix 1-10 1-10 gain -n -1");
  // harmonics=all is needed here: ten odd multiples would run 50, 150, 250 and so on up to 950 Hz,
  // leaving 100, 200, 300, 400 and 500 Hz in place.
  const CommandResult r = Host("render dehum " + In() + " " + Out() + " freq=50 count=10 harmonics=all");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("10 notches from 50 Hz to 500 Hz (all multiples)"), std::string::npos) << r.output;
  const std::vector<short> in = SoxRaw16(dir.File("in.wav")), out = SoxRaw16(dir.File("out.wav"));
  ASSERT_EQ(out.size(), in.size());
  // The first second is left out so that the notches' start-up does not count. Both bounds are
  // frames: 3 s of stereo gives 264600 samples, hence end = 132300.
  const size_t settled = 44100, end = in.size() / 2;
  for (int c = 0; c < 2; ++c)
    EXPECT_LT(RmsDb(out, settled, end, 2, c) - RmsDb(in, settled, end, 2, c), -60.0) << c;
}

TEST_F(EffectsRender, DehumSaysWhatItUsesAndRefusesWhatItCannotRun) {
  Sox("-n -r 8000 -b 16 -c 1 " + In() + " synth 0.5 sine 60");
  // The limits follow from the 8000 Hz input, whose half rate is 4000 Hz. Odd multiples of 60 Hz
  // fit up to 65 x 60 = 3900, which makes 33 notches, while freq=4000 lies exactly on the limit
  // and gets none. With freq=12 a quarter is 3 Hz, so drift=4 is refused although it is within 0
  // to 5.
  const struct {
    std::string args;
    int code;
    std::string says;
  } cases[] = {
      {"freq=59.94 count=3 harmonics=all", 0,
       "3 notches from 59.94 Hz to 179.82 Hz (all multiples), each 2 % wide"},
      {"freq=50 count=2 drift=0.3", 0, "each flat over k x (50 Hz +- 0.3 Hz), 50 dB deep"},
      {"freq=50 drift=6", 2, "drift=6: expected a number of Hz from 0 to 5"},
      {"freq=12 drift=4", 2, "drift=4: must stay below a quarter of freq"},
      {"freq=60 count=100 harmonics=odd", 0, "count=100 reduced to 33"},
      {"freq=4000", 0, "no notch of the odd multiples of 4000 Hz lies below half the rate"},
      {"count=0", 0, "copied unchanged"},
      {"harmonics=most", 2, "expected odd, even or all"},
      {"freq=9", 2, "freq=9: out of range 10..96000 Hz"},
      {"width=0.5", 2, "width=0.5: out of range 1..100 %"},
      {"width=150", 2, "out of range"},
      {"count=-1", 2, "out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandResult r = Host("render dehum " + In() + " " + Out() + " " + c.args);
    EXPECT_EQ(r.exitCode, c.code) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  }
}

// Hum at f0 (its multiples ks at 600/k), optionally wandering ± drift Hz
// with a period of 8 s, over noise of the given rms: mono, 22.05 kHz.
std::vector<short> Hum(int seconds, double f0, const std::vector<int>& ks, double drift, double noise,
                       std::uint32_t seed = 1) {
  const int rate = 22050;
  std::vector<short> x(static_cast<size_t>(seconds) * rate);
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    // The frequency is the derivative of the phase over 2 pi, here f0 + drift * sin(2 pi t / 8).
    // The factor 8.0 cancels the period in that derivative, so both must change together. Multiple
    // k uses k * phase and therefore wanders k times as far.
    const double phase = 2 * M_PI * f0 * t - drift * 8.0 * std::cos(2 * M_PI * t / 8.0);
    double v = 0.0;
    for (const int k : ks) v += 600.0 / k * std::sin(k * phase + k);
    // The unsigned 32-bit state wraps by design, and the fixed default seed gives the same noise
    // on every run.
    seed = seed * 214013u + 2531011u;  // uniform noise of the given rms
    // Uniform noise of width w has an rms of w / sqrt(12), so the width is noise * sqrt(12): an
    // rms of 30 spans about -52 to 52.
    v += noise * std::sqrt(12.0) * (((seed >> 16) & 0x7fff) / 32767.0 - 0.5);
    // Nothing clips here, so callers must keep the sum within 16 bits. Multiples 1, 2, 3 and 5 add
    // up to at most 1220, and noise of rms 3000 peaks near 5196.
    x[i] = static_cast<short>(std::lround(v));
  }
  return x;
}

// The amplitude of the hz component of x, by projection.
double ToneAmplitude(const std::vector<short>& x, size_t from, size_t to, double hz, int rate) {
  // Correlating with both cosine and sine makes the result independent of the tone's phase, and 2
  // / N scales it to peak amplitude. The window should span many cycles, because a part cycle and
  // neighbouring tones leak into the sum.
  double re = 0, im = 0;
  for (size_t i = from; i < to; ++i) {
    re += x[i] * std::cos(2 * M_PI * hz * static_cast<double>(i) / rate);
    im += x[i] * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate);
  }
  return 2.0 * std::hypot(re, im) / static_cast<double>(to - from);
}

TEST_F(EffectsRender, HumprintFindsTheMainsAndPrintsSettingsThatRemoveIt) {
  // The printed count must reach the highest multiple present, counted within the chosen series.
  // Multiples 1, 2, 3 and 5 need count=5 of all, though the fourth is absent; 1, 3, 5 and 7 are
  // the first four odd ones, so count=4.
  const struct {
    const char* name;
    int seconds;
    double f0;
    std::vector<int> ks;
    double drift;
    const char* prints;
  } cases[] = {
      {"50.2 Hz", 10, 50.2, {1, 2, 3, 5}, 0.0, "50.20 Hz\nfreq=50.2 count=5 harmonics=all\n"},
      {"59.94 Hz, odd", 10, 59.94, {1, 3, 5, 7}, 0.0, "59.94 Hz\nfreq=59.94 count=4 harmonics=odd\n"},
      {"50 +- 0.3 Hz",
       24,
       50.0,
       {1, 2, 3},
       0.3,
       "50.00 Hz\nfreq=50 count=3 harmonics=all drift=0.3 zero-phase=1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pointer difference is the case's index and gives each input its own name. It works only
    // because c is a reference into the array; a copy would have an unrelated address.
    const std::string in = dir.File(std::string("hum") + std::to_string(&c - cases) + ".wav");
    WriteWave(in, 22050, 1, 16, Hum(c.seconds, c.f0, c.ks, c.drift, 30.0));
    // Standard output only: the details go to stderr.
    const CommandResult r =
        RunCommand("(" + ShellQuote(kHost) + " humprint " + ShellQuote(in) + " 2>/dev/null)");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, c.prints);
    // The projection below holds one fixed frequency, so it cannot measure a tone that wanders;
    // only the steady cases are rendered.
    if (c.drift > 0.0) continue;
    // What it prints removes the hum: every multiple 60 dB down.
    const std::string settings = r.output.substr(r.output.find('\n') + 1);
    // The second printed line is passed on as arguments, without its closing newline. The equality
    // check above fixes the two-line form that this cutting relies on.
    const CommandResult d =
        Host("render dehum " + ShellQuote(in) + " " + Out() + " " + settings.substr(0, settings.size() - 1));
    ASSERT_EQ(d.exitCode, 0) << d.output;
    const std::vector<short> y = ReadWave(dir.File("out.wav"));
    // The reference is the amplitude written by Hum(), not one measured on the input. For k = 5
    // that is 120, so less than 0.12 of a 16-bit step may remain, which only averaging over many
    // samples can show.
    for (const int k : c.ks)
      EXPECT_LT(20 * std::log10(ToneAmplitude(y, 22050, y.size(), k * c.f0, 22050) / (600.0 / k)), -60.0)
          << k;
  }
  // No hum, or none standing out: exit 4; usage errors: 2.
  WriteWave(dir.File("noise.wav"), 22050, 1, 16, Hum(5, 50.0, {}, 0.0, 3000.0));
  const CommandResult none = Host("humprint " + ShellQuote(dir.File("noise.wav")));
  EXPECT_EQ(none.exitCode, 4) << none.output;
  EXPECT_NE(none.output.find("no mains hum found"), std::string::npos) << none.output;
  EXPECT_EQ(Host("humprint").exitCode, 2);
  EXPECT_EQ(Host("humprint " + ShellQuote(dir.File("noise.wav")) + " select=3-2").exitCode, 2);
}

// ---------------------------------------------------------------- reverb

// Seconds for the level after the input's end to fall by 60 dB, from the
// slope of the backward-integrated energy between -5 and -35 dB.
double Rt60(const std::vector<short>& y, size_t from, int channels, int rate) {
  const size_t frames = y.size() / channels;
  // Entry i holds the energy from frame from + i to the end. The extra last entry stays 0 and
  // starts the backward sum. from must not exceed the frame count, or the unsigned size wraps.
  std::vector<double> edc(frames - from + 1, 0.0);
  // The test decrements after comparing, so the body runs from the last frame down to from
  // inclusive, and the unsigned index does not wrap even when from is 0.
  for (size_t i = frames; i-- > from;) {
    double e = 0;
    for (int c = 0; c < channels; ++c) e += double(y[i * channels + c]) * y[i * channels + c];
    edc[i - from] = edc[i - from + 1] + e;
  }
  // Finds the first time at which the remaining energy is down by db. The closing 0 gives minus
  // infinity, so a tail with any energy always has an answer. A silent tail gives NaN, which
  // compares false, and both calls return 1e9.
  auto when = [&](double db) {
    for (size_t i = 0; i < edc.size(); ++i)
      if (10 * std::log10(edc[i] / edc[0]) <= db) return static_cast<double>(i) / rate;
    return 1e9;
  };
  // The 30 dB between the two points is doubled to 60. For a decay of 3 s they lie at 0.25 s and
  // 1.75 s, and 2 * 1.5 = 3.
  return 2.0 * (when(-35) - when(-5));
}

TEST_F(EffectsRender, ReverbTailOfOneSecondDecayLastsThreeSecondsAndIsPadded) {
  Sox("-n -r 44100 -b 16 -c 2 " + In() + " synth 0.3 whitenoise gain -6");
  // dry=0 and early=off leave only the late tail to be measured, and damping=none keeps high
  // frequencies from dying sooner and bending the slope. The 5 s pad leaves room for the 3 s
  // decay.
  const CommandResult r = Host("render reverb " + In() + " " + Out() +
                               " decay=1000 dry=0 early=off wet=500 damping=none pad=5 --quiet");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::vector<short> out = SoxRaw16(dir.File("out.wav"));
  // 0.3 s at 44100 Hz is 13230 frames, which is also where the tail starts for Rt60(). The factor
  // 2 counts both channels.
  ASSERT_EQ(out.size(), 2u * (13230 + 5 * 44100));
  EXPECT_NEAR(Rt60(out, 13230, 2, 44100), 3.0, 0.15);
  // Without pad the output keeps the input's length; the dry path alone is
  // the input.
  ASSERT_EQ(Host("render reverb " + In() + " " + Out() + " wet=0 --quiet").exitCode, 0);
  EXPECT_EQ(SoxRaw16(dir.File("out.wav")), SoxRaw16(dir.File("in.wav")));
}

// The reverb's settings file has no size tag; it is still taken back, and
// another processor's file is not.
TEST_F(EffectsRender, ReverbSettingsAreStoredAndReused) {
  Sox("-n -r 8000 -b 16 -c 1 " + In() + " synth 0.5 whitenoise gain -6");
  const std::string settings = ShellQuote(dir.File("rv.zsp")), fade = ShellQuote(dir.File("fade.zsp"));
  ASSERT_EQ(Host("render reverb " + In() + " " + ShellQuote(dir.File("a.wav")) +
                 " decay=700 early=off wet=300 --quiet --save-params " + settings)
                .exitCode,
            0);
  // No reverb setting is given on this command line, so the two outputs can agree only if decay,
  // early and wet come back from the file.
  ASSERT_EQ(
      Host("render reverb " + In() + " " + ShellQuote(dir.File("b.wav")) + " --quiet --params " + settings)
          .exitCode,
      0);
  EXPECT_EQ(SoxRaw16(dir.File("a.wav")), SoxRaw16(dir.File("b.wav")));
  // A settings file really written by fade is used, so the refusal below concerns whose file it is
  // and not a damaged one.
  ASSERT_EQ(Host("render fade " + In() + " " + Out() + " --quiet --save-params " + fade).exitCode, 0);
  const CommandResult r = Host("render reverb " + In() + " " + Out() + " --params " + fade);
  EXPECT_EQ(r.exitCode, 2) << r.output;
}

TEST_F(EffectsRender, ReverbRefusesWhatItCannotRun) {
  Sox("-n -r 8000 -b 16 -c 1 " + In() + " synth 0.2 sine 300");
  // An empty text is found in any output, so the last case checks the exit code alone.
  const struct {
    std::string args;
    int code;
    std::string says;
  } cases[] = {
      {"damping=strong", 2, "expected one of none, very-small, small, medium, large, very-large"},
      {"buffer=huge", 2, "expected one of small, medium, large"},
      {"pad=-1", 2, "pad=-1: expected a time from 0 to 600 s"},
      {"decay=50", 2, "decay=50: out of range 100..2000 ms"},
      {"delay=101", 2, "out of range 5..100 ms"},
      {"early=maybe", 2, "early=maybe: expected 0 or 1 (or on/off, yes/no, true/false)"},
      {"damping=none buffer=small early=off decay=100 pad=0.5", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandResult r = Host("render reverb " + In() + " " + Out() + " --quiet " + c.args);
    EXPECT_EQ(r.exitCode, c.code) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  }
}

// ---------------------------------------------------------------- devocal

// Amplitude of the hz component of one channel over [from, to).
double Amplitude(const std::vector<short>& y, size_t from, size_t to, int channel, double hz, int rate) {
  // The same projection as ToneAmplitude(), but on interleaved stereo: from and to are frames, and
  // the index 2 * i + channel is valid for two channels only.
  double re = 0, im = 0;
  for (size_t i = from; i < to; ++i) {
    re += y[2 * i + channel] * std::cos(6.283185307179586 * hz * static_cast<double>(i) / rate);
    im += y[2 * i + channel] * std::sin(6.283185307179586 * hz * static_cast<double>(i) / rate);
  }
  return 2.0 * std::hypot(re, im) / static_cast<double>(to - from);
}

TEST_F(EffectsRender, DevocalRemovesTheCentreVoiceFiftyDecibels) {
  // A "voice" at 700 Hz in the centre, an instrument at 2 kHz on the left.
  Sox("-n -r 44100 -b 16 -c 2 " + In() + " synth 2 sine 700 sine 2000 remix 1v0.3,2v0.3 1v0.3");
  const CommandResult r = Host("render devocal " + In() + " " + Out() + " widen=0 level=200 --quiet");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::vector<short> in = SoxRaw16(dir.File("in.wav")), out = SoxRaw16(dir.File("out.wav"));
  ASSERT_EQ(out.size(), in.size());
  // The window of 44100 frames is exactly one second, so it holds 700 and 2000 whole cycles and
  // neither tone leaks into the other's measurement. It also stays half a second away from both
  // ends of the file.
  for (int c = 0; c < 2; ++c)
    EXPECT_LT(20 * std::log10(Amplitude(out, 22050, 66150, c, 700, 44100) /
                              Amplitude(in, 22050, 66150, c, 700, 44100)),
              -50.0)
        << c;
  // Only the left channel carries the 2 kHz tone, so only channel 0 is compared. It must keep its
  // level within about 1 %, which shows that the centre was removed and not the whole signal
  // turned down.
  EXPECT_NEAR(20 * std::log10(Amplitude(out, 22050, 66150, 0, 2000, 44100) /
                              Amplitude(in, 22050, 66150, 0, 2000, 44100)),
              0.0, 0.1);
  // Ranges in seconds and in frames: outside them the input passes.
  ASSERT_EQ(
      Host("render devocal " + In() + " " + Out() + " widen=0 ranges=0.5-1,66150f-70000f --quiet").exitCode,
      0);
  const std::vector<short> part = SoxRaw16(dir.File("out.wav"));
  ASSERT_EQ(part.size(), in.size());
  // Offsets are doubled because the ranges count frames and the vectors hold interleaved samples.
  // Frames 0 to 22050 precede the first range and 44100 to 66150 lie between the two, so both must
  // match exactly.
  EXPECT_TRUE(std::equal(part.begin(), part.begin() + 2 * 22050, in.begin()));
  EXPECT_TRUE(std::equal(part.begin() + 2 * 44100, part.begin() + 2 * 66150, in.begin() + 2 * 44100));
  // Frames 23000 to 43000 lie well inside the first range, about 1000 frames from its edges; a
  // difference here proves that the range was processed at all.
  EXPECT_FALSE(std::equal(part.begin() + 2 * 23000, part.begin() + 2 * 43000, in.begin() + 2 * 23000));
  // The same ranges as a stage of a chain (they were dropped there).
  const std::string chained = ShellQuote(dir.File("chain.wav"));
  // dehum with count=0 copies its input unchanged, so it makes this a chain of two stages without
  // altering the sound, and the result must equal the single render sample for sample.
  ASSERT_EQ(Host("render " + In() + " " + chained +
                 " devocal widen=0 ranges=0.5-1,66150f-70000f + dehum count=0 --quiet")
                .exitCode,
            0);
  EXPECT_EQ(SoxRaw16(dir.File("chain.wav")), part);
}

TEST_F(EffectsRender, DevocalRefusesMonoAndBadBands) {
  Sox("-n -r 22050 -b 16 -c 2 " + In() + " synth 0.3 sine 700");
  Sox("-n -r 22050 -b 16 -c 1 " + ShellQuote(dir.File("mono.wav")) + " synth 0.3 sine 700");
  // Each case carries its whole command line, because the first needs the mono file. At 22050 Hz
  // half the rate is 11025: a bass cutoff exactly there is refused, while a treble cutoff of 12000
  // above it is accepted with a note.
  const struct {
    std::string args;
    int code;
    std::string says;
  } cases[] = {
      {"render devocal " + ShellQuote(dir.File("mono.wav")) + " " + Out(), 2, "devocal needs a stereo input"},
      {"render devocal " + In() + " " + Out() + " bass=3000 treble=3000", 2, "not below the treble cutoff"},
      {"render devocal " + In() + " " + Out() + " bass=11025 treble=0", 2, "not below half the rate"},
      {"render devocal " + In() + " " + Out() + " ranges=2-1", 2, "ends before it starts"},
      {"render devocal " + In() + " " + Out() + " ranges=1-2,1.5-3", 2, "overlaps"},
      {"render devocal " + In() + " " + Out() + " ranges=1-x", 2, "is not START-END"},
      {"render devocal " + In() + " " + Out() + " amount=101", 2, "out of range 0..100 %"},
      {"render devocal " + In() + " " + Out() + " treble=12000", 0, "no treble is kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandResult r = Host(c.args);
    EXPECT_EQ(r.exitCode, c.code) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  }
}

// ---------------------------------------------------------------- cancel

// Ctrl-C during each command's render, into a FIFO that nobody reads so the
// render cannot finish first: exit 130, nothing left behind.
TEST_F(EffectsRender, EveryCommandCancelsCleanlyOnInterrupt) {
  Sox("-n -r 44100 -b 16 -c 2 " + In() + " synth 1 sine 700");
  const struct {
    const char* command;
    const char* settings;
  } cases[] = {{"dehum", "freq=50 count=10"}, {"reverb", "decay=2000 pad=5"}, {"devocal", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The FIFO must exist before the host starts, so that the host finds it as its output. It is
    // made anew for each command, and mkfifo fails if the name is still taken.
    ASSERT_EQ(mkfifo(dir.File("out.wav").c_str(), 0644), 0);
    // TMPDIR points into the test's directory so that a temporary file left there by the host
    // would show up in the count below.
    RunningCommand host("env TMPDIR=" + ShellQuote(dir.Path()) + " " + ShellQuote(kHost) + " render " +
                        c.command + " " + In() + " " + Out() + " " + c.settings);
    std::string line;
    ASSERT_TRUE(host.ReadLine(line));
    // A line with a percentage shows that the render is under way, so the signal arrives during
    // the work and not during start-up. The loop also ends when the output does, and the check
    // after it then fails.
    while (line.find('%') == std::string::npos && host.ReadLine(line)) {
    }
    EXPECT_NE(line.find('%'), std::string::npos) << line;
    host.Signal(SIGINT);
    const CommandResult r = host.Finish();
    EXPECT_EQ(r.exitCode, 130) << r.output;
    EXPECT_NE(r.output.find("cancelled"), std::string::npos) << r.output;
    // lstat looks at the name itself without following a link, so this shows that the FIFO was
    // neither removed nor replaced by a regular file.
    struct stat st {};
    ASSERT_EQ(lstat(dir.File("out.wav").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The two entries are in.wav and the FIFO; a third would be something the cancelled render
    // left behind.
    EXPECT_EQ(dir.List().size(), 2u);
    unlink(dir.File("out.wav").c_str());
  }
}

}  // namespace
