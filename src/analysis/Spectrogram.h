// Spectrograms of one channel: Hann-windowed FFTW frames in dB, a
// log-frequency axis to show them on, the dB colour scale, and the lag that
// aligns two takes of one recording.
//
// Any thread. ComputeSpectrogram and EstimateLag make FFTW plans (under the
// process-wide planner lock) and allocate their results; the mapping and
// colour functions allocate nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

struct SpectrogramSettings {
  int fftSize = 2048;       // a power of two, 16 … 65536
  int hop = 512;            // frames between the centres of two analysis frames
  float floorDb = -140.0f;  // values below read as this
};

// Frame k is centred on sample k·hop: the fftSize samples from k·hop −
// fftSize/2 (silence outside the sound) under a periodic Hann window.
// Value (k, b) = 20·log10(2·|X_k(b)| / Σw), so a full-scale sine at a bin's
// frequency reads 0 dB in that bin.
class CSpectrogram {
 public:
  int Frames() const { return m_frames; }
  int Bins() const { return m_fftSize / 2 + 1; }
  int FftSize() const { return m_fftSize; }
  int Hop() const { return m_hop; }
  double Rate() const { return m_rate; }
  float FloorDb() const { return m_floor; }
  double FrameSeconds(int k) const { return static_cast<double>(k) * m_hop / m_rate; }
  double BinFrequency(int b) const { return b * m_rate / m_fftSize; }
  // The frame whose centre is nearest to a time (seconds from the sound's start), clamped.
  int FrameAt(double seconds) const;
  float Db(int frame, int bin) const { return m_db[static_cast<size_t>(frame) * Bins() + bin]; }
  const float* Frame(int frame) const { return m_db.data() + static_cast<size_t>(frame) * Bins(); }

 private:
  friend bool ComputeSpectrogram(const float*, std::int64_t, double, const SpectrogramSettings&,
                                 CSpectrogram&, const std::atomic<bool>*);
  friend void MagnitudeFall(const CSpectrogram&, const CSpectrogram&, CSpectrogram&);
  int m_frames = 0;
  int m_fftSize = 0;
  int m_hop = 1;
  double m_rate = 1;
  float m_floor = -140;
  std::vector<float> m_db;
};

// Fills out from n samples of x at a rate (Hz). false when the settings are
// unusable (fft size not a power of two in range, hop < 1, rate ≤ 0), FFTW
// cannot plan, or cancel was set.
bool ComputeSpectrogram(const float* x, std::int64_t n, double rate, const SpectrogramSettings& settings,
                        CSpectrogram& out, const std::atomic<bool>* cancel = nullptr);

// How much the magnitude fell from before to after, per frame and bin:
// 20·log10(|X_before| − |X_after|) where it fell, the floor elsewhere (and in
// frames after has not). Both of one geometry (size, hop, rate); out takes
// before's. Phase plays no part: a filter that only shifts phase removed
// nothing here.
void MagnitudeFall(const CSpectrogram& before, const CSpectrogram& after, CSpectrogram& out);

// A log-frequency axis of `rows` pixel rows, row 0 at the top (fmax) and
// row rows−1 at the bottom (fmin). Row r spans the frequencies from
// fmin·(fmax/fmin)^((rows−1−r)/rows) to fmin·(fmax/fmin)^((rows−r)/rows).
class CLogFrequencyAxis {
 public:
  CLogFrequencyAxis(double fmin, double fmax, int rows);
  int Rows() const { return m_rows; }
  double MinFrequency() const { return m_fmin; }
  double MaxFrequency() const { return m_fmax; }
  // The frequency at a fractional row position (0 = top edge, rows = bottom edge).
  double FrequencyAt(double rowPosition) const;
  // The row position of a frequency (inverse of FrequencyAt); the row that
  // holds f is floor(RowPosition(f)).
  double RowPosition(double f) const;
  // One frame of a spectrogram on the rows: each row takes the largest bin
  // within its span, or, when the span holds no bin centre (low rows of a
  // short FFT), the value interpolated between the two bins around its centre
  // frequency. out holds Rows() values. The first call for a spectrogram of
  // another rate or size works out each row's bins (and allocates); one
  // axis object belongs to one thread.
  void MapFrame(const CSpectrogram& s, int frame, float* out) const;

 private:
  struct RowSource {
    int b0 = 0, b1 = -1;  // the bins b0 … b1, or (b1 < 0) b0 and b0 + 1 weighted by t
    float t = 0;
  };
  double m_fmin, m_fmax;
  int m_rows;
  double m_logRatio;
  mutable std::vector<RowSource> m_map;
  mutable double m_mapBinHz = 0;
  mutable int m_mapBins = 0;
};

// The dB colour scale: lo … hi dB from black through blue, magenta, orange
// and yellow to white, brightness rising with the value (values outside are
// clamped). 0xAARRGGBB, opaque.
std::uint32_t DbColour(float db, float lo, float hi);

// The lag (frames) at which b best matches a, |lag| ≤ maxLag: b[t + lag] ≈
// a[t]. From the peak of their FFT cross-correlation over the first
// 2^20 frames or fewer. 0 when either is silent.
std::int64_t EstimateLag(const float* a, std::int64_t na, const float* b, std::int64_t nb,
                         std::int64_t maxLag);
