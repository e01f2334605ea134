// The commands of `zarnsp` as main.cpp's table lists them, and what is
// made from that table and the catalogue: the manual page zarnsp(1) and the
// shells' completion. Main thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace host {

// One command: `zarnsp NAME ARGS...`. run gets the arguments after the name
// and returns an exit code; usage is the synopsis after "zarnsp ".
struct HostCommand {
  const char* name;
  const char* usage;
  const char* summary;
  int (*run)(const std::vector<std::string>& args);
};

// Whether the command prints its own usage for --help (the others have
// only their table row).
bool HasOwnHelp(const HostCommand& command);

// The manual page in roff: the commands with their own usage texts, the
// global options, every processor as `zarnsp help PROC` tells it, the
// formats, the exit codes and examples.
std::string ManPage(const HostCommand* commands, size_t count);

// The completion script for SHELL ("bash" or "zsh"): commands, options,
// processors, their parameters and the values of those that take names.
// False with the reason for another shell.
bool CompletionScript(const std::string& shell, const HostCommand* commands, size_t count, std::string& out,
                      std::string& error);

// `zarnsp --version`: the version, the commit built from and the versions of
// the libraries the host runs with.
std::string VersionText();

}  // namespace host
