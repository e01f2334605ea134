// Chains of processors for `render` and `batch`: "PROC [name=value ...]
// [+ PROC ...]" parsed against the catalogue, each stage's record built and
// checked before any work (messages name the stage), chains stored in one
// file, and a chain run through RunChain with each entry's hooks. Main
// thread, except RunChainJobs, which any thread may call for its own jobs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/host/Catalog.h"
#include "app/host/RenderJob.h"
#include "runner/RunChain.h"

namespace host {

struct ChainStageRequest {
  const CatalogEntry* entry = nullptr;
  std::vector<std::pair<std::string, std::string>> settings;  // in the order given
};

// The most stages a chain may have, as typed or stored.
inline constexpr size_t kMaxChainStages = 1000;

// A chain as --save-params stores it: each stage's command, record, and the
// settings its record's archive form does not hold (applied after the
// record, before the command line's).
struct StoredChain {
  std::vector<std::string> commands;
  std::vector<std::unique_ptr<CSoundProcessorParams>> records;
  std::vector<std::vector<std::pair<std::string, std::string>>> settings;
};

// What a job's record's archive form would lose, as name=value settings:
// the table's values it does not carry (declick's split=, mix's ratio=),
// written exactly, and the host options kept outside the record (pad=,
// second=, select=).
std::vector<std::pair<std::string, std::string>> SettingsOutsideRecord(const RenderJob& job);
// --save-params of one processor: the record's archive form when it holds
// every setting, else a chain file of one stage, which --params reads back
// the same. False with the reason.
bool SaveSettingsFile(const RenderJob& job, const std::string& path, std::string& error);
// Whether PATH starts as a chain file.
bool IsChainFile(const std::string& path);

// "stage 3 (normalize)".
std::string StageName(size_t index, const CatalogEntry& entry);
// "equalizer + fade + normalize".
std::string ChainLabel(const std::vector<ChainStageRequest>& stages);

// Parses "PROC [name=value ...] [+ PROC [name=value ...] ...]": known
// processors, known parameter names, each given once per stage, at most
// kMaxChainStages stages. False with the reason (naming the stage).
bool ParseChainTokens(const std::vector<std::string>& tokens, std::vector<ChainStageRequest>& stages,
                      std::string& error);
// Words of a chain given as one argument ('declick + normalize level=0.9');
// quotes group blanks into a word (equalizer preset="Classic rock").
std::vector<std::string> SplitWords(const std::string& text);

// The stored chain gives the stages when `stages` is empty, else it must
// hold the same processors in the same order; each stored record is the
// stage's starting point. A file with a single processor's record (as
// `render PROC` saves it) serves a one-stage chain. A file with anything
// after its last stage is refused. Exit code and reason on failure.
int ApplyStoredChain(const std::string& path, std::vector<ChainStageRequest>& stages, StoredChain& stored,
                     std::string& error);

// Every stage's job for one input: its record (defaults, stored record,
// command line, then checked against the table), and the format and length
// with which the input reaches it. Exit code and reason (naming the stage).
int BuildChainJobs(const std::vector<ChainStageRequest>& stages, const StoredChain& stored,
                   const std::string& input, const WAVEHEADERSTRUCT& header, std::int64_t frames, bool quiet,
                   std::vector<RenderJob>& jobs, std::string& error);

// Writes the chain file (each stage's command and record as applied);
// false with the reason.
bool SaveChainFile(const std::vector<RenderJob>& jobs, const std::string& path, std::string& error);
// 16 hex digits that change with any stage's processor, record value, host
// option, or the path, size or modification time of a file it reads
// besides IN (mix's second=).
std::string ChainFingerprint(std::vector<RenderJob>& jobs);

// A stage's summary for reports: JSON members, values already JSON.
using StageSummary = std::vector<std::pair<std::string, std::string>>;

struct ChainRunResult {
  int result = RUN_FAILED;  // RUN_COMPLETED, RUN_CANCELLED, RUN_FAILED
  int exitCode = 0;         // for a failure: 3 a file, 4 processing
  std::string message;      // for a failure, naming the stage or file
  ChainReport report;
  std::vector<StageSummary> summaries;  // one per stage, after a completed run
  // Per stage, after a completed run that measured (measurePeaks): the
  // samples it clipped (its output's samples at full scale beyond its
  // input's, −1 unmeasured) and their share of its output's samples. The
  // summaries hold the count as "clipped".
  std::vector<std::int64_t> clipped;
  std::vector<double> clippedShare;
};

// The samples a render from the wave file IN to the wave file OUT clipped,
// measured as for a chain's stage, with their share of OUT's samples; −1
// when either cannot be read.
std::int64_t ClippedBetween(const std::string& in, const std::string& out, double& share);
// "reverb: 690 samples clipped (0.003 %)".
std::string ClippingText(const std::string& label, std::int64_t clipped, double share);
// A warning for each stage of a completed run that clipped, named by its
// processor (one stage) or as "stage 2 (reverb)".
void WarnClipping(const std::vector<RenderJob>& jobs, const ChainRunResult& run);

// Starts every stage's processor and runs the chain from input into outFile
// (the caller's temporary file), calling the entries' prepare, configure
// and summarize hooks. progress gets the fraction done; non-zero cancels,
// as does a cancel signal. Blocks the calling thread. The files between
// stages are made from tempPattern (see ChainOptions), in $TMPDIR when empty.
ChainRunResult RunChainJobs(std::vector<RenderJob>& jobs, const std::string& outFile,
                            const std::function<int(double)>& progress, bool measurePeaks,
                            const std::string& tempPattern = {});

// The input as opened once: format and length; exit code and reason.
int ProbeInput(const std::string& path, WAVEHEADERSTRUCT& header, std::int64_t& frames, std::string& error);

}  // namespace host
