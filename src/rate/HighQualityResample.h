// The transparent rate converter of the host's quality=high: libsoxr's very
// high quality band-limited converter, from one wave file to another, with
// the same results as the classic file function Resample.
//
// Blocks on the disk; allocates its blocks and the converter once per call.
// Any thread, one call per pair of files.
#pragma once

#include "platform/wavefile/WaveHeader.h"

class CWaveFile;

// Converts the whole input to outFormat's rate, channel count (1 or 2) and
// width (8 or 16 bits); outLength < 0: the input length times the ratio.
// Samples are rounded to the nearest step, without dither. Returns a
// RESAMPLE_* result of rate/Resampler.h.
int ResampleHighQuality(CWaveFile* pIn, CWaveFile* pOut, const tWAVEFORMATEX& outFormat,
                        int (*progress)(double), int outLength);

// The version of the libsoxr the library runs with ("libsoxr-0.1.3").
const char* SoxrVersion();
