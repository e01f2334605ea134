// Waveform columns: the minimum and maximum of the samples that fall into
// each pixel column of a view.
//
// Any thread; allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

struct WaveformColumn {
  float min = 0;
  float max = 0;
};

// Column c of `columns` covers frames [from + c·span/columns,
// from + (c+1)·span/columns) of x (span = to − from), and at least the one
// frame at its start when the view is zoomed in past one frame per column.
// Frames outside 0 … n count as silence. out holds `columns` values.
void ComputeWaveformColumns(const float* x, std::int64_t n, std::int64_t from, std::int64_t to,
                            WaveformColumn* out, int columns);
