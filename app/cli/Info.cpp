#include "app/cli/Info.h"

#include <cstdio>
#include <string>

#include "app/host/Exit.h"
#include "app/host/FileInfo.h"

namespace host {

namespace {

constexpr const char* kInfoUsage = "usage: zarnsp info FILE.wav\n";

}  // namespace

int InfoCommand(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kInfoUsage, stdout);
    return kExitOk;
  }
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
    std::fputs(kInfoUsage, stderr);
    return kExitUsage;
  }
  FileInfo info;
  std::string error;
  if (!ReadFileInfo(args[0], info, error)) {
    PrintError(error);
    return kExitFile;
  }
  std::fputs(FormatFileInfo(args[0], info).c_str(), stdout);
  return kExitOk;
}

}  // namespace host
