/*
 * Cancels centre-panned sound in a stereo stream, block by block. The parameter table converts
 * between the units shown to the user and the stored factors, and one validation routine judges
 * the settings against the sample rate, both when the format arrives and when the settings change.
 * The run reads a block, splits it into a voice band and the remainder, mixes the band's two
 * channels in runs cut at the frame-range boundaries, optionally widens the result and writes it.
 * Settings and filter stages are shared between host and worker, so they are used under
 * m_lockProcess, which the run takes afresh for each block.
 */
#include "effects/SuppressVocal.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "effects/CpuClones.h"
#include "endpoints/WaveFileEndpoints.h"
#include "platform/core/NumberText.h"

IMPLEMENT_DYNCREATE(CSuppressVocalSoundProcessor, CSoundProcessor)

namespace {

const ParamDescriptor kVocalParams[] = {
    {"amount", "Attenuation", "%", ParamType::Real, 100.0, 0.0, 100.0,
     "how much of the centre is removed in the voice band", "m_fAttenuation",
     [](const CSoundProcessorParams& p) {
       // The field is a float, so a plain multiplication would show its representation error.
       // Rounding to 1e-4 % hides it: 0.3f is about 0.300000012, times 1e6 rounds to 300000, and
       // dividing by 1e4 gives exactly 30.
       return std::round(RecordCast<CSuppressVocalSoundProcessorParams>(p).m_fAttenuation * 1e6) / 1e4;
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CSuppressVocalSoundProcessorParams>(p).m_fAttenuation = static_cast<float>(v / 100.0);
     }},
    {"bass", "Bass retrieval", "Hz", ParamType::Integer, 200.0, 0.0, 20000.0,
     "lower edge of the voice band; below it the bass is kept (0: none kept)", "m_nBassCutoff",
     [](const CSoundProcessorParams& p) {
       return static_cast<double>(RecordCast<CSuppressVocalSoundProcessorParams>(p).m_nBassCutoff);
     },
     [](CSoundProcessorParams& p, double v) {
       // The cast drops the fraction, so 200.9 is stored as 200.
       RecordCast<CSuppressVocalSoundProcessorParams>(p).m_nBassCutoff = static_cast<int>(v);
     }},
    {"treble", "Treble retrieval", "Hz", ParamType::Integer, 7900.0, 0.0, 384000.0,
     "upper edge of the voice band; above it the treble is kept (0 or half the rate and up: none kept)",
     "m_nTrebleCutoff",
     [](const CSoundProcessorParams& p) {
       return static_cast<double>(RecordCast<CSuppressVocalSoundProcessorParams>(p).m_nTrebleCutoff);
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CSuppressVocalSoundProcessorParams>(p).m_nTrebleCutoff = static_cast<int>(v);
     }},
    {"balance", "Balance", "%", ParamType::Real, 0.0, -100.0, 100.0,
     "weight of the own channel in the difference: 0 cancels the exact centre", "m_dBalance",
     [](const CSoundProcessorParams& p) {
       // Maps the stored weight 0…1 to -100…100, with the neutral 0.5 shown as 0; a stored 0.75
       // reads as 50, and the setter turns 50 back into (50 + 100) / 200 = 0.75.
       return RecordCast<CSuppressVocalSoundProcessorParams>(p).m_dBalance * 200.0 - 100.0;
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CSuppressVocalSoundProcessorParams>(p).m_dBalance = (v + 100.0) / 200.0;
     }},
    {"level", "Output level", "%", ParamType::Real, 100.0, 0.0, 200.0,
     "gain of the result (the difference halves side sources in the band)", "m_dLevel",
     [](const CSoundProcessorParams& p) {
       return RecordCast<CSuppressVocalSoundProcessorParams>(p).m_dLevel * 100.0;
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CSuppressVocalSoundProcessorParams>(p).m_dLevel = v / 100.0;
     }},
    {"widen", "Enhance stereo", "%", ParamType::Real, 50.0, 0.0, 100.0,
     "stereo widening by complementary equalisation of the channels (0: off)", "m_dEnhanceAmount",
     [](const CSoundProcessorParams& p) {
       // Amount and switch are shown as one value, so the stored amount is hidden while widening
       // is off. Writing the displayed 0 back replaces that amount with 0.
       return RecordCast<CSuppressVocalSoundProcessorParams>(p).m_bEnhanceStereo
                  ? RecordCast<CSuppressVocalSoundProcessorParams>(p).m_dEnhanceAmount * 100.0
                  : 0.0;
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CSuppressVocalSoundProcessorParams>(p).m_dEnhanceAmount = v / 100.0;
       // The switch follows the value: 25 stores 0.25 and turns widening on, 0 turns it off.
       RecordCast<CSuppressVocalSoundProcessorParams>(p).m_bEnhanceStereo = v > 0.0;
     }},
};

// n frames: the band of each channel replaced, in proportion a, by the
// balance-weighted difference, the rest added back, the level applied and
// the result clamped to ±32766 (true when a value was) and truncated.
ZARNSP_SIMD_INLINE bool mixBandBody(const short* __restrict band, const short* __restrict rest,
                                   short* __restrict out, int n, double a, double b, double level) {
  constexpr double hi = CSuppressVocalSoundProcessor::kClipHigh, lo = CSuppressVocalSoundProcessor::kClipLow;
  bool clipped = false;
  for (int i = 0; i < n; ++i) {
    const double bl = band[2 * i], br = band[2 * i + 1];
    // With a = 1 and b = 0.5, a centred pair bl = br = 1000 gives 500 - 500 = 0 in both channels,
    // while bl = 1000, br = 0 gives 500 on the left and -500 on the right. With a = 0 the line
    // reduces to (rest + band) * level, so frames outside the ranges still pass through the level
    // and the clamp.
    const double left = (rest[2 * i] + (1 - a) * bl + a * (b * bl - (1 - b) * br)) * level;
    // The difference here is the left one with its sign reversed, so at a = 1 the band parts of
    // the two channels are equal and opposite.
    const double right = (rest[2 * i + 1] + (1 - a) * br + a * ((1 - b) * br - b * bl)) * level;
    const double cl = std::clamp(left, lo, hi), cr = std::clamp(right, lo, hi);
    // The bitwise operators evaluate both comparisons without a branch, which keeps the loop easy
    // to vectorise.
    clipped |= (cl != left) | (cr != right);
    out[2 * i] = static_cast<short>(cl);
    out[2 * i + 1] = static_cast<short>(cr);
  }
  return clipped;
}
ZARNSP_SIMD_BUILDS_RETURNING(bool, mixBand,
                             (const short* band, const short* rest, short* out, int n, double a, double b,
                              double level),
                             (band, rest, out, n, a, b, level))

// Frames a stage of the band filter may hand out for `in` frames: its FIFO
// holds up to a chunk less one, and the last call adds the flush of D.
constexpr int kStageSlack = 8192 + 1000;

}  // namespace

// ---------------------------------------------------------------------------
// Record

ParamTable CSuppressVocalSoundProcessorParams::GetParamTable() const { return kVocalParams; }

std::string CSuppressVocalSoundProcessorParams::Validate(unsigned rate) const {
  if (std::string problem = CheckParamTable(*this); !problem.empty()) return problem;
  // The table shows the attenuation rounded to 1e-4 %, and widen=0 while
  // widening is off; the engine takes both fields as they are.
  if (!(m_fAttenuation >= 0.0f && m_fAttenuation <= 1.0f))
    return "DeVocalize: attenuation " + numtext::General(m_fAttenuation) + " is outside 0 to 1";
  // The negated test also refuses NaN, for which both comparisons are false.
  if (!(m_dEnhanceAmount >= 0.0 && m_dEnhanceAmount <= 1.0))
    return "DeVocalize: enhance amount " + numtext::General(m_dEnhanceAmount) + " is outside 0 to 1";
  // A treble cutoff counts as an edge only below half the rate: at 44100 Hz, 7900 does (15800 <
  // 44100) and 22050 does not. With rate 0 a positive cutoff counts, so its order against the bass
  // is checked even without a rate. The product is formed in 64 bits and cannot overflow.
  const bool trebleEdge = m_nTrebleCutoff > 0 && (rate == 0 || 2ull * m_nTrebleCutoff < rate);
  if (m_nBassCutoff > 0 && trebleEdge && m_nBassCutoff >= m_nTrebleCutoff)
    return "DeVocalize: the bass cutoff " + std::to_string(m_nBassCutoff) +
           " Hz is not below the treble cutoff " + std::to_string(m_nTrebleCutoff) + " Hz";
  // Separate from the test above, because a bass edge at or above half the rate must be refused
  // even when no treble edge applies.
  if (m_nBassCutoff > 0 && rate != 0 && 2ull * m_nBassCutoff >= rate)
    return "DeVocalize: the bass cutoff " + std::to_string(m_nBassCutoff) +
           " Hz is not below half the rate (" + std::to_string(rate / 2) + " Hz)";
  return {};
}

// ---------------------------------------------------------------------------
// Processor

int CSuppressVocalSoundProcessor::SetInputFormat(const tWAVEFORMATEX& fmt, bool bShowMessages) {
  if (fmt.nChannels != 2) return 0;
  const int result = CSoundProcessor::SetInputFormat(fmt, bShowMessages);
  if (!result) return result;
  CLockLevel lock(m_lockProcess);
  // Runs after the base class has taken the format, since the cutoffs are judged against the rate
  // that GetInputFormat reports.
  const std::string problem = m_params.Validate(GetInputFormat().nSamplesPerSec);
  if (!problem.empty()) {
    ShowMessage(problem.c_str());
    return 0;
  }
  return result;
}

void CSuppressVocalSoundProcessor::ApplyBands() {
  const tWAVEFORMATEX work = GetInputFormat();
  m_split.SetFormat(work);
  m_widen.SetFormat(work);
  const unsigned rate = work.nSamplesPerSec;
  const int treble = m_params.m_nTrebleCutoff;
  // Same condition as in Validate; the two must agree, or settings accepted there would give the
  // split stage different edges. At 11025 Hz the default 7900 is no edge (15800 ≥ 11025), so the
  // stage gets 5512.5.
  const bool trebleEdge = treble > 0 && 2ull * static_cast<unsigned>(treble) < rate;
  m_split.SetBandFreq(static_cast<float>(m_params.m_nBassCutoff),
                      trebleEdge ? static_cast<float>(treble) : static_cast<float>(rate) / 2.0f);
  m_widen.SetEnchanceStereo(m_params.m_dEnhanceAmount);
}

int CSuppressVocalSoundProcessor::ParametersChanged(void* pParams) {
  CLockLevel lock(m_lockProcess);
  CSoundProcessor::ParametersChanged(pParams);
  const auto& next = *static_cast<CSuppressVocalSoundProcessorParams*>(pParams);
  const std::string problem = next.Validate(GetInputFormat().nSamplesPerSec);
  if (!problem.empty()) {
    ShowMessage(problem.c_str());
    return 0;
  }
  // The caller may pass m_params itself, in which case there is nothing to copy.
  if (&next != &m_params) m_params = next;
  // The stages are set only for a stereo format; StartProcessing applies the bands again before
  // its first block. During a run the lock makes a change take effect between two blocks.
  if (GetInputFormat().nChannels == 2) ApplyBands();
  return 1;
}

void CSuppressVocalSoundProcessor::GetParameters(void* pParams) {
  CLockLevel lock(m_lockProcess);
  *static_cast<CSuppressVocalSoundProcessorParams*>(pParams) = m_params;
}

std::int64_t CSuppressVocalSoundProcessor::InputLength() {
  if (auto* feed = dynamic_cast<CWaveFileFeed*>(GetFeed()); feed != nullptr && feed->GetInFile() != nullptr)
    return feed->GetFileSize64();
  // Without an open wave file the length is taken as INT_MAX, which keeps the end-of-input rules
  // for the ranges out of play for ordinary positions.
  return INT_MAX;
}

// Walks the pairs in order, so the list must be ascending. For {100, 200, 300, 400, -1}, frame 150
// gives true with index 1 (next boundary 200), frame 250 gives false with index 2 (next boundary
// 300), and frame 500 ends at the terminator with index 4.
bool CSuppressVocalSoundProcessor::IsDevocalizerEnabled(int frame, const int* ranges, int* index) {
  int i = 0;
  for (; ranges[i] != -1; i += 2) {
    if (frame < ranges[i]) {
      *index = i;
      return false;
    }
    if (ranges[i + 1] == -1) {  // a start without an end runs to the end
      *index = i + 1;
      return true;
    }
    if (frame < ranges[i + 1]) {
      *index = i + 1;
      return true;
    }
  }
  *index = i;
  const std::int64_t length = InputLength();
  // The i >= 2 test keeps an empty list from reading before its start; such a list leaves every
  // frame outside.
  return i >= 2 && ranges[i - 1] >= length - 1 && frame >= length;
}

int CSuppressVocalSoundProcessor::StartProcessing() {
  tWAVEFORMATEX work;
  CSuppressVocalSoundProcessorParams params;
  {
    CLockLevel lock(m_lockProcess);
    work = GetInputFormat();
    if (work.nChannels != 2 || work.wBitsPerSample != 16) {
      m_bBreak = 1;
      return 1;
    }
    const unsigned rate = work.nSamplesPerSec;
    // The block is half of this size: 1024 frames at 44100 Hz, 512 at 22050 Hz and 256 at 11025
    // Hz.
    const int fft = rate < 11026 ? 512 : rate < 22051 ? 1024 : 2048;
    m_nBlock = fft / 2;
    ApplyBands();
    m_bClipDetected = false;
  }
  // Each stage hands out up to its input plus what its FIFO held and its
  // flush; the widening stage needs the band filter's own room on top.
  const size_t splitFrames = static_cast<size_t>(m_nBlock) + kStageSlack;
  const size_t widenFrames =
      static_cast<size_t>(CLowPassExFilter::GetMinOutBufferSize(static_cast<int>(splitFrames)));
  std::vector<short> in, band, rest, mixed, widened;
  try {
    in.resize(2 * static_cast<size_t>(m_nBlock));
    band.resize(2 * static_cast<size_t>(CLowPassExFilter::GetMinOutBufferSize(m_nBlock)));
    rest.resize(band.size());
    mixed.resize(band.size());
    widened.resize(2 * widenFrames);
  } catch (const std::bad_alloc&) {
    m_bBreak = 1;
    return 1;
  }

  bool first = true;
  bool positioned = false;
  std::int64_t outFrame = 0;  // input position of the next frame the split stage hands out
  std::int64_t expectedRead = 0;
  while (!m_bBreak) {
    CLockLevel lock(m_lockProcess);
    // The reference is valid for one block only: the settings can change once the lock is released
    // at the end of the round.
    const CSuppressVocalSoundProcessorParams& p = m_params;
    std::int64_t pos = 0;
    const int got = ReadSamples(in.data(), m_nBlock, &pos);
    // A short read marks the end of the stream. Even when it returns 0 frames the round goes on,
    // so that the filter stages are called with last set and can hand out what they still hold.
    const bool last = got < m_nBlock;
    if (got > 0) {
      // The split stage hands frames out later than it reads them; the
      // counter follows what it hands out, and a jump of the read
      // position moves it by the same amount.
      if (!positioned) {
        outFrame = pos;
        positioned = true;
      } else if (pos != expectedRead) {
        // If 1024 was expected and the read reports 5000, the counter moves on by 3976, keeping
        // its lag behind the read position.
        outFrame += pos - expectedRead;
      }
      expectedRead = pos + got;
    }
    int produced = 0;
    const short* result = nullptr;
    if (m_bByPass) {
      produced = got;
      result = in.data();
    } else {
      // With both cutoffs 0 the band is the whole spectrum, so the input itself serves as band,
      // the remainder is silence, and no split is needed.
      const bool whole = p.m_nBassCutoff == 0 && p.m_nTrebleCutoff == 0;
      if (whole) {
        std::copy(in.begin(), in.begin() + 2 * got, band.begin());
        std::fill(rest.begin(), rest.begin() + 2 * got, short{0});
        produced = got;
      } else {
        produced = m_split.ProcessBuffer(in.data(), got, band.data(), rest.data(), first, last);
      }
      const double b = p.m_dBalance, level = p.m_dLevel;
      const int* ranges = p.m_pFrameRanges;
      int index = 0;
      bool inside =
          ranges == nullptr ||
          IsDevocalizerEnabled(static_cast<int>(std::min<std::int64_t>(outFrame, INT_MAX)), ranges, &index);
      const std::int64_t length = ranges ? InputLength() : 0;
      // In runs between the ranges' boundaries, each mixed at once.
      for (int i = 0; i < produced;) {
        int n = produced - i;
        // Cuts the run at the next boundary, so that one attenuation holds throughout it. From
        // outFrame 0 with 1024 frames and ranges {500, 800, -1}, the runs are 500 frames outside,
        // 300 inside and 224 outside. The strict > keeps n above 0, so the loop advances.
        if (ranges != nullptr && ranges[index] != -1 && ranges[index] > outFrame && ranges[index] != length)
          n = static_cast<int>(std::min<std::int64_t>(n, ranges[index] - outFrame));
        const double a = inside ? p.m_fAttenuation : 0.0;
        if (ZARNSP_SIMD_CALL(BestSimdLevel(), mixBand, band.data() + 2 * i, rest.data() + 2 * i,
                             mixed.data() + 2 * i, n, a, b, level))
          m_bClipDetected = true;
        i += n;
        outFrame += n;
        // A boundary equal to the input length does not switch: frames handed out past the end of
        // the input keep the state of the last real ones.
        if (ranges != nullptr && ranges[index] != -1 && outFrame == ranges[index] && outFrame != length) {
          inside = !inside;
          ++index;
        }
      }
      result = mixed.data();
      if (p.m_bEnhanceStereo) {
        produced = m_widen.ProcessBuffer(mixed.data(), produced, nullptr, widened.data(), first, last);
        result = widened.data();
      }
      // Stays true through bypassed blocks, so the first block that is processed still passes it
      // as true.
      first = false;
    }
    if (!m_bBreak && produced > 0) WriteSamples(const_cast<short*>(result), produced);
    if (last) break;
  }
  return 0;
}
