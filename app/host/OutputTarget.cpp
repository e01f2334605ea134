#include "app/host/OutputTarget.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "app/host/Progress.h"

namespace host {

namespace {

std::string reasonOf(int err) { return std::strerror(err); }

void splitPath(const std::string& path, std::string& dir, std::string& base) {
  const size_t slash = path.rfind('/');
  dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The process's umask, read without changing it where the system says it:
// setting and restoring it would let a file made meanwhile by another thread
// (a batch renders several at once) escape it.
mode_t currentUmask() {
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(f);
    if (found) return static_cast<mode_t>(mask);
  }
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

mode_t defaultMode() { return 0666 & ~currentUmask(); }

// Waits until fd can be written or a cancel signal arrives; the signals are
// unblocked only inside ppoll, so one that comes just before is not missed.
bool waitWritable(int fd, const sigset_t& unblocked) {
  pollfd p{fd, POLLOUT, 0};
  return ppoll(&p, 1, nullptr, &unblocked) >= 0 || errno == EINTR;
}

// Blocks the cancel signals for a scope; the previous mask is what waits use.
class BlockedSignals {
 public:
  BlockedSignals() {
    sigset_t set;
    CancelSignals(&set);
    sigprocmask(SIG_BLOCK, &set, &m_old);
  }
  ~BlockedSignals() { sigprocmask(SIG_SETMASK, &m_old, nullptr); }
  const sigset_t& Old() const { return m_old; }

 private:
  sigset_t m_old;
};

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  struct stat sa {
  }, sb{};
  const bool haveA = ::stat(a.c_str(), &sa) == 0, haveB = ::stat(b.c_str(), &sb) == 0;
  if (haveA && haveB) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (haveA != haveB) return false;
  std::error_code ea, eb;
  const std::filesystem::path pa = std::filesystem::weakly_canonical(a, ea);
  const std::filesystem::path pb = std::filesystem::weakly_canonical(b, eb);
  return !ea && !eb && pa == pb;
}

bool WriteSideFile(const std::string& path, std::string& error,
                   const std::function<bool(const std::string& temp, std::string& error)>& draw) {
  OutputTarget target;
  if (!target.Prepare(path, error)) return false;
  std::string why;
  if (!draw(target.TempPath(), why)) {
    error = path + ": " + why;
    return false;
  }
  // What the drawing left unsaid: a file the disk cut short is no picture.
  struct stat st {};
  if (::stat(target.TempPath().c_str(), &st) != 0 || st.st_size == 0) {
    error = path + ": the picture could not be written";
    return false;
  }
  switch (target.CommitResult(error)) {
    case OutputTarget::Commit::Done:
      return true;
    case OutputTarget::Commit::Cancelled:
      error = path + ": cancelled";
      return false;
    case OutputTarget::Commit::Failed:
      break;
  }
  return false;
}

bool WriteSideFileBytes(const std::string& path, const std::string& bytes, std::string& error) {
  return WriteSideFile(path, error, [&](const std::string& temp, std::string& why) {
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) {
      why = std::string("cannot be written (") + std::strerror(errno) + ")";
      return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !ok) {
      why = "cannot be written completely";
      return false;
    }
    return true;
  });
}

OutputTarget::~OutputTarget() {
  if (!m_temp.empty()) ::unlink(m_temp.c_str());
}

std::string HiddenSideName(const std::string& path, const std::string& suffix) {
  std::string dir, base;
  splitPath(path, dir, base);
  long nameMax = pathconf(dir.c_str(), _PC_NAME_MAX);
  if (nameMax <= 0) nameMax = NAME_MAX;
  // "." + NAME + ".zarnsp-" + the longest suffix.
  const size_t added = 1 + 8 + 11;
  const size_t room = static_cast<size_t>(nameMax) > added + 17 ? static_cast<size_t>(nameMax) - added : 17;
  std::string stem = base;
  if (stem.size() > room) {
    // FNV-1a, 64 bits: tells long names apart, no secrecy meant.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : base) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    char hash[18];
    std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(h));
    stem = base.substr(0, room - 17) + hash;
  }
  return (dir == "/" ? "" : dir) + "/." + stem + ".zarnsp-" + suffix;
}

bool OutputTarget::makeTemp(const std::string& dir, const std::string& base, std::string& error) {
  std::string pattern = HiddenSideName(dir + "/" + base, "XXXXXX");
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const int fd = mkstemp(buf.data());
  if (fd < 0) {
    error = m_out + ": cannot create a file in " + dir + ": " + reasonOf(errno);
    return false;
  }
  // mkstemp makes the file private; the result gets OUT's permissions.
  fchmod(fd, static_cast<mode_t>(m_mode));
  ::close(fd);
  m_temp = buf.data();
  m_pattern = pattern;
  return true;
}

bool OutputTarget::Prepare(const std::string& out, std::string& error) {
  m_out = out;
  m_target = out;
  m_mode = defaultMode();
  m_stdout = out == "-";
  struct stat st {};
  if (m_stdout) {
    m_copy = true;
  } else if (::lstat(out.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      error = out + ": " + reasonOf(errno);
      return false;
    }
  } else {
    if (S_ISLNK(st.st_mode)) {
      if (::stat(out.c_str(), &st) != 0) {
        // A dangling link: writing through it creates its target.
        m_copy = true;
      } else if (char* real = ::realpath(out.c_str(), nullptr)) {
        m_target = real;
        std::free(real);
      }
    }
    if (!m_copy) {
      if (S_ISDIR(st.st_mode)) {
        error = out + ": is a directory";
        return false;
      }
      if (S_ISREG(st.st_mode)) {
        m_mode = st.st_mode & 07777;
      } else {
        m_copy = true;  // a FIFO or a device: it stays what it is
      }
    }
    if (::access(m_target.c_str(), W_OK) != 0 && errno != ENOENT) {
      error = out + ": " + reasonOf(errno);
      return false;
    }
  }
  std::string dir, base;
  if (m_copy) {
    const char* tmp = std::getenv("TMPDIR");
    dir = tmp && *tmp ? tmp : "/tmp";
    base = "render";
    m_mode = 0600;
  } else {
    splitPath(m_target, dir, base);
  }
  return makeTemp(dir, base, error);
}

OutputTarget::Commit OutputTarget::CommitResult(std::string& error) {
  if (m_copy) return copyInto(error);
  if (std::rename(m_temp.c_str(), m_target.c_str()) != 0) {
    error = m_out + ": " + reasonOf(errno);
    return Commit::Failed;
  }
  m_temp.clear();
  return Commit::Done;
}

OutputTarget::Commit OutputTarget::copyInto(std::string& error) {
  const BlockedSignals blocked;
  const int in = ::open(m_temp.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    error = m_temp + ": " + reasonOf(errno);
    return Commit::Failed;
  }
  // Non-blocking, so a cancel is seen while a FIFO has no reader or a full
  // pipe is not read. Standard output is shared with the caller and stays
  // blocking: each write waits for room first and is at most PIPE_BUF
  // bytes, which a pipe with room takes at once.
  int fd = STDOUT_FILENO;
  for (; !m_stdout;) {
    if (CancelRequested()) {
      ::close(in);
      return Commit::Cancelled;
    }
    fd = ::open(m_target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != ENXIO) break;
    // A FIFO without a reader yet: look again soon, or stop at a signal.
    const timespec soon{0, 20 * 1000 * 1000};
    ppoll(nullptr, 0, &soon, &blocked.Old());
  }
  if (fd < 0) {
    error = m_out + ": " + reasonOf(errno);
    ::close(in);
    return Commit::Failed;
  }
  std::vector<char> buf(64 * 1024);
  Commit result = Commit::Done;
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = m_temp + ": " + reasonOf(errno);
      result = Commit::Failed;
      break;
    }
    if (n == 0) break;
    ssize_t done = 0;
    while (done < n && result == Commit::Done) {
      if (CancelRequested()) {
        result = Commit::Cancelled;
        break;
      }
      if (m_stdout) waitWritable(fd, blocked.Old());
      if (CancelRequested()) continue;
      const size_t most = m_stdout ? PIPE_BUF : static_cast<size_t>(n - done);
      const ssize_t w = ::write(fd, buf.data() + done, std::min(most, static_cast<size_t>(n - done)));
      if (w > 0) {
        done += w;
      } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
        waitWritable(fd, blocked.Old());
      } else {
        m_readerGone = w < 0 && errno == EPIPE;
        error = (m_stdout ? std::string("standard output") : m_out) + ": " + reasonOf(w < 0 ? errno : ENOSPC);
        result = Commit::Failed;
      }
    }
    if (result != Commit::Done) break;
  }
  ::close(in);
  if (!m_stdout && ::close(fd) != 0 && result == Commit::Done) {
    error = m_out + ": " + reasonOf(errno);
    result = Commit::Failed;
  }
  return result;
}

}  // namespace host
