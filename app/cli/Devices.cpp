/*
 * Prints what device= accepts, playback first and then capture, followed by the number of mixers.
 * Each list opens with fixed names that are printed without asking the system, and goes on with
 * the devices AudioListDevices finds for that direction.
 */
#include "app/cli/Devices.h"

#include <cstdio>

#include "app/host/Exit.h"
#include "devices/AudioMixer.h"
#include "platform/audio/Audio.h"

namespace host {

namespace {

// The direction picks the fixed rows: infile: appears for capture only, null and file: for
// playback only.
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
  // The first column is the device's 0-based place in this list, counted separately for each
  // direction.
  for (size_t i = 0; i < list.size(); ++i)
    std::printf("  %-3zu %-24s %s\n", i, list[i].name.c_str(), list[i].description.c_str());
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

}  // namespace host
