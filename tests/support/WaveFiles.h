// Wave files written and read through the library's CWaveFile, for tests of
// what runs on them (the wave-file library's own tests build theirs byte by
// byte, see WaveFixture.h).
#pragma once

#include <string>
#include <vector>

#include "platform/wavefile/WaveHeader.h"

namespace testsupport {

// A PCM header: rate, channels, bits, and the sizes they give.
WAVEHEADERSTRUCT Header(int rate, int channels, int bits);
// Writes interleaved 16-bit frames (stored as 8-bit when bits is 8); fails
// the test when the file cannot be written.
void WriteWave(const std::string& path, int rate, int channels, int bits, const std::vector<short>& x);
// Interleaved 16-bit frames (8-bit files widened); header through *hdr.
std::vector<short> ReadWave(const std::string& path, WAVEHEADERSTRUCT* hdr = nullptr);

}  // namespace testsupport
