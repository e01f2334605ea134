// Fuzzes the wave-file reader: opening, header queries, every read form, seeks
// and the peak scan over whatever the header claims.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "platform/wavefile/WaveFile.h"

namespace {

// Reads at most this many frames per pass, so a header claiming billions of
// frames over a short file costs no more than the bytes present.
constexpr int kMaxFrames = 1 << 16;
constexpr int kBlock = 4096;

void ReadAll(CWaveFile& f, bool asFloat) {
  const int channels = std::max<int>(1, f.GetHeader(false).channels);
  std::vector<short> s16(static_cast<size_t>(kBlock) * channels * 2);
  std::vector<float> sf(static_cast<size_t>(kBlock) * channels);
  f.Seek(0, 0);
  int total = 0;
  while (total < kMaxFrames) {
    const int got = asFloat ? f.ReadFloat(sf.data(), kBlock) : f.Read(s16.data(), kBlock);
    if (got <= 0) break;
    if (got > kBlock) __builtin_trap();  // more frames than room given
    total += got;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzzsupport::SilenceMessages();
  const std::string& path = fuzzsupport::WriteScratch(data, size, ".wav");
  CWaveFile f;
  if (!f.Open(path.c_str(), 0)) return 0;
  const WAVEHEADERSTRUCT h = f.GetHeader(false);
  (void)f.GetHeader(true);
  (void)f.GetWaveFormatEx();
  const int frames = f.GetDataLength();
  // What Open accepts: one or two channels, a rate of 1 Hz … 768 kHz, and a
  // frame count whose int form is the 64-bit count cut at INT_MAX.
  if (frames < 0 || h.channels < 1 || h.channels > 2) __builtin_trap();
  if (h.sampleRate < 1 || h.sampleRate > 768000) __builtin_trap();
  const std::int64_t frames64 = f.GetTotalFrames64();
  if (frames64 < 0 || frames != std::min<std::int64_t>(frames64, INT_MAX)) __builtin_trap();

  ReadAll(f, false);
  f.SetConvert8(1);
  ReadAll(f, false);
  ReadAll(f, true);

  const int mid = frames / 2;
  f.Seek(mid, 0);
  if (f.GetCurPos() < 0 || f.GetCurPos() > frames) __builtin_trap();
  f.Seek(-1, 2);
  f.Seek(frames + 10, 0);

  const int count = std::min(frames, kMaxFrames);
  if (count > 0) {
    std::vector<int> mins(2), maxs(2);
    f.GetData(0, 1, count, mins.data(), maxs.data(), 0);
    f.GetData(mid, 7, std::min(count, frames - mid), mins.data(), maxs.data(), 1);
  }
  f.Close();
  return 0;
}
