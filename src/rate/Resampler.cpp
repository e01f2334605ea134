/*
 * Converts 16-bit sample blocks from one rate to another and, for files, drives the conversion
 * from reading to writing. Setup picks an interpolation method for the pair of rates and builds
 * one kernel object per channel. Convert runs each block through pre-filter, interpolator and
 * post-filter as needed and keeps unused frames for the next call. ToOutputFormat then brings the
 * result to the output's channel count and width in m_conv, which the file loop or the block
 * converter hands on. A stream begins with Reset, which Convert runs if needed, and closes with
 * one call that has end set.
 */
#include "rate/Resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "base/Utilities.h"
#include "platform/wavefile/WaveFile.h"

namespace {

// Conversions this close to unity are interpolated without a filter.
bool nearUnity(double ratio) { return ratio > 0.95 && ratio < 1.0526315789473684; }

bool validOrder(int order) { return order == 0 || order == 4 || order == 8; }

}  // namespace

// The kernels work at the input's channel count. m_fmtOut starts as the input format at the new
// rate; a caller that wants other channels or another width replaces it before Resample. Without
// an input file the rate stays 0, which Setup refuses.
CResampler::CResampler(CWnd* pParent, CWaveFile* pIn, CWaveFile* pOut, int outRate, int order, int stereo)
    : m_pParent(pParent) {
  m_pInputFile = pIn;
  m_pOutputFile = pOut;
  m_nChannels = stereo ? 2 : 1;
  if (pIn != nullptr) {
    m_fmtIn = pIn->GetHeader(true);
    m_nInRate = static_cast<int>(m_fmtIn.nSamplesPerSec);
    // Inclusive, so an empty file gives -1.
    m_nEnd = pIn->GetTotalFrames() - 1;
  }
  m_nOutRate = outRate;
  m_fmtOut = m_fmtIn;
  m_fmtOut.nSamplesPerSec = static_cast<DWORD>(outRate);
  m_fmtOut.nAvgBytesPerSec = m_fmtOut.nSamplesPerSec * m_fmtOut.nBlockAlign;
  m_nOrder = order;
  Setup(order);
  ResizeBuffers(4096 + 1000,
                static_cast<int>(4096.0 * std::max(1.0, outRate / std::max(1.0, 1.0 * m_nInRate))));
}

// A width other than 16 bits clears m_bValid, but the object is still built, so ask IsValid before
// feeding blocks.
CResampler::CResampler(tWAVEFORMATEX in, tWAVEFORMATEX out, int order) : m_fmtIn(in), m_fmtOut(out) {
  m_nInRate = static_cast<int>(in.nSamplesPerSec);
  m_nOutRate = static_cast<int>(out.nSamplesPerSec);
  m_nChannels = in.nChannels;
  m_nOrder = order;
  if (in.wBitsPerSample != 16) {
    ShowMessageBox("rate converter: the input must have 16-bit samples");
    m_bValid = 0;
  }
  Setup(order);
  ResizeBuffers(16384,
                static_cast<int>(16384.0 * std::max(1.0, m_nOutRate / std::max(1.0, 1.0 * m_nInRate))));
}

CResampler::~CResampler() = default;

// Can only clear m_bValid, not set it, which is why ChangeParameters sets it beforehand. Replaces
// the kernels and with them any filter history.
void CResampler::Setup(int order) {
  if (!validOrder(order)) {
    ShowMessageBox(
        ("rate converter: filter order " + std::to_string(order) + " is not offered; use 0 (none), 4 or 8")
            .c_str());
    m_bValid = 0;
    order = 0;
  }
  if (m_nInRate <= 0 || m_nOutRate <= 0 || m_nChannels < 1 || m_nChannels > 2) {
    ShowMessageBox("rate converter: rates must be positive and the signal mono or stereo");
    m_bValid = 0;
    // Refused values are still clamped, so that the ratio and the kernels below get usable
    // numbers; Resample then stops on m_bValid.
    m_nInRate = std::max(m_nInRate, 1);
    m_nOutRate = std::max(m_nOutRate, 1);
    m_nChannels = std::clamp(m_nChannels, 1, 2);
  }
  ChooseKernel();
  const double ratio = static_cast<double>(m_nOutRate) / m_nInRate;
  // Equal rates and ratios within about 5 percent of 1 go unfiltered: 44100 to 46000 (1.043) is
  // only interpolated, 44100 to 48000 (1.088) is filtered.
  m_nUseOrder = (m_kernel == Kernel::Copy || nearUnity(ratio)) ? 0 : order;
  // The kernel objects also do the interpolation, so they are needed even without a filter; 8 then
  // merely gives the constructor a valid order.
  const int kernelOrder = m_nUseOrder > 0 ? m_nUseOrder : 8;
  if (m_nChannels == 2) {
    m_pKernel[0] = std::make_unique<CStereoResampler>(m_nInRate, m_nOutRate, kernelOrder, 0);
    m_pKernel[1] = std::make_unique<CStereoResampler>(m_nInRate, m_nOutRate, kernelOrder, 1);
  } else {
    m_pKernel[0] = std::make_unique<CMonoResampler>(m_nInRate, m_nOutRate, kernelOrder);
    m_pKernel[1].reset();
  }
  m_zeros.assign(static_cast<size_t>(3 * m_nChannels), 0);
  m_bStarted = false;
}

// The tests run from special to general, and equal rates win even over m_bForceGeneral. From
// 44100, a rate of 88200 gives Up2, 176400 gives Up4, 22050 gives Decimate and 48000 gives Cubic.
void CResampler::ChooseKernel() {
  const int fi = m_nInRate, fo = m_nOutRate;
  if (fo == fi)
    m_kernel = Kernel::Copy;
  else if (m_bForceGeneral)
    m_kernel = Kernel::Cubic;
  else if (fo == 2 * fi)
    m_kernel = Kernel::Up2;
  else if (fo == 4 * fi)
    m_kernel = Kernel::Up4;
  else if (fi % fo == 0)
    m_kernel = Kernel::Decimate;
  else
    m_kernel = Kernel::Cubic;
}

// Grows only, and keeps the contents: the held frames at the front of m_interpIn must survive it.
void CResampler::Ensure(std::vector<short>& v, size_t samples) {
  if (v.size() < samples) v.resize(samples);
}

// Arguments are frames, the short buffers count samples, and m_conv counts bytes, 4 for a 16-bit
// stereo frame. The held frames are discarded, so the next Convert starts a new stream.
void CResampler::ResizeBuffers(int inFrames, int outFrames) {
  const size_t ch = static_cast<size_t>(m_nChannels);
  const size_t in = static_cast<size_t>(std::max(inFrames, 0) + 1000 + 8) * ch;
  const size_t out = static_cast<size_t>(std::max(outFrames, 0) + 1000 + 8) * ch;
  m_interpIn.assign(std::max(in, out), 0);
  m_interpOut.assign(out, 0);
  m_filtered.assign(out, 0);
  m_conv.assign(static_cast<size_t>(std::max(outFrames, 0) + 1000) * 4 + 16000, 0);
  m_nHeld = 0;
  m_bStarted = false;
}

// The output rate and the buffers stay as they are; Convert grows the buffers if the new ratio
// needs more room.
void CResampler::ChangeParameters(int inRate, int order) {
  m_nInRate = inRate;
  m_nOrder = order;
  m_bValid = 1;
  Setup(order);
}

void CResampler::Reset() {
  for (auto& k : m_pKernel)
    if (k) {
      k->InitResampler();
      k->RestartFilter();
    }
  m_nHeld = 0;
  // Copy hands blocks straight through and holds nothing.
  if (m_kernel != Kernel::Copy) {
    // One frame of zeros ahead of the first sample: the first window's x0.
    Ensure(m_interpIn, static_cast<size_t>(m_nChannels));
    std::fill_n(m_interpIn.begin(), m_nChannels, short{0});
    m_nHeld = 1;
  }
  m_bStarted = true;
}

// The frames held from the last call sit at the front of m_interpIn, the new block goes behind
// them, and the interpolator uses up what it can. In mono without a pre-filter, a first block of
// 4096 frames makes 1 + 4096 = 4097 with the zero frame from Reset. A null block counts as no
// input.
int CResampler::Convert(const short* in, int frames, bool end) {
  if (!m_bStarted) Reset();
  frames = std::max(frames, 0);
  const size_t ch = static_cast<size_t>(m_nChannels);
  if (m_kernel == Kernel::Copy) {
    // The result is the caller's own block here, and lasts only as long as that does.
    m_pResult = in;
    if (end) m_bStarted = false;
    return in != nullptr ? frames : 0;
  }
  const int kernels = m_nChannels;
  auto* src = const_cast<short*>(in);

  // Input stage: the block (and at the end three zero frames), through the
  // pre-filter when down-sampling.
  Ensure(m_interpIn, (static_cast<size_t>(m_nHeld) + frames + CMonoResampler::kHistory + 3 + 8) * ch);
  // Taken after Ensure, which may have moved the buffer.
  short* dst = m_interpIn.data() + static_cast<size_t>(m_nHeld) * ch;
  int appended = 0;
  // Stereo runs both channels' kernels side by side (the same results).
  const auto filter = [&](short* from, int count, short* to, int& got, int final) {
    if (kernels == 2) {
      CMonoResampler::Filter2Pair(*m_pKernel[0], *m_pKernel[1], from, count, to, got, final);
      return;
    }
    m_pKernel[0]->Filter2(from, count, to, got, final);
  };
  // Down-sampling filters first, because content above half the new rate would fold back into the
  // signal once frames are dropped.
  if (FiltersBefore()) {
    int got = 0;
    filter(src, src ? frames : 0, dst, got, 0);
    appended = got;
    if (end) {
      // The block itself was filtered with final 0 even at the end of the stream; the zeros are
      // the true last input, so final belongs to this call.
      filter(m_zeros.data(), 3, dst + appended * ch, got, 1);
      appended += got;
    }
  } else {
    if (src != nullptr && frames > 0) std::memcpy(dst, src, sizeof(short) * frames * ch);
    appended = src != nullptr ? frames : 0;
    if (end) {
      std::memset(dst + appended * ch, 0, sizeof(short) * 3 * ch);
      appended += 3;
    }
  }
  const int avail = m_nHeld + appended;

  // Interpolation.
  const double ratio = static_cast<double>(m_nOutRate) / m_nInRate;
  // Upper bound for this call: 4097 frames at ratio 2 give 8194, plus 8 spare.
  const int outMax = static_cast<int>(std::ceil(avail * ratio)) + 8;
  Ensure(m_interpOut, static_cast<size_t>(outMax) * ch);
  int used = 0, produced = 0;
  // Both channels' kernels work on the same interleaved buffers, and the last one's used and
  // produced stand for both, so the two must advance in step.
  for (int c = 0; c < kernels; ++c) {
    CMonoResampler& k = *m_pKernel[c];
    // The pair call handles both channels at once, hence the break out of the channel loop.
    if (kernels == 2 && m_kernel == Kernel::Cubic) {
      CMonoResampler::ResamplePair(*m_pKernel[0], *m_pKernel[1], m_interpIn.data(), avail, m_interpOut.data(),
                                   outMax, used, produced);
      break;
    }
    switch (m_kernel) {
      case Kernel::Up2:
        k.Resample2to1(m_interpIn.data(), avail, m_interpOut.data(), outMax, used, produced);
        break;
      case Kernel::Up4:
        k.Resample4to1(m_interpIn.data(), avail, m_interpOut.data(), outMax, used, produced);
        break;
      case Kernel::Decimate:
        k.Resample1toN(m_interpIn.data(), avail, m_interpOut.data(), outMax, used, produced);
        break;
      default:
        k.Resample(m_interpIn.data(), avail, m_interpOut.data(), outMax, used, produced);
        break;
    }
  }

  // Output stage: the post-filter when up-sampling.
  int result = produced;
  m_pResult = m_interpOut.data();
  // Up-sampling filters last, at the higher rate, where the spectral images left by the
  // interpolation can be removed.
  if (FiltersAfter()) {
    Ensure(m_filtered, (static_cast<size_t>(produced) + CMonoResampler::kHistory + 8) * ch);
    int got = 0;
    filter(m_interpOut.data(), produced, m_filtered.data(), got, end);
    result = got;
    m_pResult = m_filtered.data();
  }

  if (end) {
    m_nHeld = 0;
    m_bStarted = false;
  } else {
    // Frames not used up move to the front for the next block. The two ranges may overlap, hence
    // memmove.
    m_nHeld = avail - used;
    std::memmove(m_interpIn.data(), m_interpIn.data() + static_cast<size_t>(used) * ch,
                 sizeof(short) * static_cast<size_t>(m_nHeld) * ch);
  }
  return result;
}

// Reads m_pResult, so it must follow the Convert call whose frame count it is given, while that
// result still exists.
int CResampler::ToOutputFormat(int frames) {
  const int inCh = m_nChannels;
  const int outCh = std::clamp<int>(m_fmtOut.nChannels, 1, 2);
  const bool eight = m_fmtOut.wBitsPerSample == 8;
  const size_t bytes = static_cast<size_t>(frames) * outCh * (eight ? 1 : 2);
  if (m_conv.size() < bytes) m_conv.resize(bytes);
  const short* s = m_pResult;
  if (frames <= 0 || s == nullptr) return 0;
  // 8-bit samples are unsigned around 128: 32767 becomes 127 + 128 = 255, -32768 becomes 0, and
  // everything from -255 to 255 becomes 128.
  auto put = [&](size_t i, int v) {
    if (eight)
      m_conv[i] = static_cast<unsigned char>(v / 256 + 128);  // v / 256 truncates toward zero
    else
      reinterpret_cast<short*>(m_conv.data())[i] = static_cast<short>(v);
  };
  for (int f = 0; f < frames; ++f) {
    const size_t k = static_cast<size_t>(f);
    if (inCh == outCh) {
      for (int c = 0; c < inCh; ++c) put(k * inCh + c, s[k * inCh + c]);
    } else if (inCh == 1) {
      put(2 * k, s[k]);
      put(2 * k + 1, s[k]);
    } else {
      // The sum is formed in int and cannot overflow; the shift rounds down, so -3 and 0 give -2.
      put(k, (s[2 * k] + s[2 * k + 1]) >> 1);
    }
  }
  return static_cast<int>(bytes);
}

// Once the file settings are changed, every way out passes the restoring lines at the end, so
// leave the loop with break, not return.
int CResampler::Resample(int useCallback, int (*progress)(double), int outLength) {
  if (!m_bValid || m_pInputFile == nullptr || m_pOutputFile == nullptr) return RESAMPLE_REFUSED;
  CWaveFile* in = m_pInputFile;
  CWaveFile* out = m_pOutputFile;
  // 8-bit input is read widened; the output's width is done here.
  const int oldConvertIn = in->SetConvert8(1);
  const int oldConvertOut = out->SetConvert8(0);
  // Long aligned writes; a disk error in the last of them shows at Close.
  const int oldBehind = out->SetWriteBehind(1);
  // Both ends are inclusive and the end is limited to the file: frames 0 to 999 give 1000, an
  // empty file gives 0.
  const int total = std::max(0, std::min(m_nEnd, in->GetTotalFrames() - 1) - m_nStart + 1);
  const double ratio = static_cast<double>(m_nOutRate) / m_nInRate;
  // Rounded to nearest: 1000 frames from 44100 to 48000 come to 1088.4, so 1088.
  if (outLength < 0) outLength = static_cast<int>(std::llround(total * ratio));
  // Very short outputs are not filtered. This overrides the choice made in Setup and lasts until
  // Setup runs again.
  if (outLength < 101) m_nUseOrder = 0;
  Reset();
  in->Seek(m_nStart, 0);

  constexpr int kBlock = 4096;
  std::vector<short> block(static_cast<size_t>(kBlock) * m_nChannels);
  int status = RESAMPLE_DONE;
  int read = 0;
  int written = 0;
  // Runs at least once, so that even an empty input gets the closing Convert call.
  do {
    const int want = std::min(kBlock, total - read);
    const int got = want > 0 ? ReadInFile(block.data(), want) : 0;
    read += got;
    const bool shortRead = got < want;
    // The last block carries the end mark itself. A short read ends the stream too, so the frames
    // that did arrive are flushed and written before the loop stops.
    const bool end = shortRead || read >= total;
    const int n = Convert(block.data(), got, end);
    // The flush can yield more frames than wanted; the surplus is dropped.
    const int w = std::max(0, std::min(n, outLength - written));
    if (w > 0) {
      ToOutputFormat(w);
      const int put = WriteOutFile(m_conv.data(), w);
      written += std::max(put, 0);
      if (put < w) {
        status = RESAMPLE_SHORT_WRITE;
        break;
      }
    }
    if (shortRead) {
      status = RESAMPLE_SHORT_READ;
      break;
    }
    // Asked after the block is written, so a cancelled run keeps it. A non-zero answer at the last
    // block still counts as cancelled.
    if (useCallback && progress != nullptr &&
        progress(total > 0 ? static_cast<double>(read) / total : 1.0) != 0) {
      status = RESAMPLE_CANCELLED;
      break;
    }
  } while (read < total);
  // Also the result when outLength asks for more frames than the input can fill.
  if (status == RESAMPLE_DONE && written < outLength) status = RESAMPLE_SHORT_READ;
  in->SetConvert8(oldConvertIn);
  out->SetConvert8(oldConvertOut);
  out->SetWriteBehind(oldBehind);
  return status;
}

// ---------------------------------------------------------------------------

COnLineFormatConverter::COnLineFormatConverter(tWAVEFORMATEX in, tWAVEFORMATEX out)
    : CResampler(in, out, 8) {}

// Zero frames mean the end of the stream, so a caller that has nothing to convert yet must skip
// the call, not pass 0.
int COnLineFormatConverter::ResampleBufferToBuffer(unsigned char* in, int frames, unsigned char*& out,
                                                   int reset, int last) {
  if (reset) Reset();
  const bool end = frames <= 0 || last != 0;
  const int n = Convert(reinterpret_cast<short*>(in), frames, end);
  ToOutputFormat(n);
  out = m_conv.data();
  return n;
}

int COnLineFormatConverter::ResampleBuffer(unsigned char* in, int frames, CWaveFile* out, int reset,
                                           int last) {
  unsigned char* data = nullptr;
  const int n = ResampleBufferToBuffer(in, frames, data, reset, last);
  return n > 0 && out != nullptr ? out->Write(data, n) : 0;
}

// ---------------------------------------------------------------------------

int BeginResampledFile(const tWAVEFORMATEX& inFmt, const tWAVEFORMATEX& outFormat, CWaveFile& out,
                       WAVEHEADERSTRUCT& h) {
  // Checked before the header is written, so a refusal leaves the output untouched.
  if (outFormat.nSamplesPerSec == 0 || (outFormat.nChannels != 1 && outFormat.nChannels != 2) ||
      (outFormat.wBitsPerSample != 8 && outFormat.wBitsPerSample != 16) ||
      (inFmt.nChannels != 1 && inFmt.nChannels != 2) || inFmt.nSamplesPerSec == 0) {
    ShowMessageBox("resample: rates must be positive, channels 1 or 2 and samples 8 or 16 bits");
    return RESAMPLE_REFUSED;
  }
  h = WAVEHEADERSTRUCT();
  h.channels = outFormat.nChannels;
  h.sampleRate = outFormat.nSamplesPerSec;
  h.bitsPerSample = outFormat.wBitsPerSample;
  h.Recalculate();
  return out.SetHeader(h) ? 0 : RESAMPLE_SHORT_WRITE;
}

int Resample(CWaveFile* pIn, CWaveFile* pOut, int newRate, int order, int (*progress)(double),
             int outLength) {
  if (pIn == nullptr) return RESAMPLE_REFUSED;
  tWAVEFORMATEX fmt = pIn->GetHeader(true);
  // A negative rate becomes 0 and is refused later; cast directly, -1 would turn into 4294967295.
  fmt.nSamplesPerSec = static_cast<DWORD>(std::max(newRate, 0));
  return Resample(pIn, pOut, fmt, order, progress, outLength);
}

int Resample(CWaveFile* pIn, CWaveFile* pOut, const tWAVEFORMATEX& outFormat, int order,
             int (*progress)(double), int outLength) {
  if (pIn == nullptr || pOut == nullptr) return RESAMPLE_REFUSED;
  const tWAVEFORMATEX inFmt = pIn->GetHeader(true);
  // Must come before BeginResampledFile, since Setup would find a bad order only after the header
  // is written.
  if (!validOrder(order)) {
    ShowMessageBox(
        ("resample: filter order " + std::to_string(order) + " is not offered; use 0 (none), 4 or 8")
            .c_str());
    return RESAMPLE_REFUSED;
  }
  WAVEHEADERSTRUCT h;
  if (const int r = BeginResampledFile(inFmt, outFormat, *pOut, h)) return r;
  CResampler r(nullptr, pIn, pOut, static_cast<int>(outFormat.nSamplesPerSec), order, inFmt.nChannels == 2);
  // The constructor assumed the input's channels and width; ToOutputFormat needs those of the
  // header just written.
  r.m_fmtOut = h;
  r.m_nStart = 0;
  r.m_nEnd = pIn->GetTotalFrames() - 1;
  return r.Resample(progress != nullptr, progress, outLength);
}
