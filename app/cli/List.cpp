/*
 * Prints what the catalogue offers on stdout: a table for each processor, or one processor's usage
 * line, table, examples and chain note. Both commands check their arguments first, then make a
 * starting record for a catalogue entry and hand it to a shared table printer. Outside the field
 * listing, that printer collects its rows as text before printing, because the column widths
 * depend on the whole table. An entry that cannot be inspected is left out of the list, and help
 * treats its name as unknown.
 */
#include "app/cli/List.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/host/Catalog.h"
#include "app/host/Exit.h"
#include "app/host/Numbers.h"
#include "app/host/RenderJob.h"
#include "runner/SpecialProcessors.h"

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
  // Reached by a value that none of the cases names; an empty string still gives printf a valid
  // argument.
  return "";
}

// A switch shows its two values whatever limits its descriptor holds. Other types join their
// limits with two dots, so −15 and 15 read as -15..15.
std::string rangeOf(const ParamDescriptor& d) {
  if (d.type == ParamType::Boolean) return "0|1";
  return FormatNumber(d.minValue) + ".." + FormatNumber(d.maxValue);
}

// The pointer must not be null, since its first character is read to recognize an empty unit.
const char* unitOf(const char* unit) { return *unit ? unit : "-"; }

struct Row {
  std::string name, unit, def, range, last;
};

// The columns are as wide as their widest entry, never narrower than the
// usual widths, so a long unit or default does not push its row askew.
void printRows(const std::vector<Row>& rows) {
  // Minimum widths of the first four columns; a name of 17 characters widens the first from 14 to
  // 17 in every row. The last column is printed without padding and needs no width.
  size_t w[4] = {14, 5, 9, 14};
  for (const Row& r : rows) {
    w[0] = std::max(w[0], r.name.size());
    w[1] = std::max(w[1], r.unit.size());
    w[2] = std::max(w[2], r.def.size());
    w[3] = std::max(w[3], r.range.size());
  }
  for (const Row& r : rows)
    std::printf("    %-*s %-*s %-*s %-*s %s\n", static_cast<int>(w[0]), r.name.c_str(),
                static_cast<int>(w[1]), r.unit.c_str(), static_cast<int>(w[2]), r.def.c_str(),
                static_cast<int>(w[3]), r.range.c_str(), r.last.c_str());
}

// One processor's parameters and host options, in the same columns; the
// defaults are the host's starting record (an entry may start from values
// other than the record class's).
void printTable(const CatalogEntry& e, const CSoundProcessorParams& params, bool fields) {
  if (params.GetParamTable().empty() && e.options.empty()) {
    std::printf("    (no parameters)\n");
    return;
  }
  if (fields) {
    std::printf("    %-14s %-8s %s\n", "name", "type", "record field");
    for (const ParamDescriptor& d : params.GetParamTable())
      std::printf("    %-14s %-8s %s\n", d.name, typeName(d.type), d.field);
    for (const HostOption& o : e.options)
      std::printf("    %-14s %-8s %s\n", o.name, o.valueHint,
                  o.keptInRecord ? "(host option, sets the record)" : "(host option, not in the record)");
    return;
  }
  // The header is an ordinary row, so its words count towards the widths and line up with the
  // entries.
  std::vector<Row> rows = {{"name", "unit", "default", "range", "meaning"}};
  for (const ParamDescriptor& d : params.GetParamTable())
    rows.push_back({d.name, unitOf(d.unit), FormatNumber(d.get(params) + 0.0), rangeOf(d), d.meaning});  // no "-0"
  // An option with no default text shows a dash, and one with no range text shows its value hint
  // instead.
  for (const HostOption& o : e.options)
    rows.push_back({o.name, unitOf(o.unit), *o.defaultText ? o.defaultText : "-",
                    *o.rangeText ? o.rangeText : o.valueHint, o.meaning});
  printRows(rows);
}

// Made from the table when the entry has none: the defaults, and the first
// parameter set to a value inside its range other than its default.
std::vector<std::string> examplesOf(const CatalogEntry& e, const CSoundProcessorParams& params) {
  if (!e.examples.empty()) return e.examples;
  // The empty string stands for a call with no settings; HelpCommand leaves out the blank before
  // it.
  std::vector<std::string> ex = {""};
  const ParamTable table = params.GetParamTable();
  if (!table.empty()) {
    const ParamDescriptor& d = table.front();
    // A switch is flipped and a number goes to the middle of its range. An integer from 1 to 4
    // gives 2.5, rounded to 3. A real from −15 to 15 with default 0 gives 0, which is the default,
    // so the maximum 15 is shown instead.
    double v = d.type == ParamType::Boolean ? 1.0 - d.defaultValue : (d.minValue + d.maxValue) / 2.0;
    if (d.type == ParamType::Integer) v = std::round(v);
    if (v == d.defaultValue) v = d.maxValue;
    ex.push_back(std::string(d.name) + "=" + FormatNumber(v));
  } else {
    ex.push_back("--quiet");
  }
  return ex;
}

}  // namespace

int ListCommand(const std::vector<std::string>& args) {
  const bool fields = args.size() == 1 && args[0] == "--fields";
  if (!args.empty() && !fields) {
    PrintError("usage: zarnsp list [--fields]");
    return kExitUsage;
  }
  bool first = true;
  for (const CatalogEntry& e : Catalog()) {
    auto inspect = InspectProcessor(e);
    if (!inspect) continue;
    std::unique_ptr<CSoundProcessorParams> params = NewRecordOf(e);
    std::printf("%s%-12s %-14s %s\n", first ? "" : "\n", e.command, inspect->GetToolName().GetString(),
                e.summary);
    // Cleared only after an entry was printed, so skipped entries at the start leave no blank line
    // at the top.
    first = false;
    printTable(e, *params, fields);
  }
  return kExitOk;
}

int HelpCommand(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    PrintError("usage: zarnsp help PROC");
    return kExitUsage;
  }
  const CatalogEntry* e = FindEntry(args[0]);
  // An unknown name gives a null entry and so a null inspect. The one check below covers both
  // cases, and the entry may be dereferenced after it.
  auto inspect = e ? InspectProcessor(*e) : nullptr;
  if (!inspect) {
    PrintError("unknown processor '" + args[0] + "'; valid names: " + CommandNames());
    return kExitUsage;
  }
  std::unique_ptr<CSoundProcessorParams> params = NewRecordOf(*e);
  std::printf("zarnsp render %s IN OUT [name=value ...] [--params FILE] [--save-params FILE] [--quiet]\n",
              e->command);
  std::printf("  %s: %s\n\nparameters:\n", inspect->GetToolName().GetString(), e->summary);
  printTable(*e, *params, false);
  std::printf("\nexamples:\n");
  for (const std::string& ex : examplesOf(*e, *params))
    std::printf("  zarnsp render %s in.wav out.wav%s%s\n", e->command, ex.empty() ? "" : " ", ex.c_str());
  std::printf("\nin a chain: zarnsp render IN OUT ... + %s [name=value ...] [+ ...]\n", e->command);
  // Such a stage cannot start before the stages ahead of it have finished.
  if (inspect->IsKindOf(RUNTIME_CLASS(CFileOnlySoundProcessor)) || e->prepare)
    std::printf(
        "  %s reads the whole result of the stages before it: they are rendered into a temporary\n"
        "  file first, and %s takes what it needs of its input (its length, its peak) from that\n"
        "  result, in a second pass over it.\n",
        e->command, e->command);
  return kExitOk;
}

}  // namespace host
