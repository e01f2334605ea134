// The declicker's own file mode for the host: marks files (one byte per
// frame, as the detector reads and writes them, or an editable text form),
// a detection run that writes them, and renders that repair from them, over
// a range of frames, with the detector's second output. Main thread (a
// render's or a Python call's); each call blocks until its run ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/host/RenderJob.h"
#include "declick/Kalman.h"
#include "runner/RunProcessor.h"

struct KalmanRepair;

namespace host {

// Marks, one byte per frame: 0x02 replace, 0x04 a long stretch to
// synthesise, 0x40 a protected speech region; a stereo file's right channel
// 0x08, 0x10 and 0x80.
using MarkBytes = std::vector<unsigned char>;

// What the file mode of a declick render asks for, from its host options.
struct DeclickFileOptions {
  std::string marks;                            // marks=FILE, empty: detect
  std::int64_t rangeStart = -1, rangeEnd = -1;  // start=, end= as frames [start, end)
  std::string secondOutput;                     // second-output=FILE
  bool Wanted() const { return !marks.empty() || rangeStart >= 0 || rangeEnd >= 0 || !secondOutput.empty(); }
};

// Reads a marks file in either form for an input of `channels` and
// `frames`: the bytes (exactly one per frame), or the text form (told apart
// by bits the bytes never use: every text holds a digit or a blank). False
// with the reason, naming the file and for the text form the line.
bool ReadMarksFile(const std::string& path, int channels, std::int64_t frames, MarkBytes& marks,
                   std::string& error);
// The text form: a header naming the input, then "FRAME LENGTH KIND
// [CHANNEL]" per stretch, in frame order.
std::string MarksText(const MarkBytes& marks, int channels, unsigned rate, const std::string& inputName);
// What the detector's check of a marks file found (its bit set), as
// sentences for warnings; none for a file it has nothing to say about.
std::vector<std::string> MarksFindings(int monitorBits, int maxLength);

// The checks of the file-mode options against the job's input and record
// (16-bit input of at least 2047 frames, a range inside it, a second output
// only with the postfilter on, outputs that are not an input); empty when
// the run can go ahead, else the reason.
std::string CheckDeclickFileOptions(const RenderJob& job, const DeclickFileOptions& options);

// Renders the job through the detector's file mode into tempPath (OUT's
// temporary file): the input with the range repaired, or all of it; from
// the marks of options.marks, or detecting. In block mode (marks and a
// range) the repaired range is also written beside OUT, as the detector
// names it (OUT's name with _block before its extension), when the job has
// an OUT (not a chain's stage or a Python render); the second
// output goes to its own file. A RUN_* result, the reason of a failure in
// report. hostOptions: the host's options of the detector (the guard, hold,
// decays; the repair stage runs in attached runs only); onRepair sees every
// repair.
int RenderDeclickFiles(RenderJob& job, const DeclickFileOptions& options, const std::string& tempPath,
                       const KalmanHostOptions& hostOptions,
                       const std::function<void(const KalmanRepair&)>& onRepair,
                       const std::function<int(double)>& progress, RunReport& report);

// The detector's host options the job's settings chose (guard= and the rest).
KalmanHostOptions DeclickHostOptionsOf(RenderJob& job);

// A detection run over the whole input that keeps only the marks the
// detector writes; monitorBits gets its check of them. RUN_* with the
// reason in report.
int DetectClickMarks(RenderJob& job, const KalmanHostOptions& hostOptions,
                     const std::function<int(double)>& progress, MarkBytes& marks, int& monitorBits,
                     RunReport& report);

}  // namespace host
