/*
 * Converts a wave file to another sample rate with soxr, and to another channel count or sample
 * width on the way. Blocks of 16-bit input become floats in −1 … 1, pass through the converter
 * with the input's channels, and are mixed, rounded and written by the emit lambda. When the input
 * is used up, the converter is drained, and silence fills whatever is still missing, so a
 * completed run writes exactly outLength frames. The loops end through status rather than by
 * returning, so that the files' settings are restored at the end.
 */
#include "rate/HighQualityResample.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "base/Utilities.h"
#include "platform/wavefile/WaveFile.h"
#include "rate/Resampler.h"

namespace {

struct SoxrDeleter {
  void operator()(soxr* p) const { soxr_delete(p); }
};

// Rounds halves away from zero, then clamps: a full-scale 1.0 in 8 bits arrives as 128 and becomes
// 127, stored by the caller as 255.
inline int roundSample(float v, int lo, int hi) {
  const long r = std::lround(static_cast<double>(v));
  return static_cast<int>(std::clamp<long>(r, lo, hi));
}

}  // namespace

// Vectorised on any x86, all in float and 32-bit integers: y = 2 · v · 32768
// is exact; clamped to whole bounds (rounding commutes with that; NaN goes
// to the lower one), its truncation m settles the rounding half away from
// zero of y / 2 as (m ± 1) / 2, truncated, for m of either sign.
void RoundToShorts(const float* __restrict v, short* __restrict out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    float y = v[i] * 65536.0f;
    y = y > 65534.0f ? 65534.0f : y;
    y = y < -65536.0f ? -65536.0f : y;
    y = y == y ? y : -65536.0f;
    const int m = static_cast<int>(y);
    // For a sample of 2.5, y is 5 and (5 + 1) / 2 gives 3; for 2.4, y is 4.8, m is 4 and 5 / 2
    // gives 2. At the upper bound 65535 / 2 gives 32767, so the short cannot overflow.
    out[i] = static_cast<short>((m + (m > 0) - (m < 0)) / 2);
  }
}

int ResampleHighQuality(CWaveFile* pIn, CWaveFile* pOut, const tWAVEFORMATEX& outFormat,
                        int (*progress)(double), int outLength) {
  if (pIn == nullptr || pOut == nullptr) return RESAMPLE_REFUSED;
  const tWAVEFORMATEX inFmt = pIn->GetHeader(true);
  const int inCh = inFmt.nChannels, outCh = outFormat.nChannels;
  WAVEHEADERSTRUCT h;
  if (const int r = BeginResampledFile(inFmt, outFormat, *pOut, h)) return r;

  const double inRate = inFmt.nSamplesPerSec, outRate = outFormat.nSamplesPerSec;
  soxr_error_t err = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
  std::unique_ptr<soxr, SoxrDeleter> conv(
      soxr_create(inRate, outRate, static_cast<unsigned>(inCh), &err, &io, &q, nullptr));
  if (conv == nullptr || err != nullptr) {
    ShowMessageBox("resample: the high-quality converter could not be created");
    return RESAMPLE_REFUSED;
  }

  // An 8-bit input is delivered as 16-bit frames, so raw can always hold shorts. The output's
  // conversion is off because emit already produces the file's own width.
  const int oldIn = pIn->SetConvert8(1);
  const int oldOut = pOut->SetConvert8(0);
  // Long aligned writes; a disk error in the last of them shows at Close.
  const int oldBehind = pOut->SetWriteBehind(1);
  const int total = pIn->GetTotalFrames();
  // A negative outLength asks for the natural length: 44100 frames from 44100 Hz to 48000 Hz give
  // 48000.
  if (outLength < 0) outLength = static_cast<int>(std::llround(total * outRate / inRate));
  pIn->Seek(0, 0);

  constexpr int kBlock = 8192;
  // Room for what one input block yields, plus a margin: from 44100 Hz to 48000 Hz, 8917 + 64 =
  // 8981 frames.
  const int outBlock = static_cast<int>(std::ceil(kBlock * outRate / inRate)) + 64;
  std::vector<short> raw(static_cast<size_t>(kBlock) * inCh);
  std::vector<float> fin(static_cast<size_t>(kBlock) * inCh);
  std::vector<float> fout(static_cast<size_t>(outBlock) * inCh);
  const bool eight = outFormat.wBitsPerSample == 8;
  std::vector<unsigned char> bytes(static_cast<size_t>(outBlock) * outCh * 2);
  int written = 0;
  int status = RESAMPLE_DONE;

  // Converts and writes n frames of fout; false when the output refused them.
  auto emit = [&](int n) {
    // Frames beyond outLength are dropped and count as success, so surplus output from the
    // converter is not taken for a write error.
    n = std::min(n, outLength - written);
    if (n <= 0) return true;
    if (inCh == outCh && !eight) {
      RoundToShorts(fout.data(), reinterpret_cast<short*>(bytes.data()), static_cast<size_t>(n) * outCh);
    } else {
      for (int f = 0; f < n; ++f) {
        for (int c = 0; c < outCh; ++c) {
          const float* s = &fout[static_cast<size_t>(f) * inCh];
          // Mono is copied to each output channel; otherwise differing counts give the mean of the
          // first two input channels.
          float v = inCh == outCh ? s[c] : (inCh == 1 ? s[0] : 0.5f * (s[0] + s[1]));
          const size_t k = static_cast<size_t>(f) * outCh + c;
          if (eight)
            bytes[k] = static_cast<unsigned char>(roundSample(v * 128.0f, -128, 127) + 128);
          else
            reinterpret_cast<short*>(bytes.data())[k] =
                static_cast<short>(roundSample(v * 32768.0f, -32768, 32767));
        }
      }
    }
    const int put = pOut->Write(bytes.data(), n);
    written += std::max(put, 0);
    return put == n;
  };

  int read = 0;
  while (read < total && status == RESAMPLE_DONE) {
    const int want = std::min(kBlock, total - read);
    const int got = pIn->Read(raw.data(), want);
    read += std::max(got, 0);
    for (size_t i = 0; i < static_cast<size_t>(std::max(got, 0)) * inCh; ++i)
      fin[i] = raw[i] * (1.0f / 32768.0f);
    size_t offset = 0;
    // The converter may take only part of what it is offered, so the rest of the block is offered
    // again from offset.
    while (offset < static_cast<size_t>(std::max(got, 0))) {
      size_t idone = 0, odone = 0;
      soxr_process(conv.get(), fin.data() + offset * inCh, static_cast<size_t>(got) - offset, &idone,
                   fout.data(), static_cast<size_t>(outBlock), &odone);
      offset += idone;
      if (!emit(static_cast<int>(odone))) {
        status = RESAMPLE_SHORT_WRITE;
        break;
      }
      // With nothing taken and nothing given, another round would change nothing and the loop
      // would not end.
      if (idone == 0 && odone == 0) break;
    }
    if (status != RESAMPLE_DONE) break;
    // Checked after the conversion, so the frames that did arrive are still written.
    if (got < want) {
      status = RESAMPLE_SHORT_READ;
      break;
    }
    if (progress != nullptr && progress(static_cast<double>(read) / std::max(total, 1)) != 0)
      status = RESAMPLE_CANCELLED;
  }
  // The converter's delay line: flush until it gives nothing more.
  while (status == RESAMPLE_DONE && written < outLength) {
    size_t odone = 0;
    // A null input tells soxr that no more will come, and it hands out the frames its filter still
    // holds.
    soxr_process(conv.get(), nullptr, 0, nullptr, fout.data(), static_cast<size_t>(outBlock), &odone);
    if (odone == 0) break;
    if (!emit(static_cast<int>(odone))) status = RESAMPLE_SHORT_WRITE;
  }
  if (status == RESAMPLE_DONE && written < outLength) {
    std::fill(fout.begin(), fout.end(), 0.0f);
    while (written < outLength && status == RESAMPLE_DONE)
      if (!emit(std::min(outBlock, outLength - written))) status = RESAMPLE_SHORT_WRITE;
  }
  // Turning write-behind off here writes out what is still gathered.
  pOut->SetWriteBehind(oldBehind);
  pIn->SetConvert8(oldIn);
  pOut->SetConvert8(oldOut);
  return status;
}

const char* SoxrVersion() { return soxr_version(); }
