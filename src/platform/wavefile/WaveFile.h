// Wave files of linear PCM (8 or 16 bits, mono or stereo): CWaveFile, and the
// library's helpers around it (CopyFileWave, ReverseFile, safefloat2int16,
// MCIError).
//
// Counts and positions are sample frames unless a name says bytes. A
// CWaveFile is not thread-safe: one thread at a time per object (a feed's or
// sink's worker thread, typically). Every I/O operation may block on the
// disk. Read, Write, their float forms, Seek and GetData allocate nothing;
// Open, the failure paths, CopyFileWave and ReverseFile may.
//
// Reading walks the RIFF chunks (LIST, fact, cue and unknown chunks are
// skipped, odd sizes honour their pad byte), takes WAVE_FORMAT_EXTENSIBLE
// whose sub-format is PCM, and takes a data chunk whose size field is 0 or
// runs past the end of the file by using the frames present (and saying so
// through the message sink). Anything else it cannot handle is refused by
// Open with a reason naming the file, as is a sample rate outside
// kMinSampleRate … kMaxSampleRate.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/wavefile/WaveHeader.h"
#include "platform/wavefile/WinFile.h"

// Sample rates a file may state (Hz); others are refused by Open and SetHeader.
inline constexpr unsigned kMinSampleRate = 1;
inline constexpr unsigned kMaxSampleRate = 768000;

class CWaveFile : public CWinFile {
 public:
  // Open modes: read; read and write an existing wave file in place; write
  // into an existing file (created when missing, its contents kept until a
  // new header says otherwise, see SetHeader); create or truncate.
  enum : int {
    modeWaveRead = modeRead,
    modeWaveReadWrite = modeReadWrite,
    modeWaveWriteExisting = modeReadWrite | modeExisting,
    modeWaveCreate = modeCreate | modeReadWrite,
  };

  CWaveFile();
  ~CWaveFile() override;

  // Opens in one of the modes above (0, 2, 6, 4098). Non-zero on success;
  // on failure GetErrorText() is "NAME: reason" and MakeException() gives the
  // CFileException to throw. Position 0 afterwards.
  int Open(const char* name, int mode) override;
  // Completes the RIFF and data sizes of a file that was written (and the pad
  // byte of an odd-sized data chunk), then closes. Non-zero on success, 0
  // when a write failed (GetErrorText() says why). The convert and
  // write-to-block settings survive for the next Open.
  int Close() override;

  // Reads up to n frames at the current position into p; returns the frames
  // read (fewer at the end of the data, 0 after it). With SetConvert8 on an
  // 8-bit file the frames delivered are 16-bit: sample = (u8 − 128) << 8.
  virtual int Read(void* p, int n);
  // Writes n frames at the current position, overwriting and extending the
  // data; returns the frames written, short on a disk error (never throws).
  // With SetConvert8 on an 8-bit file p holds 16-bit frames, stored as
  // (s16 >> 8) + 128 (the arithmetic shift rounds toward minus infinity).
  // With SetWriteToBlock on, frames outside the block are dropped but counted.
  virtual int Write(const void* p, int n);
  // Frames as 32-bit floats in the 16-bit sample scale (−32768 … 32767, no
  // normalisation) whatever the file's width; 8-bit samples read as
  // (u8 − 128) · 256. WriteFloat stores through safefloat2int16 (and, for an
  // 8-bit file, then as Write does).
  virtual int ReadFloat(void* p, int n);
  virtual int WriteFloat(const void* p, int n);
  // Moves to a frame: origin 0 absolute, 1 relative to the current frame, 2
  // relative to the end of the data. The target is clamped to 0 … data
  // length. Returns the new position, −1 when closed or the origin is bad.
  virtual int Seek(int pos, int origin);
  // The current frame. After frames dropped by write-to-block it may lie
  // past the data length.
  virtual int GetCurPos();
  // Frames of data; a file of more than INT_MAX frames reports INT_MAX here
  // (GetTotalFrames64 gives the true count).
  virtual int GetTotalFrames();
  std::int64_t GetTotalFrames64() const { return m_dataFrames; }
  // The name the file was opened with; empty when closed.
  virtual CString GetFileName();

  // Frames of data (as GetTotalFrames).
  int GetDataLength() { return GetTotalFrames(); }
  // Byte offset of the first sample: 44 for every file this library writes,
  // more for files with chunks before the data; 0 before a header exists.
  int GetHeaderSize() const { return m_bHasFormat ? static_cast<int>(m_dataOff) : 0; }

  // The canonical 44-byte header of the data as read (real = false: with the
  // 16-bit view of SetConvert8, 16 bits, doubled block align, byte rate and
  // data size) or as stored (real = true). The format tag is PCM also for
  // an extensible file. A file without a header yet gives an empty header.
  void GetHeader(void* hdr, bool real = false);
  WAVEHEADERSTRUCT GetHeader(bool real = false);
  // The format of GetHeader(false).
  tWAVEFORMATEX GetWaveFormatEx();
  // Gives a writable file its format (PCM, 8 or 16 bits, 1 or 2 channels,
  // a rate above 0; block align and byte rate are recomputed, the data size
  // field is ignored). When the file already holds data of that format
  // behind a 44-byte header, or in mode 2 behind any header, the data stay
  // (so a header copied at the end of a run loses nothing); otherwise a
  // 44-byte header is written at once, the data start empty at frame 0, and
  // what lay in the file past the data then written is dropped by Close.
  // Non-zero on success.
  int SetHeader(const WAVEHEADERSTRUCT& hdr);
  int SetHeader(const WAVEHEADERSTRUCT* hdr) { return hdr ? SetHeader(*hdr) : 0; }
  // Empties the data of a writable file that has a format: 0 frames,
  // position 0; what lay in the file is dropped by Close. Non-zero on success.
  int ClearData();
  // Whether the file's fmt chunk was WAVE_FORMAT_EXTENSIBLE.
  bool IsExtensible() const { return m_bExtensible; }

  // Non-zero: an 8-bit file is read and written as 16-bit frames (see Read).
  // No effect on 16-bit files. Returns the previous setting.
  int SetConvert8(int on);
  int GetConvert8() const { return m_bConvert8; }

  // Per-channel minimum and maximum over every step-th frame of the count
  // frames from start (cut at the end of the data). Sample values are those
  // Read delivers (bFileValues = 0) or the file's own (8-bit: 0 … 255). mins
  // and maxs hold one value per channel and are left alone when no frame was
  // examined. Returns the frames examined; the position does not move.
  int GetData(int start, int step, int count, int* mins, int* maxs, int bFileValues);

  // While on, writes land only in frames [from, to) (to < 0: no upper limit);
  // frames of a write outside the block are discarded but counted as written.
  void SetWriteToBlock(int on, int from, int to);

  // Gives dst the stored header of src. Non-zero on success.
  static int CopyHeader(CWaveFile* src, CWaveFile* dst);
  // Makes a new, empty, unique file in $TMPDIR (default /tmp) and returns its
  // name; the caller deletes it. Empty on failure. Any thread.
  static CString GetTempName();

 private:
  friend int CopyFileWave(CWaveFile* src, CWaveFile* dst, int start, int count);
  friend int ReverseFile(int from, int to, CWaveFile* file, void* parent);

  void ResetState();
  bool ParseHeader(bool quiet);
  bool WriteCanonicalHeader();
  bool Converting() const { return m_bConvert8 && m_hdr.bitsPerSample == 8; }
  int FileBlock() const { return m_hdr.blockAlign; }
  int Samples() const { return m_hdr.channels; }
  // Raw frames of the file's own width.
  std::int64_t ReadRaw(std::int64_t frame, void* p, std::int64_t n);
  std::int64_t WriteRaw(std::int64_t frame, const void* p, std::int64_t n);
  // Writes n raw frames at the current position, applying write-to-block.
  int WriteFramesAtPos(const std::uint8_t* p, int n);
  template <class Encode>
  int WriteConverted(int n, int srcFrameBytes, Encode encode);

  WAVEHEADERSTRUCT m_hdr;  // the stored format; dataSize kept in step on write
  bool m_bHasFormat = false;
  bool m_bExtensible = false;
  bool m_bDataIsLast = true;       // nothing worth keeping follows the data
  bool m_bCanonical = false;       // the file starts with our 44-byte header
  bool m_bSizesDirty = false;      // the RIFF and data sizes need patching
  std::int64_t m_dataOff = 0;      // bytes
  std::int64_t m_dataFrames = 0;   // frames of data
  std::int64_t m_origDataEnd = 0;  // byte end of the data as found at Open
  std::int64_t m_pos = 0;          // frames
  int m_nMode = 0;
  int m_bConvert8 = 0;
  int m_bBlock = 0;
  std::int64_t m_blockFrom = 0;
  std::int64_t m_blockTo = -1;
  std::vector<std::uint8_t> m_scratch;  // conversions, gap fills and scans
};

// Copies count frames (−1: to the end) of src from frame start to dst at its
// current position, as stored (no conversion). dst takes src's header when it
// has none; otherwise their block aligns must match. Returns frames copied.
int CopyFileWave(CWaveFile* src, CWaveFile* dst, int start, int count);
// Reverses frames from … to (inclusive, cut at the end of the data) of a file
// open for writing, in place; the position does not move. parent would own a
// progress window and is not used. Non-zero on success (an empty range is
// one).
int ReverseFile(int from, int to, CWaveFile* file, void* parent);
// Float to 16 bits: clamps to −32768 … 32767, then truncates toward zero.
// NaN gives 0. Inline and without branches: the per-sample loops of the
// processors use it, and loops over it vectorise.
inline short safefloat2int16(float x) {
  float c = x >= 32767.0f ? 32767.0f : x;
  c = c <= -32768.0f ? -32768.0f : c;
  c = x == x ? c : 0.0f;
  return static_cast<short>(static_cast<int>(c));
}
// Reports a multimedia error code to the user through the message sink
// (stop icon). Any thread.
void MCIError(int code);
