// The ALSA stream behind a wave device: interleaved U8 or S16_LE at the exact
// rate, blocking writes and reads of at most a period so that the device
// thread sees its requests between periods. "null", "file:PATH" and
// "infile:PATH" are built from an in-memory configuration, so nothing of the
// user's own ALSA configuration is involved.
#include <alsa/asoundlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/audio/AudioBackend.h"

namespace audio {

namespace {

// ALSA prints its own complaints on stderr; failures reach the user through
// the codes and texts instead.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// The error handler is global to the ALSA library and several entry points need it, so call_once
// sets it exactly once even when threads race.
void InstallQuietHandler() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&QuietAlsa); });
}

// Takes ALSA's negative error code. EBUSY and EAGAIN both mean a device in use, because the open
// is non-blocking and returns at once instead of waiting for it.
MMRESULT MapOpenError(int err) {
  switch (-err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case EINVAL:  // a card number or name ALSA cannot resolve
      return MMSYSERR_BADDEVICEID;
    case EBUSY:
    case EAGAIN:
      return MMSYSERR_ALLOCATED;
    case ENOMEM:
      return MMSYSERR_NOMEM;
    default:
      return MMSYSERR_ERROR;
  }
}

// Makes a path one string of the ALSA configuration syntax: a quote or backslash inside it gets a
// backslash in front, so a"b becomes "a\"b" and cannot end the string early.
std::string Quote(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

// Owns the open PCM handle and, for our own device names, the configuration it was opened from.
// Lengths and delays count frames, not bytes; failures come back as the codes of Recover.
class AlsaBackend : public Backend {
 public:
  AlsaBackend(snd_pcm_t* pcm, snd_config_t* config, bool capture, int blockAlign, snd_pcm_uframes_t period,
              unsigned rate, std::int64_t infileFrames)
      : m_pcm(pcm),
        m_config(config),
        m_bCapture(capture),
        m_nBlockAlign(blockAlign),
        m_nPeriod(period),
        m_nRate(rate),
        m_nInfileFrames(infileFrames),
        m_bSilence8(false) {}
  ~AlsaBackend() override {
    // Dropping first discards what is still queued, so closing does not wait for it to play. The
    // configuration goes last, after the handle opened from it.
    snd_pcm_drop(m_pcm);
    snd_pcm_close(m_pcm);
    if (m_config) snd_config_delete(m_config);
  }

  void SetSilence8(bool b) { m_bSilence8 = b; }
  void SetTakesAtOnce(bool b) { m_bAtOnce = b; }
  bool TakesAtOnce() const override { return m_bAtOnce; }

  // May take fewer frames than offered, never more than a period. The caller has to advance by the
  // returned count times the block size.
  long Write(const BYTE* p, long n) override {
    const snd_pcm_sframes_t r = snd_pcm_writei(m_pcm, p, std::min<snd_pcm_uframes_t>(n, m_nPeriod));
    if (r >= 0) return static_cast<long>(r);
    return Recover(static_cast<int>(r));
  }

  long Read(BYTE* p, long n) override {
    const snd_pcm_sframes_t r = snd_pcm_readi(m_pcm, p, std::min<snd_pcm_uframes_t>(n, m_nPeriod));
    if (r < 0) return Recover(static_cast<int>(r));
    // The file plugin leaves stale frames once its input file has ended:
    // past the end of an infile the device records silence.
    if (m_nInfileFrames >= 0) {
      // The number of frames in this block that still come from the file. With 1000 frames in the
      // file, 960 already read and r = 882, from is 40 and frames 40 to 881 are overwritten.
      // Silence is 0x80 for unsigned 8-bit samples and 0 for 16-bit ones.
      const std::int64_t from = std::max<std::int64_t>(0, m_nInfileFrames - m_nRead);
      if (from < r)
        std::memset(p + from * m_nBlockAlign, m_bSilence8 ? 0x80 : 0,
                    static_cast<size_t>((r - from) * m_nBlockAlign));
    }
    m_nRead += r;
    return static_cast<long>(r);
  }

  long Delay(bool allWritten) override {
    const snd_pcm_state_t st = snd_pcm_state(m_pcm);
    if (st == SND_PCM_STATE_XRUN) return Recover(-EPIPE);
    if (st == SND_PCM_STATE_DISCONNECTED) return kFailed;
    // A sound shorter than the start threshold of one period would otherwise wait in the buffer
    // for ever, since no further write will come to start it.
    if (st == SND_PCM_STATE_PREPARED && allWritten) snd_pcm_start(m_pcm);
    snd_pcm_sframes_t d = 0;
    const int e = snd_pcm_delay(m_pcm, &d);
    if (e < 0) return Recover(e);
    // ALSA can report a negative delay around an underrun; callers get 0 then.
    return static_cast<long>(std::max<snd_pcm_sframes_t>(0, d));
  }

  // After a drop the stream accepts no frames until it is prepared again. The drop also ends a
  // pause, so the flag must go with it, or a later Pause(false) would try to resume a stream that
  // is not paused.
  void Drop() override {
    snd_pcm_drop(m_pcm);
    snd_pcm_prepare(m_pcm);
    m_bPaused = false;
  }

  void Pause(bool on) override {
    // Pausing is possible only while running; before the first write the
    // device thread simply writes nothing.
    if (on && snd_pcm_state(m_pcm) == SND_PCM_STATE_RUNNING) {
      // The flag is set only if the device accepted the pause; one that cannot pause plays on, and
      // the matching resume then does nothing.
      m_bPaused = snd_pcm_pause(m_pcm, 1) == 0;
    } else if (!on && m_bPaused) {
      snd_pcm_pause(m_pcm, 0);
      m_bPaused = false;
    }
  }

  // Capture needs this explicit start: its threshold is twice the buffer, which a read of at most
  // one period never reaches. ALSA starts only a prepared stream.
  void Start() override {
    if (snd_pcm_state(m_pcm) != SND_PCM_STATE_PREPARED) snd_pcm_prepare(m_pcm);
    snd_pcm_start(m_pcm);
  }
  void Stop() override {
    snd_pcm_drop(m_pcm);
    snd_pcm_prepare(m_pcm);
  }

  // Half a period in milliseconds, at least 1: with 882 frames at 44100 Hz, 500 * 882 / 44100 =
  // 10.
  int PollMs() override { return std::max(1, static_cast<int>(500 * m_nPeriod / m_nRate)); }

 private:
  // Turns an ALSA error into kXrun, when the stream was repaired and work can go on, or kFailed,
  // when it was not. snd_pcm_recover leaves the stream prepared after an overrun or underrun;
  // playback then restarts through new writes, but capture has to be started by hand.
  long Recover(int err) {
    if (err == -ENODEV) return kFailed;
    if (snd_pcm_recover(m_pcm, err, 1) < 0) return kFailed;
    if (m_bCapture) snd_pcm_start(m_pcm);
    return kXrun;
  }

  snd_pcm_t* m_pcm;
  snd_config_t* m_config;
  bool m_bCapture;
  int m_nBlockAlign;
  snd_pcm_uframes_t m_nPeriod;
  unsigned m_nRate;
  std::int64_t m_nInfileFrames;  // −1: not an infile
  std::int64_t m_nRead = 0;
  bool m_bSilence8;
  bool m_bAtOnce = false;
  bool m_bPaused = false;
};

// The in-memory configuration for our own names; empty for ALSA names.
std::string ConfigFor(const std::string& name, bool capture, std::string& infile) {
  if (name == "null") return "pcm.zarnsp { type null }";
  if (name.rfind("file:", 0) == 0)
    return "pcm.zarnsp { type file slave.pcm { type null } file " + Quote(name.substr(5)) +
           " format raw perm 0644 }";
  // Only the infile side matters here, so anything the plugin would write goes to /dev/null. The
  // path is handed back for the caller's size check; for other names infile stays untouched.
  if (name.rfind("infile:", 0) == 0) {
    infile = name.substr(7);
    return "pcm.zarnsp { type file slave.pcm { type null } file \"/dev/null\" infile " + Quote(infile) +
           " format raw }";
  }
  return std::string();
}

}  // namespace

// Checks the name, opens the device, fixes the format, sets the start rules and only then hands
// the handle to a backend. On failure out is left alone and detail holds a text for the user.
MMRESULT OpenAlsaBackend(const std::string& name, bool bCapture, const tWAVEFORMATEX& fmt,
                         std::unique_ptr<Backend>& out, std::string& detail) {
  InstallQuietHandler();
  const snd_pcm_stream_t stream = bCapture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
  if (!AudioCheckDeviceName(name, bCapture, detail)) return MMSYSERR_BADDEVICEID;
  std::string infile;
  const std::string text = ConfigFor(name, bCapture, infile);
  std::int64_t infileFrames = -1;
  if (!infile.empty()) {
    struct stat st {};
    if (stat(infile.c_str(), &st) != 0) {
      detail = infile + ": " + std::strerror(errno);
      return MMSYSERR_BADDEVICEID;
    }
    // A trailing partial frame is not counted: 1001 bytes at 4 bytes a frame give 250. The block
    // size must not be 0.
    infileFrames = static_cast<std::int64_t>(st.st_size) / fmt.nBlockAlign;
  }
  snd_pcm_t* pcm = nullptr;
  snd_config_t* config = nullptr;
  int e;
  if (!text.empty()) {
    snd_input_t* in = nullptr;
    e = snd_input_buffer_open(&in, text.c_str(), static_cast<ssize_t>(text.size()));
    if (e >= 0) {
      // The text is loaded into a fresh, empty tree. The input is closed whether or not loading
      // worked, and the tree stays allocated for the backend to delete.
      e = snd_config_top(&config);
      if (e >= 0) e = snd_config_load(config, in);
      snd_input_close(in);
    }
    // The name has to match the pcm.zarnsp entry that ConfigFor writes.
    if (e >= 0) e = snd_pcm_open_lconf(&pcm, "zarnsp", stream, SND_PCM_NONBLOCK, config);
  } else {
    e = snd_pcm_open(&pcm, name.c_str(), stream, SND_PCM_NONBLOCK);
  }
  if (e < 0) {
    if (config) snd_config_delete(config);
    // ALSA's "No such file or directory" for its default device means there
    // is no card behind it.
    if (text.empty() && (e == -ENOENT || e == -ENODEV) && !AudioHasSoundCard()) {
      detail = "no sound card was found";
      return MMSYSERR_NODRIVER;
    }
    detail = snd_strerror(e);
    return MapOpenError(e);
  }
  // Until the backend is built nobody owns the handle and the configuration, so each early return
  // after a successful open has to go through here.
  auto fail = [&](int err, MMRESULT code, const char* what) {
    detail = std::string(what) + ": " + snd_strerror(err);
    snd_pcm_close(pcm);
    if (config) snd_config_delete(config);
    return code;
  };
  // Non-blocking mode served only the open; Write and Read count on blocking calls.
  snd_pcm_nonblock(pcm, 0);
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_hw_params_any(pcm, hw);
  if ((e = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
    return fail(e, WAVERR_BADFORMAT, "interleaved access refused");
  if ((e = snd_pcm_hw_params_set_format(
           pcm, hw, fmt.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE)) < 0)
    return fail(e, WAVERR_BADFORMAT,
                fmt.wBitsPerSample == 8 ? "8-bit samples refused" : "16-bit samples refused");
  if ((e = snd_pcm_hw_params_set_channels(pcm, hw, fmt.nChannels)) < 0)
    return fail(e, WAVERR_BADFORMAT, "channel count refused");
  // Asks for exactly this rate, with no nearest match, so a device that cannot run at it is
  // refused.
  if ((e = snd_pcm_hw_params_set_rate(pcm, hw, fmt.nSamplesPerSec, 0)) < 0)
    return fail(e, WAVERR_BADFORMAT, "sample rate refused");
  // Both times are wishes that ALSA may round; the sizes really granted are read back below. At
  // 44100 Hz a 20 ms period is 882 frames.
  unsigned bufferUs = bCapture ? 500000 : 100000;
  unsigned periodUs = 20000;
  snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferUs, nullptr);
  snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodUs, nullptr);
  if ((e = snd_pcm_hw_params(pcm, hw)) < 0) return fail(e, WAVERR_BADFORMAT, "format refused");
  snd_pcm_uframes_t period = 0, buffer = 0;
  snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
  snd_pcm_hw_params_get_buffer_size(hw, &buffer);
  // A period of 0 would make Write and Read transfer nothing.
  if (period == 0) period = 1024;
  snd_pcm_sw_params_t* sw;
  snd_pcm_sw_params_alloca(&sw);
  snd_pcm_sw_params_current(pcm, sw);
  snd_pcm_sw_params_set_avail_min(pcm, sw, period);
  // Playback starts once a period is waiting (or when nothing more is
  // queued); capture starts on request.
  snd_pcm_sw_params_set_start_threshold(pcm, sw, bCapture ? buffer * 2 : period);
  if ((e = snd_pcm_sw_params(pcm, sw)) < 0) return fail(e, MMSYSERR_ERROR, "software parameters refused");
  if ((e = snd_pcm_prepare(pcm)) < 0) return fail(e, MMSYSERR_ERROR, "prepare failed");
  // From here on the backend's destructor closes the handle and deletes the configuration, so fail
  // must not be used any more.
  auto backend = std::make_unique<AlsaBackend>(pcm, config, bCapture, fmt.nBlockAlign, period,
                                               fmt.nSamplesPerSec, infileFrames);
  backend->SetSilence8(fmt.wBitsPerSample == 8);
  // Our own null and file devices discard into nothing or a file: no clock.
  backend->SetTakesAtOnce(!bCapture && !text.empty());
  out = std::move(backend);
  return MMSYSERR_NOERROR;
}

}  // namespace audio

bool AudioHasSoundCard() {
  audio::InstallQuietHandler();
  // Starting from -1 asks for the first card. With no card the call still succeeds but leaves -1,
  // hence both tests.
  int card = -1;
  return snd_card_next(&card) == 0 && card >= 0;
}

// Fills why only when it refuses. Names other than file: and infile: pass unchecked, so a wrong
// ALSA name shows up at the open.
bool AudioCheckDeviceName(const std::string& name, bool bCapture, std::string& why) {
  const bool file = name.rfind("file:", 0) == 0, infile = name.rfind("infile:", 0) == 0;
  if (!bCapture && infile) {
    why = name + ": an infile device only records; play into a file with file:PATH";
    return false;
  }
  // Recording from file:PATH would truncate PATH and record silence.
  if (bCapture && file) {
    why = name + ": a file device only plays; record from a file with infile:PATH";
    return false;
  }
  if (!infile) return true;
  const std::string path = name.substr(7);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    why = name + ": a folder; infile: records the raw frames of a file";
    return false;
  }
  // The file device reads bytes as frames: a wave file's header would be
  // recorded as loud frames.
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    // Twelve bytes hold the RIFF or RF64 mark, a 4-byte size and the WAVE mark at offset 8. A
    // shorter file cannot match and is accepted as raw frames.
    char head[12] = {};
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (n == sizeof head && (std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0) &&
        std::memcmp(head + 8, "WAVE", 4) == 0) {
      why = name + ": a wave file; infile: records raw frames (sox FILE -t raw FILE.raw makes them)";
      return false;
    }
  }
  return true;
}

// Returns an empty list when ALSA gives no hints. The hint array ends with a null pointer.
std::vector<AudioDeviceInfo> AudioListDevices(bool bCapture) {
  audio::InstallQuietHandler();
  std::vector<AudioDeviceInfo> list;
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0 || hints == nullptr) return list;
  for (void** h = hints; *h; ++h) {
    char* name = snd_device_name_get_hint(*h, "NAME");
    char* desc = snd_device_name_get_hint(*h, "DESC");
    char* io = snd_device_name_get_hint(*h, "IOID");
    // A missing IOID means the device works in both directions, so it is listed for playback and
    // for recording.
    const bool ok = name && (io == nullptr || std::strcmp(io, bCapture ? "Input" : "Output") == 0);
    if (ok) {
      std::string d = desc ? desc : "";
      // Descriptions can span several lines; joined with spaces they fit one list entry.
      std::replace(d.begin(), d.end(), '\n', ' ');
      list.push_back({name, d});
    }
    // The hint strings are allocated for the caller and must be freed one by one; free accepts the
    // null ones.
    std::free(name);
    std::free(desc);
    std::free(io);
  }
  snd_device_name_free_hint(hints);
  return list;
}
