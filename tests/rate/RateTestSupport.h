// Helpers of the sample-rate tests: reference vectors of
// tests/reference/rate_reference.py, wave files, tones and their measurement.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/wavefile/WaveHeader.h"
#include "support/WaveFiles.h"

namespace ratetest {

// tests/reference/rate/NAME.s16.
std::vector<short> Reference(const std::string& name);
// Headers and wave files (support/WaveFiles.h).
using testsupport::Header;
using testsupport::ReadWave;
using testsupport::WriteWave;
// A sine of amplitude amp, frames × channels, the same on every channel.
std::vector<short> Sine(double freq, int rate, int frames, int channels, double amp);
// One channel of interleaved data.
std::vector<double> Channel(const std::vector<short>& x, int channels, int c);
// The frequency of the strongest tone: the peak of a Hann-windowed FFT,
// refined by a parabola over the log magnitudes and then by a fine search of
// the windowed DTFT around it.
double ToneFrequency(const std::vector<double>& x, int rate);
// Largest |a[i] − b[i]| over the common length.
int MaxDiff(const std::vector<short>& a, const std::vector<short>& b);

}  // namespace ratetest
