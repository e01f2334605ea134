/*
 * Turns sound into dB frames, maps those frames onto log-frequency rows and colours, and finds the
 * lag between two takes. ComputeSpectrogram fills a CSpectrogram, which MagnitudeFall can compare
 * with another and CLogFrequencyAxis reads one frame at a time. ComputeSpectrogram and EstimateLag
 * both work through OwnedRealTransform: fill In(), call Run(), read Out(). The axis keeps a table
 * of source bins per row between calls, so mapping many frames of one geometry works it out once.
 */
#include "analysis/Spectrogram.h"

#include <algorithm>
#include <cmath>

#include "spectral/FftwPlanner.h"

namespace {

// A real transform of n points over owned, aligned buffers: forward from n
// reals to n/2 + 1 bins (re, im pairs), or the inverse back.
class OwnedRealTransform {
 public:
  enum Direction { kForward, kInverse };
  // The spectrum side needs n/2 + 1 complex bins, which is n + 2 floats; the other side holds n
  // reals. If a buffer or the plan cannot be made, m_plan stays empty, so Ok() must be checked
  // before Run().
  OwnedRealTransform(int n, Direction d)
      : m_in(MakeFftwFloats(static_cast<size_t>(n) + (d == kInverse ? 2 : 0))),
        m_out(MakeFftwFloats(static_cast<size_t>(n) + (d == kForward ? 2 : 0))) {
    if (!m_in || !m_out) return;
    m_plan = d == kForward ? FftwRealPlan::Forward(n, m_in.get(), m_out.get())
                           : FftwRealPlan::Inverse(n, m_in.get(), m_out.get());
  }
  bool Ok() const { return static_cast<bool>(m_plan); }
  float* In() { return m_in.get(); }
  const float* Out() const { return m_out.get(); }
  void Run() { m_plan.Execute(); }

 private:
  FftwFloats m_in, m_out;
  FftwRealPlan m_plan;
};

}  // namespace

int CSpectrogram::FrameAt(double seconds) const {
  if (m_frames <= 0) return 0;
  // Clamped while still a double, so a time far outside the sound cannot overflow the int.
  const double k = std::round(seconds * m_rate / m_hop);
  return static_cast<int>(std::clamp(k, 0.0, static_cast<double>(m_frames - 1)));
}

bool ComputeSpectrogram(const float* x, std::int64_t n, double rate, const SpectrogramSettings& settings,
                        CSpectrogram& out, const std::atomic<bool>* cancel) {
  const int N = settings.fftSize;
  // N & (N - 1) is zero only for a power of two, and !(rate > 0) also turns away NaN.
  if (N < 16 || N > 65536 || (N & (N - 1)) != 0 || settings.hop < 1 || !(rate > 0) || n < 0) return false;
  OwnedRealTransform plan(N, OwnedRealTransform::kForward);
  if (!plan.Ok()) return false;
  std::vector<float> window(static_cast<size_t>(N));
  double sum = 0;
  for (int i = 0; i < N; ++i) {
    window[static_cast<size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * i / N));
    sum += window[static_cast<size_t>(i)];
  }
  // A sine of amplitude 1 centred on a bin gives |X| = sum/2, so 2/sum brings it to 1, which is 0
  // dB.
  const double norm = 2.0 / sum;
  // One frame for each multiple of hop below n: with hop 512, 1024 samples give 2 frames and 1025
  // give 3.
  const std::int64_t frames = n == 0 ? 0 : (n - 1) / settings.hop + 1;
  if (frames > INT32_MAX / 2) return false;
  const int bins = N / 2 + 1;
  out.m_frames = static_cast<int>(frames);
  out.m_fftSize = N;
  out.m_hop = settings.hop;
  out.m_rate = rate;
  out.m_floor = settings.floorDb;
  out.m_db.assign(static_cast<size_t>(frames) * bins, settings.floorDb);
  // In power, so a bin costs one float logarithm: 10·log10(norm²·|X|²).
  const float norm2 = static_cast<float>(norm * norm);
  // Comparing in power skips the logarithm for bins at or below the floor, and so never takes
  // log10 of zero. A floor of -140 dB is a power of 1e-14.
  const float floorPower = static_cast<float>(std::pow(10.0, settings.floorDb / 10.0));
  for (std::int64_t k = 0; k < frames; ++k) {
    // Looks at the flag every 64 frames. Rows not reached by then still hold the floor from the
    // assign above.
    if (cancel && (k & 63) == 0 && cancel->load()) return false;
    const std::int64_t start = k * settings.hop - N / 2;
    float* in = plan.In();
    for (int i = 0; i < N; ++i) {
      const std::int64_t t = start + i;
      in[i] = (t >= 0 && t < n) ? x[t] * window[static_cast<size_t>(i)] : 0.0f;
    }
    plan.Run();
    const float* X = plan.Out();
    float* row = out.m_db.data() + static_cast<size_t>(k) * bins;
    for (int b = 0; b < bins; ++b) {
      const float power = norm2 * (X[2 * b] * X[2 * b] + X[2 * b + 1] * X[2 * b + 1]);
      row[b] = power > floorPower ? 10.0f * std::log10(power) : settings.floorDb;
    }
  }
  return true;
}

void MagnitudeFall(const CSpectrogram& before, const CSpectrogram& after, CSpectrogram& out) {
  // Takes over geometry, rate and floor along with the values. out must not be the same object as
  // after, which this copy would overwrite before it is read.
  out = before;
  const int frames = std::min(before.Frames(), after.Frames()), bins = before.Bins();
  const bool comparable = after.Bins() == bins;
  for (int k = 0; k < out.m_frames; ++k)
    for (int b = 0; b < bins; ++b) {
      // The difference is taken between linear magnitudes, not dB: -20 dB falling to -40 dB is 0.1
      // - 0.01 = 0.09, which gives about -20.9 dB.
      const double fell = comparable && k < frames
                              ? std::pow(10.0, before.Db(k, b) / 20.0) - std::pow(10.0, after.Db(k, b) / 20.0)
                              : 0.0;
      const double db = fell > 0 ? std::max(20.0 * std::log10(fell), static_cast<double>(out.m_floor))
                                 : static_cast<double>(out.m_floor);
      out.m_db[static_cast<size_t>(k) * bins + b] = static_cast<float>(db);
    }
}

// The limits are forced to fmin > 0, fmax > fmin and at least one row, so m_logRatio is positive
// and the divisions by it and by m_rows are defined.
CLogFrequencyAxis::CLogFrequencyAxis(double fmin, double fmax, int rows)
    : m_fmin(fmin > 0 ? fmin : 1.0),
      m_fmax(std::max(fmax, m_fmin * 1.0001)),
      m_rows(std::max(rows, 1)),
      m_logRatio(std::log(m_fmax / m_fmin)) {}

double CLogFrequencyAxis::FrequencyAt(double rowPosition) const {
  // Equal distances in rows are equal frequency ratios: from 20 to 20000 Hz on 300 rows, position
  // 0 is 20000 Hz, 100 is 2000 Hz and 300 is 20 Hz.
  return m_fmin * std::exp(m_logRatio * (m_rows - rowPosition) / m_rows);
}

double CLogFrequencyAxis::RowPosition(double f) const {
  return m_rows - m_rows * std::log(f / m_fmin) / m_logRatio;
}

void CLogFrequencyAxis::MapFrame(const CSpectrogram& s, int frame, float* out) const {
  const float* v = s.Frame(frame);
  const int bins = s.Bins();
  const double binHz = s.Rate() / s.FftSize();
  // Both values are needed as the key: 44100 Hz with 2048 points and 88200 Hz with 4096 have the
  // same bin width but different bin counts.
  if (m_mapBinHz != binHz || m_mapBins != bins) {
    // Where each row reads, worked out once per spectrogram geometry.
    m_map.assign(static_cast<size_t>(m_rows), RowSource{});
    for (int r = 0; r < m_rows; ++r) {
      RowSource& src = m_map[static_cast<size_t>(r)];
      const double fHi = FrequencyAt(r), fLo = FrequencyAt(r + 1.0);
      // Rounding inwards keeps just the bins whose centres lie in the row. With bins 21.53 Hz
      // apart, a row from 30 to 40 Hz gets b0 = 2 and b1 = 1, an empty span, and is interpolated
      // instead.
      src.b0 = static_cast<int>(std::ceil(fLo / binHz));
      src.b1 = std::min(bins - 1, static_cast<int>(std::floor(fHi / binHz)));
      if (!(src.b0 <= src.b1 && src.b0 < bins)) {
        // For that 30 to 40 Hz row the centre is 34.6 Hz, so pos is about 1.61, b0 is 1 and t is
        // 0.61. Rows wholly above the last bin are held at that bin.
        const double pos = std::min(FrequencyAt(r + 0.5) / binHz, static_cast<double>(bins - 1));
        src.b0 = std::min(static_cast<int>(pos), bins - 2 < 0 ? 0 : bins - 2);
        src.b1 = -1;  // interpolate between b0 and b0 + 1
        src.t = static_cast<float>(pos - src.b0);
      }
    }
    m_mapBinHz = binHz;
    m_mapBins = bins;
  }
  for (int r = 0; r < m_rows; ++r) {
    const RowSource& src = m_map[static_cast<size_t>(r)];
    if (src.b1 >= 0) {
      // The largest value rather than the mean, so a narrow peak stays visible where one row
      // covers many bins.
      float best = v[src.b0];
      for (int b = src.b0 + 1; b <= src.b1; ++b) best = std::max(best, v[b]);
      out[r] = best;
    } else {
      out[r] = v[src.b0] * (1 - src.t) + v[std::min(src.b0 + 1, bins - 1)] * src.t;
    }
  }
}

std::uint32_t DbColour(float db, float lo, float hi) {
  // Stops of rising brightness: black, deep blue, magenta, orange, yellow, white.
  static constexpr float kStops[][3] = {{0, 0, 0},      {20, 10, 120},  {170, 30, 140},
                                        {250, 120, 30}, {255, 225, 60}, {255, 255, 255}};
  constexpr int kLast = 5;
  float t = hi > lo ? (db - lo) / (hi - lo) : 0.0f;
  // NaN is replaced first because clamp would let it through to the int conversion below, which is
  // undefined for it.
  t = std::clamp(std::isnan(t) ? 0.0f : t, 0.0f, 1.0f) * kLast;
  // At t = 5 this stays on the last segment with f = 1, so kStops[i + 1] is still inside the
  // table. For -70 dB on a scale of -140 to 0, t is 2.5, halfway from magenta to orange: 210, 75,
  // 85.
  const int i = std::min(static_cast<int>(t), kLast - 1);
  const float f = t - i;
  std::uint32_t rgb = 0xFF000000u;
  for (int c = 0; c < 3; ++c) {
    const float value = kStops[i][c] + (kStops[i + 1][c] - kStops[i][c]) * f;
    rgb |= static_cast<std::uint32_t>(std::lround(value)) << (16 - 8 * c);
  }
  return rgb;
}

std::int64_t EstimateLag(const float* a, std::int64_t na, const float* b, std::int64_t nb,
                         std::int64_t maxLag) {
  constexpr std::int64_t kMaxFrames = 1 << 20;
  const std::int64_t m = std::min({na, nb, kMaxFrames});
  if (m <= 0 || maxLag < 0) return 0;
  // Beyond m - 1 the two stretches no longer overlap.
  maxLag = std::min(maxLag, m - 1);
  int N = 1;
  while (N < m + maxLag + 1) N <<= 1;
  // N leaves room for zeros after the m samples, because the FFT's correlation is circular and its
  // wrapped part would otherwise add to the lags searched. With m = 1000 and maxLag = 100, N is
  // 2048.
  OwnedRealTransform fa(N, OwnedRealTransform::kForward), fb(N, OwnedRealTransform::kForward);
  OwnedRealTransform inv(N, OwnedRealTransform::kInverse);
  if (!fa.Ok() || !fb.Ok() || !inv.Ok()) return 0;
  std::fill(fa.In(), fa.In() + N, 0.0f);
  std::fill(fb.In(), fb.In() + N, 0.0f);
  std::copy(a, a + m, fa.In());
  std::copy(b, b + m, fb.In());
  fa.Run();
  fb.Run();
  // Cross-correlation r(lag) = Σ a[t]·b[t + lag]: conj(A)·B.
  float* C = inv.In();
  const float* A = fa.Out();
  const float* B = fb.Out();
  for (int k = 0; k <= N / 2; ++k) {
    const float ar = A[2 * k], ai = A[2 * k + 1], br = B[2 * k], bi = B[2 * k + 1];
    // conj(A)·B written out in real and imaginary parts. Conjugating B instead would reverse the
    // sign of the lag.
    C[2 * k] = ar * br + ai * bi;
    C[2 * k + 1] = ar * bi - ai * br;
  }
  inv.Run();
  const float* r = inv.Out();
  std::int64_t best = 0;
  float bestValue = 0;
  for (std::int64_t lag = -maxLag; lag <= maxLag; ++lag) {
    // Negative lags sit at the end of the circular result: with N = 2048, lag -3 is r[2045]. Only
    // the place and sign of the peak count, so the scale of the inverse does not matter.
    const float v = r[lag >= 0 ? lag : N + lag];
    // Equal peaks go to the lag nearer zero. Starting from 0 means a negative correlation is never
    // chosen.
    if (v > bestValue || (v == bestValue && std::llabs(lag) < std::llabs(best))) {
      bestValue = v;
      best = lag;
    }
  }
  return bestValue > 0 ? best : 0;
}
