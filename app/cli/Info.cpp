/*
 * Prints the properties of one sound file. SoundInput turns the argument, a path or "-" for
 * standard input, into a wave file that ReadFileInfo can examine, and the formatted result goes to
 * stdout only when both steps succeed.
 */
#include "app/cli/Info.h"

#include <cstdio>
#include <string>

#include "app/host/Exit.h"
#include "app/host/FileInfo.h"
#include "app/host/SoundFile.h"

namespace host {

namespace {

constexpr const char* kInfoUsage =
    "usage: zarnsp info FILE\n"
    "  format, channels, rate, bits, frames, duration, the peak of each channel and the tags of a\n"
    "  sound file (WAV, RF64, W64, FLAC, Ogg Vorbis, Opus, MP3, AIFF); - reads standard input\n";

}  // namespace

int InfoCommand(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kInfoUsage, stdout);
    return kExitOk;
  }
  // A lone "-" passes as standard input; anything else that begins with a dash is taken for an
  // unknown option.
  if (args.size() != 1 || args[0].empty() || (args[0][0] == '-' && args[0] != "-")) {
    std::fputs(kInfoUsage, stderr);
    return kExitUsage;
  }
  SoundInput input;  // standard input is kept in a file first
  FileInfo info;
  std::string error;
  if (const int code = input.Open(args[0], error, false)) return FailWith(code, error);
  if (!ReadFileInfo(input.WavePath(), info, error)) return FailWith(kExitFile, input.Named(error));
  std::fputs(FormatFileInfo(args[0] == "-" ? "standard input" : args[0], info).c_str(), stdout);
  return kExitOk;
}

}  // namespace host
