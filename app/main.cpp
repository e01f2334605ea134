// The zarnsp host: `zarnsp COMMAND ARGS...`. A command is one row of the
// table below; the library's messages go to stderr prefixed with "zarnsp: ".
#include <cstdio>
#include <cstring>

#include <string>
#include <vector>

#include "Host.h"
#include "Info.h"
#include "app/Demo.h"
#include "app/List.h"
#include "app/Presets.h"
#include "app/Render.h"
#include "platform/core/MessageSink.h"

namespace {

// Lets a command that takes a vector of strings stand in the table beside RunInfo, which takes
// argc and argv. Command is a template argument, so each withArgs<...> is a plain function of its
// own and needs no stored state.
template <int (*Command)(const std::vector<std::string>&)>
int withArgs(int argc, char** argv) {
  return Command(std::vector<std::string>(argv, argv + argc));
}

const HostCommand kCommands[] = {
    {"info", "info FILE.wav", "format, length and peak of each channel of a wave file", RunInfo},
    {"list", "list", "the processors, their parameters, defaults and ranges", withArgs<host::ListCommand>},
    {"render", "render PROC IN OUT [name=value ...]", "one processor over a wave file",
     withArgs<host::RenderCommand>},
    {"presets", "presets", "the equalizer presets and the rates they are defined for",
     withArgs<host::PresetsCommand>},
    {"demo", "demo", "renders a synthesised recording through every processor", withArgs<host::DemoCommand>},
};

void PrintUsage(std::FILE* out) {
  std::fputs("usage: zarnsp COMMAND [ARGS...]\n       zarnsp --help\n\ncommands:\n", out);
  // The 24 is a minimum width: a longer usage, such as render's, is printed whole and pushes its
  // summary to the right.
  for (const HostCommand& c : kCommands) std::fprintf(out, "  %-24s %s\n", c.usage, c.summary);
  std::fputs(
      "\nexit codes: 0 done, 2 bad usage, 3 a file cannot be read or written, 4 processing failed,\n"
      "130 cancelled\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  // Installed before a command is looked up, so messages raised while it runs already go to
  // stderr; each is answered with IDOK, without asking.
  SetMessageSink([](const char* text, UINT) {
    std::fprintf(stderr, "zarnsp: %s\n", text);
    return IDOK;
  });
  if (argc < 2) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  const char* name = argv[1];
  if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0 || std::strcmp(name, "help") == 0) {
    PrintUsage(stdout);
    return kExitOk;
  }
  // A command sees neither the program's name nor its own: for "zarnsp render P a b" argc is 5,
  // and run gets 3 arguments starting at P. Its result becomes the exit code.
  for (const HostCommand& c : kCommands)
    if (std::strcmp(name, c.name) == 0) return c.run(argc - 2, argv + 2);
  std::fprintf(stderr, "zarnsp: unknown command '%s' (zarnsp --help lists the commands)\n", name);
  return kExitUsage;
}
