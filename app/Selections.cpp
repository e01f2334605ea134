/*
 * Turns select= text into sorted frame ranges and feeds those frames of a wave file to a callback.
 * ReadSelectedFrames opens the file first, because the parser needs its rate and length, and reads
 * everything when no selection is given.
 */
#include "app/Selections.h"

#include <algorithm>

#include "app/Exit.h"
#include "app/Numbers.h"
#include "platform/wavefile/WaveFile.h"

namespace host {

bool ParseSelections(const std::string& text, double rate, std::int64_t length,
                     std::vector<FrameStretch>& out, std::string& error) {
  out.clear();
  size_t from = 0;
  // The comparison includes the end, so a trailing comma yields an empty item, which is refused.
  while (from <= text.size()) {
    const size_t comma = text.find(',', from);
    const std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    // Searching from the second character leaves a leading minus in the start value: -1-2 fails as
    // a negative position.
    const size_t dash = item.find('-', 1);
    FrameStretch s{};
    if (dash == std::string::npos || !ParseFramePosition(item.substr(0, dash), rate, s.start) ||
        !ParseFramePosition(item.substr(dash + 1), rate, s.end)) {
      error = "select=" + text + ": '" + item +
              "' is not START-END (seconds, or frames with f: 0.5-2, 100f-900f)";
      return false;
    }
    if (s.end <= s.start || s.end > length) {
      error = "select=" + text + ": '" + item + "' must end after it starts and within the input's " +
              std::to_string(length) + " frames";
      return false;
    }
    out.push_back(s);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  std::sort(out.begin(), out.end(),
            [](const FrameStretch& a, const FrameStretch& b) { return a.start < b.start; });
  // After sorting, comparing neighbours is enough. Ends are exclusive, so 0-5 and 5-9 may touch.
  for (size_t i = 1; i < out.size(); ++i)
    if (out[i].start < out[i - 1].end) {
      error = "select=" + text + ": the selections overlap";
      return false;
    }
  return true;
}

int ReadSelectedFrames(const std::string& path, const std::string& select, WAVEHEADERSTRUCT& header,
                       const std::function<void(const short* frames, int count)>& take) {
  CWaveFile f;
  if (!f.Open(path.c_str(), CWaveFile::modeWaveRead)) {
    PrintError(f.GetErrorText().str());
    return kExitFile;
  }
  f.SetConvert8(1);  // the 16-bit scale the processors work in
  header = f.GetHeader();
  // The whole file is the default; the parser clears it before adding its own ranges.
  std::vector<FrameStretch> stretches{{0, f.GetTotalFrames64()}};
  std::string error;
  if (!select.empty() &&
      !ParseSelections(select, header.sampleRate, f.GetTotalFrames64(), stretches, error)) {
    PrintError(error);
    return kExitUsage;
  }
  const int channels = std::max<int>(1, header.channels);
  std::vector<short> block(8192 * static_cast<size_t>(channels));
  for (const FrameStretch& s : stretches) {
    f.Seek(static_cast<int>(s.start), 0);
    for (std::int64_t left = s.end - s.start; left > 0;) {
      const int n = static_cast<int>(std::min<std::int64_t>(8192, left));
      // A short read ends the call with an error, though earlier blocks have already been handed
      // to take.
      if (f.Read(block.data(), n) != n) {
        PrintError(path + ": cannot read frames " + std::to_string(s.start) + "..");
        return kExitFile;
      }
      take(block.data(), n);
      left -= n;
    }
  }
  return 0;
}

}  // namespace host
