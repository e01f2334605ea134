// CFile over a POSIX file descriptor and CMemFile over a byte vector: the byte
// streams under archives. Not thread-safe; one owner at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/Exception.h"

struct CFileStatus {
  std::int64_t m_size = 0;
  std::int64_t m_mtime = 0;
};

class CFile {
 public:
  enum OpenFlags : UINT {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    modeCreate = 0x1000,
    modeNoTruncate = 0x2000,
    // Accepted and ignored: POSIX has no share modes, and files are binary.
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeNoInherit = 0x0080,
    typeText = 0x4000,
    typeBinary = 0x8000,
  };
  enum SeekPosition { begin = 0, current = 1, end = 2 };

  CFile() = default;
  // Opens or throws CFileException naming the file.
  CFile(const char* name, UINT flags);
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;
  virtual ~CFile();

  // Opens; on failure returns FALSE and fills *pError when given.
  virtual BOOL Open(const char* name, UINT flags, CFileException* pError = nullptr);
  virtual void Close();
  // Reads up to n bytes; returns the count (0 at the end). Throws on I/O errors.
  virtual UINT Read(void* p, UINT n);
  // Writes all n bytes or throws CFileException.
  virtual void Write(const void* p, UINT n);
  virtual std::int64_t Seek(std::int64_t off, UINT from);
  virtual std::int64_t GetPosition() const;
  virtual std::int64_t GetLength() const;
  virtual void SetLength(std::int64_t n);
  virtual void Flush() {}
  virtual CString GetFilePath() const { return m_strFileName; }
  bool IsOpen() const { return m_fd >= 0; }

  // TRUE when the file system reports a status for the path.
  static BOOL GetStatus(const char* name, CFileStatus& status);

 protected:
  [[noreturn]] void ThrowErrno(int cause) const;

  int m_fd = -1;
  CString m_strFileName;
};

class CMemFile : public CFile {
 public:
  CMemFile() = default;
  // Reads from and writes to the given bytes, which must outlive the file.
  explicit CMemFile(std::vector<std::uint8_t>* pBytes) : m_pBytes(pBytes) {}

  BOOL Open(const char*, UINT, CFileException* = nullptr) override { return FALSE; }
  void Close() override {}
  UINT Read(void* p, UINT n) override;
  void Write(const void* p, UINT n) override;
  std::int64_t Seek(std::int64_t off, UINT from) override;
  std::int64_t GetPosition() const override { return static_cast<std::int64_t>(m_pos); }
  std::int64_t GetLength() const override { return static_cast<std::int64_t>(bytes().size()); }
  void SetLength(std::int64_t n) override { bytesRef().resize(static_cast<size_t>(n)); }
  const std::vector<std::uint8_t>& GetBytes() const { return bytes(); }

 private:
  const std::vector<std::uint8_t>& bytes() const { return m_pBytes ? *m_pBytes : m_own; }
  std::vector<std::uint8_t>& bytesRef() { return m_pBytes ? *m_pBytes : m_own; }

  std::vector<std::uint8_t>* m_pBytes = nullptr;
  std::vector<std::uint8_t> m_own;
  size_t m_pos = 0;
};
