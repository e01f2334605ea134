/*
 * Turns the cause codes of file and archive exceptions into readable messages. Each message is a
 * fixed text for the cause, preceded by the file name when one is known.
 */
#include "platform/core/Exception.h"

namespace {
// Returns string literals, so the pointer stays valid; an unlisted cause gets a general text.
const char* fileCauseText(int cause) {
  switch (cause) {
    case CFileException::none:
      return "no error";
    case CFileException::fileNotFound:
      return "file not found";
    case CFileException::badPath:
      return "bad path";
    case CFileException::tooManyOpenFiles:
      return "too many open files";
    case CFileException::accessDenied:
      return "access denied";
    case CFileException::invalidFile:
      return "invalid file";
    case CFileException::directoryFull:
      return "directory full";
    case CFileException::badSeek:
      return "bad seek";
    case CFileException::hardIO:
      return "input/output error";
    case CFileException::sharingViolation:
      return "sharing violation";
    case CFileException::lockViolation:
      return "lock violation";
    case CFileException::diskFull:
      return "disk full";
    case CFileException::endOfFile:
      return "unexpected end of file";
    default:
      return "file error";
  }
}

const char* archiveCauseText(int cause) {
  switch (cause) {
    // The cause names what the archive allows, not what was tried: CArchive throws readOnly when a
    // loading archive is written to.
    case CArchiveException::readOnly:
      return "archive is loading, cannot write";
    case CArchiveException::writeOnly:
      return "archive is storing, cannot read";
    case CArchiveException::endOfFile:
      return "unexpected end of archive";
    case CArchiveException::badIndex:
      return "bad index";
    case CArchiveException::badClass:
      return "bad class";
    case CArchiveException::badSchema:
      return "bad schema";
    default:
      return "archive error";
  }
}
}  // namespace

CString CFileException::GetErrorMessage() const {
  // A reason stored in the exception replaces the fixed text, so the cause is consulted only when
  // there is none.
  CString reason = m_strReason.IsEmpty() ? CString(fileCauseText(m_cause)) : m_strReason;
  return m_strFileName.IsEmpty() ? reason : m_strFileName + ": " + reason;
}

CString CArchiveException::GetErrorMessage() const {
  CString reason(archiveCauseText(m_cause));
  // Without a file name the separator is dropped too, leaving just "bad index", for example.
  return m_strFileName.IsEmpty() ? reason : m_strFileName + ": " + reason;
}
