// The graphic equalizer: band gains measured from the bank's impulse
// response, alignment and symmetry, agreement with double-precision
// zero-phase filtering, independence of block cutting, gain changes at hop
// boundaries, the record and the processor's fixed answers.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include "effects/Equalizer.h"
#include "platform/core/Archive.h"
#include "support/RecordBytes.h"
#include "platform/core/File.h"
#include "platform/wavefile/WaveFile.h"
#include "support/TestSupport.h"
#include "support/WaveFiles.h"

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Converts an amplitude ratio to decibels, so a gain of 2 reads 6.02 and a gain of 0.5 reads
// −6.02. A gain of zero gives minus infinity, which fails a near-comparison instead of slipping
// through.
double Db(double g) { return 20.0 * std::log10(g); }

// The centre of each band: the geometric middle between its two −3 dB edges;
// an octave below the lowest edge and above the highest (0 when that is not
// below Nyquist).
std::vector<double> BandCentres(double fs) {
  const EqualizerLayout layout = GetEqualizerLayout(static_cast<float>(fs));
  std::vector<double> edges;
  // The nominal edge is not the −3 dB point: the low-pass is 3 dB down at 1.3 times it. For the
  // first filter at 48 kHz that is 1.3 × 31.5 = 40.95 Hz.
  for (int j = 0; j < layout.filters; ++j) edges.push_back(1.3 * kEqualizerEdges[j] * layout.scale);
  std::vector<double> centres{edges.front() / 2};
  // Two edges at 1300 and 2600 Hz give a centre of √(1300 × 2600) ≈ 1838 Hz, half an octave from
  // either one. With the entries added before and after this loop, the list is one longer than the
  // number of low-passes.
  for (size_t j = 1; j < edges.size(); ++j) centres.push_back(std::sqrt(edges[j - 1] * edges[j]));
  centres.push_back(2 * edges.back() < fs / 2 ? 2 * edges.back() : 0.0);
  return centres;
}

using testsupport::Header;

// Runs interleaved 16-bit frames through an initialised engine, cut into
// blocks of the given sizes (repeated), and flushes.
std::vector<std::int16_t> RunEngine(CEqualizerEngine& e, const std::vector<std::int16_t>& x, int channels,
                                    const std::vector<int>& cuts = {CEqualizerEngine::kBlock}) {
  std::vector<std::int16_t> y;
  // Holds one block of output, so the loops below rely on a call returning at most kBlock frames.
  std::vector<std::int16_t> out(static_cast<size_t>(CEqualizerEngine::kBlock) * channels);
  const long frames = static_cast<long>(x.size()) / channels;
  size_t k = 0;
  for (long at = 0; at < frames;) {
    // Cycles through the cuts and shortens the last one to what remains. With {1, 4096, 777, 3000,
    // 2, 4095} a cycle is 11971 frames; after four cycles of a 50000-frame signal 2116 are left,
    // taken as 1 and then 2115.
    const int n = static_cast<int>(std::min<long>(cuts[k++ % cuts.size()], frames - at));
    // The returned count may differ from n, since the engine holds frames back for its look-ahead.
    // Just the m frames it reports are copied; the rest of the buffer is left over from earlier
    // calls.
    const int m = e.ProcessBlock(&x[static_cast<size_t>(at) * channels], n, out.data());
    y.insert(y.end(), out.begin(), out.begin() + static_cast<long>(m) * channels);
    at += n;
  }
  // The held-back frames come out here, in as many calls as the engine needs; a return of 0 ends
  // the stream. Without this loop the result would be shorter than the input.
  for (int m; (m = e.FlushBlock(out.data())) > 0;)
    y.insert(y.end(), out.begin(), out.begin() + static_cast<long>(m) * channels);
  return y;
}

// Builds a record with one band set and the others at their defaults. The band index starts at 0,
// and userDb is positive for a boost.
CEqualizerSoundProcessorParams SingleBand(int band, int userDb) {
  CEqualizerSoundProcessorParams p;
  // The record stores the opposite sign: a boost of 6 dB is kept as −6.
  p.m_nBandValues[band] = static_cast<std::int16_t>(-userDb);
  return p;
}

// The engine's response as taps: a unit impulse through a bank of its
// response, index L being the impulse's own frame.
std::vector<double> ImpulseResponse(const CEqualizerEngine& e) {
  // Filters with the response the engine computed, but in floating point and without the engine's
  // conversion to integer samples, so gains can be read to hundredths of a decibel.
  CZeroPhaseEqualizerBank bank(*e.GetResponse());
  bank.Reset();
  const int L = bank.GetLookAhead();
  // With 2L + 1 frames and the impulse at index L, the output covers offsets −L to +L, which is
  // the whole two-sided response.
  std::vector<float> x(2 * static_cast<size_t>(L) + 1, 0.0f), out(CZeroPhaseEqualizerBank::kHop);
  x[L] = 1.0f;
  std::vector<double> y;
  for (size_t at = 0; at < x.size(); at += CZeroPhaseEqualizerBank::kHop) {
    const int n = static_cast<int>(std::min<size_t>(CZeroPhaseEqualizerBank::kHop, x.size() - at));
    const int m = bank.Process(&x[at], n, out.data(), false);
    y.insert(y.end(), out.begin(), out.begin() + m);
  }
  // The tail of the response is still inside the bank after the last input hop, so it is drained
  // until a call yields nothing.
  for (int m; (m = bank.Flush(out.data(), false)) > 0;) y.insert(y.end(), out.begin(), out.begin() + m);
  // GainAt takes the middle index as time zero, so one lost or extra sample would shift the phase
  // reference.
  EXPECT_EQ(y.size(), x.size());
  return y;
}

// |Σ y[t]·e^{−iω(t − L)}| at f Hz: the gain of taps centred on index L.
double GainAt(const std::vector<double>& taps, double f, int rate) {
  // For the odd length 2L + 1 the integer division gives exactly L, the index of the impulse.
  const int L = static_cast<int>(taps.size() / 2);
  std::complex<double> sum;
  for (size_t t = 0; t < taps.size(); ++t)
    sum += taps[t] * std::polar(1.0, -kTwoPi * f / rate * (static_cast<double>(t) - L));
  // The magnitude discards the sign of the sum, so this measures gain and not polarity.
  return std::abs(sum);
}

// For four sample rates, sets one band at a time to +6 or −6 dB and measures the gain at the
// centres of all bands: the set band must show its setting and the others must stay at 0 dB.
TEST(Equalizer, SingleBandsReadAsSetAtTheirCentres) {
  for (int rate : {8000, 22050, 44100, 48000}) {
    const std::vector<double> centres = BandCentres(rate);
    const int bands = GetEqualizerLayout(static_cast<float>(rate)).bands;
    // N low-passes split the spectrum into N + 1 bands, so this also checks that the layout's two
    // counts agree.
    ASSERT_EQ(static_cast<int>(centres.size()), bands);
    for (int band = 0; band < bands; ++band) {
      for (int setting : {6, -6}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, band " << band + 1 << " at " << setting << " dB");
        CEqualizerEngine e;
        ASSERT_TRUE(e.InitWithHeader(Header(rate, 1, 16), SingleBand(band, setting)));
        const std::vector<double> taps = ImpulseResponse(e);
        for (int i = 0; i < bands; ++i) {
          // A centre of 0 marks a top band whose centre would not lie below Nyquist, so there is
          // no frequency to measure.
          if (centres[i] <= 0) continue;
          const double db = Db(GainAt(taps, centres[i], rate));
          // Half an octave from either edge a neighbour's 16th-order
          // magnitude has fallen to a few hundredths of a dB.
          if (i == band) {
            // The cut is the tighter case. With edges half an octave away, each edge low-pass
            // leaks about 1/(1 + 2^8) = 1/257, so −6 dB reads 1 − 0.4988 × (1 − 2/257) ≈ 0.505, or
            // −5.93 dB, while +6 dB reads about 5.97.
            EXPECT_NEAR(db, setting, 0.1) << "own centre " << centres[i] << " Hz";
          } else {
            // An adjacent band sees the same leak once: 1 + 0.995/257 ≈ 1.0039, or 0.03 dB. Bands
            // further away must be ten times closer to zero than the limit for neighbours.
            EXPECT_NEAR(db, 0.0, std::abs(i - band) > 1 ? 0.01 : 0.1) << "centre " << centres[i] << " Hz";
          }
        }
      }
    }
  }
}

// With all bands equal the equalizer has no shape left, so the output must be the input times one
// constant, sample by sample, with the master gain multiplied on top.
TEST(Equalizer, EqualBandsScaleTheSignalAndMasterAddsItsGain) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 3000.0);
  std::vector<std::int16_t> x(2 * 30000);
  // The clamp keeps the loudest case below saturation: 12000 × 1.995 ≈ 23943, inside the 16-bit
  // range.
  for (auto& s : x) s = static_cast<std::int16_t>(std::clamp(noise(rng), -12000.0, 12000.0));
  struct Case {
    int band;
    int master;
    double expectedGain;
  };
  // Band values count as cuts when positive, while the master counts as a boost. So {3, 0} gives
  // 0.708, and {−2, −4} gives 1.259 × 0.631 ≈ 0.794, a net −2 dB.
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

// A boost and a cut in different bands give a response with some shape. Its peak must stay on the
// impulse's own frame and its two sides must mirror each other, which is what zero phase means.
TEST(Equalizer, ImpulseComesOutCentredAndSymmetric) {
  CEqualizerSoundProcessorParams p = SingleBand(5, 6);
  p.m_nBandValues[2] = 4;
  CEqualizerEngine e;
  ASSERT_TRUE(e.InitWithHeader(Header(44100, 1, 16), p));
  std::vector<std::int16_t> x(20000, 0);
  x[1000] = 20000;
  const std::vector<std::int16_t> y = RunEngine(e, x, 1);
  ASSERT_EQ(y.size(), x.size());
  // Compared by magnitude, so that a large negative sample would be found as well.
  const auto peak =
      std::max_element(y.begin(), y.end(), [](int a, int b) { return std::abs(a) < std::abs(b); });
  EXPECT_EQ(peak - y.begin(), 1000);
  // Compares the 999 samples on either side of the peak. One code of difference is allowed because
  // the two sides are rounded to integers separately.
  for (int t = 1; t < 1000; ++t) ASSERT_NEAR(y[1000 + t], y[1000 - t], 1) << t;
}

// Two engines with the same settings get the same noise, one in full blocks and one in irregular
// cuts, and must give identical samples.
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
    // Mixes cuts of one and two frames with a cut of 4096 and one just short of it, so the cut
    // positions drift through the stream instead of repeating at the same place.
    const std::vector<std::int16_t> cut = RunEngine(b, x, channels, {1, 4096, 777, 3000, 2, 4095});
    ASSERT_EQ(whole.size(), x.size());
    // Exact equality, not a tolerance: where the caller cuts the stream must not change even a
    // rounding.
    EXPECT_EQ(whole, cut) << channels << " channels";
  }
}

TEST(Equalizer, StreamingMatchesWholeSignalZeroPhaseFiltering) {
  // The reference: each low-pass run in double precision forward over the
  // whole input and a long silent tail, then backward from the far end. A
  // full-scale-ish sine at the lowest band's centre at 48 kHz is the hardest
  // case for precision (poles closest to the unit circle).
  const int rate = 48000;
  // Raising band index 1 gives the first low-pass the weight 1 − 1.995 = −0.995 and the second
  // +0.995. The test tone at the centre of band 0 passes both, so the two large terms must cancel
  // and an error in either one shows.
  const CEqualizerSoundProcessorParams p = SingleBand(1, 6);
  CEqualizerEngine e;
  ASSERT_TRUE(e.InitWithHeader(Header(rate, 1, 16), p));
  const int L = e.GetLookAhead();
  const int n = 30000;
  std::vector<std::int16_t> x(n);
  // Half the lowest edge: 40.95 / 2 = 20.475 Hz.
  const double f = BandCentres(rate)[0];
  for (int t = 0; t < n; ++t)
    x[t] = static_cast<std::int16_t>(std::lround(16000 * std::sin(kTwoPi * f / rate * t)));
  const std::vector<std::int16_t> y = RunEngine(e, x, 1);
  ASSERT_EQ(y.size(), x.size());

  const EqualizerLayout layout = GetEqualizerLayout(rate);
  // The silent tail gives the forward pass room to ring out, so the backward pass starts from a
  // signal that has practically died away.
  const int padded = n + 6 * L;
  std::vector<double> ref(padded, 0.0);
  // The sum starts from the top band's gain applied to the unfiltered input. Each low-pass then
  // adds the gain step across its edge; in band i the low-passes from i upwards pass, and the
  // steps add up to gain i.
  for (int t = 0; t < n; ++t) ref[t] = e.GetBandGain(layout.filters) * x[t];
  for (int j = 0; j < layout.filters; ++j) {
    F_lowpass_Butte lp(mod_mono, 8, GetEqualizerEdgeOmega(rate, j));
    float w = e.GetBandGain(j) - e.GetBandGain(j + 1);
    // Equal neighbours get this small weight instead of zero, as in the bank. Here seven of the
    // nine low-passes are affected, and at the tone's amplitude they add 7 × 16000 × 1e-5 = 1.12
    // codes, enough to break the final limit if left out.
    if (w == 0.0f) w = 1e-5f;
    std::vector<double> v(padded, 0.0);
    for (int t = 0; t < n; ++t) v[t] = x[t];
    // The second pass runs from the end to the start, which cancels the phase of the first and
    // squares the magnitude, so an 8th-order filter acts as a 16th-order one.
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < lp.GetSectionCount(); ++i) {
        // The history is cleared for each section in each pass, so filtering starts from silence
        // at whichever end it begins.
        double b[3], a[2], u1 = 0, u2 = 0, y1 = 0, y2 = 0;
        lp.GetSection(i, b, a);
        for (int k = 0; k < padded; ++k) {
          const int t = pass == 0 ? k : padded - 1 - k;
          // The leading feedback coefficient is taken as 1 and is not part of a, so a[0] belongs
          // to the previous output and a[1] to the one before it.
          const double out = b[0] * v[t] + b[1] * u1 + b[2] * u2 - a[0] * y1 - a[1] * y2;
          // The order matters: the older values move on before the newer ones replace them, and
          // v[t] must be saved as input before the next line overwrites it.
          u2 = u1, u1 = v[t], y2 = y1, y1 = out;
          v[t] = out;
        }
      }
    }
    for (int t = 0; t < padded; ++t) ref[t] += w * v[t];
  }
  double worst = 0;
  // Looks at the first n frames only; the padding has no counterpart in the engine's output.
  for (int t = 0; t < n; ++t) worst = std::max(worst, std::abs(y[t] - ref[t]));
  // Truncation toward zero costs up to one code; cutting the response at
  // −100 dB and single-precision transforms stay within −100 dB of the
  // 16000 amplitude (0.16).
  EXPECT_LT(worst, 1.0 + 0.16);
}

// Checks the number of bands per rate and the true position of chosen edges, then that band values
// beyond the layout have no effect.
TEST(Equalizer, LowRatesUseFewerBandsAndScaledEdges) {
  // Each edge is a −3 dB point at 1.3 × nominal × k Hz.
  struct Case {
    int rate;
    int bands;
    int filter;
    double edgeHz;
  };
  // The scale is 1 at 48000, 44100 and 22050 Hz. At 32000 Hz the 1300 Hz edge moves to about 943
  // Hz, and at 8000 Hz the 40.95 Hz edge moves to about 29.7 Hz.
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
      // The variable z holds e^(−iω), a delay of one sample, so the powers rise with the delay.
      // The sections run in series and their responses multiply.
      h *= (b[0] + b[1] * z + b[2] * z * z) / (1.0 + a[0] * z + a[1] * z * z);
    }
    // This is one pass, at half power. Run forward and backward, the same filter is 6.02 dB down
    // at this edge.
    EXPECT_NEAR(Db(std::abs(h)), -3.01, 0.02);
  }
  // At 8 kHz values 8 and 9 are ignored: only seven low-passes, top band 8.
  CEqualizerSoundProcessorParams p;
  // The extreme settings in both directions make any influence on the output far larger than the
  // one code allowed below.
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

// A linear-phase rendering filters the signal twice, so each pass must carry half the decibels,
// which is the square root of the gain. The cases tell apart who makes the two passes.
TEST(Equalizer, LinearPhaseGivesHalfTheDecibelsPerPass) {
  CEqualizerSoundProcessorParams p;
  for (auto& v : p.m_nBandValues) v = -6;
  p.m_nBandValues[1] = 3;  // odd values are halved exactly too
  p.m_nLinearPhase = 1;
  p.m_nMasterGain = 5;
  // Six decibels of boost become 3 dB per pass, a factor of about 1.41. The cut of 3 dB becomes
  // 1.5 dB, about 0.84, which a whole-number band value could not express.
  const float half6 = static_cast<float>(std::sqrt(std::pow(1.122018454470339, 6)));
  const float half3 = static_cast<float>(std::sqrt(std::pow(0.891250938, 3)));
  const float whole6 = static_cast<float>(std::pow(1.122018454470339, 6));
  struct Case {
    const char* what;
    bool buffers;
    bool marked;  // ApplyLinearPhase called, as the renderer does
    float band0, band1, master;
  };
  const Case cases[] = {
      {"file mode makes both passes itself", false, false, half6, half3,
       static_cast<float>(std::pow(10.0, 0.125))},
      {"a processor inside a two-pass rendering", true, true, half6, half3,
       static_cast<float>(std::pow(10.0, 0.125))},
      {"a processor on a live stream: one pass", true, false, whole6,
       static_cast<float>(std::pow(0.891250938, 3)), static_cast<float>(std::pow(10.0, 0.25))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CEqualizerSoundProcessorParams q = p;
    // Marks the copy, so that the shared record p stays unmarked for the other cases.
    if (c.marked) q.ApplyLinearPhase();
    CEqualizerEngine e;
    // Set before initialising, because the expected gains depend on whether the engine is fed by
    // buffers or works on files.
    e.m_bConnected = c.buffers;
    ASSERT_TRUE(e.Prepare(44100));
    ASSERT_TRUE(e.InitWithHeader(Header(44100, 1, 16), q));
    // In file mode the flag in the record is enough. Behind buffers the record must also be
    // marked, otherwise the engine makes one pass with the full gains.
    EXPECT_EQ(e.IsLinearPhase(), c.buffers ? c.marked : true);
    EXPECT_FLOAT_EQ(e.GetBandGain(0), c.band0);
    EXPECT_FLOAT_EQ(e.GetBandGain(1), c.band1);
    EXPECT_FLOAT_EQ(e.GetMasterGainFactor(), c.master);
  }
}

// Renders the noise once with settings a, once with b, and once switching between them midway. The
// switched output must equal the first up to the change and the second after it.
TEST(Equalizer, AGainChangeTakesEffectAtTheNextHop) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> sample(-8000, 8000);
  std::vector<std::int16_t> x(2 * 12 * static_cast<size_t>(CEqualizerEngine::kBlock));
  for (auto& s : x) s = static_cast<std::int16_t>(sample(rng));
  CEqualizerSoundProcessorParams a = SingleBand(2, 6), b = SingleBand(7, -9);
  b.m_nMasterGain = 3;
  CEqualizerEngine ea, eb, e;
  ASSERT_TRUE(ea.InitWithHeader(Header(44100, 2, 16), a));
  ASSERT_TRUE(eb.InitWithHeader(Header(44100, 2, 16), b));
  ASSERT_TRUE(e.InitWithHeader(Header(44100, 2, 16), a));
  const std::vector<std::int16_t> ya = RunEngine(ea, x, 2), yb = RunEngine(eb, x, 2);
  // Block by block, switching to b after the sixth block.
  std::vector<std::int16_t> y, out(2 * CEqualizerEngine::kBlock);
  // Counted in samples of both channels that have already come out. This is less than the input
  // given so far, by the frames the engine is holding back.
  size_t switched = 0;
  for (int k = 0; k < 12; ++k) {
    if (k == 6) {
      // Called in mid-stream and without a new initialisation, so the held-back input must survive
      // the change.
      e.UpdateParameters(b);
      switched = y.size();
    }
    const int m = e.ProcessBlock(&x[2 * static_cast<size_t>(k) * CEqualizerEngine::kBlock],
                                 CEqualizerEngine::kBlock, out.data());
    y.insert(y.end(), out.begin(), out.begin() + 2 * m);
  }
  for (int m; (m = e.FlushBlock(out.data())) > 0;) y.insert(y.end(), out.begin(), out.begin() + 2 * m);
  ASSERT_EQ(y.size(), x.size());
  // If nothing had come out before the change, the first comparison below would pass without
  // checking anything.
  ASSERT_GT(switched, 0u);
  EXPECT_TRUE(std::equal(y.begin(), y.begin() + switched, ya.begin()));
  // Exact equality from the first sample after the switch rules out a crossfade, and also rules
  // out any trace of the old gains in the engine's state.
  EXPECT_TRUE(std::equal(y.begin() + switched, y.end(), yb.begin() + switched));
}

// With bypass on, the samples must come out unchanged and in place, even though a 12 dB boost is
// set.
TEST(Equalizer, BypassDelaysTheInputExactly) {
  CEqualizerEngine e;
  ASSERT_TRUE(e.InitWithHeader(Header(44100, 2, 16), SingleBand(4, 12)));
  e.m_bByPass = 1;
  std::vector<std::int16_t> x(2 * 20000);
  // Spreads the values over −30000 to 29999. The subtraction is done unsigned and wraps, and the
  // cast to 16 bits restores the sign: i = 1 gives 7919 − 30000 = −22081.
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<std::int16_t>((i * 7919) % 60000 - 30000);
  EXPECT_EQ(RunEngine(e, x, 2), x);
  // A boost of 12 dB would drive these samples far past full scale, so a clear flag shows that the
  // gain was not applied.
  EXPECT_EQ(e.m_bClipDetected, 0);
}

// Eight-bit samples are unsigned around 128. An amplitude of 100 at nearly twice the level needs
// about ±199, so both ends must saturate and the clip flag must be set.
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
  // Sample 2000 is 219, which is 91 above the middle; 1.995 × 91 ≈ 181.5 is limited to 127, so 255
  // is expected here.
  EXPECT_NEAR(y[2000], 128 + std::clamp(1.995 * (x[2000] - 128), -128.0, 127.0), 1.5);
}

// A rate of zero and a channel count of three are turned down, and an engine left in that state
// reports zero frames for a block.
TEST(Equalizer, UnusableFormatIsRefused) {
  CEqualizerEngine e;
  EXPECT_EQ(e.InitWithHeader(Header(0, 1, 16), CEqualizerSoundProcessorParams()), 0);
  EXPECT_EQ(e.InitWithHeader(Header(44100, 3, 16), CEqualizerSoundProcessorParams()), 0);
  std::int16_t in[4] = {}, out[4] = {};
  EXPECT_EQ(e.ProcessBlock(in, 4, out), 0);
}

// Renders an 8-bit stereo file through the engine's own file loop and compares it, byte for byte,
// with the block calls made in memory.
TEST(Equalizer, FileModeKeepsTheLengthAndTheEightBitFormat) {
  testsupport::TempDir dir;
  const std::string in = dir.File("in.wav"), out = dir.File("out.wav");
  // Not a multiple of the block size, so the file loop also has to handle a short last block of
  // 123 frames.
  const int frames = 3 * CEqualizerEngine::kBlock + 123;
  std::vector<std::uint8_t> x(2 * static_cast<size_t>(frames));
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<std::uint8_t>(128 + std::lround(60 * std::sin(0.003 * i)));
  const WAVEHEADERSTRUCT hdr = Header(22050, 2, 8);
  {
    CWaveFile f;
    ASSERT_TRUE(f.Open(in.c_str(), CWaveFile::modeWaveCreate));
    ASSERT_TRUE(f.SetHeader(hdr));
    // Lengths are counted in frames, not bytes: here a frame is two bytes, one per channel.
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
    // The engine takes its format from the input file, so both files must be open and attached
    // before Init.
    e.m_pInputFile = &src;
    e.m_pOutputFile = &dst;
    ASSERT_TRUE(e.Init(p));
    EXPECT_EQ(e.m_hdrIn.bitsPerSample, 8);
    e.Run();
    e.Free();
    // Closed before the file is opened again for reading below.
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

using testsupport::Store;

// Changes one field at a time and expects the comparison to notice it, then checks that assignment
// carries that field over.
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
    // Assigned through the base class, the way code that knows only the general record would do
    // it. If the derived fields were not copied, the copy would keep its defaults and differ from
    // v.
    static_cast<CSoundProcessorParams&>(copy) = v;
    EXPECT_TRUE(copy == v);
  }
}

// Covers a full store and load, a record with an unknown leading tag, and one with more bands than
// are kept.
TEST(EqualizerParams, ArchiveRoundTripAndForeignTags) {
  CEqualizerSoundProcessorParams p;
  for (int i = 0; i < 10; ++i) p.m_nBandValues[i] = static_cast<std::int16_t>(i - 5);
  p.m_nLinearPhase = 1;
  p.m_nMasterGain = -7;
  std::vector<std::uint8_t> bytes = Store(p);
  // Fourteen 32-bit values: the tag, the band count, ten bands, the linear-phase flag and the
  // master gain.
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
    // Starts from values other than the defaults, so that a reset would be noticed as well as a
    // wrong read.
    CEqualizerSoundProcessorParams q = p;
    q.SerializeIn(ar);
    EXPECT_TRUE(q == p);
    std::int32_t next = 0;
    ar >> next;
    // The value after the record is read correctly only if exactly the twelve announced bytes were
    // skipped; 0x2A is 42.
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
    // The master gain follows the bands in the stream, so reading 5 here shows that the two
    // surplus bands were consumed and not mistaken for the next fields.
    EXPECT_EQ(q.m_nMasterGain, 5);
    std::int32_t next = 0;
    ar >> next;
    EXPECT_EQ(next, 42);
  }
}

TEST(EqualizerParams, LinearPhaseMarksTheRecordAndKeepsItsValues) {
  CEqualizerSoundProcessorParams p;
  p.m_nBandValues[0] = -7;
  p.m_nMasterGain = 5;
  CEqualizerSoundProcessorParams off = p;
  off.ApplyLinearPhase();
  // Without the linear-phase flag the call leaves the record unmarked.
  EXPECT_FALSE(off.m_bHalvedPerPass);
  p.m_nLinearPhase = 1;
  const CEqualizerSoundProcessorParams before = p;
  p.ApplyLinearPhase();
  p.ApplyLinearPhase();  // a record used for a second rendering stays as it was
  EXPECT_TRUE(p.m_bHalvedPerPass);
  // The copy was taken before the mark was set, so this also shows that the comparison ignores the
  // mark.
  EXPECT_TRUE(p == before);
  EXPECT_EQ(p.m_nBandValues[0], -7);
  EXPECT_EQ(p.m_nMasterGain, 5);
  CEqualizerSoundProcessorParams copy;
  static_cast<CSoundProcessorParams&>(copy) = p;
  // Unlike the comparison, assignment does carry the mark to the copy.
  EXPECT_TRUE(copy.m_bHalvedPerPass);
  // Not stored: a loaded record is a whole setting again.
  const std::vector<std::uint8_t> bytes = Store(p);
  EXPECT_EQ(bytes, Store(before));
}

// The parameter table shows a boost as a positive number, while the record stores band values with
// the opposite sign. Both directions of that conversion are checked, and the master gain passes
// through without it.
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
  // Six decibels give a factor of about 1.995. With the linear-phase flag still set it would be
  // about 1.41, which is why the flag is cleared first.
  EXPECT_GT(e.GetBandGain(0), 1.9f);
}

// ---------------------------------------------------------------- processor

TEST(EqualizerProcessor, FixedAnswers) {
  // The object is created by class name, so the class must be registered under exactly this
  // string.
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
  // The processor needs this much silence after the input to push out the frames held back by the
  // look-ahead, plus one more stretch of 4096.
  EXPECT_EQ(proc->GetTailZeros(), CZeroPhaseEqualizerBank::LookAheadFor(44100) + 4096);

  CEqualizerSoundProcessorParams p = SingleBand(3, 5);
  // Sent after the format was set, so the engine already exists; the record read back must equal
  // the one sent.
  proc->ParametersChanged(&p);
  CEqualizerSoundProcessorParams back;
  proc->GetParameters(&back);
  EXPECT_TRUE(back == p);
  proc->ByPass(1);
  EXPECT_EQ(proc->GetEngine()->m_bByPass, 1);
  proc->BreakProcessing();
  EXPECT_EQ(proc->GetEngine()->m_bStop, 1);
}

}  // namespace
