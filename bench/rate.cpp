// Speed of the sample-rate converters and the shift-pitch processor on 60 s
// of 44.1 kHz 16-bit stereo, file to file, in multiples of real time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "bench/BenchFiles.h"
#include "platform/wavefile/WaveFile.h"
#include "rate/HighQualityResample.h"
#include "rate/Resampler.h"
#include "rate/ShiftPitch.h"
#include "runner/RunProcessor.h"

namespace {

constexpr int kSeconds = 60;

bench::ScratchFolder& Folder() {
  static bench::ScratchFolder folder;
  return folder;
}

// Returns the path of the 60 s tone at this rate, writing it on the first request and reusing it
// afterwards. There are just two slots, and each rate other than 48000 shares the 44.1 kHz one, so
// a third rate needs a slot of its own. Callers ask before their timing loop, which keeps the
// writing out of the measurement.
const std::string& Input(int rate) {
  static std::string p441, p48;
  std::string& p = rate == 48000 ? p48 : p441;
  if (p.empty()) {
    p = Folder().File("in" + std::to_string(rate) + ".wav");
    bench::WriteStereoTone(p, kSeconds * rate, rate);
  }
  return p;
}

void Convert(benchmark::State& state, int inRate, int outRate, bool high) {
  const std::string& in = Input(inRate);
  const std::string out = Folder().File("out.wav");
  for (auto _ : state) {
    CWaveFile fin, fout;
    fin.Open(in.c_str(), CWaveFile::modeWaveRead);
    fout.Open(out.c_str(), CWaveFile::modeWaveCreate);
    // The output header starts as the input's, so channels and sample width carry over and only
    // the rate differs. Recalculate comes after that change so that the fields derived from the
    // rate follow it.
    WAVEHEADERSTRUCT h = fin.GetHeader(true);
    h.sampleRate = static_cast<DWORD>(outRate);
    h.Recalculate();
    const int r =
        high ? ResampleHighQuality(&fin, &fout, h, nullptr, -1) : Resample(&fin, &fout, h, 8, nullptr, -1);
    if (r != RESAMPLE_DONE) state.SkipWithError("conversion failed");
    // Closing inside the loop counts finishing the output file as part of the conversion.
    fout.Close();
  }
  bench::CountRealTime(state, kSeconds);
}

void BM_ClassicResample_44100_48000(benchmark::State& s) { Convert(s, 44100, 48000, false); }
void BM_ClassicResample_48000_44100(benchmark::State& s) { Convert(s, 48000, 44100, false); }
void BM_HighQualityResample_44100_48000(benchmark::State& s) { Convert(s, 44100, 48000, true); }
BENCHMARK(BM_ClassicResample_44100_48000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClassicResample_48000_44100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HighQualityResample_44100_48000)->Unit(benchmark::kMillisecond)->UseRealTime();

void ShiftPitch(benchmark::State& state, double semitones) {
  const std::string& in = Input(44100);
  const std::string out = Folder().File("pitch.wav");
  for (auto _ : state) {
    CShiftPitchSoundProcessorParams p;
    // Equal-tempered semitones to a frequency ratio: 3 gives 2^(3/12), about 1.189, and -5 gives
    // about 0.749.
    p.m_dPitchRatio = std::pow(2.0, semitones / 12.0);
    CShiftPitchSoundProcessor* proc = CShiftPitchSoundProcessor::BeginThread();
    // The input's length in frames, 60 * 44100 = 2646000, set before the run starts. It has to
    // agree with the tone that Input writes.
    proc->m_nHostLength = kSeconds * 44100;
    if (RunProcessor(proc, &p, in.c_str(), out.c_str(), nullptr) != RUN_COMPLETED)
      state.SkipWithError("failed");
  }
  bench::CountRealTime(state, kSeconds);
}

void BM_ShiftPitch_Up3(benchmark::State& s) { ShiftPitch(s, 3.0); }
void BM_ShiftPitch_Down5(benchmark::State& s) { ShiftPitch(s, -5.0); }
BENCHMARK(BM_ShiftPitch_Up3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShiftPitch_Down5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
