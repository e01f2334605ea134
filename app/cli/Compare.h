// `zarnsp compare BEFORE AFTER --png FILE [--start S --end S] [--channel N]`:
// a before/after picture of what a processor did. Main thread; blocks while
// the files are read and the picture drawn.
#pragma once

#include <string>
#include <vector>

namespace host {

int CompareCommand(const std::vector<std::string>& args);

// The picture of `zarnsp compare BEFORE AFTER --png PNG` with its defaults
// (whole files, channels mixed, aligned by their lag). false with the reason.
// Any thread once PrepareDrawing has run on the main thread.
bool WriteBeforeAfterPicture(const std::string& before, const std::string& after, const std::string& png,
                             std::string& error);
// Sets up drawing (Qt's application object); main thread, before any picture.
void PrepareDrawing();

}  // namespace host
