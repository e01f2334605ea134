#include "platform/core/Archive.h"

#include <cstring>
#include <vector>

CArchive::CArchive(CFile* pFile, UINT nMode) : m_pFile(pFile), m_nMode(nMode) {}

void CArchive::checkStoring() const {
  if (!IsStoring()) throw CArchiveException(CArchiveException::readOnly, m_pFile->GetFilePath());
}

void CArchive::checkLoading() const {
  if (!IsLoading()) throw CArchiveException(CArchiveException::writeOnly, m_pFile->GetFilePath());
}

UINT CArchive::Read(void* p, UINT n) {
  checkLoading();
  return m_pFile->Read(p, n);
}

void CArchive::Write(const void* p, UINT n) {
  checkStoring();
  m_pFile->Write(p, n);
}

void CArchive::ReadExact(void* p, UINT n) {
  if (Read(p, n) != n) throw CArchiveException(CArchiveException::endOfFile, m_pFile->GetFilePath());
}

CArchive& CArchive::putLE(std::uint64_t v, int bytes) {
  std::uint8_t b[8];
  for (int i = 0; i < bytes; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  Write(b, static_cast<UINT>(bytes));
  return *this;
}

std::uint64_t CArchive::getLE(int bytes) {
  std::uint8_t b[8];
  ReadExact(b, static_cast<UINT>(bytes));
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(b[i]) << (8 * i);
  return v;
}

CArchive& CArchive::operator<<(float v) {
  std::uint32_t u;
  std::memcpy(&u, &v, 4);
  return putLE(u, 4);
}

CArchive& CArchive::operator<<(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, 8);
  return putLE(u, 8);
}

CArchive& CArchive::operator>>(float& v) {
  const auto u = static_cast<std::uint32_t>(getLE(4));
  std::memcpy(&v, &u, 4);
  return *this;
}

CArchive& CArchive::operator>>(double& v) {
  const std::uint64_t u = getLE(8);
  std::memcpy(&v, &u, 8);
  return *this;
}

// Strings: a 1-byte length below 0xFF; else 0xFF and a 16-bit length below
// 0xFFFF; else 0xFF, 0xFFFF and a 32-bit length. Then the characters.
CArchive& CArchive::operator<<(const CString& s) {
  const auto n = static_cast<std::uint32_t>(s.GetLength());
  checkStoring();
  if (n < 0xFF) {
    putLE(n, 1);
  } else if (n < 0xFFFF) {
    putLE(0xFF, 1);
    putLE(n, 2);
  } else {
    putLE(0xFF, 1);
    putLE(0xFFFF, 2);
    putLE(n, 4);
  }
  Write(s.GetString(), n);
  return *this;
}

CArchive& CArchive::operator>>(CString& s) {
  std::uint32_t n = static_cast<std::uint32_t>(getLE(1));
  if (n == 0xFF) {
    n = static_cast<std::uint32_t>(getLE(2));
    if (n == 0xFFFF) n = static_cast<std::uint32_t>(getLE(4));
  }
  // Read in pieces so that a corrupt length cannot ask for gigabytes up front.
  std::string text;
  char chunk[4096];
  while (n > 0) {
    const UINT k = n < sizeof chunk ? n : static_cast<UINT>(sizeof chunk);
    ReadExact(chunk, k);
    text.append(chunk, k);
    n -= k;
  }
  s = CString(std::move(text));
  return *this;
}
