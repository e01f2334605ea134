/*
 * Sums two 16-bit inputs sample by sample into one clamped output. Both processors run the same
 * worker loop and hand it two small functions, one that weighs a pair of samples and one that
 * picks the input to pass in bypass. Those functions read the processor's current parameter
 * record, which ParametersChanged replaces under the same lock the loop holds for a block. The
 * parameter tables reach the same fields by way of descriptors that convert every value to and
 * from double.
 */
#include "effects/Mix.h"

#include <algorithm>
#include <array>
#include <vector>

#include "endpoints/WaveFileEndpoints.h"

IMPLEMENT_DYNCREATE(CMixSoundProcessor, CDoubleFeedSoundProcessor)
IMPLEMENT_DYNCREATE(CMix2SoundProcessor, CDoubleFeedSoundProcessor)

namespace {

// Pass exactly one non-null member pointer: it decides which record class the accessors cast to,
// and with both null they would go through a null mix2. The lambdas capture the pointer by value,
// so a descriptor stays valid after this call returns.
ParamDescriptor InvertDescriptor(const char* name, const char* label, int CMixSoundProcessorParams::*mix,
                                 int CMix2SoundProcessorParams::*mix2, const char* field) {
  if (mix != nullptr)
    return {name,
            label,
            "",
            ParamType::Boolean,
            0.0,
            0.0,
            1.0,
            "inverts the polarity of that input",
            field,
            [mix](const CSoundProcessorParams& p) {
              return RecordCast<CMixSoundProcessorParams>(p).*mix ? 1.0 : 0.0;
            },
            [mix](CSoundProcessorParams& p, double v) {
              // Anything but zero stores 1, so 0.3 also switches the inversion on.
              RecordCast<CMixSoundProcessorParams>(p).*mix = v != 0.0 ? 1 : 0;
            }};
  return {name,
          label,
          "",
          ParamType::Boolean,
          0.0,
          0.0,
          1.0,
          "inverts the polarity of that input",
          field,
          [mix2](const CSoundProcessorParams& p) {
            return RecordCast<CMix2SoundProcessorParams>(p).*mix2 ? 1.0 : 0.0;
          },
          [mix2](CSoundProcessorParams& p, double v) {
            RecordCast<CMix2SoundProcessorParams>(p).*mix2 = v != 0.0 ? 1 : 0;
          }};
}

// One pass per 512 frames: the weights are read under the processing lock,
// so a change lands between blocks. weigh(a, b) gives the mixed value.
template <class Processor, class Weigh, class ByPassFirst>
int MixLoop(Processor& p, Weigh weigh, ByPassFirst bypassFirst) {
  constexpr int kFrames = 512;
  const int channels = p.GetInputFormat().nChannels > 1 ? 2 : 1;
  // Sizes count values, not frames: a stereo block holds 512 x 2 = 1024 interleaved shorts.
  std::vector<short> first(static_cast<size_t>(kFrames) * channels);
  std::vector<short> second(first.size());
  std::vector<short> out(first.size());
  p.m_bOverflow = 0;
  while (!p.m_bBreak) {
    // Held through reading, mixing and writing, then released at the end of each pass; a parameter
    // change can therefore wait for a whole block, including its input and output.
    CLockLevel lock(p.m_lockProcess);
    const int got = p.ReadSamples(first.data(), second.data(), kFrames);
    if (got > 0) {
      if (!p.m_bByPass) {
        bool clipped = false;
        const size_t n = static_cast<size_t>(got) * channels;
        for (size_t i = 0; i < n; ++i) {
          // Weighed in double so that a sum beyond 16 bits reaches the clamp instead of wrapping:
          // 20000 + 20000 at unit gains gives 40000 and is stored as 32767. Inverting -32768 at
          // full weight gives 32768, which also counts as clipped.
          double v = weigh(first[i], second[i]);
          if (v > 32767.0) {
            v = 32767.0;
            clipped = true;
          } else if (v < -32768.0) {
            v = -32768.0;
            clipped = true;
          }
          // The cast drops the fraction toward zero: 2.9 becomes 2 and -2.9 becomes -2.
          out[i] = static_cast<short>(v);
        }
        // The loop raises the flag but does not lower it between blocks, so after SetClip(0) it
        // stays clear until another block clips.
        if (clipped) p.m_bOverflow = 1;
        // A break raised since the loop test discards this block.
        if (!p.m_bBreak) p.WriteSamples(out.data(), got);
      } else if (!p.m_bBreak) {
        // Bypass copies the chosen input as it is, without gain, inversion or a clip mark.
        p.WriteSamples(bypassFirst() ? first.data() : second.data(), got);
      }
    }
    // Tested after writing, so a final partial block is kept: 1000 frames go out as 512 and 488.
    if (got < kFrames) break;
  }
  return 0;
}

}  // namespace

int MixOutputFrames(CDoubleFeedSoundProcessor& p, int nInFrames) {
  // Only a wave file feed is asked for its length, and the kind check is what makes the downcast
  // valid. With 1000 input frames and an 800-frame second file the result is 800; a missing or
  // different second feed leaves 1000.
  auto* second = p.m_pFeed2 != nullptr && p.m_pFeed2->IsKindOf(RUNTIME_CLASS(CWaveFileFeed))
                     ? static_cast<CWaveFileFeed*>(p.m_pFeed2)
                     : nullptr;
  return second != nullptr ? std::min(nInFrames, second->GetFileSize()) : nInFrames;
}

// ---------------------------------------------------------------- records

ParamTable CMixSoundProcessorParams::GetParamTable() const {
  // Built once, on the first call, and shared by all records; the accessors receive the record as
  // an argument, so the table holds no record's values.
  static const std::array<ParamDescriptor, 4> table = {
      ParamDescriptor{
          "ratio", "Ratio", "", ParamType::Real, 0.5, 0.0, 1.0,
          "weight of the first input, the second gets 1 - ratio; in bypass the input with the "
          "smaller weight passes (the second when ratio > 0.5)",
          "m_dRatio",
          [](const CSoundProcessorParams& p) { return RecordCast<CMixSoundProcessorParams>(p).m_dRatio; },
          [](CSoundProcessorParams& p, double v) { RecordCast<CMixSoundProcessorParams>(p).m_dRatio = v; }},
      ParamDescriptor{
          "gain", "Gain", "", ParamType::Real, 1.0, 0.0, 100.0, "factor applied to the sum", "m_dGain",
          [](const CSoundProcessorParams& p) { return RecordCast<CMixSoundProcessorParams>(p).m_dGain; },
          [](CSoundProcessorParams& p, double v) { RecordCast<CMixSoundProcessorParams>(p).m_dGain = v; }},
      InvertDescriptor("invert1", "Invert first", &CMixSoundProcessorParams::m_bInvertFirst, nullptr,
                       "m_bInvertFirst"),
      InvertDescriptor("invert2", "Invert second", &CMixSoundProcessorParams::m_bInvertSecond, nullptr,
                       "m_bInvertSecond"),
  };
  return table;
}

ParamTable CMix2SoundProcessorParams::GetParamTable() const {
  // The gains may be negative, so a gain of -1 together with that input's invert flag cancels out
  // to +1.
  static const std::array<ParamDescriptor, 4> table = {
      ParamDescriptor{"gain1", "First gain", "", ParamType::Real, 1.0, -100.0, 100.0,
                      "weight of the first input", "m_dFirstGain",
                      [](const CSoundProcessorParams& p) {
                        return RecordCast<CMix2SoundProcessorParams>(p).m_dFirstGain;
                      },
                      [](CSoundProcessorParams& p, double v) {
                        RecordCast<CMix2SoundProcessorParams>(p).m_dFirstGain = v;
                      }},
      ParamDescriptor{"gain2", "Second gain", "", ParamType::Real, 1.0, -100.0, 100.0,
                      "weight of the second input", "m_dSecondGain",
                      [](const CSoundProcessorParams& p) {
                        return RecordCast<CMix2SoundProcessorParams>(p).m_dSecondGain;
                      },
                      [](CSoundProcessorParams& p, double v) {
                        RecordCast<CMix2SoundProcessorParams>(p).m_dSecondGain = v;
                      }},
      InvertDescriptor("invert1", "Invert first", nullptr, &CMix2SoundProcessorParams::m_bInvertFirst,
                       "m_bInvertFirst"),
      InvertDescriptor("invert2", "Invert second", nullptr, &CMix2SoundProcessorParams::m_bInvertSecond,
                       "m_bInvertSecond"),
  };
  return table;
}

// ---------------------------------------------------------------- processors

int CMixSoundProcessor::StartProcessing() {
  return MixLoop(
      *this,
      [this](short a, short b) {
        const double s1 = m_Params.m_bInvertFirst ? -1.0 : 1.0;
        const double s2 = m_Params.m_bInvertSecond ? -1.0 : 1.0;
        // With ratio 0.25, gain 2 and the second input inverted, 1000 and 2000 give (250 - 1500) x
        // 2 = -2500.
        return (a * s1 * m_Params.m_dRatio + b * s2 * (1.0 - m_Params.m_dRatio)) * m_Params.m_dGain;
      },
      [this] { return m_Params.m_dRatio <= 0.5; });
}

int CMixSoundProcessor::ParametersChanged(void* pParams) {
  CLockLevel lock(m_lockProcess);
  CDoubleFeedSoundProcessor::ParametersChanged(pParams);
  // The untyped pointer must address a record of this exact class, which is copied whole. Null
  // keeps the current settings, though the base class is still notified.
  if (pParams) m_Params = *static_cast<const CMixSoundProcessorParams*>(pParams);
  return 1;
}

void CMixSoundProcessor::GetParameters(void* pParams) {
  if (pParams) *static_cast<CMixSoundProcessorParams*>(pParams) = m_Params;
}

int CMix2SoundProcessor::StartProcessing() {
  return MixLoop(
      *this,
      [this](short a, short b) {
        const double s1 = m_Params.m_bInvertFirst ? -1.0 : 1.0;
        const double s2 = m_Params.m_bInvertSecond ? -1.0 : 1.0;
        // The weights are independent and need not add up to 1, so two loud inputs can clip even
        // at the default gains.
        return a * s1 * m_Params.m_dFirstGain + b * s2 * m_Params.m_dSecondGain;
      },
      [this] { return m_nByPassSource == 0; });
}

int CMix2SoundProcessor::ParametersChanged(void* pParams) {
  CLockLevel lock(m_lockProcess);
  CDoubleFeedSoundProcessor::ParametersChanged(pParams);
  // The bypass source is not part of the record, so a change of parameters leaves the host's
  // choice alone.
  if (pParams) m_Params = *static_cast<const CMix2SoundProcessorParams*>(pParams);
  return 1;
}

// The caller provides an already constructed record to assign into; null is ignored.
void CMix2SoundProcessor::GetParameters(void* pParams) {
  if (pParams) *static_cast<CMix2SoundProcessorParams*>(pParams) = m_Params;
}
