/*
 * Renders one processor chain over many sound files, split among threads and, by shards, among
 * processes. BatchCommand turns the arguments into a chain and a sorted list of items, checks
 * both, and hands them to Batch, whose workers draw items from an atomic counter. For one item the
 * order is open, fingerprint, lock, compare with the stored record, render to a temporary file,
 * write the record, commit. Counters, stderr and the report are shared under one mutex. A rerun
 * recognises finished outputs by their records and continues with the rest.
 */
#include "app/cli/Batch.h"

#include "app/cli/Compare.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "app/cli/Compare.h"
#include "app/host/Chain.h"
#include "app/host/Exit.h"
#include "app/host/Numbers.h"
#include "app/host/OutputTarget.h"
#include "app/host/Progress.h"
#include "app/host/SoundFile.h"
#include "platform/wavefile/WaveFile.h"

namespace fs = std::filesystem;

namespace host {

namespace {

const char kBatchUsage[] =
    "usage: zarnsp batch CHAIN|--chain-file FILE --in DIR|LIST --out DIR [--jobs N]\n"
    "                    [--shard I/N|auto[/N]] [--report FILE.jsonl] [--pictures DIR] [--overwrite]\n"
    "                    [--dry-run] [--quiet]\n"
    "  CHAIN is 'PROC [name=value ...] [+ PROC ...]' as one argument, or a file saved with\n"
    "  `zarnsp render IN OUT PROC ... --save-params FILE` (a CHAIN that starts with a processor's\n"
    "  name is that processor, whatever files there are; --chain-file FILE reads a file).\n"
    "  --in DIR        every sound file below DIR (.wav, .flac, .ogg, .opus, .mp3, .aiff, .rf64,\n"
    "                  .w64; hidden names skipped); LIST: a file of paths, one\n"
    "                  a line ('-' reads them from stdin); outputs mirror the paths under --out\n"
    "  --jobs N        files rendered at once (default: the CPUs this process may use)\n"
    "  --shard I/N     only the I-th of N parts of the sorted list (1 <= I <= N); auto takes\n"
    "                  them from Slurm, a Kubernetes indexed Job or GNU parallel (docs/BATCH.md)\n"
    "  --report FILE   appends one JSON line per file; a line that cannot be written stops the\n"
    "                  batch (exit 3)\n"
    "  --overwrite     replaces outputs this command did not write (by default they are kept\n"
    "                  and reported as failed); outputs of the same chain and settings are kept.\n"
    "                  An output is never its own input: --out must not be --in's folder\n"
    "  --dry-run       prints IN and OUT of each file of the shard, renders nothing\n"
    "  --pictures DIR  a before/after picture (as zarnsp compare draws it) of each file done,\n"
    "                  as DIR/<its place under --out>.png\n"
    "  --format NAME   the outputs' format and extension (wav, flac, ogg, aiff, rf64, w64);\n"
    "                  by default each output has its input's name, format and sample width\n"
    "  --bits N        the outputs' sample width: 8, 16, 24 or 32\n"
    "  A file another batch is rendering (it holds the file's lock) is left to it, reported busy.\n"
    "exit codes: 0 all done (or left to another batch), 2 bad usage (also --out over --in, a side\n"
    "            file over a file of the batch), 3 --in, --out or --report cannot be used or written,\n"
    "            4 some files failed, 130 / 143 / 129 cancelled\n";

// Takes digits alone, so a sign, a blank or an empty text is refused. Nine digits at most keep the
// value at or below 999999999, which fits an int, so atoi cannot overflow. Zero passes: callers
// that need at least 1 test for it themselves.
bool parseCount(const std::string& text, int& out) {
  if (text.empty() || text.size() > 9) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  out = std::atoi(text.c_str());
  return true;
}

// The CPUs this process may use: its affinity mask (Slurm, taskset), cut to
// a cgroup's CPU quota where one is set (a container's CPU limit).
int cpusAvailable() {
  // hardware_concurrency may return 0 when it cannot tell, hence the floor of 1. This value
  // remains the answer if the affinity call fails.
  int cpus = std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = std::max(CPU_COUNT(&set), 1);
  std::ifstream max("/sys/fs/cgroup/cpu.max");
  std::string quota;
  long long period = 0;
  // The file holds a quota and a period, or the word max for no limit. A part of a CPU is rounded
  // up: 150000 per 100000 gives (150000 + 99999) / 100000 = 2. If the file is missing, the
  // extraction fails and the count stays as it was.
  if (max >> quota >> period && quota != "max" && period > 0) {
    const long long q = std::atoll(quota.c_str());
    if (q > 0)
      cpus = std::min<int>(cpus, static_cast<int>(std::max<long long>((q + period - 1) / period, 1)));
  }
  return cpus;
}

// ---------------------------------------------------------------- the list

struct Item {
  std::string input;     // as it is opened
  std::string relative;  // its place under --out
  std::string output;
};

// The extension is compared in lower case, so A.WAV counts. What follows the last dot decides:
// a.wav.bak is refused, as is a name without a dot. The content is not looked at here.
bool isSoundName(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* known :
       {"wav", "wave", "flac", "ogg", "oga", "opus", "mp3", "aif", "aiff", "aifc", "rf64", "w64"})
    if (ext == known) return true;
  return false;
}

// Every wave file below root, hidden names and the output folder left out.
bool walk(const fs::path& root, const fs::path& rel, const fs::path& skip, std::vector<Item>& items,
          std::string& error) {
  // root stays fixed while rel grows by one name a level, so root/a/b.wav keeps a/b.wav as its
  // place under the output folder. A folder that cannot be opened fails the whole walk instead of
  // leaving a silent gap in the list.
  DIR* d = ::opendir((root / rel).c_str());
  if (d == nullptr) {
    error = (root / rel).string() + ": " + std::strerror(errno);
    return false;
  }
  // The names are copied and the folder closed before the loop recurses, so a deep tree does not
  // pile up open folders. readdir promises no order; BatchCommand sorts the full list afterwards.
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  ::closedir(d);
  for (const std::string& name : names) {
    const fs::path r = rel / name;
    const fs::path full = root / r;
    struct stat st {};
    // stat follows links, so a link to a sound file is taken like the file itself. A name whose
    // stat fails, such as a dangling link, is passed over without an error.
    if (::stat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      std::error_code ec;
      // The comparison is by file identity, not spelling, so the output folder is recognised
      // inside the input folder under another path. If it does not exist yet, the call reports
      // that in ec and returns false.
      if (!skip.empty() && fs::equivalent(full, skip, ec)) continue;
      // A link to a folder is not followed: it could lead back up the tree.
      struct stat lst {};
      if (::lstat(full.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) continue;
      if (!walk(root, r, skip, items, error)) return false;
    } else if (S_ISREG(st.st_mode) && isSoundName(name)) {
      items.push_back({full.string(), r.string(), ""});
    }
  }
  return true;
}

// Expects a normalised relative path, where .. can remain only at the front: a/../b has become b
// and passes, a/../../b has become ../b and is caught.
bool escapes(const fs::path& p) {
  for (const auto& part : p)
    if (part == "..") return true;
  return false;
}

// One path a line; relative paths are taken from the list's folder and keep
// their place under --out, absolute ones their place below the folder all
// of them share.
bool readList(const std::string& list, std::vector<Item>& items, std::string& error) {
  std::ifstream file;
  std::istream* in = &std::cin;
  // Standard input has no folder, so its relative paths start from the current one.
  fs::path base = ".";
  if (list != "-") {
    file.open(list);
    if (!file) {
      error = list + ": " + std::strerror(errno);
      return false;
    }
    in = &file;
    base = fs::path(list).parent_path();
    if (base.empty()) base = ".";
  }
  std::vector<fs::path> absolute;
  std::string line;
  int number = 0;
  while (std::getline(*in, line)) {
    // Blank and comment lines are counted too, so the number in a message is the one an editor
    // shows.
    ++number;
    // getline leaves the carriage return of CRLF line ends, which would become part of the file
    // name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const fs::path p = fs::path(line).lexically_normal();
    if (p.is_absolute()) {
      absolute.push_back(p);
    } else if (escapes(p)) {
      error = list + ":" + std::to_string(number) + ": " + Escaped(line) +
              " leads out of the list's folder; give it as an absolute path";
      return false;
    } else {
      // With the list /data/l.txt, the line sub/a.wav is opened as /data/sub/a.wav and keeps
      // sub/a.wav as its place under the output folder.
      items.push_back({(base / p).string(), p.string(), ""});
    }
  }
  if (!absolute.empty()) {
    // Starts from the first file's folder and steps up until it leads every path. For /d/a/x.wav
    // and /d/b/y.wav it goes from /d/a to /d, so their places are a/x.wav and b/y.wav. A single
    // path keeps just its file name.
    fs::path common = absolute.front().parent_path();
    for (const fs::path& p : absolute) {
      while (!common.empty() &&
             std::mismatch(common.begin(), common.end(), p.begin(), p.end()).first != common.end())
        common = common.parent_path();
    }
    for (const fs::path& p : absolute)
      items.push_back({p.string(), p.lexically_relative(common).string(), ""});
  }
  return true;
}

// ---------------------------------------------------------------- resume

// Beside each output, the record of how it was made; an output is complete
// when it is the very file recorded (size and modification time), made by
// the same chain from the same, unchanged input.
struct DoneRecord {
  std::string chain;
  // -1 marks a value the record did not give. A size from stat is not negative, so a record with
  // such a gap matches no file.
  long long inputBytes = -1, inputMtime = -1, inputFrames = -1;
  long long outputBytes = -1, outputMtime = -1, outputFrames = -1;
};

std::string recordPath(const std::string& output) { return HiddenSideName(output, "done"); }

// Nanoseconds tell apart two writes within one second where the file system keeps such times: 5 s
// and 7 ns give 5000000007.
long long mtimeNs(const struct stat& st) {
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

bool readRecord(const std::string& path, DoneRecord& r) {
  std::ifstream in(path);
  if (!in) return false;
  std::string key, first;
  in >> key >> first;
  // The first line is a name and a format number. A file with another number counts as no record.
  if (key != "zarnsp-batch" || first != "1") return false;
  // Pairs are split at white space and may stand in whatever order. A fingerprint containing a
  // blank would not come back whole.
  std::map<std::string, std::string> values;
  std::string value;
  while (in >> key >> value) values[key] = value;
  r.chain = values["chain"];
  auto num = [&](const char* k) { return values.count(k) ? std::atoll(values[k].c_str()) : -1LL; };
  r.inputBytes = num("input-bytes");
  r.inputMtime = num("input-mtime-ns");
  r.inputFrames = num("input-frames");
  r.outputBytes = num("output-bytes");
  r.outputMtime = num("output-mtime-ns");
  r.outputFrames = num("output-frames");
  // Missing numbers are let through as -1, but without a chain there is nothing to compare, and
  // the record counts as absent.
  return !r.chain.empty();
}

// Written by temporary file and rename, so it is whole or absent.
bool writeRecord(const std::string& output, const DoneRecord& r, std::string& error) {
  const std::string path = recordPath(output);
  std::string temp = HiddenSideName(output, "done.XXXXXX");
  // mkstemp writes the chosen name over the X's, so it gets a writable copy that ends in a null
  // character.
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  // The keys have to match those readRecord looks up.
  text << "zarnsp-batch 1\nchain " << r.chain << "\ninput-bytes " << r.inputBytes << "\ninput-mtime-ns "
       << r.inputMtime << "\ninput-frames " << r.inputFrames << "\noutput-bytes " << r.outputBytes
       << "\noutput-mtime-ns " << r.outputMtime << "\noutput-frames " << r.outputFrames << "\n";
  const std::string s = text.str();
  // A short count is treated as failure, so a cut-off record is not renamed into place.
  const bool ok = ::write(fd, s.data(), s.size()) == static_cast<ssize_t>(s.size());
  ::close(fd);
  if (!ok || std::rename(name.data(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(errno ? errno : EIO);
    ::unlink(name.data());
    return false;
  }
  return true;
}

// Hidden temporary files a killed run left beside this output: its
// temporary files (and a chain's files between stages) and those of its
// record. Only while the output's lock is held, so none is another
// batch's file in use; the target's own temporary files stay.
void removeLeftovers(const SoundOutput& target) {
  const fs::path pattern(target.TempPattern());  // DIR/.NAME.zarnsp-XXXXXX
  const std::string name = pattern.filename().string();
  // Without its six X's the pattern is the prefix that this output's temporary names share.
  const std::string prefix = name.substr(0, name.size() - 6);
  const std::string dir = pattern.parent_path().empty() ? "." : pattern.parent_path().string();
  // The rendered and the finished file may be two names or one; a set takes either case.
  const std::set<std::string> mine = {fs::path(target.FinishedPath()).filename().string(),
                                      fs::path(target.RenderPath()).filename().string()};
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (mine.count(n) != 0 || n.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = n.substr(prefix.size());
    // Six characters are the random part of a temporary file; done. and six more make the 11 of a
    // record's. A rest of four, such as done or lock, has neither length and stays.
    if (rest.size() == 6 || (rest.size() == 11 && rest.compare(0, 5, "done.") == 0)) stale.push_back(n);
  }
  ::closedir(d);
  // Deleted after the folder is closed, because what readdir returns for entries removed during
  // the loop is unspecified. A failing unlink is ignored, as the sweep is no condition for the
  // render.
  for (const std::string& n : stale) ::unlink((dir + "/" + n).c_str());
}

// The lock a batch holds on an output while it renders it: flock on a hidden
// file beside it, removed when the render is over. A second batch on the
// same --out leaves a locked file to the one that has it.
class OutputLock {
 public:
  // Busy is a normal outcome, the output being in another batch's hands; Failed is an error of the
  // file system.
  enum class State { Held, Busy, Failed };
  OutputLock() = default;
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;
  ~OutputLock() {
    // Without the lock the name may belong to the batch that holds it. Unlinking it here would let
    // a third batch make and lock a new file while the holder still renders.
    if (m_fd < 0) return;
    ::unlink(m_path.c_str());  // still held: whoever opens the name next makes a new file
    ::close(m_fd);
  }
  // Tries for the lock without waiting. An attempt that locked a file no longer at the name is
  // dropped and the open repeated, up to 100 times, so the call cannot loop for ever.
  State Take(const std::string& output, std::string& error) {
    m_path = HiddenSideName(output, "lock");
    for (int attempt = 0; attempt < 100; ++attempt) {
      // O_CLOEXEC keeps a program started from this process from inheriting the descriptor; a
      // flock lasts until the last copy of its descriptor is closed.
      const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) {
        error = m_path + ": " + std::strerror(errno);
        return State::Failed;
      }
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved before close, which may change errno.
        const int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) return State::Busy;
        error = m_path + ": " + std::strerror(e);
        return State::Failed;
      }
      // The holder before may have removed the name after this open: the
      // lock counts only on the file the name still leads to.
      struct stat held {};
      struct stat named {};
      // For example, A holds inode 10, B opens it, A unlinks it and lets go, and B locks 10. The
      // name is now gone or leads to inode 11, which another batch could lock as well, so B has to
      // start over.
      if (::fstat(fd, &held) == 0 && ::stat(m_path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino) {
        m_fd = fd;
        return State::Held;
      }
      ::close(fd);
    }
    error = m_path + ": cannot be locked";
    return State::Failed;
  }

 private:
  std::string m_path;
  int m_fd = -1;
};

// ---------------------------------------------------------------- report

std::string jsonNumber(double v, int decimals) {
  // JSON has no form for infinity or NaN.
  return std::isfinite(v) ? FormatFixed(v, decimals) : "null";
}

std::string utcNow() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  // gmtime_r fills the caller's struct; gmtime would use one shared by the whole process.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Busy: another batch holds the output's lock.
enum class Status { Done, Skipped, Busy, Failed, Cancelled };

const char* statusName(Status s) {
  // These words are the status values in the report, so a change here reaches whoever reads it.
  switch (s) {
    case Status::Done:
      return "done";
    case Status::Skipped:
      return "skipped";
    case Status::Busy:
      return "busy";
    case Status::Failed:
      return "failed";
    case Status::Cancelled:
      return "cancelled";
  }
  return "failed";
}

struct FileResult {
  // A result starts as a failure, so an early return in Batch::process needs to set just the
  // reason. Other outcomes are assigned where they are established.
  Status status = Status::Failed;
  long long frames = -1;
  unsigned rate = 0;
  double seconds = 0.0;  // wall-clock time taken
  std::string error;
  std::string stagesJson = "[]";
};

// A negative peak stands for no value. Full scale is 32768, so 16384 gives 0.5.
std::string peakJson(int peak) { return peak < 0 ? "null" : jsonNumber(peak / 32768.0, 4); }

// Each stage's parameters as set, before a run halves a linear-phase record:
// {"noise":-45,...}, so a report says what every file was rendered with.
std::vector<std::string> settingsJson(const std::vector<RenderJob>& jobs) {
  std::vector<std::string> all;
  for (const RenderJob& job : jobs) {
    std::string s = "{";
    for (const ParamDescriptor& d : job.params->GetParamTable()) {
      // Before the first entry the text is just the opening brace, so its length tells whether a
      // comma is due.
      if (s.size() > 1) s += ',';
      s += JsonString(d.name);
      s += ':';
      const double v = d.get(*job.params);
      s += std::isfinite(v) ? FormatNumber(v) : "null";
    }
    all.push_back(s + "}");
  }
  return all;
}

std::string stagesJson(const std::vector<RenderJob>& jobs, const std::vector<std::string>& settings,
                       const ChainRunResult& run) {
  std::string s = "[";
  for (size_t k = 0; k < jobs.size(); ++k) {
    // A run that stopped early may report fewer stages than the chain has. The others get a
    // default report, and their settings are still listed.
    const ChainStageReport& r = k < run.report.stages.size() ? run.report.stages[k] : ChainStageReport{};
    if (k > 0) s += ",";
    s += "{\"stage\":";
    s += std::to_string(k + 1);
    s += ",\"processor\":";
    s += JsonString(jobs[k].entry->command);
    s += ",\"settings\":";
    s += settings[k];
    s += ",\"peak_in\":";
    s += peakJson(r.peakIn);
    s += ",\"peak_out\":";
    s += peakJson(r.peakOut);
    if (k < run.summaries.size())
      for (const auto& [name, value] : run.summaries[k]) {
        s += ',';
        s += JsonString(name);
        s += ':';
        // The value goes in unquoted, so a summary has to supply finished JSON text.
        s += value;
      }
    s += "}";
  }
  return s + "]";
}

// ---------------------------------------------------------------- the batch

// The --report file: one JSON line per file appended whole, or not at all.
// A line the disk does not take is cut off again, so the report holds
// whole lines only and what it held before stays.
class ReportFile {
 public:
  ReportFile() = default;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  ~ReportFile() {
    if (m_fd >= 0) ::close(m_fd);
  }
  bool Open(const std::string& path, std::string& error) {
    m_path = path;
    // O_APPEND puts new lines after those of earlier runs, so a rerun continues the same report.
    m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (m_fd < 0) error = path + ": " + std::strerror(errno);
    return m_fd >= 0;
  }
  bool IsOpen() const { return m_fd >= 0; }
  // False with the reason in error when the line could not be written whole.
  bool Append(const std::string& line, std::string& error) {
    struct stat st {};
    // The size before the line is where the file is cut back to if the line fails half-way: with
    // 1000 bytes before and 40 of 120 written, it returns to 1000. Calls must take turns, which
    // Batch::finished ensures with its mutex.
    if (::fstat(m_fd, &st) != 0) return fail(errno, error);
    size_t done = 0;
    while (done < line.size()) {
      // write may take just a part of the line; done advances by that much and the loop sends the
      // rest. A signal arriving before a byte is taken gives EINTR, which means try again.
      const ssize_t w = ::write(m_fd, line.data() + done, line.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        // A write of 0 bytes sets no errno, so it is reported as a full disk.
        const int e = w < 0 ? errno : ENOSPC;
        // Cutting the file back needs no room.
        const bool cut = ::ftruncate(m_fd, st.st_size) == 0;
        fail(e, error);
        if (!cut) error += " (and the part of a line written could not be removed)";
        return false;
      }
      done += static_cast<size_t>(w);
    }
    return true;
  }
  bool Close(std::string& error) {
    // Forgotten before the close, whatever that returns, so the destructor does not close the same
    // number again.
    const int fd = m_fd;
    m_fd = -1;
    // Some file systems report a failed write no earlier than at close, so its result counts.
    return ::close(fd) == 0 || fail(errno, error);
  }

 private:
  bool fail(int e, std::string& error) const {
    error = m_path + ": cannot be written: " + std::strerror(e);
    return false;
  }
  std::string m_path;
  int m_fd = -1;
};

struct BatchRequest {
  std::string chain, chainFile, in, out, report, shardText, pictures;
  OutputRequest format;  // --format also names the outputs' extension
  // 0 means not given, and Run then asks cpusAvailable. A 0 typed by the user is refused in
  // parseArgs.
  int jobs = 0;
  bool overwrite = false, dryRun = false, quiet = false;
};

// Runs the items over a pool of threads. The request and the report are borrowed and must outlive
// the object. The chain, the stored settings and the items are const members, so workers read them
// without a lock.
class Batch {
 public:
  Batch(const BatchRequest& req, std::vector<ChainStageRequest> stages, StoredChain stored,
        std::vector<Item> items, ReportFile* report)
      : m_req(req),
        m_stages(std::move(stages)),
        m_stored(std::move(stored)),
        m_items(std::move(items)),
        m_report(report),
        m_tty(isatty(STDERR_FILENO) != 0) {}

  int Run();

 private:
  FileResult process(const Item& item);
  // The before/after picture of a file done or kept; a picture that cannot
  // be made fails the file (its output stays).
  void picture(const Item& item, FileResult& r);
  void finished(const Item& item, const FileResult& r);
  void drawProgress(bool final);

  const BatchRequest& m_req;
  const std::vector<ChainStageRequest> m_stages;
  const StoredChain m_stored;
  const std::vector<Item> m_items;
  ReportFile* m_report;
  std::string m_reportError;  // set once a line could not be written; no file is begun after it
  // Set by the worker whose report line failed and read by the others before they take an item,
  // without the mutex, hence atomic.
  std::atomic<bool> m_stopped{false};
  const bool m_tty;

  std::mutex m_mutex;  // the counters below, stderr and the report
  size_t m_done = 0, m_skipped = 0, m_failed = 0;
  double m_audioSeconds = 0.0;
  bool m_lineDrawn = false;
  double m_renderSeconds = 0.0;  // wall-clock time of the files rendered
  size_t m_rendered = 0;
  int m_jobs = 1;
  // Index of the next item to hand out. It may run past the end, which a worker takes as its sign
  // to stop.
  std::atomic<size_t> m_next{0};
};

// Handles one item from input to commit. It reads the shared members and changes none of them, so
// workers can run it side by side; counting and printing are left to finished.
FileResult Batch::process(const Item& item) {
  FileResult r;
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };

  WAVEHEADERSTRUCT header;
  std::int64_t frames = 0;
  std::string error;
  // Any format the host reads, brought to the processors' 16 bits.
  SoundInput input;
  // The probe needs the path that a successful open provides, so the order of the calls matters.
  // An open interrupted by Ctrl-C also comes back as an error and is told apart by asking
  // CancelRequested.
  if (input.Open(item.input, error) != kExitOk || ProbeInput(input.WavePath(), header, frames, error) != kExitOk) {
    r.error = input.Named(error);
    if (CancelRequested()) r.status = Status::Cancelled;
    return r;
  }
  r.frames = frames;
  r.rate = header.sampleRate;
  std::vector<RenderJob> jobs;
  if (BuildChainJobs(m_stages, m_stored, input.WavePath(), header, frames, true, jobs, error) != kExitOk) {
    r.error = input.Named(error);
    return r;
  }
  if (input.Converted())
    for (RenderJob& job : jobs) job.inputName = item.input;
  // Taken before the run, because a run may change the parameter records, and the same chain would
  // then give another fingerprint.
  const std::string fingerprint = ChainFingerprint(jobs);
  // Also taken before the render: if the input is modified meanwhile, the record keeps the older
  // time, and the next run renders the file again.
  struct stat inSt {};
  if (::stat(item.input.c_str(), &inSt) != 0) {
    r.error = item.input + ": " + std::strerror(errno);
    return r;
  }
  std::error_code ec;
  // The lock and the record lie beside the output, so its folder must exist first. A worker that
  // finds the folder already made gets no error.
  fs::create_directories(fs::path(item.output).parent_path(), ec);
  if (ec) {
    r.error = fs::path(item.output).parent_path().string() + ": " + ec.message();
    return r;
  }
  // Another batch on the same --out may be rendering this very file.
  OutputLock lock;
  // The lock object lives to the end of this function, so it covers the record check, the render
  // and the commit.
  switch (lock.Take(item.output, error)) {
    case OutputLock::State::Held:
      break;
    case OutputLock::State::Busy:
      r.status = Status::Busy;
      r.error = item.output + ": another batch is rendering it; left to that one";
      return r;
    case OutputLock::State::Failed:
      r.error = error;
      return r;
  }

  // Resume: the very output this chain made from this input is kept.
  const std::string record = recordPath(item.output);
  DoneRecord done;
  const bool haveRecord = readRecord(record, done);
  struct stat outSt {};
  // lstat looks at the name itself, so a dangling link counts as an existing output and is not
  // replaced without --overwrite.
  const bool outExists = ::lstat(item.output.c_str(), &outSt) == 0;
  // Chain, input and output must all agree with the record. Touching the input, editing the output
  // or changing a setting breaks one of the comparisons and leads to a new render.
  if (outExists && haveRecord && done.chain == fingerprint && done.inputBytes == inSt.st_size &&
      done.inputMtime == mtimeNs(inSt) && done.inputFrames == frames && done.outputBytes == outSt.st_size &&
      done.outputMtime == mtimeNs(outSt)) {
    SoundFormat made;
    SoundTags tags;
    std::string ignored;
    // Matching sizes and times are not enough: the output must open and have the recorded length.
    // If it does not, control falls through to a render and not to an error.
    if (ProbeSound(item.output, made, tags, ignored) && made.frames == done.outputFrames) {
      r.status = Status::Skipped;
      r.seconds = elapsed();
      return r;
    }
  }
  // A record shows that a batch has written here before, so an outdated output is replaced without
  // --overwrite. A file with no readable record is taken for the user's own and kept.
  if (outExists && !haveRecord && !m_req.overwrite) {
    r.error = item.output + ": exists and was not written by zarnsp batch; --overwrite replaces it";
    return r;
  }

  SoundOutput target;
  if (PrepareSoundOutput(item.output, m_req.format, input, target, error) != kExitOk) {
    r.error = error;
    return r;
  }
  // By now the lock is held and the target's names are known, the two things the sweep depends on.
  removeLeftovers(target);
  const std::vector<std::string> settings = settingsJson(jobs);
  const ChainRunResult run = RunChainJobs(jobs, target.RenderPath(), nullptr, true, target.TempPattern());
  // Filled in before the result is examined, so the report lists the stages of a failed run too.
  r.stagesJson = stagesJson(jobs, settings, run);
  if (run.result == RUN_CANCELLED) {
    r.status = Status::Cancelled;
    r.seconds = elapsed();
    return r;
  }
  if (run.result != RUN_COMPLETED) {
    r.error = item.input + ": " + target.Named(input.Named(run.message));
    return r;
  }
  if (!target.Encode(error)) {
    if (CancelRequested()) r.status = Status::Cancelled;
    r.error = error;
    return r;
  }
  // The record names the finished file before it takes the output's name,
  // so there is no moment at which a complete output lacks its record.
  struct stat tmpSt {};
  SoundFormat result;
  SoundTags resultTags;
  // The finished file is read back before it may take the output's name; an unreadable one ends
  // here and leaves an older output in place.
  if (::stat(target.FinishedPath().c_str(), &tmpSt) != 0 ||
      !ProbeSound(target.FinishedPath(), result, resultTags, error)) {
    r.error = item.output + ": the rendered file cannot be read back";
    return r;
  }
  DoneRecord mine{fingerprint,
                  static_cast<long long>(inSt.st_size),
                  mtimeNs(inSt),
                  frames,
                  static_cast<long long>(tmpSt.st_size),
                  mtimeNs(tmpSt),
                  result.frames};
  // If the process dies between this and the commit, the record describes a file that did not get
  // the name. The next run finds no match and renders again.
  if (!writeRecord(item.output, mine, error)) {
    r.error = error;
    return r;
  }
  switch (target.CommitResult(error)) {
    case OutputTarget::Commit::Done:
      r.status = Status::Done;
      break;
    case OutputTarget::Commit::Cancelled:
      r.status = Status::Cancelled;
      break;
    case OutputTarget::Commit::Failed:
      r.error = error;
      break;
  }
  r.seconds = elapsed();
  return r;
}

// Kept outputs get a picture too, so a rerun with --pictures added draws them without rendering. r
// changes on failure alone.
void Batch::picture(const Item& item, FileResult& r) {
  if (m_req.pictures.empty() || (r.status != Status::Done && r.status != Status::Skipped)) return;
  // The picture mirrors the item's place: a/b.flac becomes a/b.png below the pictures folder.
  fs::path png = fs::path(m_req.pictures) / item.relative;
  png.replace_extension(".png");
  std::error_code ec;
  fs::create_directories(png.parent_path(), ec);
  std::string error;
  if (ec) {
    error = png.parent_path().string() + ": " + ec.message();
  } else if (WriteBeforeAfterPicture(item.input, item.output, png.string(), error)) {
    return;
  }
  r.status = Status::Failed;
  r.error = "the picture of " + item.output + ": " + error;
}

// The caller must hold m_mutex, since this reads the counters and writes stderr. On a terminal one
// line is redrawn in place; elsewhere each call prints a new line.
void Batch::drawProgress(bool final) {
  if (m_req.quiet) return;
  const size_t total = m_items.size();
  // Cancelled files are in none of the three counters, so the count may stop short of the total
  // after Ctrl-C.
  const size_t handled = m_done + m_skipped + m_failed;
  std::string left = "--:--";
  // Time left from the pace of the files rendered so far (skipped ones take
  // no time), with the workers sharing what is left.
  if (m_rendered > 0 && handled < total) {
    // Four files rendered in 40 s give 10 s a file; with 6 left and 2 workers that is 10 * 6 / 2 =
    // 30 s, shown as 0:00:30. Adding 0.5 rounds to the nearest second.
    const double perFile = m_renderSeconds / static_cast<double>(m_rendered);
    const int secs = static_cast<int>(perFile * static_cast<double>(total - handled) / m_jobs + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d:%02d:%02d", secs / 3600, secs / 60 % 60, secs % 60);
    left = buf;
  } else if (handled == total) {
    left = "0:00:00";
  }
  char line[256];
  std::snprintf(line, sizeof line, "batch: %zu/%zu files (%zu skipped, %zu failed), %s h of audio, %s left",
                handled, total, m_skipped, m_failed, FormatFixed(m_audioSeconds / 3600.0, 2).c_str(),
                left.c_str());
  if (m_tty) {
    std::fprintf(stderr, "\r%s\033[K", line);
    m_lineDrawn = true;
    if (final) {
      std::fputc('\n', stderr);
      m_lineDrawn = false;
    }
  } else {
    std::fprintf(stderr, "%s\n", line);
  }
  std::fflush(stderr);
}

// A worker calls this once its item's status is final, after the picture. The lock spans the
// counting, the messages and the report line, so the output of two workers does not mix.
void Batch::finished(const Item& item, const FileResult& r) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  switch (r.status) {
    case Status::Done:
      ++m_done;
      ++m_rendered;
      m_renderSeconds += r.seconds;
      break;
    case Status::Skipped:
      ++m_skipped;
      break;
    case Status::Busy:
      // Counted with the skipped files: another batch having the output is no failure of this one
      // and leaves the exit code at 0.
      ++m_skipped;
      break;
    case Status::Failed:
      ++m_failed;
      break;
    case Status::Cancelled:
      break;
  }
  // Frames over rate: 441000 at 44100 are 10 s. A file that was not read has a rate of 0, which
  // the test keeps out of the division.
  const double audio = r.frames > 0 && r.rate > 0 ? static_cast<double>(r.frames) / r.rate : 0.0;
  if (r.status == Status::Done || r.status == Status::Skipped) m_audioSeconds += audio;
  if (r.status == Status::Failed || r.status == Status::Busy) {
    // The bar is wiped first, or the message would follow it on the same line; drawProgress below
    // draws it again. Errors are printed in quiet mode as well, warnings are not.
    if (m_lineDrawn) std::fputs("\r\033[K", stderr);
    m_lineDrawn = false;
    if (r.status == Status::Failed)
      PrintError(r.error);
    else if (!m_req.quiet)
      PrintWarning(r.error);
  }
  if (r.status != Status::Cancelled) drawProgress(false);
  // A cancelled file gets no line. Once a line has failed, no further one is tried, so the first
  // reason is the one that Run prints.
  if (m_report != nullptr && m_reportError.empty() && r.status != Status::Cancelled) {
    std::string line = "{\"input\":" + JsonString(item.input) + ",\"output\":" + JsonString(item.output) +
                       ",\"status\":" + JsonString(statusName(r.status)) +
                       ",\"frames\":" + (r.frames >= 0 ? std::to_string(r.frames) : "null") +
                       ",\"audio_seconds\":" + (r.frames >= 0 ? jsonNumber(audio, 3) : "null") +
                       ",\"seconds\":" + jsonNumber(r.seconds, 3) + ",\"stages\":" + r.stagesJson +
                       ",\"error\":" + (r.error.empty() ? "null" : JsonString(r.error)) +
                       ",\"time\":" + JsonString(utcNow()) + "}\n";
    // Each line reaches the file whole before the next file is taken, so a
    // killed batch leaves a report of what it finished. A report that cannot
    // be written stops the batch: its files would go unreported.
    if (!m_report->Append(line, m_reportError)) m_stopped = true;
  }
}

int Batch::Run() {
  // At least one worker, and no more than there are items: --jobs 8 with 3 files starts 3.
  const int jobs = std::max(1, std::min<int>(m_req.jobs > 0 ? m_req.jobs : cpusAvailable(),
                                             static_cast<int>(std::max<size_t>(m_items.size(), 1))));
  m_jobs = jobs;
  if (m_items.empty()) PrintWarning("no wave files to render in " + m_req.in);
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    drawProgress(false);
  }
  std::vector<std::thread> workers;
  for (int w = 0; w < jobs; ++w)
    workers.emplace_back([this] {
      for (;;) {
        // Asked between items; one already begun goes on to its own end or cancellation.
        if (CancelRequested() || m_stopped) return;
        // The increment is atomic, so no two workers get the same index.
        const size_t k = m_next++;
        if (k >= m_items.size()) return;
        FileResult r;
        try {
          r = process(m_items[k]);
          picture(m_items[k], r);
        } catch (const std::exception& e) {
          // An exception leaving a thread function would end the whole program, so it is caught
          // here and its text kept as the item's error.
          r.error = m_items[k].input + ": " + e.what();
        }
        finished(m_items[k], r);
      }
    });
  for (std::thread& t : workers) t.join();
  if (m_tty && m_lineDrawn) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    drawProgress(true);
  }
  // The order of these tests sets the exit code: a lost report comes before a cancellation, and
  // that before failed files.
  if (!m_reportError.empty()) {
    PrintError(m_reportError +
               "; the batch stopped there (the files finished are kept, and a new run with the same "
               "arguments continues with the rest)");
    return kExitFile;
  }
  if (CancelRequested()) {
    PrintError(
        "cancelled; the files finished so far are kept, and a new run with the same arguments "
        "continues with the rest");
    return CancelExitCode();
  }
  return m_failed > 0 ? kExitFailed : kExitOk;
}

// Checks the form of the arguments; whether files and folders exist is left to BatchCommand. With
// --help it returns kExitOk and sets help, which tells the caller to stop.
int parseArgs(const std::vector<std::string>& args, BatchRequest& req, bool& help) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the word after the option and moves i on, so the loop does not read it again. False
    // when the option is the last word.
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kBatchUsage, stdout);
      help = true;
      return kExitOk;
    }
    if (a == "--in" || a == "--out" || a == "--report" || a == "--shard" || a == "--jobs" || a == "-j" ||
        a == "--pictures" || a == "--chain-file") {
      std::string v;
      if (!value(v)) return FailWith(kExitUsage, a + " needs a value\n" + kBatchUsage);
      if (a == "--in") req.in = v;
      if (a == "--chain-file") req.chainFile = v;
      if (a == "--out") req.out = v;
      if (a == "--report") req.report = v;
      if (a == "--pictures") req.pictures = v;
      if (a == "--shard") req.shardText = v;
      if ((a == "--jobs" || a == "-j") && (!parseCount(v, req.jobs) || req.jobs < 1))
        return FailWith(kExitUsage, "--jobs " + v + ": expected a whole number of at least 1");
    } else if (std::string error; TakeOutputOption(args, i, req.format, error)) {
      if (!error.empty()) return FailWith(kExitUsage, error);
    } else if (a == "--overwrite") {
      req.overwrite = true;
    } else if (a == "--dry-run") {
      req.dryRun = true;
    } else if (a == "--quiet" || a == "-q") {
      req.quiet = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return FailWith(kExitUsage, "batch: unknown option " + a + "\n" + kBatchUsage);
    } else {
      positional.push_back(a);
    }
  }
  // One CHAIN without --chain-file and none with it, so the chain has a single source.
  if (positional.size() != (req.chainFile.empty() ? 1u : 0u))
    return FailWith(
        kExitUsage,
        std::string(req.chainFile.empty() ? "batch: expected one CHAIN (quote it: 'PROC k=v + PROC')\n"
                                          : "batch: --chain-file gives the chain; no CHAIN besides it\n") +
            kBatchUsage);
  if (req.chainFile.empty()) req.chain = positional[0];
  if (req.in.empty() || req.out.empty())
    return FailWith(kExitUsage, std::string("batch: --in and --out are needed\n") + kBatchUsage);
  return kExitOk;
}

}  // namespace

// Turns I/N or auto[/N] into an index from 0 and a count. The environment is reached through the
// function passed in, so the caller decides what the variables hold. shard is written on success
// alone.
bool ParseShard(const std::string& text, const std::function<const char*(const char*)>& getenv, Shard& shard,
                std::string& error) {
  const size_t slash = text.find('/');
  // Without a slash this is the whole text, and count stays 0, which means below that no count was
  // given.
  const std::string first = text.substr(0, slash);
  int count = 0;
  if (slash != std::string::npos && (!parseCount(text.substr(slash + 1), count) || count < 1)) {
    error = "--shard " + text + ": the count after '/' must be a whole number of at least 1";
    return false;
  }
  if (first != "auto") {
    int index = 0;
    if (slash == std::string::npos || !parseCount(first, index) || index < 1 || index > count) {
      error = "--shard " + text + ": expected I/N with 1 <= I <= N (the first of four is 1/4), or auto";
      return false;
    }
    shard = {index - 1, count};
    return true;
  }
  // A variable that is set must hold a whole number: one that does not is
  // named, rather than taken as unset.
  std::string bad;
  // There are three outcomes: true with the number, false for a variable unset or empty, and false
  // with bad filled for text that is no number. strtoll would skip leading blanks, so those are
  // tested for separately.
  auto number = [&](const char* name, long long& out) {
    const char* v = getenv(name);
    if (v == nullptr || *v == '\0') return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(v, &end, 10);
    if (errno == 0 && *end == '\0' && !std::isspace(static_cast<unsigned char>(*v))) return true;
    if (bad.empty()) bad = std::string(name) + "=" + Escaped(v);
    return false;
  };
  auto refuseBad = [&] {
    error = "--shard " + text + ": " + bad + " is not a whole number";
    return false;
  };
  long long id = 0, value = 0;
  if (number("SLURM_ARRAY_TASK_ID", id)) {
    // An array with the ids 1, 3, 5, 7 has minimum 1, step 2 and count 4; id 5 gives (5 - 1) / 2 =
    // 2, the third part. Where the minimum or the step is unset, 0 and 1 apply.
    long long min = 0, step = 1, total = 0;
    number("SLURM_ARRAY_TASK_MIN", min);
    if (number("SLURM_ARRAY_TASK_STEP", value) && value > 0) step = value;
    if (!number("SLURM_ARRAY_TASK_COUNT", total)) total = count;
    if (!bad.empty()) return refuseBad();
    if (total < 1) {
      error = "--shard auto: Slurm gives no SLURM_ARRAY_TASK_COUNT; give the count as --shard auto/N";
      return false;
    }
    // A count typed as auto/N has to agree with the array's own; shards numbered against different
    // counts would leave out or repeat files.
    if (count > 0 && total != count) {
      error = "--shard " + text + ": Slurm's array has " + std::to_string(total) + " tasks";
      return false;
    }
    // The first test keeps the difference from going negative. The others refuse an id between two
    // steps or past the last task: with minimum 1, step 2 and 4 tasks, 4 and 9 are refused.
    if (id < min || (id - min) % step != 0 || (id - min) / step >= total) {
      error = "--shard auto: SLURM_ARRAY_TASK_ID " + std::to_string(id) + " is not a task of the array " +
              std::to_string(min) + ", " + std::to_string(min + step) + ", ... (" + std::to_string(total) +
              " tasks)";
      return false;
    }
    shard = {static_cast<int>((id - min) / step), static_cast<int>(total)};
    return true;
  }
  // Each engine counts in its own way: Kubernetes from 0, GNU parallel
  // from 1; messages give the value as the engine set it.
  const char* engine = nullptr;
  long long index = -1, base = 0;
  // Slurm has been asked already; of these two the first one set decides. A malformed variable is
  // reported below and does not give way to the next.
  if (number("JOB_COMPLETION_INDEX", value)) {
    engine = "JOB_COMPLETION_INDEX (a Kubernetes indexed Job)";
    index = value;
  } else if (bad.empty() && number("PARALLEL_SEQ", value)) {
    engine = "PARALLEL_SEQ (GNU parallel)";
    base = 1;
    index = value - 1;
  }
  if (!bad.empty()) return refuseBad();
  if (engine == nullptr) {
    error = "--shard auto: none of SLURM_ARRAY_TASK_ID, JOB_COMPLETION_INDEX or PARALLEL_SEQ is set";
    return false;
  }
  // Neither variable tells how many tasks there are, so N has to come from the option.
  if (count < 1) {
    error = std::string("--shard auto: ") + engine + " gives no count; give it as --shard auto/N";
    return false;
  }
  if (index < 0 || index >= count) {
    // The base is added back for the message: with auto/4, PARALLEL_SEQ=5 has index 4 and is
    // reported as 5, outside 1..4.
    error = std::string("--shard ") + text + ": " + engine + " is " + std::to_string(index + base) +
            ", outside " + std::to_string(base) + ".." + std::to_string(count - 1 + base);
    return false;
  }
  shard = {static_cast<int>(index), count};
  return true;
}

// Deals the list out in turn, so the shards' sizes differ by one at most: of 4 parts, index 1
// takes the places 1, 5, 9. The count must be at least 1, as a count of 0 would divide by zero.
bool InShard(size_t k, const Shard& shard) {
  return static_cast<int>(k % static_cast<size_t>(shard.count)) == shard.index;
}

// Chain, shard, list and parameters are checked before an output folder or file is made, and a dry
// run ends there. A mistake in the arguments thus leaves nothing half done on disk.
int BatchCommand(const std::vector<std::string>& args) {
  BatchRequest req;
  bool help = false;
  if (const int code = parseArgs(args, req, help); code != kExitOk || help) return code;

  // The chain: the words of one argument, or a stored chain file. A word
  // that names a processor is the processor, whatever files the folder
  // holds; a file is taken for any other CHAIN, or with --chain-file.
  std::vector<ChainStageRequest> stages;
  StoredChain stored;
  std::string error;
  struct stat st {};
  const std::vector<std::string> words = SplitWords(req.chain);
  std::string chainFile = req.chainFile;
  if (chainFile.empty() && !(words.size() > 0 && FindEntry(words[0]) != nullptr) &&
      ::stat(req.chain.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    chainFile = req.chain;
  if (!chainFile.empty()) {
    if (const int code = ApplyStoredChain(chainFile, stages, stored, error)) return FailWith(code, error);
    if (!req.quiet)
      std::fprintf(stderr, "zarnsp: batch: the chain '%s' from the file %s\n", ChainLabel(stages).c_str(),
                   Escaped(chainFile).c_str());
  } else if (!ParseChainTokens(words, stages, error)) {
    return FailWith(kExitUsage, error);
  }
  if (stages.empty()) return FailWith(kExitUsage, "batch: the chain names no processor");

  Shard shard;
  if (!req.shardText.empty() && !ParseShard(req.shardText, ::getenv, shard, error))
    return FailWith(kExitUsage, error);

  // The list, sorted by the place of each output, then this shard's part.
  std::vector<Item> all;
  if (req.in != "-" && ::stat(req.in.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::error_code ec;
    const fs::path out = fs::weakly_canonical(req.out, ec);
    if (!walk(req.in, "", out, all, error)) return FailWith(kExitFile, error);
  } else if (req.in == "-" || ::stat(req.in.c_str(), &st) == 0) {
    // A sound file given in place of a list would be read as senseless paths, so its first bytes
    // are examined. Standard input is left out, because the test would use them up.
    char magic[4] = {0, 0, 0, 0};
    if (std::FILE* f = req.in == "-" ? nullptr : std::fopen(req.in.c_str(), "rb")) {
      const size_t got = std::fread(magic, 1, 4, f);
      std::fclose(f);
      if (got == 4 && std::memcmp(magic, "RIFF", 4) == 0)
        return FailWith(kExitUsage, req.in +
                                        " is a wave file; --in takes a folder or a list of files "
                                        "(for one file: zarnsp render IN OUT CHAIN)");
    }
    if (!readList(req.in, all, error)) return FailWith(req.in == "-" ? kExitUsage : kExitFile, error);
  } else {
    return FailWith(kExitFile, req.in + ": " + std::strerror(errno));
  }
  // Shards in separate processes build this list on their own, so it needs the same order in each
  // for their parts to fit together. Sorting also makes equal places neighbours for the check
  // below.
  std::sort(all.begin(), all.end(), [](const Item& a, const Item& b) { return a.relative < b.relative; });
  for (size_t k = 1; k < all.size(); ++k)
    if (all[k].relative == all[k - 1].relative)
      return FailWith(kExitUsage, all[k - 1].input + " and " + all[k].input + " would both be written to " +
                                      (fs::path(req.out) / all[k].relative).string());
  // Outputs of a batch into this --out (a record beside them) are never
  // taken as inputs: a list could name them, or --out lie inside --in.
  {
    std::error_code ec;
    const fs::path outDir = fs::weakly_canonical(req.out, ec);
    size_t dropped = 0;
    std::vector<Item> kept;
    for (Item& it : all) {
      const fs::path in = fs::weakly_canonical(it.input, ec);
      const auto rel = in.lexically_relative(outDir);
      // With the output folder /o, /o/a.wav gives a.wav and counts as under it; /i/a.wav gives
      // ../i/a.wav and does not. An empty result means no relative path exists.
      const bool underOut = !rel.empty() && *rel.begin() != "..";
      if (underOut && ::stat(recordPath(it.input).c_str(), &st) == 0)
        ++dropped;
      else
        kept.push_back(std::move(it));
    }
    if (dropped > 0 && !req.quiet)
      PrintWarning(std::to_string(dropped) + " file" + (dropped == 1 ? " is an output" : "s are outputs") +
                   " of a batch into " + req.out + "; not taken as input" + (dropped == 1 ? "" : "s"));
    all = std::move(kept);
  }
  std::vector<Item> items;
  for (size_t k = 0; k < all.size(); ++k) {
    if (!InShard(k, shard)) continue;
    Item it = all[k];
    fs::path output = fs::path(req.out) / it.relative;
    if (!req.format.format.empty()) output.replace_extension("." + req.format.format);
    it.output = output.string();
    // A render over its own input would leave nothing to compare it with,
    // and a rerun would process the output again.
    if (SameFile(it.input, it.output))
      return FailWith(kExitUsage, it.output + " would replace its own input: --out " + req.out +
                                      " holds the inputs themselves; choose another --out (a new folder)");
    if (!req.report.empty() && (SameFile(req.report, it.input) || SameFile(req.report, it.output)))
      return FailWith(kExitUsage, "--report " + req.report + " is " +
                                      (SameFile(req.report, it.input) ? "the input " + it.input
                                                                      : "the output " + it.output) +
                                      "; give the report a name of its own");
    items.push_back(std::move(it));
  }

  // Every stage's parameters are checked before any work, against the first
  // input's format (or CD format without a readable one).
  WAVEHEADERSTRUCT header;
  header.channels = 2;
  header.sampleRate = 44100;
  header.bitsPerSample = 16;
  header.Recalculate();
  std::int64_t frames = 44100;
  // The first readable item with at most two channels sets the format; without one the values
  // above stay.
  for (const Item& it : items) {
    SoundFormat f;
    SoundTags tags;
    std::string ignored;
    if (ProbeSound(it.input, f, tags, ignored) && f.channels <= 2) {
      // As the processors will see it: 16 bits, unless the library reads it as it is.
      header = WAVEHEADERSTRUCT(PcmFormat(f.rate, f.channels, f.encoding == Encoding::Pcm8 ? 8 : 16));
      frames = f.frames;
      break;
    }
  }
  {
    std::vector<RenderJob> jobs;
    // These jobs are thrown away, and each file gets its own in Batch::process. Building them here
    // reports a bad parameter once instead of once a file.
    if (const int code = BuildChainJobs(stages, stored, items.empty() ? req.in : items.front().input, header,
                                        frames, true, jobs, error))
      return FailWith(code, error);
  }

  if (req.dryRun) {
    // Escaped as in messages, so a tab or line break in a name cannot
    // break the IN<TAB>OUT lines.
    for (const Item& it : items)
      std::printf("%s\t%s\n", Escaped(it.input).c_str(), Escaped(it.output).c_str());
    return kExitOk;
  }
  std::error_code ec;
  fs::create_directories(req.out, ec);
  if (ec || ::stat(req.out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return FailWith(kExitFile, req.out + ": cannot be made a folder" + (ec ? ": " + ec.message() : ""));
  // Declared before batch, which keeps a pointer to it, and so destroyed after it.
  ReportFile report;
  if (!req.report.empty() && !report.Open(req.report, error)) return FailWith(kExitFile, error);
  if (!req.pictures.empty()) {
    std::error_code pec;
    fs::create_directories(req.pictures, pec);
    if (pec) return FailWith(kExitFile, req.pictures + ": cannot be made a folder: " + pec.message());
    PrepareDrawing();  // on this thread, before the workers draw
  }
  InstallCancelHandler();
  Batch batch(req, std::move(stages), std::move(stored), std::move(items),
              report.IsOpen() ? &report : nullptr);
  const int code = batch.Run();
  // A failed close changes the exit code only when the batch was otherwise fine; an earlier error
  // keeps its own.
  if (report.IsOpen() && !report.Close(error) && code == kExitOk) return FailWith(kExitFile, error);
  return code;
}

}  // namespace host
