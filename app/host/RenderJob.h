// A render job: one processor over one file, as `zarnsp render`, a chain's
// stage, a batch's file, the studio and the Python module run it. Its record
// is built from the processor's defaults, stored settings and name=value
// settings, each checked against the record's table, and the job runs into a
// temporary file its caller owns. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/host/Catalog.h"
#include "framework/SoundProcessorParams.h"
#include "platform/wavefile/WaveHeader.h"

namespace host {

// What a render is about to do; host options write into it.
struct RenderJob {
  const CatalogEntry* entry = nullptr;
  std::string input;
  std::string inputName;  // how messages name the input when not by its path (a chain's temporary file,
                          // a decoded FLAC)
  const std::string& InputName() const { return inputName.empty() ? input : inputName; }
  std::string output;
  std::unique_ptr<CSoundProcessorParams> params;
  CSoundProcessor* processor = nullptr;  // started once validation is over
  bool quiet = false;
  // The input as opened once during validation.
  WAVEHEADERSTRUCT inputHeader;
  std::int64_t inputFrames = 0;
  bool peakGiven = false;
  int peak = -32768;
  std::string presetApplied;            // the last preset= taken, for messages
  std::vector<std::string> givenNames;  // name=value names of the command line, in order
  // The host options taken (name, value as given), in order: with the
  // record they make the job's settings, for a stored chain and a batch's
  // resume.
  std::vector<std::pair<std::string, std::string>> hostSettings;
  std::string reportPath;        // --report FILE, empty without
  double padSeconds = 0.0;       // reverb: silence rendered after the input
  std::vector<int> frameRanges;  // devocal: start/end frame pairs, ended by -1
  // Long scans before the run report here; a non-zero result cancels.
  int (*scanProgress)(double fraction, void* job) = nullptr;
  bool cancelled = false;
  // An option or prepare hook that refuses sets the exit code when it is not
  // the default (2 for an option, 3 for prepare).
  int failureExit = 0;
  // What an entry's hooks keep between their calls for this job (options
  // that work together); per job, so the stages of a chain and the files of
  // a batch each have their own.
  std::shared_ptr<void> entryState;
};

// Parses "name=value" for a record field of the table; false with the reason
// (empty when the table has no such name). A value takes the forms of its
// unit (ParseQuantity: times for seconds, with frames at RATE when it is not
// 0; 48k for Hz), and a level of COMMAND's (normalize level, the mixers'
// gains, reverb's and devocal's levels in %) also dB ("-1dB").
bool ApplyFieldValue(CSoundProcessorParams& params, const std::string& name, const std::string& value,
                     std::string& error, double rate = 0.0, const char* command = nullptr);
// Checks every value of the record against its table, whatever put it there
// (stored settings, presets); false with "NAME=VALUE: out of range ..." for
// the first that is not.
bool ValidateRecord(const CSoundProcessorParams& params, std::string& error);
// A new record for the entry: the record class's defaults, then the entry's
// own starting settings (declick's are not the class's).
std::unique_ptr<CSoundProcessorParams> NewRecordOf(const CatalogEntry& entry);
// NewRecordOf(*job.entry) into job.params.
void NewRecord(RenderJob& job);
// Runs a job whose input and record are ready into tempPath: the entry's own
// render where it has one, else its processor (started, configured and ended
// here) through RunProcessor. A RUN_* result, with what failed in report.
int RunJob(RenderJob& job, const std::string& tempPath, RunProgressCallback progress, RunReport& report);
// Applies name=value settings in their order (record fields, then the entry's
// host options) and checks the whole record against its table; 0, or the
// exit code with the reason in error.
int ApplySettings(RenderJob& job, const std::vector<std::pair<std::string, std::string>>& settings,
                  std::string& error);
// A record stored with --save-params into params, checked against its table;
// false with the reason and the exit code (3 unreadable, 2 not this record's).
// command names the processor in the refusal ("holds no settings of
// COMMAND"); without it the text says "this processor".
bool LoadRecordFile(CSoundProcessorParams& params, const std::string& path, int& exitCode, std::string& error,
                    const char* command = nullptr);
// Refuses files a render writes besides OUT (option and path: --save-params,
// --report; an empty path is not given) that are the input, the output,
// another file it reads or one another: settings written first would
// replace the input, a report written last the output. Compared by device
// and inode, so links count. 0, or 2 with the reason printed.
int CheckSideFiles(const std::vector<std::pair<std::string, std::string>>& side, const std::string& input,
                   const std::vector<std::string>& otherInputs, const std::string& output);
// Stores the record in its archive form; false with the reason.
bool SaveRecordFile(const CSoundProcessorParams& params, const std::string& path, std::string& error);

}  // namespace host
