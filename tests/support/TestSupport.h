// Helpers shared by the test programs: message capture, temporary folders,
// running commands, and files made by SoX.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/core/Types.h"

namespace testsupport {

struct CapturedMessage {
  std::string text;
  UINT type;
};

// Installs itself as the message sink for its lifetime and records every
// message. Thread-safe.
class MessageCapture {
 public:
  MessageCapture();
  ~MessageCapture();
  std::vector<CapturedMessage> Messages() const;
  size_t Count() const;
  bool Contains(const std::string& fragment) const;
  void Clear();

 private:
  mutable std::mutex m_mutex;
  std::vector<CapturedMessage> m_messages;
};

// A fresh folder under $TMPDIR, removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + "/" + name; }
  // Names of the files in the folder.
  std::vector<std::string> List() const;

 private:
  std::string m_path;
};

struct CommandResult {
  int exitCode;        // -1 when the command could not run or died by a signal
  std::string output;  // stdout and stderr together
};
// Runs a shell command line and collects its output.
CommandResult RunCommand(const std::string& commandLine);

// A shell command line started in the background, its stdout and stderr
// read through a pipe: for tests that act on what a program says while it
// runs (a line it prints, then a signal).
class RunningCommand {
 public:
  explicit RunningCommand(const std::string& commandLine);
  ~RunningCommand();  // kills and reaps a command still running
  RunningCommand(const RunningCommand&) = delete;
  RunningCommand& operator=(const RunningCommand&) = delete;
  // The next line of output without its newline; false at the end of output.
  bool ReadLine(std::string& line);
  void Signal(int signo);
  // Reads the rest of the output and waits for the end; output holds all of it.
  CommandResult Finish();

 private:
  int m_pid = -1;
  int m_fd = -1;
  std::string m_output;
  size_t m_lineStart = 0;
};

// Quotes a word for the shell.
std::string ShellQuote(const std::string& s);

// The project's source folder (tests run with ZARNSP_SOURCE_DIR set).
std::string SourceDir();

// A locale with a decimal comma (de_DE.UTF-8) compiled by localedef into
// DIR: its name, with DIR to give as LOCPATH (setlocale and the programs
// started with LOCPATH=DIR find it there). Empty when it cannot be made
// (no localedef or no locale sources): the caller skips.
std::string MakeDecimalCommaLocale(const std::string& dir);

// Whole-file helpers.
std::vector<unsigned char> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes);
bool Exists(const std::string& path);

// Raw little-endian 16-bit samples of a file as SoX decodes it, rounded
// without dither where the file is wider (sox FILE -D -t raw -e signed -b 16
// -); fails the test when SoX fails.
std::vector<short> SoxRaw16(const std::string& path);

}  // namespace testsupport
