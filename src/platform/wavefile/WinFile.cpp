/*
 * Keeps a byte file behind one POSIX descriptor and one 256 KiB buffer, which is either a read
 * cache or a run of writes not yet made; m_bDirty tells which. Read and Write move m_bytePos and
 * go through ReadAt and WriteAt, which change the buffer's role: reading flushes pending writes
 * first, and writing gives up the cache. RawRead and RawWrite do the positioned system calls, so
 * the descriptor's own offset plays no part. A failed write sets m_bWriteFailed, which lasts until
 * the next Open, so that Close can report an error whose own call has long returned.
 */
#include "platform/wavefile/WinFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
constexpr std::int64_t kBufferSize = 256 * 1024;
// Writes below this size are gathered in the buffer; larger ones go straight
// to the file, so that their caller learns of a disk error at once.
constexpr std::int64_t kSmallWrite = 4096;
}  // namespace

CWinFile::CWinFile() = default;

CWinFile::~CWinFile() {
  // The derived part of the object is already destroyed here, so an override of Close cannot run;
  // a derived class with closing work must do it in its own destructor.
  if (m_fd >= 0) CWinFile::Close();
}

void CWinFile::SetError(const char* reason, int err) {
  m_strReason = reason;
  m_nErrno = err;
  // Copied because Close empties m_strName, while MakeException still has to name the file
  // afterwards.
  m_strErrorFile = m_strName;
  m_strError = m_strName.IsEmpty() ? m_strReason : m_strName + ": " + m_strReason;
}

void CWinFile::SetOpenError(const char* name, const char* reason) {
  // The name is lent to SetError to build the "NAME: reason" text, then emptied again, as no file
  // is open.
  m_strName = name ? name : "";
  SetError(reason);
  m_strName.Empty();
}

void CWinFile::ClearError() {
  m_strError.Empty();
  m_strReason.Empty();
  m_strErrorFile.Empty();
  m_nErrno = 0;
}

CFileException CWinFile::MakeException() const {
  return CFileException(CFileException::genericException, m_nErrno, m_strErrorFile, m_strReason);
}

int CWinFile::Open(const char* name, int mode) {
  // ClearError wipes what this Close reports, so a caller who needs the earlier file's write
  // errors must call Close before reopening.
  if (m_fd >= 0) Close();
  ClearError();
  m_strName = name ? name : "";
  if (m_strName.IsEmpty()) {
    SetError("no file name given");
    return 0;
  }
  int flags;
  // The low two bits choose the access: 4098 & 3 is 2, read-write. The value 3 matches no mode and
  // is refused below.
  const int access = mode & 3;
  if (access == modeReadWrite)
    flags = O_RDWR;
  else if (access == modeWrite)
    flags = O_WRONLY;
  else if (access == modeRead)
    flags = O_RDONLY;
  else {
    SetError("unsupported open mode");
    return 0;
  }
  if (mode & ~(3 | modeExisting | modeCreate)) {
    SetError("unsupported open mode");
    return 0;
  }
  // A write-only descriptor could not fill the read cache; open read-write instead.
  if (flags == O_WRONLY) flags = O_RDWR;
  if (mode & modeCreate)
    flags |= O_CREAT | O_TRUNC;
  else if ((mode & modeExisting) && access != modeRead)
    flags |= O_CREAT;
  const int fd = ::open(m_strName, flags | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int e = errno;
    SetError((CString("cannot open: ") + std::strerror(e)), e);
    return 0;
  }
  struct stat st {};
  // The system lets a directory be opened for reading, so it has to be caught on the descriptor.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    SetError("is a directory, not a file", EISDIR);
    return 0;
  }
  // The buffer once, at the first open, not zero-filled: a file that is
  // read or written in large pieces never touches most of it.
  if (!m_buf) m_buf = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<size_t>(kBufferSize));
  m_fd = fd;
  m_bWritable = access != modeRead;
  // ReadAt cuts at m_size, so something other than a regular file starts out with nothing to read.
  m_size = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
  m_bytePos = 0;
  m_bufOff = m_bufLen = 0;
  m_bDirty = false;
  m_bWriteFailed = false;
  return 1;
}

int CWinFile::Close() {
  if (m_fd < 0) return 1;
  // FlushWrites stands first so that it runs even when an earlier write has failed; either failure
  // makes the result 0.
  bool ok = FlushWrites() && !m_bWriteFailed;
  // EINVAL and EROFS mean that the descriptor does not support syncing, not that data were lost.
  if (ok && m_bSafe && m_bWritable && fdatasync(m_fd) != 0 && errno != EINVAL && errno != EROFS) {
    const int e = errno;
    SetError((CString("cannot write: ") + std::strerror(e)), e);
    ok = false;
  }
  // close comes first in the condition so that the descriptor is released in any case; its error
  // is recorded only when no earlier one would be overwritten.
  if (::close(m_fd) != 0 && ok && m_bWritable) {
    const int e = errno;
    SetError((CString("cannot write: ") + std::strerror(e)), e);
    ok = false;
  }
  m_fd = -1;
  m_bufLen = 0;
  m_bDirty = false;
  m_strName.Empty();
  return ok ? 1 : 0;
}

int CWinFile::SetWriteBehind(int on) {
  const int old = m_bWriteBehind;
  // Small writes gathered by WriteAt may cross a 256 KiB boundary, which WriteBehind never
  // expects: its count up to the run's end would become negative. The buffer is therefore emptied
  // at the switch.
  if ((on != 0) != (old != 0)) FlushWrites();
  m_bWriteBehind = on ? 1 : 0;
  return old;
}

int CWinFile::SetSafe(int on) {
  const int old = m_bSafe;
  // Safe writes bypass the buffer, so what is pending must go out first; from then on the buffer
  // is never dirty while safe mode is on.
  if (on && !m_bSafe) FlushWrites();
  m_bSafe = on ? 1 : 0;
  return old;
}

std::int64_t CWinFile::RawRead(std::int64_t off, void* p, std::int64_t n) {
  auto* dst = static_cast<std::uint8_t*>(p);
  std::int64_t done = 0;
  // pread may deliver less than asked without being at the end, so the loop goes on until n bytes,
  // the end of the file or an error.
  while (done < n) {
    const ssize_t r = ::pread(m_fd, dst + done, static_cast<size_t>(n - done), off + done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      const int e = errno;
      SetError((CString("cannot read: ") + std::strerror(e)), e);
      break;
    }
    if (r == 0) break;
    done += r;
  }
  return done;
}

std::int64_t CWinFile::RawWrite(std::int64_t off, const void* p, std::int64_t n) {
  const auto* src = static_cast<const std::uint8_t*>(p);
  std::int64_t done = 0;
  while (done < n) {
    const ssize_t r = ::pwrite(m_fd, src + done, static_cast<size_t>(n - done), off + done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // A write that returns 0 sets no errno, so it is reported as a full disk.
      const int e = r < 0 ? errno : ENOSPC;
      SetError((CString("cannot write: ") + std::strerror(e)), e);
      m_bWriteFailed = true;
      break;
    }
    done += r;
  }
  return done;
}

bool CWinFile::FlushWrites() {
  if (!m_bDirty) return true;
  const std::int64_t w = RawWrite(m_bufOff, m_buf.get(), m_bufLen);
  const bool ok = w == m_bufLen;
  // The buffer is given up even when the write failed: the bytes are not tried again, and
  // m_bWriteFailed carries the failure to Close.
  m_bDirty = false;
  m_bufLen = 0;
  return ok;
}

std::int64_t CWinFile::ReadAt(std::int64_t off, void* p, std::int64_t n) {
  if (m_fd < 0 || n <= 0 || off < 0) return 0;
  // Needed before either path below: a large read goes to the file itself, and a small one may
  // refill the buffer over the pending bytes.
  if (m_bDirty) FlushWrites();
  n = std::min(n, m_size - off);
  if (n <= 0) return 0;
  // Large reads gain nothing from the cache.
  if (n >= kBufferSize / 4) return RawRead(off, p, n);
  auto* dst = static_cast<std::uint8_t*>(p);
  // The cache serves a request only when it holds all of it; otherwise it is refilled from off
  // onward. Requests here are below 64 KiB, so they fit.
  if (off < m_bufOff || off + n > m_bufOff + m_bufLen) {
    m_bufOff = off;
    m_bufLen = RawRead(off, m_buf.get(), std::min(kBufferSize, m_size - off));
  }
  const std::int64_t have = std::clamp<std::int64_t>(m_bufOff + m_bufLen - off, 0, n);
  std::memcpy(dst, m_buf.get() + (off - m_bufOff), static_cast<size_t>(have));
  return have;
}

// Gathers bytes up to the next multiple of 256 KiB and writes them there. For 200000 bytes at
// offset 100000, 162144 complete the run ending at 262144 and are written; the other 37856 wait in
// the buffer.
std::int64_t CWinFile::WriteBehind(std::int64_t off, const std::uint8_t* p, std::int64_t n) {
  if (m_bDirty && off != m_bufOff + m_bufLen && !FlushWrites()) return 0;
  if (!m_bDirty) {
    m_bufOff = off;  // the read cache may hold the old bytes: it is given up
    m_bufLen = 0;
    m_bDirty = true;
  }
  std::int64_t done = 0;
  while (done < n) {
    const std::int64_t runEnd = (m_bufOff / kBufferSize + 1) * kBufferSize;
    if (m_bufLen == 0 && m_bufOff % kBufferSize == 0 && n - done >= kBufferSize) {
      // Whole aligned runs need no gathering.
      const std::int64_t whole = (n - done) / kBufferSize * kBufferSize;
      const std::int64_t w = RawWrite(m_bufOff, p + done, whole);
      if (w < whole) {
        m_bDirty = false;
        return done + w;
      }
      done += whole;
      m_bufOff += whole;
      continue;
    }
    const std::int64_t take = std::min(n - done, runEnd - (m_bufOff + m_bufLen));
    std::memcpy(m_buf.get() + m_bufLen, p + done, static_cast<size_t>(take));
    m_bufLen += take;
    done += take;
    if (m_bufOff + m_bufLen == runEnd) {
      if (!FlushWrites()) return 0;
      // FlushWrites has cleared the run, so an empty one is opened at the boundary for the bytes
      // that follow directly.
      m_bufOff = runEnd;
      m_bDirty = true;
    }
  }
  return done;
}

std::int64_t CWinFile::WriteAt(std::int64_t off, const void* p, std::int64_t n) {
  if (m_fd < 0 || !m_bWritable || n <= 0 || off < 0) return 0;
  std::int64_t done;
  if (m_bWriteBehind && !m_bSafe) {
    done = WriteBehind(off, static_cast<const std::uint8_t*>(p), n);
    m_size = std::max(m_size, off + done);
    return done;
  }
  const bool gather = n < kSmallWrite && !m_bSafe;
  // A small write joins the buffer only when it continues the pending run exactly and fits;
  // otherwise the run is flushed and a new one begins.
  if (gather && m_bDirty && off == m_bufOff + m_bufLen && m_bufLen + n <= kBufferSize) {
    std::memcpy(m_buf.get() + m_bufLen, p, static_cast<size_t>(n));
    m_bufLen += n;
    done = n;
  } else {
    if (m_bDirty && !FlushWrites()) return 0;
    m_bufLen = 0;  // the read cache may hold the old bytes
    if (!gather) {
      done = RawWrite(off, p, n);
    } else {
      std::memcpy(m_buf.get(), p, static_cast<size_t>(n));
      m_bufOff = off;
      m_bufLen = n;
      m_bDirty = true;
      done = n;
    }
  }
  // Counts bytes still in the buffer, so that ReadAt does not cut them off before its flush.
  m_size = std::max(m_size, off + done);
  return done;
}

bool CWinFile::Truncate(std::int64_t size) {
  if (m_fd < 0 || !m_bWritable) return false;
  // Pending writes go out before the cut; flushed later, they could lengthen the file again. The
  // cache is dropped too, as it may hold bytes past the new end.
  if (!FlushWrites()) return false;
  m_bufLen = 0;
  if (ftruncate(m_fd, size) != 0) {
    const int e = errno;
    // Devices and pipes have no length to set; that is no failure.
    if (e == EINVAL) return true;
    SetError((CString("cannot set the file length: ") + std::strerror(e)), e);
    return false;
  }
  m_size = size;
  return true;
}

int CWinFile::Read(void* p, int nBytes) {
  const std::int64_t got = ReadAt(m_bytePos, p, nBytes);
  m_bytePos += got;
  return static_cast<int>(got);
}

int CWinFile::Write(const void* p, int nBytes) {
  const std::int64_t put = WriteAt(m_bytePos, p, nBytes);
  m_bytePos += put;
  return static_cast<int>(put);
}

std::int64_t CWinFile::Seek(std::int64_t off, int origin) {
  if (m_fd < 0) return -1;
  std::int64_t base;
  switch (origin) {
    case begin:
      base = 0;
      break;
    case current:
      base = m_bytePos;
      break;
    case end:
      base = m_size;
      break;
    default:
      return -1;
  }
  // A target past the end is allowed: reading there gives 0 bytes, and a write moves the end of
  // the file.
  if (base + off < 0) return -1;
  m_bytePos = base + off;
  return m_bytePos;
}
