// Shared utilities: message boxes, the message pump for long runs, the
// system version test, path helpers and the calling thread's float mode. All
// are thread-safe; the message boxes block until the host's sink returns.
#pragma once

#include <functional>

#include "platform/core/String.h"

// Shows text through the message sink; icon −1 means the stop icon (MB_ICONHAND).
int ShowMessageBox(const char* text, int nIcon = -1);
// Shows a text of the string table; icon −1 means the stop icon.
int ShowMessageBox(UINT nStringID, int nIcon = -1);

// Dispatches the messages waiting in the calling thread's queue, at most 1001,
// and returns at once when none is waiting. Paint messages are answered by
// updating their window. Thread messages (no window) belong to the thread's
// own loop: they are put back, in order, for it.
void PumpMessages();

// The progress window of a long run that has no progress function of its
// own (the declicker's file mode): the fraction done, and whether the user
// asked to stop. The host installs the window of the calling thread (the
// command line: its progress bar and Ctrl-C); where none is installed
// nothing is shown and nothing stops the run. Returns the previous window.
using ProgressWindow = std::function<int(double fraction)>;
ProgressWindow SetThreadProgressWindow(ProgressWindow window);
// Shows fraction (0 … 1) in the calling thread's progress window; non-zero
// when the run should stop.
int ShowProgress(double fraction);

// True where per-user application data lives in its own folder (always, here).
BOOL IsVersionNT6OrLater();

// The directory part of a path. With bWithSeparator a '/' is appended unless
// the result ends with one; without it one trailing separator is removed (a
// root stays "/"). A bare file name lies in "./".
CString GetDirectoryOfPath(const char* path, bool bWithSeparator);
// a + "/" + b when both are non-empty and neither a ends nor b begins with a
// separator; otherwise a + b. Backslashes count as separators too.
CString JoinPath(const char* a, const char* b);
// The directory of the library's own shared object, with a trailing '/'.
CString GetLibraryDirectory();
// The per-user application folder, $XDG_DATA_HOME/ZarnApp/ (an absolute
// $XDG_DATA_HOME, else ~/.local/share), made when missing; the library's
// directory when there is no home. With a trailing '/'.
CString GetUserAppFolder();
// Whether the file system reports a status for the path.
BOOL FileExists(const char* path);

// Flush-to-zero and denormals-are-zero on the calling thread's float
// arithmetic (SSE's MXCSR; AArch64's FPCR): numbers below the smallest
// normal float become zero instead of taking the processor's slow path, as
// the state of a filter does when its input falls silent. Audio values
// never get that small, so 16-bit output does not change. False where the
// processor has no such mode.
bool SetFlushDenormals(bool on);
bool FlushesDenormals();
