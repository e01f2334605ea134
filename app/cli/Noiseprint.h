// `zarnsp noiseprint IN [select=...] [--profile FILE [frame=N]]`: the RMS
// level in dBFS of a stretch of pure noise, the value to give `render dehiss
// ... noise=`, and with --profile its spectrum per bin for profile=. Main
// thread.
#pragma once

#include <string>
#include <vector>

namespace host {

int NoiseprintCommand(const std::vector<std::string>& args);

}  // namespace host
