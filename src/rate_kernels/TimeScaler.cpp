#include "rate_kernels/TimeScaler.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "rate_kernels/ResamplingFilters.h"

void CTimeScaler::SetInputFormat(int sampleRate, int channels) {
  m_nRateUnits = sampleRate * channels;
  m_bStereo = channels == 2 ? 1 : 0;
}

void CTimeScaler::Init(double scale, int voicingMode) {
  Init(scale, voicingMode, 400, 150, m_dRefLevel, m_dZcrLow, m_dZcrHigh, m_nCoverPercent);
}

void CTimeScaler::Init(double scale, int voicingMode, int frameUnit, int searchUnit, double refLevel,
                       double zcrLow, double zcrHigh, int coverPercent) {
  // Below 22050 samples per second frames would have no length: one unit.
  const int k = std::max(1, m_nRateUnits / 22050);
  m_dScale = scale > 0.0 ? scale : 1.0;
  m_nVoicingMode = voicingMode;
  m_dRefLevel = refLevel;
  m_dZcrLow = zcrLow;
  m_dZcrHigh = zcrHigh;
  m_nCoverPercent = coverPercent;
  m_L = frameUnit * k;
  m_R = searchUnit * k;
  SetHop();
  m_window.assign(static_cast<size_t>(m_L), 0.0);
  for (int i = 0; i < m_L; ++i) m_window[i] = (std::cos((2.0 * i - m_L) * M_PI / m_L) + 1.0) * 0.5;
  m_prev.assign(static_cast<size_t>(m_L), 0);
  if (m_bStereo)
    CoverageCalStereo(coverPercent);
  else
    CoverageCal(coverPercent);
  m_target.assign(static_cast<size_t>(m_L), 0.0);
  m_xd.assign(static_cast<size_t>(2 * m_R + m_L + 2), 0.0);
  m_dist.assign(static_cast<size_t>(2 * m_R + 2), 0.0);
  m_work.assign(static_cast<size_t>(4 * (m_R + m_L)), 0);
  m_nFrameCount = 0;
  m_dTrackedLevel = 0.0;
  const int channels = m_bStereo ? 2 : 1;
  const int rate = m_nRateUnits / channels;
  auto samples = [&](double seconds) { return static_cast<int>(std::lround(seconds * rate)) * channels; };
  m_nPre = samples(0.001);
  m_nPost = samples(0.010);
  m_nAlign = samples(0.001);
  if (m_bTransient) {
    m_detector.Init(rate, channels);
    m_onsets.reserve(256);
  }
  ResetStream();
}

void CTimeScaler::ModifyParameters(double scale, int voicingMode, double zcrLow, double zcrHigh) {
  const double old = m_dScale;
  m_dScale = scale > 0.0 ? scale : 1.0;
  // The input from the nominal position on was counted at the old scale in
  // the stream's length; it will be scaled at the new one.
  const double consumed = m_bStarted ? static_cast<double>(m_nBase) + m_dPos : 0.0;
  const double remaining = std::max(0.0, static_cast<double>(m_nInTotal) - consumed) / (m_bStereo ? 2 : 1);
  m_dExpectedFrames += remaining * (1.0 / m_dScale - 1.0 / old);
  m_nVoicingMode = voicingMode;
  m_dZcrLow = zcrLow;
  m_dZcrHigh = zcrHigh;
  SetHop();
}

void CTimeScaler::SetHop() {
  m_dHop = m_L * m_dScale * 0.5;
  m_Ha = static_cast<int>(m_dHop);
  if (m_bStereo) m_Ha &= ~1;
}

void CTimeScaler::SetVoicedHop() {
  for (int i = 0; i < m_L; ++i) m_target[i] = m_prev[i] * m_window[i];
  const double v = VoiceUnvoice(m_target.data(), m_L);
  m_dHop = (v * m_dScale + (1.0 - v)) * m_L * 0.5;
  m_Ha = static_cast<int>(m_dHop);
  if (m_bStereo) m_Ha &= ~1;
}

void CTimeScaler::ResetStream() {
  m_nCarry = 0;
  m_bStarted = false;
  m_dPos = 0.0;
  m_nS = m_nN = 0;
  m_nBase = 0;
  m_nInTotal = m_nOutTotal = 0;
  m_dExpectedFrames = 0.0;
  m_nLastOffset = 0;
  m_nExpectedOffset = 0;
  m_detector.Reset();
  m_onsets.clear();
  m_nOnsetHead = 0;
  m_nHoldUntil = INT64_MIN / 2;
}

int CTimeScaler::GetMaxOutput(int inCount) const {
  const double slowest = std::min(m_dScale, 1.0);
  return static_cast<int>((std::max(inCount, 0) + 4.0 * (m_R + m_L)) / slowest) + 2 * m_L + 16;
}

int CTimeScaler::WindowStart(double pos) const {
  int s = static_cast<int>(std::floor(pos - m_R));
  if (s < 0) s = 0;
  if (m_bStereo) s &= ~1;
  return s;
}

// ---------------------------------------------------------------------------
// Coverage lists: half-frame positions j, used as the pair L/2 + j and
// L/2 − j − 1; drawn with a window test so that the centre is favoured.

void CTimeScaler::CoverageCal(int percent) {
  const int half = m_L / 2;
  m_coverList.clear();
  if (percent < 1 || percent >= 100) {
    for (int j = 0; j < half; ++j) m_coverList.push_back(j);
    m_nCoverCount = half;
    return;
  }
  const int K = static_cast<int>(percent * half * 0.01);
  std::vector<char> taken(static_cast<size_t>(half), 0);
  Random rnd;
  // The test accepts rarely near the frame's edge; after enough tries the
  // positions still missing are those nearest the centre.
  for (long tries = 0; static_cast<int>(m_coverList.size()) < K && tries < 64L * K; ++tries) {
    const int j = static_cast<int>(rnd() * (half - 1.0) * (1.0 / 32767));
    if (rnd() * 3.051850947599719e-05 < m_window[half + j] && !taken[j]) {
      taken[j] = 1;
      m_coverList.push_back(j);
    }
  }
  for (int j = 0; j < half && static_cast<int>(m_coverList.size()) < K; ++j)
    if (!taken[j]) taken[j] = 1, m_coverList.push_back(j);
  std::sort(m_coverList.begin(), m_coverList.end());
  m_nCoverCount = static_cast<int>(m_coverList.size());
}

void CTimeScaler::CoverageCalStereo(int percent) {
  const int half = m_L / 2;
  m_coverList.clear();
  if (percent < 1 || percent >= 100) {
    for (int i = 0; i < m_L / 4; ++i) m_coverList.push_back(i % 2 == 0 ? 2 * i + 1 : 2 * i);
    m_nCoverCount = static_cast<int>(m_coverList.size());
    return;
  }
  const int K = static_cast<int>(percent * half * 0.01);
  Random rnd;
  // Two groups: 4m (K/4 of them), then 4m + 3 until K/2 are listed.
  auto draw = [&](int want, double span, int offset) {
    const int mMax = static_cast<int>(span) + 1;
    std::vector<char> taken(static_cast<size_t>(mMax + 1), 0);
    int got = 0;
    for (long tries = 0; got < want && tries < 64L * K; ++tries) {
      const int m = static_cast<int>(rnd() * span / 32767);
      const int j = 4 * m + offset;
      if (rnd() * 3.051850947599719e-05 < m_window[half + j] && !taken[m]) {
        taken[m] = 1;
        m_coverList.push_back(j);
        ++got;
      }
    }
    for (int m = 0; m <= mMax && got < want; ++m)
      if (!taken[m] && half + 4 * m + offset < m_L)
        taken[m] = 1, m_coverList.push_back(4 * m + offset), ++got;
  };
  draw(K / 4, m_L / 8.0 - 0.25, 0);
  draw(K / 2 - K / 4, m_L / 8.0 - 2.0, 3);
  std::sort(m_coverList.begin(), m_coverList.end());
  m_nCoverCount = static_cast<int>(m_coverList.size());
}

// ---------------------------------------------------------------------------

// The distances of all candidates are accumulated position by position over
// the coverage list (candidates innermost, contiguous); each candidate's sum
// is formed in list order, so the choice is the one the early-abandoning
// search in visiting order makes.
int CTimeScaler::LookForSimOpt3(const double* target, const short* x) {
  const int twoR = 2 * m_R;
  const int step = m_bStereo ? 2 : 1;
  const int L = m_L;
  int s = m_nLastOffset;
  if (s < 0 || s >= twoR || (m_bStereo && (s & 1))) s = 0;
  const double* w = m_window.data();

  double best = 0.0;
  for (int i = 0; i < L; ++i) {
    const double e = target[i] - x[s + i] * w[i];
    best += e * e;
  }
  Distances(target, x, 0, m_bStereo ? m_R : twoR);
  const double* dist = m_dist.data();
  int bestOffset = s;
  for (int o = s - step; o >= 0; o -= step)
    if (dist[o / step] < best) best = dist[o / step], bestOffset = o;
  for (int o = s + step; o < twoR; o += step)
    if (dist[o / step] < best) best = dist[o / step], bestOffset = o;
  return bestOffset;
}

void CTimeScaler::Distances(const double* target, const short* x, int first, int count) {
  const int L = m_L, half = m_L / 2;
  const int step = m_bStereo ? 2 : 1;
  const double* w = m_window.data();
  const bool raw = m_nCoverPercent < 70;
  double* dist = m_dist.data();
  std::fill_n(dist, count, 0.0);
  x += first;
  // Stereo: the even and odd samples apart, so that candidate m reads
  // sample 2m + c contiguously in m.
  const int span = count * step + L;
  double* xe = m_xd.data();
  double* xo = m_xd.data() + span / 2 + 1;
  if (m_bStereo) {
    for (int i = 0; i < span / 2; ++i) xe[i] = x[2 * i], xo[i] = x[2 * i + 1];
  } else {
    for (int i = 0; i < span; ++i) xe[i] = x[i];
  }
  for (const int j : m_coverList) {
    const int c1 = half + j, c2 = half - j - 1;
    const double a1 = raw ? m_prev[c1] : target[c1];
    const double a2 = raw ? m_prev[c2] : target[c2];
    const double w1 = raw ? 1.0 : w[c1];
    const double w2 = raw ? 1.0 : w[c2];
    const double* p1 = m_bStereo ? ((c1 & 1) ? xo + c1 / 2 : xe + c1 / 2) : xe + c1;
    const double* p2 = m_bStereo ? ((c2 & 1) ? xo + c2 / 2 : xe + c2 / 2) : xe + c2;
    if (raw) {
      for (int m = 0; m < count; ++m) {
        const double e1 = a1 - p1[m];
        const double e2 = a2 - p2[m];
        dist[m] += e1 * e1 + e2 * e2;
      }
    } else {
      for (int m = 0; m < count; ++m) {
        const double e1 = a1 - p1[m] * w1;
        const double e2 = a2 - p2[m] * w2;
        dist[m] += e1 * e1 + e2 * e2;
      }
    }
  }
}

double CTimeScaler::VoiceUnvoice(const double* frame, int L) {
  ++m_nFrameCount;
  double sum = 0.0;
  for (int i = 0; i < L; ++i) sum += static_cast<short>(frame[i]);
  const double m = sum / L;
  int z = 0;
  for (int i = 1; i < L; ++i)
    if ((frame[i - 1] - m) * (frame[i] - m) < 0) ++z;
  double A = std::abs(static_cast<int>(frame[0]));
  for (int i = 0; i < L; ++i)
    if (frame[i] - m > A) A = std::abs(static_cast<int>(frame[i]) - static_cast<int>(m));
  const double Z1 = L * m_dZcrLow, Z2 = L * m_dZcrHigh;
  double vz = 0.0;
  if (z <= Z1)
    vz = 1.0;
  else if (z <= Z2)
    vz = 1.0 - (z - Z1) / (Z2 - Z1);
  if (z <= Z1 && A >= 1000) m_dTrackedLevel = 0.95 * m_dTrackedLevel + 0.05 * A;
  const double ref = m_nFrameCount < 101 ? m_dRefLevel : m_dTrackedLevel;
  double va = 0.0;
  if (A > 0.5 * ref)
    va = 1.0;
  else if (A > 0.3 * ref)
    va = (A - 0.3 * ref) / (0.2 * ref);
  return vz * va;
}

// ---------------------------------------------------------------------------

void CTimeScaler::StartStream(short*& out) {
  const int half = m_L / 2;
  std::memcpy(out, m_work.data(), sizeof(short) * half);
  out += half;
  std::memcpy(m_prev.data(), m_work.data() + half, sizeof(short) * m_L);
  if (m_nVoicingMode) SetVoicedHop();
  m_dPos = m_dHop;
  m_nS = WindowStart(m_dPos);
  m_nN = half;
  m_bStarted = true;
}

void CTimeScaler::Pass(short*& out) {
  const int half = m_L / 2;
  const short* work = m_work.data();
  const int S = m_nS;
  int best;
  if (m_nN > S && m_nN < S + 2 * m_R) {
    best = m_nN - S;  // the natural continuation needs no splice
    std::memcpy(out, m_prev.data(), sizeof(short) * half);
  } else {
    for (int i = 0; i < m_L; ++i) m_target[i] = m_prev[i] * m_window[i];
    best = LookForSimOpt3(m_target.data(), work + S);
    const short* seg = work + S + best;
    for (int k = 0; k < half; ++k)
      out[k] = TruncateToSample(seg[k] * m_window[k] + m_prev[k] * m_window[half + k]);
  }
  out += half;
  m_nLastOffset = best;
  std::memcpy(m_prev.data(), work + S + best + half, sizeof(short) * m_L);
  if (m_nVoicingMode) SetVoicedHop();
  m_nN = S + best + half;
  m_dPos += m_dHop;
  m_nS = WindowStart(m_dPos);
}

// ---------------------------------------------------------------------------
// Transient mode. Offsets are relative to m_work unless a name says stream.

// The subset distances over both ranges at once; in each the least wins,
// ties going to the candidate nearest the nominal position (digital silence
// ties everywhere). The nearby range wins unless the far one matches four
// times better: a held tone's period that fits the samples, whose phase is
// worth more than the time it costs.
int CTimeScaler::SearchNear(Range nearby, Range far, double nominal) {
  const int step = m_bStereo ? 2 : 1;
  for (int i = 0; i < m_L; ++i) m_target[i] = m_prev[i] * m_window[i];
  const bool hasNear = nearby.lo <= nearby.hi, hasFar = far.lo <= far.hi;
  const int lo = std::min(hasNear ? nearby.lo : INT_MAX, hasFar ? far.lo : INT_MAX);
  const int hi = std::max(hasNear ? nearby.hi : INT_MIN, hasFar ? far.hi : INT_MIN);
  Distances(m_target.data(), m_work.data(), lo, (hi - lo) / step + 1);
  auto pick = [&](Range r, double& bestD) {
    int best = -1;
    double bestFar = 0.0;
    for (int o = r.lo; o <= r.hi; o += step) {
      const double D = m_dist[(o - lo) / step], away = std::fabs(o - nominal);
      if (best < 0 || D < bestD || (D == bestD && away < bestFar)) best = o, bestD = D, bestFar = away;
    }
    return best;
  };
  double dNear = 0.0, dFar = 0.0;
  const int qNear = hasNear ? pick(nearby, dNear) : -1;
  const int qFar = hasFar ? pick(far, dFar) : -1;
  if (qNear < 0) return qFar;
  return qFar >= 0 && 4.0 * dFar < dNear ? qFar : qNear;
}

// The crossfade's own mismatch: the falling half of prev against the rising
// half of the candidate, weighted by the product of the two windows.
int CTimeScaler::AlignOnset(int q0, int lo, int hi) {
  const int step = m_bStereo ? 2 : 1;
  const int half = m_L / 2;
  const short* work = m_work.data();
  const double* w = m_window.data();
  int best = -1;
  double bestD = 0.0;
  int bestFar = 0;
  for (int q = std::max(lo, q0 - m_nAlign); q <= std::min(hi, q0 + m_nAlign); q += step) {
    double d = 0.0;
    for (int k = 0; k < half; ++k) {
      const double e = m_prev[k] - work[q + k];
      d += e * e * w[k] * w[half + k];
    }
    const int far = std::abs(q - q0);
    if (best < 0 || d < bestD || (d == bestD && far < bestFar)) best = q, bestD = d, bestFar = far;
  }
  return best;
}

void CTimeScaler::PassTransient(short*& out) {
  const int half = m_L / 2, L = m_L;
  const int step = m_bStereo ? 2 : 1;
  const short* work = m_work.data();
  const std::int64_t base = m_nBase;
  const double pos = m_dPos;
  const int N = m_nN;
  auto alignUp = [&](std::int64_t v) { return static_cast<int>(m_bStereo ? (v + 1) & ~std::int64_t{1} : v); };
  auto alignDown = [&](std::int64_t v) { return static_cast<int>(m_bStereo ? v & ~std::int64_t{1} : v); };
  // Onsets the read has reached (inside the half frame this pass writes from
  // prev) come out as read; no splice may fade them out or read them again.
  while (m_nOnsetHead < m_onsets.size() && m_onsets[m_nOnsetHead] - base < N + half + m_nPre)
    m_nHoldUntil = std::max(m_nHoldUntil, m_onsets[m_nOnsetHead++] + m_nPost);
  // The natural continuation must lie in the search window (the carried input).
  const bool inWindow = N >= m_nS && N < m_nS + 2 * m_R;
  const bool hold = inWindow && N + base < m_nHoldUntil;
  const int first = alignUp(std::max<std::int64_t>(m_nS, m_nHoldUntil - base));  // no earlier read
  int last = m_nS + 2 * m_R - step;
  int q = -1;  // the splice, or natural continuation
  if (!hold) {
    // The natural continuation matches perfectly: a search over half the
    // range around the nominal position would pick it while it lies inside
    // (a held tone keeps its phase), so none is made until it drifts further;
    // then the read point comes back.
    const double Rs = m_R / 2.0;
    bool natural = inWindow && std::fabs(N - pos) <= Rs;
    // Only onsets every cut of the input has shown by now count, so the
    // output does not depend on the blocks.
    const double horizon = m_R + 2.0 * L - (m_detector.GetLatency() + 1) * step;
    if (m_nOnsetHead < m_onsets.size() && m_onsets[m_nOnsetHead] - base < pos + horizon) {
      const int t = static_cast<int>(m_onsets[m_nOnsetHead] - base);
      // Where the onset belongs: its offset from this pass's output start.
      const double d = (t - pos) * half / m_dHop;
      const double margin = m_nPre + m_nAlign;
      const bool readNow = t < N + L + m_nPre;  // the natural read takes it
      if (inWindow && readNow && std::fabs(t - N - d) <= m_nAlign) {
        natural = true;  // it lands in place as read
      } else if (d < L + margin) {
        // Due: a splice that ends before it puts it at its time (or as soon
        // as it can, when it is late).
        const int q0 = alignDown(static_cast<std::int64_t>(std::floor(t - std::max(d, half + margin))));
        const int hi = std::min(alignDown(t - m_nPre - half), m_nS + 2 * m_R + half);
        if (first <= hi) q = AlignOnset(std::clamp(q0, first, hi), first, hi);
        if (q >= 0) m_nHoldUntil = m_onsets[m_nOnsetHead++] + m_nPost;
        natural = false;
      } else {
        natural = natural && !readNow;
      }
      if (q < 0) last = std::min(last, alignDown(t - m_nPre - L));  // the search reads none of it
    }
    if (q < 0 && !natural) {
      Range nearby{std::max(first, alignUp(static_cast<std::int64_t>(std::ceil(pos - Rs)))),
                   std::min(last, alignDown(static_cast<std::int64_t>(std::floor(pos + Rs))))};
      // Elsewhere in the window, away from the natural continuation's side.
      Range far{first, last};
      if (N > pos)
        far.hi = std::min(far.hi, alignDown(N - m_R / 8));
      else
        far.lo = std::max(far.lo, alignUp(N + m_R / 8));
      if (nearby.lo > nearby.hi && far.lo > far.hi) nearby = {first, last};
      if (nearby.lo > nearby.hi && far.lo > far.hi)
        nearby = {m_nS, m_nS + 2 * m_R - step};  // onsets too close together to keep apart
      q = SearchNear(nearby, far, pos);
    }
  }
  if (q < 0) {
    std::memcpy(out, m_prev.data(), sizeof(short) * half);  // natural continuation
    q = N;
  } else {
    const short* seg = work + q;
    for (int k = 0; k < half; ++k)
      out[k] = TruncateToSample(seg[k] * m_window[k] + m_prev[k] * m_window[half + k]);
  }
  out += half;
  std::memcpy(m_prev.data(), work + q + half, sizeof(short) * L);
  m_nN = q + half;
  m_dPos += m_dHop;
  m_nS = WindowStart(m_dPos);
}

int CTimeScaler::Scaling(short* in, int inCount, short* out, int first, int final) {
  if (m_L <= 0) return 0;
  if (first) ResetStream();
  inCount = std::max(inCount, 0);
  const int channels = m_bStereo ? 2 : 1;
  const int span = 2 * (m_R + m_L);
  // The end of the stream is followed by zeros, so that the frames reach past it.
  const int pad = final ? span : 0;
  const size_t need = static_cast<size_t>(m_nCarry) + inCount + pad;
  if (m_work.size() < need) m_work.resize(need);
  if (inCount > 0 && in != nullptr) {
    std::memcpy(m_work.data() + m_nCarry, in, sizeof(short) * inCount);
    if (m_bTransient) m_detector.Feed(in, inCount, m_onsets);
  }
  std::memset(m_work.data() + m_nCarry + inCount, 0, sizeof(short) * pad);
  const int avail = m_nCarry + inCount + pad;
  m_nInTotal += inCount;
  m_dExpectedFrames += (inCount / channels) / m_dScale;

  short* o = out;
  if (!m_bStarted) {
    if (!final && avail <= 1.5 * m_L) {
      m_nCarry = avail;
      return 0;
    }
    if (final && m_nInTotal == 0) {
      ResetStream();
      return 0;
    }
    StartStream(o);
  }
  const double end = static_cast<double>(m_nInTotal - m_nBase);
  // Output samples up to the last one made from the input (not from the
  // zeros after it): each half frame written starts at input position N.
  const std::int64_t endIndex = m_nInTotal - m_nBase;
  std::int64_t contentOut = -1;
  auto noteContent = [&](int length) {
    if (m_nN < endIndex) contentOut = (o - out) + std::min<std::int64_t>(length, endIndex - m_nN);
  };
  while (m_nS + span < avail) {
    if (final && m_dPos > end) break;
    if (final) noteContent(m_L / 2);
    if (m_bTransient)
      PassTransient(o);
    else
      Pass(o);
  }
  if (final) noteContent(m_L);
  int produced = static_cast<int>(o - out);
  if (final) {
    // The last frame; without the classifier the stream is then cut (or,
    // never in practice, filled with silence) to its scaled length.
    std::memcpy(o, m_prev.data(), sizeof(short) * m_L);
    produced += m_L;
    if (m_bEndAtContent) {
      // A stream closed in mid-signal (bypass): end with the input, with no
      // silence from the zeros after it.
      produced = static_cast<int>(std::clamp<std::int64_t>(contentOut, 0, produced));
      if (m_bStereo) produced &= ~1;
    } else if (!m_nVoicingMode) {
      const std::int64_t target = std::llround(m_dExpectedFrames) * channels;
      const std::int64_t have = m_nOutTotal + produced;
      if (have < target) {
        std::memset(out + produced, 0, sizeof(short) * static_cast<size_t>(target - have));
        produced += static_cast<int>(target - have);
      } else {
        produced = static_cast<int>(std::max<std::int64_t>(0, produced - (have - target)));
      }
    }
    ResetStream();
    return produced;
  }
  const int S = m_nS;
  m_nCarry = avail - S;
  std::memmove(m_work.data(), m_work.data() + S, sizeof(short) * m_nCarry);
  m_nBase += S;
  m_dPos -= S;
  m_nN -= S;
  m_nS = 0;
  m_nExpectedOffset = (m_nN > 0 && m_nN < 2 * m_R) ? m_nN : -1;
  m_nOutTotal += produced;
  m_onsets.erase(m_onsets.begin(), m_onsets.begin() + static_cast<std::ptrdiff_t>(m_nOnsetHead));
  m_nOnsetHead = 0;
  return produced;
}
