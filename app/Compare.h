// `zarnsp compare BEFORE AFTER --png FILE [--start S --end S] [--channel N]`:
// a before/after picture of what a processor did. Main thread; blocks while
// the files are read and the picture drawn.
#pragma once

#include <string>
#include <vector>

namespace host {

int CompareCommand(const std::vector<std::string>& args);

}  // namespace host
