// `zarnsp info FILE.wav`: format, channels, rate, bits, frames, duration and
// the peak of each channel of a wave file, printed on stdout. Main thread;
// reads the whole file once.
#pragma once

#include <string>
#include <vector>

namespace host {

// args holds the arguments after "info". Returns kExitOk, kExitUsage, or
// kExitFile when the file cannot be read (the reason, naming the file, goes
// to stderr).
int InfoCommand(const std::vector<std::string>& args);

}  // namespace host
