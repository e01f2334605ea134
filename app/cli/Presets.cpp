/*
 * Prints each equalizer preset with the rates it is defined for and its master level. A missing
 * preset file is a normal result and exits with success, while one that cannot be read is an
 * error.
 */
#include "app/cli/Presets.h"

#include <cstdio>

#include "app/host/Exit.h"
#include "base/Utilities.h"
#include "effects/EqualizerPresets.h"

namespace host {

int PresetsCommand(const std::vector<std::string>& args) {
  if (!args.empty()) {
    PrintError("presets takes no arguments");
    return kExitUsage;
  }
  const CString path = GetEqualizerPresetsPath();
  CEqualizerPresets presets;
  if (!FileExists(path)) {
    std::printf("no equalizer presets: %s does not exist\n", Escaped(path.str()).c_str());
    return kExitOk;
  }
  CString reason;
  if (!ReadEqualizerPresets(path, presets, &reason)) {
    PrintError(path.str() + ": " + reason.str());
    return kExitFile;
  }
  std::printf("equalizer presets in %s\n", Escaped(path.str()).c_str());
  if (presets.names.empty()) std::printf("  (none)\n");
  // names, flags and masters run in parallel, so i picks one preset in all three.
  for (size_t i = 0; i < presets.names.size(); ++i) {
    const int flags = presets.flags[i];
    std::string rates;
    const auto add = [&rates](const char* text) { rates += (rates.empty() ? "" : ", ") + std::string(text); };
    // The flags are independent bits: the 10 and 8 band bits together give "10 bands (above 22050
    // Hz), 8 bands (up to 11025 Hz)".
    if (flags & kPresetFlag10Bands) add("10 bands (above 22050 Hz)");
    if (flags & kPresetFlag9Bands) add("9 bands (11026-22050 Hz)");
    if (flags & kPresetFlag8Bands) add("8 bands (up to 11025 Hz)");
    if (rates.empty()) rates = "no rate";
    std::printf("  %-24s defined for %s; master %d dB\n", Escaped(presets.names[i].str()).c_str(),
                rates.c_str(), presets.masters[i]);
  }
  return kExitOk;
}

}  // namespace host
