// The message sink: where the library's message boxes go. The host installs a
// handler (the command line prints to stderr; tests capture); without one,
// messages are printed to stderr. Any thread may show a message; the handler
// is called on that thread, one call at a time.
#pragma once

#include <functional>

#include "platform/core/String.h"

// text, style (MB_ICON*, MB_OK ...) → the box's result (IDOK, IDCANCEL ...).
using MessageSinkHandler = std::function<int(const char* text, UINT nType)>;

// Installs a handler and returns the previous one (empty: the default).
MessageSinkHandler SetMessageSink(MessageSinkHandler handler);

// Shows a message through the sink; returns the handler's result (IDOK by default).
int AfxMessageBox(const char* text, UINT nType = MB_OK, UINT nIDHelp = 0);
// The same with a text of the string table; an unknown id shows "String #ID".
int AfxMessageBox(UINT nIDPrompt, UINT nType = MB_OK, UINT nIDHelp = static_cast<UINT>(-1));
