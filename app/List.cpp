/*
 * Prints the catalog to stdout: for each entry it makes a processor for inspection, asks that for
 * a default parameter record, and prints one row per field of the record's table, then the entry's
 * host options. Arguments are refused.
 */
#include "app/List.h"

#include <cstdio>

#include "app/Catalog.h"
#include "app/Exit.h"

namespace host {

namespace {
const char* typeName(ParamType t) {
  switch (t) {
    case ParamType::Integer:
      return "integer";
    case ParamType::Real:
      return "real";
    case ParamType::Boolean:
      return "0|1";
  }
  return "";
}
}  // namespace

int ListCommand(const std::vector<std::string>& args) {
  if (!args.empty()) {
    PrintError("list takes no arguments");
    return kExitUsage;
  }
  for (const CatalogEntry& e : Catalog()) {
    auto inspect = InspectProcessor(e);
    if (!inspect) continue;
    std::unique_ptr<CSoundProcessorParams> params(inspect->CreateParameters());
    std::printf("%-12s %-14s %s\n", e.command, inspect->GetToolName().GetString(), e.summary);
    for (const ParamDescriptor& d : params->GetParamTable()) {
      char range[96];
      // A unit gets a blank before it, an empty unit gets none: 0 to 24 with dB prints 0..24 dB,
      // without it 0..24.
      std::snprintf(range, sizeof range, "%g..%g%s%s", d.minValue, d.maxValue, *d.unit ? " " : "", d.unit);
      std::printf("    %-14s %-8s default %-6g range %-16s %s (%s)\n", d.name, typeName(d.type),
                  d.defaultValue, range, d.meaning, d.field);
    }
    for (const HostOption& o : e.options) {
      std::string name = std::string(o.name) + "=" + o.valueHint;
      std::printf("    %-14s %s\n", name.c_str(), o.meaning);
    }
  }
  return kExitOk;
}

}  // namespace host
