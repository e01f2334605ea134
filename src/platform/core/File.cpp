/*
 * Gives byte-level file access on a POSIX descriptor, and the same interface over a byte vector.
 * Open turns its flags into system flags and reports a failed open through its result, while
 * reads, writes, seeks and length calls pass a failing system call to ThrowErrno, which throws.
 * The descriptor is -1 whenever no file is open. The kernel keeps the position of a real file; the
 * memory variant keeps its own in m_pos.
 */
#include "platform/core/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace {
// Folds errno into the coarser causes. The exact errno travels beside the cause in m_lOsError, so
// the default branch loses no detail.
int causeFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return CFileException::fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return CFileException::badPath;
    case EMFILE:
    case ENFILE:
      return CFileException::tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return CFileException::accessDenied;
    case ENOSPC:
    case EDQUOT:
      return CFileException::diskFull;
    case EIO:
      return CFileException::hardIO;
    default:
      return CFileException::genericException;
  }
}
}  // namespace

CFile::CFile(const char* name, UINT flags) {
  CFileException e;
  if (!Open(name, flags, &e)) throw e;
}

CFile::~CFile() {
  // Calls close directly because Close can throw, and an exception leaving a destructor ends the
  // program. Call Close first when a close error matters.
  if (m_fd >= 0) ::close(m_fd);
}

BOOL CFile::Open(const char* name, UINT flags, CFileException* pError) {
  // A file still open is closed first; an error from that close is thrown, not returned through
  // pError.
  Close();
  int oflags = O_CLOEXEC;
  // modeRead is zero and cannot be tested, so it is the fallback; modeReadWrite wins over
  // modeWrite.
  if (flags & modeReadWrite)
    oflags |= O_RDWR;
  else if (flags & modeWrite)
    oflags |= O_WRONLY;
  else
    oflags |= O_RDONLY;
  if (flags & modeCreate) {
    oflags |= O_CREAT;
    // Creating empties an existing file unless modeNoTruncate is set: modeCreate | modeWrite
    // becomes O_WRONLY | O_CREAT | O_TRUNC.
    if (!(flags & modeNoTruncate)) oflags |= O_TRUNC;
  }
  m_fd = ::open(name, oflags, 0666);
  if (m_fd < 0) {
    // Saved at once, since later library calls may overwrite errno.
    const int err = errno;
    if (pError) *pError = CFileException(causeFromErrno(err), err, name, std::strerror(err));
    return FALSE;
  }
  // POSIX lets a directory be opened for reading, so it has to be turned away here.
  struct stat st {};
  if (::fstat(m_fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(m_fd);
    m_fd = -1;
    if (pError) *pError = CFileException(CFileException::accessDenied, EISDIR, name, "is a directory");
    return FALSE;
  }
  m_strFileName = name;
  return TRUE;
}

void CFile::Close() {
  if (m_fd >= 0) {
    const int fd = m_fd;
    // Cleared before the call, so that the object counts as closed even if this throws and the
    // destructor cannot close a reused descriptor number.
    m_fd = -1;
    if (::close(fd) != 0) ThrowErrno(causeFromErrno(errno));
  }
}

void CFile::ThrowErrno(int cause) const {
  // Callers must arrive with errno still set by the failing call.
  const int err = errno;
  throw CFileException(cause, err, m_strFileName, std::strerror(err));
}

UINT CFile::Read(void* p, UINT n) {
  auto* dst = static_cast<char*>(p);
  UINT total = 0;
  // One read may deliver less than asked, for example 60 of 100 bytes, so the loop asks for the
  // other 40. A short total therefore means the end was reached.
  while (total < n) {
    const ssize_t r = ::read(m_fd, dst + total, n - total);
    if (r < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(causeFromErrno(errno));
    }
    if (r == 0) break;
    total += static_cast<UINT>(r);
  }
  return total;
}

void CFile::Write(const void* p, UINT n) {
  const auto* src = static_cast<const char*>(p);
  UINT total = 0;
  while (total < n) {
    const ssize_t w = ::write(m_fd, src + total, n - total);
    if (w < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(causeFromErrno(errno));
    }
    // A partial write advances total, and the next round sends only the rest.
    total += static_cast<UINT>(w);
  }
}

std::int64_t CFile::Seek(std::int64_t off, UINT from) {
  // Any value other than current or end counts from the start.
  const int whence = from == current ? SEEK_CUR : from == end ? SEEK_END : SEEK_SET;
  const off_t r = ::lseek(m_fd, static_cast<off_t>(off), whence);
  if (r < 0) ThrowErrno(CFileException::badSeek);
  return r;
}

std::int64_t CFile::GetPosition() const {
  const off_t r = ::lseek(m_fd, 0, SEEK_CUR);
  if (r < 0) ThrowErrno(CFileException::badSeek);
  return r;
}

std::int64_t CFile::GetLength() const {
  struct stat st {};
  if (::fstat(m_fd, &st) != 0) ThrowErrno(CFileException::genericException);
  return st.st_size;
}

void CFile::SetLength(std::int64_t n) {
  // The file position stays where it was; growth reads back as zeros.
  if (::ftruncate(m_fd, static_cast<off_t>(n)) != 0) ThrowErrno(causeFromErrno(errno));
}

BOOL CFile::GetStatus(const char* name, CFileStatus& status) {
  struct stat st {};
  // On failure status is left untouched.
  if (name == nullptr || ::stat(name, &st) != 0) return FALSE;
  status.m_size = st.st_size;
  status.m_mtime = st.st_mtime;
  return TRUE;
}

UINT CMemFile::Read(void* p, UINT n) {
  const auto& b = bytes();
  // The position may lie past the end, so that is tested before the unsigned subtraction, which
  // would wrap. With 10 bytes, position 8 and n = 5, k is 2.
  const size_t k = m_pos >= b.size() ? 0 : std::min<size_t>(n, b.size() - m_pos);
  if (k) std::memcpy(p, b.data() + m_pos, k);
  m_pos += k;
  return static_cast<UINT>(k);
}

void CMemFile::Write(const void* p, UINT n) {
  auto& b = bytesRef();
  // Grows only when the write passes the end, and resize zero-fills a gap: size 4, position 6 and
  // n = 2 give size 8 with bytes 4 and 5 zero.
  if (m_pos + n > b.size()) b.resize(m_pos + n);
  if (n) std::memcpy(b.data() + m_pos, p, n);
  m_pos += n;
}

std::int64_t CMemFile::Seek(std::int64_t off, UINT from) {
  const std::int64_t base = from == current ? static_cast<std::int64_t>(m_pos)
                            : from == end   ? GetLength()
                                            : 0;
  // A target before the start throws and leaves m_pos alone; one past the end is accepted, and the
  // vector grows only on a later Write.
  if (base + off < 0) throw CFileException(CFileException::badSeek);
  m_pos = static_cast<size_t>(base + off);
  return static_cast<std::int64_t>(m_pos);
}
