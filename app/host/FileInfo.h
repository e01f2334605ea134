// What `zarnsp info`, the studio and the Python module tell of a wave file:
// format, channels, rate, bits, frames, duration and the peak of each
// channel, read in one pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/host/SoundFile.h"
#include "platform/wavefile/WaveHeader.h"

namespace host {

// What `info` tells of a wave file.
struct FileInfo {
  WAVEHEADERSTRUCT header;  // channels, rate; bits as stored (0 for a lossy file)
  std::int64_t frames = 0;
  bool extensible = false;
  std::vector<int> peaks;  // per channel, on the 16-bit scale whatever the width
  SoundFormat format;
  SoundTags tags;
  bool library = true;  // the library's own wave file: the processors read it as it is
};

// Reads the whole file once (positions are 64-bit, so long files are read
// whole); false with the reason, naming the file. Any format the host
// reads; "-" is not taken here. Any thread.
bool ReadFileInfo(const std::string& path, FileInfo& info, std::string& error);
// The lines `info` prints, from "File        : PATH" to the last peak.
std::string FormatFileInfo(const std::string& path, const FileInfo& info);

}  // namespace host
