#include "rate_kernels/TimeScalerOnsets.h"

#include <algorithm>
#include <cmath>

void COnsetDetector::Init(int sampleRate, int channels) {
  m_nChannels = std::max(1, channels);
  const double rate = std::max(1, sampleRate);
  m_nBlock = std::max(8, static_cast<int>(std::lround(rate * 0.00145)));
  m_nHistory = std::max(2 * kSpan, static_cast<int>(std::lround(0.048 * rate / m_nBlock)));
  m_nRefractory = std::max(1, static_cast<int>(std::lround(0.030 * rate / m_nBlock)));
  // A window whose channel sum stays below 32 codes rms (−60 dBFS) is no onset.
  m_dFloor = kSpan * m_nBlock * 32.0 * 32.0;
  for (int f = 0; f < kFeatures; ++f) {
    m_blockEnergy[f].assign(kSpan, 0.0);
    m_blockPeak[f].assign(kSpan, 0.0);
    m_energy[f].assign(static_cast<size_t>(m_nHistory), 0.0);
    m_peak[f].assign(static_cast<size_t>(m_nHistory), 0.0);
    m_samples[f].assign(kSpan * static_cast<size_t>(m_nBlock), 0.0);
  }
  Reset();
}

void COnsetDetector::Reset() {
  for (int f = 0; f < kFeatures; ++f) {
    for (auto* v : {&m_blockEnergy[f], &m_blockPeak[f], &m_energy[f], &m_peak[f], &m_samples[f]})
      std::fill(v->begin(), v->end(), 0.0);
    m_dSum[f] = m_dMax[f] = 0.0;
  }
  m_nBlocks = 0;
  m_nFill = 0;
  m_dLast = 0.0;
  m_nFrame = 0;
  m_nQuietUntil = 0;
}

void COnsetDetector::Feed(const short* x, int count, std::vector<std::int64_t>& onsets) {
  const int frames = count / m_nChannels;
  for (int i = 0; i < frames;) {
    // The rest of the current block in one stretch.
    const int n = std::min(frames - i, m_nBlock - m_nFill);
    const size_t at = static_cast<size_t>(m_nBlocks % kSpan) * m_nBlock + m_nFill;
    double* s0 = m_samples[0].data() + at;
    double* s1 = m_samples[1].data() + at;
    double sum0 = m_dSum[0], sum1 = m_dSum[1], max0 = m_dMax[0], max1 = m_dMax[1], last = m_dLast;
    for (int k = 0; k < n; ++k, ++i) {
      const double m = m_nChannels == 2 ? static_cast<double>(x[2 * i]) + x[2 * i + 1] : x[i];
      const double d = m - last;
      last = m;
      const double e0 = m * m, e1 = d * d;
      s0[k] = e0, s1[k] = e1;
      sum0 += e0, sum1 += e1;
      max0 = std::max(max0, e0), max1 = std::max(max1, e1);
    }
    m_dSum[0] = sum0, m_dSum[1] = sum1, m_dMax[0] = max0, m_dMax[1] = max1, m_dLast = last;
    m_nFrame += n;
    m_nFill += n;
    if (m_nFill == m_nBlock) EndBlock(onsets);
  }
}

void COnsetDetector::EndBlock(std::vector<std::int64_t>& onsets) {
  const int B = m_nBlock;
  const int slot = static_cast<int>(m_nBlocks % kSpan);
  const int ring = static_cast<int>(m_nBlocks % m_nHistory);
  for (int f = 0; f < kFeatures; ++f) {
    m_blockEnergy[f][slot] = m_dSum[f];
    m_blockPeak[f][slot] = m_dMax[f];
    m_dSum[f] = m_dMax[f] = 0.0;
  }
  // The window: the last kSpan blocks (a tone's energy over one block swings
  // with its phase; over a few blocks far less).
  double e[kFeatures], p[kFeatures];
  for (int f = 0; f < kFeatures; ++f) {
    e[f] = p[f] = 0.0;
    for (int b = 0; b < kSpan; ++b) e[f] += m_blockEnergy[f][b], p[f] = std::max(p[f], m_blockPeak[f][b]);
  }
  if (m_nBlocks >= m_nQuietUntil) {
    for (int f = 0; f < kFeatures; ++f) {
      // The reference: the windows that end before this one begins.
      double ref = 0.0, refPeak = 0.0;
      for (int h = kSpan; h < m_nHistory; ++h) {
        const int i = (ring + m_nHistory - h) % m_nHistory;
        ref = std::max(ref, m_energy[f][i]), refPeak = std::max(refPeak, m_peak[f][i]);
      }
      if (e[f] < m_dFloor || e[f] < 4.0 * ref) continue;
      // The onset: the window's first sample above every sample of the
      // reference (and not far below the window's peak), else the newest
      // block's start.
      int at = (kSpan - 1) * B;
      for (int i = 0; i < kSpan * B; ++i) {
        const int block = static_cast<int>((m_nBlocks + 1 + i / B) % kSpan);  // oldest first
        const double v = m_samples[f][static_cast<size_t>(block) * B + i % B];
        if (v > refPeak && v * 16.0 > p[f]) {
          at = i;
          break;
        }
      }
      const std::int64_t frame = m_nFrame - kSpan * B + at;
      onsets.push_back(std::max<std::int64_t>(0, frame) * m_nChannels);
      m_nQuietUntil = m_nBlocks + 1 + m_nRefractory;
      break;
    }
  }
  for (int f = 0; f < kFeatures; ++f) m_energy[f][ring] = e[f], m_peak[f][ring] = p[f];
  ++m_nBlocks;
  m_nFill = 0;
}
