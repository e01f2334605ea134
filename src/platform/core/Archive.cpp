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
// 0xFFFE; else 0xFF, 0xFFFF and a 32-bit length. Then the characters. The
// 16-bit value 0xFFFE is never a length: after 0xFF it marks a string of
// UTF-16 code units, whose length form follows.
CArchive& CArchive::operator<<(const CString& s) {
  const auto n = static_cast<std::uint32_t>(s.GetLength());
  checkStoring();
  if (n < 0xFF) {
    putLE(n, 1);
  } else if (n < 0xFFFE) {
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

std::uint64_t CArchive::readStringLength(bool& bWide) {
  bWide = false;
  std::uint64_t n = getLE(1);
  if (n != 0xFF) return n;
  n = getLE(2);
  if (n == 0xFFFE) {
    bWide = true;
    n = getLE(1);
    if (n != 0xFF) return n;
    n = getLE(2);
  }
  if (n != 0xFFFF) return n;
  n = getLE(4);
  if (n == 0xFFFFFFFFu) n = getLE(8);
  return n;
}

namespace {
void appendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}
}  // namespace

CArchive& CArchive::operator>>(CString& s) {
  bool bWide = false;
  std::uint64_t n = readStringLength(bWide);
  // A CString holds at most INT_MAX characters; a larger length is corrupt data.
  if (n > 0x7FFFFFFFu) throw CArchiveException(CArchiveException::badIndex, m_pFile->GetFilePath());
  // Read in pieces so that a corrupt length cannot ask for gigabytes up front.
  std::string text;
  if (!bWide) {
    char chunk[4096];
    while (n > 0) {
      const UINT k = n < sizeof chunk ? static_cast<UINT>(n) : static_cast<UINT>(sizeof chunk);
      ReadExact(chunk, k);
      text.append(chunk, k);
      n -= k;
    }
  } else {
    // UTF-16LE code units, kept as UTF-8; an unpaired surrogate becomes U+FFFD.
    std::uint32_t high = 0;
    for (; n > 0; --n) {
      const auto u = static_cast<std::uint32_t>(getLE(2));
      if (u >= 0xD800 && u < 0xDC00) {
        if (high) appendUtf8(text, 0xFFFD);
        high = u;
        continue;
      }
      if (u >= 0xDC00 && u < 0xE000) {
        appendUtf8(text, high ? 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00) : 0xFFFD);
        high = 0;
        continue;
      }
      if (high) appendUtf8(text, 0xFFFD);
      high = 0;
      appendUtf8(text, u);
    }
    if (high) appendUtf8(text, 0xFFFD);
  }
  s = CString(std::move(text));
  return *this;
}
