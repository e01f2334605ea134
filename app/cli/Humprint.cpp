/*
 * Looks for mains hum in a recording and prints the settings that would remove it. HumprintCommand
 * reads the whole file or the selected stretches, averages the channels into one mono run and
 * passes that to FindMainsHum; DehumSettings turns the finding into name=value text. The frequency
 * and the settings go to stdout, where a script can pick them up, while explanations and errors go
 * to stderr.
 */
#include "app/cli/Humprint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/host/Exit.h"
#include "app/host/Numbers.h"
#include "effects/NotcherPrint.h"
#include "platform/wavefile/WaveFile.h"

namespace host {

namespace {

const char kHumprintUsage[] = "usage: zarnsp humprint IN [select=START-END[,...]]";

// The dehum settings for what was found: the frequency to 0.01 Hz, the set
// and count reaching the highest harmonic, a drift band when it wanders.
std::string DehumSettings(const MainsHum& hum) {
  // Each harmonic rules out the opposite set: 1, 3, 5 leave only odd standing, 2, 4 only even, and
  // a mixture neither.
  bool odd = true, even = true;
  for (const int k : hum.harmonics) (k % 2 ? even : odd) = false;
  // Needs at least one harmonic, and takes the last as the highest. The count is of filters within
  // the set: a top of 7 among odd ones gives (7 + 1) / 2 = 4, a top of 6 among even ones 3, and a
  // top of 6 in a mixture 6.
  const int top = hum.harmonics.back();
  std::string s = "freq=" + FormatNumber(std::round(hum.frequency * 100.0) / 100.0);
  if (odd)
    s += " count=" + std::to_string((top + 1) / 2) + " harmonics=odd";
  else if (even)
    s += " count=" + std::to_string(top / 2) + " harmonics=even";
  else
    s += " count=" + std::to_string(top) + " harmonics=all";
  // Wander beyond a 2 % notch's bottom: band-stops over it, in two passes
  // (one pass costs the music more than it takes from the hum).
  if (hum.wander >= 0.05)
    s += " drift=" + FormatNumber(std::min(5.0, std::ceil(hum.wander * 20.0) / 20.0)) + " zero-phase=1";
  // The drift is rounded up to the next 0.05, so that the band covers the wander, and held to 5 at
  // most: a wander of 0.12 becomes 0.15.
  return s;
}

}  // namespace

int HumprintCommand(const std::vector<std::string>& args) {
  std::string path, select;
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::printf(
          "%s\n"
          "  finds the mains hum of a recording (the whole file, or a quiet stretch of it): its frequency\n"
          "  near 50 or 60 Hz to 0.01 Hz and the harmonics that stand out. Prints the frequency, then the\n"
          "  settings for `zarnsp render dehum IN OUT SETTINGS`; details on stderr.\n",
          kHumprintUsage);
      return kExitOk;
    }
    // A prefix test: rfind from position 0 can match only at the start. If select= is repeated,
    // the last one counts.
    if (a.rfind("select=", 0) == 0)
      select = a.substr(7);
    else if (path.empty())
      path = a;
    else {
      PrintError("humprint: unexpected argument '" + Escaped(a) + "' (" + kHumprintUsage + ")");
      return kExitUsage;
    }
  }
  if (path.empty()) {
    PrintError(std::string("humprint: expected IN (") + kHumprintUsage + ")");
    return kExitUsage;
  }
  CWaveFile f;
  if (!f.Open(path.c_str(), CWaveFile::modeWaveRead)) {
    PrintError(f.GetErrorText().str());
    return kExitFile;
  }
  f.SetConvert8(1);  // the 16-bit scale
  const WAVEHEADERSTRUCT h = f.GetHeader();
  // Without select= this one stretch covers the file. The end is exclusive, as the loop below
  // reads end - start frames.
  std::vector<FrameStretch> stretches{{0, f.GetTotalFrames64()}};
  std::string error;
  if (!select.empty() && !ParseSelections(select, h.sampleRate, f.GetTotalFrames64(), stretches, error)) {
    PrintError(error);
    return kExitUsage;
  }
  // The channels averaged: mains hum is common to them.
  const int channels = std::max<int>(1, h.channels);
  // The stretches are joined end to end here, so the analysis sees one continuous run.
  std::vector<float> mono;
  std::vector<short> block(8192 * static_cast<size_t>(channels));
  for (const FrameStretch& s : stretches) {
    f.Seek(static_cast<int>(s.start), 0);
    // Reads at most 8192 frames at a time; a stretch of 20000 goes as 8192, 8192 and 3616.
    for (std::int64_t left = s.end - s.start; left > 0;) {
      const int n = static_cast<int>(std::min<std::int64_t>(8192, left));
      // A short read ends the command, so no result is drawn from only part of what was asked for.
      if (f.Read(block.data(), n) != n) {
        PrintError(path + ": cannot read frames " + std::to_string(s.start) + "..");
        return kExitFile;
      }
      for (int i = 0; i < n; ++i) {
        float v = 0.0f;
        for (int c = 0; c < channels; ++c) v += block[static_cast<size_t>(i) * channels + c];
        mono.push_back(v / static_cast<float>(channels));
      }
      left -= n;
    }
  }
  const MainsHum hum = FindMainsHum(mono, static_cast<int>(h.sampleRate));
  // Finding nothing has an exit code other than that of an unreadable file, and stdout stays
  // empty.
  if (!hum.found) {
    PrintError(
        path +
        ": no mains hum found: no multiples of a frequency between 45 and 65 Hz stand 10 dB above "
        "the spectrum around them" +
        std::string(mono.size() < 2 * static_cast<size_t>(h.sampleRate) ? " (under 2 s measured)" : ""));
    return kExitFailed;
  }
  const std::string settings = DehumSettings(hum);
  std::printf("%.2f Hz\n%s\n", hum.frequency, settings.c_str());
  std::string list;
  for (size_t i = 0; i < hum.harmonics.size(); ++i) {
    char item[64];
    // Levels are matched to harmonics by index, so both lists must run in the same order.
    std::snprintf(item, sizeof item, "%s%d (%.1f dBFS)", i ? ", " : "", hum.harmonics[i], hum.levelsDb[i]);
    list += item;
  }
  std::fprintf(stderr, "zarnsp: hum at %.3f Hz; harmonics %s", hum.frequency, list.c_str());
  if (hum.wander > 0.0) std::fprintf(stderr, "; wanders by +-%.2f Hz over 4 s stretches", hum.wander);
  std::fprintf(stderr, "\nzarnsp: render with: zarnsp render dehum IN OUT %s\n", settings.c_str());
  return kExitOk;
}

}  // namespace host
