/*
 * Turns a device command's arguments into a play range or capture format, a selected device and a
 * running processor. ParseDeviceArgs splits the words, the Take functions then remove the settings
 * the command itself understands, and what remains goes to StartLiveProcessor as the processor's
 * own. That order is needed, because a setting left over that the processor does not know is
 * refused. The chosen device and the short block sizes are stored in class statics, so they apply
 * to the whole process. The rest reads single keys from the terminal and writes a recording that
 * stays readable when a write fails.
 */
#include "app/host/DeviceUse.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>

#include "app/host/Exit.h"
#include "app/host/Numbers.h"
#include "app/host/OutputTarget.h"
#include "devices/WaveIn.h"
#include "devices/WaveOut.h"
#include "framework/SoundProcessor.h"
#include "platform/audio/Audio.h"
#include "platform/wavefile/WaveFile.h"
#include "runner/ForkerSoundProcessor.h"

namespace host {

// The constructor and destructor copy sizeof(termios) bytes to and from that buffer; a larger
// struct would run past its end, so the build stops instead.
static_assert(sizeof(termios) <= 64, "KeyReader keeps the terminal's settings in 64 bytes");

int ParseDeviceArgs(const std::vector<std::string>& args, const char* usage, size_t nMaxPositional,
                    DeviceArgs& out) {
  // Only settings are checked for repeats; a flag given twice does no harm.
  std::set<std::string> seen;
  for (const std::string& a : args) {
    // Stops at once with a success code and leaves the remaining words unread, so the caller has
    // to look at out.help before going on.
    if (a == "--help" || a == "-h") {
      std::fputs(usage, stdout);
      out.help = true;
      return kExitOk;
    }
    if (a == "--quiet" || a == "-q") {
      out.quiet = true;
      continue;
    }
    if (a == "--overwrite") {
      out.overwrite = true;
      continue;
    }
    const size_t eq = a.find('=');
    // A lone "-" is not taken as an option and can be a positional argument.
    if (a.size() > 1 && a[0] == '-' && eq == std::string::npos) {
      PrintError("unknown option " + a + "\n" + usage);
      return kExitUsage;
    }
    // Plain words count as positional only before the first setting and up to the maximum; later
    // ones are errors. Flags may stand anywhere.
    if (eq == std::string::npos && out.settings.empty() && out.positional.size() < nMaxPositional) {
      out.positional.push_back(a);
      continue;
    }
    if (eq == std::string::npos || eq == 0) {
      PrintError(a + ": expected name=value\n" + usage);
      return kExitUsage;
    }
    const std::string name = a.substr(0, eq);
    if (!seen.insert(name).second) {
      PrintError(name + " is given twice");
      return kExitUsage;
    }
    // Split at the first = only, so device=file:a=b keeps "file:a=b" as its value.
    out.settings.emplace_back(name, a.substr(eq + 1));
  }
  return kExitOk;
}

// Removes the setting it finds, so that it does not reach the processor. A missing one leaves
// value as it was. ParseDeviceArgs refuses repeats, so one match is all there can be.
bool TakeSetting(DeviceArgs& args, const std::string& name, std::string& value) {
  for (auto it = args.settings.begin(); it != args.settings.end(); ++it)
    if (it->first == name) {
      value = it->second;
      args.settings.erase(it);
      return true;
    }
  return false;
}

int TakePlayRange(DeviceArgs& args, const std::string& path, const char* command, PlayRange& range) {
  CWaveFile probe;
  if (!probe.Open(path.c_str(), CWaveFile::modeWaveRead))
    return FailWith(kExitFile, probe.GetErrorText().str());
  range.header = probe.GetHeader(true);
  range.total = probe.GetTotalFrames64();
  probe.Close();
  if (range.total > INT32_MAX)
    return FailWith(kExitFile, path + ": too long to " + command + " (more than 2^31 frames)");
  // The whole file is the default; a setting that is not given leaves its bound alone.
  range.start = 0;
  range.end = range.total;
  long long loop = 0;
  std::string value, error;
  const unsigned rate = range.header.sampleRate;
  if (TakeSetting(args, "start", value) && !ParseSeconds("start", value, rate, range.start, error))
    return FailWith(kExitUsage, error);
  if (TakeSetting(args, "end", value) && !ParseSeconds("end", value, rate, range.end, error))
    return FailWith(kExitUsage, error);
  if (TakeSetting(args, "loop", value) && !ParseWhole("loop", value, 0, 1, loop, error))
    return FailWith(kExitUsage, error);
  range.loop = loop != 0;
  TakeSetting(args, "device", range.device);
  // An end past the file is cut back, not refused. For a 10 s file, end=60 plays to 10 s, while
  // start=12 leaves an empty range and fails below.
  range.end = std::min(range.end, range.total);
  if (range.start >= range.end)
    return FailWith(kExitUsage, std::string(command) + ": the range " + std::to_string(range.start) + " … " +
                                    std::to_string(range.end) + " frames is empty (the file has " +
                                    std::to_string(range.total) + ")");
  // Comes last because it changes the shared device choice, which a refused range should not
  // touch.
  if (!SelectDevice(range.device, false, error)) return FailWith(kExitUsage, error);
  return kExitOk;
}

bool ParseSeconds(const std::string& name, const std::string& value, unsigned rate, long long& frames,
                  std::string& error) {
  double s = 0.0;
  if (!ParseTime(value, rate, s) || s > 86400.0 * 7) {
    error = name + "=" + value + ": expected a time from 0 to 604800 s (seconds, mm:ss.ms, or frames as 44100f)";
    return false;
  }
  // Rounds to the nearest frame: 1.00001 s at 44100 Hz is 44100.441 and gives 44100. On failure
  // frames is left unchanged.
  frames = std::llround(s * rate);
  return true;
}

bool ParseWhole(const std::string& name, const std::string& value, long long lo, long long hi, long long& out,
                std::string& error) {
  double v = 0.0;
  if (!ParseNumber(value, v) || v != std::floor(v) || v < static_cast<double>(lo) ||
      v > static_cast<double>(hi)) {
    error = name + "=" + value + ": expected a whole number from " + std::to_string(lo) + " to " +
            std::to_string(hi);
    return false;
  }
  // The value is already known to be whole and between lo and hi, so the conversion loses nothing.
  out = static_cast<long long>(v);
  return true;
}

bool SelectDevice(const std::string& name, bool bCapture, std::string& error) {
  if (!AudioCheckDeviceName(name, bCapture, error)) {
    error = (bCapture ? "capture device " : "device ") + error;
    return false;
  }
  const UINT id = AudioDeviceIdFromName(name);
  // The mapper stands for whichever device the system picks, so it has no entry to look up; any
  // other id must have a name in the wanted direction.
  if (id != WAVE_MAPPER && AudioDeviceName(id, bCapture).empty()) {
    error = "device=" + name + ": there is no " + (bCapture ? "capture" : "playback") + " device " + name +
            " (`zarnsp devices` lists them)";
    return false;
  }
  (bCapture ? CWaveIn::c_nDeviceID : CWaveOut::c_nDeviceID) = static_cast<int>(id);
  return true;
}

// Only file: and infile: devices are checked, the rest pass. The command's own files are refused
// even with --overwrite, which lifts only the test for an existing wave file.
bool CheckDeviceFile(const std::string& device, const std::vector<std::string>& ownFiles, bool overwrite,
                     std::string& error) {
  const bool file = device.rfind("file:", 0) == 0, infile = device.rfind("infile:", 0) == 0;
  if (!file && !infile) return true;
  const std::string path = device.substr(file ? 5 : 7);
  for (const std::string& own : ownFiles)
    if (SameFile(path, own)) {
      error = device + ": " + Escaped(own) + " is this command's " +
              (file ? "own file; the device would write over it" : "output; it cannot also be recorded from");
      return false;
    }
  // An infile: device is read from, so only file: can destroy what is there.
  if (file && !overwrite) {
    char head[12] = {};
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
      const size_t n = std::fread(head, 1, sizeof head, f);
      std::fclose(f);
      // "RIFF" at byte 0 and "WAVE" at byte 8 mark a wave file. A file that cannot be opened or is
      // shorter than 12 bytes passes.
      if (n == sizeof head && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) {
        error = device + ": " + Escaped(path) +
                " is a wave file, which the device would replace with raw frames (--overwrite allows it)";
        return false;
      }
    }
  }
  return true;
}

// Adds a hint only when the default device failed and there is no sound card; the exit code is the
// same in every case.
int DeviceOpenFailed(const std::string& device) {
  if (device == "default" && !AudioHasSoundCard())
    PrintError(
        "no sound card was found: `zarnsp devices` lists the devices there are; device=null plays into "
        "nothing, device=virtual is a sound card in memory, file:PATH and infile:PATH play into and record "
        "from raw files");
  return kExitFile;
}

bool TakeCaptureFormat(DeviceArgs& args, tWAVEFORMATEX& format, long long& frames, std::string& error) {
  long long rate = 44100, channels = 2, bits = 16;
  std::string value;
  if (TakeSetting(args, "rate", value)) {
    // "48k" becomes "48000" before the range check. A value that is no such quantity stays as
    // typed, so ParseWhole names it in its message.
    double hz = 0.0;
    // 48k is 48000, as everywhere a rate is taken.
    if (ParseQuantity(value, "Hz", 0.0, hz) && hz == std::floor(hz)) value = FormatNumber(hz);
    if (!ParseWhole("rate", value, kMinSampleRate, kMaxSampleRate, rate, error)) return false;
  }
  if (TakeSetting(args, "channels", value) && !ParseWhole("channels", value, 1, 2, channels, error))
    return false;
  if (TakeSetting(args, "bits", value) &&
      (!ParseWhole("bits", value, 8, 16, bits, error) || (bits != 8 && bits != 16))) {
    // 12 passes the range check without a message and gets one here. The test expects error to be
    // empty when the function is called.
    if (error.empty()) error = "bits=" + value + ": expected 8 or 16";
    return false;
  }
  // -1 means no length was given. The rate is settled before this point because the seconds are
  // turned into frames with it.
  frames = -1;
  if (TakeSetting(args, "seconds", value) &&
      !ParseSeconds("seconds", value, static_cast<unsigned>(rate), frames, error))
    return false;
  format = PcmFormat(static_cast<unsigned>(rate), static_cast<int>(channels), static_cast<int>(bits));
  return true;
}

KeyReader::KeyReader() {
  // With input from a pipe or file the reader stays inactive, and the destructor then has nothing
  // to restore.
  if (!isatty(STDIN_FILENO)) return;
  termios t{};
  if (tcgetattr(STDIN_FILENO, &t) != 0) return;
  std::memcpy(m_saved, &t, sizeof t);
  // Without ICANON a key arrives before Enter is pressed, and without ECHO it is not shown. VMIN
  // and VTIME of 0 let a read return at once when nothing is waiting.
  t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  m_active = tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
}

KeyReader::~KeyReader() {
  if (!m_active) return;
  termios t{};
  std::memcpy(&t, m_saved, sizeof t);
  tcsetattr(STDIN_FILENO, TCSANOW, &t);
}

int KeyReader::Poll(int timeoutMs) {
  if (!m_active) {
    // Waits out the timeout all the same, so a loop that polls for keys does not spin when there
    // is no terminal.
    if (timeoutMs > 0) ::usleep(static_cast<useconds_t>(timeoutMs) * 1000);
    return -1;
  }
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0 || !(p.revents & POLLIN)) return -1;
  unsigned char c = 0;
  // The byte is unsigned, so 0xFF comes back as 255 and cannot be mistaken for the -1 that means
  // no key.
  return ::read(STDIN_FILENO, &c, 1) == 1 ? c : -1;
}

namespace {

// job's processor (or its forker), started with job's record and the
// entry's configure hook, connected to feed.
int beginLiveProcessor(RenderJob& job, CFeed& feed, bool useForker, std::string& error) {
  const CatalogEntry& entry = *job.entry;
  CRuntimeClass* cls = CRuntimeClass::FromName(entry.className);
  if (useForker) {
    // Skips the class name's first letter: "CName" gives "CAutoName". If no such class exists, the
    // plain processor is used.
    const std::string forker = "CAuto" + std::string(entry.className + 1);
    if (CRuntimeClass* f = CRuntimeClass::FromName(forker.c_str())) cls = f;
  }
  job.processor = CSoundProcessor::BeginThread(cls);
  if (job.processor == nullptr) {
    error = std::string("cannot start the ") + entry.command + " processor";
    return kExitFailed;
  }
  job.processor->ConnectFeed(&feed);
  job.processor->ParametersChanged(job.params.get());
  // The hook runs last, when the job has a processor that is connected and holds its record.
  if (entry.configure) entry.configure(job);
  return kExitOk;
}

}  // namespace

int StartLiveProcessor(const CatalogEntry& entry,
                       const std::vector<std::pair<std::string, std::string>>& settings,
                       const WAVEHEADERSTRUCT& format, const std::string& input, CFeed& feed, RenderJob& job,
                       std::string& error, bool useForker) {
  job.entry = &entry;
  job.input = input;
  job.inputHeader = format;
  job.inputFrames = -1;  // a live stream has no length (pitch: none to hold the output to)
  // The record as render builds it (the entry's starting settings, then the
  // settings in order, then the whole record checked).
  NewRecord(job);
  // Every name is checked before any value is read, so an unknown name is reported even when an
  // earlier setting has a bad value.
  for (const auto& setting : settings) {
    const std::string& name = setting.first;
    if (FindParam(job.params->GetParamTable(), name.c_str()) != nullptr || IsHostOption(entry, name))
      continue;
    const std::string names = ValidSettingNames(*job.params, entry);
    error = "unknown parameter '" + name + "' for " + entry.command +
            (names == "(none)" ? std::string(" (it has none)") : "; valid names: " + names);
    return kExitUsage;
  }
  // Before any value is read: a render-only option's value may need the
  // whole input (select= counts its frames).
  error = LiveRefusal(entry, settings, !input.empty());
  if (!error.empty()) return kExitUsage;
  if (const int code = ApplySettings(job, settings, error)) return code;
  if (job.params->GetLinearPhase()) {
    error =
        "linear-phase=1 runs over the whole result backwards: it works only in a render (`zarnsp render`)";
    return kExitUsage;
  }
  if (entry.prepare && !entry.prepare(job, error)) {
    if (input.empty()) error = std::string(entry.command) + " needs to read its input first: " + error;
    // The entry's own exit code wins when it set one.
    return job.failureExit ? job.failureExit : kExitFile;
  }
  return beginLiveProcessor(job, feed, useForker, error);
}

// A forker is taken to accept any record; other processors are asked whether they can change to
// this one. Where the answer is no, RestartLiveProcessor starts a new one.
bool TakesLive(CSoundProcessor* processor, CSoundProcessorParams* record) {
  return processor->IsKindOf(RUNTIME_CLASS(CForkerSoundProcessor)) || processor->CanChangeParameters(record);
}

int RestartLiveProcessor(RenderJob& job, CFeed& feed, bool useForker, std::string& error) {
  if (CSoundProcessor* old = job.processor) {
    // The job lets go of the old processor before it is ended, so nothing reaches it through the
    // job meanwhile. The new one starts with the record the job holds now.
    job.processor = nullptr;
    old->KillProcessor(true);  // waits for its run to end
  }
  return beginLiveProcessor(job, feed, useForker, error);
}

int StartLiveProcessor(const CatalogEntry& entry, DeviceArgs& args, const WAVEHEADERSTRUCT& format,
                       const std::string& input, CFeed& feed, RenderJob& job, bool useForker) {
  // Expects args.settings to hold only the processor's settings, the command's own having been
  // taken out before. This form prints the error that the other one returns.
  job.quiet = args.quiet;
  std::string error;
  const int code = StartLiveProcessor(entry, args.settings, format, input, feed, job, error, useForker);
  if (code != kExitOk) PrintError(error);
  return code;
}

bool RecordingFile::Open(const std::string& path, std::string& error) {
  m_path = path;
  if (!m_file.Open(path.c_str(), CWaveFile::modeWaveCreate)) {
    error = m_file.GetErrorText().str();
    return false;
  }
  m_file.SetSafe(1);  // a short write is seen by the Write that made it
  return true;
}

bool RecordingFile::Write(const void* p, int n) {
  // After the first failure nothing more is written, so the file ends where Close expects it to.
  if (m_failed) return false;
  // Noted at the first write, while the file is still in order, because Close needs both values to
  // mend the sizes after a failure.
  if (m_blockAlign == 0) {
    m_dataOffset = m_file.GetHeaderSize();
    m_blockAlign = m_file.GetHeader(true).blockAlign;
  }
  const int put = m_file.Write(p, n);
  m_frames += std::max(put, 0);
  if (put == n) return true;
  m_reason = m_file.GetErrorReason().str();
  m_failed = true;
  return false;
}

// After a failed write the file is cut back to whole frames and its sizes are rewritten. True then
// means that this worked, with why still telling what went wrong, so the caller should look at
// both.
bool RecordingFile::Close(std::string& why) {
  const bool closed = m_file.Close() != 0;
  if (!m_failed) {
    if (!closed) why = m_file.GetErrorText().str();
    return closed;
  }
  why = m_reason.empty() ? std::string("cannot write") : m_reason;
  if (m_blockAlign <= 0 || m_dataOffset < 12) return false;
  // The frames whose every byte is on the disk, an even count of bytes (no
  // pad byte to add).
  struct stat st {};
  if (::stat(m_path.c_str(), &st) != 0) return false;
  // With data at byte 44, 4 bytes a frame and 1047 bytes on the disk, (1047 - 44) / 4 gives 250
  // whole frames: 1000 bytes of data in a file cut to 1044.
  long long frames = std::min<long long>(m_frames, (st.st_size - m_dataOffset) / m_blockAlign);
  if (frames < 0) frames = 0;
  // An odd count means an odd frame size, so dropping one frame always makes it even.
  if ((frames * m_blockAlign) % 2 != 0) --frames;
  const long long data = frames * m_blockAlign;
  const int fd = ::open(m_path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The RIFF size leaves out the file's first 8 bytes: 44 - 8 + 1000 = 1036 in that example. The
  // data size is stored in the 4 bytes just before the data.
  const std::uint32_t riff = static_cast<std::uint32_t>(m_dataOffset - 8 + data);
  const std::uint32_t dataSize = static_cast<std::uint32_t>(data);
  // The sizes are stored little-endian, as on every machine this runs on.
  const bool ok = ::ftruncate(fd, m_dataOffset + data) == 0 && ::pwrite(fd, &riff, 4, 4) == 4 &&
                  ::pwrite(fd, &dataSize, 4, m_dataOffset - 4) == 4;
  const bool closedFd = ::close(fd) == 0;
  m_frames = frames;
  return ok && closedFd;
}

void UseShortOutputBlocks(const tWAVEFORMATEX& format) {
  // The processor's output is 16-bit (8-bit input is widened).
  const int frames = std::max(64, static_cast<int>(format.nSamplesPerSec / 50));
  // A block is a fiftieth of a second, at least 64 frames, at 2 bytes a sample: 44100 Hz stereo
  // gives 882 frames and 3528 bytes.
  CSoundProcessor::c_nDestinationBufferSize = frames * format.nChannels * 2;
  CWavePlaySink::c_nMaxBuffersOut = 2;
}

}  // namespace host
