// `zarnsp devices` (the playback and capture devices with the names
// device= takes) and `zarnsp mixer list | save FILE | restore FILE`. Main
// thread.
#pragma once

#include <string>
#include <vector>

namespace host {

int DevicesCommand(const std::vector<std::string>& args);
int MixerCommand(const std::vector<std::string>& args);

}  // namespace host
