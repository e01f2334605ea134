// Where a render's result goes: OUT is checked before any work, the result is
// written to a temporary file this object owns (removed in every outcome but
// success), and the finished file reaches OUT by rename or by copy. Main
// thread; Prepare and Commit block on the disk.
#pragma once

#include <functional>
#include <string>

namespace host {

// Whether two names reach the same file: the same device and inode when
// both exist (hard and symbolic links count), else the same path once made
// absolute with the links that exist followed. For refusing a side file
// (settings, a report, a picture, a device's file) over an input or an
// output. Any thread.
bool SameFile(const std::string& a, const std::string& b);

// A hidden file beside the file at PATH that belongs to it:
// DIR/.NAME.zarnsp-SUFFIX, SUFFIX at most 11 bytes ("XXXXXX" for mkstemp,
// "done", "lock", "done.XXXXXX"). A NAME too long for that is cut and ends
// in a hash of the whole name, the same for every suffix, so the files of
// two long names never mix.
std::string HiddenSideName(const std::string& path, const std::string& suffix);

// Writes a side file (a picture, a report) as a render writes OUT: draw
// writes a temporary file that reaches path only when complete, so a full
// disk leaves no half file and an existing one as it was; a device (a FIFO,
// /dev/null) is given the finished file. False with the reason, naming path.
bool WriteSideFile(const std::string& path, std::string& error,
                   const std::function<bool(const std::string& temp, std::string& error)>& draw);
// WriteSideFile of bytes held in memory (a report, a marks file).
bool WriteSideFileBytes(const std::string& path, const std::string& bytes, std::string& error);

class OutputTarget {
 public:
  OutputTarget() = default;
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;
  // Removes the temporary file unless Commit moved it into OUT.
  ~OutputTarget();

  // Classifies OUT and makes the temporary file. A regular file (or a new
  // name) is replaced by renaming a hidden temporary file made beside it,
  // which takes an existing OUT's permission bits; a symbolic link is
  // followed to its target first. Anything else that can be written (a FIFO,
  // /dev/null) is given the result by copying a temporary file from $TMPDIR
  // into it. "-" is standard output, given the result the same way. A
  // directory, or a name that cannot be written, is refused. False with the
  // reason, naming OUT.
  bool Prepare(const std::string& out, std::string& error);
  // The file to render into; valid after Prepare.
  const std::string& TempPath() const { return m_temp; }
  // The mkstemp pattern TempPath was made from (ends in XXXXXX): other
  // temporary files of the same render made from it are hidden beside OUT
  // under the same name form, where a batch's resume removes what a killed
  // run left.
  const std::string& TempPattern() const { return m_pattern; }

  enum class Commit { Done, Failed, Cancelled };
  // Puts the rendered file in place. A copy stops at a cancel signal
  // (CancelRequested), having written part of OUT; a rename is atomic.
  Commit CommitResult(std::string& error);
  // The commit failed because the reader of a pipe (standard output, a
  // FIFO) went away: a command ends then quietly, as other tools do.
  bool ReaderGone() const { return m_readerGone; }

 private:
  bool makeTemp(const std::string& dir, const std::string& base, std::string& error);
  Commit copyInto(std::string& error);

  std::string m_out;     // as the user gave it, for messages
  std::string m_target;  // OUT with symbolic links followed
  std::string m_temp;
  std::string m_pattern;
  bool m_copy = false;
  bool m_stdout = false;
  bool m_readerGone = false;
  unsigned m_mode = 0666;  // permission bits for a replaced or new OUT
};

}  // namespace host
