#include "app/Exit.h"

#include <cstdio>
#include <mutex>

#include "platform/core/MessageSink.h"

namespace host {

void PrintError(const std::string& text) { std::fprintf(stderr, "zarnsp: %s\n", text.c_str()); }

void InstallMessageSink() {
  SetMessageSink([](const char* text, UINT) {
    // A message may arrive from a processor's thread while progress is drawn.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fprintf(stderr, "\nzarnsp: %s\n", text);
    return IDOK;
  });
}

}  // namespace host
