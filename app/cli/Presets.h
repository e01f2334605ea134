// `zarnsp presets`: the equalizer presets of zarnwin.eql and the rates each
// is defined for.
#pragma once

#include <string>
#include <vector>

namespace host {
int PresetsCommand(const std::vector<std::string>& args);
}
