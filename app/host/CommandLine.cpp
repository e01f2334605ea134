/*
 * Turns a processor's record into text a user can paste into a shell, and gives the tool tip for a
 * setting. The render line starts from the entry's fresh record, gathers named choices and table
 * values that differ from it, and then proves the result by applying the pairs to another fresh
 * record and comparing. Number formatting and that comparison work together: the shortest text is
 * tried first and kept only if it restores the record.
 */
#include "app/host/CommandLine.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "app/host/Exit.h"
#include "app/host/Numbers.h"
#include "app/host/RenderJob.h"

namespace host {

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Whether the pairs turn the entry's starting record into record.
bool reproduces(const CatalogEntry& entry, const CSoundProcessorParams& record, const Pairs& pairs) {
  // A refused setting counts as a mismatch, and the comparison covers the whole record, so
  // differences the table cannot express also give false.
  RenderJob job;
  job.entry = &entry;
  NewRecord(job);
  std::string error;
  return ApplySettings(job, pairs, error) == kExitOk && *job.params == record;
}

}  // namespace

std::string SettingTip(const CatalogEntry& entry, const CSoundProcessorParams& record,
                       const std::string& name) {
  if (const ParamDescriptor* d = FindParam(record.GetParamTable(), name.c_str()))
    return name + "=" + (d->type == ParamType::Boolean ? std::string("0|1") : ParamRangeText(*d)) + "\n" +
           d->label + ": " + d->meaning;
  for (const HostOption& o : entry.options)
    if (name == o.name)
      return name + "=" + (*o.rangeText ? o.rangeText : o.valueHint) +
             (*o.unit ? std::string(" ") + o.unit : "") + "\n" + o.meaning;
  return "";
}

std::string ExactNumber(double v) {
  if (v == 0) return "0";
  // The longest shortest-form double takes 24 characters, so the conversion cannot run out of room
  // and its error code is not read.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string SettingText(double v) {
  const float f = static_cast<float>(v);
  // The float nearest 0.3 widens to 0.30000001192092896; printed as a float it is just "0.3".
  // Plain 0.1 as a double fails the test and keeps its double form.
  if (static_cast<double>(f) != v || f == 0) return ExactNumber(v);
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, f);
  return std::string(buf, r.ptr);
}

std::string ShellWord(const std::string& text) {
  const bool plain = !text.empty() && text.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789_./-+,:=@%") == std::string::npos;
  if (plain) return text;
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds \' and reopens
  // it: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<std::string> RecordChoices(const HostOption& option) {
  std::vector<std::string> out;
  const std::string range = option.rangeText;
  if (!option.keptInRecord || range.find('|') == std::string::npos) return out;
  // For "a|b", from goes 0, 2, 4 and stops past size 3; <= lets a trailing bar yield an empty last
  // choice.
  for (size_t from = 0; from <= range.size();) {
    const size_t bar = std::min(range.find('|', from), range.size());
    out.push_back(range.substr(from, bar - from));
    from = bar + 1;
  }
  return out;
}

std::string RecordChoice(const CatalogEntry& entry, const CSoundProcessorParams& record,
                         const HostOption& option) {
  if (!entry.applyOption) return "";
  for (const std::string& choice : RecordChoices(option)) {
    RenderJob job;
    job.entry = &entry;
    // Each choice is tried on its own clone, so a failed one leaves no trace.
    job.params = record.Clone();
    std::string error;
    if (entry.applyOption(job, option.name, choice, error) && *job.params == record) return choice;
  }
  return "";
}

RenderLine RenderCommandLine(const CatalogEntry& entry, const CSoundProcessorParams& record,
                             const std::string& in, const std::string& out) {
  const std::unique_ptr<CSoundProcessorParams> start = NewRecordOf(entry);
  // Named choices first: a table value given after them stays as given.
  Pairs choices;
  for (const HostOption& o : entry.options) {
    const std::string now = RecordChoice(entry, record, o);
    if (!now.empty() && now != RecordChoice(entry, *start, o)) choices.emplace_back(o.name, now);
  }
  Pairs changedShort = choices, changed = choices, all = choices;
  for (const ParamDescriptor& d : record.GetParamTable()) {
    const double v = d.get(record);
    all.emplace_back(d.name, ExactNumber(v));
    if (v == d.get(*start)) continue;
    changed.push_back(all.back());
    changedShort.emplace_back(d.name, SettingText(v));
  }
  RenderLine line;
  const Pairs* pairs = &changedShort;
  // Shortest first: "0.3" fails for a double field holding the widened float, where the exact
  // digits succeed. The full list also restates starting values that a named choice may have
  // moved. If none succeeds, the short list is shown with complete false.
  for (const Pairs* candidate : {&changedShort, &changed, &all})
    if (reproduces(entry, record, *candidate)) {
      pairs = candidate;
      line.complete = true;
      break;
    }
  line.text = std::string("zarnsp render ") + entry.command + " " + ShellWord(in) + " " + ShellWord(out);
  for (const auto& [name, value] : *pairs) line.text += " " + name + "=" + value;
  return line;
}

}  // namespace host
