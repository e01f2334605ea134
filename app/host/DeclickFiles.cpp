// The declicker's file mode for the host (see DeclickFiles.h): the detector
// opens the files itself, so the host gives it the names of its temporary
// files and puts the results in place afterwards.
#include "app/host/DeclickFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <tuple>

#include "app/host/Exit.h"
#include "app/host/Numbers.h"
#include "app/host/OutputTarget.h"
#include "app/host/SoundFile.h"
#include "declick/DeClick.h"
#include "declick/Kalman.h"
#include "platform/wavefile/WaveFile.h"

namespace host {

namespace {

// The stretch kinds of a marks file and their bits (left or mono, right).
struct MarkKind {
  const char* name;
  unsigned char bits[2];
};
// The order matters: MarksText walks these entries by index, and the index breaks ties when
// stretches start at the same frame. A long stretch in both channels is 0x04 | 0x10 = 0x14.
constexpr MarkKind kMarkKinds[] = {
    {"replace", {0x02, 0x08}}, {"long", {0x04, 0x10}}, {"speech", {0x40, 0x80}}};

// The detector, with the names of the files it makes chosen by the host:
// it would derive the second output's and the block file's names from the
// output's, which is the host's temporary file.
struct FileNames {
  // An empty name leaves the one the base class worked out.
  std::string second, block;
};

// Wraps either a mono detector or one channel of a stereo one; whatever follows the names goes to
// the base's constructor unchanged.
template <class Base>
class CNamedFiles : public Base {
 public:
  template <class... Args>
  explicit CNamedFiles(const FileNames* names, Args... args) : Base(args...), m_names(names) {}
  // The base runs first, since it sets up the run from the names it is given; the host's names are
  // then laid over the result, where the base can no longer replace them.
  void InitVariables(CDeClickSoundProcessorParams* params, KALMANOUTSTRUCT* out, const char* inName,
                     const char* outName, const char* marksName) override {
    Base::InitVariables(params, out, inName, outName, marksName);
    if (!m_names->second.empty()) this->m_secondName = m_names->second;
    if (!m_names->block.empty()) this->m_blockName = m_names->block;
  }

 private:
  // Not owned. It points into the DetectorFiles that runDetector was given, which outlives the
  // detector made there.
  const FileNames* m_names;
};

class CNamedStereo : public KalmanStereo {
 public:
  // Both channels share one set of names, so the two halves of a stereo run agree on the files.
  explicit CNamedStereo(const FileNames* names)
      : KalmanStereo(new CNamedFiles<KalmanStereoSingleChannel>(names, 0, nullptr),
                     new CNamedFiles<KalmanStereoSingleChannel>(names, 1, nullptr)) {}
};

// The detector reports progress through a plain function: this thread's run
// takes it.
thread_local const std::function<int(double)>* t_fileProgress = nullptr;
// Hands the host's answer back to the detector unchanged, or 0 when no function is set. The
// pointer and the function behind it are tested separately, because a run may pass an empty
// std::function.
int onFileProgress(double fraction) {
  return t_fileProgress && *t_fileProgress ? (*t_fileProgress)(fraction) : 0;
}

// A file of $TMPDIR removed when the object goes.
class ScratchFile {
 public:
  // The path stays empty when no temporary name could be had, so whoever makes one checks Path()
  // before using it.
  ScratchFile() : m_path(CWaveFile::GetTempName().str()) {}
  ~ScratchFile() {
    if (!m_path.empty()) std::remove(m_path.c_str());
  }
  // A copy would remove the same file a second time, perhaps while the other object still needs
  // it.
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// The file is closed even after a short write, and the close counts too: buffered bytes may reach
// the disk only then, so a full disk can show up there first.
bool writeBytes(const std::string& path, const MarkBytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// Going over the limit is not an error here: reading stops and the result is true, with more than
// limit bytes in the vector. The caller must compare the size. With a limit of 100, a 1 MB file
// comes back as its first 65536 bytes.
bool readAll(const std::string& path, std::size_t limit, MarkBytes& bytes, std::string& error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error = path + ": cannot be read (" + std::strerror(errno) + ")";
    return false;
  }
  bytes.clear();
  unsigned char piece[65536];
  std::size_t got = 0;
  while ((got = std::fread(piece, 1, sizeof piece, f)) > 0) {
    bytes.insert(bytes.end(), piece, piece + got);
    if (bytes.size() > limit) break;
  }
  // Asked before the close, after which the stream can no longer be queried.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) error = path + ": cannot be read";
  return !failed;
}

// Takes digits only, so a sign or a blank is refused. At most 18 digits keep the value below
// 10^18, so stoll cannot throw and the sum of two such values still fits in 64 bits.
bool parseWhole(const std::string& text, std::int64_t& v) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  v = std::stoll(text);
  return true;
}

bool parseMarksText(const MarkBytes& file, const std::string& path, int channels, std::int64_t frames,
                    MarkBytes& marks, std::string& error) {
  // Frames that no line names stay 0, which is unmarked. After an error the vector may hold the
  // stretches of the lines before it.
  marks.assign(static_cast<std::size_t>(frames), 0);
  const std::string text(file.begin(), file.end());
  std::size_t from = 0;
  // Blank and comment lines are counted as well, so the number in a message is the one an editor
  // shows.
  for (int line = 1; from < text.size(); ++line) {
    std::size_t end = text.find('\n', from);
    // A last line without a newline ends at the end of the text; the next start then lies past it
    // and the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string row = text.substr(from, end - from);
    from = end + 1;
    // Everything from a # on is dropped, which also skips the header that MarksText writes.
    if (const std::size_t hash = row.find('#'); hash != std::string::npos) row.resize(hash);
    std::vector<std::string> words;
    // Splits at blanks, tabs and carriage returns, so a file with CRLF line ends reads the same.
    // Trailing blanks leave i equal to j and add no word.
    for (std::size_t i = 0; i < row.size();) {
      while (i < row.size() && (row[i] == ' ' || row[i] == '\t' || row[i] == '\r')) ++i;
      std::size_t j = i;
      while (j < row.size() && row[j] != ' ' && row[j] != '\t' && row[j] != '\r') ++j;
      if (j > i) words.push_back(row.substr(i, j - i));
      i = j;
    }
    if (words.empty()) continue;
    const std::string where = path + ", line " + std::to_string(line) + ": ";
    std::int64_t frame = 0, length = 0;
    // The word count is tested first, so words[0] and words[1] exist when they are parsed.
    if (words.size() < 3 || words.size() > 4 || !parseWhole(words[0], frame) ||
        !parseWhole(words[1], length) || length < 1) {
      error = where + "expected FRAME LENGTH KIND [CHANNEL] (frames as whole numbers, a length of 1 or more)";
      return false;
    }
    const MarkKind* kind = nullptr;
    for (const MarkKind& k : kMarkKinds)
      if (words[2] == k.name) kind = &k;
    if (kind == nullptr) {
      error = where + "'" + Escaped(words[2]) + "' is not a kind: replace, long or speech";
      return false;
    }
    // Zero doubles as "no such channel", since every accepted choice sets at least one bit.
    unsigned char bits = 0;
    // A missing fourth word means both. For a mono input that is just the first bit, and left or
    // right is refused there. In stereo, "100 20 long right" sets 0x10 on frames 100 to 119.
    const std::string channel = words.size() == 4 ? words[3] : "both";
    if (channel == "both")
      bits = channels == 2 ? (kind->bits[0] | kind->bits[1]) : kind->bits[0];
    else if (channels == 2 && (channel == "left" || channel == "right"))
      bits = kind->bits[channel == "left" ? 0 : 1];
    if (bits == 0) {
      error = where + "'" + Escaped(channel) + "' is not a channel" +
              (channels == 2 ? ": left, right or both" : " of a mono input (give none)");
      return false;
    }
    // The end is exclusive: in an input of 100 frames, a stretch of 10 from frame 90 fits and one
    // of 11 does not. This also keeps the loop below inside the vector.
    if (frame + length > frames) {
      error = where + "frames " + std::to_string(frame) + " to " + std::to_string(frame + length) +
              " lie beyond the input's " + std::to_string(frames) + " frames";
      return false;
    }
    // The bits are added to what is there, so overlapping lines of different kinds or channels all
    // keep their marks.
    for (std::int64_t i = frame; i < frame + length; ++i) marks[static_cast<std::size_t>(i)] |= bits;
  }
  return true;
}

}  // namespace

bool ReadMarksFile(const std::string& path, int channels, std::int64_t frames, MarkBytes& marks,
                   std::string& error) {
  // The raw content gets a buffer of its own because its form is not known yet; only the byte form
  // is moved into marks as it stands.
  MarkBytes file;
  // A text form of a whole input stays well below 64 bytes a frame.
  const std::size_t limit = static_cast<std::size_t>(std::max<std::int64_t>(frames, 1 << 20)) * 64;
  // The size limit has a floor of 2^20 frames, so a short input still allows a text of 64 MiB with
  // plenty of comments.
  if (!readAll(path, limit, file, error)) return false;
  if (file.size() > limit) {
    error = path + ": too large to be the marks of an input of " + std::to_string(frames) + " frames";
    return false;
  }
  // The mark bits together are 0xDE, and 0x21 is exactly what they leave over. Digits (0x30 to
  // 0x39) and the blank (0x20) all carry 0x20, so one such byte shows the text form. An empty file
  // counts as bytes and then fails the length check, unless the input has no frames.
  const bool text = std::any_of(file.begin(), file.end(), [](unsigned char b) { return (b & 0x21) != 0; });
  if (text) return parseMarksText(file, path, channels, frames, marks, error);
  if (static_cast<std::int64_t>(file.size()) != frames) {
    error = path + ": " + std::to_string(file.size()) + " bytes of marks; the input has " +
            std::to_string(frames) + " frames (one byte each)";
    return false;
  }
  marks = std::move(file);
  return true;
}

// Collects the runs of each kind in each channel, sorts them by frame, joins left and right pairs
// that match, and writes one line for each result. ReadMarksFile takes the text back.
std::string MarksText(const MarkBytes& marks, int channels, unsigned rate, const std::string& inputName) {
  struct Line {
    std::int64_t frame, length;
    int kind, channel;  // channel -1: both (or mono)
  };
  std::vector<Line> lines;
  const int nc = channels == 2 ? 2 : 1;
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < nc; ++c) {
      // Each bit is scanned by itself, so a frame with several marks belongs to a stretch of each
      // of them.
      const unsigned char bit = kMarkKinds[k].bits[c];
      for (std::size_t i = 0; i < marks.size();) {
        if (!(marks[i] & bit)) {
          ++i;
          continue;
        }
        // j stops at the first frame without the bit, so the length is j - i and the scan goes on
        // from there.
        std::size_t j = i;
        while (j < marks.size() && (marks[j] & bit)) ++j;
        lines.push_back(
            {static_cast<std::int64_t>(i), static_cast<std::int64_t>(j - i), k, nc == 2 ? c : -1});
        i = j;
      }
    }
  // A stretch the same in both channels is one line.
  auto key = [](const Line& l) { return std::tie(l.frame, l.kind, l.length, l.channel); };
  // The channel comes last in the key, so a left stretch is directly followed by a right one with
  // the same frame, kind and length. The merge below looks only at the previous line and depends
  // on this.
  std::sort(lines.begin(), lines.end(), [&](const Line& a, const Line& b) { return key(a) < key(b); });
  std::vector<Line> merged;
  for (const Line& l : lines) {
    // All three values must match. A left stretch of 20 frames and a right one of 30 from the same
    // frame stay two lines.
    if (!merged.empty() && l.channel == 1 && merged.back().channel == 0 && merged.back().frame == l.frame &&
        merged.back().length == l.length && merged.back().kind == l.kind) {
      merged.back().channel = -1;
      continue;
    }
    merged.push_back(l);
  }
  std::string out =
      "# zarnsp marks of " + Escaped(inputName) + ": " + std::to_string(rate) + " Hz, " + std::to_string(nc) +
      (nc == 2 ? " channels, " : " channel, ") + std::to_string(marks.size()) +
      " frames\n"
      "# FRAME LENGTH KIND [CHANNEL], one stretch a line, in frames. KIND: replace (rebuilt from the\n"
      "# samples around it), long (more than 15 frames, synthesised from the signal next to it),\n"
      "# speech (a protected speech region, as found; not read). CHANNEL: left or right, or both\n"
      "# when none is given. Lines may be removed, changed or added; apply with\n"
      "# zarnsp render declick IN OUT marks=THIS-FILE\n";
  for (const Line& l : merged) {
    out += std::to_string(l.frame) + " " + std::to_string(l.length) + " " + kMarkKinds[l.kind].name;
    // Joined and mono stretches have channel -1 and get no fourth word, which the reader takes as
    // both.
    if (l.channel >= 0) out += l.channel == 0 ? " left" : " right";
    out += "\n";
  }
  return out;
}

// The bits are tested independently, so one check can give several sentences: 5 gives the first
// and the third, 0 gives none.
std::vector<std::string> MarksFindings(int bits, int maxLength) {
  std::vector<std::string> out;
  if (bits & 1)
    out.push_back("a stretch marked replace is longer than max-click (" + std::to_string(maxLength) +
                  " samples): the detector rebuilds at most that many samples of it at a time");
  if (bits & 2)
    out.push_back(
        "a long stretch is longer than 1500 samples: it is synthesised from a source that far away");
  if (bits & 4)
    out.push_back(
        "two long stretches lie less than 1500 samples apart: the second may take its source from "
        "around the first");
  return out;
}

// Checks run from the input to the range, the second output and then the file names; the first one
// that fails gives the reason. The job's record must be the declicker's, since it is cast without
// a test.
std::string CheckDeclickFileOptions(const RenderJob& job, const DeclickFileOptions& o) {
  const std::string what = "declick's file mode (marks=, start=, end=, second-output=)";
  if (job.inputHeader.bitsPerSample != 16)
    return what + " reads 16-bit input; " + job.input + " has " +
           std::to_string(job.inputHeader.bitsPerSample) + " bits";
  if (job.inputFrames < Kalman::kLookAhead)
    return what + " needs at least " + std::to_string(Kalman::kLookAhead) + " frames; " + job.input +
           " has " + std::to_string(job.inputFrames);
  // A negative bound means not given and is replaced by the input's start or end, so start= alone
  // runs to the last frame.
  const std::int64_t a = o.rangeStart < 0 ? 0 : o.rangeStart,
                     b = o.rangeEnd < 0 ? job.inputFrames : o.rangeEnd;
  // In an input of 1000 frames, start=1000 gives a range of 1000 to 1000 and is refused as empty.
  if ((o.rangeStart >= 0 || o.rangeEnd >= 0) && (b <= a || b > job.inputFrames))
    return "start=/end=: the range must end after it starts and within the input's " +
           std::to_string(job.inputFrames) + " frames";
  const auto& rec = static_cast<const CDeClickSoundProcessorParams&>(*job.params);
  if (!o.secondOutput.empty()) {
    // Written as "not greater than 0" so that a tolerance that is not a number is refused along
    // with zero and negative ones.
    if (rec.init.postfilterOff || !(rec.init.postfilterTolerance > 0.0f))
      return "second-output= holds the signal before the postfilter: turn the postfilter on "
             "(postfilter=TOLERANCE)";
    if (o.rangeStart >= 0 || o.rangeEnd >= 0)
      return "second-output= takes a run over the whole input, not start=/end=";
  }
  // The files the run makes besides OUT. The block file counts only when marks, a range and OUT
  // are all given, the same condition under which RenderDeclickFiles makes it.
  std::vector<std::pair<std::string, std::string>> written;
  if (!o.secondOutput.empty()) written.emplace_back("second-output=", o.secondOutput);
  if (!o.marks.empty() && (o.rangeStart >= 0 || o.rangeEnd >= 0) && !job.output.empty())
    written.emplace_back("the block file", Kalman::BlockOutputName(job.output));
  for (const auto& [name, path] : written) {
    // The input as given too (a decoded input is read from a temporary file).
    for (const std::string& read : {job.input, job.inputName, o.marks, job.output})
      if (!read.empty() && SameFile(path, read))
        return name + " " + Escaped(path) + " is " + (read == job.output ? "OUT" : "a file the render reads");
  }
  return {};
}

namespace {

// The detector's check of a marks file, for the input's channels.
int monitorMarks(int channels, const std::string& path, std::int64_t start, std::int64_t end, int maxLength) {
  // A fresh detector serves only for this check. The file must hold the byte form, which is why
  // callers pass their temporary file and not the user's, and -1 for start and end stands for no
  // range. The result is the bit set that MarksFindings puts into words.
  std::unique_ptr<CKalmanFilter> check;
  if (channels == 2)
    check = std::make_unique<KalmanStereo>();
  else
    check = std::make_unique<Kalman>();
  return check->Monitor(static_cast<long>(start), static_cast<long>(end), 0, path.c_str(), maxLength);
}

int maxClickOf(const RenderJob& job) {
  return static_cast<const CDeClickSoundProcessorParams&>(*job.params).init.maxAlarmLength;
}

// One run of the detector's file mode with the job's record; RUN_*.
struct DetectorFiles {
  // With a range this is a scratch file that is spliced into the whole input later.
  std::string output;  // the output, or only the range's frames with a range
  std::string marks;   // read in marks-file mode, else written
  bool readMarks = false;
  FileNames names;  // the second output and the block file
  std::int64_t rangeStart = -1, rangeEnd = -1;
};

// Sets up a copy of the job's record for the requested mode, builds the mono or stereo detector
// and blocks until it is done. It checks only the detector's result code; whether the files hold
// the right number of frames is for the caller to test.
int runDetector(RenderJob& job, const DetectorFiles& files, const KalmanHostOptions& hostOptions,
                const std::function<void(const KalmanRepair&)>& onRepair,
                const std::function<int(double)>& progress, RunReport& report) {
  // A copy, so the range and mode settings below do not stay behind in the job's record.
  CDeClickSoundProcessorParams rec = static_cast<const CDeClickSoundProcessorParams&>(*job.params);
  // Only the start is looked at, so whoever sets a range must fill in both ends.
  const bool range = files.rangeStart >= 0;
  rec.init.useRange = range ? 1 : 0;
  rec.init.rangeStart = range ? static_cast<int>(files.rangeStart) : 0;
  rec.init.rangeEnd = range ? static_cast<int>(files.rangeEnd) : 0;
  rec.init.ignoreMarks = files.readMarks ? 0 : 1;
  rec.init.secondOutput = files.names.second.empty() ? 0 : 1;
  std::unique_ptr<CKalmanFilter> detector;
  // Plain pointers into the detector. They stay valid when the unique_ptr is moved, since the
  // object itself does not move.
  std::vector<Kalman*> channels;
  if (job.inputHeader.channels == 2) {
    auto stereo = std::make_unique<CNamedStereo>(&files.names);
    channels = {stereo->Channel(0), stereo->Channel(1)};
    detector = std::move(stereo);
  } else {
    auto mono = std::make_unique<CNamedFiles<Kalman>>(&files.names, nullptr);
    channels = {mono.get()};
    detector = std::move(mono);
  }
  // In stereo both channels get the same options and the same callback, so onRepair hears of
  // repairs from either.
  for (Kalman* k : channels) {
    k->SetHostOptions(hostOptions);
    k->m_onRepair = onRepair;
  }
  // A progress function of the host's: the detector then shows no report.
  detector->SetProgressFunction(&onFileProgress);
  // The earlier pointer is put back after the run, so it never keeps pointing at this call's
  // progress function once that is gone.
  const std::function<int(double)>* old = t_fileProgress;
  t_fileProgress = &progress;
  KALMANOUTSTRUCT out{};
  const int result =
      detector->Process(&rec, &out, job.input.c_str(), files.output.c_str(), files.marks.c_str());
  t_fileProgress = old;
  // -1 is a cancelled run; any other value but 0 is reported as a failed allocation.
  if (result == -1) return RUN_CANCELLED;
  if (result != 0) {
    report.failure = RunReport::Failure::Processing;
    report.reason = "the detector's memory cannot be allocated";
    return RUN_FAILED;
  }
  return RUN_COMPLETED;
}

// The frames a wave file holds, or -1 when it cannot be read.
std::int64_t framesOf(const std::string& path) {
  // Returning -1 keeps a file that cannot be opened apart from one that opens with 0 frames; the
  // failure message in RenderDeclickFiles depends on the difference.
  CWaveFile f;
  return f.Open(path.c_str(), CWaveFile::modeWaveRead) ? f.GetTotalFrames64() : -1;
}

// count frames of the input from frame `from` on, after what `to` holds.
bool appendInput(const std::string& input, std::int64_t from, std::int64_t count, const std::string& to) {
  CWaveFile in, out;
  if (!in.Open(input.c_str(), CWaveFile::modeWaveRead) || !out.Open(to.c_str(), CWaveFile::modeWaveReadWrite))
    return false;
  // Moves to the end first, so the copied frames follow those already there and do not overwrite
  // them.
  out.Seek(static_cast<int>(out.GetTotalFrames64()), 0);
  const bool ok =
      CopyFileWave(&in, &out, static_cast<int>(from), static_cast<int>(count)) == static_cast<int>(count);
  // The close comes first in the test so that it also happens after a short copy.
  return out.Close() != 0 && ok;
}

// OUT: the input, with the frames of `part` in place from frame `at` on.
bool spliceInto(const std::string& input, const std::string& part, std::int64_t at, const std::string& out,
                std::string& why) {
  // Copies the whole input and then writes the part over it, so everything outside the range is
  // the input's own audio. A part of 500 frames at 2000 replaces frames 2000 to 2499 and leaves
  // the length as it was.
  CWaveFile in, piece, dst;
  if (!in.Open(input.c_str(), CWaveFile::modeWaveRead) ||
      !piece.Open(part.c_str(), CWaveFile::modeWaveRead)) {
    why = "cannot read the input again";
    return false;
  }
  // The new file takes the input's header before any frame is copied, and the copy must reach the
  // input's full frame count.
  if (!dst.Open(out.c_str(), CWaveFile::modeWaveCreate) || !dst.SetHeader(in.GetHeader(true)) ||
      CopyFileWave(&in, &dst, 0, -1) != in.GetTotalFrames64()) {
    why = dst.GetErrorText().str();
    return false;
  }
  dst.Seek(static_cast<int>(at), 0);
  const bool ok = CopyFileWave(&piece, &dst, 0, -1) == piece.GetTotalFrames64();
  // Closes in either case; a short copy and a failed close are reported alike.
  if (!dst.Close() || !ok) {
    why = dst.GetErrorText().str();
    return false;
  }
  return true;
}

}  // namespace

// Prepares the marks and the side outputs, runs the detector, checks and completes the frame
// count, splices a range into a copy of the input, and commits the side outputs last. A return
// before that leaves them uncommitted.
int RenderDeclickFiles(RenderJob& job, const DeclickFileOptions& o, const std::string& tempPath,
                       const KalmanHostOptions& hostOptions,
                       const std::function<void(const KalmanRepair&)>& onRepair,
                       const std::function<int(double)>& progress, RunReport& report) {
  auto fail = [&report](RunReport::Failure f, const std::string& file, const std::string& why) {
    report.failure = f;
    report.file = file;
    report.reason = why;
    return RUN_FAILED;
  };
  DetectorFiles files;
  // One given bound is enough for a range; the other is filled in, as in CheckDeclickFileOptions.
  const bool range = o.rangeStart >= 0 || o.rangeEnd >= 0;
  if (range) {
    files.rangeStart = std::max<std::int64_t>(o.rangeStart, 0);
    files.rangeEnd = o.rangeEnd < 0 ? job.inputFrames : o.rangeEnd;
  }
  // The marks as the detector reads them, or a file for those it writes.
  ScratchFile marks, part;
  if (marks.Path().empty() || part.Path().empty())
    return fail(RunReport::Failure::Output, "", "cannot make a temporary file in $TMPDIR");
  files.marks = marks.Path();
  if (!o.marks.empty()) {
    // Either form of the user's file is turned into bytes in the scratch file, the only form
    // handed to the detector.
    MarkBytes bytes;
    std::string error;
    if (!ReadMarksFile(o.marks, job.inputHeader.channels, job.inputFrames, bytes, error)) {
      // The report names the file itself.
      if (error.rfind(o.marks + ": ", 0) == 0) error.erase(0, o.marks.size() + 2);
      if (error.rfind(o.marks + ", ", 0) == 0) error.erase(0, o.marks.size() + 2);
      return fail(RunReport::Failure::Input, o.marks, error);
    }
    if (!writeBytes(files.marks, bytes))
      return fail(RunReport::Failure::Output, "", "cannot write the marks to $TMPDIR");
    files.readMarks = true;
    // The findings are only warnings; the render goes on whatever they say.
    const int bits = monitorMarks(job.inputHeader.channels, files.marks, files.rangeStart, files.rangeEnd,
                                  maxClickOf(job));
    if (!job.quiet)
      for (const std::string& finding : MarksFindings(bits, maxClickOf(job)))
        PrintWarning(o.marks + ": " + finding);
  }
  // Block mode writes the range to a file of its own beside OUT. Both side
  // outputs are encoded as their names say, as OUT is.
  const bool block = range && files.readMarks;
  SoundOutput second, blockFile;
  std::string error;
  SoundInput rendered;  // the detector's input, whose format the side outputs keep
  // Opened only when a side output will be made, as nothing else needs its format.
  if ((!o.secondOutput.empty() || block) && rendered.Open(job.input, error, false) != kExitOk)
    return fail(RunReport::Failure::Input, "", error);
  // Leaves the side output's temporary path in `into` for the detector to write to. The real name
  // is filled only by CommitResult at the end.
  auto prepare = [&](SoundOutput& out, const std::string& path, std::string& into) {
    OutputFormat format;
    if (ChooseOutputFormat(path, OutputRequest{}, rendered, format, error) != kExitOk ||
        !out.Prepare(path, format, SoundTags{}, error))
      return false;
    into = out.RenderPath();
    return true;
  };
  if (!o.secondOutput.empty() && !prepare(second, o.secondOutput, files.names.second))
    return fail(RunReport::Failure::Output, "", error);
  if (block && !job.output.empty()) {
    if (!prepare(blockFile, Kalman::BlockOutputName(job.output), files.names.block))
      return fail(RunReport::Failure::Output, "", error);
  } else if (block) {
    files.names.block = part.Path();  // a chain's stage, Python: no OUT to put it beside
  }
  // Without a range the detector writes straight into OUT's temporary file; with one, that file is
  // made later by the splice.
  files.output = range ? part.Path() : tempPath;
  const int result = runDetector(job, files, hostOptions, onRepair, progress, report);
  if (result != RUN_COMPLETED) return result;
  // The detector ends without a word when it cannot open a file.
  const std::string made = block ? files.names.block : files.output;
  const std::int64_t want = range ? files.rangeEnd - files.rangeStart : job.inputFrames;
  std::int64_t got = framesOf(made);
  // A range that ends near the input's end: the detector's look-ahead (and
  // the band filters') never reached its last frames, which a whole-input
  // run copies unchanged; so are they here.
  const std::int64_t reach = Kalman::kLookAhead + Kalman::kRangeFlush + Kalman::kSplitFlush;
  // Only a shortfall at the input's very end is filled, and only up to the reach; anything else
  // stays an error. For the range 1000 to 5000 of a 5000-frame input with 3500 frames written, the
  // 500 frames from 4500 on are appended.
  if (range && got >= 0 && got < want && files.rangeEnd + reach > job.inputFrames && want - got <= reach &&
      appendInput(job.input, files.rangeStart + got, want - got, made))
    got = want;
  if (got != want)
    return fail(
        RunReport::Failure::Processing, "",
        got < 0 ? std::string("the detector could not open its files")
                : "the detector wrote " + std::to_string(got) + " of " + std::to_string(want) + " frames");
  // Must come before the commits: in block mode it reads the block file under its temporary name.
  if (range && !spliceInto(job.input, made, files.rangeStart, tempPath, error))
    return fail(RunReport::Failure::Output, tempPath, error);
  for (SoundOutput* t : {&second, &blockFile}) {
    // An output that was never prepared has no name and is skipped.
    if (t->Name().empty()) continue;
    switch (t->CommitResult(error)) {
      case OutputTarget::Commit::Done:
        break;
      case OutputTarget::Commit::Cancelled:
        return RUN_CANCELLED;
      case OutputTarget::Commit::Failed:
        return fail(RunReport::Failure::Output, "", t->Named(error));
    }
  }
  return RUN_COMPLETED;
}

int DetectClickMarks(RenderJob& job, const KalmanHostOptions& hostOptions,
                     const std::function<int(double)>& progress, MarkBytes& marks, int& monitorBits,
                     RunReport& report) {
  // The repaired audio goes to a scratch file and is dropped with it; only the marks are kept.
  ScratchFile out, written;
  if (out.Path().empty() || written.Path().empty()) {
    report.failure = RunReport::Failure::Output;
    report.reason = "cannot make a temporary file in $TMPDIR";
    return RUN_FAILED;
  }
  // The defaults are what is needed here: no range, and marks that are written, not read.
  DetectorFiles files;
  files.output = out.Path();
  files.marks = written.Path();
  const int result = runDetector(job, files, hostOptions, {}, progress, report);
  if (result != RUN_COMPLETED) return result;
  std::string error;
  // The limit stops the reading of a file that is far too long, whose size then still differs from
  // the frame count. One mark for each frame is the only length accepted.
  if (!readAll(files.marks, static_cast<std::size_t>(job.inputFrames) + 1, marks, error) ||
      static_cast<std::int64_t>(marks.size()) != job.inputFrames) {
    report.failure = RunReport::Failure::Processing;
    report.reason = "the detector wrote " + std::to_string(marks.size()) + " of " +
                    std::to_string(job.inputFrames) + " marks";
    return RUN_FAILED;
  }
  // The check reads the scratch file, which exists until this function returns.
  monitorBits = monitorMarks(job.inputHeader.channels, files.marks, -1, -1, maxClickOf(job));
  return RUN_COMPLETED;
}

}  // namespace host
