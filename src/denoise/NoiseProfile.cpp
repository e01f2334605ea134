/*
 * Averages windowed power spectra of 16-bit samples and moves the result to and from a line-based
 * text file. Add fills one buffer per channel; each time it is full, AnalyseFrame transforms it
 * and adds the squared magnitudes to running sums, which Finish scales into a CNoiseProfile. Write
 * emits a header and one line per bin, in the fixed order that Read demands. Read and Finish build
 * a local profile and move it to the caller's object as their last step, so a failure leaves that
 * object untouched.
 */
#include "denoise/NoiseProfile.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "spectral/FftwPlanner.h"

namespace {

constexpr const char* kMagic = "zarnsp noise profile 1";

// A power of two has a single bit set, so n & (n - 1) clears it to 0: 512 & 511 is 0, while 384 &
// 383 leaves 256.
bool IsFrameSize(int n) { return n >= 128 && n <= 2048 && (n & (n - 1)) == 0; }

std::string Number(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest form that reads back exactly
  // to_chars writes no terminating zero, so the length comes from r.ptr.
  return std::string(buf, r.ptr);
}

// Succeeds only if the number uses up the whole text. from_chars skips no leading blanks, so " 5"
// fails, as do "5x", an empty string and a value too large for T.
template <typename T>
bool ParseWhole(const std::string& text, T& v) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

}  // namespace

// Checks rate, then frame, then channels, and reports the first difference. A mono profile passes
// for any channel count; a two-channel one needs a two-channel input.
std::string CNoiseProfile::Mismatch(int inputRate, int inputFrame, int inputChannels) const {
  if (rate != inputRate)
    return "the profile was measured at " + std::to_string(rate) + " Hz and the input is " +
           std::to_string(inputRate) + " Hz";
  if (frame != inputFrame)
    return "the profile was measured with frame=" + std::to_string(frame) + " and this render analyses frame=" +
           std::to_string(inputFrame);
  if (channels == 2 && inputChannels != 2)
    return "the profile holds 2 channels and the input " + std::to_string(inputChannels);
  return {};
}

// Each of the first `channels` power vectors must already hold Bins() values; they are indexed
// without a check.
bool CNoiseProfile::Write(const std::string& path, std::string& error) const {
  std::ostringstream text;
  text << kMagic << "\nrate " << rate << "\nframe " << frame << "\nchannels " << channels << "\nframes "
       << frames << "\n# bin, then per channel the mean power per sample (16-bit units squared)\n";
  for (int k = 0; k < Bins(); ++k) {
    text << k;
    for (int c = 0; c < channels; ++c) text << ' ' << Number(power[c][k]);
    text << '\n';
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  const std::string s = text.str();
  const bool ok = std::fwrite(s.data(), 1, s.size(), f) == s.size();
  // fclose comes first in the condition so that the file is closed even after a short write. Its
  // own result matters too, since buffered data may fail only when flushed here.
  if (std::fclose(f) != 0 || !ok) {
    error = "cannot write";
    return false;
  }
  return true;
}

bool CNoiseProfile::Read(const std::string& path, CNoiseProfile& out, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open the noise profile";
    return false;
  }
  CNoiseProfile p;
  std::string line;
  int lineNo = 0;
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  auto next = [&]() {
    while (std::getline(in, line)) {
      ++lineNo;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (lineNo > 1 && (line.empty() || line[0] == '#')) continue;
      return true;
    }
    return false;
  };
  if (!next() || line != kMagic) {
    lineNo = 1;
    return fail(std::string("not a noise profile (expected \"") + kMagic +
                "\"; make one with `zarnsp noiseprint IN select=A-B --profile FILE`)");
  }
  // Accepts exactly the key, one space and a whole number: for "rate 44100" the text after the
  // first 5 characters is parsed. A second space or a trailing blank is refused.
  auto keyed = [&](const char* key, long& v) {
    if (!next()) return fail(std::string("the file ends before '") + key + "'");
    const std::string want = std::string(key) + " ";
    if (line.rfind(want, 0) != 0 || !ParseWhole(line.substr(want.size()), v))
      return fail(std::string("expected '") + key + " NUMBER', found '" + line + "'");
    return true;
  };
  long rate = 0, frame = 0, channels = 0, frames = 0;
  if (!keyed("rate", rate)) return false;
  if (rate < 1 || rate > 1000000) return fail("rate " + std::to_string(rate) + " is not a sampling rate");
  if (!keyed("frame", frame)) return false;
  if (!IsFrameSize(static_cast<int>(frame)))
    return fail("frame " + std::to_string(frame) + " is not 128, 256, 512, 1024 or 2048");
  if (!keyed("channels", channels)) return false;
  if (channels != 1 && channels != 2) return fail("channels must be 1 or 2");
  if (!keyed("frames", frames)) return false;
  if (frames < 1) return fail("frames must be at least 1");
  p.rate = static_cast<int>(rate);
  p.frame = static_cast<int>(frame);
  p.channels = static_cast<int>(channels);
  p.frames = frames;
  for (int c = 0; c < p.channels; ++c) p.power[c].assign(p.Bins(), 0.0);
  for (int k = 0; k < p.Bins(); ++k) {
    if (!next()) return fail("the file ends at bin " + std::to_string(k) + " of " + std::to_string(p.Bins()));
    std::istringstream fields(line);
    std::string word;
    long bin = -1;
    // Bins must run 0, 1, 2 … without gaps or repeats, so a lost or duplicated line is caught
    // where it occurs.
    if (!(fields >> word) || !ParseWhole(word, bin) || bin != k)
      return fail("expected bin " + std::to_string(k) + ", found '" + line + "'");
    for (int c = 0; c < p.channels; ++c) {
      double v = 0.0;
      // from_chars also accepts "inf" and "nan", hence the separate isfinite test.
      if (!(fields >> word) || !ParseWhole(word, v) || !std::isfinite(v) || v < 0.0)
        return fail("bin " + std::to_string(k) + ": expected " + std::to_string(p.channels) +
                    " powers (finite, not negative)");
      p.power[c][k] = v;
    }
    if (fields >> word) return fail("bin " + std::to_string(k) + ": more than " + std::to_string(p.channels) +
                                    " powers");
  }
  // Blank and comment lines may still follow the last bin, because next() passes over them.
  if (next()) return fail("more lines than the " + std::to_string(p.Bins()) + " bins of frame " +
                          std::to_string(p.frame));
  for (int c = 0; c < p.channels; ++c) {
    bool any = false;
    for (double v : p.power[c]) any = any || v > 0.0;
    if (!any) {
      lineNo = 0;
      error = "channel " + std::to_string(c + 1) + " holds no noise (every power is 0)";
      return false;
    }
  }
  out = std::move(p);
  return true;
}

// ---------------------------------------------------------------- meter

struct CNoiseProfileMeter::Transform {
  // The plan works on these two buffers. Members are destroyed in reverse order, so the plan,
  // declared last, goes before the memory it refers to.
  FftwFloats time, bins;
  FftwRealPlan plan;
  explicit Transform(int n) {
    time = MakeFftwFloats(static_cast<size_t>(n));
    // A real transform of n samples gives n/2 + 1 complex bins, stored as pairs of floats: 512
    // samples need 514 floats for 257 bins.
    bins = MakeFftwFloats(static_cast<size_t>(n) + 2);
    if (!time || !bins) throw std::bad_alloc();
    plan = FftwRealPlan::Forward(n, time.get(), bins.get());
    if (!plan) throw std::bad_alloc();
  }
};

CNoiseProfileMeter::CNoiseProfileMeter(int rate, int frame, int channels)
    : m_nRate(rate), m_N(frame), m_nChannels(channels == 2 ? 2 : 1) {
  m_window.resize(m_N);
  // Dividing by N rather than N - 1 makes frames at hop N/2 overlap evenly: w[i] + w[i + N/2] is
  // 1.
  for (int i = 0; i < m_N; ++i) m_window[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / m_N);  // periodic Hann
  m_pending.assign(m_nChannels, std::vector<float>(m_N, 0.0f));
  m_sum.assign(m_nChannels, std::vector<double>(m_N / 2 + 1, 0.0));
  m_pFft = std::make_unique<Transform>(m_N);
}

CNoiseProfileMeter::~CNoiseProfileMeter() = default;

// Drops the unfinished frame, so samples from both sides of a gap never share one. The sums and
// frame count stay, so all stretches feed one average.
void CNoiseProfileMeter::BeginStretch() { m_nPending = 0; }

// m_nPending carries over between calls, so the block sizes don't affect the result. With N = 512,
// a stretch of 1024 samples completes frames at samples 512, 768 and 1024, three in all.
void CNoiseProfileMeter::Add(const short* samples, std::size_t nFrames) {
  for (std::size_t i = 0; i < nFrames; ++i) {
    for (int c = 0; c < m_nChannels; ++c) m_pending[c][m_nPending] = samples[i * m_nChannels + c];
    if (++m_nPending == m_N) {
      AnalyseFrame();
      // Hop N/2: the second half starts the next frame.
      for (auto& p : m_pending) std::copy(p.begin() + m_N / 2, p.end(), p.begin());
      m_nPending = m_N / 2;
    }
  }
}

// Channels take turns in the same transform buffers, so each one's bins must be summed before the
// next is loaded. The frame is counted once, not per channel, which gives Finish one divisor for
// both.
void CNoiseProfileMeter::AnalyseFrame() {
  Transform& t = *m_pFft;
  for (int c = 0; c < m_nChannels; ++c) {
    for (int i = 0; i < m_N; ++i) t.time[i] = static_cast<float>(m_window[i] * m_pending[c][i]);
    t.plan.Execute();
    const float* b = t.bins.get();
    for (int k = 0; k <= m_N / 2; ++k)
      m_sum[c][k] += static_cast<double>(b[2 * k]) * b[2 * k] + static_cast<double>(b[2 * k + 1]) * b[2 * k + 1];
  }
  ++m_nFrames;
}

// Leaves the sums alone, so more samples may be added and Finish called again. Samples short of a
// full frame don't count. In a two-channel measurement, one silent channel fails the whole
// profile.
bool CNoiseProfileMeter::Finish(CNoiseProfile& out, std::string& error) const {
  if (m_nFrames == 0) {
    error = "the stretch is shorter than one analysis frame (" + std::to_string(m_N) + " frames)";
    return false;
  }
  double energy = 0.0;
  // For this window the energy is 3N/8, or 192 at N = 512. White noise of RMS 10 then averages
  // about 100 · 192 = 19200 per bin, and the division brings it back to 100.
  for (double w : m_window) energy += w * w;
  CNoiseProfile p;
  p.rate = m_nRate;
  p.frame = m_N;
  p.channels = m_nChannels;
  p.frames = m_nFrames;
  for (int c = 0; c < m_nChannels; ++c) {
    p.power[c].resize(m_N / 2 + 1);
    bool any = false;
    for (int k = 0; k <= m_N / 2; ++k) {
      p.power[c][k] = m_sum[c][k] / (static_cast<double>(m_nFrames) * energy);
      any = any || p.power[c][k] > 0.0;
    }
    if (!any) {
      error = "the stretch is digital silence; there is no noise to profile";
      return false;
    }
  }
  out = std::move(p);
  return true;
}
