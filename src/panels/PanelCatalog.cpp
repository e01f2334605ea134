/*
 * Collects the entries that panel files add during static initialisation and hands out a copy
 * sorted by class name.
 */
#include "panels/PanelCatalog.h"

#include <algorithm>
#include <string>

namespace {
std::vector<PanelCatalogEntry>& entries() {
  // Created on first use, because static objects in different files register in no fixed order.
  static auto* e = new std::vector<PanelCatalogEntry>;
  return *e;
}
}  // namespace

void RegisterPanelCatalogEntry(const PanelCatalogEntry& entry) { entries().push_back(entry); }

std::vector<PanelCatalogEntry> PanelCatalog() {
  std::vector<PanelCatalogEntry> out = entries();
  std::stable_sort(out.begin(), out.end(), [](const PanelCatalogEntry& a, const PanelCatalogEntry& b) {
    return std::string(a.processorClass) < std::string(b.processorClass);
  });
  return out;
}
