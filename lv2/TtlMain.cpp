// zarnsp_lv2_ttl DIR BINARY: writes the bundle's manifest.ttl and zarnsp.ttl
// into DIR, from the plugin table (and so from the processors' parameter
// tables and the host's options). Run by the build.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "lv2/PluginTable.h"

namespace {

// to_chars gives the shortest text that reads back as the same value, whatever the locale, and
// writes no terminating zero, hence the end pointer. 20 becomes "20.0" and 0.5 stays; 100000 comes
// out as "1e+05" and is left alone, since the exponent already keeps it from being an integer.
std::string number(double v) {
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, v);
  std::string s(text, r.ptr);
  // Turtle reads a bare integer as xsd:integer; controls are decimals.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Escapes quotes and backslashes only. A line break would pass through, and a Turtle string in
// single pairs of quotes cannot hold one, so the texts must be one line.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// LV2's units for the table's unit names; others are written out.
std::string unitOf(const std::string& unit) {
  static const std::map<std::string, std::string> known = {
      {"dB", "units:db"}, {"Hz", "units:hz"},      {"%", "units:pc"},
      {"ms", "units:ms"}, {"s", "units:s"},        {"samples", "units:frame"},
      {"st", "units:semitone12TET"},               {"c", "units:cent"}};
  // An empty result tells controlPort to leave the unit out altogether.
  if (unit.empty()) return "";
  const auto k = known.find(unit);
  if (k != known.end()) return k->second;
  return "[ a units:Unit ; rdfs:label " + quoted(unit) + " ; units:symbol " + quoted(unit) +
         " ; units:render " + quoted("%f " + unit) + " ]";
}

void audioPort(std::ostream& o, int index, bool input, const std::string& symbol, const std::string& name,
               bool sideChain) {
  o << "  lv2:port [\n    a lv2:AudioPort , " << (input ? "lv2:InputPort" : "lv2:OutputPort") << " ;\n"
    << "    lv2:index " << index << " ;\n    lv2:symbol " << quoted(symbol) << " ;\n    lv2:name "
    << quoted(name) << " ;\n";
  if (sideChain) o << "    lv2:portProperty lv2:isSideChain ;\n";
  // Ends with ';' because the plugin's description goes on; only the latency port, written last,
  // closes it with a full stop.
  o << "  ] ;\n";
}

// The index has to be the one PluginInfo::Control gives for this port, since run() reads the value
// from there.
void controlPort(std::ostream& o, int index, const zlv2::ControlPort& p) {
  o << "  lv2:port [\n    a lv2:InputPort , lv2:ControlPort ;\n    lv2:index " << index << " ;\n"
    << "    lv2:symbol " << quoted(p.symbol) << " ;\n    lv2:name " << quoted(p.label) << " ;\n"
    << "    rdfs:comment " << quoted(p.meaning) << " ;\n"
    << "    lv2:default " << number(p.defaultValue) << " ;\n    lv2:minimum " << number(p.minValue)
    << " ;\n    lv2:maximum " << number(p.maxValue) << " ;\n";
  if (const std::string unit = unitOf(p.unit); !unit.empty()) o << "    units:unit " << unit << " ;\n";
  switch (p.kind) {
    case zlv2::PortKind::Integer:
      o << "    lv2:portProperty lv2:integer ;\n";
      break;
    case zlv2::PortKind::Toggle:
      o << "    lv2:portProperty lv2:toggled ;\n";
      break;
    case zlv2::PortKind::Enumeration:
      o << "    lv2:portProperty lv2:integer , lv2:enumeration ;\n";
      // Each choice is labelled with its position, the same index SettingText turns back into the
      // choice's name.
      for (size_t i = 0; i < p.choices.size(); ++i)
        o << "    lv2:scalePoint [ rdfs:label " << quoted(p.choices[i]) << " ; rdf:value "
          << number(static_cast<double>(i)) << " ] ;\n";
      break;
    case zlv2::PortKind::Real:
      break;
  }
  // Taken only by a new run, which starts over: not for automation.
  if (p.restart) o << "    lv2:portProperty pprops:notAutomatic , pprops:expensive ;\n";
  o << "  ] ;\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zarnsp_lv2_ttl DIR BINARY\n");
    return 2;
  }
  const std::string dir = argv[1], binary = argv[2];
  // The directory must exist, as opening a stream does not create it. A failed open is not
  // reported here: later writes do nothing and the check at the end finds it.
  std::ofstream manifest(dir + "/manifest.ttl"), ttl(dir + "/zarnsp.ttl");
  const char* prefixes =
      "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
      "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
      "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
  manifest << "# Made by zarnsp_lv2_ttl from the processors' parameter tables.\n" << prefixes << "\n";
  ttl << "# Made by zarnsp_lv2_ttl from the processors' parameter tables.\n"
      << prefixes
      << "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
         "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
         "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
         "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
         "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n"
         "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
         "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
         "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n\n";
  // Taken by copy, because the shared table is read only and MarkRestartPorts has to set flags.
  for (zlv2::PluginInfo p : zlv2::Plugins()) {
    zlv2::MarkRestartPorts(p);
    // The manifest holds just enough for a host to find the plugin and its library; the ports and
    // the rest are behind the seeAlso link.
    manifest << "<" << p.uri << ">\n  a lv2:Plugin ;\n  lv2:binary <" << binary << "> ;\n  rdfs:seeAlso <zarnsp.ttl> .\n\n";
    // The class is written without quotes, so it must be a Turtle term that the prefixes above can
    // resolve. The features are optional because the plugin also runs without them: post() does
    // the work itself when there is no worker.
    ttl << "<" << p.uri << ">\n  a lv2:Plugin , " << p.entry->plugin.lv2Class << " ;\n"
        << "  doap:name " << quoted(p.name) << " ;\n  rdfs:comment " << quoted(p.entry->summary) << " ;\n"
        << "  lv2:minorVersion 1 ;\n  lv2:microVersion 0 ;\n"
        << "  lv2:optionalFeature " << (p.realTime ? "lv2:hardRTCapable , " : "")
        << "urid:map , work:schedule , opts:options ;\n"
        << "  opts:supportedOption bufsz:maxBlockLength ;\n"
        << "  lv2:extensionData state:interface , work:interface ;\n";
    // Indexed by channel count less one, then by direction: a mono input is "In", the first stereo
    // input "Left in". The second channel takes its name from the other array.
    const char* names[2][2] = {{"In", "Out"}, {"Left in", "Left out"}};
    const char* right[2] = {"Right in", "Right out"};
    for (int c = 0; c < p.channels; ++c) {
      const bool r = c == 1;
      audioPort(ttl, p.AudioIn(c), true, r ? "in_r" : p.channels == 1 ? "in" : "in_l",
                r ? right[0] : names[p.channels - 1][0], false);
    }
    // These take the indices between the main inputs and the outputs: in stereo, inputs are 0 and
    // 1, side inputs 2 and 3, outputs 4 and 5.
    if (p.side)
      for (int c = 0; c < p.channels; ++c)
        audioPort(ttl, p.SideIn(c), true, c == 1 ? "side_r" : p.channels == 1 ? "side" : "side_l",
                  c == 1 ? "Side right" : p.channels == 1 ? "Side" : "Side left", true);
    for (int c = 0; c < p.channels; ++c) {
      const bool r = c == 1;
      audioPort(ttl, p.AudioOut(c), false, r ? "out_r" : p.channels == 1 ? "out" : "out_l",
                r ? right[1] : names[p.channels - 1][1], false);
    }
    // A stereo plugin with no side input and five controls has them at 4 to 8, then enabled at 9
    // and latency at 10.
    for (size_t i = 0; i < p.controls.size(); ++i) controlPort(ttl, p.Control(static_cast<int>(i)), p.controls[i]);
    // run() bypasses the processor below 0.5 and takes an unconnected port as on, which agrees
    // with the default of 1.
    ttl << "  lv2:port [\n    a lv2:InputPort , lv2:ControlPort ;\n    lv2:index " << p.Enabled()
        << " ;\n    lv2:symbol \"enabled\" ;\n    lv2:name \"Enabled\" ;\n"
           "    lv2:designation lv2:enabled ;\n    lv2:portProperty lv2:toggled ;\n"
           "    lv2:default 1.0 ;\n    lv2:minimum 0.0 ;\n    lv2:maximum 1.0 ;\n  ] ;\n";
    // Must stay the last port written: its closing full stop ends the plugin's statement, and the
    // next plugin begins a new one.
    ttl << "  lv2:port [\n    a lv2:OutputPort , lv2:ControlPort ;\n    lv2:index " << p.Latency()
        << " ;\n    lv2:symbol \"latency\" ;\n    lv2:name \"Latency\" ;\n"
           "    lv2:designation lv2:latency ;\n    lv2:portProperty lv2:reportsLatency , lv2:integer ;\n"
           "    units:unit units:frame ;\n    lv2:minimum 0.0 ;\n    lv2:maximum 1000000.0 ;\n  ] .\n\n";
  }
  // Closing flushes what is still buffered, so a write that fails only now, on a full disk for
  // example, shows in the check that follows.
  manifest.close();
  ttl.close();
  if (!manifest || !ttl) {
    std::fprintf(stderr, "zarnsp_lv2_ttl: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
