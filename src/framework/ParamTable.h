// Parameter descriptions: one table per parameter record, read by the host's
// `list`, its name=value parsing and validation, the records' own Validate
// and the panels' ranges. The range of a row is the one range of that
// setting: what users are offered and what the processor accepts.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

class CSoundProcessorParams;

enum class ParamType { Integer, Real, Boolean };

// One user-visible setting of a record. Values are in the user's units (for
// example dB with positive meaning boost); get and set convert to and from
// the record's own field, so conversions live here and nowhere else.
struct ParamDescriptor {
  const char* name;   // host name: "fade-in", "band6"
  const char* label;  // panel label: "Fade-in length"
  const char* unit;   // "s", "dB", "" ...
  ParamType type;
  double defaultValue;  // in user units
  double minValue;      // inclusive
  double maxValue;      // inclusive
  const char* meaning;  // one line for `list`
  const char* field;    // the record field it sets, as `list` shows it
  std::function<double(const CSoundProcessorParams&)> get;
  std::function<void(CSoundProcessorParams&, double)> set;
};

using ParamTable = std::span<const ParamDescriptor>;

// The descriptor of that name, or null.
inline const ParamDescriptor* FindParam(ParamTable table, const char* name) {
  for (const ParamDescriptor& d : table)
    if (std::string_view(d.name) == name) return &d;
  return nullptr;
}

// Whether v lies in the row's range, ends included (NaN does not); slack
// widens it at both ends.
inline bool InParamRange(const ParamDescriptor& d, double v, double slack = 0.0) {
  return v >= d.minValue - slack && v <= d.maxValue + slack;
}

// The row's range as `list` and the messages show it: "0..86400 s".
std::string ParamRangeText(const ParamDescriptor& d);

// Empty when every value of the record lies in its table's range, else
// "NAME=VALUE: out of range LO..HI UNIT" for the first that does not.
// Any thread that owns the record; allocates only for the message.
std::string CheckParamTable(const CSoundProcessorParams& record);
