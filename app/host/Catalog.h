// The host's catalogue of processors: the short command names users type,
// the library class behind each, and host options beyond the record's fields.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/SoundProcessor.h"
#include "runner/RunProcessor.h"

struct RunReport;

namespace host {

// A setting that belongs to the host's use of a processor rather than to its
// record (for example the measured peak of normalize).
struct HostOption {
  const char* name;
  const char* valueHint;  // "VALUE", "NAME"
  const char* meaning;
  // For `list`, in the form of the record's parameters.
  const char* unit = "";
  const char* defaultText = "";  // "measured", "none"
  const char* rangeText = "";    // "1..32768", "a preset name"
  // Only a render over a whole file can take it (dehiss select=: the
  // engine's file mode); live use (preview, monitor, a stream) refuses it.
  bool renderOnly = false;
  // What it sets lives in the record's archive form (pitch's semitones= set
  // the stored ratio), so a stored chain need not repeat it; the others
  // (reverb's pad=, mix's second=) are stored beside the record.
  bool keptInRecord = false;
};

struct DemoStep {
  std::vector<std::string> settings;
  const char* note = "";
};

struct RenderJob;
inline constexpr int kRenderWithProcessor = -1;

struct CatalogEntry {
  const char* command;    // "fade"
  const char* className;  // "CFadeSoundProcessor"
  const char* summary;    // one line for `list`
  std::vector<HostOption> options;
  // Applies a host option; false with the reason when the value is refused.
  std::function<bool(RenderJob& job, const std::string& name, const std::string& value, std::string& error)>
      applyOption;
  // Runs before rendering, on the input file; false with the reason to refuse.
  std::function<bool(RenderJob& job, std::string& error)> prepare;
  // Hands host options to the started processor, just before the run; in a
  // live run job.processor may be the processor's forker (dehiss's), whose
  // children need them too (CForkerSoundProcessor::SetChildSetup).
  std::function<void(RenderJob& job)> configure;
  // Two typical command lines for `zarnsp help PROC`, after "zarnsp render
  // PROC IN OUT"; made from the parameter table when empty.
  std::vector<std::string> examples = {};
  // What `zarnsp demo` renders with the processor on its synthesised
  // recording: the settings, and the line that says what came out. Left out
  // of the demo when the line is empty.
  DemoStep demo = {};
  // Renders the job itself into tempPath instead of RunProcessor (an
  // engine's own file mode, a file converter): reports progress through
  // progress and returns a RUN_* result with the reason of a failure in
  // report, or kRenderWithProcessor to leave the job to RunProcessor.
  std::function<int(RenderJob& job, const std::string& tempPath, RunProgressCallback progress,
                    RunReport& report)>
      render = {};
  // After a render that succeeded: notes and warnings about the result.
  std::function<void(RenderJob& job)> finished = {};
  // After a run, with the processor still alive: members for the stage's
  // line of a batch report, as name and JSON value ("clicks_per_second",
  // "12.5"). Optional.
  std::function<void(RenderJob& job, std::vector<std::pair<std::string, std::string>>& fields)> summarize =
      {};
  // Sets a new record to the processor's own starting settings where they
  // differ from the record class's defaults; none when empty.
  std::function<void(CSoundProcessorParams& params)> initRecord = {};
  // After a run that succeeded, before OUT is committed: writes what the
  // processor reports (--report FILE); false with the reason. Processors
  // without it refuse --report.
  std::function<bool(RenderJob& job, std::string& error)> writeReport = {};
  // The files besides IN that the job reads (mix's second=), once its
  // options are applied: side files must not replace them, and a batch's
  // resume notes their identity. None when empty.
  std::function<std::vector<std::string>(RenderJob& job)> otherInputs = {};
  // Why the processor cannot run live (preview, monitor, a stream), when
  // it renders whole files only whatever its settings (a file converter);
  // empty when it can.
  const char* renderOnly = nullptr;
};

// Adds an entry to the catalogue at start-up; used through
// ZARNSP_CATALOG_ENTRY only.
struct CatalogRegistration {
  CatalogRegistration(int key, CatalogEntry (*make)());
};

// Defines the function NAME that makes a processor's catalogue entry and
// registers it under KEY, in the entry's own file:
//   ZARNSP_CATALOG_ENTRY(DehumEntry, 50) { return {"dehum", ...}; }
// The catalogue is in the order of the keys (unique: a clash stops the
// program at the first look at the catalogue; tens leave room between).
#define ZARNSP_CATALOG_ENTRY(name, key)                                 \
  static CatalogEntry name();                                           \
  static const CatalogRegistration zarnsp_catalog_##name((key), &name); \
  static CatalogEntry name()

// The catalogue, in the order of the entries' keys (the order `list` shows);
// only the processors whose classes the library registered.
const std::vector<CatalogEntry>& Catalog();
const CatalogEntry* FindEntry(const std::string& command);
// "passthrough, fade, normalize, ..." for error messages.
std::string CommandNames();

// Whether NAME is one of the entry's host options (not a record field).
bool IsHostOption(const CatalogEntry& entry, const std::string& name);
// "band1, band2, ..., peak" (the record's fields, then the host options), or
// "(none)": the names a setting may have, for error messages.
std::string ValidSettingNames(const CSoundProcessorParams& params, const CatalogEntry& entry);

// A processor object for inspection only (no thread): tool name, record.
std::unique_ptr<CSoundProcessor> InspectProcessor(const CatalogEntry& entry);

// Empty when the entry can run live with these settings (preview, monitor,
// the studio, a Python stream), else why not: a processor that renders
// whole files only, one that must read its input whole when there is no
// file (fromFile false), or a render-only option given.
std::string LiveRefusal(const CatalogEntry& entry,
                        const std::vector<std::pair<std::string, std::string>>& settings, bool fromFile);

}  // namespace host
