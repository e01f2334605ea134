#include "Info.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Host.h"
#include "platform/wavefile/WaveFile.h"

namespace {

constexpr const char* kUsage = "usage: zarnsp info FILE.wav\n";

CString Duration(double seconds) {
  const long long ms = std::llround(seconds * 1000.0);
  CString s;
  s.Format("%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return s;
}

}  // namespace

int RunInfo(int argc, char** argv) {
  if (argc == 1 && (std::strcmp(argv[0], "--help") == 0 || std::strcmp(argv[0], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (argc != 1 || argv[0][0] == '-') {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const char* path = argv[0];
  CWaveFile file;
  if (!file.Open(path, CWaveFile::modeWaveRead)) {
    std::fprintf(stderr, "zarnsp: %s\n", file.GetErrorText().GetString());
    return kExitFile;
  }
  const WAVEHEADERSTRUCT h = file.GetHeader(true);
  const int frames = file.GetDataLength();

  // Peaks in the 16-bit scale whatever the width, one pass in large blocks.
  file.SetConvert8(1);
  int peak[2] = {0, 0};
  constexpr int kBlock = 65536;
  for (int start = 0; start < frames; start += kBlock) {
    int mins[2], maxs[2];
    if (file.GetData(start, 1, kBlock, mins, maxs, 0) <= 0) break;
    for (int c = 0; c < h.channels; ++c) peak[c] = std::max({peak[c], -mins[c], maxs[c]});
  }

  std::printf("File        : %s\n", path);
  std::printf("Format      : WAV, PCM%s\n", file.IsExtensible() ? " (extensible header)" : "");
  std::printf("Channels    : %u\n", h.channels);
  std::printf("Sample rate : %u\n", h.sampleRate);
  std::printf("Bits        : %u\n", h.bitsPerSample);
  std::printf("Frames      : %d\n", frames);
  std::printf("Duration    : %s\n", Duration(static_cast<double>(frames) / h.sampleRate).GetString());
  for (int c = 0; c < h.channels; ++c) {
    const double level = peak[c] / 32768.0;
    if (peak[c] == 0)
      std::printf("Peak ch%d    : 0 (-inf dBFS)\n", c + 1);
    else
      std::printf("Peak ch%d    : %.4f (%.2f dBFS)\n", c + 1, level, 20.0 * std::log10(level));
  }
  file.Close();
  return kExitOk;
}
