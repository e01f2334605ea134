// `zarnsp devices`: the playback and capture devices with the names
// device= takes. `zarnsp mixer` is in Mixer.h. Main thread.
#pragma once

#include <string>
#include <vector>

namespace host {

int DevicesCommand(const std::vector<std::string>& args);

}  // namespace host
