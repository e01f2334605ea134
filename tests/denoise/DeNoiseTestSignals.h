// Signals and a callback harness for the noise-reduction tests: tone mixes,
// seeded Gaussian noise, SNR and STFT measures, and an engine run over
// vectors in stream mode.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "denoise/DeNoise.h"
#include "platform/wavefile/WaveHeader.h"

namespace dntest {

// A mix of three tones (440, 1250, 3100 Hz) at the given peak-ish level.
inline std::vector<double> ToneMix(int frames, double amplitude, int rate = 44100) {
  std::vector<double> v(frames);
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    v[i] = amplitude * (0.5 * std::sin(2 * M_PI * 440 * t) + 0.3 * std::sin(2 * M_PI * 1250 * t + 1.0) +
                        0.2 * std::sin(2 * M_PI * 3100 * t + 2.0));
  }
  return v;
}

// White Gaussian noise of RMS sigma (sample units), seeded.
inline std::vector<double> Noise(int frames, double sigma, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> d(0.0, sigma);
  std::vector<double> v(frames);
  for (double& x : v) x = d(gen);
  return v;
}

inline double Rms(const std::vector<double>& v, int from, int to) {
  double s = 0.0;
  for (int i = from; i < to; ++i) s += v[i] * v[i];
  return std::sqrt(s / std::max(1, to - from));
}

inline double DbfsOf(double rms) { return 20.0 * std::log10(rms / 32768.0); }

inline std::vector<short> ToPcm(const std::vector<double>& v) {
  std::vector<short> s(v.size());
  for (size_t i = 0; i < v.size(); ++i)
    s[i] = static_cast<short>(std::lround(std::clamp(v[i], -32768.0, 32767.0)));
  return s;
}

inline std::vector<double> ToDouble(const std::vector<short>& s) {
  return std::vector<double>(s.begin(), s.end());
}

// SNR in dB of y against the clean reference over [from, to).
inline double Snr(const std::vector<double>& clean, const std::vector<double>& y, int from, int to) {
  double s = 0.0, e = 0.0;
  for (int i = from; i < to; ++i) {
    s += clean[i] * clean[i];
    e += (y[i] - clean[i]) * (y[i] - clean[i]);
  }
  return 10.0 * std::log10(s / e);
}

// Kurtosis of the power of a Hann-windowed STFT (frame 512, hop 256) over
// [from, to), each bin's power divided by its mean over the frames first, so
// that a spectral tilt (carving) does not count: musical noise shows as a
// heavy-tailed distribution of isolated peaks. Exponential power (Gaussian
// noise) gives 9.
inline double StftPowerKurtosis(const std::vector<double>& x, int from, int to) {
  const int n = 512, hop = 256;
  std::vector<int> bins;
  for (int k = 4; k < n / 2 - 8; k += 3) bins.push_back(k);
  std::vector<std::vector<double>> powers(bins.size());
  for (int start = from; start + n <= to; start += hop) {
    for (size_t b = 0; b < bins.size(); ++b) {
      const int k = bins[b];
      double re = 0.0, im = 0.0;
      for (int i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / n);
        re += w * x[start + i] * std::cos(2 * M_PI * k * i / n);
        im -= w * x[start + i] * std::sin(2 * M_PI * k * i / n);
      }
      powers[b].push_back(re * re + im * im);
    }
  }
  std::vector<double> all;
  for (auto& p : powers) {
    double mean = 0.0;
    for (double v : p) mean += v;
    mean /= p.size();
    for (double v : p) all.push_back(mean > 0.0 ? v / mean : 0.0);
  }
  double m = 0.0;
  for (double p : all) m += p;
  m /= all.size();
  double m2 = 0.0, m4 = 0.0;
  for (double p : all) {
    m2 += (p - m) * (p - m);
    m4 += (p - m) * (p - m) * (p - m) * (p - m);
  }
  m2 /= all.size();
  m4 /= all.size();
  return m4 / (m2 * m2);
}

// An engine on vectors in stream mode: the input is followed by `tail`
// zero frames, as a render appends them, and the output is cut to the
// input's length. A hook may change things before a given frame is read.
struct StreamRun {
  std::vector<short> in;  // interleaved
  int channels = 1;
  int tail = 65536;
  std::vector<short> out;  // interleaved
  size_t pos = 0;          // frames read
  std::function<void(CDoDeNoise&, size_t)> beforeRead;
  CDoDeNoise* engine = nullptr;
  int rate = 44100;

  size_t Frames() const { return in.size() / channels; }

  static int Read(void* data, int frames, void* owner) {
    auto* r = static_cast<StreamRun*>(owner);
    if (r->beforeRead) r->beforeRead(*r->engine, r->pos);
    const size_t total = r->Frames() + r->tail;
    const int n = static_cast<int>(std::min<size_t>(frames, total - std::min(total, r->pos)));
    auto* d = static_cast<short*>(data);
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < r->channels; ++c) {
        const size_t f = r->pos + i;
        d[i * r->channels + c] = f < r->Frames() ? r->in[f * r->channels + c] : 0;
      }
    r->pos += n;
    return n;
  }
  static int Write(void* data, int frames, void* owner) {
    auto* r = static_cast<StreamRun*>(owner);
    auto* d = static_cast<short*>(data);
    r->out.insert(r->out.end(), d, d + static_cast<size_t>(frames) * r->channels);
    return frames;
  }
  static void Header(WAVEHEADERSTRUCT* h, void* owner) {
    auto* r = static_cast<StreamRun*>(owner);
    h->channels = static_cast<WORD>(r->channels);
    h->sampleRate = static_cast<DWORD>(r->rate);
    h->bitsPerSample = 16;
    h->Recalculate();
  }

  void Connect(CDoDeNoise& e) {
    engine = &e;
    e.m_bConnected = 1;
    e.m_pOwner = this;
    e.m_pfnRead = &Read;
    e.m_pfnWrite = &Write;
    e.m_pfnGetInHeader = &Header;
  }

  // Runs the engine once; false when set-up failed. out is cut to the input.
  bool Run(CDoDeNoise& e, DeNoiseStruct& s) {
    Connect(e);
    out.clear();
    pos = 0;
    if (!e.InitClassDoDeNoise(&s, false)) return false;
    float ratio = 0.0f;
    e.DoDeNoise(ratio);
    if (out.size() > in.size()) out.resize(in.size());
    return true;
  }
};

// Settings for the engine tests: white, static, no carving.
inline DeNoiseStruct PlainSettings(double noiseDbfs) {
  DeNoiseStruct s;
  s.nNoiseShape = 0;
  s.nCarving = 0;
  s.bStatic = true;
  s.fGain = static_cast<float>((noiseDbfs + 94.3) / 10.0);
  s.nSelStart = 0;
  s.nSelEnd = 0;
  return s;
}

}  // namespace dntest
