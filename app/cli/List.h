// `zarnsp list [--fields]`: every processor with its parameters (users'
// names, units, defaults, ranges; --fields: the record fields they set) and
// its host options, in one table form. `zarnsp help PROC`: one processor's
// parameters and two examples. Main thread; print on stdout.
#pragma once

#include <string>
#include <vector>

namespace host {
int ListCommand(const std::vector<std::string>& args);
int HelpCommand(const std::vector<std::string>& args);
}  // namespace host
