/*
 * Reads and writes 8- and 16-bit mono or stereo PCM wave files by frame, on top of the byte access
 * of CWinFile. Open walks the RIFF chunks to find where the data starts and how many frames it
 * holds; a new file has no format, and takes no frames, until SetHeader has run. Read and Write
 * move a shared position and pass through ReadRaw and WriteRaw, which turn frame numbers into file
 * offsets. Writing can leave the sizes in the header behind the data, so a dirty flag is kept and
 * Close stores the final sizes. The converting calls, WriteFloat, ReadFloat and GetData share one
 * scratch block.
 */
#include "platform/wavefile/WaveFile.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/core/MessageSink.h"

// Header structs and 16-bit samples go between memory and file as raw bytes, with no swapping on
// the way.
static_assert(std::endian::native == std::endian::little,
              "sample and header I/O assumes a little-endian host");

namespace {

// A multiple of the 1, 2 and 4 byte frames accepted here, so a full block holds whole frames.
constexpr size_t kScratchBytes = 64 * 1024;

// The sub-format GUID of extensible PCM and float, less its first two bytes.
constexpr std::uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Builds the value byte by byte, so p needs no alignment: 0x44 0xAC gives 0xAC44, which is 44100.
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift; p[3] << 24 done in int would reach the sign bit for bytes
// from 0x80 up.
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The attribute lets the compiler check the arguments against the format string, hence the
// separate declaration.
CString Fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
CString Fmt(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  CString s;
  s.FormatV(fmt, args);
  va_end(args);
  return s;
}

}  // namespace

CWaveFile::CWaveFile() : m_scratch(kScratchBytes) {}

// The result of Close is lost here. A caller that must know whether the last sizes reached the
// file has to call Close itself.
CWaveFile::~CWaveFile() {
  if (IsOpen()) CWaveFile::Close();
}

// The conversion setting, the write block and the open mode are left alone, so the first two carry
// over from one file to the next on the same object.
void CWaveFile::ResetState() {
  m_hdr = WAVEHEADERSTRUCT();
  m_bHasFormat = false;
  m_bExtensible = false;
  m_bDataIsLast = true;
  m_bCanonical = false;
  m_bSizesDirty = false;
  m_dataOff = 0;
  m_dataFrames = 0;
  m_origDataEnd = 0;
  m_pos = 0;
}

// Returns 1 or 0. On failure the object is left closed and without a format.
int CWaveFile::Open(const char* name, int mode) {
  if (IsOpen()) Close();
  ResetState();
  if (mode != modeWaveRead && mode != modeWaveReadWrite && mode != modeWaveWriteExisting &&
      mode != modeWaveCreate) {
    SetOpenError(name, Fmt("unsupported open mode %d", mode));
    return 0;
  }
  if (!CWinFile::Open(name, mode)) return 0;
  m_nMode = mode;
  // There is nothing to parse in a new file; Write returns 0 until SetHeader supplies the format.
  if (mode == modeWaveCreate) return 1;
  if (mode == modeWaveWriteExisting) {
    // Whatever the file holds is overwritten; a wave file of a format we
    // read keeps its header and data until SetHeader says otherwise.
    if (GetFileSize() > 0 && !ParseHeader(true)) {
      // An unreadable header is no failure in this mode: the file stays open without a format, and
      // the error ParseHeader set is removed.
      ResetState();
      ClearError();
    }
    return 1;
  }
  if (!ParseHeader(false)) {
    CWinFile::Close();
    ResetState();
    return 0;
  }
  return 1;
}

// Works on locals and fills the members after the last check, so a false return leaves the state
// as ResetState made it. quiet suppresses the message boxes about a wrong data size; SetError is
// called either way.
bool CWaveFile::ParseHeader(bool quiet) {
  const std::int64_t fsz = GetFileSize();
  if (fsz == 0) {
    SetError("the file is empty");
    return false;
  }
  // Holds the largest part of a 'fmt ' chunk that is used: 16 basic bytes plus the 24 of the
  // extensible form.
  std::uint8_t b[40];
  if (fsz < 12 || ReadAt(0, b, 12) != 12) {
    SetError(Fmt("too short for a wave file (%lld bytes)", static_cast<long long>(fsz)));
    return false;
  }
  if (std::memcmp(b, "RIFX", 4) == 0 && std::memcmp(b + 8, "WAVE", 4) == 0) {
    SetError("big-endian (RIFX) wave files are not supported");
    return false;
  }
  if (std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0) {
    SetError("not a RIFF/WAVE file");
    return false;
  }

  bool haveFmt = false, haveData = false;
  std::uint16_t tag = 0, channels = 0, blockAlign = 0, bits = 0;
  std::uint32_t rate = 0, byteRate = 0, fmtSize = 0;
  std::uint8_t ext[24] = {};
  std::int64_t fmtOff = 0, dataOff = 0;
  std::uint32_t declared = 0;
  std::int64_t off = 12;
  // Goes from chunk to chunk while a whole 8-byte chunk header still fits. The first 'fmt ' and
  // the first 'data' count; data found before the format does not stop the search.
  while (off + 8 <= fsz) {
    if (ReadAt(off, b, 8) != 8) break;
    const std::uint32_t size = Le32(b + 4);
    const std::int64_t body = off + 8;
    if (std::memcmp(b, "fmt ", 4) == 0 && !haveFmt) {
      if (size < 16) {
        SetError(Fmt("the 'fmt ' chunk is too short (%u bytes)", size));
        return false;
      }
      // Chunks longer than 40 bytes are accepted and the rest ignored; fewer than 16 bytes present
      // means the file ends inside the chunk.
      const std::int64_t n = std::min<std::int64_t>({size, 40, fsz - body});
      if (n < 16 || ReadAt(body, b, n) != n) {
        SetError("the header is truncated: the 'fmt ' chunk runs past the end of the file");
        return false;
      }
      tag = Le16(b);
      channels = Le16(b + 2);
      rate = Le32(b + 4);
      byteRate = Le32(b + 8);
      blockAlign = Le16(b + 12);
      bits = Le16(b + 14);
      fmtSize = size;
      fmtOff = body;
      if (n >= 40) std::memcpy(ext, b + 16, 24);
      haveFmt = true;
      if (tag == WAVE_FORMAT_EXTENSIBLE && n < 40) {
        SetError("the extensible 'fmt ' chunk is too short");
        return false;
      }
    } else if (std::memcmp(b, "data", 4) == 0 && !haveData) {
      haveData = true;
      dataOff = body;
      declared = size;
      if (haveFmt) break;
    }
    // Chunks are padded to an even length, so a size of 5 moves on by 8 + 6 bytes. The sum is
    // 64-bit, so a size near 4 GiB cannot wrap and send the loop backwards.
    off = body + size + (size & 1);
  }
  if (!haveFmt) {
    SetError(off < fsz || haveData
                 ? "no 'fmt ' chunk before the end of the file (truncated or damaged header)"
                 : "no 'fmt ' chunk");
    return false;
  }

  // The format, checked in the order that gives the most useful reason.
  bool extensible = false;
  // The sub-format sits at byte 24 of the chunk, which is ext + 8. It replaces the tag so that the
  // checks below serve both forms; float is let through here to get its own message from the next
  // check.
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    const std::uint16_t sub = Le16(ext + 8);
    if (std::memcmp(ext + 10, kGuidTail, sizeof kGuidTail) != 0 ||
        (sub != WAVE_FORMAT_PCM && sub != WAVE_FORMAT_IEEE_FLOAT)) {
      SetError("extensible format with a sub-format other than PCM is not supported");
      return false;
    }
    tag = sub;
    extensible = true;
  }
  if (tag == WAVE_FORMAT_IEEE_FLOAT) {
    SetError(Fmt("%u-bit floating-point samples are not supported; only 8- and 16-bit PCM", bits));
    return false;
  }
  if (tag != WAVE_FORMAT_PCM) {
    SetError(Fmt("compressed format (format tag 0x%04X) is not supported; only PCM", tag));
    return false;
  }
  if (bits != 8 && bits != 16) {
    SetError(Fmt("%u-bit samples are not supported; only 8 and 16 bits", bits));
    return false;
  }
  if (channels == 0) {
    SetError("the format says 0 channels");
    return false;
  }
  if (channels > 2) {
    SetError(Fmt("%u channels are not supported; only mono and stereo", channels));
    return false;
  }
  // A rate nobody records at is a damaged header; trusting it makes the
  // processors size their work by it (gigabytes at 4 GHz).
  if (rate < kMinSampleRate || rate > kMaxSampleRate) {
    SetError(Fmt("the sample rate %u Hz is outside %u Hz ... %u kHz", rate, kMinSampleRate,
                 kMaxSampleRate / 1000));
    return false;
  }
  // The data offsets below are computed from this value, so it has to agree with the other fields:
  // 2 channels of 16 bits need 4.
  if (blockAlign != channels * bits / 8) {
    SetError(Fmt("the block align (%u) does not match %u channel(s) of %u bits", blockAlign, channels, bits));
    return false;
  }
  if (!haveData) {
    SetError(off < fsz ? "no 'data' chunk before the end of the file (truncated or damaged)"
                       : "no 'data' chunk");
    return false;
  }

  // A data chunk that starts at the very end of the file has no bytes present.
  const std::int64_t present = std::max<std::int64_t>(0, fsz - dataOff);
  // The size field is believed only as far as the file bears it out. With 1000 bytes declared, 402
  // present and 4-byte frames, used is 402, which gives 100 frames and a dataSize of 400.
  std::int64_t used = declared;
  if (declared == 0 && present > 0) {
    used = present;
    if (!quiet)
      AfxMessageBox(Fmt("%s: the data size field is 0; reading the %lld frames present",
                        GetName().GetString(), static_cast<long long>(present / blockAlign)),
                    MB_ICONWARNING);
  } else if (declared > present) {
    used = present;
    if (!quiet)
      AfxMessageBox(Fmt("%s: the data chunk declares %u bytes but only %lld are present (the file is "
                        "truncated); reading the %lld frames present",
                        GetName().GetString(), declared, static_cast<long long>(present),
                        static_cast<long long>(present / blockAlign)),
                    MB_ICONWARNING);
  }

  // The header is rebuilt from the checked fields; the byte rate read from the file is not taken
  // over.
  m_hdr = WAVEHEADERSTRUCT();
  m_hdr.formatTag = WAVE_FORMAT_PCM;
  m_hdr.channels = channels;
  m_hdr.sampleRate = rate;
  m_hdr.bitsPerSample = bits;
  m_hdr.Recalculate();
  (void)byteRate;
  m_bHasFormat = true;
  m_bExtensible = extensible;
  m_dataOff = dataOff;
  m_dataFrames = used / blockAlign;
  m_hdr.dataSize = static_cast<DWORD>(m_dataFrames * blockAlign);
  m_origDataEnd = dataOff + used;
  // Sizes that were wrong are repaired by Close of a writable file; the data
  // then runs to the end of the file.
  m_bSizesDirty = used != declared;
  // True when no chunk follows the data, counting its pad byte: data at 44 with 5 bytes ends at
  // 50. Close cuts the file after the data when this is set, so a wrong true would lose the chunks
  // behind it.
  m_bDataIsLast = used != declared || dataOff + declared + (declared & 1) >= fsz;
  // The plain layout: 12 bytes of RIFF header and 8 of chunk header put the format at 20, and 16 +
  // 8 more put the data at 44. SetHeader rewrites the header in place on the strength of this.
  m_bCanonical = fmtOff == 20 && fmtSize == 16 && dataOff == 44 && !extensible;
  m_pos = 0;
  return true;
}

// Writes over the start of the file, so it fits only a file whose data begins at 44. The sizes go
// into a copy. The RIFF size leaves out the first 8 bytes but counts the pad: 101 data bytes give
// 36 + 101 + 1 = 138.
bool CWaveFile::WriteCanonicalHeader() {
  WAVEHEADERSTRUCT h = m_hdr;
  h.dataSize = static_cast<DWORD>(m_dataFrames * FileBlock());
  h.riffSize = 36 + h.dataSize + (h.dataSize & 1);
  return WriteAt(0, &h, sizeof h) == static_cast<std::int64_t>(sizeof h);
}

// Returns 1 also when nothing was open. Even when storing the sizes fails, the file is closed and
// the state reset, and the result is 0.
int CWaveFile::Close() {
  if (!IsOpen()) return 1;
  bool ok = true;
  if (Writable() && m_bHasFormat && m_bSizesDirty) {
    const std::int64_t dataBytes = m_dataFrames * FileBlock();
    const std::int64_t pad = dataBytes & 1;
    std::int64_t end = GetFileSize();
    // Data at the end of the file gets its pad byte and the file is cut there, which removes
    // leftovers of longer old data. Otherwise the chunks behind the data stay and the file length
    // is kept.
    if (m_bDataIsLast) {
      end = m_dataOff + dataBytes + pad;
      const std::uint8_t zero = 0;
      if (pad && WriteAt(m_dataOff + dataBytes, &zero, 1) != 1) ok = false;
      if (ok && GetFileSize() != end && !Truncate(end)) ok = false;
    }
    // The sizes are stored last, once the length is right. The data size lies in the 4 bytes
    // before the data in any layout, so this works for files with extra chunks too. With 101 bytes
    // of data at 44, end is 146, riff 138 and data 101.
    if (ok) {
      const std::uint32_t riff = static_cast<std::uint32_t>(end - 8);
      const std::uint32_t data = static_cast<std::uint32_t>(dataBytes);
      ok = WriteAt(4, &riff, 4) == 4 && WriteAt(m_dataOff - 4, &data, 4) == 4;
    }
  }
  if (!CWinFile::Close()) ok = false;
  ResetState();
  return ok ? 1 : 0;
}

// Reads frames in the file's own width without moving m_pos. The count is cut at the end of the
// data, a start at or past the end gives 0, and the division drops an incomplete last frame.
std::int64_t CWaveFile::ReadRaw(std::int64_t frame, void* p, std::int64_t n) {
  const std::int64_t ba = FileBlock();
  n = std::min(n, m_dataFrames - frame);
  if (n <= 0) return 0;
  return ReadAt(m_dataOff + frame * ba, p, n * ba) / ba;
}

// Writes frames in the file's own width at a given frame, ignoring m_pos and the write block.
// Returns the whole frames written.
std::int64_t CWaveFile::WriteRaw(std::int64_t frame, const void* p, std::int64_t n) {
  if (n <= 0) return 0;
  const std::int64_t ba = FileBlock();
  // A write past the end (frames dropped before a block) leaves no hole:
  // the gap is silence of the file's width.
  // (p may point into the scratch block, so the silence has its own.)
  std::uint8_t silence[4096];
  // 8-bit wave samples are unsigned with their middle at 0x80, while 16-bit ones are signed around
  // 0.
  if (m_dataFrames < frame) std::memset(silence, m_hdr.bitsPerSample == 8 ? 0x80 : 0, sizeof silence);
  // With 100 frames in the file and a write at 150, 50 silent frames go in first. The count grows
  // by what was really written, so it stays true if the disk fills up.
  while (m_dataFrames < frame) {
    const std::int64_t k =
        std::min<std::int64_t>(frame - m_dataFrames, static_cast<std::int64_t>(sizeof silence) / ba);
    const std::int64_t w = WriteAt(m_dataOff + m_dataFrames * ba, silence, k * ba) / ba;
    m_dataFrames += w;
    m_bSizesDirty = true;
    if (w < k) return 0;
  }
  const std::int64_t got = WriteAt(m_dataOff + frame * ba, p, n * ba) / ba;
  // Overwriting frames inside the data changes no size, so the header stays clean in that case.
  if (frame + got > m_dataFrames) {
    m_dataFrames = frame + got;
    m_bSizesDirty = true;
    // Past the data as found, any chunk that followed is overwritten.
    if (m_dataOff + m_dataFrames * ba > m_origDataEnd) m_bDataIsLast = true;
  }
  m_hdr.dataSize = static_cast<DWORD>(m_dataFrames * ba);
  return got;
}

// Writes at m_pos, but only the part inside the block [m_blockFrom, m_blockTo); a negative end
// means no limit. Frames outside are dropped yet count as written, so callers see no short write.
// With m_pos 90, n 20 and block 100 to 105, five frames starting at p's tenth are stored, 20 is
// returned and m_pos becomes 110.
int CWaveFile::WriteFramesAtPos(const std::uint8_t* p, int n) {
  if (n <= 0) return 0;
  std::int64_t lo = m_pos, hi = m_pos + n;
  if (m_bBlock) {
    lo = std::max(lo, m_blockFrom);
    if (m_blockTo >= 0) hi = std::min(hi, m_blockTo);
  }
  if (hi > lo) {
    const std::int64_t want = hi - lo;
    const std::int64_t got = WriteRaw(lo, p + (lo - m_pos) * FileBlock(), want);
    // The dropped frames in front count too: if 3 of those 5 frames were written, the result is 10
    // + 3 = 13.
    if (got < want) {
      const int written = static_cast<int>(lo - m_pos + got);
      m_pos += written;
      return written;
    }
  }
  m_pos += n;
  return n;
}

// Splits n frames into pieces that fit the scratch block. encode(first, k) must fill the block
// with k frames in the file's format, taken from source frame first; a short write ends the loop.
template <class Encode>
int CWaveFile::WriteConverted(int n, int srcFrameBytes, Encode encode) {
  const int ba = FileBlock();
  const int chunk = static_cast<int>(m_scratch.size()) / std::max(ba, srcFrameBytes);
  int total = 0;
  while (total < n) {
    const int k = std::min(chunk, n - total);
    encode(total, k);
    const int w = WriteFramesAtPos(m_scratch.data(), k);
    total += w;
    if (w < k) break;
  }
  return total;
}

// Returns the frames read, 0 at the end. Without conversion p receives the file's own bytes; with
// it, p must have room for n * channels shorts. m_pos can lie past the data after dropped writes,
// hence the test against m_dataFrames.
int CWaveFile::Read(void* p, int n) {
  if (!IsOpen() || !m_bHasFormat || n <= 0 || m_pos >= m_dataFrames) return 0;
  if (!Converting()) {
    const std::int64_t got = ReadRaw(m_pos, p, n);
    m_pos += got;
    return static_cast<int>(got);
  }
  auto* out = static_cast<short*>(p);
  const int ch = Samples();
  const int chunk = static_cast<int>(m_scratch.size()) / FileBlock();
  int total = 0;
  while (total < n) {
    const int k = static_cast<int>(ReadRaw(m_pos, m_scratch.data(), std::min(chunk, n - total)));
    if (k <= 0) break;
    for (int i = 0; i < k * ch; ++i) out[total * ch + i] = Widen8(m_scratch[i]);
    m_pos += k;
    total += k;
  }
  return total;
}

// Gives floats whatever the conversion setting, on the 16-bit scale: a sample of 16384 becomes
// 16384.0, not 0.5. 8-bit samples are widened to that scale first.
int CWaveFile::ReadFloat(void* p, int n) {
  if (!IsOpen() || !m_bHasFormat || n <= 0) return 0;
  auto* out = static_cast<float*>(p);
  const int ch = Samples();
  const bool eight = m_hdr.bitsPerSample == 8;
  const int chunk = static_cast<int>(m_scratch.size()) / FileBlock();
  int total = 0;
  while (total < n) {
    const int k = static_cast<int>(ReadRaw(m_pos, m_scratch.data(), std::min(chunk, n - total)));
    if (k <= 0) break;
    float* o = out + static_cast<size_t>(total) * ch;
    if (eight) {
      for (int i = 0; i < k * ch; ++i) o[i] = Widen8(m_scratch[i]);
    } else {
      for (int i = 0; i < k * ch; ++i) {
        short s;
        // Copied rather than read through a short pointer, because the block is an array of bytes.
        std::memcpy(&s, m_scratch.data() + 2 * i, 2);
        o[i] = s;
      }
    }
    m_pos += k;
    total += k;
  }
  return total;
}

int CWaveFile::Write(const void* p, int n) {
  // After a failed write the file stays as far as it got.
  if (!IsOpen() || !Writable() || !m_bHasFormat || n <= 0 || p == nullptr || WriteFailed()) return 0;
  // Without conversion p must hold frames in the file's own format; with it, 16-bit samples that
  // are narrowed on the way.
  if (!Converting()) return WriteFramesAtPos(static_cast<const std::uint8_t*>(p), n);
  const auto* in = static_cast<const short*>(p);
  const int ch = Samples();
  return WriteConverted(n, 2 * ch, [&](int first, int k) {
    const short* s = in + static_cast<size_t>(first) * ch;
    for (int i = 0; i < k * ch; ++i) m_scratch[i] = Narrow16(s[i]);
  });
}

// Takes floats on the 16-bit scale, the counterpart of ReadFloat. For an 8-bit file each sample
// goes to 16 bits first and is then narrowed like those of Write.
int CWaveFile::WriteFloat(const void* p, int n) {
  if (!IsOpen() || !Writable() || !m_bHasFormat || n <= 0 || p == nullptr || WriteFailed()) return 0;
  const auto* in = static_cast<const float*>(p);
  const int ch = Samples();
  const bool eight = m_hdr.bitsPerSample == 8;
  // The source size is given as 0 because only the encoded frames must fit the block.
  return WriteConverted(n, 0, [&](int first, int k) {
    const float* f = in + static_cast<size_t>(first) * ch;
    if (eight) {
      for (int i = 0; i < k * ch; ++i) m_scratch[i] = Narrow16(safefloat2int16(f[i]));
    } else {
      for (int i = 0; i < k * ch; ++i) {
        const short s = safefloat2int16(f[i]);
        std::memcpy(m_scratch.data() + 2 * i, &s, 2);
      }
    }
  });
}

// Moves by frames from the start (0), the current position (1) or the end (2), and returns the new
// position. The result is held within the data: with 100 frames, Seek(-10, 2) gives 90 and Seek(5,
// 2) gives 100. A closed file or another origin returns -1 and moves nothing.
int CWaveFile::Seek(int pos, int origin) {
  if (!IsOpen()) return -1;
  std::int64_t base;
  switch (origin) {
    case 0:
      base = 0;
      break;
    case 1:
      base = m_pos;
      break;
    case 2:
      base = m_dataFrames;
      break;
    default:
      return -1;
  }
  m_pos = std::clamp<std::int64_t>(base + pos, 0, m_dataFrames);
  return static_cast<int>(m_pos);
}

int CWaveFile::GetCurPos() { return IsOpen() ? static_cast<int>(std::min<std::int64_t>(m_pos, INT_MAX)) : 0; }

int CWaveFile::GetTotalFrames() { return static_cast<int>(std::min<std::int64_t>(m_dataFrames, INT_MAX)); }

CString CWaveFile::GetFileName() { return GetName(); }

// hdr must have room for a whole WAVEHEADERSTRUCT.
void CWaveFile::GetHeader(void* hdr, bool real) {
  if (hdr == nullptr) return;
  const WAVEHEADERSTRUCT h = GetHeader(real);
  std::memcpy(hdr, &h, sizeof h);
}

// real asks for the width stored in the file. Otherwise a converting file reports 16 bits,
// matching what Read delivers, so that callers can size buffers from it. Without a format the
// result is a default header.
WAVEHEADERSTRUCT CWaveFile::GetHeader(bool real) {
  if (!m_bHasFormat) return WAVEHEADERSTRUCT();
  WAVEHEADERSTRUCT h = m_hdr;
  if (!real && Converting()) h.bitsPerSample = 16;
  h.Recalculate();
  h.dataSize = static_cast<DWORD>(m_dataFrames * h.blockAlign);
  h.riffSize = 36 + h.dataSize;
  return h;
}

tWAVEFORMATEX CWaveFile::GetWaveFormatEx() { return GetHeader(false); }

// Either keeps the data or starts over. The same format keeps the frames, and a canonical file has
// its header rewritten; a new format, or another layout outside mode 2, discards them.
int CWaveFile::SetHeader(const WAVEHEADERSTRUCT& in) {
  if (!IsOpen() || !Writable()) {
    SetError("cannot set the header: the file is not open for writing");
    return 0;
  }
  if (in.formatTag != WAVE_FORMAT_PCM || (in.bitsPerSample != 8 && in.bitsPerSample != 16) ||
      in.channels < 1 || in.channels > 2 || in.sampleRate < kMinSampleRate ||
      in.sampleRate > kMaxSampleRate) {
    SetError(Fmt(
        "cannot write format tag %u, %u channel(s), %u bits, %u Hz; only 8- or 16-bit PCM, mono or "
        "stereo, %u Hz ... %u kHz",
        in.formatTag, in.channels, in.bitsPerSample, in.sampleRate, kMinSampleRate, kMaxSampleRate / 1000));
    return 0;
  }
  const bool same = m_bHasFormat && m_hdr.channels == in.channels &&
                    m_hdr.bitsPerSample == in.bitsPerSample && m_hdr.sampleRate == in.sampleRate;
  // In place (mode 2) a file keeps its own layout; a file written into
  // (mode 6) is given the 44-byte layout its writers expect.
  if (same && !m_bCanonical && m_nMode == modeWaveReadWrite) return 1;
  // The old frames are given up here. With no frames and the data marked as last, Close cuts off
  // whatever of them has not been overwritten.
  if (!same || !m_bCanonical) {
    m_hdr = WAVEHEADERSTRUCT();
    m_hdr.channels = in.channels;
    m_hdr.bitsPerSample = in.bitsPerSample;
    m_hdr.sampleRate = in.sampleRate;
    m_hdr.Recalculate();
    m_bHasFormat = true;
    m_bExtensible = false;
    m_dataOff = 44;
    m_dataFrames = 0;
    m_origDataEnd = 44;
    m_pos = 0;
    m_bDataIsLast = true;
    m_bCanonical = true;
  }
  // The header written next holds the sizes of this moment; the flag makes Close store the final
  // ones.
  m_bSizesDirty = true;
  return WriteCanonicalHeader() ? 1 : 0;
}

// Returns the previous setting so that a caller can restore it.
int CWaveFile::SetConvert8(int on) {
  const int old = m_bConvert8;
  m_bConvert8 = on ? 1 : 0;
  return old;
}

// Finds the lowest and highest sample per channel among every step-th frame of [start, start +
// count), without moving m_pos. Returns the number of frames examined; at 0, mins and maxs are
// untouched. Both need one entry per channel. 8-bit samples come as 0 to 255 unless conversion is
// on and bFileValues is 0.
int CWaveFile::GetData(int start, int step, int count, int* mins, int* maxs, int bFileValues) {
  if (!IsOpen() || !m_bHasFormat || mins == nullptr || maxs == nullptr || count <= 0) return 0;
  step = std::max(step, 1);
  std::int64_t first = std::max(start, 0);
  // Added in 64 bits, since start + count may exceed an int.
  const std::int64_t last = std::min<std::int64_t>(static_cast<std::int64_t>(start) + count, m_dataFrames);
  const int ch = Samples();
  const bool eight = m_hdr.bitsPerSample == 8;
  const bool widen = eight && Converting() && !bFileValues;
  int lo[2] = {INT_MAX, INT_MAX}, hi[2] = {INT_MIN, INT_MIN};
  int examined = 0;
  const std::int64_t chunk = static_cast<std::int64_t>(m_scratch.size()) / FileBlock();
  for (std::int64_t f = first; f < last;) {
    const std::int64_t k = ReadRaw(f, m_scratch.data(), std::min(chunk, last - f));
    if (k <= 0) break;
    for (std::int64_t i = 0; i < k; ++i) {
      // The steps are counted from start, even a negative one, so neighbouring calls share one
      // grid. With start -2, step 3 and count 10 the frames looked at are 1, 4 and 7.
      if ((f + i - start) % step != 0) continue;
      ++examined;
      for (int c = 0; c < ch; ++c) {
        const std::int64_t at = i * ch + c;
        int v;
        if (eight)
          v = widen ? Widen8(m_scratch[at]) : m_scratch[at];
        else {
          short s;
          std::memcpy(&s, m_scratch.data() + 2 * at, 2);
          v = s;
        }
        lo[c] = std::min(lo[c], v);
        hi[c] = std::max(hi[c], v);
      }
    }
    f += k;
  }
  if (examined > 0) {
    for (int c = 0; c < ch; ++c) {
      mins[c] = lo[c];
      maxs[c] = hi[c];
    }
  }
  return examined;
}

// Changes only the bookkeeping. The bytes go when Close cuts the file, and since the data is
// marked as last, chunks behind it go as well.
int CWaveFile::ClearData() {
  if (!IsOpen() || !Writable() || !m_bHasFormat) {
    SetError("cannot empty the data: the file is not open for writing or has no format");
    return 0;
  }
  m_dataFrames = 0;
  m_pos = 0;
  m_bDataIsLast = true;
  m_bSizesDirty = true;
  return 1;
}

// Limits Write and WriteFloat to the frames from up to but not including to; a negative to leaves
// the end open. Seek and the reading calls are not affected.
void CWaveFile::SetWriteToBlock(int on, int from, int to) {
  m_bBlock = on ? 1 : 0;
  m_blockFrom = std::max(from, 0);
  m_blockTo = to;
}

// Uses the real header, so an 8-bit source gives an 8-bit copy even while it converts for its
// readers.
int CWaveFile::CopyHeader(CWaveFile* src, CWaveFile* dst) {
  if (src == nullptr || dst == nullptr || !src->m_bHasFormat) return 0;
  return dst->SetHeader(src->GetHeader(true));
}

CString CWaveFile::GetTempName() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zarnsp-XXXXXX.wav";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // The 4 is the length of ".wav", which must stay behind the replaced letters. mkstemps also
  // creates the file, which reserves the name; the empty file remains for the caller to use or
  // remove.
  const int fd = mkstemps(buf.data(), 4);
  if (fd < 0) return CString();
  ::close(fd);
  return CString(buf.data());
}

// Copies frames unconverted from start in src to the current position of dst, whose write block
// applies. src keeps its own position. A negative count means up to the end. Returns the frames
// copied, including those the block dropped.
int CopyFileWave(CWaveFile* src, CWaveFile* dst, int start, int count) {
  if (src == nullptr || dst == nullptr || src == dst || !src->IsOpen() || !src->m_bHasFormat ||
      !dst->IsOpen())
    return 0;
  if (!dst->m_bHasFormat && !CWaveFile::CopyHeader(src, dst)) return 0;
  // The sample rate is not compared, so frames may go into a file with another rate.
  if (dst->m_hdr.channels != src->m_hdr.channels || dst->m_hdr.bitsPerSample != src->m_hdr.bitsPerSample) {
    dst->SetError("cannot copy frames between files of different formats");
    return 0;
  }
  std::int64_t from = std::max(start, 0);
  std::int64_t left = src->m_dataFrames - from;
  if (count >= 0) left = std::min<std::int64_t>(left, count);
  std::vector<std::uint8_t> buf(kScratchBytes);
  const int chunk = static_cast<int>(buf.size()) / src->FileBlock();
  int copied = 0;
  while (left > 0) {
    const int k = static_cast<int>(src->ReadRaw(from, buf.data(), std::min<std::int64_t>(chunk, left)));
    if (k <= 0) break;
    const int w = dst->WriteFramesAtPos(buf.data(), k);
    copied += w;
    if (w < k) break;
    from += k;
    left -= k;
  }
  return copied;
}

// Reverses the frames from to to, both included, by swapping blocks from the two ends. It uses
// WriteRaw, so neither position nor write block matters. A failure on the way returns 0 and leaves
// the swaps already done.
int ReverseFile(int from, int to, CWaveFile* file, void* /*parent*/) {
  if (file == nullptr || !file->IsOpen() || !file->m_bHasFormat) return 0;
  std::int64_t i = std::max(from, 0);
  std::int64_t j = std::min<std::int64_t>(to, file->m_dataFrames - 1);
  // A range of fewer than two frames is already reversed, which counts as success even in a
  // read-only file.
  if (j <= i) return 1;
  if (!file->Writable()) {
    file->SetError("cannot reverse: the file is not open for writing");
    return 0;
  }
  const int ba = file->FileBlock();
  std::vector<std::uint8_t> a(kScratchBytes), b(kScratchBytes), t(static_cast<size_t>(ba));
  const std::int64_t chunk = static_cast<std::int64_t>(kScratchBytes) / ba;
  // Swaps whole frames, so left and right stay in their places.
  auto reverseFrames = [&](std::vector<std::uint8_t>& v, std::int64_t k) {
    for (std::int64_t x = 0, y = k - 1; x < y; ++x, --y) {
      std::memcpy(t.data(), v.data() + x * ba, ba);
      std::memcpy(v.data() + x * ba, v.data() + y * ba, ba);
      std::memcpy(v.data() + y * ba, t.data(), ba);
    }
  };
  while (i < j) {
    // At most half of what is left, so the two blocks cannot overlap. For frames 0 to 4, k is 2
    // and back is 3: 0 1 and 3 4 change places reversed, and frame 2 stays.
    const std::int64_t k = std::min(chunk, (j - i + 1) / 2);
    const std::int64_t back = j - k + 1;
    if (file->ReadRaw(i, a.data(), k) != k || file->ReadRaw(back, b.data(), k) != k) return 0;
    reverseFrames(a, k);
    reverseFrames(b, k);
    if (file->WriteRaw(i, b.data(), k) != k || file->WriteRaw(back, a.data(), k) != k) return 0;
    i += k;
    j -= k;
  }
  return 1;
}

// Shows a box for each code, 0 included; numbers without a case, such as 9, are reported as
// unknown.
void MCIError(int code) {
  const char* what;
  switch (code) {
    case 0:
      what = "no error";
      break;
    case 1:
      what = "unspecified error";
      break;
    case 2:
      what = "the device ID is out of range";
      break;
    case 3:
      what = "the driver failed to enable";
      break;
    case 4:
      what = "the device is already allocated";
      break;
    case 5:
      what = "the device handle is invalid";
      break;
    case 6:
      what = "no device driver is present";
      break;
    case 7:
      what = "out of memory";
      break;
    case 8:
      what = "the function is not supported";
      break;
    case 10:
      what = "an invalid flag was passed";
      break;
    case 11:
      what = "an invalid parameter was passed";
      break;
    case 32:
      what = "the wave format is not supported";
      break;
    case 33:
      what = "the device is still playing";
      break;
    case 34:
      what = "the header is not prepared";
      break;
    case 35:
      what = "the device is synchronous";
      break;
    default:
      what = "unknown error";
      break;
  }
  AfxMessageBox(Fmt("Multimedia error %d: %s.", code, what), MB_ICONHAND);
}
