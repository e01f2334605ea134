// Fuzzes the reader of the equalizer presets file, and applying every preset
// it yields to a record.
#include <cstdint>

#include "FuzzSupport.h"
#include "effects/Equalizer.h"
#include "effects/EqualizerPresets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzzsupport::SilenceMessages();
  const std::string& path = fuzzsupport::WriteScratch(data, size, ".eql");
  CEqualizerPresets presets;
  if (!ReadEqualizerPresets(path.c_str(), presets)) return 0;
  if (presets.names.size() > static_cast<size_t>(kEqualizerPresetSlots)) __builtin_trap();
  for (int i = 0; i < static_cast<int>(presets.names.size()); ++i)
    for (int bands : {8, 9, 10}) {
      CEqualizerSoundProcessorParams record;
      ApplyEqualizerPreset(presets, i, bands, record, true);
    }
  return 0;
}
