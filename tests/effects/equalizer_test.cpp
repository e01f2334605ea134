// The graphic equalizer: band gains measured with sines, alignment and
// symmetry of the zero-phase bank, independence of block cutting, the record
// and the processor's fixed answers.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include "effects/Equalizer.h"
#include "framework/RunProcessor.h"
#include "platform/core/Archive.h"
#include "platform/core/File.h"
#include "platform/wavefile/WaveFile.h"
#include "support/TestSupport.h"

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

double Db(double g) { return 20.0 * std::log10(g); }

// The centre of each band: the geometric middle between its two −3 dB edges;
// an octave below the lowest edge and above the highest (0 when that is not
// below Nyquist).
std::vector<double> BandCentres(double fs) {
  const EqualizerLayout layout = GetEqualizerLayout(static_cast<float>(fs));
  std::vector<double> edges;
  for (int j = 0; j < layout.filters; ++j) edges.push_back(1.3 * kEqualizerEdges[j] * layout.scale);
  std::vector<double> centres{edges.front() / 2};
  for (size_t j = 1; j < edges.size(); ++j) centres.push_back(std::sqrt(edges[j - 1] * edges[j]));
  centres.push_back(2 * edges.back() < fs / 2 ? 2 * edges.back() : 0.0);
  return centres;
}

WAVEHEADERSTRUCT Header(int rate, int channels, int bits) {
  WAVEHEADERSTRUCT h;
  h.sampleRate = static_cast<DWORD>(rate);
  h.channels = static_cast<WORD>(channels);
  h.bitsPerSample = static_cast<WORD>(bits);
  h.Recalculate();
  return h;
}

// Runs interleaved 16-bit frames through an initialised engine, cut into
// blocks of the given sizes (repeated), and flushes.
std::vector<std::int16_t> RunEngine(CEqualizerEngine& e, const std::vector<std::int16_t>& x, int channels,
                                    const std::vector<int>& cuts = {CEqualizerEngine::kBlock}) {
  std::vector<std::int16_t> y;
  std::vector<std::int16_t> out(static_cast<size_t>(CEqualizerEngine::kBlock) * channels);
  const long frames = static_cast<long>(x.size()) / channels;
  size_t k = 0;
  for (long at = 0; at < frames;) {
    const int n = static_cast<int>(std::min<long>(cuts[k++ % cuts.size()], frames - at));
    const int m = e.ProcessBlock(&x[static_cast<size_t>(at) * channels], n, out.data());
    y.insert(y.end(), out.begin(), out.begin() + static_cast<long>(m) * channels);
    at += n;
  }
  for (int m; (m = e.FlushBlock(out.data())) > 0;)
    y.insert(y.end(), out.begin(), out.begin() + static_cast<long>(m) * channels);
  return y;
}

CEqualizerSoundProcessorParams SingleBand(int band, int userDb) {
  CEqualizerSoundProcessorParams p;
  p.m_nBandValues[band] = static_cast<std::int16_t>(-userDb);
  return p;
}

// Gain at each frequency of a multi-tone signal through the engine (mono
// 16-bit), by Hann-windowed projection over the steady middle part.
std::vector<double> MeasureGains(int rate, const CEqualizerSoundProcessorParams& p,
                                 const std::vector<double>& freqs) {
  CEqualizerEngine e;
  EXPECT_TRUE(e.InitWithHeader(Header(rate, 1, 16), p));
  const int settle = rate / 4, window = rate, total = settle + window + rate / 4;
  std::vector<double> xd(total, 0.0);
  for (double f : freqs) {
    if (f <= 0) continue;
    for (int t = 0; t < total; ++t) xd[t] += 1000.0 * std::sin(kTwoPi * f / rate * t);
  }
  std::vector<std::int16_t> x(total);
  for (int t = 0; t < total; ++t) x[t] = static_cast<std::int16_t>(std::lround(xd[t]));
  const std::vector<std::int16_t> y = RunEngine(e, x, 1);
  EXPECT_EQ(y.size(), x.size());
  std::vector<double> gains;
  for (double f : freqs) {
    if (f <= 0) {
      gains.push_back(NAN);
      continue;
    }
    std::complex<double> in, out;
    for (int t = settle; t < settle + window; ++t) {
      const double w = 0.5 - 0.5 * std::cos(kTwoPi * (t - settle) / window);
      const std::complex<double> ph = std::polar(w, -kTwoPi * f / rate * t);
      in += xd[t] * ph;
      out += static_cast<double>(y[t]) * ph;
    }
    gains.push_back(std::abs(out) / std::abs(in));
  }
  return gains;
}

TEST(Equalizer, SingleBandsReadAsSetAtTheirCentres) {
  for (int rate : {8000, 22050, 44100, 48000}) {
    const std::vector<double> centres = BandCentres(rate);
    const int bands = GetEqualizerLayout(static_cast<float>(rate)).bands;
    ASSERT_EQ(static_cast<int>(centres.size()), bands);
    for (int band = 0; band < bands; ++band) {
      for (int setting : {6, -6}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, band " << band + 1 << " at " << setting << " dB");
        const std::vector<double> g = MeasureGains(rate, SingleBand(band, setting), centres);
        for (int i = 0; i < bands; ++i) {
          if (std::isnan(g[i])) continue;
          if (i == band) {
            EXPECT_NEAR(Db(g[i]), setting, 0.5) << "own centre " << centres[i] << " Hz";
          } else if (std::abs(i - band) > 1) {
            EXPECT_NEAR(Db(g[i]), 0.0, 0.5) << "centre " << centres[i] << " Hz";
          }
        }
      }
    }
  }
}

// The literal summing form on the same multi-tone signal (mono 16-bit).
std::vector<double> MeasureLiteralGains(int rate, const CEqualizerSoundProcessorParams& p,
                                        const std::vector<double>& freqs) {
  CEqualizerEngine gains;  // for the record's linear gains
  EXPECT_TRUE(gains.InitWithHeader(Header(rate, 1, 16), p));
  float g[10];
  for (int i = 0; i < 10; ++i) g[i] = gains.GetBandGain(i);
  F_equalizer bank(static_cast<float>(rate), mod_mono);
  const int settle = rate / 4, window = rate, total = settle + window;
  std::vector<double> xd(total, 0.0);
  for (double f : freqs) {
    if (f <= 0) continue;
    for (int t = 0; t < total; ++t) xd[t] += 1000.0 * std::sin(kTwoPi * f / rate * t);
  }
  std::vector<std::int16_t> x(total), y(total);
  for (int t = 0; t < total; ++t) x[t] = static_cast<std::int16_t>(std::lround(xd[t]));
  std::vector<float> acc(CEqualizerEngine::kBlock);
  for (int at = 0; at < total; at += CEqualizerEngine::kBlock) {
    const int n = std::min(CEqualizerEngine::kBlock, total - at);
    bank.filtering(g, mod_16bit, &x[at], 0, n, &y[at], acc.data(), 0, gains.GetMasterGainFactor());
  }
  std::vector<double> out;
  for (double f : freqs) {
    if (f <= 0) {
      out.push_back(NAN);
      continue;
    }
    std::complex<double> a, b;
    for (int t = settle; t < total; ++t) {
      const double w = 0.5 - 0.5 * std::cos(kTwoPi * (t - settle) / window);
      const std::complex<double> ph = std::polar(w, -kTwoPi * f / rate * t);
      a += xd[t] * ph;
      b += static_cast<double>(y[t]) * ph;
    }
    out.push_back(std::abs(b) / std::abs(a));
  }
  return out;
}

// Prints the response tables of docs/ARCHITECTURE.md:
//   equalizer_test --gtest_also_run_disabled_tests --gtest_filter=*ResponseTables*
TEST(Equalizer, DISABLED_ResponseTables) {
  const int rate = 44100;
  const std::vector<double> centres = BandCentres(rate);
  const char* names[] = {"31.5", "63", "125", "250", "500", "1k", "2k", "4k", "8k", "16k"};
  std::printf("\n| rate (Hz) | look-ahead (frames) | (ms) |\n|---:|---:|---:|\n");
  for (int r : {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000, 192000})
    std::printf("| %d | %d | %.0f |\n", r, CZeroPhaseEqualizerBank::LookAheadFor(static_cast<float>(r)),
                1000.0 * CZeroPhaseEqualizerBank::LookAheadFor(static_cast<float>(r)) / r);
  for (int form = 0; form < 2; ++form) {
    std::printf("\n%s form, %d Hz, one band at +6 dB, level in dB at each band centre\n\n",
                form == 0 ? "Literal summing" : "Zero-phase (engine)", rate);
    std::printf("| band set |");
    for (double c : centres) std::printf(" %.0f Hz |", c);
    std::printf("\n|---|");
    for (size_t i = 0; i < centres.size(); ++i) std::printf("---:|");
    std::printf("\n");
    for (int band = 0; band < 10; ++band) {
      const CEqualizerSoundProcessorParams p = SingleBand(band, 6);
      const std::vector<double> g =
          form == 0 ? MeasureLiteralGains(rate, p, centres) : MeasureGains(rate, p, centres);
      std::printf("| %s |", names[band]);
      for (double v : g) std::printf(" %+.2f |", Db(v));
      std::printf("\n");
    }
  }
}

TEST(Equalizer, EqualBandsScaleTheSignalAndMasterAddsItsGain) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 3000.0);
  std::vector<std::int16_t> x(2 * 30000);
  for (auto& s : x) s = static_cast<std::int16_t>(std::clamp(noise(rng), -12000.0, 12000.0));
  struct Case {
    int band;
    int master;
    double expectedGain;
  };
  const Case cases[] = {
      {3, 0, std::pow(0.891250938, 3)},
      {-6, 0, std::pow(1.122018454470339, 6)},
      {0, 6, std::pow(10.0, 0.3)},
      {-2, -4, std::pow(1.122018454470339, 2) * std::pow(10.0, -0.2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "band values " << c.band << ", master " << c.master);
    CEqualizerSoundProcessorParams p;
    for (auto& v : p.m_nBandValues) v = static_cast<std::int16_t>(c.band);
    p.m_nMasterGain = static_cast<std::int16_t>(c.master);
    CEqualizerEngine e;
    ASSERT_TRUE(e.InitWithHeader(Header(44100, 2, 16), p));
    const std::vector<std::int16_t> y = RunEngine(e, x, 2);
    ASSERT_EQ(y.size(), x.size());
    // The frame lines up with its input; the 1e-5 weights of the low-passes
    // and truncation stay within two codes.
    for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], x[i] * c.expectedGain, 2.0) << "sample " << i;
  }
}

TEST(Equalizer, ImpulseComesOutCentredAndSymmetric) {
  CEqualizerSoundProcessorParams p = SingleBand(5, 6);
  p.m_nBandValues[2] = 4;
  CEqualizerEngine e;
  ASSERT_TRUE(e.InitWithHeader(Header(44100, 1, 16), p));
  std::vector<std::int16_t> x(20000, 0);
  x[1000] = 20000;
  const std::vector<std::int16_t> y = RunEngine(e, x, 1);
  ASSERT_EQ(y.size(), x.size());
  const auto peak =
      std::max_element(y.begin(), y.end(), [](int a, int b) { return std::abs(a) < std::abs(b); });
  EXPECT_EQ(peak - y.begin(), 1000);
  for (int t = 1; t < 1000; ++t) ASSERT_NEAR(y[1000 + t], y[1000 - t], 1) << t;
}

TEST(Equalizer, OutputDoesNotDependOnBlockCutting) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> sample(-9000, 9000);
  CEqualizerSoundProcessorParams p = SingleBand(1, 9);
  p.m_nBandValues[7] = 5;
  p.m_nMasterGain = 2;
  for (int channels : {1, 2}) {
    std::vector<std::int16_t> x(static_cast<size_t>(50000) * channels);
    for (auto& s : x) s = static_cast<std::int16_t>(sample(rng));
    CEqualizerEngine a, b;
    ASSERT_TRUE(a.InitWithHeader(Header(32000, channels, 16), p));
    ASSERT_TRUE(b.InitWithHeader(Header(32000, channels, 16), p));
    const std::vector<std::int16_t> whole = RunEngine(a, x, channels);
    const std::vector<std::int16_t> cut = RunEngine(b, x, channels, {1, 4096, 777, 3000, 2, 4095});
    ASSERT_EQ(whole.size(), x.size());
    EXPECT_EQ(whole, cut) << channels << " channels";
  }
}

TEST(Equalizer, StreamingMatchesWholeSignalZeroPhaseFiltering) {
  // The whole-signal reference: each low-pass forward over the input and a
  // long silent tail, then backward from the far end — once with the filter's
  // own single-precision passes (the difference is then the start-up error of
  // the streamed backward passes) and once in double precision.
  const int rate = 48000;
  const CEqualizerSoundProcessorParams p = SingleBand(1, 6);
  CEqualizerEngine e;
  ASSERT_TRUE(e.InitWithHeader(Header(rate, 1, 16), p));
  const int L = e.GetLookAhead();
  const int n = 30000;
  std::vector<std::int16_t> x(n);
  const double f = BandCentres(rate)[0];
  for (int t = 0; t < n; ++t)
    x[t] = static_cast<std::int16_t>(std::lround(16000 * std::sin(kTwoPi * f / rate * t)));
  const std::vector<std::int16_t> y = RunEngine(e, x, 1);

  const EqualizerLayout layout = GetEqualizerLayout(rate);
  const int padded = n + 6 * L;
  std::vector<double> single(padded, 0.0), dbl(padded, 0.0);
  for (int t = 0; t < n; ++t) single[t] = dbl[t] = e.GetBandGain(layout.filters) * x[t];
  for (int j = 0; j < layout.filters; ++j) {
    F_lowpass_Butte lp(mod_mono, 8, GetEqualizerEdgeOmega(rate, j));
    float w = e.GetBandGain(j) - e.GetBandGain(j + 1);
    if (w == 0.0f) w = 1e-5f;

    std::vector<float> vf(padded, 0.0f), fwd(padded), back(padded);
    for (int t = 0; t < n; ++t) vf[t] = x[t];
    lp.filteringFloat(vf.data(), fwd.data(), padded);
    lp.filteringFloatBackward(fwd.data(), back.data(), padded);
    for (int t = 0; t < padded; ++t) single[t] += w * back[t];

    std::vector<double> v(padded, 0.0);
    for (int t = 0; t < n; ++t) v[t] = x[t];
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < lp.GetSectionCount(); ++i) {
        double b[3], a[2], u1 = 0, u2 = 0, y1 = 0, y2 = 0;
        lp.GetSection(i, b, a);
        for (int k = 0; k < padded; ++k) {
          const int t = pass == 0 ? k : padded - 1 - k;
          const double out = b[0] * v[t] + b[1] * u1 + b[2] * u2 - a[0] * y1 - a[1] * y2;
          u2 = u1, u1 = v[t], y2 = y1, y1 = out;
          v[t] = out;
        }
      }
    }
    for (int t = 0; t < padded; ++t) dbl[t] += w * v[t];
  }
  double worstSingle = 0, worstDouble = 0;
  for (int t = 0; t < n; ++t) {
    worstSingle = std::max(worstSingle, std::abs(y[t] - single[t]));
    worstDouble = std::max(worstDouble, std::abs(y[t] - dbl[t]));
  }
  // −80 dB of the 16000 amplitude is 1.6; truncation adds up to one code.
  EXPECT_LT(worstSingle, 1.0 + 1.6);
  // Single-precision state at the lowest edge: within −60 dB of exact.
  EXPECT_LT(worstDouble, 16.0);
}

TEST(Equalizer, LowRatesUseFewerBandsAndScaledEdges) {
  // Each edge is a −3 dB point at 1.3 × nominal × k Hz.
  struct Case {
    int rate;
    int bands;
    int filter;
    double edgeHz;
  };
  const Case cases[] = {
      {48000, 10, 5, 1300.0},
      {48000, 10, 0, 40.95},
      {32000, 10, 5, 1300.0 * 32000 / 44100},
      {44100, 10, 8, 10400.0},
      {22050, 9, 7, 5200.0},
      {8000, 8, 0, 40.95 * 8000 / 11025},
      {8000, 8, 6, 2600.0 * 8000 / 11025},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, low-pass " << c.filter);
    EXPECT_EQ(GetEqualizerLayout(static_cast<float>(c.rate)).bands, c.bands);
    F_lowpass_Butte lp(mod_mono, 8, GetEqualizerEdgeOmega(static_cast<float>(c.rate), c.filter));
    // |H| at the edge from the sections' transfer functions.
    const std::complex<double> z = std::polar(1.0, -kTwoPi * c.edgeHz / c.rate);
    std::complex<double> h = 1.0;
    for (int i = 0; i < lp.GetSectionCount(); ++i) {
      double b[3], a[2];
      lp.GetSection(i, b, a);
      h *= (b[0] + b[1] * z + b[2] * z * z) / (1.0 + a[0] * z + a[1] * z * z);
    }
    EXPECT_NEAR(Db(std::abs(h)), -3.01, 0.02);
  }
  // At 8 kHz values 8 and 9 are ignored: only seven low-passes, top band 8.
  CEqualizerSoundProcessorParams p;
  p.m_nBandValues[8] = 15;
  p.m_nBandValues[9] = -15;
  CEqualizerEngine e;
  ASSERT_TRUE(e.InitWithHeader(Header(8000, 1, 16), p));
  std::vector<std::int16_t> x(20000);
  std::mt19937 rng(1);
  for (auto& s : x) s = static_cast<std::int16_t>(std::uniform_int_distribution<int>(-8000, 8000)(rng));
  const std::vector<std::int16_t> y = RunEngine(e, x, 1);
  for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], x[i], 1.0) << i;
}

TEST(Equalizer, LinearPhaseGainsPerPassInFileModeOnly) {
  CEqualizerSoundProcessorParams p;
  for (auto& v : p.m_nBandValues) v = -6;
  p.m_nLinearPhase = 1;
  p.m_nMasterGain = 4;
  CEqualizerEngine file;
  ASSERT_TRUE(file.InitWithHeader(Header(44100, 1, 16), p));
  EXPECT_TRUE(file.IsLinearPhase());
  EXPECT_FLOAT_EQ(file.GetBandGain(0), static_cast<float>(std::sqrt(std::pow(1.122018454470339, 6))));
  EXPECT_FLOAT_EQ(file.GetMasterGainFactor(), static_cast<float>(std::pow(10.0, 0.1)));

  // On a processor's buffers the renderer makes the two passes with halved
  // values, so the engine applies them as they are.
  CEqualizerEngine buffer;
  buffer.m_bConnected = 1;
  ASSERT_TRUE(buffer.InitWithHeader(Header(44100, 1, 16), p));
  EXPECT_FALSE(buffer.IsLinearPhase());
  EXPECT_FLOAT_EQ(buffer.GetBandGain(0), static_cast<float>(std::pow(1.122018454470339, 6)));
  EXPECT_FLOAT_EQ(buffer.GetMasterGainFactor(), static_cast<float>(std::pow(10.0, 0.2)));
}

TEST(Equalizer, BypassDelaysTheInputExactly) {
  CEqualizerEngine e;
  ASSERT_TRUE(e.InitWithHeader(Header(44100, 2, 16), SingleBand(4, 12)));
  e.m_bByPass = 1;
  std::vector<std::int16_t> x(2 * 20000);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<std::int16_t>((i * 7919) % 60000 - 30000);
  EXPECT_EQ(RunEngine(e, x, 2), x);
  EXPECT_EQ(e.m_bClipDetected, 0);
}

TEST(Equalizer, EightBitSamplesAndClipping) {
  CEqualizerSoundProcessorParams p;
  for (auto& v : p.m_nBandValues) v = -6;  // about twice the level
  CEqualizerEngine e;
  ASSERT_TRUE(e.InitWithHeader(Header(22050, 1, 8), p));
  std::vector<std::uint8_t> x(9000), out(CEqualizerEngine::kBlock), y;
  for (size_t t = 0; t < x.size(); ++t)
    x[t] = static_cast<std::uint8_t>(128 + std::lround(100 * std::sin(0.01 * t)));
  for (size_t at = 0; at < x.size(); at += CEqualizerEngine::kBlock) {
    const int n = static_cast<int>(std::min<size_t>(CEqualizerEngine::kBlock, x.size() - at));
    const int m = e.ProcessBlock(&x[at], n, out.data());
    y.insert(y.end(), out.begin(), out.begin() + m);
  }
  for (int m; (m = e.FlushBlock(out.data())) > 0;) y.insert(y.end(), out.begin(), out.begin() + m);
  ASSERT_EQ(y.size(), x.size());
  EXPECT_EQ(e.m_bClipDetected, 1);
  EXPECT_EQ(*std::max_element(y.begin(), y.end()), 255);
  EXPECT_EQ(*std::min_element(y.begin(), y.end()), 0);
  EXPECT_NEAR(y[2000], 128 + std::clamp(1.995 * (x[2000] - 128), -128.0, 127.0), 1.5);
}

TEST(Equalizer, UnusableFormatIsRefused) {
  CEqualizerEngine e;
  EXPECT_EQ(e.InitWithHeader(Header(0, 1, 16), CEqualizerSoundProcessorParams()), 0);
  EXPECT_EQ(e.InitWithHeader(Header(44100, 3, 16), CEqualizerSoundProcessorParams()), 0);
  std::int16_t in[4] = {}, out[4] = {};
  EXPECT_EQ(e.ProcessBlock(in, 4, out), 0);
}

TEST(Equalizer, FileModeKeepsTheLengthAndTheEightBitFormat) {
  testsupport::TempDir dir;
  const std::string in = dir.File("in.wav"), out = dir.File("out.wav");
  const int frames = 3 * CEqualizerEngine::kBlock + 123;
  std::vector<std::uint8_t> x(2 * static_cast<size_t>(frames));
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<std::uint8_t>(128 + std::lround(60 * std::sin(0.003 * i)));
  const WAVEHEADERSTRUCT hdr = Header(22050, 2, 8);
  {
    CWaveFile f;
    ASSERT_TRUE(f.Open(in.c_str(), CWaveFile::modeWaveCreate));
    ASSERT_TRUE(f.SetHeader(hdr));
    ASSERT_EQ(f.Write(x.data(), frames), frames);
    ASSERT_TRUE(f.Close());
  }
  const CEqualizerSoundProcessorParams p = SingleBand(2, 5);
  {
    CWaveFile src, dst;
    ASSERT_TRUE(src.Open(in.c_str(), CWaveFile::modeWaveRead));
    src.SetConvert8(1);  // the engine switches this off: it works on the 8-bit samples
    ASSERT_TRUE(dst.Open(out.c_str(), CWaveFile::modeWaveCreate));
    ASSERT_TRUE(dst.SetHeader(hdr));
    CEqualizerEngine e;
    e.m_pInputFile = &src;
    e.m_pOutputFile = &dst;
    ASSERT_TRUE(e.Init(p));
    EXPECT_EQ(e.m_hdrIn.bitsPerSample, 8);
    e.Run();
    e.Free();
    ASSERT_TRUE(dst.Close());
  }
  // The same frames as the block path gives in memory.
  CEqualizerEngine mem;
  ASSERT_TRUE(mem.InitWithHeader(hdr, p));
  std::vector<std::uint8_t> expected, block(2 * CEqualizerEngine::kBlock);
  for (int at = 0; at < frames; at += CEqualizerEngine::kBlock) {
    const int n = std::min(CEqualizerEngine::kBlock, frames - at);
    const int m = mem.ProcessBlock(&x[2 * static_cast<size_t>(at)], n, block.data());
    expected.insert(expected.end(), block.begin(), block.begin() + 2 * m);
  }
  for (int m; (m = mem.FlushBlock(block.data())) > 0;)
    expected.insert(expected.end(), block.begin(), block.begin() + 2 * m);

  CWaveFile result;
  ASSERT_TRUE(result.Open(out.c_str(), CWaveFile::modeWaveRead));
  EXPECT_EQ(result.GetHeader(true).bitsPerSample, 8);
  ASSERT_EQ(result.GetDataLength(), frames);
  std::vector<std::uint8_t> y(x.size());
  ASSERT_EQ(result.Read(y.data(), frames), frames);
  EXPECT_EQ(y, expected);
}

// ---------------------------------------------------------------- record

std::vector<std::uint8_t> Store(const CSoundProcessorParams& p) {
  std::vector<std::uint8_t> bytes;
  CMemFile f(&bytes);
  CArchive ar(&f, CArchive::store);
  p.SerializeOut(ar);
  return bytes;
}

TEST(EqualizerParams, RecordsThatDifferCompareUnequal) {
  const CEqualizerSoundProcessorParams base;
  auto changed = [&](auto edit) {
    CEqualizerSoundProcessorParams p = base;
    edit(p);
    return p;
  };
  const CEqualizerSoundProcessorParams variants[] = {
      changed([](auto& p) { p.m_nBandValues[9] = 1; }), changed([](auto& p) { p.m_nBandValues[0] = -1; }),
      changed([](auto& p) { p.m_nMasterGain = 3; }),    changed([](auto& p) { p.m_nLinearPhase = 1; }),
      changed([](auto& p) { p.m_nBandCount = 9; }),
  };
  for (const auto& v : variants) {
    EXPECT_FALSE(v == base);
    CEqualizerSoundProcessorParams copy;
    static_cast<CSoundProcessorParams&>(copy) = v;
    EXPECT_TRUE(copy == v);
  }
}

TEST(EqualizerParams, ArchiveRoundTripAndForeignTags) {
  CEqualizerSoundProcessorParams p;
  for (int i = 0; i < 10; ++i) p.m_nBandValues[i] = static_cast<std::int16_t>(i - 5);
  p.m_nLinearPhase = 1;
  p.m_nMasterGain = -7;
  std::vector<std::uint8_t> bytes = Store(p);
  ASSERT_EQ(bytes.size(), 4u * 14);
  EXPECT_EQ(bytes[0], 32);
  {
    CMemFile f(&bytes);
    CArchive ar(&f, CArchive::load);
    CEqualizerSoundProcessorParams q;
    q.Serialize(ar);
    EXPECT_TRUE(q == p);
  }
  // A foreign tag: that many bytes are skipped, the record keeps its values.
  std::vector<std::uint8_t> foreign = {12, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x2A, 0, 0, 0};
  {
    CMemFile f(&foreign);
    CArchive ar(&f, CArchive::load);
    CEqualizerSoundProcessorParams q = p;
    q.SerializeIn(ar);
    EXPECT_TRUE(q == p);
    std::int32_t next = 0;
    ar >> next;
    EXPECT_EQ(next, 42);
  }
  // Twelve stored bands: all are read, ten kept.
  std::vector<std::uint8_t> twelve;
  {
    CMemFile f(&twelve);
    CArchive ar(&f, CArchive::store);
    ar << std::int32_t{32} << std::int32_t{12};
    for (int i = 0; i < 12; ++i) ar << std::int32_t{i};
    ar << std::int32_t{0} << std::int32_t{5} << std::int32_t{0x2A};
  }
  {
    CMemFile f(&twelve);
    CArchive ar(&f, CArchive::load);
    CEqualizerSoundProcessorParams q;
    q.SerializeIn(ar);
    EXPECT_EQ(q.m_nBandCount, 10);
    EXPECT_EQ(q.m_nBandValues[9], 9);
    EXPECT_EQ(q.m_nMasterGain, 5);
    std::int32_t next = 0;
    ar >> next;
    EXPECT_EQ(next, 42);
  }
}

TEST(EqualizerParams, LinearPhaseHalvesTowardZero) {
  CEqualizerSoundProcessorParams p;
  p.m_nBandValues[0] = -7;
  p.m_nBandValues[1] = 7;
  p.m_nBandValues[2] = -1;
  p.m_nMasterGain = 5;
  CEqualizerSoundProcessorParams off = p;
  off.ApplyLinearPhase();
  EXPECT_TRUE(off == p);
  p.m_nLinearPhase = 1;
  p.ApplyLinearPhase();
  EXPECT_EQ(p.m_nBandValues[0], -3);
  EXPECT_EQ(p.m_nBandValues[1], 3);
  EXPECT_EQ(p.m_nBandValues[2], 0);
  EXPECT_EQ(p.m_nMasterGain, 2);
}

TEST(EqualizerParams, TableSpeaksDecibelsAsBoosts) {
  CEqualizerSoundProcessorParams p;
  const ParamTable table = p.GetParamTable();
  ASSERT_EQ(table.size(), 12u);
  const ParamDescriptor* band1 = FindParam(table, "band1");
  const ParamDescriptor* band10 = FindParam(table, "band10");
  const ParamDescriptor* master = FindParam(table, "master");
  const ParamDescriptor* linear = FindParam(table, "linear-phase");
  ASSERT_TRUE(band1 && band10 && master && linear);
  EXPECT_EQ(band1->minValue, -15.0);
  EXPECT_EQ(band1->maxValue, 15.0);
  band1->set(p, 6);
  band10->set(p, -4);
  master->set(p, -3);
  linear->set(p, 1);
  EXPECT_EQ(p.m_nBandValues[0], -6);
  EXPECT_EQ(p.m_nBandValues[9], 4);
  EXPECT_EQ(p.m_nMasterGain, -3);
  EXPECT_EQ(p.m_nLinearPhase, 1);
  EXPECT_EQ(band1->get(p), 6.0);
  EXPECT_EQ(master->get(p), -3.0);
  // And the engine boosts what the table calls a boost.
  p.m_nLinearPhase = 0;
  CEqualizerEngine e;
  ASSERT_TRUE(e.InitWithHeader(Header(44100, 1, 16), p));
  EXPECT_GT(e.GetBandGain(0), 1.9f);
}

// ---------------------------------------------------------------- processor

TEST(EqualizerProcessor, FixedAnswers) {
  CObject* obj = CRuntimeClass::CreateObject("CEqualizerSoundProcessor");
  ASSERT_NE(obj, nullptr);
  std::unique_ptr<CEqualizerSoundProcessor> proc(static_cast<CEqualizerSoundProcessor*>(obj));
  EXPECT_EQ(proc->GetToolName(), CString("Equalizer"));
  EXPECT_EQ(proc->GetParametersSize(), 32);
  EXPECT_EQ(proc->CanByPass(), 1);
  std::unique_ptr<CSoundProcessorParams> rec(proc->CreateParameters());
  EXPECT_EQ(rec->GetSize(), 32);
  EXPECT_EQ(rec->HasLinearPhase(), 1);

  tWAVEFORMATEX fmt = Header(44100, 2, 16);
  ASSERT_EQ(proc->SetInputFormat(fmt, false), 1);
  ASSERT_NE(proc->GetEngine(), nullptr);
  EXPECT_EQ(proc->GetEngine()->UseBuffer(), 1);
  EXPECT_EQ(proc->GetTailZeros(), CZeroPhaseEqualizerBank::LookAheadFor(44100) + 4096);

  CEqualizerSoundProcessorParams p = SingleBand(3, 5);
  proc->ParametersChanged(&p);
  CEqualizerSoundProcessorParams back;
  proc->GetParameters(&back);
  EXPECT_TRUE(back == p);
  proc->ByPass(1);
  EXPECT_EQ(proc->GetEngine()->m_bByPass, 1);
  proc->BreakProcessing();
  EXPECT_EQ(proc->GetEngine()->m_bStop, 1);
}

TEST(EqualizerProcessor, RenderedFileMatchesTheEngineFrameForFrame) {
  testsupport::TempDir dir;
  const std::string in = dir.File("in.wav"), out = dir.File("out.wav");
  const int frames = 50000;
  std::vector<std::int16_t> x(2 * static_cast<size_t>(frames));
  std::mt19937 rng(5);
  for (auto& s : x) s = static_cast<std::int16_t>(std::uniform_int_distribution<int>(-6000, 6000)(rng));
  const WAVEHEADERSTRUCT hdr = Header(44100, 2, 16);
  {
    CWaveFile f;
    ASSERT_TRUE(f.Open(in.c_str(), CWaveFile::modeWaveCreate));
    ASSERT_TRUE(f.SetHeader(hdr));
    ASSERT_EQ(f.Write(x.data(), frames), frames);
    ASSERT_TRUE(f.Close());
  }
  CEqualizerSoundProcessorParams p = SingleBand(6, -4);
  p.m_nBandValues[1] = -3;
  CSoundProcessor* proc = CSoundProcessor::BeginThread(RUNTIME_CLASS(CEqualizerSoundProcessor));
  ASSERT_NE(proc, nullptr);
  ASSERT_EQ(RunProcessor(proc, &p, in.c_str(), out.c_str(), nullptr), RUN_COMPLETED);

  CEqualizerEngine mem;
  ASSERT_TRUE(mem.InitWithHeader(hdr, p));
  const std::vector<std::int16_t> expected = RunEngine(mem, x, 2);
  CWaveFile result;
  ASSERT_TRUE(result.Open(out.c_str(), CWaveFile::modeWaveRead));
  ASSERT_EQ(result.GetDataLength(), frames);
  std::vector<std::int16_t> y(x.size());
  ASSERT_EQ(result.Read(y.data(), frames), frames);
  EXPECT_EQ(y, expected);
}

}  // namespace
