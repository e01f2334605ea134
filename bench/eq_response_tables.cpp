// Prints the equalizer's response tables of docs/ARCHITECTURE.md: the
// look-ahead by sample rate, then, for the literal summing bank and for the
// engine's zero-phase bank, the level at every band centre with one band at
// +6 dB, measured with sines.
//
//   build/release/bench/eq_response_tables [RATE]    (default 44100)
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "effects/Equalizer.h"

namespace {

// For a chosen sample rate this works out the band centres, builds one test signal with a tone at
// each of them, and sends it through both filter banks once per band with only that band raised.
// Since all tones are present at once, a single pass yields a whole table row: Probe::Gain picks
// each tone out of the output and compares it with the input. Band index, centre index and row
// label must stay in step throughout.
constexpr double kTwoPi = 2.0 * std::numbers::pi;

double Db(double g) { return 20.0 * std::log10(g); }

// The geometric middle between a band's two −3 dB edges; an octave below the
// lowest edge and above the highest (0 when that is not below Nyquist).
std::vector<double> BandCentres(double fs) {
  const EqualizerLayout layout = GetEqualizerLayout(static_cast<float>(fs));
  std::vector<double> edges;
  // The same scaling applies to all edges; n edges give n + 1 centres, one per band.
  for (int j = 0; j < layout.filters; ++j) edges.push_back(1.3 * kEqualizerEdges[j] * layout.scale);
  std::vector<double> centres{edges.front() / 2};
  // The geometric mean lies midway on a logarithmic axis: edges at 100 and 400 Hz give 200 Hz, not
  // 250.
  for (size_t j = 1; j < edges.size(); ++j) centres.push_back(std::sqrt(edges[j - 1] * edges[j]));
  // At 44100 Hz a top edge of 11000 Hz gives 22000, below 22050, and is kept; 11100 would give
  // 22200 and becomes 0. The 0 holds the band's place in the list, and later loops skip it as a
  // tone and as a column.
  centres.push_back(2 * edges.back() < fs / 2 ? 2 * edges.back() : 0.0);
  return centres;
}

WAVEHEADERSTRUCT MonoHeader(int rate) {
  WAVEHEADERSTRUCT h;
  h.sampleRate = static_cast<DWORD>(rate);
  h.channels = 1;
  h.bitsPerSample = 16;
  h.Recalculate();
  return h;
}

CEqualizerSoundProcessorParams SingleBand(int band, int userDb) {
  CEqualizerSoundProcessorParams p;
  // The record stores levels with the opposite sign: +6 dB is written as -6.
  p.m_nBandValues[band] = static_cast<std::int16_t>(-userDb);
  return p;
}

// A multi-tone signal (1000 per tone) of a quarter-second settle, one second
// measured and a quarter second more.
struct Probe {
  // These four must be declared before the vectors, whose sizes are taken from total. At 44100 Hz
  // they are 44100, 11025, 44100 and 66150.
  int rate, settle, window, total;
  std::vector<double> exact;
  std::vector<std::int16_t> pcm;
  Probe(int r, const std::vector<double>& freqs)
      : rate(r), settle(r / 4), window(r), total(r / 4 + r + r / 4), exact(total, 0.0), pcm(total) {
    for (double f : freqs) {
      if (f <= 0) continue;
      for (int t = 0; t < total; ++t) exact[t] += 1000.0 * std::sin(kTwoPi * f / rate * t);
    }
    // Ten tones of 1000 peak at 10000 at most, well within 16 bits. The unrounded sum stays in
    // exact as the reference for Gain.
    for (int t = 0; t < total; ++t) pcm[t] = static_cast<std::int16_t>(std::lround(exact[t]));
  }
  // Gain at f by Hann-windowed projection over the measured second.
  double Gain(const std::vector<std::int16_t>& y, double f) const {
    std::complex<double> in, out;
    for (int t = settle; t < settle + window; ++t) {
      // The window fades both ends of the measured second, which keeps neighbouring tones from
      // leaking into this one. Input and output get the same weights, so the scale cancels in the
      // ratio.
      const double w = 0.5 - 0.5 * std::cos(kTwoPi * (t - settle) / window);
      const std::complex<double> ph = std::polar(w, -kTwoPi * f / rate * t);
      in += exact[t] * ph;
      out += static_cast<double>(y[t]) * ph;
    }
    // Only magnitudes are compared, so a constant phase shift does not alter the result. f has to
    // be one of the probe's tones, or the divisor is close to zero.
    return std::abs(out) / std::abs(in);
  }
};

std::vector<std::int16_t> ThroughEngine(const Probe& probe, const CEqualizerSoundProcessorParams& p) {
  CEqualizerEngine e;
  if (!e.InitWithHeader(MonoHeader(probe.rate), p)) {
    std::fprintf(stderr, "eq_response_tables: the engine refused %d Hz\n", probe.rate);
    std::exit(1);
  }
  std::vector<std::int16_t> y, out(CEqualizerEngine::kBlock);
  for (int at = 0; at < probe.total; at += CEqualizerEngine::kBlock) {
    const int n = std::min(CEqualizerEngine::kBlock, probe.total - at);
    // The engine looks ahead, so m can be smaller than n; append what was returned rather than
    // assuming n frames.
    const int m = e.ProcessBlock(const_cast<std::int16_t*>(&probe.pcm[at]), n, out.data());
    y.insert(y.end(), out.begin(), out.begin() + m);
  }
  // Drains the frames still held back until the engine returns none; the resize then matches the
  // length to the probe, which Gain indexes.
  for (int m; (m = e.FlushBlock(out.data())) > 0;) y.insert(y.end(), out.begin(), out.begin() + m);
  y.resize(probe.total);
  return y;
}

std::vector<std::int16_t> ThroughSummingBank(const Probe& probe, const CEqualizerSoundProcessorParams& p) {
  // No audio passes through this engine; it only converts the record into the band and master
  // gains that the bank takes as arguments.
  CEqualizerEngine gains;  // the record's linear gains
  gains.InitWithHeader(MonoHeader(probe.rate), p);
  float g[10];
  for (int i = 0; i < 10; ++i) g[i] = gains.GetBandGain(i);
  F_equalizer bank(static_cast<float>(probe.rate), mod_mono);
  std::vector<std::int16_t> x = probe.pcm, y(probe.total);
  std::vector<float> acc(CEqualizerEngine::kBlock);
  for (int at = 0; at < probe.total; at += CEqualizerEngine::kBlock) {
    const int n = std::min(CEqualizerEngine::kBlock, probe.total - at);
    bank.filtering(g, mod_16bit, &x[at], 0, n, &y[at], acc.data(), 0, gains.GetMasterGainFactor());
  }
  return y;
}

}  // namespace

int main(int argc, char** argv) {
  const int rate = argc > 1 ? std::atoi(argv[1]) : 44100;
  // Text that is not a number becomes 0 in atoi and is turned away here as well.
  if (rate < 8000 || rate > 192000) {
    std::fprintf(stderr, "usage: eq_response_tables [RATE 8000..192000]\n");
    return 2;
  }
  std::printf("| rate (Hz) | look-ahead (frames) | (ms) |\n|---:|---:|---:|\n");
  for (int r : {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000, 192000}) {
    const int l = CZeroPhaseEqualizerBank::LookAheadFor(static_cast<float>(r));
    std::printf("| %d | %d | %.0f |\n", r, l, 1000.0 * l / r);
  }
  const std::vector<double> centres = BandCentres(rate);
  const Probe probe(rate, centres);
  const char* names[] = {"31.5", "63", "125", "250", "500", "1k", "2k", "4k", "8k", "16k"};
  for (int form = 0; form < 2; ++form) {
    std::printf("\n%s form, %d Hz, one band at +6 dB, level in dB at each band centre\n\n",
                form == 0 ? "Literal summing" : "Zero-phase (engine)", rate);
    std::printf("| band set |");
    for (double c : centres)
      if (c > 0) std::printf(" %.0f Hz |", c);
    std::printf("\n|---|");
    for (double c : centres)
      if (c > 0) std::printf("---:|");
    std::printf("\n");
    const int bands = static_cast<int>(centres.size());
    // A band whose centre was dropped still gets its row, though it has no column; its effect
    // shows in the other bands' levels.
    for (int band = 0; band < bands; ++band) {
      const CEqualizerSoundProcessorParams p = SingleBand(band, 6);
      const std::vector<std::int16_t> y = form == 0 ? ThroughSummingBank(probe, p) : ThroughEngine(probe, p);
      std::printf("| %s |", names[band]);
      for (double c : centres)
        if (c > 0) std::printf(" %+.2f |", Db(probe.Gain(y, c)));
      std::printf("\n");
    }
  }
  return 0;
}
