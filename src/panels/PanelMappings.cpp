/*
 * Converts between the values a record holds and the positions, list entries or percents that
 * controls show. The functions keep no state and mostly come in pairs, one for each direction, so
 * a change to one formula or break point has to be made in its partner too. Many are two straight
 * pieces that meet at a shared point, and truncWhole absorbs the rounding error where a whole
 * number is wanted.
 */
#include "panels/PanelMappings.h"

#include <algorithm>
#include <cmath>

#include "effects/Echo.h"

namespace panelmap {

namespace {
// A product meant to be whole that floating point left just below it
// (0.29 × 100 = 28.999…) still truncates to the whole number.
constexpr double kWhole = 1e-7;
int truncWhole(double x) { return static_cast<int>(std::trunc(x + (x >= 0 ? kWhole : -kWhole))); }
}  // namespace

// ---------------------------------------------------------------- declick

double DeClickScrollValue(int row, int p) {
  p = std::clamp(p, 0, 60);
  const double* P = kDeClickPoints[row];
  const int k = p / 10;
  // Position 60 has no next point to interpolate towards; P[k + 1] would lie past the row.
  // Elsewhere, row 2 at 45 gives 4.0 + 3.5 × 0.5 = 5.75.
  if (k >= 6) return P[6];
  return P[k] + (P[k + 1] - P[k]) * (p % 10) * 0.1;
}

int DeClickScrollPos(int row, double v) {
  const double* P = kDeClickPoints[row];
  // The record holds floats: 2.8f lies just below 2.8, and the threshold the
  // bar writes at position 0 must not open as "off".
  if (!(v >= P[0] - 1e-6)) return -1;
  // The 0.00001 makes up for a value stored slightly low: 5.75 in row 2 gives 40 + trunc(5.00003)
  // = 45, the position it came from.
  for (int k = 0; k < 6; ++k)
    if (v < P[k + 1])
      return 10 * k + static_cast<int>(std::trunc(10 * (v - P[k] + 0.00001) / (P[k + 1] - P[k])));
  return 60;
}

int DeClickListIndex(int row, int p) {
  // Rounds to the nearest point: 15 to 24 give 1 and 25 gives 2. Positions under 15 share entry 0,
  // since the division truncates toward zero.
  const int i = std::clamp((p - 5) / 10, 0, 4);
  return row < 2 ? i + 1 : i;
}

int DeClickListPoint(int row, int index) {
  // The "off" entry comes first in rows 0 and 1 but last, at index 5, in row 2.
  if (row < 2) return index >= 1 && index <= 5 ? index : -1;
  return index >= 0 && index <= 4 ? index + 1 : -1;
}

double DeClickSensitivity(double threshold) {
  // Thresholds 3.0, 3.5 and 10.0 give w = 0, 1 and 2, hence sensitivities 1, 0.5 and 0;
  // DeClickThreshold has its break at the same 0.5.
  const double w = threshold <= 3.5 ? 2 * (threshold - 3.0) : (threshold - 3.5) / 6.5 + 1;
  return std::clamp(1 - w / 2, 0.0, 1.0);
}

double DeClickThreshold(double s) { return 1 - s > 0.5 ? 3.5 + 13 * (0.5 - s) : 4 - s; }

double DeClickClickSize(int maxAlarmLength) { return maxAlarmLength * 0.01; }

int DeClickAlarmLength(double clickSize) { return std::max(1, truncWhole(100 * clickSize)); }

// ---------------------------------------------------------------- dehiss

const double kDeHissGains[kDeHissGainCount] = {
    0.0, 0.5, 1.0, 1.5, 2.0, 2.4, 2.7, 3.0, 3.3, 3.5, 3.6, 3.7, 3.8, 3.9, 4.0, 4.1, 4.2,
    4.3, 4.4, 4.5, 4.6, 4.7, 4.8, 4.9, 5.0, 5.1, 5.2, 5.3, 5.4, 5.5, 5.6, 5.7, 5.8, 5.9,
    6.0, 6.1, 6.2, 6.3, 6.4, 6.5, 6.6, 6.8, 7.0, 7.3, 7.6, 8.0, 8.5, 9.0, 9.5, 10.0};

int DeHissGainPos(double gain) {
  // Compared as the record's float: 2.7f lies above 2.7, and a gain the bar
  // wrote at position 6 must open there again, not at 7.
  const float g = static_cast<float>(gain);
  for (int i = 0; i < kDeHissGainCount; ++i)
    if (static_cast<float>(kDeHissGains[i]) >= g) return i;
  return kDeHissGainCount;
}

// The positions index kDeHissGains, where they select gains 2.0, 4.0, 5.0, 6.0 and 8.0.
int DeHissCoarsePos(int choice) {
  static const int pos[5] = {4, 14, 24, 34, 45};
  return pos[std::clamp(choice, 0, 4)];
}

double DeHissReduction(double g) { return g < 5 ? g * 0.2 * 0.5 : ((g - 5) * 0.2 + 1) * 0.5; }

// Carvings 0 to 3 cover 0 to 0.5 and 3 to 5 cover the rest: 4 gives 0.75, which DeHissCarving
// turns back into 4.
double DeHissHighAttenuation(int n) { return n <= 3 ? n / 3.0 * 0.5 : ((n - 3) * 0.5 + 1) * 0.5; }

double DeHissGain(double r) { return 10 * r; }

int DeHissCarving(double h) { return h <= 0.5 ? truncWhole(6 * h) : truncWhole(4 * h + 1); }

// ---------------------------------------------------------------- reverb

int Percent(double fraction) { return static_cast<int>(std::lround(fraction * 100)); }

int EchoDampingIndex(double d) {
  if (d >= 1.0) return 0;
  if (d > 0.65) return 1;
  if (d > 0.55) return 2;
  if (d > 0.45) return 3;
  if (d > 0.35) return 4;
  return 5;
}

double EchoDampingOfIndex(int index) { return kEchoDampingChoices[std::clamp(index, 0, 5)]; }

bool EchoDampingValid(double d) { return d >= 0.1 && d <= 1.0; }

// Both pieces give 50 at p = 0.5. The result is whole milliseconds, so p = 0.25 gives 27, not
// 27.5.
double EchoDelayMs(double p) { return p < 0.5 ? truncWhole(90 * p + 5) : truncWhole(100 * p); }

double EchoWindowEndMs(double p) { return p < 0.25 ? truncWhole(180 * p + 5) : truncWhole(200 * p); }

double EchoDecayMs(double p) { return p < 0.5 ? truncWhole(1800 * p + 100) : truncWhole(2000 * p); }

double EchoDelayPos(double delay) { return delay <= 50 ? (delay - 5) / 90 : delay / 100; }

double EchoDecayPos(double decay) { return decay <= 1000 ? (decay - 100) / 1800 : decay / 2000; }

// ---------------------------------------------------------------- notch

bool NotchFrequencyValid(double f, double sampleRate) {
  // Half the rate is cut to a whole number: at 11025 it is 5512, so 5512 itself is refused.
  const int half = static_cast<int>(sampleRate) / 2;
  return f >= 10.0 && f < half;
}

// ---------------------------------------------------------------- vocal

int TableIndex(const int* table, size_t n, double v) {
  for (size_t i = 0; i < n; ++i)
    if (table[i] >= v) return static_cast<int>(i);
  return static_cast<int>(n) - 1;
}

int EntriesBelowNyquist(const int* table, size_t n, double sampleRate) {
  int count = 0;
  // An entry equal to half the rate does not count: at 16000 the treble table yields 3, for 5000,
  // 6000 and 7000.
  for (size_t i = 0; i < n; ++i)
    if (table[i] < sampleRate / 2) ++count;
  return count;
}

// ---------------------------------------------------------------- shift pitch

double ShiftPitchPercentOfThumb(int pos) {
  pos = std::clamp(pos, 0, 200);
  return pos >= 100 ? pos : 100.0 / ((100 - pos) * 0.01 + 1);
}

int ShiftPitchThumbOfPercent(double p) {
  const double pos = p < 100 ? 200 - 10000 / p : p;
  return std::clamp(static_cast<int>(std::lround(pos)), 0, 200);
}

void ShiftPitchSplit(double ratio, int& semitones, int& cents) {
  // Rounding comes before the split: −3.5 semitones is −350 cents in all, giving −3 and −50.
  const long total = std::lround(1200 * std::log2(ratio));
  semitones = static_cast<int>(total / 100);  // toward zero, so both carry the sign
  cents = static_cast<int>(total - 100L * semitones);
}

double ShiftPitchPercent(int semitones, int cents) {
  return 100 * std::pow(2.0, (semitones + cents * 0.01) / 12);
}

void ShiftPitchSimpleSplit(double ratio, double& s, double& c) {
  const double t = 12 * std::log2(ratio);
  // Only the semitone is limited to ±12; the cents come from the full t, so 12.3 semitones gives
  // 12 and 30.
  const double tc = std::clamp(t, -12.0, 12.0);
  s = std::ceil(tc - 0.5);  // the nearest whole number, a half down
  c = (t - s) * 100;
  if (c < -50 && s > -12) {
    s -= 1;
    c += 100;
  }
  if (c > 50 && s < 12) {
    s += 1;
    c -= 100;
  }
}

}  // namespace panelmap
