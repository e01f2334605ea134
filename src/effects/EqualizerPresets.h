// The equalizer presets file zarnwin.eql: where it lives, reading it, writing
// it (for the host; the processors only read), and applying a preset to a
// record.
//
// Layout (little-endian): int16 N (presets in use); N names of 128 bytes
// (text up to the first NUL); 30 rows × 10 int16 band values for 10-band
// rates; 30 × 9 for 9-band rates; 30 × 8 for 8-band rates; 30 int16 flags
// (1: the 10-band row is defined, 2: the 9-band row, 4: the 8-band row); 30
// int16 master gains. Values are in the units of the equalizer's record.
//
// Any thread; the file functions block on the disk and allocate.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/String.h"

class CEqualizerSoundProcessorParams;

inline constexpr int kEqualizerPresetSlots = 30;
inline constexpr int kEqualizerPresetNameBytes = 128;
inline constexpr std::int16_t kPresetFlag10Bands = 1;
inline constexpr std::int16_t kPresetFlag9Bands = 2;
inline constexpr std::int16_t kPresetFlag8Bands = 4;

struct CEqualizerPresets {
  std::vector<CString> names;  // at most 30, in file order
  std::int16_t rows10[kEqualizerPresetSlots][10] = {};
  std::int16_t rows9[kEqualizerPresetSlots][9] = {};
  std::int16_t rows8[kEqualizerPresetSlots][8] = {};
  std::int16_t flags[kEqualizerPresetSlots] = {};
  std::int16_t masters[kEqualizerPresetSlots] = {};
};

// The folder of the presets file, with a trailing '/': $XDG_DATA_HOME/ZarnApp/
// (default ~/.local/share/ZarnApp/), created when missing; the library's own
// directory when no per-user folder can be named.
CString GetEqualizerPresetsFolder();
// GetEqualizerPresetsFolder() joined with "zarnwin.eql".
CString GetEqualizerPresetsPath();

// Reads a presets file into presets (reset first). A missing, unreadable or
// damaged file leaves the list empty and returns 0, with the reason in
// pReason when given. Damaged: a negative preset count, or a name holding
// control characters (no one types those; random bytes hold them). A short
// file gives 0 for the values it lacks; a preset count above 30 keeps the
// first 30 names (the tables are still looked for after all the names the
// file declares); bytes past the tables are ignored. Returns 1 when the file
// was read.
int ReadEqualizerPresets(const char* path, CEqualizerPresets& presets, CString* pReason = nullptr);
// Writes presets (at most 30 names, each cut to 127 bytes) to path through a
// temporary file beside it, so a failed write leaves the old file whole.
// Returns 1 on success, 0 after a message naming the file.
int WriteEqualizerPresets(const char* path, const CEqualizerPresets& presets);

// Applies preset index at a rate with bandCount bands (8, 9 or 10): sets the
// record's band count and copies row index of that table; with takeMaster the
// preset's master gain too. When the preset's flags lack the bit for that band
// count, shows string 25031 with the error icon and applies the row all the
// same. Returns 0 (nothing changed) for an index outside the list or a band
// count other than 8, 9 or 10, else 1.
int ApplyEqualizerPreset(const CEqualizerPresets& presets, int index, int bandCount,
                         CEqualizerSoundProcessorParams& params, bool takeMaster);
