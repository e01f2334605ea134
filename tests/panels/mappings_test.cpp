// The mappings of the panels still to come, over their whole ranges: every
// value a panel shows comes back as it was.
#include <gtest/gtest.h>

#include <cmath>

#include "panels/PanelMappings.h"

using namespace panelmap;

namespace {

// Checks the pure number mappings between what a panel shows (thumb position, list index,
// percentage) and what a record holds, by going one way and back over whole ranges. No window or
// processor is made: each test calls its functions directly and shares no state with the others.
// Fixed examples beside the loops pin what a round trip alone cannot show, such as rounding, the
// ends of the ranges and values that a control cannot reach.
TEST(DeClickMappings, ScrollPositionsAndValuesAreInversesUpToTheLastPoint) {
  for (int row = 0; row < 3; ++row) {
    for (int p = 0; p <= 60; ++p)
      EXPECT_EQ(DeClickScrollPos(row, DeClickScrollValue(row, p)), p) << row << " " << p;
    // The last point and beyond: position 60, value of the last point.
    EXPECT_EQ(DeClickScrollValue(row, 60), kDeClickPoints[row][6]);
    // The two ends differ: a value past the last point stops at position 60, while one below the
    // first point gives -1, which is no position.
    EXPECT_EQ(DeClickScrollPos(row, kDeClickPoints[row][6] * 3), 60);
    EXPECT_EQ(DeClickScrollPos(row, kDeClickPoints[row][0] - 1), -1);
    // A list entry's point shows the same entry.
    for (int index = 0; index < 6; ++index) {
      // A negative point means the entry has no place on the bar, so there is no way back to test.
      // Otherwise point k lies at position 10 * k.
      const int k = DeClickListPoint(row, index);
      if (k < 0) continue;
      EXPECT_EQ(DeClickListIndex(row, 10 * k), index) << row << " " << index;
    }
  }
  // Position 25 lies midway between points 2 and 3 of the row, so this pair checks values between
  // the points in both directions.
  EXPECT_EQ(DeClickScrollPos(2, 3.35), 25);
  EXPECT_DOUBLE_EQ(DeClickScrollValue(2, 25), 3.35);
  EXPECT_EQ(DeClickScrollPos(2, 10.0), 60);
  EXPECT_EQ(DeClickScrollPos(0, 0.4), 60);
  EXPECT_EQ(DeClickListPoint(2, 5), -1);
  EXPECT_EQ(DeClickListPoint(0, 0), -1);
}

TEST(DeClickMappings, SimplePanelScales) {
  // The threshold falls as the sensitivity rises, in two slopes: 13 per unit up to 0.5 (10 - 0.25
  // * 13 = 6.75), then only from 3.5 to 3 over the second half.
  EXPECT_DOUBLE_EQ(DeClickThreshold(0.25), 6.75);
  EXPECT_DOUBLE_EQ(DeClickSensitivity(6.75), 0.25);
  EXPECT_DOUBLE_EQ(DeClickThreshold(0.0), 10.0);
  EXPECT_DOUBLE_EQ(DeClickThreshold(0.5), 3.5);
  EXPECT_DOUBLE_EQ(DeClickThreshold(1.0), 3.0);
  for (int i = 0; i <= 100; ++i)
    EXPECT_NEAR(DeClickSensitivity(DeClickThreshold(i / 100.0)), i / 100.0, 1e-12);
  // Thresholds the slider cannot reach show at its ends.
  EXPECT_EQ(DeClickSensitivity(2.0), 1.0);
  EXPECT_EQ(DeClickSensitivity(100.0), 0.0);
  for (int len = 1; len <= 100; ++len) EXPECT_EQ(DeClickAlarmLength(DeClickClickSize(len)), len);
  // The half is dropped, not rounded up, and a size of 0 still gives the shortest length, 1.
  EXPECT_EQ(DeClickAlarmLength(0.295), 29);
  EXPECT_EQ(DeClickAlarmLength(0.0), 1);
}

TEST(DeHissMappings, GainTableAndSimplePanel) {
  EXPECT_EQ(DeHissGainPos(5.0), 24);
  EXPECT_EQ(DeHissGainPos(4.45), 19);
  EXPECT_EQ(DeHissGainPos(10.5), 50);
  // The coarse list has entries 0 to 4, so the last position divides to an index that must not be
  // used on the list unchecked.
  EXPECT_EQ(DeHissGainPos(10.5) / 10, 5) << "a coarse index past the list";
  for (int c = 0; c < 5; ++c) EXPECT_EQ(DeHissGainPos(kDeHissGains[DeHissCoarsePos(c)]) / 10, c);
  EXPECT_DOUBLE_EQ(DeHissGain(0.5), 5.0);
  EXPECT_EQ(DeHissCarving(0.6), 3);
  EXPECT_EQ(DeHissCarving(1.0), 5);
  EXPECT_EQ(DeHissCarving(0.0), 0);
  for (int n = 0; n <= 5; ++n) EXPECT_EQ(DeHissCarving(DeHissHighAttenuation(n)), n);
  for (double g : kDeHissGains)
    EXPECT_FLOAT_EQ(static_cast<float>(DeHissGain(DeHissReduction(g))), static_cast<float>(g));
}

TEST(EchoMappings, PercentsDampingAndSimpleSliders) {
  // Cutting to an int would fail here: 0.29 * 100 falls just under 29 in a double and would give
  // 28.
  for (int v = 0; v <= 500; ++v) EXPECT_EQ(Percent(v / 100.0), v);
  // The index falls as the damping rises. 0.65 and 0.66 part between entries 2 and 1, while 0.4
  // and 0.45 share entry 4.
  const std::pair<double, int> damping[] = {{0.3, 5}, {0.65, 2}, {1.0, 0}, {0.66, 1}, {0.45, 4}, {0.4, 4}};
  for (auto [d, i] : damping) EXPECT_EQ(EchoDampingIndex(d), i) << d;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(EchoDampingIndex(EchoDampingOfIndex(i)), i);
  EXPECT_FALSE(EchoDampingValid(0.0));
  EXPECT_TRUE(EchoDampingValid(0.1));
  EXPECT_FALSE(EchoDampingValid(1.01));
  EXPECT_EQ(EchoDelayMs(0.5), 50);
  EXPECT_EQ(EchoWindowEndMs(0.5), 100);
  EXPECT_EQ(EchoDecayMs(0.5), 1000);
  for (int d = 5; d <= 100; ++d) EXPECT_EQ(EchoDelayMs(EchoDelayPos(d)), d);
  for (int d = 100; d <= 2000; ++d) EXPECT_EQ(EchoDecayMs(EchoDecayPos(d)), d);
}

TEST(NotchMappings, FrequencyBelowHalfTheRate) {
  // The limit is strict: half the rate itself is refused, anything just under it is taken.
  EXPECT_FALSE(NotchFrequencyValid(24000, 48000));
  EXPECT_TRUE(NotchFrequencyValid(23999.5, 48000));
  EXPECT_FALSE(NotchFrequencyValid(9.9, 48000));
  EXPECT_TRUE(NotchFrequencyValid(22049, 44100));
  EXPECT_FALSE(NotchFrequencyValid(22050, 44100));
}

TEST(VocalMappings, TablesClampAndFollowTheRate) {
  EXPECT_EQ(TableIndex(kVocalBass, 900), 13);
  // With 5000 as entry 0 and 8000 as entry 3, 7900 goes to the nearest entry, not to the one
  // below.
  EXPECT_EQ(TableIndex(kVocalTreble, 7900), 3);
  EXPECT_EQ(TableIndex(kVocalTreble, 25000), 10);
  EXPECT_EQ(TableIndex(kVocalAttenuations, Percent(1.5)), 13);
  EXPECT_EQ(TableIndex(kVocalAttenuations, Percent(0.75)), 8);
  EXPECT_EQ(EntriesBelowNyquist(kVocalTreble, 22050), 7);  // 5000 … 11000
  // Half of 8000 is 4000, under the first treble entry, so the usable list can be empty.
  EXPECT_EQ(EntriesBelowNyquist(kVocalTreble, 8000), 0);
  EXPECT_EQ(EntriesBelowNyquist(kVocalBass, 8000), 14);
}

TEST(ShiftPitchMappings, ThumbAndPercentAreInverses) {
  // Positions 0 to 100 share the 50 points from 50 to 100 %, so the percentage has to keep its
  // fraction for each position to come back.
  for (int pos = 0; pos <= 200; ++pos)
    EXPECT_EQ(ShiftPitchThumbOfPercent(ShiftPitchPercentOfThumb(pos)), pos);
  EXPECT_EQ(ShiftPitchPercentOfThumb(0), 50.0);
  EXPECT_EQ(ShiftPitchPercentOfThumb(150), 150.0);
  EXPECT_EQ(ShiftPitchThumbOfPercent(200), 200);
  EXPECT_EQ(ShiftPitchThumbOfPercent(50), 0);
}

TEST(ShiftPitchMappings, CentsSurviveSplittingAndJoining) {
  int s = 0, c = 0;
  const std::pair<double, std::pair<int, int>> cases[] = {{2.0, {12, 0}},
                                                          {0.5, {-12, 0}},
                                                          {std::pow(2.0, 3 / 12.0), {3, 0}},
                                                          {std::pow(2.0, -250 / 1200.0), {-2, -50}}};
  for (auto [ratio, want] : cases) {
    ShiftPitchSplit(ratio, s, c);
    EXPECT_EQ(std::make_pair(s, c), want) << ratio;
  }
  for (int semis = -12; semis <= 12; ++semis)
    for (int cents = -99; cents <= 99; cents += 3) {
      ShiftPitchSplit(ShiftPitchPercent(semis, cents) / 100, s, c);
      // Only the sum is compared, as the parts may change: 1 semitone and -99 cents are one cent
      // in total, which needs no semitone.
      EXPECT_EQ(100 * s + c, 100 * semis + cents) << semis << " " << cents;
    }
  double ss = 0, cc = 0;
  // This split goes to the nearest semitone: 1.03 is about 51.17 cents, so it gives 1 semitone and
  // -48.83 cents, not 0 and 51.
  ShiftPitchSimpleSplit(1.03, ss, cc);
  EXPECT_EQ(ss, 1);
  EXPECT_EQ(std::lround(cc), -49);
}

}  // namespace
