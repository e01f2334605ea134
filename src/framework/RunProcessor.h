// RunProcessor: renders a whole wave file through a processor into another
// wave file, in one call, with progress and cancellation.
#pragma once

class CSoundProcessor;
class CSoundProcessorParams;

// Progress callback: fraction of the input done (0..1) and a user pointer
// (always null); a non-zero result cancels. Called on the caller's thread
// about every 100 ms, never concurrently with itself.
using RunProgressCallback = int (*)(double fraction, void* user);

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
int RunProcessor(CSoundProcessor* pProcessor, CSoundProcessorParams* pParams, const char* inFile,
                 const char* outFile, RunProgressCallback progress);
