// Shared by the benchmarks: a scratch folder under $TMPDIR, the 16-bit
// stereo test file they read, and their real-time counter.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/wavefile/WaveFile.h"

namespace bench {

// x_realtime: the seconds of sound each iteration works through, as a rate,
// so the counter reads in multiples of real time.
inline void CountRealTime(benchmark::State& state, double seconds) {
  state.counters["x_realtime"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A fresh folder, removed with the files named through File() at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zarnsp-bench-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    m_dir = mkdtemp(buf.data()) ? buf.data() : "/tmp";
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    for (const std::string& f : m_files) std::remove(f.c_str());
    rmdir(m_dir.c_str());
  }
  std::string File(const std::string& name) {
    m_files.push_back(m_dir + "/" + name);
    return m_files.back();
  }

 private:
  std::string m_dir;
  std::vector<std::string> m_files;
};

// frames of 16-bit stereo at rate: 440 Hz left, 660 Hz right, −8.7 dBFS.
inline void WriteStereoTone(const std::string& path, int frames, int rate) {
  CWaveFile f;
  f.Open(path.c_str(), CWaveFile::modeWaveCreate);
  WAVEHEADERSTRUCT h;
  h.channels = 2;
  h.sampleRate = static_cast<DWORD>(rate);
  h.bitsPerSample = 16;
  h.Recalculate();
  f.SetHeader(h);
  std::vector<short> block(2 * 4096);
  for (int start = 0; start < frames; start += 4096) {
    const int n = std::min(4096, frames - start);
    for (int i = 0; i < n; ++i) {
      const double t = static_cast<double>(start + i) / rate;
      block[2 * static_cast<size_t>(i)] = static_cast<short>(12000 * std::sin(2 * M_PI * 440 * t));
      block[2 * static_cast<size_t>(i) + 1] = static_cast<short>(12000 * std::sin(2 * M_PI * 660 * t));
    }
    f.Write(block.data(), n);
  }
  f.Close();
}

}  // namespace bench
