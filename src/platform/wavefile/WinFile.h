// Plain byte files of the wave-file library: CWinFile (buffered POSIX file,
// the base of CWaveFile) and CDetFile (the declicker's marks file, one byte
// per sample). Not thread-safe: one thread at a time per object. Every
// operation may block on the disk; only the first Open allocates (the
// buffer).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/core/Exception.h"
#include "platform/core/String.h"

class CWinFile {
 public:
  // Open modes. They combine as bits: 4098 = create | readWrite, 6 = readWrite
  // | existing ("write into what is there, whatever it holds").
  enum : int {
    modeRead = 0,
    modeWrite = 1,
    modeReadWrite = 2,
    modeExisting = 4,
    modeCreate = 4096,
  };
  enum : int { begin = 0, current = 1, end = 2 };

  CWinFile();
  CWinFile(const CWinFile&) = delete;
  CWinFile& operator=(const CWinFile&) = delete;
  // Closes the file; a write error found then is lost (call Close to see it).
  virtual ~CWinFile();

  // Opens (mode bits above; create truncates, existing creates a missing file
  // without truncating one that is there). Non-zero on success; on failure
  // GetErrorText() names the file and the reason.
  virtual int Open(const char* name, int mode);
  // Writes what is buffered and closes. Non-zero when every write reached the
  // file; 0 after a write error (GetErrorText() says which).
  virtual int Close();

  // Bytes at the current position; returns the count moved (short at the end
  // of the file or on an error). Writes below 4 KiB are gathered in a buffer
  // (a disk error in them shows in the next write and in Close); larger ones
  // reach the file before Write returns.
  int Read(void* p, int nBytes);
  int Write(const void* p, int nBytes);
  // Byte position; origin begin/current/end. Returns the new position, −1
  // when closed or the target is negative.
  std::int64_t Seek(std::int64_t off, int origin);
  std::int64_t GetPosition() const { return m_bytePos; }
  // Size in bytes, writes still in the buffer included.
  std::int64_t GetFileSize() const { return m_size; }

  // Safe mode: every write goes straight to the file (so a failing write is
  // reported by the call that made it) and Close syncs the file to the disk.
  // Off by default. Returns the previous setting.
  int SetSafe(int on);
  int GetSafe() const { return m_bSafe; }
  // Write-behind: writes of any size are gathered and reach the file in runs
  // that end on multiples of 256 KiB of the file (the system writes those
  // fastest, in whole pages); a disk error shows as a short count in the
  // write that fills a run, and in Close. For a writer that streams a file
  // from start to end. Off by default (safe mode overrides it); a change
  // writes what is gathered. Returns the previous setting.
  int SetWriteBehind(int on);

  int IsOpen() const { return m_fd >= 0; }
  // The name given to Open; empty when closed.
  const CString& GetName() const { return m_strName; }
  // "NAME: reason" of the last failure; empty when none.
  const CString& GetErrorText() const { return m_strError; }
  // The reason alone and the system error number (0 when the reason is not
  // one of the system's).
  const CString& GetErrorReason() const { return m_strReason; }
  int GetErrorNumber() const { return m_nErrno; }
  // The exception a caller throws for the last failure:
  // CFileException(genericException, errno, name, reason).
  CFileException MakeException() const;

 protected:
  // Positioned I/O through the buffer. Return the bytes moved.
  std::int64_t ReadAt(std::int64_t off, void* p, std::int64_t n);
  std::int64_t WriteAt(std::int64_t off, const void* p, std::int64_t n);
  // Writes the buffer out; false after a write error.
  bool FlushWrites();
  bool Truncate(std::int64_t size);
  void SetError(const char* reason, int err = 0);
  // A failure before the file was opened, naming it.
  void SetOpenError(const char* name, const char* reason);
  void ClearError();
  bool Writable() const { return m_bWritable; }
  // A write failed since Open (Close then returns 0).
  bool WriteFailed() const { return m_bWriteFailed; }

 private:
  std::int64_t RawRead(std::int64_t off, void* p, std::int64_t n);
  std::int64_t RawWrite(std::int64_t off, const void* p, std::int64_t n);
  std::int64_t WriteBehind(std::int64_t off, const std::uint8_t* p, std::int64_t n);

  int m_fd = -1;
  CString m_strName;
  bool m_bWritable = false;
  int m_bSafe = 0;
  int m_bWriteBehind = 0;
  std::int64_t m_size = 0;
  std::int64_t m_bytePos = 0;

  // One buffer (256 KiB, made by the first Open), either a read cache or a
  // run of writes not yet made.
  std::unique_ptr<std::uint8_t[]> m_buf;
  std::int64_t m_bufOff = 0;
  std::int64_t m_bufLen = 0;
  bool m_bDirty = false;
  bool m_bWriteFailed = false;

  CString m_strError;
  CString m_strErrorFile;  // kept after Close, for MakeException
  CString m_strReason;
  int m_nErrno = 0;
};

// The declicker's marks file: a plain byte file, one byte per sample (per
// frame for stereo). Positions and lengths are bytes, which are samples.
class CDetFile : public CWinFile {
 public:
  // Length in marks (bytes).
  int GetDataLength() const { return static_cast<int>(GetFileSize()); }
};
