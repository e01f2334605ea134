// CString: the owned text type of the library's interfaces, over std::string.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/core/Types.h"

// Owns its bytes through m_str and converts implicitly to and from C strings. The constructor from
// a lone pointer, the comparisons and the appends take a null pointer as empty text.
class CString {
 public:
  CString() = default;
  CString(const char* s) : m_str(s ? s : "") {}  // NOLINT: implicit, as callers pass literals
  // Copies exactly n bytes, zero bytes included, so s must point to at least that many and n must
  // not be negative.
  CString(const char* s, int n) : m_str(s, static_cast<size_t>(n)) {}
  CString(std::string s) : m_str(std::move(s)) {}  // NOLINT
  CString(std::string_view s) : m_str(s) {}        // NOLINT
  // Repeats c: CString('-', 3) is "---".
  CString(char c, int n = 1) : m_str(static_cast<size_t>(n), c) {}

  // The pointer is valid until the string is changed or destroyed. Variadic calls such as Format
  // do not apply this conversion, so pass GetString() there.
  operator const char*() const { return m_str.c_str(); }  // NOLINT
  const char* GetString() const { return m_str.c_str(); }
  const std::string& str() const { return m_str; }

  int GetLength() const { return static_cast<int>(m_str.size()); }
  bool IsEmpty() const { return m_str.empty(); }
  void Empty() { m_str.clear(); }
  // An index outside the text throws std::out_of_range; a negative one becomes a huge size_t and
  // throws too. Unlike with a C string, the terminator at GetLength() cannot be read.
  char GetAt(int i) const { return m_str.at(static_cast<size_t>(i)); }
  char operator[](int i) const { return GetAt(i); }

  // printf-style formatting in the C locale (a decimal point whatever the
  // process's locale); replaces the contents.
  void Format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Uses args up; the caller still has to call va_end, as Format does.
  void FormatV(const char* fmt, va_list args);
  // Loads a text of the string table (see StringTable.h); false when the id is unknown.
  BOOL LoadString(UINT nID);

  int Compare(const char* s) const { return m_str.compare(s ? s : ""); }
  int CompareNoCase(const char* s) const;
  int Find(char c, int start = 0) const;
  int Find(const char* s, int start = 0) const;
  int ReverseFind(char c) const;
  CString Left(int n) const;
  CString Right(int n) const;
  CString Mid(int first, int n = -1) const;
  CString& MakeLower();
  CString& MakeUpper();
  CString& TrimLeft();
  CString& TrimRight();
  CString& Trim() { return TrimRight().TrimLeft(); }

  CString& operator+=(const CString& s) {
    m_str += s.m_str;
    return *this;
  }
  CString& operator+=(const char* s) {
    m_str += (s ? s : "");
    return *this;
  }
  CString& operator+=(char c) {
    m_str += c;
    return *this;
  }

  friend CString operator+(const CString& a, const CString& b) { return CString(a.m_str + b.m_str); }
  friend CString operator+(const CString& a, const char* b) { return CString(a.m_str + (b ? b : "")); }
  friend CString operator+(const char* a, const CString& b) { return CString((a ? a : "") + b.m_str); }
  friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
  // Without this overload, comparing with a literal would be ambiguous between converting the
  // literal to CString and converting the CString to a pointer.
  friend bool operator==(const CString& a, const char* b) { return a.m_str == (b ? b : ""); }
  friend bool operator<(const CString& a, const CString& b) { return a.m_str < b.m_str; }

 private:
  std::string m_str;
};
