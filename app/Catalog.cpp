/*
 * Builds the table of render commands once and answers lookups on it. An entry pairs a command
 * name with a runtime class name, its option help and up to three hooks, where an empty hook means
 * that step needs nothing. The hooks of one job share its RenderJob: the option hook stores what
 * the user typed, prepare fills in what is still open, and configure passes the result to the
 * processor object. Entries whose class is not registered are dropped, so lookups and the name
 * list see the same filtered table.
 */
#include "app/Catalog.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "app/Render.h"
#include "effects/Equalizer.h"
#include "effects/EqualizerPresets.h"
#include "effects/FadeNormalize.h"
#include "platform/wavefile/WaveFile.h"

namespace host {

namespace {

bool parseInt(const std::string& text, long& out) {
  // Needed because strtol on an empty string stops at the terminator, and the last test would then
  // accept it as 0.
  if (text.empty()) return false;
  // strtol reports overflow through errno but does not clear it, so a stale value would reject a
  // good number.
  errno = 0;
  char* end = nullptr;
  out = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && end && *end == '\0';
}

bool applyNormalizeOption(RenderJob& job, const std::string& name, const std::string& value,
                          std::string& error) {
  // False with error untouched marks a name this hook does not know; a refused value also returns
  // false but fills error.
  if (name != "peak") return false;
  long v = 0;
  if (!parseInt(value, v) || v < -32768 || v > 32768) {
    error = "peak=" + value + ": expected a whole sample value from -32768 to 32768";
    return false;
  }
  job.peakGiven = true;
  job.peak = static_cast<int>(v);
  return true;
}

// The peak is measured on the input unless the user gave it.
bool prepareNormalize(RenderJob& job, std::string& error) {
  if (!job.peakGiven) {
    CWaveFile file;
    if (!file.Open(job.input.c_str(), CWaveFile::modeWaveRead)) {
      error = file.GetErrorText().str();
      return false;
    }
    job.peak = CNormalizeSoundProcessor::GetMaxValueInFile(file, job.scanProgress, &job);
    // A cancelled scan is not an error: true is returned and job.cancelled tells the caller.
    if (job.cancelled) return true;
  }
  return true;
}

void configureNormalize(RenderJob& job) {
  static_cast<CNormalizeSoundProcessor*>(job.processor)->m_nPeak = job.peak;
}

// A preset is taken at the input's rate, in the order of the command line, so
// band values given after it adjust it.
bool applyEqualizerOption(RenderJob& job, const std::string& name, const std::string& value,
                          std::string& error) {
  if (name != "preset") return false;
  CWaveFile file;
  if (!file.Open(job.input.c_str(), CWaveFile::modeWaveRead)) return true;  // the input check reports it
  // The band layout depends on the sample rate, which is why the input is opened before the preset
  // is looked up.
  const EqualizerLayout layout =
      GetEqualizerLayout(static_cast<float>(file.GetWaveFormatEx().nSamplesPerSec));
  const CString path = GetEqualizerPresetsPath();
  CEqualizerPresets presets;
  ReadEqualizerPresets(path, presets);
  for (size_t i = 0; i < presets.names.size(); ++i) {
    // The match is exact and case-sensitive, and the first of two equal names wins.
    if (value == presets.names[i].str()) {
      ApplyEqualizerPreset(presets, static_cast<int>(i), layout.bands,
                           static_cast<CEqualizerSoundProcessorParams&>(*job.params), true);
      return true;
    }
  }
  std::string names;
  for (const CString& n : presets.names) names += (names.empty() ? "" : ", ") + n.str();
  error = "unknown preset '" + value + "' in " + path.str() +
          (names.empty() ? " (it holds none)" : "; presets: " + names);
  return false;
}

std::vector<CatalogEntry> makeCatalog() {
  std::vector<CatalogEntry> all;
  all.push_back(
      {"passthrough", "CSoundProcessor", "copies the input unchanged (the base processor)", {}, {}, {}, {}});
  all.push_back(
      {"fade", "CFadeSoundProcessor", "fades the start of a file in and its end out", {}, {}, {}, {}});
  all.push_back({"normalize",
                 "CNormalizeSoundProcessor",
                 "scales a file so that its peak reaches a level",
                 {{"peak", "VALUE", "the input's peak sample value; measured from the input when not given"}},
                 applyNormalizeOption,
                 prepareNormalize,
                 configureNormalize});
  all.push_back(
      {"equalizer",
       "CEqualizerSoundProcessor",
       "ten-band graphic equalizer (dB, positive boosts; below 44.1 kHz the bands move down with the rate)",
       {{"preset", "NAME",
         "applies a preset of `zarnsp presets` (band values and master) at the input's rate"}},
       applyEqualizerOption,
       {},
       {}});
  // Only classes the library has registered are offered.
  std::vector<CatalogEntry> present;
  // Entries are moved out of all, which must not be read after this loop.
  for (auto& e : all)
    if (CRuntimeClass::FromName(e.className) != nullptr) present.push_back(std::move(e));
  return present;
}

}  // namespace

const std::vector<CatalogEntry>& Catalog() {
  // Built on the first call and then kept, so a class registered later than that is not offered.
  static const std::vector<CatalogEntry> catalog = makeCatalog();
  return catalog;
}

const CatalogEntry* FindEntry(const std::string& command) {
  // The pointer refers into the static table, so callers may keep it and must not delete it; null
  // means an unknown command.
  for (const auto& e : Catalog())
    if (command == e.command) return &e;
  return nullptr;
}

std::string CommandNames() {
  std::string names;
  for (const auto& e : Catalog()) {
    if (!names.empty()) names += ", ";
    names += e.command;
  }
  return names;
}

std::unique_ptr<CSoundProcessor> InspectProcessor(const CatalogEntry& entry) {
  CRuntimeClass* cls = CRuntimeClass::FromName(entry.className);
  if (cls == nullptr) return nullptr;
  // The new object passes to the unique_ptr. The cast is unchecked, so className has to name a
  // class derived from CSoundProcessor.
  return std::unique_ptr<CSoundProcessor>(static_cast<CSoundProcessor*>(cls->CreateObject()));
}

}  // namespace host
