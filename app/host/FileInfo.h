// `zarnsp info FILE.wav`: format, channels, rate, bits, frames, duration and
// the peak of each channel of a wave file, printed on stdout. Main thread;
// reads the whole file once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/wavefile/WaveHeader.h"

namespace host {

// What `info` tells of a wave file.
struct FileInfo {
  WAVEHEADERSTRUCT header;
  std::int64_t frames = 0;
  bool extensible = false;
  std::vector<int> peaks;  // per channel, on the 16-bit scale whatever the width
};

// Reads the whole file once (positions are 64-bit, so long files are read
// whole); false with the reason, naming the file. Any thread.
bool ReadFileInfo(const std::string& path, FileInfo& info, std::string& error);
// The lines `info` prints, from "File        : PATH" to the last peak.
std::string FormatFileInfo(const std::string& path, const FileInfo& info);

// args holds the arguments after "info". Returns kExitOk, kExitUsage, or
// kExitFile when the file cannot be read (the reason, naming the file, goes
// to stderr).
int InfoCommand(const std::vector<std::string>& args);

}  // namespace host
