// `zarnsp mixer`: a sound card's mixer from the command line — its lines and
// controls, its whole state stored and set again, the recording selection
// narrowed to one source and given back, and a line's volume. mixer=N picks
// the card's mixer, mixer=virtual:PATH a mixer without a card whose controls
// live in PATH. Main thread.
#pragma once

#include <string>
#include <vector>

namespace host {

int MixerCommand(const std::vector<std::string>& args);

}  // namespace host
