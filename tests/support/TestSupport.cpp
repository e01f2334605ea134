/*
 * Captures library messages, runs shell commands and handles temporary folders and files for the
 * tests. A short command goes through RunCommand, which blocks until it ends. RunningCommand
 * instead keeps a child and a pipe open, so a test can read lines, send a signal and then call
 * Finish once. Both give back the exit code with stdout and stderr merged. The locale and SoX
 * helpers are built on RunCommand and ShellQuote, and SoxRaw16 also passes its samples through a
 * TempDir.
 */
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/core/MessageSink.h"

namespace testsupport {

MessageCapture::MessageCapture() {
  // The sink holds this object's address, so the capture must outlive any message sent to it.
  // Answering IDOK lets the calling code carry on as if the user had confirmed.
  SetMessageSink([this](const char* text, UINT type) {
    std::lock_guard lock(m_mutex);
    m_messages.push_back({text, type});
    return IDOK;
  });
}

MessageCapture::~MessageCapture() {
  // Installs a silent sink rather than the one that was there before, so after an inner capture
  // ends, an outer one records nothing more.
  SetMessageSink([](const char*, UINT) { return IDOK; });
}

std::vector<CapturedMessage> MessageCapture::Messages() const {
  std::lock_guard lock(m_mutex);
  return m_messages;
}

size_t MessageCapture::Count() const {
  std::lock_guard lock(m_mutex);
  return m_messages.size();
}

bool MessageCapture::Contains(const std::string& fragment) const {
  std::lock_guard lock(m_mutex);
  for (const auto& m : m_messages)
    if (m.text.find(fragment) != std::string::npos) return true;
  return false;
}

void MessageCapture::Clear() {
  std::lock_guard lock(m_mutex);
  m_messages.clear();
}

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zarnsp-test-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated buffer.
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = buf.data();
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

std::vector<std::string> TempDir::List() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(m_path)) names.push_back(e.path().filename());
  return names;
}

CommandResult RunCommand(const std::string& commandLine) {
  const std::string full = commandLine + " 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (p == nullptr) return {-1, ""};
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return {code, out};
}

RunningCommand::RunningCommand(const std::string& commandLine) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both streams must be duplicated from the pipe before its original descriptors are closed in
  // the child.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  // exec: the signals go to the command itself, not to a shell around it.
  const std::string line = "exec " + commandLine;
  const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
  const int rc = posix_spawn(&m_pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While this process held a write end, reading the pipe would never reach the end of output.
  close(fds[1]);
  m_fd = fds[0];
  if (rc != 0) {
    // The destructor does not run when a constructor throws, so the pipe is closed here.
    close(m_fd);
    throw std::runtime_error("posix_spawn failed");
  }
}

RunningCommand::~RunningCommand() {
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  if (m_fd >= 0) close(m_fd);
}

// Text read past the newline stays in m_output for the next call. With "a\nb" and then the end,
// the first call gives "a" and moves m_lineStart to 2; the second returns false, and the
// unfinished "b" shows only in Finish's output.
bool RunningCommand::ReadLine(std::string& line) {
  for (;;) {
    const size_t end = m_output.find('\n', m_lineStart);
    if (end != std::string::npos) {
      line = m_output.substr(m_lineStart, end - m_lineStart);
      m_lineStart = end + 1;
      return true;
    }
    char buf[4096];
    const ssize_t n = read(m_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    m_output.append(buf, static_cast<size_t>(n));
  }
}

void RunningCommand::Signal(int signo) {
  if (m_pid > 0) kill(m_pid, signo);
}

CommandResult RunningCommand::Finish() {
  char buf[4096];
  // The pipe is drained before waiting, because a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(m_fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    m_output.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The process is reaped, so Signal and the destructor must no longer use its number.
  m_pid = -1;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, m_output};
}

// A single quote closes the quoting, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

std::string SourceDir() {
  const char* d = std::getenv("ZARNSP_SOURCE_DIR");
  return d ? d : ".";
}

std::string MakeDecimalCommaLocale(const std::string& dir) {
  const std::string name = "de_DE.UTF-8";
  const CommandResult r = RunCommand("localedef -i de_DE -f UTF-8 " + ShellQuote(dir + "/" + name) + " 2>&1");
  // localedef warns (exit 1) about details of some locale sources and still
  // writes the locale; whether it is usable is what counts.
  const CommandResult check =
      RunCommand("LOCPATH=" + ShellQuote(dir) + " LC_ALL=" + name + " locale -k decimal_point 2>/dev/null");
  (void)r;
  return check.exitCode == 0 && check.output.find("decimal_point=\",\"") != std::string::npos ? name : "";
}

std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<short> SoxRaw16(const std::string& path) {
  TempDir dir;
  const std::string raw = dir.File("out.raw");
  const CommandResult r =
      RunCommand("sox " + ShellQuote(path) + " -D -t raw -e signed -b 16 -L " + ShellQuote(raw));
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const auto bytes = ReadBytes(raw);
  std::vector<short> samples(bytes.size() / 2);
  // Low byte first: 0x34 0x12 gives 0x1234, and 0xFF 0xFF gives -1 through the cast.
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<short>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return samples;
}

}  // namespace testsupport
