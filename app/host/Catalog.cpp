/*
 * Collects the entries that registrations add during static initialisation and turns them, on the
 * first call of Catalog(), into one sorted list that later calls share. Lookup by command, the
 * name lists for error messages and the check for live use all work on that list or on an entry
 * from it. An entry whose class the runtime lookup does not find is dropped, so the rest of the
 * program never sees its command.
 */
#include "app/host/Catalog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "runner/SpecialProcessors.h"

namespace host {

namespace {

struct Registered {
  int key;
  CatalogEntry (*make)();
};

// Filled by the registrations before main; read once, by Catalog().
std::vector<Registered>& registered() {
  // Built on first use, because registrations in other source files may run before this file's own
  // statics are initialised. It is never deleted, so no destructor order matters at exit.
  static auto* all = new std::vector<Registered>;
  return *all;
}

std::vector<CatalogEntry> makeCatalog() {
  std::vector<Registered> order = registered();
  std::sort(order.begin(), order.end(),
            [](const Registered& a, const Registered& b) { return a.key < b.key; });
  std::vector<CatalogEntry> present;
  for (size_t i = 0; i < order.size(); ++i) {
    CatalogEntry e = order[i].make();
    // After sorting, equal keys are neighbours, so one comparison with the previous entry finds a
    // clash. This runs before the class filter: two entries with key 50 abort even if one of their
    // classes is not registered.
    if (i > 0 && order[i].key == order[i - 1].key) {
      std::fprintf(stderr, "zarnsp: the catalogue entries %s and %s share the key %d\n",
                   order[i - 1].make().command, e.command, order[i].key);
      std::abort();
    }
    // Only classes the library has registered are offered.
    if (CRuntimeClass::FromName(e.className) != nullptr) present.push_back(std::move(e));
  }
  return present;
}

ZARNSP_CATALOG_ENTRY(PassthroughEntry, 10) {
  return {"passthrough",
          "CSoundProcessor",
          "copies the input unchanged (the base processor)",
          {},
          {},
          {},
          {},
          {"", "--quiet"},
          {{}, "passthrough (unchanged copy)"}};
}

}  // namespace

CatalogRegistration::CatalogRegistration(int key, CatalogEntry (*make)()) {
  registered().push_back({key, make});
}

const std::vector<CatalogEntry>& Catalog() {
  // Built once, and not changed afterwards, so the pointers FindEntry returns into it stay valid
  // while the program runs.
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
  // Null when the class is not registered; the file-only test is then skipped and the settings are
  // still checked.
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
