// RunChain: renders a wave file through several processors in one call, each
// stage on its own worker thread, joined in memory, with progress and
// cancellation; the result is what rendering the stages one after another
// with RunProcessor gives, sample for sample.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runner/RunProcessor.h"

class CSoundProcessor;
class CSoundProcessorParams;

struct ChainStage {
  // Started with BeginThread and idle; RunChain ends it in every outcome.
  CSoundProcessor* processor = nullptr;
  // The caller's record; RunChain applies it as RunProcessor does
  // (ApplyLinearPhase, then ParametersChanged), so a linear-phase record is
  // halved in place.
  CSoundProcessorParams* params = nullptr;
  // The stage must read a complete file (the caller's beforeRun measures its
  // input, as normalize's peak): the stages before it are rendered into a
  // temporary file first. File-only processors always do.
  bool readsWholeInput = false;
  // Caller's thread, just before the stage starts: the file the stage reads
  // when it reads one (the chain's input, or the temporary result of the
  // stages before it), else null. False fails the chain with the reason.
  std::function<bool(const char* inputFile, std::string& error)> beforeRun;
  // Caller's thread, once the stage's run is over and before its processor
  // is ended (a place to read its run report). Not called on a cancel.
  std::function<void(CSoundProcessor* processor)> afterRun;
  // Optional: the stage renders its input file into outFile by itself (a
  // file converter), after beforeRun; returns RUN_COMPLETED, RUN_CANCELLED
  // or RUN_FAILED with the reason in report, or kChainRunProcessor to have
  // the processor run as any other stage. Its input and output are files.
  // progress takes the fraction of the stage done; non-zero cancels.
  std::function<int(const char* inFile, const char* outFile, const std::function<int(double)>& progress,
                    RunReport& report)>
      render;
};

// A stage's render hook leaves the stage to its processor.
inline constexpr int kChainRunProcessor = -1;

// What one stage took and gave.
struct ChainStageReport {
  std::int64_t inputFrames = 0;
  std::int64_t outputFrames = 0;
  // Largest magnitudes on the 16-bit scale (0 … 32768), −1 when not measured.
  int peakIn = -1;
  int peakOut = -1;
  // Samples at full scale (PcmFullScale), −1 when not measured: more out
  // than in means the stage clipped.
  std::int64_t fullScaleIn = -1;
  std::int64_t fullScaleOut = -1;
};

struct ChainReport {
  RunReport run;   // why the chain failed; file is the chain's own file when one is concerned
  int stage = -1;  // the 0-based stage the failure belongs to, −1 for none or the files
  std::vector<ChainStageReport> stages;
};

// Fraction of the whole chain done (0..1); non-zero cancels. Called on the
// caller's thread about every 100 ms.
using ChainProgress = std::function<int(double fraction)>;

// The largest magnitude (16-bit scale) and the samples at full scale of a
// wave file as stored; false when it cannot be read. Any thread.
bool MeasureWaveFile(const char* path, int& peak, std::int64_t& fullScale);

struct ChainOptions {
  // Measure each stage's input and output peaks and samples at full scale,
  // as the frames pass.
  bool measurePeaks = false;
  // Bytes buffered between two stages.
  int linkBytes = 1 << 19;
  // mkstemp pattern (ending in XXXXXX) for the temporary files between
  // stages, so a caller can keep them where it cleans up after a killed
  // run; empty for $TMPDIR.
  std::string tempPattern;
};

// Blocks the calling thread until the chain ends; returns RUN_COMPLETED,
// RUN_CANCELLED or RUN_FAILED, with report filled. Stages run together in
// memory, each on its own thread; a stage that reads a whole file, a
// linear-phase stage (its result is reversed once complete) and a stage
// after one that changes the length start from a temporary file holding the
// result of the stages before them (made from ChainOptions::tempPattern,
// else in $TMPDIR; removed in every outcome).
// Each stage keeps its own tail zeros, cut to its input's length, and its
// linear-phase double pass. outFile is written only by the last stage and
// holds a partial result after a failure or cancel (the caller's to remove).
int RunChain(std::vector<ChainStage>& stages, const char* inFile, const char* outFile,
             const ChainProgress& progress, ChainReport& report, const ChainOptions& options = {});
