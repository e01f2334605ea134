/*
 * Gathers small services for the rest of the program: message boxes, a bounded message pump, a
 * progress callback, path building and the processor's denormal mode. The progress window and the
 * float mode belong to the calling thread, so each thread has to set its own. The folder functions
 * build on GetDirectoryOfPath and JoinPath, and GetUserAppFolder falls back on
 * GetLibraryDirectory. The denormal functions exist in three variants, chosen by processor when
 * compiling.
 */
#include "base/Utilities.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core/File.h"
#include "platform/core/MessageSink.h"
#include "platform/core/Thread.h"

namespace {
bool isSeparator(char c) { return c == '/' || c == '\\'; }
}  // namespace

int ShowMessageBox(const char* text, int nIcon) {
  const UINT style = nIcon == -1 ? MB_ICONHAND : static_cast<UINT>(nIcon);
  return AfxMessageBox(text, style);
}

int ShowMessageBox(UINT nStringID, int nIcon) {
  const UINT style = nIcon == -1 ? MB_ICONHAND : static_cast<UINT>(nIcon);
  return AfxMessageBox(nStringID, style);
}

namespace {
thread_local ProgressWindow t_progressWindow;
}

ProgressWindow SetThreadProgressWindow(ProgressWindow window) {
  ProgressWindow old = std::move(t_progressWindow);
  t_progressWindow = std::move(window);
  return old;
}

// With no window installed the answer is 0, which tells the run to carry on.
int ShowProgress(double fraction) { return t_progressWindow ? t_progressWindow(fraction) : 0; }

void PumpMessages() {
  // Set aside until the loop ends: posted back at once, they would be fetched again by the next
  // PeekMessage and use up the limit.
  std::vector<MSG> threadMessages;
  MSG msg;
  // The limit makes the pump return even if handling messages keeps producing new ones.
  for (int i = 0; i < 1001 && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    if (msg.hwnd == nullptr) {
      threadMessages.push_back(msg);
    } else if (msg.message == WM_PAINT) {
      UpdateWindow(msg.hwnd);
    } else {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
  }
  // Put the thread messages back behind whatever arrived meanwhile; their
  // relative order is kept, which is what the thread's loop relies on.
  for (const MSG& m : threadMessages) GetCurrentThreadQueue().Post(m);
}

BOOL IsVersionNT6OrLater() { return TRUE; }

CString GetDirectoryOfPath(const char* path, bool bWithSeparator) {
  const CString p(path);
  int cut = -1;
  for (int i = p.GetLength() - 1; i >= 0; --i)
    if (isSeparator(p[i])) {
      cut = i;
      break;
    }
  // The cut keeps its separator, so "/a/b.wav" gives "/a/" and "/b.wav" gives "/". The length test
  // below then shortens the first to "/a" but leaves the root alone. A path that already ends in a
  // separator counts as a directory: "/a/b/" gives "/a/b", not "/a".
  CString dir = cut < 0 ? CString("./") : p.Left(cut + 1);
  if (bWithSeparator) {
    if (dir.IsEmpty() || !isSeparator(dir[dir.GetLength() - 1])) dir += '/';
  } else if (dir.GetLength() > 1 && isSeparator(dir[dir.GetLength() - 1])) {
    dir = dir.Left(dir.GetLength() - 1);
  }
  return dir;
}

CString JoinPath(const char* a, const char* b) {
  const CString sa(a), sb(b);
  if (!sa.IsEmpty() && !sb.IsEmpty() && !isSeparator(sa[sa.GetLength() - 1]) && !isSeparator(sb[0]))
    return sa + "/" + sb;
  return sa + sb;
}

CString GetLibraryDirectory() {
  Dl_info info{};
  // Looks up this function's own address, which lies in whichever binary it was linked into.
  if (dladdr(reinterpret_cast<void*>(&GetLibraryDirectory), &info) == 0 || info.dli_fname == nullptr)
    return CString("./");
  char resolved[PATH_MAX];
  // Symbolic links are resolved, so the result is the directory of the real file; if that fails,
  // the name the loader reported is used.
  const char* path = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
  return GetDirectoryOfPath(path, true);
}

CString GetUserAppFolder() {
  // Relative values are to be ignored, so says the XDG base directory convention.
  std::string base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (xdg != nullptr && xdg[0] == '/')
    base = xdg;
  else if (home != nullptr && home[0] != '\0')
    base = std::string(home) + "/.local/share";
  if (base.empty()) return GetLibraryDirectory();
  // The loop below starts at 1 to skip the leading slash, then tries each prefix in turn: "/home",
  // "/home/u" and so on. For folders that exist mkdir merely fails, which is ignored.
  const std::string folder = base + "/ZarnApp";
  // mkdir -p; failures are left for the caller to notice (its file will not open).
  for (size_t pos = 1; pos <= folder.size(); ++pos)
    if (pos == folder.size() || folder[pos] == '/') ::mkdir(folder.substr(0, pos).c_str(), 0755);
  // The second part begins with a separator, so JoinPath adds none and the result ends in a single
  // '/'.
  return JoinPath(folder.c_str(), "/");
}

BOOL FileExists(const char* path) {
  CFileStatus status;
  return CFile::GetStatus(path, status);
}

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>

namespace {
constexpr unsigned kFlushZero = 0x8000, kDenormalsZero = 0x0040;  // MXCSR FTZ, DAZ
}

bool SetFlushDenormals(bool on) {
  // Read first and changed by mask, so the rounding mode and exception bits in the same register
  // survive.
  const unsigned csr = _mm_getcsr();
  _mm_setcsr(on ? (csr | kFlushZero | kDenormalsZero) : (csr & ~(kFlushZero | kDenormalsZero)));
  return true;
}

// Both bits must be set: one covers results, the other operands.
bool FlushesDenormals() { return (_mm_getcsr() & (kFlushZero | kDenormalsZero)) == (kFlushZero | kDenormalsZero); }
#elif defined(__aarch64__)
namespace {
constexpr unsigned long kFlushZero = 1ul << 24;  // FPCR.FZ: both directions
unsigned long fpcr() {
  unsigned long v;
  asm volatile("mrs %0, fpcr" : "=r"(v));
  return v;
}
}  // namespace

bool SetFlushDenormals(bool on) {
  // As with MXCSR, the other FPCR bits are written back unchanged.
  const unsigned long v = on ? (fpcr() | kFlushZero) : (fpcr() & ~kFlushZero);
  asm volatile("msr fpcr, %0" : : "r"(v));
  return true;
}

bool FlushesDenormals() { return (fpcr() & kFlushZero) != 0; }
#else
// Without a known mode the request has no effect, and false tells the caller so.
bool SetFlushDenormals(bool) { return false; }
bool FlushesDenormals() { return false; }
#endif
