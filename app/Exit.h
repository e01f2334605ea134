// The host's error output and message sink; the exit codes are in Host.h.
#pragma once

#include <string>

#include "app/Host.h"

namespace host {

// Prints "zarnsp: TEXT" on stderr.
void PrintError(const std::string& text);

// Installs the message sink: library messages go to stderr.
void InstallMessageSink();

}  // namespace host
