// RunProcessor: renders a whole wave file through a processor into another
// wave file, in one call, with progress and cancellation.
#pragma once

#include <cstdint>
#include <string>

class CSoundProcessor;
class CSoundProcessorParams;

// Progress callback: fraction of the input done (0..1) and a user pointer
// (always null); a non-zero result cancels. Called on the caller's thread
// before each pass starts and about every 100 ms while it runs, never
// concurrently with itself.
using RunProgressCallback = int (*)(double fraction, void* user);

// Whether the processor gives as many frames as it reads: such a processor
// gets tail zeros, and its output is cut to the input's length.
bool KeepsLength(CSoundProcessor* pProcessor);

// Results.
inline constexpr int RUN_COMPLETED = 0;
inline constexpr int RUN_CANCELLED = 1;
inline constexpr int RUN_FAILED = 2;

// Blocks the calling thread until the rendering ends. pProcessor must have
// been started with BeginThread and be idle; RunProcessor ends it in every
// outcome (it no longer exists afterwards). With a linear-phase record the
// file is rendered twice, the second time over the time-reversed result of
// the first, so that the phase shifts cancel; a processor that keeps the
// length gets tail zeros and its output is cut to the input's length.
// Single pass: an input or output that cannot be opened throws
// CFileException to the caller (the processor is ended first).
//
// A run that did not deliver the whole file fails (2) rather than leaving a
// short output that looks complete: the sink could not write, the input was
// cut while it was read, or a length-keeping processor delivered fewer
// frames than the input had. Inputs of more than INT_MAX frames are refused
// with a CFileException, as files that cannot be opened are.
int RunProcessor(CSoundProcessor* pProcessor, CSoundProcessorParams* pParams, const char* inFile,
                 const char* outFile, RunProgressCallback progress);

// Why a run failed, for callers that say more than the result.
struct RunReport {
  enum class Failure {
    None,
    Input,         // the input could not be read (opened, or read at all)
    Output,        // the output could not be written
    InputChanged,  // the input was cut or failed while it was read
    Processing,    // the processor failed or delivered too few frames
  };
  Failure failure = Failure::None;
  std::string file;    // the file concerned, when one is
  std::string reason;  // in words, without the file's name
  std::int64_t inputFrames = 0;
  std::int64_t outputFrames = 0;  // frames in the output file
};

// As above, and fills report (may be null). Exceptions the plain form throws
// are thrown here too, and also recorded in report.
int RunProcessor(CSoundProcessor* pProcessor, CSoundProcessorParams* pParams, const char* inFile,
                 const char* outFile, RunProgressCallback progress, RunReport* report);
