#include "app/host/Catalog.h"

#include "app/host/CatalogEntries.h"
#include "runner/SpecialProcessors.h"

namespace host {

namespace {

std::vector<CatalogEntry> makeCatalog() {
  std::vector<CatalogEntry> all;
  all.push_back(PassthroughEntry());
  all.push_back(FadeEntry());
  all.push_back(NormalizeEntry());
  all.push_back(EqualizerEntry());
  all.push_back(DehumEntry());
  all.push_back(ReverbEntry());
  all.push_back(DevocalEntry());
  all.push_back(DehissEntry());
  all.push_back(MixEntry());
  all.push_back(Mix2Entry());
  all.push_back(PitchEntry());
  all.push_back(ResampleEntry());
  all.push_back(DeclickEntry());
  // Only classes the library has registered are offered.
  std::vector<CatalogEntry> present;
  for (auto& e : all)
    if (CRuntimeClass::FromName(e.className) != nullptr) present.push_back(std::move(e));
  return present;
}

}  // namespace

CatalogEntry PassthroughEntry() {
  return {
      "passthrough",  "CSoundProcessor", "copies the input unchanged (the base processor)", {}, {}, {}, {},
      {"", "--quiet"}};
}

const std::vector<CatalogEntry>& Catalog() {
  static const std::vector<CatalogEntry> catalog = makeCatalog();
  return catalog;
}

const CatalogEntry* FindEntry(const std::string& command) {
  for (const auto& e : Catalog())
    if (command == e.command) return &e;
  return nullptr;
}

std::string CommandNames() {
  std::string names;
  for (const auto& e : Catalog()) {
    if (!names.empty()) names += ", ";
    names += e.command;
  }
  return names;
}

bool IsHostOption(const CatalogEntry& entry, const std::string& name) {
  for (const HostOption& o : entry.options)
    if (name == o.name) return true;
  return false;
}

std::string ValidSettingNames(const CSoundProcessorParams& params, const CatalogEntry& entry) {
  std::string names;
  for (const ParamDescriptor& d : params.GetParamTable())
    names += (names.empty() ? "" : ", ") + std::string(d.name);
  for (const HostOption& o : entry.options) names += (names.empty() ? "" : ", ") + std::string(o.name);
  return names.empty() ? "(none)" : names;
}

std::string LiveRefusal(const CatalogEntry& entry,
                        const std::vector<std::pair<std::string, std::string>>& settings, bool fromFile) {
  const std::string only = "works only in a render (`zarnsp render`)";
  if (entry.renderOnly) return std::string(entry.command) + " " + only + ": " + entry.renderOnly;
  const auto inspect = InspectProcessor(entry);
  if (!fromFile && inspect && inspect->IsKindOf(RUNTIME_CLASS(CFileOnlySoundProcessor)))
    return std::string(entry.command) +
           " works only on a file (`zarnsp render`, `zarnsp preview`): it must know where its input ends";
  for (const auto& setting : settings)
    for (const HostOption& o : entry.options)
      if (o.renderOnly && setting.first == o.name)
        return std::string(entry.command) + " " + o.name + "= " + only + ": " + o.meaning;
  return {};
}

std::unique_ptr<CSoundProcessor> InspectProcessor(const CatalogEntry& entry) {
  CRuntimeClass* cls = CRuntimeClass::FromName(entry.className);
  if (cls == nullptr) return nullptr;
  return std::unique_ptr<CSoundProcessor>(static_cast<CSoundProcessor*>(cls->CreateObject()));
}

}  // namespace host
