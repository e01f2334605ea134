// What the dehiss entry (CatalogDenoise.cpp) shares with the commands.
#pragma once

namespace host {

// The analysis frame the host's dehiss starts from (the record's is 512),
// which `noiseprint --profile` measures with unless told otherwise.
int DehissHostFrame();

}  // namespace host
