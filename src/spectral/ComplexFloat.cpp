/*
 * Arithmetic on single-precision complex values. Each binary operator widens its operands to
 * double, computes there and narrows once through Make. The compound assignments are written in
 * terms of the binary operators, so both forms round alike.
 */
#include "spectral/ComplexFloat.h"

#include <cmath>

namespace {
inline CComplexFloat Make(double re, double im) {
  return CComplexFloat(static_cast<float>(re), static_cast<float>(im));
}
}  // namespace

CComplexFloat CComplexFloat::operator+(const CComplexFloat& z) const {
  return Make(static_cast<double>(re) + z.re, static_cast<double>(im) + z.im);
}

CComplexFloat CComplexFloat::operator-(const CComplexFloat& z) const {
  return Make(static_cast<double>(re) - z.re, static_cast<double>(im) - z.im);
}

CComplexFloat CComplexFloat::operator+(float f) const {
  return Make(static_cast<double>(re) + f, static_cast<double>(im) + f);
}

CComplexFloat CComplexFloat::operator-(float f) const {
  return Make(static_cast<double>(re) - f, static_cast<double>(im) - f);
}

CComplexFloat CComplexFloat::operator*(const CComplexFloat& z) const {
  // For example (1 + 2i)(3 + 4i) gives 3 − 8 and 4 + 6, that is −5 + 10i.
  const double a = re, b = im, c = z.re, d = z.im;
  return Make(a * c - b * d, a * d + b * c);
}

CComplexFloat CComplexFloat::operator*(float f) const {
  return Make(static_cast<double>(re) * f, static_cast<double>(im) * f);
}

CComplexFloat CComplexFloat::operator/(float f) const {
  // One reciprocal serves both parts. With f zero it is infinite, so a zero part becomes NaN and a
  // non-zero part infinite.
  const double r = 1.0 / f;
  return Make(re * r, im * r);
}

CComplexFloat CComplexFloat::operator/(const CComplexFloat& z) const {
  // Multiplies by the conjugate of z and divides by its power: (1 + 2i)/(3 + 4i) gives 11/25 and
  // 2/25, that is 0.44 + 0.08i.
  const double a = re, b = im, c = z.re, d = z.im;
  const double r = 1.0 / (c * c + d * d);
  return Make((a * c + b * d) * r, (b * c - a * d) * r);
}

// The binary operator finishes its result before the assignment, so z may be this same object, as
// in a *= a.
CComplexFloat& CComplexFloat::operator+=(const CComplexFloat& z) { return *this = *this + z; }
CComplexFloat& CComplexFloat::operator-=(const CComplexFloat& z) { return *this = *this - z; }
CComplexFloat& CComplexFloat::operator*=(const CComplexFloat& z) { return *this = *this * z; }
CComplexFloat& CComplexFloat::operator/=(const CComplexFloat& z) { return *this = *this / z; }
CComplexFloat& CComplexFloat::operator*=(float f) { return *this = *this * f; }
CComplexFloat& CComplexFloat::operator/=(float f) { return *this = *this / f; }

CComplexFloat& CComplexFloat::operator!() {
  im = -im;
  return *this;
}

float CComplexFloat::operator++() const {
  const double a = re, b = im;
  return static_cast<float>(a * a + b * b);
}

float CComplexFloat::operator~() const {
  const double a = re, b = im;
  return static_cast<float>(std::sqrt(a * a + b * b));
}

float CComplexFloat::operator&() const {
  // 1 + i and 1 − i both give π/4; a zero value divides 0 by 0 and gives NaN.
  const double a = re, b = im;
  return static_cast<float>(std::acos(a / std::sqrt(a * a + b * b)));
}

CComplexFloat& CComplexFloat::operator^(float f) {
  re = f;
  im = 0.0f;
  return *this;
}
