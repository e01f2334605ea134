#include "app/cli/Devices.h"

#include <cstdio>
#include <cstring>

#include "app/host/Exit.h"
#include "devices/AudioMixer.h"
#include "platform/audio/Audio.h"
#include "platform/core/File.h"

namespace host {

namespace {

const char kMixerUsage[] =
    "usage: zarnsp mixer list | save FILE | restore FILE [mixer=N]\n"
    "  list     the mixers, their lines and controls with their values\n"
    "  save     stores every control of a mixer (default: mixer 0) in FILE\n"
    "  restore  sets the controls stored in FILE again\n";

// The first bytes of a stored mixer state.
constexpr char kStateTag[8] = {'Z', 'M', 'I', 'X', 'E', 'R', '1', 0};

void listDirection(bool capture) {
  std::printf("%s devices (device=%s):\n", capture ? "capture" : "playback", capture ? "NAME" : "NAME");
  std::printf("  %-28s %s\n", "default", "the system's default device (PipeWire, PulseAudio or ALSA)");
  std::printf("  %-28s %s\n", "virtual",
              capture ? "records silence in real time (no sound card needed)"
                      : "takes frames in real time and discards them (no sound card needed)");
  if (capture)
    std::printf("  %-28s %s\n", "infile:PATH", "records the raw frames of PATH, then silence");
  else {
    std::printf("  %-28s %s\n", "null", "takes every frame at once and discards it");
    std::printf("  %-28s %s\n", "file:PATH", "writes the raw frames played to PATH");
  }
  const auto list = AudioListDevices(capture);
  for (size_t i = 0; i < list.size(); ++i)
    std::printf("  %-3zu %-24s %s\n", i, list[i].name.c_str(), list[i].description.c_str());
}

std::string controlValues(CAudioMixer& m, const MIXERCONTROL& c, int channels) {
  const DWORD items = c.cMultipleItems ? c.cMultipleItems : 1;
  std::vector<DWORD> v(items * static_cast<DWORD>(channels));
  MIXERCONTROLDETAILS d;
  d.dwControlID = c.dwControlID;
  d.cChannels = static_cast<DWORD>(channels);
  d.cMultipleItems = c.cMultipleItems;
  d.cbDetails = sizeof(DWORD);
  d.paDetails = v.data();
  if (mixerGetControlDetails(reinterpret_cast<UINT_PTR>(m.GetHandle()), &d,
                             MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE) != MMSYSERR_NOERROR)
    return "?";
  std::string s;
  for (DWORD x : v) {
    if (!s.empty()) s += ' ';
    s += std::to_string(static_cast<LONG>(x));
  }
  return s;
}

void listLine(CAudioMixer& m, const MIXERLINE& line, const char* indent) {
  std::printf("%s%s\n", indent, line.szName);
  if (line.cControls == 0) return;
  std::vector<MIXERCONTROL> controls(line.cControls);
  MIXERLINECONTROLS lc;
  lc.dwLineID = line.dwLineID;
  lc.cControls = line.cControls;
  lc.pamxctrl = controls.data();
  if (mixerGetLineControls(reinterpret_cast<UINT_PTR>(m.GetHandle()), &lc,
                           MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ALL) != MMSYSERR_NOERROR)
    return;
  for (const MIXERCONTROL& c : controls)
    std::printf("%s  %-20s %s (%ld … %ld)\n", indent, c.szName, controlValues(m, c, 1).c_str(),
                static_cast<long>(c.Bounds.lMinimum), static_cast<long>(c.Bounds.lMaximum));
}

int listMixers() {
  const int n = CAudioMixer::GetMixerDevCount();
  for (int i = 0; i < n; ++i) {
    CAudioMixer m;
    std::printf("mixer %d: %s\n", i, CAudioMixer::GetMixerName(static_cast<UINT>(i)).GetString());
    if (!m.Open(static_cast<UINT>(i))) continue;
    MIXERCAPS caps;
    if (mixerGetDevCaps(reinterpret_cast<UINT_PTR>(m.GetHandle()), &caps, sizeof caps) != MMSYSERR_NOERROR)
      continue;
    for (DWORD d = 0; d < caps.cDestinations; ++d) {
      MIXERLINE dest;
      dest.dwDestination = d;
      if (mixerGetLineInfo(reinterpret_cast<UINT_PTR>(m.GetHandle()), &dest,
                           MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_DESTINATION) != MMSYSERR_NOERROR)
        continue;
      listLine(m, dest, "  ");
      for (DWORD s = 0; s < dest.cConnections; ++s) {
        MIXERLINE src;
        src.dwDestination = d;
        src.dwSource = s;
        if (mixerGetLineInfo(reinterpret_cast<UINT_PTR>(m.GetHandle()), &src,
                             MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE) == MMSYSERR_NOERROR)
          listLine(m, src, "    ");
      }
    }
  }
  return kExitOk;
}

}  // namespace

int DevicesCommand(const std::vector<std::string>& args) {
  if (!args.empty()) return FailWith(kExitUsage, "usage: zarnsp devices");
  listDirection(false);
  std::printf("\n");
  listDirection(true);
  std::printf("\nmixers: %d (zarnsp mixer list)\n", CAudioMixer::GetMixerDevCount());
  return kExitOk;
}

int MixerCommand(const std::vector<std::string>& args) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::fputs(kMixerUsage, args.empty() ? stderr : stdout);
    return args.empty() ? kExitUsage : kExitOk;
  }
  const std::string& what = args[0];
  UINT id = 0;
  std::vector<std::string> rest;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i].rfind("mixer=", 0) == 0) {
      const std::string v = args[i].substr(6);
      if (v.empty() || v.size() > 4 || v.find_first_not_of("0123456789") != std::string::npos)
        return FailWith(kExitUsage, args[i] + ": expected a mixer number");
      id = static_cast<UINT>(std::stoi(v));
    } else {
      rest.push_back(args[i]);
    }
  }
  if (what == "list" && rest.empty()) {
    if (CAudioMixer::GetMixerDevCount() == 0) std::printf("no mixer (no sound card)\n");
    return listMixers();
  }
  if ((what != "save" && what != "restore") || rest.size() != 1) return FailWith(kExitUsage, kMixerUsage);
  const std::string& path = rest[0];
  if (id >= static_cast<UINT>(CAudioMixer::GetMixerDevCount()))
    return FailWith(kExitFile, "mixer " + std::to_string(id) + ": there is no such mixer (" +
                                   std::to_string(CAudioMixer::GetMixerDevCount()) + " found)");
  CAudioMixer mixer;
  mixer.m_bReportErrors = 1;
  if (!mixer.Open(id)) return FailWith(kExitFile, "mixer " + std::to_string(id) + " cannot be opened");
  try {
    if (what == "save") {
      const int size = mixer.SaveMixerState(nullptr);
      std::vector<BYTE> block(static_cast<size_t>(size));
      if (size > 0 && mixer.SaveMixerState(block.data()) != size)
        return FailWith(kExitFailed, "the mixer changed while it was read");
      CFile file(path.c_str(), CFile::modeCreate | CFile::modeWrite);
      file.Write(kStateTag, sizeof kStateTag);
      file.Write(block.data(), static_cast<UINT>(block.size()));
      file.Close();
      return kExitOk;
    }
    CFile file(path.c_str(), CFile::modeRead);
    const auto length = static_cast<unsigned long long>(file.GetLength());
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

}  // namespace host
