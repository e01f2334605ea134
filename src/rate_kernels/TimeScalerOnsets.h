// COnsetDetector: finds the onsets of 16-bit PCM (mono or interleaved
// stereo) as it streams by, for the time scaler's transient mode: a rise of
// 6 dB or more of the energy of the signal or of its high band (the first
// difference) over the largest energy of the last 48 ms, both over windows
// of about 4 ms.
//
// A held note, a tremolo or a swell rises too slowly to count (the reference
// is the recent maximum, not the mean); a drum hit's or a click's does.
// Positions are stream sample indices (all channels) of a frame's first
// sample. One thread at a time; Init allocates, Feed does not.
#pragma once

#include <cstdint>
#include <vector>

class COnsetDetector {
 public:
  // Block and history lengths follow the rate; starts a new stream.
  void Init(int sampleRate, int channels);
  void Reset();
  // count samples (whole frames) following those fed before; each onset's
  // stream index is appended to onsets.
  void Feed(const short* x, int count, std::vector<std::int64_t>& onsets);
  // Frames after an onset by which it has been found, whatever the cut.
  int GetLatency() const { return (kSpan + 1) * m_nBlock; }

 private:
  static constexpr int kFeatures = 2;  // energy of the signal, of its first difference
  static constexpr int kSpan = 3;      // blocks of one energy window
  void EndBlock(std::vector<std::int64_t>& onsets);

  int m_nChannels = 1;
  int m_nBlock = 64;      // frames per block
  int m_nHistory = 33;    // windows of the reference maximum (48 ms)
  int m_nRefractory = 0;  // blocks after an onset in which none is found
  double m_dFloor = 0.0;  // least window energy of an onset
  // Per feature: the last kSpan blocks' energies and peaks, the last
  // m_nHistory windows' energies and peaks (rings indexed by block count),
  // and the last kSpan blocks' samples squared.
  std::vector<double> m_blockEnergy[kFeatures], m_blockPeak[kFeatures];
  std::vector<double> m_energy[kFeatures], m_peak[kFeatures];
  std::vector<double> m_samples[kFeatures];
  std::int64_t m_nBlocks = 0;  // blocks ended in this stream
  int m_nFill = 0;             // samples of the current block
  double m_dSum[kFeatures] = {}, m_dMax[kFeatures] = {};
  double m_dLast = 0.0;
  std::int64_t m_nFrame = 0;       // frames fed in this stream
  std::int64_t m_nQuietUntil = 0;  // block index before which no onset is found
};
