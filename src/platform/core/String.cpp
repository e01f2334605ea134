/*
 * Implements formatting, searching, slicing and trimming for a text held in one std::string.
 * Format hands its arguments to FormatV, which measures and then prints under a temporary C locale
 * before replacing the contents. Searches report a byte index or -1, the slicing calls clamp their
 * arguments and return new objects, and the case and trim calls edit in place and return the
 * object so that calls can be chained.
 */
#include "platform/core/String.h"

#include <locale.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "platform/core/StringTable.h"

void CString::Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  FormatV(fmt, args);
  va_end(args);
}

namespace {

// printf's numbers with a decimal point whatever locale the process has set
// (Qt sets the user's): texts are read back by the host and by other tools.
class CLocaleScope {
 public:
  CLocaleScope() {
    // Made once at first use and shared; uselocale switches the calling thread only, so other
    // threads keep their own locale.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    m_old = c != nullptr ? uselocale(c) : nullptr;
  }
  ~CLocaleScope() {
    if (m_old != nullptr) uselocale(m_old);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t m_old;
};

}  // namespace

void CString::FormatV(const char* fmt, va_list args) {
  const CLocaleScope cLocale;
  va_list copy;
  // Printing consumes a va_list, so the measuring pass runs on a copy and args stays fresh for the
  // second pass.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n < 0) {
    m_str.clear();
    return;
  }
  // The count excludes the terminating zero: for "abc" n is 3, the buffer 4. Printing there first
  // also lets an argument point into m_str itself.
  std::vector<char> buf(static_cast<size_t>(n) + 1);
  std::vsnprintf(buf.data(), buf.size(), fmt, args);
  m_str.assign(buf.data(), static_cast<size_t>(n));
}

BOOL CString::LoadString(UINT nID) {
  const char* text = FindResourceString(nID);
  if (text == nullptr) return FALSE;
  m_str = text;
  return TRUE;
}

int CString::CompareNoCase(const char* s) const { return strcasecmp(m_str.c_str(), s ? s : ""); }

int CString::Find(char c, int start) const {
  if (start < 0 || static_cast<size_t>(start) > m_str.size()) return -1;
  const size_t p = m_str.find(c, static_cast<size_t>(start));
  return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::Find(const char* s, int start) const {
  // A start equal to the length is allowed: an empty s is found there, so Find("", 3) on "abc"
  // gives 3.
  if (start < 0 || static_cast<size_t>(start) > m_str.size()) return -1;
  const size_t p = m_str.find(s ? s : "", static_cast<size_t>(start));
  return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::ReverseFind(char c) const {
  const size_t p = m_str.rfind(c);
  return p == std::string::npos ? -1 : static_cast<int>(p);
}

CString CString::Left(int n) const { return CString(m_str.substr(0, static_cast<size_t>(std::max(n, 0)))); }

CString CString::Right(int n) const {
  const size_t k = std::min(static_cast<size_t>(std::max(n, 0)), m_str.size());
  return CString(m_str.substr(m_str.size() - k));
}

CString CString::Mid(int first, int n) const {
  // Clamping keeps substr from throwing: Mid(9) of "abc" is empty, and Mid(-2, 2) is "ab".
  const size_t f = std::min(static_cast<size_t>(std::max(first, 0)), m_str.size());
  return CString(n < 0 ? m_str.substr(f) : m_str.substr(f, static_cast<size_t>(n)));
}

CString& CString::MakeLower() {
  for (char& c : m_str) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return *this;
}

CString& CString::MakeUpper() {
  for (char& c : m_str) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return *this;
}

CString& CString::TrimLeft() {
  const auto it = std::find_if(m_str.begin(), m_str.end(), [](unsigned char c) { return !std::isspace(c); });
  m_str.erase(m_str.begin(), it);
  return *this;
}

CString& CString::TrimRight() {
  while (!m_str.empty() && std::isspace(static_cast<unsigned char>(m_str.back()))) m_str.pop_back();
  return *this;
}
