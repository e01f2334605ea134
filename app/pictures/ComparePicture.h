// Before/after pictures: one PNG with the waveforms of two files, their
// spectrograms and the spectrogram of what the processing removed.
//
// The layout is plain geometry (no toolkit, CompareLayout.cpp), so callers
// and tests can find what is drawn where. Drawing needs Qt 6 Gui
// (ComparePicture.cpp, in the toolkit module the host loads when it draws)
// and runs on one thread (the caller's); it allocates the image.
#pragma once

#include <string>

class QImage;

#include "analysis/Excerpt.h"

namespace pictures {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool Contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// Where each part of the picture goes, from top to bottom: the title, the
// two waveforms, the three spectrograms (before, after, removed) on one time
// axis, labelled in seconds under the last; frequency labels on the left and
// the colour bar on the right. Margins, fonts and lines grow with the
// picture: `scale` is 1 at the default size.
struct CompareLayout {
  int width = 0, height = 0;
  double scale = 1;
  int left = 0, right = 0;  // the margins of the labels and of the colour bar
  Rect title;
  Rect waveBefore, waveAfter;
  Rect specBefore, specAfter, specRemoved;
  Rect colourBar;
  static constexpr int kDefaultWidth = 1600;
  static constexpr int kDefaultHeight = 1400;
  static constexpr int kMinWidth = 480;
  static constexpr int kMinHeight = 480;
  // Margins at scale 1: labels left and under, the colour bar right, the
  // title above, and the gap between panels.
  static constexpr int kLeft = 84, kRight = 120, kTitle = 64, kBottom = 46, kGap = 26;
  // The layout of a picture of that size (at least kMinWidth × kMinHeight).
  static CompareLayout For(int width, int height);
  // A length of the default picture at this picture's scale (at least 1).
  int Scaled(double pixels) const;
};

// The analysis window of the picture's spectrograms for a span of frames:
// the usual window for the rate (2048 from 32 kHz, 1024 from 16 kHz, else
// 512), halved down to 64 until eight windows fit in the span, so that
// events a tenth of the span apart stay apart.
int CompareFftSize(double rate, long long span);

// The dB range of the colour scale (dB full scale).
constexpr float kCompareLowDb = -120.0f;
constexpr float kCompareHighDb = 0.0f;

// The removed panel shows, per time and frequency, how much the magnitude fell:
// |BEFORE| − |AFTER| of the two spectrograms (nothing where AFTER is louder).
// A waveform difference would also light every bin a filter only shifted in
// phase (an all-pass, dehum without zero-phase), hiding what it removed.
struct CompareInput {
  std::string beforeName, afterName;  // as shown in the title
  SoundExcerpt before, after;         // same rate; the after is aligned by lag
  long long lag = 0;                  // after[t + lag] lines up with before[t]
  std::string channelText;            // "channel 1", "mix of 2 channels"
};

// The frame count all panels span (the longer of the two excerpts).
long long CompareSpan(const CompareInput& in);

// Sets up drawing (Qt's application object) on the main thread; pictures
// may then be drawn on any thread. Called by WriteComparePicture when needed.
void PrepareDrawing();

// Writes IMAGE as a PNG into the file PATH, every byte checked (QImage::save
// into a file reports no error its buffer hides, such as a full disk).
// False with the reason.
bool SavePng(const QImage& image, const std::string& path, std::string& error);

// Draws the picture and writes it into the file png as it is: the host's
// temporary file, which it renames into place on success. false with the
// reason on failure.
bool WriteComparePicture(const CompareInput& in, const CompareLayout& layout, const std::string& png,
                         std::string& error);

}  // namespace pictures
