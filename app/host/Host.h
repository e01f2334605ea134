// The zarnsp host's shared pieces: exit codes and the command record that
// main.cpp's command table holds. Commands run on the main thread.
#pragma once

#include <string>
#include <vector>

// Exit codes of every command. A render cancelled by a signal exits with
// 128 + the signal's number: 130 (SIGINT), 143 (SIGTERM), 129 (SIGHUP).
enum HostExit : int {
  kExitOk = 0,
  kExitUsage = 2,   // bad usage or parameter
  kExitFile = 3,    // a file cannot be read or written
  kExitFailed = 4,  // processing failed
  kExitCancelled = 130,
};

// One command: `zarnsp NAME ARGS...`. run gets the arguments after the name
// and returns an exit code; usage is the synopsis after "zarnsp ".
struct HostCommand {
  const char* name;
  const char* usage;
  const char* summary;
  int (*run)(const std::vector<std::string>& args);
};
