// The value mappings of the panels still to come (declick, dehiss, reverb,
// notch, vocal suppression, shift pitch): between what a record holds and
// what a control shows, as plain functions so each mapping is tested over
// its whole range before its panel exists. Where the literal formulas lost
// values (reading past a table, truncating a product that floating point
// leaves just below a whole number, mappings that are not each other's
// inverse), these are the sound forms. Any thread; nothing allocates.
#pragma once

#include <cstddef>

namespace panelmap {

// ---------------------------------------------------------------- declick
// Seven points per detailed row (0 smoothing, 1 postfiltering, 2 threshold);
// a scroll position 0…60 selects a point every 10 units.
inline constexpr double kDeClickPoints[3][7] = {{0, 0.005, 0.01, 0.05, 0.1, 0.2, 0.4},
                                                {0, 0.05, 0.1, 0.2, 0.3, 0.4, 0.5},
                                                {2.8, 3.0, 3.2, 3.5, 4.0, 7.5, 10.0}};
// The row's value at position p (clamped to 0…60); 60 is the last point.
double DeClickScrollValue(int row, int p);
// The position of value v: 10·k + trunc(10·(v − P[k] + 0.00001)/(P[k+1] − P[k]))
// for P[k] ≤ v < P[k+1]; 60 from the last point on; −1 below the first
// (the row is off); the first point is taken as the float a record holds.
int DeClickScrollPos(int row, double v);
// The list entry a position shows: clamp((p − 5) div 10, 0, 4), plus 1 for
// rows 0 and 1 (whose entry 0 is "off").
int DeClickListIndex(int row, int p);
// The point a list entry selects (1…5); −1 for the "off" entry.
int DeClickListPoint(int row, int index);
// The simple panel: sensitivity 0…1 ↔ detection threshold. A threshold
// outside 3.0…10.0 (below 3, or the 100.0 of "off") shows clamped.
double DeClickSensitivity(double threshold);
double DeClickThreshold(double sensitivity);
// Click size 0…1 ↔ maximum alarm length 1…100; 29 stays 29.
double DeClickClickSize(int maxAlarmLength);
int DeClickAlarmLength(double clickSize);

// ---------------------------------------------------------------- dehiss
inline constexpr int kDeHissGainCount = 50;
extern const double kDeHissGains[kDeHissGainCount];
// The first table position whose gain is not below g (both as the
// record's float); 50 above 10.0.
int DeHissGainPos(double gain);
// Coarse choice 0…4 → scroll position.
int DeHissCoarsePos(int choice);
// The simple panel: r = gain / 10, h from the carving; back.
double DeHissReduction(double gain);
double DeHissHighAttenuation(int carving);
double DeHissGain(double reduction);
int DeHissCarving(double highAttenuation);

// ---------------------------------------------------------------- reverb
// A record's fraction as the whole percent a field shows: rounded, so 0.29
// shows 29 (not 28).
int Percent(double fraction);
// Damping → the "High frequency attenuation" entry (0 "none" … 5).
int EchoDampingIndex(double damping);
double EchoDampingOfIndex(int index);
// The damping edit takes 0.1 … 1.0.
bool EchoDampingValid(double damping);
// The simple panel's slider positions p ∈ 0…1.
double EchoDelayMs(double p);
double EchoWindowEndMs(double p);
double EchoDecayMs(double p);
double EchoDelayPos(double delayMs);
double EchoDecayPos(double decayMs);

// ---------------------------------------------------------------- notch
// A typed frequency is taken for 10 ≤ f < half the rate (whole Hz).
bool NotchFrequencyValid(double f, double sampleRate);

// ---------------------------------------------------------------- vocal
inline constexpr int kVocalAttenuations[] = {0, 10, 20, 30, 40, 50, 60, 70, 75, 80, 85, 90, 95, 100};
inline constexpr int kVocalBass[] = {40, 80, 120, 160, 200, 240, 280, 320, 360, 400, 500, 600, 700, 800};
inline constexpr int kVocalTreble[] = {5000,  6000,  7000,  8000,  9000, 10000,
                                       11000, 13000, 15000, 18000, 21000};
// The first entry not below v, the last one for larger values.
int TableIndex(const int* table, size_t n, double v);
template <size_t N>
int TableIndex(const int (&table)[N], double v) {
  return TableIndex(table, N, v);
}
// Entries below half the rate: the bass and treble bars' range is 0 … n − 1;
// with none the edge cannot be set at that rate.
int EntriesBelowNyquist(const int* table, size_t n, double sampleRate);
template <size_t N>
int EntriesBelowNyquist(const int (&table)[N], double sampleRate) {
  return EntriesBelowNyquist(table, N, sampleRate);
}

// ---------------------------------------------------------------- shift pitch
// The pitch bar 0…200 ↔ the ratio in percent (50 … 200), each the other's
// inverse: positions from 100 are the percent; below, p = 100/((100 − pos)·0.01 + 1).
double ShiftPitchPercentOfThumb(int pos);
int ShiftPitchThumbOfPercent(double percent);
// A ratio as whole semitones and cents, rounded to the nearest cent before it
// is split (+3 semitones is 3 and 0, not 2 and 99); both carry the sign.
void ShiftPitchSplit(double ratio, int& semitones, int& cents);
double ShiftPitchPercent(int semitones, int cents);
// The simple panel: its semitone s and cent c for a ratio.
void ShiftPitchSimpleSplit(double ratio, double& s, double& c);

}  // namespace panelmap
