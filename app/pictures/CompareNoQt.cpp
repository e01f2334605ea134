// Without Qt 6 the host cannot draw pictures; it says what to install.
#include "app/pictures/ComparePicture.h"

#include <algorithm>

namespace pictures {

CompareLayout CompareLayout::For(int width, int height) {
  CompareLayout l;
  l.width = width;
  l.height = height;
  return l;
}

long long CompareSpan(const CompareInput& in) {
  return static_cast<long long>(std::max(in.before.samples.size(), in.after.samples.size()));
}

void PrepareDrawing() {}

bool WriteComparePicture(const CompareInput&, const CompareLayout&, const std::string& png,
                         std::string& error) {
  error =
      png +
      ": this zarnsp was built without Qt 6 Gui, which draws pictures (install qt6-base-dev and build again)";
  return false;
}

}  // namespace pictures
