// The plugins of zarnsp.lv2: the catalogue's entries that offer plugins
// (host::PluginOffer), in their channel layouts, with their settings as
// control ports. Everything a port says of itself (label, unit, range,
// default, type, choices) comes from the processor's parameter table and
// the host's options, as `zarnsp list` shows them; the defaults are the
// host's (the catalogue's starting record).
// Read by the plugin and by the program that writes the Turtle files.
// Not real-time: built once, then read only.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/host/Catalog.h"
#include "app/host/RenderJob.h"

namespace zlv2 {

enum class PortKind { Real, Integer, Toggle, Enumeration };

struct ControlPort {
  std::string symbol;   // LV2 symbol: max_click
  std::string setting;  // the host's name: max-click
  std::string label;
  std::string unit;     // as the table writes it: "dB", "Hz", "%", ...
  std::string meaning;  // one line
  PortKind kind = PortKind::Real;
  double minValue = 0, maxValue = 1, defaultValue = 0;
  std::vector<std::string> choices;  // an enumeration's names; the port's value is the index
  // A change only takes effect by a new run (the processor refuses it
  // during one, or it is a host option outside the record): not automatable.
  bool restart = false;
};

struct PluginInfo {
  std::string uri;   // urn:zarnsp:equalizer-stereo
  std::string name;  // "zarnsp Equalizer (stereo)"
  const host::CatalogEntry* entry = nullptr;
  int channels = 2;
  bool side = false;  // a second (side-chain) input: the mixers
  // run() allocates nothing, so the plugin claims lv2:hardRTCapable
  // (PluginOffer::hardRealTime; not the declicker, whose correlation step
  // still allocates).
  bool realTime = true;
  std::vector<ControlPort> controls;

  // Port indices: audio in, side in, audio out, controls, enabled, latency.
  int AudioIn(int c) const { return c; }
  int SideIn(int c) const { return channels + c; }
  int AudioOut(int c) const { return channels * (side ? 2 : 1) + c; }
  int Control(int i) const { return channels * (side ? 3 : 2) + i; }
  int Enabled() const { return Control(static_cast<int>(controls.size())); }
  int Latency() const { return Enabled() + 1; }
  int PortCount() const { return Latency() + 1; }
};

// Every plugin; their `restart` flags unset (see MarkRestartPorts).
const std::vector<PluginInfo>& Plugins();
const PluginInfo* FindPlugin(const std::string& uri);

// The port value as the host's name=value text: whole numbers for integer
// ports, 0/1 for toggles, the choice's name for enumerations; clamped.
std::string SettingText(const ControlPort& port, float value);
// The port's value for a record (its field through the table) or, for a host
// option, its default.
double PortValueOf(const ControlPort& port, const CSoundProcessorParams& record);

// A render job for a stream of the plugin's layout at `rate`, its record
// built as `zarnsp render` builds it: the base record (null: the entry's
// starting record), then every port's value. Null with the reason when the
// host refuses a value.
std::unique_ptr<host::RenderJob> BuildJob(const PluginInfo& plugin, const float* values,
                                          const CSoundProcessorParams* base, unsigned rate, std::string& error);
// Hands the job's host options to the processor, as render does before a
// run (not for two-input processors, whose second input is the stream's).
void ConfigureProcessor(host::RenderJob& job, CSoundProcessor& processor);

// Sets each port's `restart` by trying a change of it on a running processor
// at 44.1 kHz. Slow (starts processors): for the Turtle writer.
void MarkRestartPorts(PluginInfo& plugin);

}  // namespace zlv2
