/*
 * Two gains over 16-bit blocks, one varying with the position in the file and one constant, run
 * through a shared read, process and write loop. Starting a run first passes the processor's own
 * record to ParametersChanged, which for the fade turns seconds into frame positions of the
 * connected file. The loop's callback then reads those members block by block. Normalizing needs
 * its peak beforehand: GetMaxValueInFile can measure it, and the caller stores it in m_nPeak.
 */
#include "effects/FadeNormalize.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/wavefile/WaveFile.h"

IMPLEMENT_DYNCREATE(CFadeSoundProcessor, CFileOnlySoundProcessor)
IMPLEMENT_DYNCREATE(CNormalizeSoundProcessor, CFileOnlySoundProcessor)

namespace {
// 16-bit output: a product beyond the range saturates instead of wrapping.
short saturate(double v) {
  // The range is tested before the cast because converting an out-of-range double to short is
  // undefined in C++.
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return static_cast<short>(v);  // truncation toward zero
}

// The loop both processors run: blocks of 4096 samples, each read, processed
// (copied when bypassed) and written under the processing lock. It ends on a
// break or on the short read at the end of the input. process(in, out,
// frames, channels, position of the first frame).
template <class Process>
void runBlocks(CSoundProcessor& p, Process&& process) {
  short in[4096];
  short out[4096];
  while (!p.m_bBreak) {
    // Taken anew for each block, so ParametersChanged on another thread gets in between blocks and
    // never changes the settings halfway through one.
    CLockLevel lock(p.m_lockProcess);
    const int channels = std::max<int>(p.GetInputFormat().nChannels, 1);
    // Whole frames only: 3 channels give 1365 frames, 4095 of the 4096 samples. The floor of 1 on
    // channels keeps this division defined.
    const int n = 4096 / channels;
    std::int64_t pos = 0;
    const int got = p.ReadSamples(in, n, &pos);
    if (p.m_bByPass)
      std::memcpy(out, in, sizeof(short) * static_cast<size_t>(got) * static_cast<size_t>(channels));
    else
      process(in, out, got, channels, pos);
    // The flag is tested again because a break may arrive during the read or the processing; that
    // block is then not written.
    if (!p.m_bBreak) p.WriteSamples(out, got);
    if (got != n) break;
  }
}

// The 5.0 in both rows repeats the record's initial values in the header, so change them together.
const ParamDescriptor kFadeParams[] = {
    {"fade-in", "Fade-in length", "s", ParamType::Real, 5.0, 0.0, 86400.0,
     "seconds of fade-in at the start of the file", "m_dFadeIn",
     [](const CSoundProcessorParams& p) { return RecordCast<CFadeSoundProcessorParams>(p).m_dFadeIn; },
     [](CSoundProcessorParams& p, double v) { RecordCast<CFadeSoundProcessorParams>(p).m_dFadeIn = v; }},
    {"fade-out", "Fade-out length", "s", ParamType::Real, 5.0, 0.0, 86400.0,
     "seconds of fade-out at the end of the file", "m_dFadeOut",
     [](const CSoundProcessorParams& p) { return RecordCast<CFadeSoundProcessorParams>(p).m_dFadeOut; },
     [](CSoundProcessorParams& p, double v) { RecordCast<CFadeSoundProcessorParams>(p).m_dFadeOut = v; }},
};

const ParamDescriptor kNormalizeParams[] = {
    {"level", "Level", "", ParamType::Real, 1.0, 0.0, 1.0, "target peak as a fraction of full scale",
     "m_dLevel",
     [](const CSoundProcessorParams& p) { return RecordCast<CNormalizeSoundProcessorParams>(p).m_dLevel; },
     [](CSoundProcessorParams& p, double v) { RecordCast<CNormalizeSoundProcessorParams>(p).m_dLevel = v; }},
};
}  // namespace

// ---------------------------------------------------------------------------
// Records

ParamTable CFadeSoundProcessorParams::GetParamTable() const { return kFadeParams; }

ParamTable CNormalizeSoundProcessorParams::GetParamTable() const { return kNormalizeParams; }

// ---------------------------------------------------------------------------
// Fade

int CFadeSoundProcessor::ParametersChanged(void* pParams) {
  CLockLevel lock(m_lockProcess);
  CSoundProcessor::ParametersChanged(pParams);
  // StartProcessing passes m_params itself, which needs no copy, only the frame positions below
  // worked out again.
  if (pParams != &m_params) m_params = *static_cast<CFadeSoundProcessorParams*>(pParams);
  // Without a connected input the positions keep their former values; the call at the start of a
  // run sets them once the file is there.
  if (CWaveFile* file = GetInputFile()) {
    const double rate = static_cast<double>(GetInputFormat().nSamplesPerSec);
    m_nFadeInEnd = static_cast<std::int64_t>(rate * m_params.m_dFadeIn);
    // At 44100 Hz with the default 5 s, a file of 2646000 frames fades in up to frame 220500 and
    // out from frame 2425500.
    m_nFadeOutStart = static_cast<std::int64_t>(file->GetTotalFrames() - rate * m_params.m_dFadeOut);
  }
  return 1;
}

void CFadeSoundProcessor::GetParameters(void* pParams) {
  CLockLevel lock(m_lockProcess);
  *static_cast<CFadeSoundProcessorParams*>(pParams) = m_params;
}

int CFadeSoundProcessor::StartProcessing() {
  ParametersChanged(&m_params);
  CWaveFile* file = GetInputFile();
  const std::int64_t total = file ? file->GetTotalFrames() : 0;
  runBlocks(*this, [&](const short* in, short* out, int frames, int channels, std::int64_t pos) {
    for (int i = 0; i < frames; ++i) {
      // The position counts frames from the start of the file, so the ramps run on across blocks
      // and all channels of a frame share one gain.
      const std::int64_t t = pos + i;
      for (int c = 0; c < channels; ++c) {
        const int k = i * channels + c;
        double v = in[k];
        // The gain is 0 at frame 0 and 0.5 at frame 110250 of 220500. A zero length never enters
        // this branch, which also keeps the division from meeting a zero divisor.
        if (t < m_nFadeInEnd)
          v = std::trunc(in[k] * (static_cast<double>(t) / static_cast<double>(m_nFadeInEnd)));
        if (t > m_nFadeOutStart)
          v = std::trunc(in[k] * (1.0 - static_cast<double>(t - m_nFadeOutStart) /
                                            static_cast<double>(total - m_nFadeOutStart)));
        out[k] = saturate(v);
      }
    }
  });
  return 0;
}

// ---------------------------------------------------------------------------
// Normalize

int CNormalizeSoundProcessor::ParametersChanged(void* pParams) {
  CLockLevel lock(m_lockProcess);
  CSoundProcessor::ParametersChanged(pParams);
  if (pParams != &m_params) m_params = *static_cast<CNormalizeSoundProcessorParams*>(pParams);
  return 1;
}

void CNormalizeSoundProcessor::GetParameters(void* pParams) {
  CLockLevel lock(m_lockProcess);
  *static_cast<CNormalizeSoundProcessorParams*>(pParams) = m_params;
}

int CNormalizeSoundProcessor::StartProcessing() {
  ParametersChanged(&m_params);
  runBlocks(*this, [&](const short* in, short* out, int frames, int channels, std::int64_t) {
    // Read per block, so that a level changed during the run applies from the next one.
    double peak = std::abs(static_cast<double>(m_nPeak));
    // A silent file has peak 0; the floor of 1 avoids dividing by it and limits the factor to
    // 32768 times the level.
    if (peak <= 1.0) peak = 1.0;
    // Peak 16384 at level 1.0 gives factor 2: a sample of -16384 becomes -32768, while 16384
    // becomes 32768 and saturates to 32767. The initial m_nPeak of -32768 makes the factor equal
    // to the level.
    const double factor = m_params.m_dLevel * (32768.0 / peak);
    const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(channels);
    for (size_t k = 0; k < samples; ++k) out[k] = saturate(std::trunc(in[k] * factor));
  });
  return 0;
}

int CNormalizeSoundProcessor::GetMaxValueInFile(CWaveFile& file, int (*progress)(double, void*), void* user) {
  file.SetConvert8(1);
  const int channels = std::max<int>(file.GetWaveFormatEx().nChannels, 1);
  const int total = file.GetTotalFrames();
  std::vector<int> mins(static_cast<size_t>(channels)), maxs(static_cast<size_t>(channels));
  // The seeds are crossed, so the first block read replaces both.
  int minimum = 32767;
  int maximum = -32768;
  for (int start = 0; start < total; start += 4096) {
    if (file.GetData(start, 1, 4096, mins.data(), maxs.data(), 0) <= 0) break;
    for (int c = 0; c < channels; ++c) {
      minimum = std::min(minimum, mins[static_cast<size_t>(c)]);
      maximum = std::max(maximum, maxs[static_cast<size_t>(c)]);
    }
    if (progress != nullptr && progress(static_cast<double>(start) / total, user) != 0) return 32767;
  }
  if (total <= 0) return 0;
  // Computed as int because the magnitude of -32768 is 32768, which a short cannot hold.
  return std::max(std::abs(minimum), std::abs(maximum));
}
