/*
 * Turns the host's catalogue into plugin descriptions, and port values back into render jobs. The
 * descriptions are made on the first use of Plugins(), from each offered entry's starting record,
 * parameter table and host options, and stay fixed after that. In the other direction, values pass
 * through SettingText into the host's own name=value parsing in BuildJob, whose job holds the
 * record to run. ConfigureProcessor then gives the processor what the host's configure hook adds,
 * and MarkRestartPorts uses both to find the ports a running processor cannot follow.
 */
#include "lv2/PluginTable.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "app/host/Numbers.h"
#include "block/BlockProcessor.h"
#include "declick/DeClick.h"
#include "runner/SpecialProcessors.h"

namespace zlv2 {

namespace {

std::vector<std::string> words(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string w;
  std::istringstream in(text);
  while (std::getline(in, w, sep)) {
    // Only leading spaces are cut, so "a, b" split at ',' gives "a" and "b". For a piece of
    // nothing but spaces the search returns npos, the erase takes the whole piece, and it is
    // dropped below.
    w.erase(0, w.find_first_not_of(' '));
    if (!w.empty()) out.push_back(w);
  }
  return out;
}

// An LV2 symbol may hold only letters, digits and underscores, so the dashes have to go.
// ControlPort::setting keeps them, because BuildJob addresses the host by that name.
std::string symbolOf(const std::string& name) {
  std::string s = name;
  std::replace(s.begin(), s.end(), '-', '_');
  return s;
}

std::string capitalised(std::string s) {
  std::replace(s.begin(), s.end(), '-', ' ');
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

ControlPort fromTable(const ParamDescriptor& d, const CSoundProcessorParams& start) {
  ControlPort p;
  p.symbol = symbolOf(d.name);
  p.setting = d.name;
  p.label = d.label;
  p.unit = d.unit;
  p.meaning = d.meaning;
  p.kind = d.type == ParamType::Boolean   ? PortKind::Toggle
           : d.type == ParamType::Integer ? PortKind::Integer
                                          : PortKind::Real;
  p.minValue = d.minValue;
  p.maxValue = d.maxValue;
  // The default is read from the starting record and clamped, so a port cannot declare a default
  // outside its own range.
  p.defaultValue = std::clamp(d.get(start), d.minValue, d.maxValue);
  return p;
}

// A host option as `list` describes it: "a|b|c" (or "a, b") names choices,
// "0|1" a toggle, "A..B" a range of numbers; false for anything else (a
// file, a list of times) and for an option without a default value.
bool fromOption(const host::HostOption& o, ControlPort& p) {
  p.symbol = symbolOf(o.name);
  p.setting = o.name;
  p.label = capitalised(o.name);
  p.unit = o.unit;
  p.meaning = o.meaning;
  const std::string range = o.rangeText;
  // Tested before the split at '|', which would make "0|1" an enumeration of two names. The limits
  // stay at ControlPort's initial 0 and 1.
  if (range == "0|1") {
    p.kind = PortKind::Toggle;
    double v = 0;
    p.defaultValue = host::ParseNumber(o.defaultText, v) ? v : 0;
    return true;
  }
  // A '|' wins over ", ", so choices divided by '|' may contain commas. Zero means neither was
  // found, and the text is tried as a number range.
  const char sep = range.find('|') != std::string::npos ? '|' : range.find(", ") != std::string::npos ? ',' : 0;
  if (sep != 0) {
    p.kind = PortKind::Enumeration;
    p.choices = words(range, sep);
    p.minValue = 0;
    p.maxValue = static_cast<double>(p.choices.size() - 1);
    // The port's value is the index: "a|b|c" with default "b" gives maximum 2 and default 1. A
    // default that is not among the choices returns false, and portsOf drops the port.
    const auto at = std::find(p.choices.begin(), p.choices.end(), std::string(o.defaultText));
    p.defaultValue = static_cast<double>(at - p.choices.begin());
    return at != p.choices.end();
  }
  // In "0.5..20" the first ".." is at position 3, which leaves "0.5" and "20"; a single decimal
  // point does not match.
  const size_t dots = range.find("..");
  double lo = 0, hi = 0, def = 0;
  if (dots == std::string::npos || !host::ParseNumber(range.substr(0, dots), lo) ||
      !host::ParseNumber(range.substr(dots + 2), hi) || !host::ParseNumber(o.defaultText, def))
    return false;
  p.kind = PortKind::Real;
  p.minValue = lo;
  p.maxValue = hi;
  p.defaultValue = def;
  return true;
}

// Whether the row switches a second pass over the whole file (the
// equalizer's linear phase, dehum's zero phase), which a stream cannot have.
bool asksSecondPass(const ParamDescriptor& d, const CSoundProcessorParams& start) {
  if (!start.HasLinearPhase() || d.type != ParamType::Boolean) return false;
  // Tries the row at both ends of its range on a copy and compares the phase setting the record
  // reports, so such a row is known by its effect and the starting record stays as it was.
  auto record = start.Clone();
  d.set(*record, d.minValue);
  const int off = record->GetLinearPhase();
  d.set(*record, d.maxValue);
  return record->GetLinearPhase() != off;
}

// The entry's settings that become ports: its table's rows, then its host
// options, as PluginOffer describes.
std::vector<ControlPort> portsOf(const host::CatalogEntry& entry, const CSoundProcessorParams& start) {
  const std::vector<std::string>& notPorts = entry.plugin.notPorts;
  auto excluded = [&](const char* name) {
    return std::find(notPorts.begin(), notPorts.end(), name) != notPorts.end();
  };
  std::vector<ControlPort> ports;
  std::vector<std::string> fields;  // of the rows taken: a later row on one of them is another view of it
  for (const ParamDescriptor& d : start.GetParamTable()) {
    // A row without a field counts under its own name. Only rows that become ports are entered in
    // the list, so an excluded row does not block a later one on the same field.
    const std::string field = d.field != nullptr ? d.field : d.name;
    if (excluded(d.name) || asksSecondPass(d, start) ||
        std::find(fields.begin(), fields.end(), field) != fields.end())
      continue;
    fields.push_back(field);
    ports.push_back(fromTable(d, start));
  }
  for (const host::HostOption& o : entry.options) {
    // A fresh port each round, because fromOption may have filled part of it before returning
    // false.
    ControlPort port;
    if (!o.renderOnly && !excluded(o.name) && fromOption(o, port)) ports.push_back(port);
  }
  return ports;
}

std::vector<PluginInfo> makePlugins() {
  std::vector<PluginInfo> plugins;
  for (const host::CatalogEntry& entry : host::Catalog()) {
    if (!entry.plugin.offered) continue;
    const auto start = host::NewRecordOf(entry);
    auto inspect = host::InspectProcessor(entry);
    PluginInfo base;
    // Only the address is kept, so the catalogue's entries must outlive the plugins.
    base.entry = &entry;
    base.realTime = entry.plugin.hardRealTime;
    base.side = inspect->IsKindOf(RUNTIME_CLASS(CDoubleFeedSoundProcessor));
    base.controls = portsOf(entry, *start);
    // An entry that offers mono gets both layouts, 1 and then 2 channels; otherwise the loop
    // starts at 2 and makes stereo only.
    for (int channels = entry.plugin.mono ? 1 : 2; channels <= 2; ++channels) {
      PluginInfo p = base;
      p.channels = channels;
      const char* layout = channels == 1 ? "mono" : "stereo";
      p.uri = std::string("urn:zarnsp:") + entry.command + "-" + layout;
      p.name = "zarnsp " + capitalised(entry.command) + " (" + layout + (p.side ? ", side-chain" : "") + ")";
      plugins.push_back(p);
    }
  }
  return plugins;
}

}  // namespace

// FindPlugin's results and the URI texts in the LV2 descriptors point into this vector, so it must
// not change once built.
const std::vector<PluginInfo>& Plugins() {
  static const std::vector<PluginInfo> plugins = makePlugins();
  return plugins;
}

const PluginInfo* FindPlugin(const std::string& uri) {
  for (const PluginInfo& p : Plugins())
    if (p.uri == uri) return &p;
  return nullptr;
}

std::string SettingText(const ControlPort& port, float value) {
  double v = std::isfinite(value) ? value : port.defaultValue;
  // Also absorbs float rounding: 0.1f widens to slightly more than 0.1, and with a maximum of 0.1
  // it comes back to exactly that. The enumeration case relies on this clamp to keep its index
  // inside the choices.
  v = std::clamp(v, port.minValue, port.maxValue);
  switch (port.kind) {
    case PortKind::Toggle:
      return v >= 0.5 ? "1" : "0";
    case PortKind::Enumeration:
      return port.choices[static_cast<size_t>(std::lround(v))];
    case PortKind::Integer:
      return host::FormatNumber(std::round(v));
    case PortKind::Real:
      break;
  }
  return host::FormatNumber(v);
}

double PortValueOf(const ControlPort& port, const CSoundProcessorParams& record) {
  const ParamDescriptor* d = FindParam(record.GetParamTable(), port.setting.c_str());
  return d ? std::clamp(d->get(record), port.minValue, port.maxValue) : port.defaultValue;
}

std::unique_ptr<host::RenderJob> BuildJob(const PluginInfo& plugin, const float* values,
                                          const CSoundProcessorParams* base, unsigned rate, std::string& error) {
  auto job = std::make_unique<host::RenderJob>();
  job->entry = plugin.entry;
  job->input = "the plugin's input";
  job->quiet = true;
  job->inputFrames = -1;  // a stream: no length to keep
  job->inputHeader.channels = static_cast<WORD>(plugin.channels);
  job->inputHeader.sampleRate = rate;
  job->inputHeader.bitsPerSample = 16;
  job->inputHeader.Recalculate();
  // Every port's value is applied on top below, so a base record only decides the settings that
  // have no port.
  if (base != nullptr)
    job->params = base->Clone();
  else
    host::NewRecord(*job);
  std::vector<std::pair<std::string, std::string>> settings;
  for (size_t i = 0; i < plugin.controls.size(); ++i)
    settings.emplace_back(plugin.controls[i].setting, SettingText(plugin.controls[i], values[i]));
  if (host::ApplySettings(*job, settings, error) != 0) return nullptr;
  // The mixers' prepare and configure open the second input's file.
  if (!plugin.side && plugin.entry->prepare && !plugin.entry->prepare(*job, error)) return nullptr;
  return job;
}

void ConfigureProcessor(host::RenderJob& job, CSoundProcessor& processor) {
  if (processor.IsKindOf(RUNTIME_CLASS(CDoubleFeedSoundProcessor)) || !job.entry->configure) return;
  // The processor is lent to the job for this one call and taken back, so the job holds no pointer
  // to it afterwards.
  job.processor = &processor;
  job.entry->configure(job);
  job.processor = nullptr;
  // A plugin keeps no record of the repairs: the log would lock per click.
  if (processor.IsKindOf(RUNTIME_CLASS(CDeClickSoundProcessor)))
    static_cast<CDeClickSoundProcessor&>(processor).SetRepairLog({});
}

void MarkRestartPorts(PluginInfo& plugin) {
  std::vector<float> values;
  for (const ControlPort& p : plugin.controls) values.push_back(static_cast<float>(p.defaultValue));
  std::string error;
  auto job = BuildJob(plugin, values.data(), nullptr, 44100, error);
  if (!job) return;
  // Declared after the job, so it is destroyed first: the processor may still use what the job's
  // hooks handed it.
  CBlockProcessor bp(CRuntimeClass::FromName(plugin.entry->className));
  if (!bp.Activate(44100, plugin.channels, 512, *job->params, error,
                   [&](CSoundProcessor& p) { ConfigureProcessor(*job, p); }))
    return;
  for (size_t i = 0; i < plugin.controls.size(); ++i) {
    ControlPort& port = plugin.controls[i];
    std::vector<float> changed = values;
    // Another value in the range, near the default: the next whole value,
    // choice or toggle state, or a twentieth of the range away.
    const bool whole = port.kind != PortKind::Real;
    const double step = whole ? 1.0 : (port.maxValue - port.minValue) / 20.0;
    const double up = port.defaultValue + step;
    // Steps down when there is no room above: a toggle at 1 goes to 0, and a real port at 10 in
    // 0..10 goes to 9.5.
    changed[i] = static_cast<float>(up <= port.maxValue ? up : port.defaultValue - step);
    auto next = BuildJob(plugin, changed.data(), nullptr, 44100, error);
    if (!next) continue;
    // A host option outside the record reaches the processor only through
    // the configuration of a run.
    const bool inRecord = !(*next->params == *job->params);
    port.restart = !inRecord || !bp.SetParameters(*next->params);
  }
}

}  // namespace zlv2
