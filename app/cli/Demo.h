// `zarnsp demo`: synthesises a short stereo recording in a temporary folder,
// renders it through the processors the library has, and reports.
#pragma once

#include <string>
#include <vector>

namespace host {
int DemoCommand(const std::vector<std::string>& args);
}
