// What a front end shows of the command line for a processor's settings: a
// setting's tool tip (its name, range and meaning, as `zarnsp list` gives
// them) and the `zarnsp render` line that reproduces a record, so a setting
// found in a window can be carried to a script. Main thread; allocates.
#pragma once

#include <string>
#include <vector>

#include "app/host/Catalog.h"

namespace host {

// "amount=0..100 %" and, on a second line, the meaning: for a field of the
// record's table or a host option of the entry; empty for a name that is
// neither.
std::string SettingTip(const CatalogEntry& entry, const CSoundProcessorParams& record,
                       const std::string& name);

// The shortest decimal text that reads back as exactly v ("0.1",
// "1.0594630943592953"), whatever the locale; "0" for −0.
std::string ExactNumber(double v);
// A setting's value for a command line: a value a float holds exactly in the
// float's shortest form ("0.3" for the float nearest 0.3, which a record's
// float field gives back as it was), others as ExactNumber.
std::string SettingText(double v);

// A path as a POSIX shell takes it: as it is when it holds only safe
// characters, otherwise in single quotes.
std::string ShellWord(const std::string& text);

// A host option that names one of a few settings of the record (damping=,
// harmonics=, mode=): its choices, in order; empty for any other option.
std::vector<std::string> RecordChoices(const HostOption& option);
// The choice of such an option that the record holds: the first whose
// setting leaves the record as it is; empty when none does.
std::string RecordChoice(const CatalogEntry& entry, const CSoundProcessorParams& record,
                         const HostOption& option);

struct RenderLine {
  std::string text;  // zarnsp render COMMAND IN OUT name=value ...
  // Whether the pairs, applied to the record render starts from, give the
  // record back exactly. False when the record holds settings no name of
  // the table reaches (then --params with the saved settings does).
  bool complete = false;
};
// The line for record: the table's settings that differ from the entry's
// starting record (all of them when that is not enough), exact numbers, and
// the named choices (RecordChoices) that differ.
RenderLine RenderCommandLine(const CatalogEntry& entry, const CSoundProcessorParams& record,
                             const std::string& in, const std::string& out);

}  // namespace host
