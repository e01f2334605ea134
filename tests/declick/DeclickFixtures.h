// Fixtures of the declicker tests: a tone-and-noise signal with known clicks,
// rendering through the processor and file helpers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "../framework/FrameworkTestFixtures.h"
#include "declick/DeClick.h"
#include "runner/RunProcessor.h"
#include "support/TestSupport.h"

namespace dctest {

// A small deterministic generator shared with the reference script.
struct Lcg {
  std::uint32_t state;
  explicit Lcg(std::uint32_t seed) : state(seed) {}
  std::uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  double Uniform() { return static_cast<double>(Next()) / 16777216.0; }  // [0, 1)
};

// Two tones and broadband noise (its deviation noiseLevel), 16-bit.
inline std::vector<short> CleanSignal(int frames, std::uint32_t seed = 1, double noiseLevel = 150.0,
                                      int rate = 44100) {
  std::vector<short> x(static_cast<size_t>(frames));
  Lcg r(seed);
  for (int i = 0; i < frames; ++i) {
    const double tt = static_cast<double>(i) / rate;
    double v = 4000.0 * std::sin(2 * M_PI * 440.0 * tt) + 1500.0 * std::sin(2 * M_PI * 1230.0 * tt + 0.3);
    double noise = 0;
    for (int k = 0; k < 4; ++k) noise += r.Uniform() - 0.5;
    v += noise * noiseLevel * std::sqrt(3.0);
    x[static_cast<size_t>(i)] = static_cast<short>(std::lround(v));
  }
  return x;
}

// A stable AR(4) process (pole pairs 0.98 at 0.03·π and 0.9 at 0.25·π) with
// roughly Gaussian driving noise, scaled to the given deviation.
inline std::vector<short> ArSignal(int frames, std::uint32_t seed = 3, double deviation = 3000.0) {
  const double r1 = 0.98, w1 = 0.03 * M_PI, r2 = 0.9, w2 = 0.25 * M_PI;
  const double p1[3] = {1.0, -2.0 * r1 * std::cos(w1), r1 * r1},
               p2[3] = {1.0, -2.0 * r2 * std::cos(w2), r2 * r2};
  double a[5] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i + j] += p1[i] * p2[j];
  std::vector<double> y(static_cast<size_t>(frames) + 4, 0.0);
  Lcg r(seed);
  double power = 0.0;
  for (int i = 4; i < frames + 4; ++i) {
    double e = 0;
    for (int k = 0; k < 4; ++k) e += r.Uniform() - 0.5;
    double v = e;
    for (int k = 1; k <= 4; ++k) v -= a[k] * y[static_cast<size_t>(i - k)];
    y[static_cast<size_t>(i)] = v;
    power += v * v;
  }
  const double scale = deviation / std::sqrt(power / frames);
  std::vector<short> x(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i)
    x[static_cast<size_t>(i)] =
        static_cast<short>(std::lround(std::clamp(y[static_cast<size_t>(i + 4)] * scale, -32767.0, 32767.0)));
  return x;
}

// White, roughly Gaussian noise of the given deviation.
inline std::vector<short> Noise(int frames, std::uint32_t seed, double deviation) {
  std::vector<short> x(static_cast<size_t>(frames));
  Lcg r(seed);
  for (auto& v : x) {
    double e = 0;
    for (int k = 0; k < 12; ++k) e += r.Uniform() - 0.5;
    v = static_cast<short>(std::lround(e * deviation));
  }
  return x;
}

// Clean material full of transients a detector may take for clicks: drum
// hits (a falling kick, a noisy snare, a hi-hat of differenced noise),
// plucked tones and a vowel-like train of pulses at 110 Hz through two
// formants, in turns about every 0.3 s over a quiet pad and a noise floor of
// 12 LSB, each with a 1 ms attack (as instruments and microphones give).
inline std::vector<short> TransientRich(int frames, std::uint32_t seed = 31) {
  constexpr double fs = 44100.0;
  std::vector<double> y(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) y[static_cast<size_t>(i)] = 300.0 * std::sin(2 * M_PI * 220.0 * i / fs);
  Lcg r(seed);
  auto noise = [&] {
    double e = 0;
    for (int k = 0; k < 4; ++k) e += r.Uniform() - 0.5;
    return e * std::sqrt(3.0);
  };
  constexpr int kLength = 13000, kAttack = 44, kRelease = 1000;
  constexpr double kPeak[5] = {12000, 10000, 6000, 8000, 8000};
  std::vector<double> ev(kLength);
  int kind = 0;
  for (int at = 2000; at + kLength < frames; at += 11000 + static_cast<int>(r.Next() % 4000), ++kind) {
    double phase = 0, prev = 0, f1[2] = {}, f2[2] = {}, peak = 0;
    for (int k = 0; k < kLength; ++k) {
      const double t = k / fs;
      double v = 0;
      switch (kind % 5) {
        case 0:  // kick
          phase += 2 * M_PI * (50.0 + 100.0 * std::exp(-t / 0.03)) / fs;
          v = std::sin(phase) * std::exp(-t / 0.08);
          break;
        case 1:  // snare
          v = (0.6 * noise() * std::exp(-t / 0.05) + 0.5 * std::sin(2 * M_PI * 190.0 * t)) * std::exp(-t / 0.03);
          break;
        case 2: {  // hi-hat
          const double e = noise();
          v = (e - prev) * std::exp(-t / 0.02);
          prev = e;
          break;
        }
        case 3:  // pluck
          for (int h = 1; h <= 8; ++h) v += std::sin(2 * M_PI * 330.0 * h * t) / h;
          v *= std::exp(-t / 0.3);
          break;
        default: {  // vowel: glottal pulses through formants at 700 and 1200 Hz
          const double a1 = 2 * 0.97 * std::cos(2 * M_PI * 700.0 / fs), a2 = 2 * 0.96 * std::cos(2 * M_PI * 1200.0 / fs);
          const double o1 = (k % 401 == 0 ? 1.0 : 0.0) + a1 * f1[0] - 0.97 * 0.97 * f1[1];
          f1[1] = f1[0], f1[0] = o1;
          const double o2 = o1 + a2 * f2[0] - 0.96 * 0.96 * f2[1];
          f2[1] = f2[0], f2[0] = o2;
          v = o2 * std::min(1.0, t / 0.02);
          break;
        }
      }
      if (k < kAttack) v *= 0.5 - 0.5 * std::cos(M_PI * k / kAttack);
      if (k >= kLength - kRelease) v *= 0.5 + 0.5 * std::cos(M_PI * (k - (kLength - kRelease)) / kRelease);
      ev[static_cast<size_t>(k)] = v;
      peak = std::max(peak, std::fabs(v));
    }
    for (int k = 0; k < kLength; ++k) y[static_cast<size_t>(at + k)] += ev[static_cast<size_t>(k)] * kPeak[kind % 5] / peak;
  }
  std::vector<short> x(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const double v = y[static_cast<size_t>(i)] + 12.0 * noise();
    x[static_cast<size_t>(i)] = static_cast<short>(std::lround(std::clamp(v, -32767.0, 32767.0)));
  }
  return x;
}

struct Click {
  int at;
  int length;
};

// Adds clicks (a damped ring of 1 to maxLength samples, amplitude 2000 to
// 14000 of either sign) about every `spacing` samples after `from`.
inline std::vector<Click> AddClicks(std::vector<short>& x, int spacing, std::uint32_t seed = 7,
                                    int from = 3000, int maxLength = 12) {
  std::vector<Click> clicks;
  Lcg r(seed);
  for (int at = from; at + 64 < static_cast<int>(x.size());
       at += spacing / 2 + static_cast<int>(r.Next() % spacing)) {
    const int len = 1 + static_cast<int>(r.Next() % maxLength);
    const double amp = (2000.0 + 12000.0 * r.Uniform()) * ((r.Next() & 1) ? 1 : -1);
    // A damped ring of 2 to 8 kHz: the playback chain leaves clicks without DC.
    const double w = 2 * M_PI * (2000.0 + 6000.0 * r.Uniform()) / 44100.0;
    for (int k = 0; k < len; ++k) {
      const double v = x[static_cast<size_t>(at + k)] + amp * std::exp(-3.0 * k / len) * std::cos(w * k);
      x[static_cast<size_t>(at + k)] = static_cast<short>(std::clamp(v, -32768.0, 32767.0));
    }
    clicks.push_back({at, len});
  }
  return clicks;
}

inline std::vector<short> Interleave(const std::vector<short>& l, const std::vector<short>& r) {
  std::vector<short> v(l.size() * 2);
  for (size_t i = 0; i < l.size(); ++i) {
    v[2 * i] = l[i];
    v[2 * i + 1] = r[i];
  }
  return v;
}

inline std::vector<short> Channel(const std::vector<short>& v, int c) {
  std::vector<short> out(v.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = v[2 * i + static_cast<size_t>(c)];
  return out;
}

// The host's options (the repair stage on, hold off), as the host sets them.
inline KalmanHostOptions HostOptions() {
  KalmanHostOptions o;
  o.guard = o.decays = o.lsar = o.secondStage = o.extend = true;
  return o;
}

// Renders samples through a DeClick processor (files in a temporary folder)
// with the host options; returns the output samples, empty when the render
// failed. repairs gets the repaired gaps (not the alarms kept), kept those.
inline std::vector<short> RenderWith(const std::vector<short>& in, int channels,
                                     const CDeClickSoundProcessorParams& params, const KalmanHostOptions& options,
                                     std::vector<KalmanRepair>* repairs = nullptr,
                                     std::vector<KalmanRepair>* kept = nullptr) {
  testsupport::TempDir dir;
  const std::string a = dir.File("in.wav"), b = dir.File("out.wav");
  fwtest::WriteWave16(a, channels, in);
  auto* proc = CDeClickSoundProcessor::BeginThread();
  proc->SetHostOptions(options);
  if (repairs || kept)
    proc->SetRepairLog([repairs, kept](const KalmanRepair& r) {
      if (auto* to = r.kept ? kept : repairs) to->push_back(r);
    });
  CDeClickSoundProcessorParams p = params;
  const int result = RunProcessor(proc, &p, a.c_str(), b.c_str(), nullptr);
  if (result != RUN_COMPLETED) return {};
  return fwtest::ReadWave(b).Samples16();
}

// The same with the guard alone (the detector's own repair).
inline std::vector<short> Render(const std::vector<short>& in, int channels,
                                 const CDeClickSoundProcessorParams& params, bool guard = false,
                                 std::vector<KalmanRepair>* repairs = nullptr) {
  KalmanHostOptions o;
  o.guard = guard;
  return RenderWith(in, channels, params, o, repairs);
}

inline double SnrDb(const std::vector<short>& clean, const std::vector<short>& x) {
  double s = 0, e = 0;
  for (size_t i = 0; i < clean.size(); ++i) {
    s += static_cast<double>(clean[i]) * clean[i];
    const double d = static_cast<double>(x[i]) - clean[i];
    e += d * d;
  }
  return 10.0 * std::log10(s / std::max(e, 1e-9));
}

// True when some repair of the channel covers a sample of [from, from + length).
inline bool Covered(const std::vector<KalmanRepair>& repairs, std::int64_t from, int length,
                    int channel = 0) {
  for (const KalmanRepair& r : repairs)
    if (r.channel == channel && r.frame < from + length && from < r.frame + r.length) return true;
  return false;
}

// Figures of a repaired signal against the clean one it was made from.
struct Quality {
  double snrIn, snrOut;
  double recovered;  // share of samples with an error ≥ 1000 brought within half of it
  double altered;    // share of untouched samples that changed
};

inline Quality Measure(const std::vector<short>& clean, const std::vector<short>& dirty,
                       const std::vector<short>& out) {
  long big = 0, ok = 0, untouched = 0, changed = 0;
  for (size_t i = 0; i < clean.size(); ++i) {
    const int e0 = std::abs(dirty[i] - clean[i]), e1 = std::abs(out[i] - clean[i]);
    if (e0 >= 1000) {
      ++big;
      ok += 2 * e1 <= e0;
    }
    if (e0 == 0) {
      ++untouched;
      changed += out[i] != dirty[i];
    }
  }
  return {SnrDb(clean, dirty), SnrDb(clean, out), static_cast<double>(ok) / std::max(big, 1L),
          static_cast<double>(changed) / std::max(untouched, 1L)};
}

inline CDeClickSoundProcessorParams Defaults(bool split = true) {
  CDeClickSoundProcessorParams p = CDeClickSoundProcessorParams::ProcessorDefaults();
  p.freqSelective = split;
  return p;
}

}  // namespace dctest
