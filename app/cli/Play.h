// `zarnsp play FILE` (a range of a wave file on the sound card, with a
// progress bar; Ctrl-C stops) and `zarnsp record OUT` (the sound card into a
// wave file through a temporary file; Ctrl-C ends the recording and keeps
// it). Main thread; both block until the end.
#pragma once

#include <string>
#include <vector>

namespace host {

int PlayCommand(const std::vector<std::string>& args);
int RecordCommand(const std::vector<std::string>& args);

}  // namespace host
