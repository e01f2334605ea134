// Fuzzes the archive reader of stored settings: every input is loaded into
// the record of every processor class the runtime-class registry holds (as
// --params would load it), and read as archive strings in every length form.
// A record that loads must store a form that loads back to the same bytes.
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

#include "FuzzSupport.h"
#include "framework/SoundProcessor.h"
#include "framework/SoundProcessorParams.h"
#include "platform/core/Archive.h"
#include "platform/core/Exception.h"
#include "platform/core/File.h"

namespace {

// One new record of each class, from the processors that can be created by
// name; a record class that several processors share is read once.
std::vector<std::unique_ptr<CSoundProcessorParams>> Prototypes() {
  std::map<std::string, std::unique_ptr<CSoundProcessorParams>> byProcessor;  // in the order of the names
  for (CRuntimeClass* cls : CRuntimeClass::AllClasses()) {
    if (!cls->IsDerivedFrom(RUNTIME_CLASS(CSoundProcessor)) || cls->m_pfnCreateObject == nullptr) continue;
    std::unique_ptr<CSoundProcessor> processor(static_cast<CSoundProcessor*>(cls->CreateObject()));
    byProcessor[cls->m_lpszClassName].reset(processor->CreateParameters());
  }
  std::vector<std::unique_ptr<CSoundProcessorParams>> records;
  std::set<std::type_index> seen;
  for (auto& [name, record] : byProcessor) {
    if (!record) continue;
    const CSoundProcessorParams& r = *record;
    if (seen.insert(typeid(r)).second) records.push_back(std::move(record));
  }
  return records;
}

const std::vector<std::unique_ptr<CSoundProcessorParams>>& Records() {
  static const auto records = Prototypes();
  return records;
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
void ReadStrings(const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> bytes = data;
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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::SilenceMessages();
  std::fprintf(stderr, "fuzz_archive: %zu records\n", Records().size());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  ReadStrings(bytes);
  for (const auto& prototype : Records()) {
    auto record = prototype->Clone();
    if (!Load(*record, bytes)) continue;
    const std::vector<std::uint8_t> stored = Store(*record);
    auto again = prototype->Clone();
    if (!Load(*again, stored)) __builtin_trap();  // what we store must load
    if (Store(*again) != stored) __builtin_trap();
  }
  return 0;
}
