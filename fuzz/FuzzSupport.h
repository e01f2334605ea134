// Shared by the fuzz targets: a silent message sink and one scratch file per
// process for readers that take a path.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/core/MessageSink.h"

namespace fuzzsupport {

// Messages of refused input are expected by the thousand; printing them
// would only slow the run.
inline void SilenceMessages() {
  static const bool once = [] {
    SetMessageSink([](const char*, UINT) { return IDOK; });
    return true;
  }();
  (void)once;
}

// Writes the input to this process's scratch file (made once, in $TMPDIR,
// removed at exit) and returns its path.
inline const std::string& WriteScratch(const std::uint8_t* data, size_t size, const char* suffix) {
  static std::string path = [suffix] {
    const char* tmp = getenv("TMPDIR");
    std::string p = std::string(tmp && *tmp ? tmp : "/tmp") + "/zarnsp-fuzz-XXXXXX" + suffix;
    const int fd = mkstemps(p.data(), static_cast<int>(std::string(suffix).size()));
    if (fd < 0) {
      perror("zarnsp fuzz: cannot make a scratch file");
      abort();
    }
    close(fd);
    static std::string removeAtExit;
    removeAtExit = p;
    atexit([] { unlink(removeAtExit.c_str()); });
    return p;
  }();
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || (size && fwrite(data, 1, size, f) != size) || fclose(f) != 0) {
    perror(path.c_str());
    abort();
  }
  return path;
}

}  // namespace fuzzsupport
