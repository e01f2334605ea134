#include "app/cli/Noiseprint.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/host/Exit.h"
#include "app/host/Host.h"
#include "app/host/Numbers.h"
#include "denoise/DeHiss.h"
#include "platform/wavefile/WaveFile.h"

namespace host {

int NoiseprintCommand(const std::vector<std::string>& args) {
  std::string path, select;
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::puts(
          "usage: zarnsp noiseprint IN [select=START-END[,...]]\n"
          "  prints the RMS level in dBFS of a stretch of pure noise (the whole file by default), the value\n"
          "  to give `zarnsp render dehiss IN OUT noise=LEVEL`");
      return kExitOk;
    }
    if (a.rfind("select=", 0) == 0)
      select = a.substr(7);
    else if (path.empty())
      path = a;
    else {
      PrintError("noiseprint: unexpected argument '" + Escaped(a) +
                 "' (usage: zarnsp noiseprint IN [select=...])");
      return kExitUsage;
    }
  }
  if (path.empty()) {
    PrintError("noiseprint: expected IN (usage: zarnsp noiseprint IN [select=START-END[,...]])");
    return kExitUsage;
  }
  CWaveFile f;
  if (!f.Open(path.c_str(), CWaveFile::modeWaveRead)) {
    PrintError(f.GetErrorText().str());
    return kExitFile;
  }
  f.SetConvert8(1);  // the 16-bit scale the processor works in
  const WAVEHEADERSTRUCT h = f.GetHeader();
  std::vector<FrameStretch> stretches{{0, f.GetTotalFrames64()}};
  std::string error;
  if (!select.empty() && !ParseSelections(select, h.sampleRate, f.GetTotalFrames64(), stretches, error)) {
    PrintError(error);
    return kExitUsage;
  }
  // The mean is taken out per channel: the threshold compares with the
  // noise's power, and a DC offset is not hiss.
  const int channels = std::max<int>(1, h.channels);
  std::vector<double> sum(channels, 0.0), sum2(channels, 0.0);
  std::vector<int> lo(channels, 32767), hi(channels, -32768);
  std::int64_t count = 0;
  std::vector<short> block(8192 * channels);
  for (const FrameStretch& s : stretches) {
    f.Seek(static_cast<int>(s.start), 0);
    for (std::int64_t left = s.end - s.start; left > 0;) {
      const int n = static_cast<int>(std::min<std::int64_t>(8192, left));
      if (f.Read(block.data(), n) != n) {
        PrintError(path + ": cannot read frames " + std::to_string(s.start) + "..");
        return kExitFile;
      }
      for (int i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) {
          const short s = block[static_cast<size_t>(i) * channels + c];
          lo[c] = std::min<int>(lo[c], s);
          hi[c] = std::max<int>(hi[c], s);
          const double v = s;
          sum[c] += v;
          sum2[c] += v * v;
        }
      count += n;
      left -= n;
    }
  }
  if (count == 0) {
    PrintError(path + ": no frames to measure");
    return kExitUsage;
  }
  if (count < 2) {
    PrintError(path + ": the stretch is " + std::to_string(count) +
               " frame, too short to measure a noise level (at least 2 frames)");
    return kExitFailed;
  }
  // The offset is taken out, so a stretch that holds one value on every
  // channel has no noise; a non-zero value is a DC offset, not silence.
  bool constant = true, zero = true;
  std::string values;
  for (int c = 0; c < channels; ++c) {
    constant = constant && lo[c] == hi[c];
    zero = zero && lo[c] == 0 && hi[c] == 0;
    values += (c ? ", " : "") + std::to_string(lo[c]);
  }
  if (constant && !zero) {
    PrintError(path + ": the stretch holds one constant value (a DC offset of " + values +
               " on the 16-bit scale) and no noise to measure");
    return kExitFailed;
  }
  double power = 0.0;
  for (int c = 0; c < channels; ++c) {
    const double mean = sum[c] / count;
    power += sum2[c] / count - mean * mean;
  }
  power /= channels;
  if (power <= 0.0) {
    PrintError(path + ": the stretch is digital silence; there is no noise to measure");
    return kExitFailed;
  }
  const double dbfs = 10.0 * std::log10(power) - 20.0 * std::log10(32768.0);
  const std::string measured = FormatFixed(dbfs, 1);
  std::printf("%s dBFS\n", measured.c_str());
  // The suggestion is one dehiss takes: a level below its range is its lowest.
  const ParamDescriptor* noise = FindParam(CDeHissSoundProcessorParams().GetParamTable(), "noise");
  std::string level = measured;
  double rounded = 0.0;
  if (noise != nullptr && ParseNumber(measured, rounded) && rounded < noise->minValue)
    level = FormatNumber(noise->minValue);
  std::fprintf(stderr, "zarnsp: %lld frames measured; render with noise=%s%s\n", static_cast<long long>(count),
               level.c_str(), level == measured ? "" : " (the lowest dehiss takes)");
  return kExitOk;
}

}  // namespace host
