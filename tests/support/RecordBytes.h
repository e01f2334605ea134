// A processor's record as the bytes it stores, and read back from them: for
// tests of the records' stored form.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/SoundProcessorParams.h"
#include "platform/core/Archive.h"
#include "platform/core/File.h"

namespace testsupport {

inline std::vector<std::uint8_t> Store(const CSoundProcessorParams& p) {
  std::vector<std::uint8_t> bytes;
  CMemFile file(&bytes);
  CArchive ar(&file, CArchive::store);
  p.SerializeOut(ar);
  ar.Close();
  return bytes;
}

// Throws what the record's loading throws (a CArchiveException for a short
// or malformed record).
inline void Load(CSoundProcessorParams& p, std::vector<std::uint8_t> bytes) {
  CMemFile file(&bytes);
  CArchive ar(&file, CArchive::load);
  p.SerializeIn(ar);
}

}  // namespace testsupport
