#include "framework/ParamTable.h"

#include <algorithm>
#include <cmath>

#include "framework/SoundProcessorParams.h"
#include "platform/core/NumberText.h"

std::string ParamRangeText(const ParamDescriptor& d) {
  return numtext::General(d.minValue) + ".." + numtext::General(d.maxValue) +
         (*d.unit ? std::string(" ") + d.unit : std::string());
}

std::string CheckParamTable(const CSoundProcessorParams& record) {
  for (const ParamDescriptor& d : record.GetParamTable()) {
    const double v = d.get(record);
    // A view of a float field (dehiss's noise, gain and reduction share one)
    // reads an end given as text back a few ulps beyond it.
    const double slack = 1e-9 * std::max({1.0, std::fabs(d.minValue), std::fabs(d.maxValue)});
    if (!InParamRange(d, v, slack))
      return std::string(d.name) + "=" + numtext::General(v) + ": out of range " + ParamRangeText(d);
  }
  return {};
}
