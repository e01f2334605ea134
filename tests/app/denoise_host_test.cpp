// `zarnsp render dehiss|mix|mix2` and `zarnsp noiseprint` end to end, on
// files of tones and seeded noise made here: SNR gained, the measured noise
// level, selections with and without their context, the mix formulas with
// clipping and the shorter input, stored DeHiss settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/wavefile/WaveFile.h"
#include "support/HostCommand.h"
#include "support/TestSupport.h"

using namespace testsupport;

namespace {

// Many frame numbers below are worked out from this rate, such as 110250 for 2.5 s and 441 for
// 0.01 s, and would have to change with it.
constexpr int kRate = 44100;

// Takes interleaved samples on the 16-bit scale, so the size of x should be a multiple of the
// channel count. A failed ASSERT here only leaves this function; the calling test goes on.
void Write(const std::string& path, const std::vector<double>& x, int channels = 1) {
  CWaveFile f;
  ASSERT_TRUE(f.Open(path.c_str(), CWaveFile::modeWaveCreate));
  const WAVEHEADERSTRUCT h(PcmFormat(kRate, channels, 16));
  f.SetHeader(h);
  std::vector<short> s(x.size());
  // Values are clamped before the cast because noise does go past full scale: at -10 dBFS the
  // deviation is about 10362, so peaks beyond 3.2 times that would not fit a short.
  for (size_t i = 0; i < x.size(); ++i)
    s[i] = static_cast<short>(std::lround(std::clamp(x[i], -32768.0, 32767.0)));
  // The count is in frames, not samples: 60000 values in two channels are 30000 frames.
  f.Write(s.data(), static_cast<int>(s.size() / channels));
  f.Close();
}

// Returns the samples interleaved and unscaled. The open is checked with EXPECT because ASSERT
// cannot be used in a function that returns a value.
std::vector<double> Read(const std::string& path) {
  CWaveFile f;
  EXPECT_TRUE(f.Open(path.c_str(), CWaveFile::modeWaveRead));
  std::vector<short> s(static_cast<size_t>(f.GetDataLength()) * f.GetHeader().channels);
  f.Read(s.data(), f.GetDataLength());
  return std::vector<double>(s.begin(), s.end());
}

// The weights 0.6 and 0.4 add up to 1, so the sum of the two tones stays within the given
// amplitude. Its RMS is about 0.51 times the amplitude.
std::vector<double> Tones(size_t n, double amplitude) {
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    v[i] = amplitude * (0.6 * std::sin(2 * M_PI * 440 * t) + 0.4 * std::sin(2 * M_PI * 1875 * t + 1.0));
  }
  return v;
}

// The level is an RMS relative to 32768, so -40 gives a deviation of 327.68. A fixed seed repeats
// the same noise on every run, and different seeds keep two signals independent.
std::vector<double> Noise(size_t n, double dbfs, unsigned seed) {
  std::mt19937 g(seed);
  std::normal_distribution<double> d(0.0, 32768.0 * std::pow(10.0, dbfs / 20.0));
  std::vector<double> v(n);
  for (double& x : v) x = d(g);
  return v;
}

// Compares the energy of the clean signal with that of the difference from it, over the samples
// from "from" up to but not including "to". Tones of amplitude 3000 with noise at -40 dBFS come to
// about 13.4 dB. The two signals must be aligned, since a delay would count as error.
double Snr(const std::vector<double>& clean, const std::vector<double>& y, size_t from, size_t to) {
  double s = 0.0, e = 0.0;
  for (size_t i = from; i < to; ++i) {
    s += clean[i] * clean[i];
    e += (y[i] - clean[i]) * (y[i] - clean[i]);
  }
  return 10.0 * std::log10(s / e);
}

// Uses the same scale as Noise(), so noise made at -40 measures close to -40 here. An offset is
// not removed and would count towards the level.
double DbfsOf(const std::vector<double>& v, size_t from, size_t to) {
  double s = 0.0;
  for (size_t i = from; i < to; ++i) s += v[i] * v[i];
  return 10.0 * std::log10(s / (to - from)) - 20.0 * std::log10(32768.0);
}

// The number of the line "LEVEL dBFS" that noiseprint prints on stdout.
double PrintedLevel(const std::string& output) {
  const size_t unit = output.find(" dBFS\n");
  // NAN fails any EXPECT_NEAR or EXPECT_LT, so output without a level cannot pass as a
  // measurement.
  if (unit == std::string::npos) return NAN;
  // Searches backwards from the unit for the start of its line, so that other lines before the
  // level do not matter. If there is none, the number starts at the beginning of the output.
  const size_t start = output.rfind('\n', unit);
  return std::atof(output.c_str() + (start == std::string::npos ? 0 : start + 1));
}

class DenoiseHost : public ::testing::Test {
 protected:
  TempDir dir;
  std::string F(const std::string& n) { return ShellQuote(dir.File(n)); }
};

// Tones with white noise at −40 dBFS: noise=-40 dynamic=off gains 5 dB.
TEST_F(DenoiseHost, DehissImprovesTheSnr) {
  const size_t n = 4 * kRate;
  const auto clean = Tones(n, 3000.0);
  const auto noise = Noise(n, -40.0, 1);
  std::vector<double> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = clean[i] + noise[i];
  Write(dir.File("in.wav"), x);
  const auto r = Host("render dehiss " + F("in.wav") + " " + F("out.wav") + " noise=-40 dynamic=off --quiet");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const auto y = Read(dir.File("out.wav"));
  ASSERT_EQ(y.size(), n);
  // The gain is the output's SNR minus the input's. A quarter of a second is left out at both
  // ends, so the edges of the recording do not affect the figure.
  EXPECT_GE(Snr(clean, y, kRate / 4, n - kRate / 4) - Snr(clean, x, kRate / 4, n - kRate / 4), 5.0);
}

TEST_F(DenoiseHost, NoiseprintMeasuresTheLevelToGive) {
  const size_t n = 2 * kRate;
  for (double level : {-40.0, -60.0}) {
    auto x = Noise(n * 2, level, 2);
    // Measured as hiss, this offset alone would be about -50.3 dBFS and would swamp the -60 case,
    // far outside the tolerance of 1 dB.
    for (double& v : x) v += 100.0;  // an offset is not hiss
    Write(dir.File("noise.wav"), x, 2);
    const auto r = Host("noiseprint " + F("noise.wav"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NEAR(PrintedLevel(r.output), level, 1.0) << r.output;
  }
  // A quiet passage of a recording: only the selection is measured.
  std::vector<double> x = Tones(3 * kRate, 8000.0);
  const auto quiet = Noise(kRate, -50.0, 3);
  // Overwrites the second from 1 s to 2 s with noise. The selection 1.1-1.9 stays a tenth of a
  // second inside it, so the much louder tones on both sides do not enter the measurement.
  for (int i = 0; i < kRate; ++i) x[kRate + i] = quiet[i];
  Write(dir.File("rec.wav"), x);
  const auto r = Host("noiseprint " + F("rec.wav") + " select=1.1-1.9");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NEAR(PrintedLevel(r.output), -50.0, 1.0) << r.output;
  EXPECT_EQ(Host("noiseprint " + F("rec.wav") + " select=2-1").exitCode, 2);
  EXPECT_EQ(Host("noiseprint " + F("missing.wav")).exitCode, 3);
  // Dithered silence (±1 LSB now and then, -96.3 dBFS) lies below dehiss's
  // range: the level suggested is one it takes.
  std::vector<double> dither(kRate);
  // In eight samples there is one +1 and one -1, so the mean is 0 and the mean square 2 / 8 =
  // 0.25. The RMS of 0.5 gives the -96.3 dBFS.
  for (size_t i = 0; i < dither.size(); ++i) dither[i] = i % 8 == 0 ? 1.0 : i % 8 == 4 ? -1.0 : 0.0;
  Write(dir.File("dither.wav"), dither);
  const auto d = Host("noiseprint " + F("dither.wav"));
  ASSERT_EQ(d.exitCode, 0) << d.output;
  EXPECT_LT(PrintedLevel(d.output), -94.3) << d.output;
  const size_t at = d.output.find("render with noise=");
  ASSERT_NE(at, std::string::npos) << d.output;
  // The text searched for has 18 characters, so the number starts at at + 18 and runs to the next
  // space or newline. It is kept as text and handed to dehiss unchanged, which shows that the
  // printed suggestion can be used as it stands.
  const std::string suggested = d.output.substr(at + 18, d.output.find_first_of(" \n", at + 18) - at - 18);
  EXPECT_EQ(suggested, "-94.3") << d.output;
  EXPECT_EQ(Host("render dehiss " + F("dither.wav") + " " + F("d.wav") + " noise=" + suggested + " --quiet")
                .exitCode,
            0);
  // What holds no noise says what it is instead.
  const struct {
    std::vector<double> samples;
    std::string says;
  } cases[] = {
      {std::vector<double>(100, 0.0), "digital silence"},
      {std::vector<double>(100, 1000.0), "one constant value (a DC offset of 1000 on the 16-bit scale)"},
      {{quiet[0]}, "1 frame, too short to measure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    Write(dir.File("flat.wav"), c.samples);
    const auto flat = Host("noiseprint " + F("flat.wav"));
    // The file was read without trouble but holds nothing to measure, which has its own exit code,
    // apart from 2 for a wrong selection and 3 for a missing file.
    EXPECT_EQ(flat.exitCode, 4) << flat.output;
    EXPECT_NE(flat.output.find(c.says), std::string::npos) << flat.output;
  }
}

// Selections: in place the rest is the input bit for bit; with context=drop
// the output holds the selections only; too little context is refused.
TEST_F(DenoiseHost, DehissOnSelections) {
  const size_t n = 4 * kRate;
  const auto clean = Tones(n, 3000.0);
  const auto noise = Noise(n, -40.0, 4);
  std::vector<double> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = clean[i] + noise[i];
  Write(dir.File("in.wav"), x);
  // Read back from the file because Write rounds to whole numbers. Comparing the untouched parts
  // with x itself would fail on the fractions.
  const auto in = Read(dir.File("in.wav"));
  auto r = Host("render dehiss " + F("in.wav") + " " + F("sel.wav") +
                " noise=-40 dynamic=off select=1-2,110250f-132300f --quiet");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const auto y = Read(dir.File("sel.wav"));
  ASSERT_EQ(y.size(), n);
  for (size_t i = 0; i < n; ++i) {
    // The two selections in frames: 1-2 s is 44100 to 88200 and the one given in frames is 2.5 to
    // 3 s. The end frame is not part of a selection.
    const bool selected = (i >= 44100 && i < 88200) || (i >= 110250 && i < 132300);
    if (!selected) {
      // ASSERT stops at the first difference; otherwise a shifted output could report thousands of
      // them.
      ASSERT_EQ(y[i], in[i]) << i;
    }
  }
  // Measured inside the first selection, 1900 frames after its start and 2200 before its end, to
  // keep clear of the joins with the untouched signal.
  EXPECT_GE(Snr(clean, y, 46000, 86000) - Snr(clean, in, 46000, 86000), 5.0);

  r = Host("render dehiss " + F("in.wav") + " " + F("only.wav") +
           " noise=-40 select=1-2,3-3.5 context=drop --quiet");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // One second and half a second are left, 44100 + 22050 = 66150 frames.
  EXPECT_EQ(Read(dir.File("only.wav")).size(), static_cast<size_t>(kRate + kRate / 2));

  // The smoothed rule averages over 15 frames and needs their context; the
  // log-spectral rule (the host's) takes a short selection at the start.
  r = Host("render dehiss " + F("in.wav") + " " + F("bad.wav") + " noise=-40 rule=smooth select=0.01-0.02 --quiet");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.output.find("too short to analyse so near the start"), std::string::npos) << r.output;
  r = Host("render dehiss " + F("in.wav") + " " + F("short.wav") + " noise=-40 select=0.01-0.02 --quiet");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const auto shortSel = Read(dir.File("short.wav"));
  for (size_t i = 0; i < n; ++i) {
    if (i < 441 || i >= 882) {
      ASSERT_EQ(shortSel[i], in[i]) << i;
    }
  }
  EXPECT_EQ(Host("render dehiss " + F("in.wav") + " " + F("bad.wav") + " select=2-1").exitCode, 2);
  // Dropping the context makes sense only with a selection, so without select= it is refused.
  EXPECT_EQ(Host("render dehiss " + F("in.wav") + " " + F("bad.wav") + " context=drop").exitCode, 2);
}

// The documented workflow for coloured hiss: a profile of a quiet stretch,
// then profile=. Pink-like hiss in a pause is taken down far more than with
// the white level alone; a profile of another frame or rate, or beside
// noise=, is refused naming the file.
TEST_F(DenoiseHost, NoiseProfileWorkflow) {
  const size_t n = 3 * kRate;
  // Hiss falling 6 dB per octave above 200 Hz (a one-pole low-pass of white noise).
  auto hiss = Noise(n, -25.0, 8);
  double state = 0.0;
  // Filters the noise in place, carrying state from one sample to the next. The factors add up to
  // 1, so low frequencies pass at full level, while the total level drops by about 18 dB to around
  // -43 dBFS.
  for (double& v : hiss) v = state = 0.97 * state + 0.03 * v;
  auto clean = Tones(n, 4000.0);
  // Only the tones are silenced. The hiss runs through the whole recording, so the pause holds
  // hiss alone and the rest holds both.
  for (size_t i = 0; i < kRate; ++i) clean[i] = 0.0;  // the first second is the pause
  std::vector<double> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = clean[i] + hiss[i];
  Write(dir.File("in.wav"), x);
  auto r = Host("noiseprint " + F("in.wav") + " select=0.1-0.9 --profile " + F("hiss.txt"));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("noise profile of"), std::string::npos) << r.output;
  r = Host("render dehiss " + F("in.wav") + " " + F("p.wav") + " profile=" + F("hiss.txt") + " --quiet");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // The level is taken from the hiss itself over 0.1 to 0.9 s, the stretch the profile was
  // measured on, so both renders start from the same noise.
  const double level = DbfsOf(hiss, kRate / 10, kRate - kRate / 10);
  r = Host("render dehiss " + F("in.wav") + " " + F("w.wav") + " noise=" + std::to_string(level) + " --quiet");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const auto p = Read(dir.File("p.wav")), w = Read(dir.File("w.wav"));
  // The clean signal is zero in this stretch, so what is left in the output is remaining hiss.
  // From -43 dBFS down to -57, for example, counts as 14 dB removed.
  const double removedP = level - DbfsOf(p, kRate / 10, kRate - kRate / 10);
  const double removedW = level - DbfsOf(w, kRate / 10, kRate - kRate / 10);
  EXPECT_GE(removedP, 14.0);
  EXPECT_GE(removedP, removedW + 6.0) << removedW;
  // Checked on the part with tones, from 1.25 to 2.75 s. Without it, a render that simply muted
  // everything would satisfy the two checks above.
  EXPECT_GE(Snr(clean, p, kRate + kRate / 4, n - kRate / 4), Snr(clean, x, kRate + kRate / 4, n - kRate / 4) + 3.0);

  const struct {
    std::string args, says;
  } refused[] = {
      {"frame=512", "hiss.txt: the profile was measured with frame=1024 and this render analyses frame=512"},
      {"noise=-40", "noise= and profile= both set the noise threshold"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args);
    r = Host("render dehiss " + F("in.wav") + " " + F("bad.wav") + " profile=" + F("hiss.txt") + " " + c.args);
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  }
  {
    // Written by hand because Write() fixes the rate at 44100 Hz. The contents can be silence,
    // since the refusal concerns the rate alone.
    CWaveFile f;
    ASSERT_TRUE(f.Open(dir.File("r48.wav").c_str(), CWaveFile::modeWaveCreate));
    f.SetHeader(WAVEHEADERSTRUCT(PcmFormat(48000, 1, 16)));
    std::vector<short> s(1000, 0);
    f.Write(s.data(), 1000);
    f.Close();
  }
  r = Host("render dehiss " + F("r48.wav") + " " + F("bad.wav") + " profile=" + F("hiss.txt"));
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_NE(r.output.find("measured at 44100 Hz and the input is 48000 Hz"), std::string::npos) << r.output;
  r = Host("render dehiss " + F("in.wav") + " " + F("bad.wav") + " profile=" + F("in.wav"));
  EXPECT_EQ(r.exitCode, 3) << r.output;
  EXPECT_NE(r.output.find("in.wav: line 1: not a noise profile"), std::string::npos) << r.output;
  // A stretch shorter than the profile's frame cannot be profiled.
  r = Host("noiseprint " + F("in.wav") + " select=100f-600f --profile " + F("short.txt"));
  // 100f-600f is 500 frames, fewer than the 1024 of one analysis frame.
  EXPECT_EQ(r.exitCode, 4) << r.output;
  EXPECT_NE(r.output.find("shorter than one analysis frame (1024 frames)"), std::string::npos) << r.output;
}

// Stored settings start with the marker of their form, not a size tag.
TEST_F(DenoiseHost, StoredDehissSettingsAreTakenBack) {
  Write(dir.File("in.wav"), Noise(kRate, -30.0, 5));
  // The second render gets no settings besides the file, so equal samples mean that the values
  // given here came back from it.
  auto r = Host("render dehiss " + F("in.wav") + " " + F("a.wav") +
                " noise=-30 frame=1024 carving=1 --save-params " + F("p.bin") + " --quiet");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = Host("render dehiss " + F("in.wav") + " " + F("b.wav") + " --params " + F("p.bin") + " --quiet");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Read(dir.File("a.wav")), Read(dir.File("b.wav")));
}

// The mixers are expected to cut fractions towards zero, unlike Write, which rounds: 2.7 becomes 2
// and -2.7 becomes -2. The limit is applied first, so that the cast stays in range.
short Clip(double v) { return static_cast<short>(std::trunc(std::clamp(v, -32768.0, 32767.0))); }

TEST_F(DenoiseHost, MixersFollowTheirFormulas) {
  const auto a = Noise(30000, -10.0, 6), b = Noise(20000, -10.0, 7);
  Write(dir.File("a.wav"), a);
  Write(dir.File("b.wav"), b);
  // The formulas are checked against the rounded samples the host reads from the files, not the
  // fractional noise values.
  const auto ra = Read(dir.File("a.wav")), rb = Read(dir.File("b.wav"));
  auto r = Host("render mix " + F("a.wav") + " " + F("m.wav") + " second=" + F("b.wav") +
                " ratio=0.3 gain=4 invert2=1 --quiet");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("shorter second input"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("clipped"), std::string::npos) << r.output;
  auto y = Read(dir.File("m.wav"));
  ASSERT_EQ(y.size(), rb.size());
  // ratio=0.3 weights the first input by 0.3 and the second by 0.7, and invert2 turns the sum into
  // a difference. The gain of 4 comes before the clipping and drives many samples past full scale,
  // hence the expected warning.
  for (size_t i = 0; i < y.size(); ++i) ASSERT_EQ(y[i], Clip((ra[i] * 0.3 - rb[i] * 0.7) * 4.0)) << i;

  // The inputs are swapped, so now the second is the longer one and the output must still have the
  // shorter length. The gains add up to 0.75, which keeps the sum below full scale, so no clipping
  // may be reported.
  r = Host("render mix2 " + F("b.wav") + " " + F("m2.wav") + " second=" + F("a.wav") +
           " gain1=0.5 gain2=0.25 --quiet");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output.find("clipped"), std::string::npos) << r.output;
  y = Read(dir.File("m2.wav"));
  ASSERT_EQ(y.size(), rb.size());
  for (size_t i = 0; i < y.size(); ++i) ASSERT_EQ(y[i], Clip(rb[i] * 0.5 + ra[i] * 0.25)) << i;

  EXPECT_EQ(Host("render mix " + F("a.wav") + " " + F("x.wav") + " --quiet").exitCode, 2);
  // The same values written as two channels make a file that differs from a.wav in format, which a
  // mix must refuse.
  Write(dir.File("st.wav"), a, 2);
  EXPECT_EQ(Host("render mix " + F("a.wav") + " " + F("x.wav") + " second=" + F("st.wav")).exitCode, 2);
  EXPECT_EQ(Host("render mix " + F("a.wav") + " " + F("x.wav") + " second=" + F("none.wav")).exitCode, 3);
}

}  // namespace
