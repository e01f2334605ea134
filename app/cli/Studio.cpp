/*
 * Finds the studio program relative to the running executable and replaces this process with it,
 * so a successful start never returns.
 */
#include "app/cli/Studio.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "app/host/Exit.h"

namespace host {

int StudioCommand(const std::vector<std::string>& args) {
  char self[PATH_MAX];
  // readlink adds no terminator, so one byte is held back for the zero written below. If it fails,
  // the search starts from the current folder.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = ".";
  if (n > 0) {
    self[n] = 0;
    dir = self;
    dir = dir.substr(0, dir.rfind('/'));
  }
  // Installed beside the host; in the build tree in its own folder.
  std::string program = dir + "/zarnsp-studio";
  if (access(program.c_str(), X_OK) != 0) program = dir + "/studio/zarnsp-studio";
  if (access(program.c_str(), X_OK) != 0) {
    PrintError(
        "the studio is not built: it needs Qt 6 Widgets (Debian: apt-get install qt6-base-dev), then build "
        "again "
        "(./zarnsp builds it on first use)");
    return kExitFailed;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // execv needs a null after the last argument; the pointers borrow from program and args, which
  // outlive the call.
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  PrintError("cannot start " + program + ": " + std::strerror(errno));
  return kExitFailed;
}

}  // namespace host
