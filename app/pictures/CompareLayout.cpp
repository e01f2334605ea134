// The geometry of the before/after picture, without a toolkit: the host
// computes it before it loads the drawing code.
#include <algorithm>
#include <cmath>

#include "app/pictures/ComparePicture.h"

namespace pictures {

CompareLayout CompareLayout::For(int width, int height) {
  CompareLayout l;
  l.width = std::max(width, kMinWidth);
  l.height = std::max(height, kMinHeight);
  // Text stays readable in small pictures and grows with large ones.
  l.scale = std::clamp(
      std::min(l.width / static_cast<double>(kDefaultWidth), l.height / static_cast<double>(kDefaultHeight)),
      0.75, 8.0);
  l.left = l.Scaled(kLeft);
  l.right = l.Scaled(kRight);
  const int top = l.Scaled(kTitle), bottom = l.Scaled(kBottom), gap = l.Scaled(kGap);
  l.title = {0, 0, l.width, top};
  const int w = l.width - l.left - l.right;
  const int avail = l.height - top - bottom - 5 * gap;
  const int wave = avail * 12 / 100;
  const int spec = (avail - 2 * wave) / 3;
  int y = top + gap;
  for (Rect* r : {&l.waveBefore, &l.waveAfter}) {
    *r = {l.left, y, w, wave};
    y += wave + gap;
  }
  for (Rect* r : {&l.specBefore, &l.specAfter, &l.specRemoved}) {
    *r = {l.left, y, w, spec};
    y += spec + gap;
  }
  l.colourBar = {l.left + w + l.Scaled(30), l.specBefore.y, l.Scaled(22),
                 l.specRemoved.y + spec - l.specBefore.y};
  return l;
}

int CompareLayout::Scaled(double pixels) const {
  return std::max(1, static_cast<int>(std::lround(pixels * scale)));
}

int CompareFftSize(double rate, long long span) {
  int n = rate >= 32000 ? 2048 : rate >= 16000 ? 1024 : 512;
  while (n > 64 && 8LL * n > span) n /= 2;
  return n;
}

long long CompareSpan(const CompareInput& in) {
  return static_cast<long long>(std::max(in.before.samples.size(), in.after.samples.size()));
}

}  // namespace pictures
