// CComplexFloat: a single-precision complex value whose operators compute in
// double precision and round the result to float. Plain value type: any
// thread, never blocks, never allocates.
#pragma once

class CComplexFloat {
 public:
  float re;  // real part
  float im;  // imaginary part

  CComplexFloat() : re(0.0f), im(0.0f) {}
  CComplexFloat(float fRe, float fIm) : re(fRe), im(fIm) {}
  CComplexFloat(const CComplexFloat&) = default;
  CComplexFloat& operator=(const CComplexFloat&) = default;

  CComplexFloat operator+(const CComplexFloat& z) const;
  CComplexFloat operator-(const CComplexFloat& z) const;
  // Adds / subtracts f to both the real and the imaginary part.
  CComplexFloat operator+(float f) const;
  CComplexFloat operator-(float f) const;
  CComplexFloat operator*(const CComplexFloat& z) const;
  CComplexFloat operator*(float f) const;
  CComplexFloat operator/(float f) const;
  // No zero check: a zero divisor gives infinities or NaN.
  CComplexFloat operator/(const CComplexFloat& z) const;

  CComplexFloat& operator+=(const CComplexFloat& z);
  CComplexFloat& operator-=(const CComplexFloat& z);
  CComplexFloat& operator*=(const CComplexFloat& z);
  CComplexFloat& operator/=(const CComplexFloat& z);
  CComplexFloat& operator*=(float f);
  CComplexFloat& operator/=(float f);

  // Conjugates in place.
  CComplexFloat& operator!();
  // Power re² + im²; the value is not changed.
  float operator++() const;
  // Magnitude.
  float operator~() const;
  // Angle acos(re/|z|) in [0, π]; the sign of the imaginary part is ignored.
  // Unary & is taken by this operator: use std::addressof for the address.
  float operator&() const;
  // Sets the value to (f, 0).
  CComplexFloat& operator^(float f);
};
