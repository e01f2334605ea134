// The host's messages on stderr and the escaping of names it shows; the exit
// codes are in Host.h. Main thread.
#pragma once

#include <string>

#include "app/host/Host.h"

namespace host {

// Prints "zarnsp: TEXT" on stderr. Control characters other than the line
// breaks of TEXT itself are shown escaped, so a file name cannot move the
// cursor or change the terminal's state.
void PrintError(const std::string& text);
// PrintError(MESSAGE), then CODE: a command's way out on an error.
int FailWith(int code, const std::string& message);
// Prints "zarnsp: warning: TEXT" on stderr, escaped as PrintError.
void PrintWarning(const std::string& text);
// Sends the calling thread's warnings to a handler instead of stderr (the
// Python module makes them Python warnings); null restores stderr.
using WarningHandler = void (*)(const std::string& text, void* user);
void SetThreadWarningHandler(WarningHandler handler, void* user);

// A name (file, preset) as it may be shown: every control character,
// including line breaks, and DEL as \xNN; backslash as \\.
std::string Escaped(const std::string& name);
// TEXT as a JSON string, quotes included; a byte that is not part of valid
// UTF-8 becomes \u00XX, so the document still parses.
std::string JsonString(const std::string& text);

}  // namespace host
