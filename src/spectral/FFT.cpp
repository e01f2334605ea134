/*
 * Computes radix-2 transforms by passing data back and forth between two work buffers.
 * SetPointsNumb must come first: it fixes the size, the direction and the twiddles. A Count method
 * then loads its samples in bit-reversed order and RunStages combines them, swapping the buffers
 * after each stage so that input designates the newest values.
 */
#include "spectral/FFT.h"

#include <cmath>
#include <new>
#include <utility>

#include "base/Utilities.h"
#include "platform/core/StringTable.h"

const float CFFT::fStat_2PI = 6.2831855f;

CFFT::CFFT() : valid(0), points(0), stages(0), input(nullptr), output(nullptr), twiddles(nullptr) {
  IniCFFT();
}

CFFT::~CFFT() { EndCFFT(); }

void CFFT::IniCFFT() {
  points = 0;
  stages = 0;
  valid = 1;
  // Ordinary heap blocks stand in for locked movable memory; they live as
  // long as the object, which is what locking for the whole life gave.
  m_bufferA.reset(new (std::nothrow) CComplexFloat[kMaxPoints]);
  m_bufferB.reset(new (std::nothrow) CComplexFloat[kMaxPoints]);
  m_twiddleTable.reset(new (std::nothrow) CComplexFloat[kMaxPoints / 2]);
  // A failed allocation leaves valid at 0, which makes SetPointsNumb keep points at 0, so the
  // transforms return before they reach a null buffer.
  if (!m_bufferA || !m_bufferB || !m_twiddleTable) {
    ShowMessageBox(IDS_HOST_OUT_OF_MEMORY);
    valid = 0;
  }
  input = m_bufferA.get();
  output = m_bufferB.get();
  twiddles = m_twiddleTable.get();
}

void CFFT::EndCFFT() {
  m_twiddleTable.reset();
  m_bufferB.reset();
  m_bufferA.reset();
  input = output = twiddles = nullptr;
  points = stages = 0;
}

void CFFT::SetPointsNumb(int N, int inverse) {
  if (N > kMaxPoints) {
    points = 0;
    stages = 0;
    ShowMessageBox(IDS_TOO_MANY_FFT_POINTS);
    return;
  }
  if (N < 1 || !valid) {
    // Nothing to transform; a following CountFFT does nothing.
    points = 0;
    stages = 0;
    return;
  }
  points = N;
  // The integer part of log2 N, counted exactly rather than through logarithms.
  stages = 0;
  while ((2 << stages) <= N) ++stages;
  // Half a turn of twiddles is enough, because each butterfly also forms the difference, which
  // covers the opposite angles.
  for (int k = 0; k < N / 2; ++k) twiddles[k] = fnCosComplex(N, k, inverse == 0);
}

// With stages = 3, i = 6 (binary 110) gives r = 0, 1, 3 in turn, so 3 (binary 011).
int CFFT::BitReverse(int i) const {
  int r = 0;
  for (int b = 0; b < stages; ++b) {
    r = (r << 1) | (i & 1);
    i >>= 1;
  }
  return r;
}

CComplexFloat CFFT::fnCosComplex(int N, int k, int negate) {
  const double angle = static_cast<double>(fStat_2PI) * k / N;
  const double s = std::sin(angle);
  return CComplexFloat(static_cast<float>(std::cos(angle)), static_cast<float>(negate ? -s : s));
}

// Every stage reads neighbours 2k and 2k + 1 and writes k and k + N/2. Results never land on
// unread inputs because the two buffers are distinct.
void CFFT::RunStages() {
  const int N = points;
  const int half = N / 2;
  if (stages < 1) return;
  // First stage: twiddle-free butterflies.
  for (int k = 0; k < half; ++k) {
    const CComplexFloat& a = input[2 * k];
    const CComplexFloat& b = input[2 * k + 1];
    output[k] = a + b;
    output[k + half] = a - b;
  }
  std::swap(input, output);
  // g is both the run length of equal twiddles and the step between them. For N = 8 the second
  // stage has g = 2 and uses t = 0, 0, 2, 2; the third has g = 1 and uses t = 0, 1, 2, 3.
  int g = N / 4;
  for (int s = 1; s < stages; ++s, g /= 2) {
    int t = 0;
    for (int k = 0; k < half; ++k) {
      if (k > 0 && k % g == 0) t += g;
      const CComplexFloat u = input[2 * k + 1] * twiddles[t];
      const CComplexFloat& a = input[2 * k];
      output[k] = a + u;
      output[k + half] = a - u;
    }
    std::swap(input, output);
  }
}

void CFFT::CountFFT(const float* x) {
  if (points == 0) return;
  for (int k = 0; k < points; ++k) input[k] = CComplexFloat(x[BitReverse(k)], 0.0f);
  RunStages();
}

void CFFT::CountFFT(const short* x) {
  if (points == 0) return;
  for (int k = 0; k < points; ++k) input[k] = CComplexFloat(static_cast<float>(x[BitReverse(k)]), 0.0f);
  RunStages();
}

// Only the division by N is particular to this method; the sign of the exponent comes from the
// twiddles, so a true inverse needs SetPointsNumb with a non-zero inverse.
void CFFT::CountInvFFT(const CComplexFloat* X) {
  if (points == 0) return;
  // Transforming a previous result again: load it into the other buffer.
  if (X == input) std::swap(input, output);
  for (int k = 0; k < points; ++k) input[k] = X[BitReverse(k)];
  RunStages();
  const float n = static_cast<float>(points);
  for (int k = 0; k < points; ++k) input[k] /= n;
}
