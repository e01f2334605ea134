// The equalizer entry: presets of zarnwin.eql taken at the input's rate.
#include "app/host/Catalog.h"
#include "app/host/Exit.h"
#include "app/host/RenderJob.h"
#include "base/Utilities.h"
#include "effects/Equalizer.h"
#include "effects/EqualizerPresets.h"

namespace host {

namespace {

// A preset is taken at the input's rate, in the order of the command line, so
// band values given after it adjust it. Its values are checked with the rest
// of the record before the run.
bool applyEqualizerOption(RenderJob& job, const std::string& name, const std::string& value,
                          std::string& error) {
  if (name != "preset") return false;
  const EqualizerLayout layout = GetEqualizerLayout(static_cast<float>(job.inputHeader.sampleRate));
  const CString path = GetEqualizerPresetsPath();
  CEqualizerPresets presets;
  CString reason;
  if (!ReadEqualizerPresets(path, presets, &reason) && FileExists(path)) {
    error = path.str() + ": " + reason.str();
    job.failureExit = kExitFile;
    return false;
  }
  for (size_t i = 0; i < presets.names.size(); ++i) {
    if (value == presets.names[i].str()) {
      ApplyEqualizerPreset(presets, static_cast<int>(i), layout.bands,
                           RecordCast<CEqualizerSoundProcessorParams>(*job.params), true);
      job.presetApplied = value;
      return true;
    }
  }
  std::string names;
  for (const CString& n : presets.names) names += (names.empty() ? "" : ", ") + Escaped(n.str());
  error = "unknown preset '" + Escaped(value) + "' in " + path.str() +
          (names.empty() ? " (it holds none)" : "; presets: " + names);
  return false;
}

}  // namespace

ZARNSP_CATALOG_ENTRY(EqualizerEntry, 40) {
  CatalogEntry e{
      "equalizer",
      "CEqualizerSoundProcessor",
      "ten-band graphic equalizer (dB, positive boosts; below 44.1 kHz the bands move down with the rate)",
      {{"preset", "NAME", "applies a preset of `zarnsp presets` (band values and master) at the input's rate",
        "", "none", "a preset name", false, true}},
      applyEqualizerOption,
      {},
      {},
      {"band6=3 band9=-4", "band1=4 band2=3 master=-3 linear-phase=1"},
      {{"band3=6", "band9=-6", "band10=-6"}, "equalizer: 125 Hz +6 dB, hiss -6 dB"}};
  e.plugin = {true, true, true, "lv2:EQPlugin"};
  return e;
}

}  // namespace host
