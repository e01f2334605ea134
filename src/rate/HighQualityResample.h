// The transparent rate converter of the host's quality=high: libsoxr's very
// high quality band-limited converter, from one wave file to another, with
// the same results as the classic file function Resample.
//
// Blocks on the disk; allocates its blocks and the converter once per call.
// Any thread, one call per pair of files.
#pragma once

#include <cstddef>

#include "platform/wavefile/WaveHeader.h"

class CWaveFile;

// Converts the whole input to outFormat's rate, channel count (1 or 2) and
// width (8 or 16 bits); outLength < 0: the input length times the ratio.
// Samples are rounded to the nearest step, without dither. Returns a
// RESAMPLE_* result of rate/Resampler.h.
int ResampleHighQuality(CWaveFile* pIn, CWaveFile* pOut, const tWAVEFORMATEX& outFormat,
                        int (*progress)(double), int outLength);

// n samples of ±1 scale to 16 bits as the converter writes them: v · 32768
// rounded half away from zero (std::lround), clamped to −32768 … 32767, NaN
// to −32768. Any thread; allocates nothing.
void RoundToShorts(const float* v, short* out, size_t n);

// The version of the libsoxr the library runs with ("libsoxr-0.1.3").
const char* SoxrVersion();
