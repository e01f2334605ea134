// One function per processor's catalogue entry (app/Catalog*.cpp); Catalog.cpp
// lists them. Main thread.
#pragma once

#include "app/host/Catalog.h"

namespace host {

CatalogEntry PassthroughEntry();
CatalogEntry FadeEntry();
CatalogEntry NormalizeEntry();
CatalogEntry EqualizerEntry();
CatalogEntry DehumEntry();
CatalogEntry ReverbEntry();
CatalogEntry DevocalEntry();
CatalogEntry DehissEntry();
// The analysis frame the host's dehiss starts from (the record's is 512),
// which `noiseprint --profile` measures with unless told otherwise.
int DehissHostFrame();
CatalogEntry MixEntry();
CatalogEntry Mix2Entry();
CatalogEntry PitchEntry();
CatalogEntry ResampleEntry();
CatalogEntry DeclickEntry();

}  // namespace host
