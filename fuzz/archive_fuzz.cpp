// Fuzzes the archive reader of stored settings: every record the host can
// load with --params reads the bytes; a record that loads must store a form
// that loads back to the same bytes.
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "effects/Echo.h"
#include "effects/Equalizer.h"
#include "effects/FadeNormalize.h"
#include "effects/Notcher.h"
#include "effects/SuppressVocal.h"
#include "framework/SoundProcessorParams.h"
#include "platform/core/Archive.h"
#include "platform/core/Exception.h"
#include "platform/core/File.h"

namespace {

std::unique_ptr<CSoundProcessorParams> MakeRecord(unsigned which) {
  switch (which % 7) {
    case 0:
      return std::make_unique<CEqualizerSoundProcessorParams>();
    case 1:
      return std::make_unique<CFadeSoundProcessorParams>();
    case 2:
      return std::make_unique<CNormalizeSoundProcessorParams>();
    case 4:
      return std::make_unique<CNotcherSoundProcessorParams>();
    case 5:
      return std::make_unique<CEchoSoundProcessorParams>();
    case 6:
      return std::make_unique<CSuppressVocalSoundProcessorParams>();
    default:
      return std::make_unique<CSoundProcessorParams>();
  }
}

bool Load(CSoundProcessorParams& record, std::vector<std::uint8_t> bytes) {
  CMemFile file(&bytes);
  CArchive ar(&file, CArchive::load);
  try {
    record.Serialize(ar);
    return true;
  } catch (const CException&) {
    return false;
  }
}

std::vector<std::uint8_t> Store(const CSoundProcessorParams& record) {
  std::vector<std::uint8_t> bytes;
  CMemFile file(&bytes);
  CArchive ar(&file, CArchive::store);
  record.SerializeOut(ar);
  ar.Flush();
  return bytes;
}

// Strings in every length form, until the data ends.
void ReadStrings(const std::uint8_t* data, size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  CMemFile file(&bytes);
  CArchive ar(&file, CArchive::load);
  try {
    for (;;) {
      CString s;
      ar >> s;
    }
  } catch (const CException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzzsupport::SilenceMessages();
  if (size == 0) return 0;
  const unsigned which = data[0];
  if (which >= 0xF0) {
    ReadStrings(data + 1, size - 1);
    return 0;
  }
  auto record = MakeRecord(which);
  if (!Load(*record, std::vector<std::uint8_t>(data + 1, data + size))) return 0;
  const std::vector<std::uint8_t> stored = Store(*record);
  auto again = MakeRecord(which);
  if (!Load(*again, stored)) __builtin_trap();  // what we store must load
  if (Store(*again) != stored) __builtin_trap();
  return 0;
}
