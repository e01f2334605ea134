// CNoiseProfile: the mean power spectrum of a stretch of pure noise, per
// channel and frequency bin, which the noise-reduction engine takes as per-bin
// thresholds; CNoiseProfileMeter measures one; both read and write its small
// text file (docs/NOISEPROFILE.md describes the form).
//
// Powers are densities per sample in squared 16-bit sample units: the mean of
// |X(k)|² over Hann-windowed frames of `frame` samples, divided by the
// window's energy Σw². White noise of RMS σ has σ² in every bin; an
// unwindowed frame of N samples sees N times the value. Plain values: any one
// thread; measuring, reading and writing allocate.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class CNoiseProfile {
 public:
  int rate = 0;              // sampling rate of the measured input, Hz
  int frame = 0;             // frame length N of the analysis (bins N/2 + 1)
  int channels = 0;          // 1, or 2: one spectrum per channel
  long frames = 0;           // analysis frames averaged
  std::vector<double> power[2];  // per channel, bin k = 0 … N/2

  int Bins() const { return frame / 2 + 1; }
  // Channel c's spectrum for an input channel (a mono profile serves both).
  const std::vector<double>& For(int channel) const { return power[channels == 2 ? channel : 0]; }

  // Why this profile cannot serve an input of this rate, frame and channel
  // count (a phrase without the file's name); empty when it can.
  std::string Mismatch(int inputRate, int inputFrame, int inputChannels) const;

  // The text form; false with the reason (the path is the caller's to add).
  bool Write(const std::string& path, std::string& error) const;
  // Reads and checks a file; false with the reason, naming the line.
  static bool Read(const std::string& path, CNoiseProfile& out, std::string& error);
};

// Welch average of Hann-windowed frames, hop N/2, frames never spanning two
// stretches. Allocates at construction only.
class CNoiseProfileMeter {
 public:
  // N: a power of two from 128 to 2048 (the engine's frame sizes).
  CNoiseProfileMeter(int rate, int frame, int channels);
  ~CNoiseProfileMeter();
  CNoiseProfileMeter(const CNoiseProfileMeter&) = delete;
  CNoiseProfileMeter& operator=(const CNoiseProfileMeter&) = delete;

  // Interleaved 16-bit frames of one stretch, in any number of calls; a
  // new stretch starts with BeginStretch.
  void BeginStretch();
  void Add(const short* samples, std::size_t nFrames);
  long Frames() const { return m_nFrames; }
  // The average; false with the reason when no full frame was seen or the
  // stretch held no noise (digital silence).
  bool Finish(CNoiseProfile& out, std::string& error) const;

 private:
  void AnalyseFrame();

  int m_nRate, m_N, m_nChannels;
  long m_nFrames = 0;
  std::vector<double> m_window;
  std::vector<std::vector<float>> m_pending;  // per channel, up to N samples
  int m_nPending = 0;
  std::vector<std::vector<double>> m_sum;     // per channel, N/2 + 1 bins
  struct Transform;
  std::unique_ptr<Transform> m_pFft;
};
