// The playback path's cost: 60 s of 44.1 kHz stereo through WaveFilePlay
// (file → CWaveOut thread → device thread) into ALSA's null device and into
// the virtual device turned by hand, in multiples of real time; and the CPU
// share of a live equalizer preview on the paced virtual device (the share
// of one core the process uses while the preview keeps real time).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "bench/BenchFiles.h"
#include "devices/WaveOut.h"
#include "effects/Equalizer.h"
#include "endpoints/WaveFileEndpoints.h"
#include "platform/audio/VirtualAudio.h"
#include "platform/core/MessageSink.h"
#include "platform/core/Sync.h"

namespace {

constexpr int kRate = 44100;
constexpr int kFrames = 60 * kRate;

struct Fixture {
  // Must stay the first member: the initializers below call File() on it.
  bench::ScratchFolder folder;
  std::string input = folder.File("in.wav");
  std::string shortInput = folder.File("short.wav");
  Fixture() {
    bench::WriteStereoTone(input, kFrames, kRate);
    bench::WriteStereoTone(shortInput, 3 * kRate, kRate);
  }
};

// The files are written at the first call, which each benchmark makes before its timed loop, and
// are removed at process exit.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// For the 60 s benchmarks only. One iteration taking 2 s gives x_realtime 30 and 1,323,000 frames
// per second.
void report(benchmark::State& state) {
  bench::CountRealTime(state, 60.0);
  state.counters["frames_per_s"] = benchmark::Counter(
      static_cast<double>(kFrames) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_WaveFilePlayAlsaNull(benchmark::State& state) {
  Fixture& f = fixture();
  CWaveOut::c_nDeviceID = static_cast<int>(AudioDeviceIdFromName("null"));
  for (auto _ : state)
    if (!WaveFilePlay(f.input.c_str(), nullptr, -1, -1, nullptr, nullptr, 0))
      state.SkipWithError("play failed");
  // The device choice is a static shared by all benchmarks, so each one puts -1 back when it ends.
  CWaveOut::c_nDeviceID = -1;
  report(state);
}

// WaveFilePlay gets this as its callback, with the device as the pointer. Each call moves the
// device on by 4096 frames, about 93 ms of sound, without waiting for real time.
int turnClock(double, void* dev) {
  static_cast<CVirtualAudioDevice*>(dev)->Advance(4096);
  return 0;
}

void BM_WaveFilePlayVirtual(benchmark::State& state) {
  Fixture& f = fixture();
  CVirtualAudioDevice::Options o;
  // Room for two of turnClock's steps of 4096 frames.
  o.nCapacityFrames = 8192;
  auto dev = CVirtualAudioDevice::Create("bench", o);
  CWaveOut::c_nDeviceID = static_cast<int>(dev->DeviceId());
  for (auto _ : state)
    if (!WaveFilePlay(f.input.c_str(), nullptr, -1, -1, &turnClock, dev.get(), 0))
      state.SkipWithError("play failed");
  CWaveOut::c_nDeviceID = -1;
  report(state);
}

// CPU time of the whole process, so the work of the processor and device threads counts, not just
// the calling thread's.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// What `zarnsp preview equalizer IN` does, with the host's short blocks.
void BM_PreviewEqualizerPaced(benchmark::State& state) {
  Fixture& f = fixture();
  CWaveOut::c_nDeviceID = static_cast<int>(AudioDeviceIdFromName("virtual"));
  // Both block settings are statics, saved here and restored after the loop so that other
  // benchmarks don't run with the short blocks.
  const int savedOut = CSoundProcessor::c_nDestinationBufferSize, savedMax = CWavePlaySink::c_nMaxBuffersOut;
  // 44100 / 50 * 4 = 3528: 882 frames of four bytes, or 20 ms of 16-bit stereo.
  CSoundProcessor::c_nDestinationBufferSize = kRate / 50 * 4;
  CWavePlaySink::c_nMaxBuffersOut = 2;
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    // The feed and the sink are locals that the processor is connected to, so KillProcessor has to
    // come before the end of the iteration destroys them.
    CWaveFileFeed feed;
    feed.Open(f.shortInput.c_str());
    CWavePlaySink sink;
    auto* p = CEqualizerSoundProcessor::BeginThread();
    CEqualizerSoundProcessorParams params;
    const std::int16_t values[10] = {-6, -3, 0, 2, 4, 6, -2, -5, 3, 1};
    std::copy(values, values + 10, params.m_nBandValues);
    p->ConnectFeed(&feed);
    p->ParametersChanged(&params);
    p->ConnectSink(&sink);
    // Both clocks start after the setup, so the sums cover only the span from the start message to
    // the last sound played. The library's own time includes setup and teardown.
    const double c0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    // The start is posted only once feed, parameters and sink are connected. The loop below then
    // polls every 5 ms, which adds little to the CPU time being measured.
    p->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
    while (!p->m_bFinished) Sleep(5);
    // The processor can finish while its last buffers are still queued; waiting here keeps the
    // wall time down to the end of playback.
    sink.WaitUntilPlayed();
    cpu += cpuSeconds() - c0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    sink.CloseWaveDevice();
    p->KillProcessor(true);
  }
  // With 0.18 s of CPU over 6 s of wall time this is 0.03. Work on several threads at once could
  // take it above 1.
  state.counters["cpu_share"] = cpu / wall;
  // Each iteration plays the 3 s file, so two iterations divide by 6; a value near 1 means the
  // preview kept real time.
  state.counters["wall_per_audio_s"] = wall / (3.0 * static_cast<double>(state.iterations()));
  CSoundProcessor::c_nDestinationBufferSize = savedOut;
  CWavePlaySink::c_nMaxBuffersOut = savedMax;
  CWaveOut::c_nDeviceID = -1;
}

}  // namespace

BENCHMARK(BM_WaveFilePlayAlsaNull)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WaveFilePlayVirtual)->Unit(benchmark::kMillisecond)->UseRealTime();
// The count is fixed at two because a paced run lasts as long as its sound, about 3 s each.
BENCHMARK(BM_PreviewEqualizerPaced)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

int main(int argc, char** argv) {
  // Messages go to stderr, apart from the results on stdout, and are answered with IDOK so that
  // nothing waits for a user.
  SetMessageSink([](const char* text, UINT) {
    std::fprintf(stderr, "%s\n", text);
    return IDOK;
  });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
