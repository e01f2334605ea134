// The exit codes of every zarnsp command, which the catalogue's hooks and
// the front ends return and report as well.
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
