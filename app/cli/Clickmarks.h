// `zarnsp clickmarks IN --out FILE`: the declicker's detection over IN,
// written as a marks file to edit and apply with `render declick marks=`.
// Main thread.
#pragma once

#include <string>
#include <vector>

namespace host {

int ClickmarksCommand(const std::vector<std::string>& args);

}  // namespace host
