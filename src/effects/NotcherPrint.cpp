#include "effects/NotcherPrint.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "spectral/FftwPlanner.h"

// Named: the layer is built as one unit, whose anonymous namespaces meet.
namespace mainshum {

constexpr double kPi = std::numbers::pi;
constexpr double kTopHz = 1300.0;     // harmonics looked at: up to here
constexpr double kPresentDb = 15.0;   // a harmonic stands out by this much
constexpr double kFitDb = 20.0;       // and by this much to place the fundamental
constexpr double kScoreDb = 10.0;     // what a candidate's multiples score above
constexpr double kFloorHalfHz = 3.0;  // the spectrum around a peak: ± this much
constexpr double kMaxSeconds = 120.0;
constexpr double kWanders = 0.05;  // Hz of wander that counts

// The signal low-passed (a Blackman-windowed sinc at 0.45 of the new rate)
// and kept every D-th sample, D = rate div 2700: the hum's harmonics up to
// kTopHz in a tenth of the samples.
std::vector<double> Decimate(const std::vector<float>& x, size_t n, int rate, double& newRate) {
  const int D = std::max(1, rate / 2700);
  newRate = static_cast<double>(rate) / D;
  const double fc = 0.45 * newRate / rate;
  const int half = 8 * D;
  std::vector<double> h(static_cast<size_t>(2 * half + 1));
  double sum = 0.0;
  for (int t = -half; t <= half; ++t) {
    const double sinc = t == 0 ? 2.0 * fc : std::sin(2.0 * kPi * fc * t) / (kPi * t);
    const double u = static_cast<double>(t + half) / (2 * half);
    const double w = 0.42 - 0.5 * std::cos(2.0 * kPi * u) + 0.08 * std::cos(4.0 * kPi * u);
    h[static_cast<size_t>(t + half)] = sinc * w;
    sum += sinc * w;
  }
  for (double& v : h) v /= sum;
  std::vector<double> y(n / D);
  for (size_t m = 0; m < y.size(); ++m) {
    const long c = static_cast<long>(m) * D;
    double acc = 0.0;
    for (int t = -half; t <= half; ++t) {
      const long i = c + t;
      if (i >= 0 && i < static_cast<long>(n))
        acc += h[static_cast<size_t>(t + half)] * x[static_cast<size_t>(i)];
    }
    y[m] = acc;
  }
  return y;
}

// A stretch of the decimated signal with a Hann window, and its transform at
// any frequency.
struct Stretch {
  std::vector<double> w;          // windowed samples
  double rate = 0.0, gain = 0.0;  // Σ window

  Stretch(const std::vector<double>& y, size_t from, size_t n, double r) : w(n), rate(r) {
    for (size_t i = 0; i < n; ++i) {
      const double v = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(n - 1));
      w[i] = y[from + i] * v;
      gain += v;
    }
  }
  // |X(f)|², by a rotating phasor renormalised now and then.
  double Power(double f) const {
    const std::complex<double> step = std::polar(1.0, -2.0 * kPi * f / rate);
    std::complex<double> p = 1.0, acc = 0.0;
    for (size_t i = 0; i < w.size(); ++i) {
      acc += w[i] * p;
      p *= step;
      if ((i & 1023) == 1023) p /= std::abs(p);
    }
    return std::norm(acc);
  }
  double LevelDb(double f) const {
    return 20.0 * std::log10(std::max(2.0 * std::sqrt(Power(f)) / gain, 1e-9) / 32768.0);
  }
  // The peak within [lo, hi]: a scan, then golden sections around the best.
  double Peak(double lo, double hi) const {
    const int n = 24;
    double best = lo, bestP = -1.0;
    for (int i = 0; i <= n; ++i) {
      const double f = lo + (hi - lo) * i / n;
      const double p = Power(f);
      if (p > bestP) best = f, bestP = p;
    }
    double a = std::max(lo, best - (hi - lo) / n), b = std::min(hi, best + (hi - lo) / n);
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    double c = b - g * (b - a), d = a + g * (b - a), pc = Power(c), pd = Power(d);
    for (int i = 0; i < 40 && b - a > 1e-6; ++i) {
      if (pc > pd)
        b = d, d = c, pd = pc, c = b - g * (b - a), pc = Power(c);
      else
        a = c, c = d, pc = pd, d = a + g * (b - a), pd = Power(d);
    }
    return 0.5 * (a + b);
  }
};

// The log power spectrum (zero-padded four times; averaged over stretches
// of one length) and its running mean over ±kFloorHalfHz, the geometric mean
// of the spectrum around: how far a peak stands out. Noise alone stands 20
// dB out of it once in e^56 bins.
struct Spectrum {
  std::vector<double> db, floor;
  double binHz = 0.0;

  explicit Spectrum(const std::vector<const Stretch*>& stretches) {
    if (stretches.empty()) return;
    const size_t n = stretches[0]->w.size();
    size_t M = 1;
    while (M < 4 * n) M *= 2;
    FftwFloats in = MakeFftwFloats(M), out = MakeFftwFloats(M + 2);
    if (!in || !out) return;
    const FftwRealPlan plan = FftwRealPlan::Forward(static_cast<int>(M), in.get(), out.get());
    if (!plan) return;
    binHz = stretches[0]->rate / static_cast<double>(M);
    const size_t bins = std::min(M / 2 + 1, static_cast<size_t>((kTopHz + 100.0) / binHz));
    std::vector<double> power(bins, 0.0);
    for (const Stretch* s : stretches) {
      for (size_t i = 0; i < n; ++i) in[i] = static_cast<float>(s->w[i]);
      plan.Execute();
      for (size_t b = 0; b < bins; ++b)
        power[b] += static_cast<double>(out[2 * b]) * out[2 * b] +
                    static_cast<double>(out[2 * b + 1]) * out[2 * b + 1];
    }
    db.resize(bins);
    for (size_t b = 0; b < bins; ++b) db[b] = 10.0 * std::log10(power[b] / stretches.size() + 1e-12);
    std::vector<double> prefix(bins + 1, 0.0);
    for (size_t b = 0; b < bins; ++b) prefix[b + 1] = prefix[b] + db[b];
    const size_t w = static_cast<size_t>(kFloorHalfHz / binHz);
    floor.resize(bins);
    for (size_t b = 0; b < bins; ++b) {
      const size_t lo = b > w ? b - w : 0, hi = std::min(bins, b + w + 1);
      floor[b] = (prefix[hi] - prefix[lo]) / static_cast<double>(hi - lo);
    }
  }
  // How far the highest bin within ±tol Hz of f stands above the floor there.
  double Prominence(double f, double tol) const {
    if (db.empty()) return 0.0;
    const auto at = [&](double hz) {
      return std::clamp<long>(std::lround(hz / binHz), 0, static_cast<long>(db.size()) - 1);
    };
    double peak = -1e300;
    for (long b = at(f - tol); b <= at(f + tol); ++b) peak = std::max(peak, db[static_cast<size_t>(b)]);
    return peak - floor[static_cast<size_t>(at(f))];
  }
};

int HarmonicsBelowTop(double f0, double rate) { return static_cast<int>(std::min(kTopHz, 0.45 * rate) / f0); }

// The fundamental best fitting the peaks of multiples 1 … K: Σ k·p_k over
// Σ k², each peak weighted by how far it stands out (a peak's error in Hz
// does not grow with k, so higher multiples pin the fundamental closer).
double Fit(const Stretch& s, const Spectrum& spec, double f0, double halfRange, int* used, int topK = 1000) {
  double num = 0.0, den = 0.0;
  int n = 0;
  for (int k = 1; k <= std::min(topK, HarmonicsBelowTop(f0, s.rate)); ++k) {
    const double prom = spec.Prominence(k * f0, 2.0 * spec.binHz + k * halfRange);
    if (prom < kFitDb) continue;
    const double p = s.Peak(k * (f0 - halfRange) - 2.0 * spec.binHz, k * (f0 + halfRange) + 2.0 * spec.binHz);
    const double w = std::pow(10.0, std::min(prom, 60.0) / 10.0);
    num += w * k * p;
    den += w * k * k;
    ++n;
  }
  if (used != nullptr) *used = n;
  return n > 0 ? num / den : f0;
}

}  // namespace mainshum

MainsHum FindMainsHum(const std::vector<float>& mono, int rate) {
  using namespace mainshum;
  MainsHum hum;
  if (rate <= 0) return hum;
  const size_t n = std::min(mono.size(), static_cast<size_t>(kMaxSeconds * rate));
  double r = 0.0;
  const std::vector<double> y = Decimate(mono, n, rate, r);
  // The stretch looked at: the longest run of seconds within 6 dB of the
  // quietest, where the hum stands out of the least else; the whole when
  // that run is under 3 s (the level hardly changes).
  const size_t second = static_cast<size_t>(r);
  const size_t seconds = y.size() / second;
  if (seconds < 2) return hum;
  std::vector<double> level(seconds);
  for (size_t b = 0; b < seconds; ++b) {
    double e = 0.0;
    for (size_t i = b * second; i < (b + 1) * second; ++i) e += y[i] * y[i];
    level[b] = 10.0 * std::log10(e / second + 1e-9);
  }
  const double quietest = *std::min_element(level.begin(), level.end());
  size_t from = 0, to = seconds;
  for (size_t b = 0, longest = 0; b < seconds;) {
    size_t e = b;
    while (e < seconds && level[e] <= quietest + 6.0) ++e;
    if (e - b > longest && e - b >= 3) longest = e - b, from = b, to = e;
    b = std::max(e, b + 1);
  }
  const Stretch all(y, from * second, (to - from) * second, r);
  const Spectrum spec({&all});
  if (spec.db.empty()) return hum;
  // Its stretches of 4 s, averaged: a hum that wanders stands out of them
  // where it smears across the whole one.
  const size_t span = static_cast<size_t>(4.0 * r);
  std::vector<Stretch> parts;
  for (size_t at = 0; at + span <= all.w.size(); at += span)
    parts.emplace_back(y, from * second + at, span, r);
  std::vector<const Stretch*> partList;
  for (const Stretch& p : parts) partList.push_back(&p);
  const Spectrum partSpec(partList.size() >= 2 ? partList : std::vector<const Stretch*>{&all});
  if (partSpec.db.empty()) return hum;
  auto prominence = [&](double f, double tol) {
    return std::max(spec.Prominence(f, 2.0 * spec.binHz + tol),
                    partSpec.Prominence(f, 2.0 * partSpec.binHz + tol));
  };

  // Coarse: every 0.01 Hz from 45 to 65 Hz, scored by how far its multiples
  // stand out (only peaks count, so broadband music scores nothing). Mains
  // hum always holds one of its first three multiples: partials of a note
  // that happen to fall on higher multiples make no fundamental.
  double best = 0.0, bestScore = 0.0;
  for (int i = 0; i <= 2000; ++i) {
    const double f0 = 45.0 + 0.01 * i;
    double low = 0.0;
    for (int k = 1; k <= 3; ++k) low = std::max(low, prominence(k * f0, 0.005 * k));
    if (low < kFitDb) continue;
    double score = 0.0;
    for (int k = 1; k <= HarmonicsBelowTop(f0, r); ++k)
      score += std::max(0.0, prominence(k * f0, 0.005 * k) - kScoreDb) / k;
    if (score > bestScore) best = f0, bestScore = score;
  }
  if (bestScore <= 0.0) return hum;
  int used = 0;
  const double f = Fit(all, spec, best, 0.01, &used);
  hum.frequency = f;
  for (int k = 1; k <= HarmonicsBelowTop(f, r); ++k) {
    const double prom = std::max(spec.Prominence(f * k, 2.0 * spec.binHz),
                                 partSpec.Prominence(f * k, 2.0 * partSpec.binHz + 0.3 * k));
    if (prom < kPresentDb) continue;
    hum.harmonics.push_back(k);
    hum.prominenceDb.push_back(prom);
    hum.levelsDb.push_back(all.LevelDb(k * f));
  }
  // A hum has its fundamental, or more than one multiple.
  hum.found = hum.harmonics.size() >= 2 || (hum.harmonics.size() == 1 && hum.harmonics[0] == 1);
  // The wander: the fundamental placed again in each 4 s stretch by those of
  // its first three multiples that stand well out of it.
  if (hum.found && parts.size() >= 3) {
    std::vector<double> fs;
    for (const Stretch& p : parts) {
      const Spectrum ps({&p});
      int fitted = 0;
      const double fi = Fit(p, ps, f, 0.6, &fitted, 3);
      if (fitted > 0) fs.push_back(fi);
    }
    if (fs.size() >= 3) {
      const double lo = *std::min_element(fs.begin(), fs.end()), hi = *std::max_element(fs.begin(), fs.end());
      hum.wander = 0.5 * (hi - lo);
      // A wandering hum lingers at its extremes, where the whole stretch's
      // peak then sits: the middle of its range is the centre to follow.
      if (hum.wander >= kWanders) hum.frequency = 0.5 * (lo + hi);
    }
  }
  return hum;
}
