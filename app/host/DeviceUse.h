// What the sound-card commands (play, record, preview, monitor) share: their
// command-line shape, the device= names, seconds and formats, the keys of a
// terminal, and a processor set up from the catalogue. Main thread.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "app/host/Catalog.h"
#include "app/host/RenderJob.h"
#include "framework/FeedSink.h"
#include "platform/wavefile/WaveFile.h"
#include "platform/wavefile/WaveHeader.h"

namespace host {

// Positionals and name=value settings; --quiet and --help taken out.
struct DeviceArgs {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> settings;  // in the order given
  bool quiet = false;
  bool help = false;
  bool overwrite = false;  // --overwrite: a device's file may replace an existing wave file
};

// Splits the arguments: the first nPositional words without '=' are
// positionals (at most that many), the rest must be name=value, each name
// once; --quiet, --overwrite and --help anywhere. Returns 0 or the exit code
// after printing why.
int ParseDeviceArgs(const std::vector<std::string>& args, const char* usage, size_t nMaxPositional,
                    DeviceArgs& out);

// Takes a setting out of the list; false when it is not there.
bool TakeSetting(DeviceArgs& args, const std::string& name, std::string& value);

// Seconds ≥ 0 as frames at a rate (rounded to the nearest frame).
bool ParseSeconds(const std::string& name, const std::string& value, unsigned rate, long long& frames,
                  std::string& error);
// A whole number in lo … hi.
bool ParseWhole(const std::string& name, const std::string& value, long long lo, long long hi, long long& out,
                std::string& error);

// What play and preview play of a file: its format and length, and the
// range, the loop and the device of start= and end= (seconds into the file),
// loop= (0 or 1) and device=, taken out of args.
struct PlayRange {
  WAVEHEADERSTRUCT header;
  long long total = 0;  // frames in the file
  long long start = 0, end = 0;
  bool loop = false;
  std::string device = "default";
};
// Opens PATH to learn its format, then takes the range settings and selects
// the device; 0, or the exit code with the reason printed (COMMAND, "play",
// names the command in it).
int TakePlayRange(DeviceArgs& args, const std::string& path, const char* command, PlayRange& range);

// The device that playback (CWaveOut, CWavePlaySink) or recording (CWaveIn,
// CWaveRecordFeed) opens next: a name of `zarnsp devices`, a number, or
// "default". False with the reason for a number out of range or a name that
// cannot work that way (file: records nothing, infile: plays nothing and
// reads raw frames only).
bool SelectDevice(const std::string& name, bool bCapture, std::string& error);

// Refuses a device whose file is one of the command's own files (a file:
// device over the input played, an infile: or file: device over OUT: the
// input would be destroyed, or OUT's rename would replace what the device
// wrote), and a file: device over an existing wave file unless overwrite.
// False with the reason.
bool CheckDeviceFile(const std::string& device, const std::vector<std::string>& ownFiles, bool overwrite,
                     std::string& error);

// After a device failed to open (its reason was shown): when there is no
// sound card at all, says where to go from here; returns the exit code, 3.
int DeviceOpenFailed(const std::string& device);

// The format a recording opens the card with, taken out of args: rate=,
// channels= (1 or 2) and bits= (8 or 16), by default 44100 Hz stereo
// 16-bit, and seconds= as frames at that rate (−1 when not given). False
// with the reason for the first value out of range.
bool TakeCaptureFormat(DeviceArgs& args, tWAVEFORMATEX& format, long long& frames, std::string& error);

// Keys typed on a terminal, read one at a time without echo while the
// object lives; inactive when stdin is not a terminal.
class KeyReader {
 public:
  KeyReader();
  ~KeyReader();
  KeyReader(const KeyReader&) = delete;
  KeyReader& operator=(const KeyReader&) = delete;
  bool Active() const { return m_active; }
  // The next key, waiting up to timeoutMs; −1 when none came.
  int Poll(int timeoutMs);

 private:
  bool m_active = false;
  unsigned char m_saved[64] = {};  // the terminal's settings, restored at the end
};

// A processor of the catalogue with its record built from the settings left
// in args (the processor's fields and the entry's options), for a stream of
// the given format (presets need its rate). On success the processor thread
// runs with the feed connected, the record applied and the entry's configure
// hook called; the caller connects the sink. 0 or an exit code after
// printing why.
int StartLiveProcessor(const CatalogEntry& entry, DeviceArgs& args, const WAVEHEADERSTRUCT& format,
                       const std::string& input, CFeed& feed, RenderJob& job, bool useForker = false);

// As above for settings given as name/value pairs, without printing: 0, or
// an exit code with the reason in error. job.quiet is left as it is. With
// useForker the processor's forker runs it where the library has one
// ("CAuto…": dehiss), so that a change the processor cannot take while it
// runs starts a new child in the same stream.
int StartLiveProcessor(const CatalogEntry& entry,
                       const std::vector<std::pair<std::string, std::string>>& settings,
                       const WAVEHEADERSTRUCT& format, const std::string& input, CFeed& feed, RenderJob& job,
                       std::string& error, bool useForker = false);
// Whether the processor takes this record while it runs: it can change it
// live, or it is a forker (which starts a new child for it).
bool TakesLive(CSoundProcessor* processor, CSoundProcessorParams* record);
// Ends job.processor and starts a new one of the same kind with job.params
// and the entry's configure hook, connected to feed; the caller connects
// the sink and starts the run. 0, or an exit code with the reason.
int RestartLiveProcessor(RenderJob& job, CFeed& feed, bool useForker, std::string& error);

// A recording into a wave file (record, monitor OUT) that a full disk or a
// file size limit may cut short: every write reaches the file before Write
// returns, and what reached it is kept as a valid wave file. Write may be
// called on another thread than the rest, one at a time.
class RecordingFile {
 public:
  // Creates PATH (the caller's temporary file); SetHeader follows on File().
  bool Open(const std::string& path, std::string& error);
  CWaveFile& File() { return m_file; }
  // n frames as the file takes them (after SetConvert8, 16-bit for an
  // 8-bit file); false once a write fell short.
  bool Write(const void* p, int n);
  bool Failed() const { return m_failed; }
  // The frames written whole so far.
  long long Frames() const { return m_frames; }
  // Closes the file. After a failed write it is cut to the frames that
  // reached the disk and its header patched to them (rewriting bytes that
  // are there needs no room), so it is a valid file: true with the disk's
  // reason in why. False with the reason when nothing can be kept.
  bool Close(std::string& why);

 private:
  CWaveFile m_file;
  std::string m_path;
  std::atomic<long long> m_frames{0};
  std::atomic<bool> m_failed{false};
  long long m_dataOffset = 0;
  int m_blockAlign = 0;
  std::string m_reason;
};

// Makes every processor created from now on hand its output to its sink in
// blocks of about 20 ms, and the play sink keep at most three of them
// queued, so what is heard follows a change within a quarter second.
void UseShortOutputBlocks(const tWAVEFORMATEX& format);

}  // namespace host
