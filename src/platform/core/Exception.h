// The framework's exceptions. They are thrown by value and caught by reference
// (catch (const CException&)) at the run boundary or by the caller.
#pragma once

#include "platform/core/String.h"

class CException {
 public:
  virtual ~CException() = default;
  // A one-line description for the user.
  virtual CString GetErrorMessage() const { return "Unknown error."; }
};

class CMemoryException : public CException {
 public:
  CString GetErrorMessage() const override { return "Out of memory."; }
};

class CNotSupportedException : public CException {
 public:
  CString GetErrorMessage() const override { return "Operation not supported."; }
};

class CFileException : public CException {
 public:
  enum {
    none = 0,
    genericException = 1,
    fileNotFound = 2,
    badPath = 3,
    tooManyOpenFiles = 4,
    accessDenied = 5,
    invalidFile = 6,
    removeCurrentDir = 7,
    directoryFull = 8,
    badSeek = 9,
    hardIO = 10,
    sharingViolation = 11,
    lockViolation = 12,
    diskFull = 13,
    endOfFile = 14,
  };

  explicit CFileException(int cause = none, LONG lOsError = -1, const char* fileName = nullptr,
                          const char* reason = nullptr)
      : m_cause(cause), m_lOsError(lOsError), m_strFileName(fileName), m_strReason(reason) {}

  // "FILE: reason" where both are known.
  CString GetErrorMessage() const override;

  int m_cause;
  LONG m_lOsError;
  CString m_strFileName;
  CString m_strReason;  // what went wrong, in words; empty when only the cause is known
};

class CArchiveException : public CException {
 public:
  enum {
    none = 0,
    genericException = 1,
    readOnly = 2,
    endOfFile = 3,
    writeOnly = 4,
    badIndex = 5,
    badClass = 6,
    badSchema = 7,
  };

  explicit CArchiveException(int cause = none, const char* fileName = nullptr)
      : m_cause(cause), m_strFileName(fileName) {}
  CString GetErrorMessage() const override;

  int m_cause;
  CString m_strFileName;
};
