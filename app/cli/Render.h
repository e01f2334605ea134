// `zarnsp render PROC IN OUT [name=value ...]`: one processor over a file, in
// three steps: the command line is parsed, everything is validated before
// any work (input, settings, output), then the processor runs into a
// temporary file that reaches OUT only on success. `zarnsp render IN OUT
// PROC ... [+ PROC ...]` runs a chain (RenderChain.cpp). Main thread; blocks
// until the render ends.
#pragma once

#include <string>
#include <vector>

namespace host {

int RenderCommand(const std::vector<std::string>& args);
// `zarnsp render IN OUT PROC [name=value ...] [+ PROC ...]`.
int RenderChainCommand(const std::vector<std::string>& args);
// Whether render's arguments are the chain form (IN OUT first) rather than
// the single-processor form (PROC IN OUT).
bool IsChainForm(const std::vector<std::string>& args);

}  // namespace host
