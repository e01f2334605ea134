// The geometry of the before/after picture, without a toolkit: the host
// computes it before it loads the drawing code.
#include <algorithm>

#include "app/pictures/ComparePicture.h"

namespace pictures {

CompareLayout CompareLayout::For(int width, int height) {
  CompareLayout l;
  l.width = std::max(width, kMinWidth);
  l.height = std::max(height, kMinHeight);
  l.title = {0, 0, l.width, kTitle};
  const int w = l.width - kLeft - kRight;
  const int avail = l.height - kTitle - kBottom - 5 * kGap;
  const int wave = avail * 12 / 100;
  const int spec = (avail - 2 * wave) / 3;
  int y = kTitle + kGap;
  for (Rect* r : {&l.waveBefore, &l.waveAfter}) {
    *r = {kLeft, y, w, wave};
    y += wave + kGap;
  }
  for (Rect* r : {&l.specBefore, &l.specAfter, &l.specRemoved}) {
    *r = {kLeft, y, w, spec};
    y += spec + kGap;
  }
  l.colourBar = {kLeft + w + 30, l.specBefore.y, 22, l.specRemoved.y + spec - l.specBefore.y};
  return l;
}

long long CompareSpan(const CompareInput& in) {
  return static_cast<long long>(std::max(in.before.samples.size(), in.after.samples.size()));
}

}  // namespace pictures
