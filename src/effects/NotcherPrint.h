// FindMainsHum: the mains frequency of a recording (50 or 60 Hz, off by up
// to 5 Hz) to better than 0.01 Hz, the multiples of it that stand out of the
// spectrum and how far the frequency wanders, for the DeHum settings.
//
// Any thread; allocates (the signal decimated to about 2.7 kHz, one FFT of
// four times its length) and plans an FFT (FftwRealPlan takes the planner's
// lock); takes
// about 0.1 s per minute of audio.
#pragma once

#include <vector>

struct MainsHum {
  bool found = false;
  // Hz: of the quietest stretch (at least 3 s within 6 dB of its quietest
  // second; else the whole); when it wanders by 0.05 Hz or more, the middle
  // of its range.
  double frequency = 0.0;
  std::vector<int> harmonics;        // multiples at least 10 dB above the spectrum around them, ascending
  std::vector<double> levelsDb;      // their amplitudes, dBFS (16-bit full scale 32768)
  std::vector<double> prominenceDb;  // how far each stands above the spectrum around it
  double wander = 0.0;  // half the spread of the frequency over stretches of 4 s, Hz (0: under 12 s)
};

// mono: the signal on the 16-bit scale; rate in Hz. Uses at most the first
// 120 s.
MainsHum FindMainsHum(const std::vector<float>& mono, int rate);
