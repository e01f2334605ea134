// `zarnsp list`: every processor, its tool name and its parameters.
#pragma once

#include <string>
#include <vector>

namespace host {
int ListCommand(const std::vector<std::string>& args);
}
