// `zarnsp panel`: a processor's parameter panel in a window, and the gallery
// of every panel. Main thread; blocks while the window is open.
#pragma once

#include <string>
#include <vector>

namespace host {

int PanelCommand(const std::vector<std::string>& args);

}  // namespace host
