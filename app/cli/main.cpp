// The zarnsp host: `zarnsp COMMAND ARGS...`. A command is one row of the
// table below; the library's messages go to stderr prefixed with "zarnsp: ".
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/cli/Batch.h"
#include "app/cli/Clickmarks.h"
#include "app/cli/Commands.h"
#include "app/cli/Compare.h"
#include "app/cli/Demo.h"
#include "app/cli/Devices.h"
#include "app/cli/Humprint.h"
#include "app/cli/Info.h"
#include "app/cli/List.h"
#include "app/cli/Mixer.h"
#include "app/cli/Noiseprint.h"
#include "app/cli/Panel.h"
#include "app/cli/Play.h"
#include "app/cli/Presets.h"
#include "app/cli/Preview.h"
#include "app/cli/Render.h"
#include "app/cli/Studio.h"
#include "app/host/Exit.h"
#include "app/host/Host.h"
#include "platform/core/MessageSink.h"

namespace {

using host::HostCommand;

int CompletionCommand(const std::vector<std::string>& args);

const HostCommand kCommands[] = {
    {"info", "info FILE", "format, length, peak of each channel and tags of a sound file", host::InfoCommand},
    {"list", "list [--fields]", "the processors, their parameters, units, defaults and ranges",
     host::ListCommand},
    {"help", "help PROC|COMMAND", "one processor's parameters, with examples, or a command's usage",
     host::HelpCommand},
    {"render", "render PROC IN OUT [name=value ...]", "one processor over a sound file", host::RenderCommand},
    {"render", "render IN OUT PROC ... [+ PROC ...]", "a chain of processors over a sound file, in one pass",
     host::RenderCommand},
    {"batch", "batch CHAIN --in DIR|LIST --out DIR", "a chain over every file of a folder or list, resumable",
     host::BatchCommand},
    {"noiseprint", "noiseprint IN [select=START-END]",
     "the noise level (dBFS) of a stretch of pure noise, the value for dehiss noise=",
     host::NoiseprintCommand},
    {"clickmarks", "clickmarks IN --out FILE",
     "where declick would repair IN, as a marks file to edit and apply with render declick marks=FILE",
     host::ClickmarksCommand},
    {"humprint", "humprint IN [select=START-END]",
     "the mains hum's frequency (to 0.01 Hz) and harmonics, and the dehum settings that remove it",
     host::HumprintCommand},
    {"presets", "presets", "the equalizer presets and the rates they are defined for", host::PresetsCommand},
    {"demo", "demo", "renders a synthesised recording through every processor", host::DemoCommand},
    {"devices", "devices", "the playback and capture devices, with the names device= takes",
     host::DevicesCommand},
    {"play", "play FILE [start=] [end=] [loop=1]", "plays a wave file on the sound card", host::PlayCommand},
    {"record", "record OUT [seconds=] [rate=] ...", "records from the sound card into a wave file",
     host::RecordCommand},
    {"preview", "preview PROC IN [name=value ...]",
     "plays a file through a processor; keys or control= change it", host::PreviewCommand},
    {"monitor", "monitor PROC [OUT] [name=value ...]",
     "sound card through a processor to the sound card (and OUT)", host::MonitorCommand},
    {"mixer", "mixer list | save F | restore [F] | mute-all-but LINE | volume LINE [V]",
     "the sound card's mixer: controls, the recording source, volumes", host::MixerCommand},
    {"compare", "compare BEFORE AFTER --png FILE",
     "a picture of both files' waveforms, spectrograms and what was removed", host::CompareCommand},
    {"studio", "studio [FILE] [--screenshot PNG]",
     "the desktop studio: view, preview with A/B bypass, render", host::StudioCommand},
    {"panel", "panel PROC [mode=N] [name=value ...]",
     "a processor's parameter panel in a window; prints the edited settings (--gallery DIR: pictures of all)",
     host::PanelCommand},
    {"completion", "completion bash|zsh", "the shell's completion script (source <(zarnsp completion bash))",
     CompletionCommand},
};

int CompletionCommand(const std::vector<std::string>& args) {
  std::string script, error;
  if (args.size() != 1)
    return host::FailWith(kExitUsage, "usage: zarnsp completion bash|zsh");
  if (!host::CompletionScript(args[0], kCommands, std::size(kCommands), script, error))
    return host::FailWith(kExitUsage, error);
  std::fputs(script.c_str(), stdout);
  return kExitOk;
}

void printUsage(std::FILE* out) {
  std::fputs("usage: zarnsp [GLOBAL OPTIONS] COMMAND [ARGS...]\n       zarnsp --help | --version | --man\n\ncommands:\n",
             out);
  for (const HostCommand& c : kCommands) std::fprintf(out, "  %-36s %s\n", c.usage, c.summary);
  std::fputs(
      "\nrender options:\n"
      "  --params FILE       start from settings stored with --save-params\n"
      "  --save-params FILE  store the settings used\n"
      "  --format NAME       OUT's format whatever its name (wav, flac, ogg, aiff, rf64, w64)\n"
      "  --bits N            OUT's sample width (8, 16, 24, 32; default: the input's)\n"
      "  --quiet             no progress on stderr (also for play and record)\n"
      "  settings, reports and pictures may not be the input, the output or a second input (exit 2)\n"
      "\nglobal options (before the command, or anywhere after it): --quiet, --format, --bits;\n"
      "  --name=VALUE is --name VALUE; after -- every word is a name (a file), never an option\n"
      "\nfiles: WAV (8-32 bits, float), RF64, W64, FLAC, Ogg Vorbis, Opus, MP3, AIFF in; OUT's\n"
      "  extension picks wav, flac, ogg, aiff, rf64 or w64; - is standard input or output. Times are\n"
      "  seconds, mm:ss.ms or frames (66150f); rates take 48k; levels take dB (level=-1dB)\n"
      "\ndevices: device=NAME takes a name or number of `zarnsp devices`, null, virtual, file:PATH\n"
      "  (raw frames written; playback only, never over the input or OUT, nor over a wave file\n"
      "  without --overwrite) or infile:PATH (raw frames recorded, not a wave file); a device that\n"
      "  cannot be opened exits 3\n"
      "  record and monitor OUT: a full disk keeps what was recorded as a valid wave file (exit 3);\n"
      "  a signal before seconds= are done keeps the take and exits as a cancel\n"
      "  preview, monitor: what only a render takes (resample, fade and normalize live, dehiss\n"
      "  select=, linear-phase=1) is refused (exit 2)\n"
      "\nexit codes: 0 done, 2 bad usage, 3 a file cannot be read or written, 4 processing failed,\n"
      "130 / 143 / 129 cancelled by SIGINT / SIGTERM / SIGHUP; a closed pipe on stdout ends quietly\n",
      out);
}

// The command line as the commands read it: --name=VALUE split in two, and
// after -- every word a name: one that starts with '-' is given as ./-NAME,
// the same file, which no command takes for an option.
std::vector<std::string> normalised(char** begin, char** end) {
  std::vector<std::string> out;
  bool names = false;
  for (char** a = begin; a != end; ++a) {
    const std::string w = *a;
    if (names) {
      out.push_back(w.size() > 1 && w[0] == '-' ? "./" + w : w);
    } else if (w == "--") {
      names = true;
    } else if (const size_t eq = w.find('='); w.size() > 2 && w.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      out.push_back(w.substr(0, eq));
      out.push_back(w.substr(eq + 1));
    } else {
      out.push_back(w);
    }
  }
  return out;
}

// Options given before the command: flags, and those that take a value.
bool isGlobalFlag(const std::string& w) { return w == "--quiet" || w == "-q"; }
bool isGlobalWithValue(const std::string& w) { return w == "--format" || w == "--bits"; }

const HostCommand* findCommand(const std::string& name) {
  for (const HostCommand& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

int dispatch(int argc, char** argv) {
  const std::vector<std::string> words = normalised(argv + 1, argv + argc);
  // Global options before the command go to the command, ahead of its own words.
  std::vector<std::string> global;
  size_t at = 0;
  for (; at < words.size(); ++at) {
    if (isGlobalFlag(words[at])) {
      global.push_back(words[at]);
    } else if (isGlobalWithValue(words[at]) && at + 1 < words.size()) {
      global.push_back(words[at]);
      global.push_back(words[++at]);
    } else {
      break;
    }
  }
  if (at >= words.size()) {
    printUsage(stderr);
    return kExitUsage;
  }
  const std::string name = words[at];
  std::vector<std::string> args = global;
  args.insert(args.end(), words.begin() + static_cast<std::ptrdiff_t>(at) + 1, words.end());
  if (name == "--help" || name == "-h" || (name == "help" && args.empty())) {
    printUsage(stdout);
    return kExitOk;
  }
  if (name == "--version" || name == "-V") {
    std::fputs(host::VersionText().c_str(), stdout);
    return kExitOk;
  }
  if (name == "--man") {
    std::fputs(host::ManPage(kCommands, std::size(kCommands)).c_str(), stdout);
    return kExitOk;
  }
  // `help COMMAND`: the command's own usage, or its row of the table.
  if (const HostCommand* c = name == "help" && args.size() == 1 ? findCommand(args[0]) : nullptr) {
    if (host::HasOwnHelp(*c)) return c->run({"--help"});
    for (const HostCommand& row : kCommands)
      if (std::strcmp(row.name, c->name) == 0) std::printf("usage: zarnsp %s\n  %s\n", row.usage, row.summary);
    return kExitOk;
  }
  if (const HostCommand* c = findCommand(name)) return c->run(args);
  host::PrintError("unknown command '" + name + "' (zarnsp --help lists the commands)");
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe under OUT is a write error to report, not a reason to die
  // with a temporary file left behind; stdout's is dealt with at the end.
  std::signal(SIGPIPE, SIG_IGN);
  SetMessageSink([](const char* text, UINT type) {
    // The same file opened at several steps would repeat its warnings. A
    // batch reports from several threads.
    static std::mutex lock;
    static std::set<std::string> shown;
    const std::lock_guard<std::mutex> guard(lock);
    if (!shown.insert(text).second) return IDOK;
    // A notice the library goes on after (a damaged file read as far as it
    // goes) is a warning like the host's own.
    if ((type & 0xF0u) == MB_ICONWARNING)
      host::PrintWarning(text);
    else
      host::PrintError(text);
    return IDOK;
  });
  int code = dispatch(argc, argv);
  // Output that did not reach stdout (a full device, a closed descriptor) is
  // a failed command; a pipe whose reader has gone (`zarnsp list | head -1`)
  // ends it quietly, as it ends other tools: by SIGPIPE.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int err = errno;
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    if (err == EPIPE || (::poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0)) {
      std::signal(SIGPIPE, SIG_DFL);
      std::raise(SIGPIPE);
    }
    host::PrintError(std::string("cannot write the output: ") + std::strerror(err ? err : EIO));
    if (code == kExitOk) code = kExitFile;
  }
  return code;
}
