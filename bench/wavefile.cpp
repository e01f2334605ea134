// Read and write throughput of CWaveFile on a 60 s, 44.1 kHz stereo 16-bit
// file, next to plain read()/write() of the same bytes in the same block
// sizes (the physical limit here). Counters: x_realtime (seconds of audio per
// second), and for CWaveFile vs_plain (its throughput over the plain copy's
// at the same block size) and vs_limit (over the plain copy with 1 MiB
// calls); the plain runs come first, as registered. Rates are per wall-clock
// second: the disk, not the CPU, is what they measure.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchFiles.h"
#include "platform/wavefile/WaveFile.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 60;
constexpr int kFrames = kRate * kSeconds;
constexpr int kFrameBytes = 4;
constexpr int kLimitFrames = 262144;  // 1 MiB per call: the plain copy at its fastest
constexpr std::int64_t kDataBytes = static_cast<std::int64_t>(kFrames) * kFrameBytes;

struct Files {
  bench::ScratchFolder folder;
  std::string source = folder.File("source.wav");
  std::string target = folder.File("target.wav");
  Files() { bench::WriteStereoTone(source, kFrames, kRate); }
};

Files& TheFiles() {
  static Files files;
  return files;
}

// Bytes per second of the plain runs, by operation and block size.
std::map<std::pair<int, int>, double> g_plain;

template <class Body>
void Measure(benchmark::State& state, int op, bool plain, Body body) {
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) body();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double its = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(its) * kDataBytes);
  state.counters["x_realtime"] = benchmark::Counter(its * kSeconds, benchmark::Counter::kIsRate);
  const double rate = its * static_cast<double>(kDataBytes) / secs;
  const auto key = std::make_pair(op, static_cast<int>(state.range(0)));
  if (plain)
    g_plain[key] = rate;
  else if (g_plain.count(key))
    state.counters["vs_plain"] = rate / g_plain[key];
  const auto limit = std::make_pair(op, kLimitFrames);
  if (!plain && g_plain.count(limit)) state.counters["vs_limit"] = rate / g_plain[limit];
}

void BM_PlainRead(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  std::vector<char> buf(static_cast<size_t>(frames) * kFrameBytes);
  const std::string& path = TheFiles().source;
  Measure(state, 0, true, [&] {
    const int fd = open(path.c_str(), O_RDONLY);
    lseek(fd, 44, SEEK_SET);
    while (read(fd, buf.data(), buf.size()) > 0) benchmark::DoNotOptimize(buf.data());
    close(fd);
  });
}

void BM_WaveRead(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  std::vector<short> buf(static_cast<size_t>(frames) * 2);
  const std::string& path = TheFiles().source;
  CWaveFile f;
  Measure(state, 0, false, [&] {
    f.Open(path.c_str(), CWaveFile::modeWaveRead);
    while (f.Read(buf.data(), frames) > 0) benchmark::DoNotOptimize(buf.data());
    f.Close();
  });
}

void BM_PlainWrite(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  std::vector<char> buf(static_cast<size_t>(frames) * kFrameBytes, 1);
  const std::string& path = TheFiles().target;
  Measure(state, 1, true, [&] {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char header[44] = {};
    benchmark::DoNotOptimize(write(fd, header, sizeof header));
    for (std::int64_t done = 0; done < kDataBytes; done += static_cast<std::int64_t>(buf.size()))
      benchmark::DoNotOptimize(write(fd, buf.data(), buf.size()));
    close(fd);
  });
}

void BM_WaveWrite(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  const bool behind = state.range(1) != 0;
  std::vector<short> buf(static_cast<size_t>(frames) * 2, 1);
  const std::string& path = TheFiles().target;
  WAVEHEADERSTRUCT h;
  h.channels = 2;
  h.sampleRate = kRate;
  h.bitsPerSample = 16;
  h.Recalculate();
  CWaveFile f;
  Measure(state, 1, false, [&] {
    f.Open(path.c_str(), CWaveFile::modeWaveCreate);
    f.SetWriteBehind(behind ? 1 : 0);
    f.SetHeader(h);
    for (int done = 0; done < kFrames; done += frames) f.Write(buf.data(), frames);
    f.Close();
  });
}

// 64 frames per call is what sample-at-a-time engines come near; 4096 is the
// processors' block. The second argument of the writes: write-behind (as
// the file sink writes) off or on.
BENCHMARK(BM_PlainRead)->Arg(64)->Arg(4096)->Arg(kLimitFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WaveRead)->Arg(64)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainWrite)
    ->Arg(64)
    ->Arg(4096)
    ->Arg(16384)
    ->Arg(kLimitFrames)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WaveWrite)
    ->ArgsProduct({{64, 4096, 16384}, {0, 1}})
    ->ArgNames({"frames", "behind"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
