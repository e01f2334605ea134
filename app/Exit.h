// The host's error output; the exit codes are in Host.h.
#pragma once

#include <string>

#include "app/Host.h"

namespace host {

// Prints "zarnsp: TEXT" on stderr.
void PrintError(const std::string& text);

}  // namespace host
