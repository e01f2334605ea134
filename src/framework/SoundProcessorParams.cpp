/*
 * Gives a record without settings of its own neutral answers and holds the size-tag handling that
 * derived records share. Serialize sends a load to SerializeIn and a store to SerializeOut. In the
 * tagged layout a load calls BeginSerializeIn first and reads fields only after it returns true; a
 * store writes the tag with BeginSerializeOut before the fields.
 */
#include "framework/SoundProcessorParams.h"

#include <algorithm>
#include <cstdint>
#include <typeinfo>

bool CSoundProcessorParams::operator==(const CSoundProcessorParams&) const { return true; }

CSoundProcessorParams& CSoundProcessorParams::operator=(const CSoundProcessorParams&) { return *this; }

int CSoundProcessorParams::GetSize() const { return 0; }

int CSoundProcessorParams::HasLinearPhase() const { return 0; }

int CSoundProcessorParams::GetLinearPhase() const { return 0; }

void CSoundProcessorParams::ApplyLinearPhase() {}

void CSoundProcessorParams::GetToolText(CString&) const {}

int CSoundProcessorParams::GetToolNameID() const { return -1; }

void CSoundProcessorParams::Serialize(CArchive& ar) {
  if (ar.IsLoading())
    SerializeIn(ar);
  else
    SerializeOut(ar);
}

void CSoundProcessorParams::SerializeIn(CArchive&) {}

void CSoundProcessorParams::SerializeOut(CArchive&) const {}

bool CSoundProcessorParams::IsOwnArchiveForm(const unsigned char* pHead, int nBytes) const {
  // ArchiveInt32At reads bytes 0 to 3 with no length check of its own.
  if (nBytes < 4) return false;
  return ArchiveInt32At(pHead, 0) == GetSize();
}

std::unique_ptr<CSoundProcessorParams> CSoundProcessorParams::Clone() const {
  if (typeid(*this) != typeid(CSoundProcessorParams)) throw CNotSupportedException();
  return std::make_unique<CSoundProcessorParams>(*this);
}

ParamTable CSoundProcessorParams::GetParamTable() const { return {}; }

std::string CSoundProcessorParams::CheckFields() const { return {}; }

bool CSoundProcessorParams::BeginSerializeIn(CArchive& ar) {
  std::int32_t tag = 0;
  ar >> tag;
  if (tag == GetSize()) return true;
  // With GetSize() 16, a tag of 24 skips 24 bytes, just past the foreign fields; a zero or
  // negative tag skips nothing.
  if (tag > 0) SkipBytes(ar, tag);
  return false;
}

void CSoundProcessorParams::BeginSerializeOut(CArchive& ar) const {
  ar << static_cast<std::int32_t>(GetSize());
}

void CSoundProcessorParams::SkipBytes(CArchive& ar, int nBytes) {
  // In chunks: a foreign tag may be large, and nothing is kept.
  std::uint8_t chunk[512];
  // 1200 bytes go as 512, 512 and 176.
  while (nBytes > 0) {
    const UINT n = static_cast<UINT>(std::min<int>(nBytes, sizeof chunk));
    ar.ReadExact(chunk, n);
    nBytes -= static_cast<int>(n);
  }
}
