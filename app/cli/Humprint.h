// `zarnsp humprint IN [select=...]`: the mains frequency of a recording's
// hum to 0.01 Hz, the harmonics that stand out and the `dehum` settings
// that remove them. Main thread.
#pragma once

#include <string>
#include <vector>

namespace host {

int HumprintCommand(const std::vector<std::string>& args);

}  // namespace host
