// The forms a value takes on the command line, in process: times, rates and
// levels, and what is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/host/Numbers.h"

namespace {

// Runs a table of texts through the host's two value parsers and compares both the verdict and the
// number. The unit column picks the parser: "dB" rows go to ParseDecibels, which yields a linear
// factor (-6dB is 10^(-6/20), about 0.501), the others to ParseQuantity with the unit and a sample
// rate. The rate turns a frame count into seconds, so 22050f at 44100 is 0.5, while at rate 0 such
// a count is refused.
TEST(HostNumbers, TimesRatesAndLevels) {
  const struct {
    const char* text;
    const char* unit;  // "dB": ParseDecibels
    double rate;
    bool ok;
    double value;
  } cases[] = {
      {"90", "s", 44100, true, 90},
      {"1:30", "s", 44100, true, 90},
      {"1:30.25", "s", 44100, true, 90.25},
      {"01:02:03.5", "s", 0, true, 3723.5},
      {"0:00.5", "s", 44100, true, 0.5},
      {"22050f", "s", 44100, true, 0.5},
      {"-1", "s", 44100, true, -1},  // a number: the range names it
      {"1:60", "s", 44100, false, 0},
      {"1:2:3:4", "s", 44100, false, 0},
      {"1.5:00", "s", 44100, false, 0},
      {"1:-5", "s", 44100, false, 0},
      {":30", "s", 44100, false, 0},
      {"1:3e1", "s", 44100, false, 0},
      {"100f", "s", 0, false, 0},
      {"1.5f", "s", 44100, false, 0},
      {"48k", "Hz", 0, true, 48000},
      {"44.1k", "Hz", 0, true, 44100},
      {"44.1kHz", "Hz", 0, true, 44100},
      {"50Hz", "Hz", 0, true, 50},
      {"48 k", "Hz", 0, false, 0},
      {"k", "Hz", 0, false, 0},
      {"-6dB", "dB", 0, true, 0.5011872336272722},
      {"0dB", "dB", 0, true, 1},
      {"+3db", "dB", 0, true, 1.4125375446227544},
      {"-6", "dB", 0, false, 0},
      {"dB", "dB", 0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + c.unit);
    double v = 0;
    const bool ok = std::string(c.unit) == "dB" ? host::ParseDecibels(c.text, v)
                                                : host::ParseQuantity(c.text, c.unit, c.rate, v);
    EXPECT_EQ(ok, c.ok);
    // A refused row's value column is a filler 0, so numbers are compared only where success was
    // both expected and reported.
    if (ok && c.ok) {
      // The tolerance is absolute up to 1 and relative above it: 3723.5 may be off by about
      // 3.7e-9.
      EXPECT_NEAR(v, c.value, 1e-12 * std::max(1.0, c.value));
    }
  }
  // Positions (select=, ranges=, start=) take the same times.
  std::int64_t frame = 0;
  ASSERT_TRUE(host::ParseFramePosition("0:01.5", 48000, frame));
  EXPECT_EQ(frame, 72000);
}

}  // namespace
