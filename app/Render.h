// `zarnsp render PROC IN OUT [name=value ...]`: one processor over a file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/Catalog.h"
#include "framework/SoundProcessorParams.h"

namespace host {

// What a render is about to do; host options write into it.
struct RenderJob {
  const CatalogEntry* entry = nullptr;
  std::string input;
  std::string output;
  std::unique_ptr<CSoundProcessorParams> params;
  CSoundProcessor* processor = nullptr;  // started once validation is over
  bool quiet = false;
  bool peakGiven = false;
  int peak = -32768;
  // Long scans before the run report here; a non-zero result cancels.
  int (*scanProgress)(double fraction, void* job) = nullptr;
  bool cancelled = false;
};

int RenderCommand(const std::vector<std::string>& args);

// Parses "name=value" for a record field of the table; false with the reason.
bool ApplyFieldValue(CSoundProcessorParams& params, const std::string& name, const std::string& value,
                     std::string& error);

}  // namespace host
