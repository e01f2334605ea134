#include "framework/ParamTable.h"

#include <charconv>

#include "framework/SoundProcessorParams.h"

std::string FormatParamValue(double v) {
  char buf[64];
  // As printf's "%g" in the C locale.
  const auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6).ptr;
  return std::string(buf, end);
}

std::string ParamRangeText(const ParamDescriptor& d) {
  return FormatParamValue(d.minValue) + ".." + FormatParamValue(d.maxValue) +
         (*d.unit ? std::string(" ") + d.unit : std::string());
}

std::string CheckParamTable(const CSoundProcessorParams& record) {
  for (const ParamDescriptor& d : record.GetParamTable()) {
    const double v = d.get(record);
    if (!InParamRange(d, v))
      return std::string(d.name) + "=" + FormatParamValue(v) + ": out of range " + ParamRangeText(d);
  }
  return {};
}
