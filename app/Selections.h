// Stretches of a wave file chosen with select=START-END[,...] (noiseprint,
// humprint, dehiss) and a reader of their frames. Main thread; allocates.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/wavefile/WaveHeader.h"

namespace host {

// Frames [start, end) of a file.
struct FrameStretch {
  std::int64_t start, end;
};

// "START-END[,START-END...]" of positions as ParseFramePosition takes them,
// inside a file of length frames: sorted, not overlapping. False with the
// reason in error.
bool ParseSelections(const std::string& text, double rate, std::int64_t length,
                     std::vector<FrameStretch>& out, std::string& error);

// The frames of path's selections (all of it when select is empty), on the
// 16-bit scale, handed to take in blocks of interleaved frames; header gets
// the file's. 0, or the exit code with the message printed (the file 3, the
// selection 2).
int ReadSelectedFrames(const std::string& path, const std::string& select, WAVEHEADERSTRUCT& header,
                       const std::function<void(const short* frames, int count)>& take);

}  // namespace host
