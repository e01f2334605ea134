// The host's one range check, in process: a name=value setting and a record
// that came from elsewhere (stored settings, presets) are held to the table's
// range of every parameter of every processor in the catalogue.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "app/host/Catalog.h"
#include "app/host/RenderJob.h"

namespace {

// The shortest text that reads back as v.
std::string Text(double v) {
  char buf[64];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// The nearest value beyond the end a range has towards `direction`: one
// more whole number for an integer, the next double for a real.
double Beyond(const ParamDescriptor& d, double end, double direction) {
  return d.type == ParamType::Integer
             ? end + direction
             : std::nextafter(end, direction * std::numeric_limits<double>::infinity());
}

TEST(HostRanges, EverySettingTakesTheEndsOfItsRangeAndNothingBeyond) {
  int checked = 0;
  for (const host::CatalogEntry& entry : host::Catalog()) {
    for (const ParamDescriptor& d : host::NewRecordOf(entry)->GetParamTable()) {
      if (d.type == ParamType::Boolean) continue;  // 0 or 1: no number beyond
      SCOPED_TRACE(std::string(entry.command) + " " + d.name);
      for (const double end : {d.minValue, d.maxValue}) {
        std::unique_ptr<CSoundProcessorParams> record = host::NewRecordOf(entry);
        std::string error;
        EXPECT_TRUE(host::ApplyFieldValue(*record, d.name, Text(end), error)) << error;
      }
      for (const auto& [end, direction] : {std::pair{d.minValue, -1.0}, std::pair{d.maxValue, 1.0}}) {
        std::unique_ptr<CSoundProcessorParams> record = host::NewRecordOf(entry);
        const double before = d.get(*record);
        const std::string text = Text(Beyond(d, end, direction));
        std::string error;
        EXPECT_FALSE(host::ApplyFieldValue(*record, d.name, text, error)) << text;
        EXPECT_EQ(error, std::string(d.name) + "=" + text + ": out of range " + ParamRangeText(d));
        EXPECT_EQ(d.get(*record), before) << "a refused value is not set";
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 100);
}

// Whatever put a value there, a record beyond its table is refused with the
// setting's name (the same check as --params, presets and the studio's).
TEST(HostRanges, ARecordHoldingAValueBeyondItsTableIsRefused) {
  int checked = 0;
  for (const host::CatalogEntry& entry : host::Catalog()) {
    for (const ParamDescriptor& d : host::NewRecordOf(entry)->GetParamTable()) {
      if (d.type == ParamType::Boolean) continue;
      SCOPED_TRACE(std::string(entry.command) + " " + d.name);
      const double step = d.type == ParamType::Integer ? 1.0 : (d.maxValue - d.minValue) / 100.0;
      for (const double beyond : {d.minValue - step, d.maxValue + step}) {
        std::unique_ptr<CSoundProcessorParams> record = host::NewRecordOf(entry);
        std::string error;
        ASSERT_TRUE(host::ValidateRecord(*record, error)) << error;
        d.set(*record, beyond);
        if (InParamRange(d, d.get(*record))) continue;  // the field cannot hold it (frame sizes round)
        EXPECT_FALSE(host::ValidateRecord(*record, error));
        // Named by this setting, or by another of the same field (dehiss's
        // noise, gain and reduction all set the gain).
        const ParamDescriptor* named =
            FindParam(record->GetParamTable(), error.substr(0, error.find('=')).c_str());
        ASSERT_NE(named, nullptr) << error;
        EXPECT_STREQ(named->field, d.field) << error;
        EXPECT_NE(error.find(": out of range " + ParamRangeText(*named)), std::string::npos) << error;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 100);
}

}  // namespace
