// `zarnsp preview PROC IN` (file → processor → sound card, with b for
// bypass and q to stop on a terminal) and `zarnsp monitor PROC [OUT]`
// (sound card → processor → sound card, and the file). Main thread; both
// block until the end.
#pragma once

#include <string>
#include <vector>

namespace host {

int PreviewCommand(const std::vector<std::string>& args);
int MonitorCommand(const std::vector<std::string>& args);

}  // namespace host
