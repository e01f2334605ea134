// `zarnsp studio [FILE] [--screenshot PNG]`: starts the desktop studio, the
// zarnsp-studio program built beside the host when Qt 6 Widgets is present.
#pragma once

#include <string>
#include <vector>

namespace host {

int StudioCommand(const std::vector<std::string>& args);

}  // namespace host
