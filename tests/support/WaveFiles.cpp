/*
 * Moves 16-bit samples between vectors and wave files through CWaveFile, with 8-bit conversion set
 * both ways so callers handle shorts at either depth.
 */
#include "support/WaveFiles.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/wavefile/WaveFile.h"

namespace testsupport {

WAVEHEADERSTRUCT Header(int rate, int channels, int bits) {
  return WAVEHEADERSTRUCT(PcmFormat(static_cast<unsigned>(rate), channels, bits));
}

void WriteWave(const std::string& path, int rate, int channels, int bits, const std::vector<short>& x) {
  const WAVEHEADERSTRUCT h = Header(rate, channels, bits);
  CWaveFile f;
  ASSERT_TRUE(f.Open(path.c_str(), CWaveFile::modeWaveCreate))
      << path << ": " << f.GetErrorText().GetString();
  ASSERT_TRUE(f.SetHeader(h));
  f.SetConvert8(1);
  // Whole frames only: 5 samples in stereo give 2 frames, and the fifth is not written. channels
  // must not be 0.
  const int frames = static_cast<int>(x.size()) / channels;
  ASSERT_EQ(f.Write(x.data(), frames), frames);
  ASSERT_TRUE(f.Close());
}

std::vector<short> ReadWave(const std::string& path, WAVEHEADERSTRUCT* hdr) {
  CWaveFile f;
  // EXPECT, since gtest's ASSERT macros return no value and need a void function.
  EXPECT_TRUE(f.Open(path.c_str(), CWaveFile::modeWaveRead)) << path << ": " << f.GetErrorText().GetString();
  const WAVEHEADERSTRUCT h = f.GetHeader(true);
  if (hdr) *hdr = h;
  f.SetConvert8(1);
  const int frames = f.GetTotalFrames();
  // Keeps one short per frame even if the header gives 0 channels.
  std::vector<short> y(static_cast<size_t>(frames) * std::max<int>(h.channels, 1));
  EXPECT_EQ(f.Read(y.data(), frames), frames);
  return y;
}

}  // namespace testsupport
