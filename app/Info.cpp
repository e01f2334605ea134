/*
 * Prints the format, length and per-channel peak of one wave file. The path is checked and the
 * file opened first, then the header is read and the samples are scanned to the end, and only then
 * is the report printed. A file that cannot be opened therefore leaves stdout empty and gives its
 * own exit code.
 */
#include "app/Info.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "app/Exit.h"
#include "platform/wavefile/WaveFile.h"

namespace host {

namespace {

constexpr const char* kInfoUsage = "usage: zarnsp info FILE.wav\n";

std::string duration(std::int64_t frames, unsigned rate) {
  // Rounded to whole milliseconds before it is split, so 59.9996 s prints as 00:01:00.000 and not
  // with 1000 in the last field.
  const auto ms = static_cast<long long>(std::llround(static_cast<double>(frames) * 1000.0 / rate));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                ms % 1000);
  return buf;
}

}  // namespace

int InfoCommand(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kInfoUsage, stdout);
    return kExitOk;
  }
  // A leading dash is taken for a mistyped option; such a file can still be given as ./-name.
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
    std::fputs(kInfoUsage, stderr);
    return kExitUsage;
  }
  const std::string& path = args[0];
  CWaveFile file;
  if (!file.Open(path.c_str(), CWaveFile::modeWaveRead)) {
    PrintError(file.GetErrorText().str());
    return kExitFile;
  }
  const WAVEHEADERSTRUCT h = file.GetHeader(true);
  const std::int64_t frames = file.GetTotalFrames64();

  // Peaks in the 16-bit scale whatever the width, read in order (positions
  // are 64-bit inside the file object, so long files are read whole).
  file.SetConvert8(1);
  int peak[2] = {0, 0};
  constexpr int kBlock = 16384;
  std::vector<short> block(static_cast<size_t>(kBlock) * h.channels);
  for (;;) {
    // Read counts frames, so the loop below covers n * channels interleaved samples.
    const int n = file.Read(block.data(), kBlock);
    if (n <= 0) break;
    for (int i = 0; i < n * h.channels; ++i) {
      const int c = i % h.channels;
      // Widened to int first, because the magnitude of -32768 does not fit a short.
      peak[c] = std::max(peak[c], std::abs(static_cast<int>(block[static_cast<size_t>(i)])));
    }
  }

  std::printf("File        : %s\n", Escaped(path).c_str());
  std::printf("Format      : WAV, PCM%s\n", file.IsExtensible() ? " (extensible header)" : "");
  std::printf("Channels    : %u\n", h.channels);
  std::printf("Sample rate : %u\n", h.sampleRate);
  std::printf("Bits        : %u\n", h.bitsPerSample);
  std::printf("Frames      : %lld\n", static_cast<long long>(frames));
  std::printf("Duration    : %s\n", duration(frames, h.sampleRate).c_str());
  for (int c = 0; c < h.channels; ++c) {
    const double level = peak[c] / 32768.0;
    // log10 of 0 is minus infinity, so silence gets fixed text. A peak of 16384 prints as 0.5000
    // (-6.02 dBFS).
    if (peak[c] == 0)
      std::printf("Peak ch%d    : 0 (-inf dBFS)\n", c + 1);
    else
      std::printf("Peak ch%d    : %.4f (%.2f dBFS)\n", c + 1, level, 20.0 * std::log10(level));
  }
  file.Close();
  return kExitOk;
}

}  // namespace host
