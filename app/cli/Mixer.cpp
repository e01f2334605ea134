/*
 * Runs one mixer subcommand per call and turns its outcome into an exit code. MixerCommand sorts
 * the arguments, registers a file-backed virtual mixer if one was asked for, opens the mixer by
 * its number and hands it to the function for the subcommand. Lines are found by walking
 * destinations and their sources through the mixer API, and a user's LINE is matched against that
 * walk. What must outlast the process lives in files: the replaced recording selection, a stored
 * mixer state and the virtual mixer's values. The virtual mixer has to be registered before it is
 * opened and is written back once the command has closed it.
 */
#include "app/cli/Mixer.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/host/Exit.h"
#include "app/host/Numbers.h"
#include "base/Utilities.h"
#include "devices/AudioMixer.h"
#include "platform/audio/Audio.h"
#include "platform/audio/VirtualAudio.h"
#include "platform/core/File.h"

namespace host {

namespace {

const char kMixerUsage[] =
    "usage: zarnsp mixer list | save FILE | restore [FILE] | mute-all-but LINE | volume LINE [VALUE]\n"
    "                    [mixer=N | mixer=virtual:PATH]\n"
    "  list                 the mixers, their lines and controls with their values\n"
    "  save FILE            stores every control of the mixer in FILE\n"
    "  restore FILE         sets the controls stored in FILE again\n"
    "  mute-all-but LINE    records only LINE (a source of the recording destination); the\n"
    "                       selection before is kept for restore\n"
    "  restore              gives back the recording selection mute-all-but kept\n"
    "  volume LINE [VALUE]  shows, or sets, a line's volume: 0 … 1, or a percentage (50%)\n"
    "  LINE is a line's name as list shows it (Mic), or DESTINATION/NAME where two\n"
    "  destinations have it (Capture/Mic). mixer=N: the mixer (default 0);\n"
    "  mixer=virtual:PATH: a mixer without a sound card whose controls are kept in PATH\n";

// The first bytes of a stored mixer state.
constexpr char kStateTag[8] = {'Z', 'M', 'I', 'X', 'E', 'R', '1', 0};

UINT_PTR handleOf(CAudioMixer& m) { return reinterpret_cast<UINT_PTR>(m.GetHandle()); }
// Goes with handleOf() in the calls that take flags: without it the API would read the value as a
// device number instead of an open handle.
constexpr DWORD kByHandle = MIXER_OBJECTF_HMIXER;

// Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values, which plain char can hold for bytes above 127.
std::string lowerCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ---------------------------------------------------------------- the virtual mixer

// mixer=virtual:PATH: a card's usual lines (playback volumes; a capture
// destination with a selection of four sources and their volumes), with
// the controls' values read from PATH and written back after the command.
class VirtualMixerFile {
 public:
  // A path that cannot be read is no error: the values of Layout() stand and Save creates the
  // file. A file that opens must carry the heading, or false comes back before anything is
  // registered.
  bool Open(const std::string& path, UINT& id, std::string& error) {
    m_path = path;
    m_mixer = Layout();
    std::ifstream in(path);
    if (in) {
      std::string head;
      std::getline(in, head);
      if (head != "zarnsp virtual mixer") {
        error = path + ": not a virtual mixer's file (it starts with 'zarnsp virtual mixer')";
        return false;
      }
      std::string line;
      // A row is a control's id followed by its values: "6 0 1 0 0" sets control 6, the capture
      // selection, to its second source. Rows with an unknown id or the wrong number of values,
      // such as "6 0 1", are passed over and the control keeps its default.
      while (std::getline(in, line)) {
        std::istringstream row(line);
        DWORD cid = 0;
        row >> cid;
        std::vector<DWORD> values;
        for (DWORD v = 0; row >> v;) values.push_back(v);
        ForEachControl([&](DWORD c, VirtualMixerControl& control) {
          if (c == cid && values.size() == control.values.size()) control.values = values;
        });
      }
    }
    // Registered after the rows are applied, so that the mixer starts with the stored values. The
    // id goes to the caller for opening and into m_id for Save.
    m_id = id = RegisterVirtualMixer(m_mixer);
    return true;
  }
  // The controls' values now, into PATH.
  bool Save(std::string& error) const {
    std::string text = "zarnsp virtual mixer\n";
    // m_mixer supplies just the order of the ids here. The values are asked for by m_id, since the
    // command changed them through the registered mixer.
    ForEachControl([&](DWORD cid, const VirtualMixerControl&) {
      text += std::to_string(cid);
      // Appended in two steps: GCC 12's -O3 sees a false overlap in " " + to_string().
      for (DWORD v : VirtualMixerValues(m_id, cid)) {
        text += ' ';
        text += std::to_string(v);
      }
      text += "\n";
    });
    std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
    out << text;
    // Output is buffered, so a full disk may show up only at the flush. A failed open leaves the
    // stream in a failed state too and ends in the same error.
    if (!out.flush()) {
      error = m_path + ": cannot be written";
      return false;
    }
    return true;
  }

 private:
  // The order in which lines and controls are added here decides their ids, and files written by
  // Save refer to controls by id alone. Inserting a control in the middle would give the stored
  // values of the later ones to their neighbours.
  static VirtualMixer Layout() {
    VirtualMixer m;
    m.name = "Virtual mixer";
    auto volume = [](const std::string& name, DWORD value) {
      return VirtualMixerControl{MIXERCONTROL_CONTROLTYPE_VOLUME, name, 0, 65535, 1, 0, {value}, 0};
    };
    // As the card's simple controls come: a playback and a capture volume
    // per element, the capture switches as one selection.
    VirtualMixerLine play{MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, "Playback", "Playback", 2, {}, {}};
    VirtualMixerLine rec{MIXERLINE_COMPONENTTYPE_DST_WAVEIN, "Capture", "Capture", 2, {}, {}};
    const struct {
      DWORD type;
      const char* name;
    } sources[] = {{MIXERLINE_COMPONENTTYPE_SRC_LINE, "Line"},
                   {MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, "Mic"},
                   {MIXERLINE_COMPONENTTYPE_SRC_ANALOG, "CD"},
                   {MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER, "Synth"}};
    // The four values follow the order of the sources array, so the 1 in second place stands for
    // Mic.
    rec.controls.push_back({MIXERCONTROL_CONTROLTYPE_MIXER, "Capture Source", 0, 1, 1, 4, {0, 1, 0, 0}, 0});
    play.sources.push_back(
        {MIXERLINE_COMPONENTTYPE_SRC_ANALOG, "Master", "Master", 2, {volume("Master", 49152)}, {}});
    play.sources.push_back(
        {MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, "PCM", "PCM", 2, {volume("PCM", 49152)}, {}});
    for (const auto& s : sources) {
      // Synth is left out of playback. Line, Mic and CD end up under both destinations, so their
      // bare names are ambiguous when findLine looks at all lines.
      if (s.type != MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER)
        play.sources.push_back({s.type, s.name, s.name, 2, {volume(s.name, 32768)}, {}});
      rec.sources.push_back({s.type, s.name, s.name, 2, {volume("Capture", 32768)}, {}});
    }
    m.destinations = {play, rec};
    return m;
  }
  // Every control with its id, in the order registration numbers them:
  // each destination's, then its sources'.
  template <class Fn>
  void ForEachControl(Fn fn) const {
    // Ids are positions counted from 1. With Layout() that gives Master 1, PCM 2, the playback
    // Line, Mic and CD 3 to 5, the capture selection 6 and the capture volumes 7 to 10.
    DWORD cid = 0;
    for (const VirtualMixerLine& d : m_mixer.destinations) {
      for (const VirtualMixerControl& c : d.controls) fn(++cid, c);
      for (const VirtualMixerLine& s : d.sources)
        for (const VirtualMixerControl& c : s.controls) fn(++cid, c);
    }
  }
  // The same walk with write access, which Open uses to fill in values. Both versions must count
  // alike, because Open reads back the ids Save wrote with the other one.
  template <class Fn>
  void ForEachControl(Fn fn) {
    DWORD cid = 0;
    for (VirtualMixerLine& d : m_mixer.destinations) {
      for (VirtualMixerControl& c : d.controls) fn(++cid, c);
      for (VirtualMixerLine& s : d.sources)
        for (VirtualMixerControl& c : s.controls) fn(++cid, c);
    }
  }

  std::string m_path;
  VirtualMixer m_mixer;
  // Set by a successful Open, which therefore has to come before Save.
  UINT m_id = 0;
};

// ---------------------------------------------------------------- lines

// A line of the mixer: a destination, or a source of one.
struct Line {
  MIXERLINE info;
  std::string path;  // "Capture/Mic", or "Capture" for a destination
  // True for a source whose destination is the wave input; mute-all-but accepts no other line.
  bool recordingSource = false;
  // The source's position within its destination, as MuteAllBut expects it; -1 marks a
  // destination.
  int sourceIndex = -1;
};

// Gives each destination directly followed by its sources. If the capabilities cannot be read the
// list is empty; a single line that cannot be queried is skipped, and a skipped destination takes
// its sources with it.
std::vector<Line> linesOf(CAudioMixer& m) {
  std::vector<Line> out;
  MIXERCAPS caps;
  if (mixerGetDevCaps(handleOf(m), &caps, sizeof caps) != MMSYSERR_NOERROR) return out;
  for (DWORD d = 0; d < caps.cDestinations; ++d) {
    Line dest;
    dest.info.dwDestination = d;
    if (mixerGetLineInfo(handleOf(m), &dest.info, kByHandle | MIXER_GETLINEINFOF_DESTINATION) !=
        MMSYSERR_NOERROR)
      continue;
    dest.path = dest.info.szName;
    out.push_back(dest);
    for (DWORD s = 0; s < dest.info.cConnections; ++s) {
      // A fresh struct per query, because the call takes the destination and source numbers from
      // the same struct it then fills.
      Line src;
      src.info.dwDestination = d;
      src.info.dwSource = s;
      if (mixerGetLineInfo(handleOf(m), &src.info, kByHandle | MIXER_GETLINEINFOF_SOURCE) != MMSYSERR_NOERROR)
        continue;
      src.path = dest.path + "/" + src.info.szName;
      src.recordingSource = dest.info.dwComponentType == MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
      src.sourceIndex = static_cast<int>(s);
      out.push_back(src);
    }
  }
  return out;
}

// The line a user names: its path, or its name (short or long) where only
// one line has it; failing that, the one line whose name contains it.
// Without `all`, recording sources only. False with the reason.
bool findLine(CAudioMixer& m, const std::string& spec, bool all, Line& found, std::string& error) {
  const std::string want = lowerCase(spec);
  std::vector<Line> exact, partial;
  std::string names;
  for (const Line& l : linesOf(m)) {
    if (!all && !l.recordingSource) continue;
    // Collected from the eligible lines alone, so the error message offers just the names that
    // this command would take.
    names += (names.empty() ? "" : ", ") + l.path;
    const std::string name = lowerCase(l.info.szName), shortName = lowerCase(l.info.szShortName);
    if (lowerCase(l.path) == want || name == want || shortName == want)
      exact.push_back(l);
    else if (name.find(want) != std::string::npos || shortName.find(want) != std::string::npos)
      partial.push_back(l);
  }
  // Partial matches count only when nothing matched exactly, so "line" picks Line even beside a
  // longer name containing it. On the virtual mixer "mic" among all lines fits Playback/Mic and
  // Capture/Mic and is refused, while among recording sources it is unique. A path has to be given
  // whole; parts are looked for in the names.
  const std::vector<Line>& candidates = exact.empty() ? partial : exact;
  if (candidates.size() == 1) {
    found = candidates[0];
    return true;
  }
  if (candidates.empty()) {
    error = "no " + std::string(all ? "line" : "recording source") + " '" + Escaped(spec) +
            "' on this mixer; it has " + (names.empty() ? std::string("none") : names);
  } else {
    std::string which;
    for (const Line& l : candidates) which += (which.empty() ? "" : ", ") + l.path;
    error = "'" + Escaped(spec) + "' names " + which + "; give one of them";
  }
  return false;
}

// ---------------------------------------------------------------- list

std::string controlValues(CAudioMixer& m, const MIXERCONTROL& c, int channels) {
  // A plain control reports 0 items but still has one value per channel. A selection of four
  // sources read for one channel needs four values.
  const DWORD items = c.cMultipleItems ? c.cMultipleItems : 1;
  std::vector<DWORD> v(items * static_cast<DWORD>(channels));
  MIXERCONTROLDETAILS d;
  d.dwControlID = c.dwControlID;
  d.cChannels = static_cast<DWORD>(channels);
  // The control's own count is passed on, 0 included; the 1 substituted above serves just to size
  // the buffer.
  d.cMultipleItems = c.cMultipleItems;
  d.cbDetails = sizeof(DWORD);
  d.paDetails = v.data();
  if (mixerGetControlDetails(handleOf(m), &d, kByHandle | MIXER_GETCONTROLDETAILSF_VALUE) != MMSYSERR_NOERROR)
    return "?";
  std::string s;
  for (DWORD x : v) {
    if (!s.empty()) s += ' ';
    // Through LONG, so that a control with a negative range shows -5 and not a huge unsigned
    // number.
    s += std::to_string(static_cast<LONG>(x));
  }
  return s;
}

void listLine(CAudioMixer& m, const MIXERLINE& line, const char* indent) {
  std::printf("%s%s\n", indent, line.szName);
  // Without controls there is nothing to query; the line's name has been printed by then.
  if (line.cControls == 0) return;
  std::vector<MIXERCONTROL> controls(line.cControls);
  MIXERLINECONTROLS lc;
  lc.dwLineID = line.dwLineID;
  // The query for all controls writes this many entries, so the count and the size of the array
  // behind pamxctrl must agree.
  lc.cControls = line.cControls;
  lc.pamxctrl = controls.data();
  if (mixerGetLineControls(handleOf(m), &lc, kByHandle | MIXER_GETLINECONTROLSF_ALL) != MMSYSERR_NOERROR)
    return;
  for (const MIXERCONTROL& c : controls)
    std::printf("%s  %-20s %s (%ld … %ld)\n", indent, c.szName, controlValues(m, c, 1).c_str(),
                static_cast<long>(c.Bounds.lMinimum), static_cast<long>(c.Bounds.lMaximum));
}

void listMixer(UINT id) {
  CAudioMixer m;
  // The name is printed before the mixer is opened, so one that cannot be opened still appears in
  // the list, without lines.
  std::printf("mixer %u: %s\n", id, CAudioMixer::GetMixerName(id).GetString());
  if (!m.Open(id)) return;
  for (const Line& l : linesOf(m)) listLine(m, l.info, l.sourceIndex < 0 ? "  " : "    ");
}

// ---------------------------------------------------------------- the kept selection

// Where mute-all-but keeps the selection it replaced: a file of the
// per-user folder for each mixer (its name, or the virtual mixer's path).
std::string selectionFile(const std::string& key) {
  // The readable part of the file name is cut to 40 characters and has its punctuation replaced,
  // so different keys can look the same there: "virtual:/tmp/a" and "virtual:/tmp_a" both become
  // "virtual__tmp_a". The hash covers the whole key and tells them apart. A change to either part
  // would leave selections already kept unfindable.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const unsigned char c : key) h = (h ^ c) * 0x100000001b3ULL;
  std::string name;
  for (const char c : key.substr(0, 40)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  // 16 hexadecimal digits and the terminating zero.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return std::string(GetUserAppFolder().GetString()) + "mixer-" + name + "-" + hex + ".selection";
}

bool keepSelection(const std::string& path, const std::vector<DWORD>& selection, std::string& error) {
  std::ofstream out(path, std::ios::trunc);
  out << "zarnsp recording selection\n";
  // One row of numbers under the heading, such as "0 1 0 0", which keptSelection reads back.
  for (size_t i = 0; i < selection.size(); ++i) out << (i ? " " : "") << selection[i];
  out << "\n";
  if (!out.flush()) {
    error = path + ": cannot be written";
    return false;
  }
  return true;
}

bool keptSelection(const std::string& path, std::vector<DWORD>& selection) {
  std::ifstream in(path);
  std::string head, line;
  if (!in || !std::getline(in, head) || head != "zarnsp recording selection" || !std::getline(in, line))
    return false;
  std::istringstream row(line);
  selection.clear();
  for (DWORD v = 0; row >> v;) selection.push_back(v);
  // A row without a number counts as nothing kept. muteAllBut then writes the file anew and
  // restoreSelection reports that there is none.
  return !selection.empty();
}

// ---------------------------------------------------------------- commands

int muteAllBut(CAudioMixer& mixer, const std::string& key, const std::string& spec) {
  Line line;
  std::string error;
  if (!findLine(mixer, spec, false, line, error)) return FailWith(kExitUsage, error);
  const std::string kept = selectionFile(key);
  std::vector<DWORD> earlier;
  // Called again before restore: the selection kept is still the user's.
  const bool already = keptSelection(kept, earlier);
  if (!mixer.MuteAllBut(line.sourceIndex))
    return FailWith(kExitFailed, "the recording selection cannot be set");
  // The selection that MuteAllBut replaced, so it can be taken only after that call.
  const std::vector<DWORD> before = mixer.TakeSavedSelection();
  // Going from Mic to Line and then to CD writes the file at the first step alone, so restore
  // returns to Mic and not to Line.
  if (!already && !keepSelection(kept, before, error)) {
    // With no file to restore from, the user would have no way back, so the change is undone
    // before the error is reported.
    mixer.SetSelection(before);
    return FailWith(kExitFile, error + "; the selection was left as it was");
  }
  std::printf("recording only %s (zarnsp mixer restore gives the earlier selection back)\n",
              line.path.c_str());
  return kExitOk;
}

int restoreSelection(CAudioMixer& mixer, const std::string& key) {
  const std::string kept = selectionFile(key);
  std::vector<DWORD> selection;
  if (!keptSelection(kept, selection))
    return FailWith(kExitUsage, "no recording selection is kept for this mixer (mute-all-but keeps one)");
  // On failure the file stays, and restore can be tried again.
  if (!mixer.SetSelection(selection))
    return FailWith(kExitFailed, "the kept recording selection cannot be set (has the mixer changed?)");
  // Removed once the selection is set. If it stayed, the next mute-all-but would take it for a
  // selection still waiting to be restored and would not keep the current one.
  std::remove(kept.c_str());
  std::printf("the recording selection is as it was\n");
  return kExitOk;
}

// A null value means show only. After setting, the level is read back from the mixer, so the
// printed line tells what the control now holds, which may differ slightly from what was typed.
int volume(CAudioMixer& mixer, const std::string& spec, const std::string* value) {
  Line line;
  std::string error;
  if (!findLine(mixer, spec, true, line, error)) return FailWith(kExitUsage, error);
  MIXERCONTROL control;
  if (!mixer.GetOneControlOfType(line.info.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, &control))
    return FailWith(kExitUsage, line.path + " has no volume control");
  if (value != nullptr) {
    std::string text = *value;
    // "50%" becomes 50 and then 0.5, the same as "0.5". A bare "50" is not taken as a percentage
    // and fails the range check.
    const bool percent = !text.empty() && text.back() == '%';
    if (percent) text.pop_back();
    double level = 0.0;
    const bool number = ParseNumber(text, level);
    if (percent) level /= 100.0;
    if (!number || level < 0.0 || level > 1.0)
      return FailWith(kExitUsage, "volume " + Escaped(*value) + ": expected 0 … 1, or 0% … 100%");
    if (!mixer.SetVolumeLevel(&control, level))
      return FailWith(kExitFailed, line.path + ": the volume cannot be set");
  }
  const double level = mixer.GetVolumeLevel(&control);
  std::printf("%s: %s (%s%%; %lu of %ld … %ld)\n", line.path.c_str(), FormatFixed(level, 3).c_str(),
              FormatFixed(100.0 * level, 1).c_str(),
              static_cast<unsigned long>(mixer.GetBoolControlValue(control.dwControlID)),
              static_cast<long>(control.Bounds.lMinimum), static_cast<long>(control.Bounds.lMaximum));
  return kExitOk;
}

int stateFile(CAudioMixer& mixer, bool save, const std::string& path) {
  try {
    if (save) {
      // Called with null for the size and then with a buffer for the data. A different size the
      // second time means the two calls did not see the same mixer state.
      const int size = mixer.SaveMixerState(nullptr);
      std::vector<BYTE> block(static_cast<size_t>(size));
      if (size > 0 && mixer.SaveMixerState(block.data()) != size)
        return FailWith(kExitFailed, "the mixer changed while it was read");
      // Created only after the state has been read, so a failed read leaves an existing file as it
      // was.
      CFile file(path.c_str(), CFile::modeCreate | CFile::modeWrite);
      file.Write(kStateTag, sizeof kStateTag);
      file.Write(block.data(), static_cast<UINT>(block.size()));
      file.Close();
      return kExitOk;
    }
    CFile file(path.c_str(), CFile::modeRead);
    const auto length = static_cast<unsigned long long>(file.GetLength());
    // Checked before anything is allocated. The lower bound guarantees the 8 tag bytes compared
    // below; the upper one, 64 MiB, keeps the casts to UINT and int in range.
    if (length < sizeof kStateTag || length > (64u << 20))
      return FailWith(kExitFile, path + ": not a stored mixer state");
    std::vector<BYTE> all(static_cast<size_t>(length));
    file.Read(all.data(), static_cast<UINT>(all.size()));
    if (std::memcmp(all.data(), kStateTag, sizeof kStateTag) != 0)
      return FailWith(kExitFile, path + ": not a stored mixer state");
    if (!mixer.RestoreMixerState(all.data() + sizeof kStateTag,
                                 static_cast<int>(all.size() - sizeof kStateTag)))
      return FailWith(kExitFailed, path + ": some controls could not be set");
    return kExitOk;
  } catch (const CException& e) {
    return FailWith(kExitFile, e.GetErrorMessage().str());
  }
}

}  // namespace

int MixerCommand(const std::vector<std::string>& args) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::fputs(kMixerUsage, args.empty() ? stderr : stdout);
    return args.empty() ? kExitUsage : kExitOk;
  }
  const std::string& what = args[0];
  UINT id = 0;
  std::string virtualPath;
  std::vector<std::string> rest;
  for (size_t i = 1; i < args.size(); ++i) {
    // Tested before the shorter "mixer=", which this argument also begins with. The prefix is 14
    // characters long, the other one 6.
    if (args[i].rfind("mixer=virtual:", 0) == 0) {
      virtualPath = args[i].substr(14);
      if (virtualPath.empty()) return FailWith(kExitUsage, args[i] + ": expected mixer=virtual:PATH");
    } else if (args[i].rfind("mixer=", 0) == 0) {
      const std::string v = args[i].substr(6);
      // At most four digits, so std::stoi gets 9999 at the most and cannot throw.
      if (v.empty() || v.size() > 4 || v.find_first_not_of("0123456789") != std::string::npos)
        return FailWith(kExitUsage, args[i] + ": expected a mixer number or virtual:PATH");
      id = static_cast<UINT>(std::stoi(v));
    } else {
      rest.push_back(args[i]);
    }
  }
  // The number of arguments is settled before any mixer or file is touched, so the code below can
  // index rest freely. For restore, that number also chooses between the kept selection and a
  // state file.
  const bool known =
      (what == "list" && rest.empty()) || ((what == "save" || what == "mute-all-but") && rest.size() == 1) ||
      (what == "restore" && rest.size() <= 1) || (what == "volume" && (rest.size() == 1 || rest.size() == 2));
  if (!known) return FailWith(kExitUsage, kMixerUsage);
  // Declared outside the block below, since it is needed again for saving after the mixer is
  // closed.
  VirtualMixerFile virtualMixer;
  std::string error;
  // Replaces id with the registered mixer's number, so mixer=virtual: wins over a mixer=N given as
  // well.
  if (!virtualPath.empty() && !virtualMixer.Open(virtualPath, id, error)) return FailWith(kExitFile, error);
  if (what == "list") {
    // Listing returns before Save, so it neither creates nor rewrites the virtual mixer's file.
    if (!virtualPath.empty()) {
      listMixer(id);
      return kExitOk;
    }
    const int n = CAudioMixer::GetMixerDevCount();
    if (n == 0) std::printf("no mixer (no sound card)\n");
    for (int i = 0; i < n; ++i) listMixer(static_cast<UINT>(i));
    return kExitOk;
  }
  if (id >= static_cast<UINT>(CAudioMixer::GetMixerDevCount()))
    return FailWith(kExitFile, "mixer " + std::to_string(id) + ": there is no such mixer (" +
                                   std::to_string(CAudioMixer::GetMixerDevCount()) + " found)");
  int code = kExitOk;
  {
    // The block ends this object's life before the virtual mixer's values are collected below.
    CAudioMixer mixer;
    mixer.m_bReportErrors = 1;
    if (!mixer.Open(id)) return FailWith(kExitFile, "mixer " + std::to_string(id) + " cannot be opened");
    // Identifies the mixer for the kept selection by name or path, not by number. The path counts
    // as typed, so restore needs the same spelling that mute-all-but was given.
    const std::string key = virtualPath.empty() ? std::string(CAudioMixer::GetMixerName(id).GetString())
                                                : "virtual:" + virtualPath;
    if (what == "mute-all-but")
      code = muteAllBut(mixer, key, rest[0]);
    else if (what == "restore" && rest.empty())
      code = restoreSelection(mixer, key);
    else if (what == "volume")
      code = volume(mixer, rest[0], rest.size() == 2 ? &rest[1] : nullptr);
    else
      code = stateFile(mixer, what == "save", rest[0]);
  }
  // Done whatever the command returned, so changes made before a failure are stored too. A failure
  // to save replaces the command's own code.
  if (!virtualPath.empty() && !virtualMixer.Save(error)) return FailWith(kExitFile, error);
  return code;
}

}  // namespace host
