// CArchive: little-endian binary storage of values over a CFile (disk or memory).
// Writing to a loading archive or reading from a storing one throws
// CArchiveException (readOnly / writeOnly); reading past the end throws
// CArchiveException::endOfFile. One thread at a time.
#pragma once

#include <cstdint>

#include "platform/core/File.h"

class CArchive {
 public:
  enum Mode { store = 0, load = 1 };

  // The file must outlive the archive; the archive does not close it.
  CArchive(CFile* pFile, UINT nMode);
  CArchive(const CArchive&) = delete;
  CArchive& operator=(const CArchive&) = delete;

  BOOL IsLoading() const { return m_nMode == load; }
  BOOL IsStoring() const { return m_nMode == store; }
  CFile* GetFile() const { return m_pFile; }
  void Flush() { m_pFile->Flush(); }
  void Close() { Flush(); }

  // Raw bytes. Read returns the count actually read (no exception at the end).
  UINT Read(void* p, UINT n);
  void Write(const void* p, UINT n);
  // Reads exactly n bytes or throws endOfFile.
  void ReadExact(void* p, UINT n);

  CArchive& operator<<(std::int8_t v) { return putLE(static_cast<std::uint8_t>(v), 1); }
  CArchive& operator<<(std::uint8_t v) { return putLE(v, 1); }
  CArchive& operator<<(char v) { return putLE(static_cast<std::uint8_t>(v), 1); }
  CArchive& operator<<(bool v) { return putLE(v ? 1u : 0u, 1); }
  CArchive& operator<<(std::int16_t v) { return putLE(static_cast<std::uint16_t>(v), 2); }
  CArchive& operator<<(std::uint16_t v) { return putLE(v, 2); }
  CArchive& operator<<(std::int32_t v) { return putLE(static_cast<std::uint32_t>(v), 4); }
  CArchive& operator<<(std::uint32_t v) { return putLE(v, 4); }
  CArchive& operator<<(std::int64_t v) { return putLE(static_cast<std::uint64_t>(v), 8); }
  CArchive& operator<<(std::uint64_t v) { return putLE(v, 8); }
  CArchive& operator<<(float v);
  CArchive& operator<<(double v);
  // A length prefix, then the characters: 1 byte below 255; 0xFF and 16 bits
  // below 65534; else 0xFF, 0xFFFF and 32 bits. Reading also accepts the
  // 0xFF 0xFFFE form of UTF-16 strings (converted to UTF-8) and the 64-bit
  // length after 0xFFFFFFFF. A length beyond INT_MAX throws badIndex.
  CArchive& operator<<(const CString& s);

  CArchive& operator>>(std::int8_t& v) {
    v = static_cast<std::int8_t>(getLE(1));
    return *this;
  }
  CArchive& operator>>(std::uint8_t& v) {
    v = static_cast<std::uint8_t>(getLE(1));
    return *this;
  }
  CArchive& operator>>(char& v) {
    v = static_cast<char>(getLE(1));
    return *this;
  }
  CArchive& operator>>(bool& v) {
    v = getLE(1) != 0;
    return *this;
  }
  CArchive& operator>>(std::int16_t& v) {
    v = static_cast<std::int16_t>(getLE(2));
    return *this;
  }
  CArchive& operator>>(std::uint16_t& v) {
    v = static_cast<std::uint16_t>(getLE(2));
    return *this;
  }
  CArchive& operator>>(std::int32_t& v) {
    v = static_cast<std::int32_t>(getLE(4));
    return *this;
  }
  CArchive& operator>>(std::uint32_t& v) {
    v = static_cast<std::uint32_t>(getLE(4));
    return *this;
  }
  CArchive& operator>>(std::int64_t& v) {
    v = static_cast<std::int64_t>(getLE(8));
    return *this;
  }
  CArchive& operator>>(std::uint64_t& v) {
    v = getLE(8);
    return *this;
  }
  CArchive& operator>>(float& v);
  CArchive& operator>>(double& v);
  CArchive& operator>>(CString& s);

 private:
  CArchive& putLE(std::uint64_t v, int bytes);
  std::uint64_t getLE(int bytes);
  std::uint64_t readStringLength(bool& bWide);
  void checkStoring() const;
  void checkLoading() const;

  CFile* m_pFile;
  UINT m_nMode;
};
