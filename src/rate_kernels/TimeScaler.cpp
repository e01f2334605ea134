#include "rate_kernels/TimeScaler.h"

#include <algorithm>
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
  const int L = m_L, half = m_L / 2;
  int s = m_nLastOffset;
  if (s < 0 || s >= twoR || (m_bStereo && (s & 1))) s = 0;
  const double* w = m_window.data();

  double best = 0.0;
  for (int i = 0; i < L; ++i) {
    const double e = target[i] - x[s + i] * w[i];
    best += e * e;
  }

  const bool raw = m_nCoverPercent < 70;
  const int count = m_bStereo ? m_R : twoR;  // candidates o = step · m
  double* dist = m_dist.data();
  std::fill_n(dist, count, 0.0);
  // Stereo: the even and odd samples apart, so that candidate m reads
  // sample 2m + c contiguously in m.
  double* xe = m_xd.data();
  double* xo = m_xd.data() + (twoR + L) / 2 + 1;
  if (m_bStereo) {
    for (int i = 0; i < (twoR + L) / 2; ++i) xe[i] = x[2 * i], xo[i] = x[2 * i + 1];
  } else {
    for (int i = 0; i < twoR + L; ++i) xe[i] = x[i];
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
  int bestOffset = s;
  for (int o = s - step; o >= 0; o -= step)
    if (dist[o / step] < best) best = dist[o / step], bestOffset = o;
  for (int o = s + step; o < twoR; o += step)
    if (dist[o / step] < best) best = dist[o / step], bestOffset = o;
  return bestOffset;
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
  if (inCount > 0 && in != nullptr) std::memcpy(m_work.data() + m_nCarry, in, sizeof(short) * inCount);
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
  return produced;
}
