/*
 * Designs recursive filters as chains of second-order sections and runs them over one channel of
 * interleaved integer samples or over plain float arrays. UpdateParameters turns the order and the
 * edge frequencies, in radians per sample, into coefficients, and the filtering methods pick
 * sample type and section count once and then loop over the samples. The band-pass puts a low-pass
 * and a high-pass in series, the parallel band stop adds their outputs, and the notch has a loop
 * of its own. The history is kept in the object between calls, so a stream may be fed in
 * consecutive blocks, with one object per channel; InitFilter forgets it.
 */
#include "effects/ButterworthFilters.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>

namespace {

constexpr double kPi = 3.141592653589793;
// A cascade of n sections needs 2n + 2 history values, so 20 sections take 42.
constexpr int kMaxSections = 20;
constexpr int kMaxNotchSections = 10;

// Called from assert alone, hence unused when asserts are compiled out. The orders give 1, 2, 4
// and 7 sections.
[[maybe_unused]] bool IsSupportedOrder(int order) {
  return order == 2 || order == 4 || order == 8 || order == 14;
}
[[maybe_unused]] bool IsSupportedBandStopOrder(int order) { return IsSupportedOrder(order) || order == 12; }

// Each section supplies two poles, so order 14 gives 7. An order below 2 gives 0 sections, and
// such a cascade returns its input unchanged.
int SectionsFor(int order, int limit) { return std::clamp(order / 2, 0, limit); }

// Stereo samples alternate left and right: the right channel visits indices 1, 3, 5 and the left
// one 0, 2, 4.
int StepOf(__mod_channel channel) { return channel == mod_mono ? 1 : 2; }
int OffsetOf(__mod_channel channel) { return channel == mod_right ? 1 : 0; }

// Sections i = 1..n in processing order: section 1 has the most damped pole
// pair. Later steps use the stored single-precision values of earlier ones.
void DesignSections(int order, int n, float omega, bool highpass, float* d, float* alpha, float* beta,
                    float* gamma) {
  // Each section is a bilinear second-order filter with the edge at omega, where the whole cascade
  // is 3 dB down. For order 2 and omega = π/2 the values come to d = 1.414, a = 0.707, beta =
  // 0.0858, gamma about 0 and alpha = 0.1464.
  const double s = std::sin(static_cast<double>(omega));
  const double c = std::cos(static_cast<double>(omega));
  for (int i = 1; i <= n; ++i) {
    const int k = i - 1;
    // The damping of one Butterworth pole pair. Order 4 gives 1.848 for the first section and
    // 0.765 for the second, which resonates more and so comes last.
    d[k] = static_cast<float>(2.0 * std::sin((2.0 * (n - i) + 1.0) * kPi / (2.0 * order)));
    const double a = s * d[k] * 0.5;
    beta[k] = static_cast<float>((1.0 - a) / (2.0 * (1.0 + a)));
    // 0.5 + beta equals 1 / (1 + a), so gamma is cos(omega) / (1 + a).
    gamma[k] = static_cast<float>((0.5 + beta[k]) * c);
    // Scales the section to unit gain at zero frequency for a low-pass and at half the sample rate
    // for a high-pass. There the numerator sums to 8·alpha, which is exactly what the denominator
    // sums to.
    alpha[k] = highpass ? static_cast<float>((0.5 + beta[k] + gamma[k]) * 0.25)
                        : static_cast<float>((0.5 + beta[k] - gamma[k]) * 0.25);
  }
}

// One sample through a cascade whose sections share history: section i reads
// s[2i], s[2i+1] as its previous inputs and s[2i+2], s[2i+3] as its previous
// outputs, which are the next section's previous inputs. kMid is the middle
// numerator term (2 low-pass, −2 high-pass). N ≥ 0 fixes the section count at
// compile time so the loop unrolls; N < 0 takes n.
template <int kMid, int N>
inline double RunCascade(double u, int n, const float* alpha, const float* beta, const float* gamma,
                         float* s) {
  // A negative N takes the run-time count; the arithmetic is the same either way.
  const int count = N >= 0 ? N : n;
#pragma GCC unroll 8
  for (int i = 0; i < count; ++i) {
    // Traced with the order 2, π/2 low-pass above: the inputs 1, 0, 0 give 0.2929, then 0.5858,
    // then 0.2426, the last being 0.2929 less 2 · 0.0858 · 0.2929.
    const double y =
        2.0 * (alpha[i] * (u + kMid * static_cast<double>(s[2 * i]) + s[2 * i + 1]) +
               gamma[i] * static_cast<double>(s[2 * i + 2]) - beta[i] * static_cast<double>(s[2 * i + 3]));
    // Shifts the input history only. The output history is the next section's input history and is
    // shifted in the next round, after this section has read it.
    s[2 * i + 1] = s[2 * i];
    s[2 * i] = static_cast<float>(u);
    // Passed on in double; rounding to float affects the history alone.
    u = y;
  }
  // No further section shifts the last output pair, so it is done here. This is why s needs two
  // entries more than the inputs of all sections take.
  s[2 * count + 1] = s[2 * count];
  s[2 * count] = static_cast<float>(u);
  return u;
}

// Calls fn with std::integral_constant<int, n> for the unrolled counts, and
// with −1 (run-time count) otherwise.
template <class Fn>
inline auto DispatchSections(int n, Fn&& fn) {
  // 1, 2, 4 and 7 come from orders 2, 4, 8 and 14, and 6 from the band stop's order 12. Other
  // counts work too, through the run-time loop.
  switch (n) {
    case 1:
      return fn(std::integral_constant<int, 1>{});
    case 2:
      return fn(std::integral_constant<int, 2>{});
    case 4:
      return fn(std::integral_constant<int, 4>{});
    case 6:
      return fn(std::integral_constant<int, 6>{});
    case 7:
      return fn(std::integral_constant<int, 7>{});
    default:
      return fn(std::integral_constant<int, -1>{});
  }
}

// Unsigned 8-bit samples rest at 128; removing it gives −128 to 127, the range WriteSample expects
// back. They are not scaled up to 16 bits.
inline double ReadSample(const std::uint8_t* p, long i) { return static_cast<double>(p[i]) - 128.0; }
inline double ReadSample(const std::int16_t* p, long i) { return static_cast<double>(p[i]); }

// Clamp, then truncate toward zero. Returns 1 when the value was clamped.
inline int WriteSample(std::int16_t* p, long i, double y) {
  // The clamp must precede the conversion, as converting a double outside the range of int is
  // undefined. 32767.4 becomes 32767 and is reported; −0.9 becomes 0 and is not.
  int clamped = 0;
  if (y < -32768.0) {
    y = -32768.0;
    clamped = 1;
  } else if (y > 32767.0) {
    y = 32767.0;
    clamped = 1;
  }
  p[i] = static_cast<std::int16_t>(static_cast<int>(y));
  return clamped;
}
inline int WriteSample(std::uint8_t* p, long i, double y) {
  int clamped = 0;
  if (y < -128.0) {
    y = -128.0;
    clamped = 1;
  } else if (y > 127.0) {
    y = 127.0;
    clamped = 1;
  }
  // With 128 added first the value is not negative, so truncation rounds downward here: −0.5 gives
  // 127 and 0.5 gives 128.
  p[i] = static_cast<std::uint8_t>(static_cast<int>(y + 128.0));
  return clamped;
}

template <class Fn>
inline auto DispatchBits(__mod_bit bits, Fn&& fn) {
  // The null pointer just carries the sample type to the generic lambda and is not read through. A
  // value other than mod_8bit means 16 bits.
  if (bits == mod_8bit) return fn(static_cast<std::uint8_t*>(nullptr));
  return fn(static_cast<std::int16_t*>(nullptr));
}

// Integer overload: x → chain → clamp and convert, one channel.
template <class S, class Chain>
int IntegerLoop(int step, int offset, const void* in, long inOffset, long count, void* out, long outOffset,
                Chain&& chain) {
  const S* src = static_cast<const S*>(in);
  S* dst = static_cast<S*>(out);
  // count is in frames, while the offsets are added to the sample index and so count single
  // samples. Right channel, 3 frames: i runs 1, 3, 5 and stops before 6.
  const long end = static_cast<long>(step) * count;
  int clamped = 0;
  for (long i = offset; i < end; i += step) {
    // Each sample is read before its result is written, so in and out may be the same buffer with
    // equal offsets. The other channel's samples stay untouched.
    const double y = chain(ReadSample(src, i + inOffset));
    clamped |= WriteSample(dst, i + outOffset, y);
  }
  return clamped;
}

// Accumulating overload: gain·x → chain → store / add / finish / discard.
template <class S, int kMode, class Chain>
int AccumulateLoop(int step, int offset, double gain, const void* in, long inOffset, long count, void* out,
                   float* acc, long accOffset, float divisor, Chain&& chain) {
  const S* src = static_cast<const S*>(in);
  S* dst = static_cast<S*>(out);
  const long end = static_cast<long>(step) * count;
  int clamped = 0;
  for (long i = offset; i < end; i += step) {
    // Runs in each mode, also when the result is discarded, so the filter's history keeps pace
    // with the stream.
    const double y = chain(ReadSample(src, i + inOffset) * gain);
    if constexpr (kMode == mod_store) {
      acc[i + accOffset] = static_cast<float>(y);
    } else if constexpr (kMode == mod_add) {
      acc[i + accOffset] = static_cast<float>(acc[i + accOffset] + y);
    } else if constexpr (kMode == mod_finish) {
      // The output index uses accOffset, as this overload has no separate output offset. With 300
      // in acc, y = 100 and divisor 2, the sample becomes 200. Other modes leave out alone and
      // return 0.
      clamped |= WriteSample(dst, i + accOffset, (y + acc[i + accOffset]) / divisor);
    }
  }
  return clamped;
}

// Turns the run-time mode into a template argument, which keeps the choice out of the sample loop.
template <class S, class Chain>
int AccumulateByMode(__mod_eval mode, int step, int offset, float gain, const void* in, long inOffset,
                     long count, void* out, float* acc, long accOffset, float divisor, Chain&& chain) {
  // A zero weight would stop the filter's contribution entirely; a tiny one
  // keeps it running.
  const double g = gain == 0.0f ? static_cast<double>(1e-5f) : static_cast<double>(gain);
  // With the substitute for zero gain, a full-scale 16-bit sample enters the filter as about 0.33.
  // An unlisted mode runs the filter and discards its output.
  switch (mode) {
    case mod_store:
      return AccumulateLoop<S, mod_store>(step, offset, g, in, inOffset, count, out, acc, accOffset, divisor,
                                          chain);
    case mod_add:
      return AccumulateLoop<S, mod_add>(step, offset, g, in, inOffset, count, out, acc, accOffset, divisor,
                                        chain);
    case mod_finish:
      return AccumulateLoop<S, mod_finish>(step, offset, g, in, inOffset, count, out, acc, accOffset, divisor,
                                           chain);
    default:
      return AccumulateLoop<S, -1>(step, offset, g, in, inOffset, count, out, acc, accOffset, divisor, chain);
  }
}

}  // namespace

// Returns 1 at the first sample sitting on either limit of its range. This cannot tell a clipped
// sample from one that just reaches full scale. The left channel is searched to its end before the
// right one.
int CheckAmplOverflov(unsigned char* data, long frames, int sixteenBit, int mono) {
  const long channels = mono ? 1 : 2;
  for (long ch = 0; ch < channels; ++ch) {
    for (long i = 0; i < frames; ++i) {
      const long k = i * channels + ch;
      if (sixteenBit) {
        std::int16_t v;
        // Copied bytewise because data need not be aligned for 16-bit access.
        std::memcpy(&v, data + 2 * k, 2);
        if (v == -32768 || v == 32767) return 1;
      } else if (data[k] == 0 || data[k] == 255) {
        return 1;
      }
    }
  }
  return 0;
}

// ---------------------------------------------------------------- low-pass

F_lowpass_Butte::F_lowpass_Butte(__mod_channel channel)
    : m_nStep(StepOf(channel)), m_nOffset(OffsetOf(channel)) {}

F_lowpass_Butte::F_lowpass_Butte(__mod_channel channel, int order, float omega)
    : m_nStep(StepOf(channel)), m_nOffset(OffsetOf(channel)), m_nOrder(order), m_fCutoff(omega) {
  assert(IsSupportedOrder(order) && "F_lowpass_Butte: the order must be 2, 4, 8 or 14");
  UpdateParameters();
  InitFilter();
}

// Recomputes the coefficients and leaves the history alone, so a changed cutoff continues from the
// current signal instead of restarting from silence.
void F_lowpass_Butte::UpdateParameters() {
  m_nSections = SectionsFor(m_nOrder, kMaxSections);
  DesignSections(m_nOrder, m_nSections, m_fCutoff, false, m_d, m_alpha, m_beta, m_gamma);
}

// Zero history stands for silence before the first sample. Call it before an unrelated signal, or
// the tail of the old one leaks into the new.
void F_lowpass_Butte::InitFilter() { std::fill(std::begin(m_state), std::end(m_state), 0.0f); }

// Returns 1 if at least one sample was clamped. Both choices are made outside the loop, so each
// pair of sample type and section count gets its own compiled loop.
int F_lowpass_Butte::filtering(__mod_bit bits, void* in, long inOffset, long count, void* out,
                               long outOffset) {
  return DispatchBits(bits, [&](auto* sampleType) {
    using S = std::remove_pointer_t<decltype(sampleType)>;
    return DispatchSections(m_nSections, [&](auto sections) {
      return IntegerLoop<S>(m_nStep, m_nOffset, in, inOffset, count, out, outOffset, [&](double x) {
        return RunCascade<2, decltype(sections)::value>(x, m_nSections, m_alpha, m_beta, m_gamma, m_state);
      });
    });
  });
}

// Lets several filters mix into one acc buffer: the first call uses mod_store, further ones
// mod_add, and the last mod_finish, which adds its own output, divides and writes to out. The
// calls must cover the same range with the same accOffset.
int F_lowpass_Butte::filtering(float gain, __mod_bit bits, void* in, long inOffset, long count, void* out,
                               float* acc, long accOffset, __mod_eval mode, float divisor) {
  assert(m_nSections == 4 && "F_lowpass_Butte: the accumulating overload needs order 8");
  return DispatchBits(bits, [&](auto* sampleType) {
    using S = std::remove_pointer_t<decltype(sampleType)>;
    return DispatchSections(m_nSections, [&](auto sections) {
      return AccumulateByMode<S>(mode, m_nStep, m_nOffset, gain, in, inOffset, count, out, acc, accOffset,
                                 divisor, [&](double x) {
                                   return RunCascade<2, decltype(sections)::value>(x, m_nSections, m_alpha,
                                                                                   m_beta, m_gamma, m_state);
                                 });
    });
  });
}

// The unfiltered counterpart of mod_store: writes gain times the input to acc, without running the
// cascade or moving its history. A gain of 0 really gives zeros here, with no small substitute.
int F_lowpass_Butte::multipling(float gain, __mod_bit bits, void* in, long inOffset, long count,
                                void* /*out*/, float* acc, long accOffset) {
  DispatchBits(bits, [&](auto* sampleType) {
    using S = std::remove_pointer_t<decltype(sampleType)>;
    const S* src = static_cast<const S*>(in);
    const long end = static_cast<long>(m_nStep) * count;
    for (long i = m_nOffset; i < end; i += m_nStep)
      acc[i + accOffset] = static_cast<float>(gain * ReadSample(src, i + inOffset));
    return 0;
  });
  return 0;
}

// Works on consecutive values, ignoring the channel's step and offset, and does not clamp. It
// shares m_state with the integer overloads, so mixing them on one object continues a single
// history.
void F_lowpass_Butte::filteringFloat(const float* in, float* out, long count) {
  DispatchSections(m_nSections, [&](auto sections) {
    for (long t = 0; t < count; ++t)
      out[t] = static_cast<float>(
          RunCascade<2, decltype(sections)::value>(in[t], m_nSections, m_alpha, m_beta, m_gamma, m_state));
    return 0;
  });
}

// Filters from the last value to the first. Run over the output of a forward pass, it cancels that
// pass's phase shift and applies the magnitude response a second time.
void F_lowpass_Butte::filteringFloatBackward(const float* in, float* out, long count) const {
  // A local history starting from silence, so the running stream in m_state is not disturbed. The
  // size is 2 · kMaxSections + 2.
  float state[42] = {};
  DispatchSections(m_nSections, [&](auto sections) {
    for (long t = count - 1; t >= 0; --t)
      out[t] = static_cast<float>(
          RunCascade<2, decltype(sections)::value>(in[t], m_nSections, m_alpha, m_beta, m_gamma, state));
    return 0;
  });
}

// Tells how long the filter rings, as its slowest part fades about like r to the power of the
// sample count: at 0.99 it takes some 687 samples to fall to a thousandth. Without sections the
// answer is 0.
double F_lowpass_Butte::GetSlowestPoleRadius() const {
  // A section's denominator is 1 − 2γ·z⁻¹ + 2β·z⁻², so its poles have radius √(2β).
  double r = 0.0;
  for (int i = 0; i < m_nSections; ++i) r = std::max(r, std::sqrt(2.0 * std::max(0.0f, m_beta[i])));
  return r;
}

// Gives section i, counted from 0 and below m_nSections, in the usual form y = b0·x + b1·x1 +
// b2·x2 − a1·y1 − a2·y2, where a[0] is a1 and a[1] is a2. The factors 2 and 4 come from the
// doubling in RunCascade and its middle term.
void F_lowpass_Butte::GetSection(int i, double b[3], double a[2]) const {
  b[0] = 2.0 * m_alpha[i];
  b[1] = 4.0 * m_alpha[i];
  b[2] = 2.0 * m_alpha[i];
  a[0] = -2.0 * m_gamma[i];
  a[1] = 2.0 * m_beta[i];
}

// ---------------------------------------------------------------- high-pass

F_highpass_Butte::F_highpass_Butte(__mod_channel channel, int order, float omega)
    : m_nStep(StepOf(channel)), m_nOffset(OffsetOf(channel)), m_nOrder(order), m_fCutoff(omega) {
  assert(IsSupportedOrder(order) && "F_highpass_Butte: the order must be 2, 4, 8 or 14");
  UpdateParameters();
  InitFilter();
}

// Differs from the low-pass in the scaling of alpha; the poles are the same for equal order and
// cutoff.
void F_highpass_Butte::UpdateParameters() {
  m_nSections = SectionsFor(m_nOrder, kMaxSections);
  DesignSections(m_nOrder, m_nSections, m_fCutoff, true, m_d, m_alpha, m_beta, m_gamma);
}

void F_highpass_Butte::InitFilter() { std::fill(std::begin(m_state), std::end(m_state), 0.0f); }

// The middle term −2 puts both zeros at zero frequency: a constant input x gives x − 2x + x = 0 in
// the first section, so an offset in the signal dies away.
int F_highpass_Butte::filtering(__mod_bit bits, void* in, long inOffset, long count, void* out,
                                long outOffset) {
  return DispatchBits(bits, [&](auto* sampleType) {
    using S = std::remove_pointer_t<decltype(sampleType)>;
    return DispatchSections(m_nSections, [&](auto sections) {
      return IntegerLoop<S>(m_nStep, m_nOffset, in, inOffset, count, out, outOffset, [&](double x) {
        return RunCascade<-2, decltype(sections)::value>(x, m_nSections, m_alpha, m_beta, m_gamma, m_state);
      });
    });
  });
}

int F_highpass_Butte::filtering(float gain, __mod_bit bits, void* in, long inOffset, long count, void* out,
                                float* acc, long accOffset, __mod_eval mode, float divisor) {
  assert(m_nSections == 4 && "F_highpass_Butte: the accumulating overload needs order 8");
  return DispatchBits(bits, [&](auto* sampleType) {
    using S = std::remove_pointer_t<decltype(sampleType)>;
    return DispatchSections(m_nSections, [&](auto sections) {
      return AccumulateByMode<S>(mode, m_nStep, m_nOffset, gain, in, inOffset, count, out, acc, accOffset,
                                 divisor, [&](double x) {
                                   return RunCascade<-2, decltype(sections)::value>(x, m_nSections, m_alpha,
                                                                                    m_beta, m_gamma, m_state);
                                 });
    });
  });
}

// Same form as the low-pass version, with the middle numerator term negative.
void F_highpass_Butte::GetSection(int i, double b[3], double a[2]) const {
  b[0] = 2.0 * m_alpha[i];
  b[1] = -4.0 * m_alpha[i];
  b[2] = 2.0 * m_alpha[i];
  a[0] = -2.0 * m_gamma[i];
  a[1] = 2.0 * m_beta[i];
}

// ---------------------------------------------------------------- band-pass

F_bandpass_Butte::F_bandpass_Butte(__mod_channel channel, int order, float omegaLow, float omegaHigh)
    : m_nStep(StepOf(channel)),
      m_nOffset(OffsetOf(channel)),
      m_nOrder(order),
      m_fOmegaLow(omegaLow),
      m_fOmegaHigh(omegaHigh) {
  assert(IsSupportedOrder(order) && "F_bandpass_Butte: the order must be 2, 4, 8 or 14");
  UpdateParameters();
  InitFilter();
}

void F_bandpass_Butte::UpdateParameters() {
  m_nSections = SectionsFor(m_nOrder, kMaxSections);
  // The low-pass takes the upper edge and the high-pass the lower one, so what lies between passes
  // both. omegaLow is expected below omegaHigh; the two are not swapped here. Each half has the
  // full order: order 8 runs 4 + 4 sections per sample.
  DesignSections(m_nOrder, m_nSections, m_fOmegaHigh, false, m_dLow, m_alphaLow, m_betaLow, m_gammaLow);
  DesignSections(m_nOrder, m_nSections, m_fOmegaLow, true, m_dHigh, m_alphaHigh, m_betaHigh, m_gammaHigh);
}

// The two halves see different signals, so each has its own history and both must be cleared
// together.
void F_bandpass_Butte::InitFilter() {
  std::fill(std::begin(m_stateLow), std::end(m_stateLow), 0.0f);
  std::fill(std::begin(m_stateHigh), std::end(m_stateHigh), 0.0f);
}

int F_bandpass_Butte::filtering(__mod_bit bits, void* in, long inOffset, long count, void* out,
                                long outOffset) {
  return DispatchBits(bits, [&](auto* sampleType) {
    using S = std::remove_pointer_t<decltype(sampleType)>;
    return DispatchSections(m_nSections, [&](auto sections) {
      return IntegerLoop<S>(m_nStep, m_nOffset, in, inOffset, count, out, outOffset, [&](double x) {
        // The low-pass result goes on in double, with no clamping between the halves; only the
        // final value is converted to a sample.
        const double low = RunCascade<2, decltype(sections)::value>(x, m_nSections, m_alphaLow, m_betaLow,
                                                                    m_gammaLow, m_stateLow);
        return RunCascade<-2, decltype(sections)::value>(low, m_nSections, m_alphaHigh, m_betaHigh,
                                                         m_gammaHigh, m_stateHigh);
      });
    });
  });
}

// The section count applies to each half, so order 8 satisfies the assert although eight sections
// run.
int F_bandpass_Butte::filtering(float gain, __mod_bit bits, void* in, long inOffset, long count, void* out,
                                float* acc, long accOffset, __mod_eval mode, float divisor) {
  assert(m_nSections == 4 && "F_bandpass_Butte: the accumulating overload needs order 8");
  return DispatchBits(bits, [&](auto* sampleType) {
    using S = std::remove_pointer_t<decltype(sampleType)>;
    return DispatchSections(m_nSections, [&](auto sections) {
      return AccumulateByMode<S>(mode, m_nStep, m_nOffset, gain, in, inOffset, count, out, acc, accOffset,
                                 divisor, [&](double x) {
                                   const double low = RunCascade<2, decltype(sections)::value>(
                                       x, m_nSections, m_alphaLow, m_betaLow, m_gammaLow, m_stateLow);
                                   return RunCascade<-2, decltype(sections)::value>(
                                       low, m_nSections, m_alphaHigh, m_betaHigh, m_gammaHigh, m_stateHigh);
                                 });
    });
  });
}

// ---------------------------------------------------------------- band stop (parallel)

F_bandstopBS_Butte::F_bandstopBS_Butte(__mod_channel channel, int order, float omegaLow, float omegaHigh)
    : m_nStep(StepOf(channel)),
      m_nOffset(OffsetOf(channel)),
      m_nOrder(order),
      m_fOmegaLow(omegaLow),
      m_fOmegaHigh(omegaHigh) {
  assert(IsSupportedBandStopOrder(order) && "F_bandstopBS_Butte: the order must be 2, 4, 8, 12 or 14");
  UpdateParameters();
  InitFilter();
}

void F_bandstopBS_Butte::UpdateParameters() {
  m_nSections = SectionsFor(m_nOrder, kMaxSections);
  // The edges are the other way round than in the band-pass: the low-pass keeps what lies below
  // omegaLow and the high-pass what lies above omegaHigh, leaving the band between them weak in
  // both.
  DesignSections(m_nOrder, m_nSections, m_fOmegaLow, false, m_dLow, m_alphaLow, m_betaLow, m_gammaLow);
  DesignSections(m_nOrder, m_nSections, m_fOmegaHigh, true, m_dHigh, m_alphaHigh, m_betaHigh, m_gammaHigh);
}

void F_bandstopBS_Butte::InitFilter() {
  std::fill(std::begin(m_stateLow), std::end(m_stateLow), 0.0f);
  std::fill(std::begin(m_stateHigh), std::end(m_stateHigh), 0.0f);
}

int F_bandstopBS_Butte::filtering(__mod_bit bits, void* in, long inOffset, long count, void* out,
                                  long outOffset) {
  return DispatchBits(bits, [&](auto* sampleType) {
    using S = std::remove_pointer_t<decltype(sampleType)>;
    return DispatchSections(m_nSections, [&](auto sections) {
      return IntegerLoop<S>(m_nStep, m_nOffset, in, inOffset, count, out, outOffset, [&](double x) {
        // Both halves receive the same x and keep separate histories, so their order does not
        // matter.
        const double low = RunCascade<2, decltype(sections)::value>(x, m_nSections, m_alphaLow, m_betaLow,
                                                                    m_gammaLow, m_stateLow);
        const double high = RunCascade<-2, decltype(sections)::value>(x, m_nSections, m_alphaHigh, m_betaHigh,
                                                                      m_gammaHigh, m_stateHigh);
        // Added before the conversion, so clamping applies to the sum and not to each half.
        return low + high;
      });
    });
  });
}

// ---------------------------------------------------------------- notch cascade

F_bandstop_Butte::F_bandstop_Butte(__mod_channel channel, int order, double omegaCentre, double q)
    : m_nStep(StepOf(channel)),
      m_nOffset(OffsetOf(channel)),
      m_nOrder(order),
      m_dOmega(omegaCentre),
      m_dQ(q) {
  assert(order >= 2 && order <= 20 && order % 2 == 0 && "F_bandstop_Butte: the order must be even, 2 to 20");
  UpdateParameters();
  InitFilter();
}

// Builds one notch and repeats it in each section, so the whole response is that of one section
// raised to the power m_nSections: more sections also widen the dip. A larger m_dQ narrows it.
// m_dQ must exceed m_dOmega / π, where the tangent grows without bound.
void F_bandstop_Butte::UpdateParameters() {
  m_nSections = SectionsFor(m_nOrder, kMaxNotchSections);
  const double d = 2.0 * std::tan(m_dOmega / (2.0 * m_dQ));
  const double a = std::sin(m_dOmega) * d * 0.5;
  const double beta = (1.0 - a) / (2.0 * (1.0 + a));
  const double gamma = (0.5 + beta) * std::cos(m_dOmega);
  for (int i = 0; i < m_nSections; ++i) {
    m_d[i] = d;
    m_beta[i] = beta;
    m_gamma[i] = gamma;
    // Gives unit gain at zero frequency and at half the sample rate.
    m_alpha[i] = (0.5 + beta) * 0.5;
    // Places the zeros exactly at m_dOmega. For π/2 and a Q of 1, beta, gamma and c come to about
    // 0 and alpha to 0.25, so y is half of u plus the input two samples back; at that frequency
    // the two are opposite and cancel.
    m_c[i] = -2.0 * std::cos(m_dOmega);
  }
}

void F_bandstop_Butte::InitFilter() { std::fill(std::begin(m_state), std::end(m_state), 0.0); }

// Uses the history layout of RunCascade, but with a middle term computed at run time and with
// double history, hence the separate loop.
int F_bandstop_Butte::filtering(__mod_bit bits, void* in, long inOffset, long count, void* out,
                                long outOffset) {
  return DispatchBits(bits, [&](auto* sampleType) {
    using S = std::remove_pointer_t<decltype(sampleType)>;
    return IntegerLoop<S>(m_nStep, m_nOffset, in, inOffset, count, out, outOffset, [&](double u) {
      double* s = m_state;
      for (int i = 0; i < m_nSections; ++i) {
        const double y = 2.0 * (m_alpha[i] * (u + m_c[i] * s[2 * i] + s[2 * i + 1]) +
                                m_gamma[i] * s[2 * i + 2] - m_beta[i] * s[2 * i + 3]);
        s[2 * i + 1] = s[2 * i];
        s[2 * i] = u;
        u = y;
      }
      // Shifts the last section's outputs, which no later section does; with 10 sections the
      // highest index is 21.
      s[2 * m_nSections + 1] = s[2 * m_nSections];
      s[2 * m_nSections] = u;
      return u;
    });
  });
}
