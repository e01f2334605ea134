// Sample-rate conversion of whole signals with the kernels of
// ResamplingFilters.h: CResampler (file to file, or block by block),
// COnLineFormatConverter (block by block, with channel-count and
// sample-width conversion) and the file function Resample.
//
// Rates are samples per second, counts sample frames. A converter is used by
// one thread at a time. Blocks are allocated at construction and by
// ResizeBuffers; a block larger than any before grows them once. File
// operations block on the disk.
#pragma once

#include <memory>
#include <vector>

#include "framework/ExternalFile.h"
#include "platform/wavefile/WaveHeader.h"
#include "rate_kernels/ResamplingFilters.h"

class CWaveFile;
class CWnd;

// Results of the file conversion.
inline constexpr int RESAMPLE_DONE = 0;
inline constexpr int RESAMPLE_CANCELLED = 1;
inline constexpr int RESAMPLE_SHORT_READ = 2;
inline constexpr int RESAMPLE_SHORT_WRITE = 3;
// The settings were refused (a filter order other than 0, 4 or 8, a rate of
// 0, more than two channels); nothing was written.
inline constexpr int RESAMPLE_REFUSED = -1;

class CResampler : public CExternalFile {
 public:
  enum class Kernel { Copy, Cubic, Up2, Up4, Decimate };

  // File mode: converts frames m_nStart … m_nEnd of in to outRate into out
  // (whose header the caller has written). stereo: the input has two channels.
  CResampler(CWnd* pParent, CWaveFile* pIn, CWaveFile* pOut, int outRate, int order, int stereo);
  // Buffer mode: rates and channels from the formats; input 16-bit.
  CResampler(tWAVEFORMATEX in, tWAVEFORMATEX out, int order);
  ~CResampler() override;
  CResampler(const CResampler&) = delete;
  CResampler& operator=(const CResampler&) = delete;

  // 0 when the settings were refused (the reason went to the message sink).
  int IsValid() const { return m_bValid; }
  // Re-allocates the blocks (frames), each with 1000 frames of slack.
  void ResizeBuffers(int inFrames, int outFrames);
  // A new input rate and filter order (0, 4 or 8) for every kernel; the
  // stream restarts.
  void ChangeParameters(int inRate, int order);
  // File mode: converts the frames [m_nStart, m_nEnd] and writes at most
  // outLength frames (negative: the input length times the ratio). progress
  // (when useCallback) gets the fraction done; non-zero cancels. Returns a
  // RESAMPLE_* result.
  int Resample(int useCallback, int (*progress)(double), int outLength);

  Kernel GetKernel() const { return m_kernel; }
  // The order in use after the near-unity rule (0 = not filtered).
  int GetEffectiveOrder() const { return m_nUseOrder; }
  // Filtered before the interpolator (down-sampling) or after it.
  bool FiltersBefore() const { return m_nUseOrder > 0 && m_nOutRate < m_nInRate; }
  bool FiltersAfter() const { return m_nUseOrder > 0 && m_nOutRate > m_nInRate; }

  CWnd* m_pParent = nullptr;
  int m_nStart = 0;
  int m_nEnd = -1;
  int m_nInRate = 0;
  int m_nOutRate = 0;
  int m_nOrder = 8;
  int m_bForceGeneral = 0;
  int m_nChannels = 1;
  int m_bProgress = 0;
  tWAVEFORMATEX m_fmtIn{};
  tWAVEFORMATEX m_fmtOut{};

 protected:
  // Starts a stream: positions, filter restart, near-unity rule, one frame
  // of zeros before the first sample.
  void Reset();
  // Converts one block (16-bit, m_nChannels interleaved); end: the stream
  // ends after it (three zero frames flush the interpolator and the filters
  // release their hold-back). The result, at the input's channel count, is
  // in Result(); returns its frames.
  int Convert(const short* in, int frames, bool end);
  const short* Result() const { return m_pResult; }
  // Channel and width conversion of the last result into m_conv for the
  // output format; returns the bytes.
  int ToOutputFormat(int frames);
  void ChooseKernel();

  std::unique_ptr<CMonoResampler> m_pKernel[2];
  int m_bValid = 1;
  Kernel m_kernel = Kernel::Copy;
  int m_nUseOrder = 0;
  int m_nHeld = 0;  // frames kept in front of the interpolator input
  bool m_bStarted = false;
  std::vector<short> m_interpIn;   // interpolator input, with the kept frames in front
  std::vector<short> m_interpOut;  // interpolator output
  std::vector<short> m_filtered;   // post-filter output
  std::vector<short> m_zeros;      // three zero frames
  std::vector<unsigned char> m_conv;
  const short* m_pResult = nullptr;

 private:
  void Setup(int order);
  static void Ensure(std::vector<short>& v, size_t samples);
};

class COnLineFormatConverter : public CResampler {
 public:
  // Order 8; no filtering when the rates are equal. in must be 16-bit.
  COnLineFormatConverter(tWAVEFORMATEX in, tWAVEFORMATEX out);

  // Converts one block; out points to the converter's own buffer (valid
  // until the next call) in the output format. reset starts a new stream;
  // frames = 0 or last marks the end of the input (flush). Returns the
  // output frames.
  int ResampleBufferToBuffer(unsigned char* in, int frames, unsigned char*& out, int reset, int last);
  // The same, writing the result to a wave file; returns the frames written.
  int ResampleBuffer(unsigned char* in, int frames, CWaveFile* out, int reset, int last);

  int m_nHistory = 1;
};

// Converts the whole input file to newRate (same channels and width) into
// out, whose header it writes. order: 0, 4 or 8. progress (optional): the
// fraction done, non-zero cancels. outLength < 0: the input length times the
// ratio. Returns a RESAMPLE_* result; on 2 or 3 the output keeps what was
// written. An 8-bit input is read widened to 16 bits and written back as 8.
int Resample(CWaveFile* pIn, CWaveFile* pOut, int newRate, int order, int (*progress)(double), int outLength);
// The same with a channel count and width of the output's own.
int Resample(CWaveFile* pIn, CWaveFile* pOut, const tWAVEFORMATEX& outFormat, int order,
             int (*progress)(double), int outLength);

// How the file resamplers start: positive rates, 1 or 2 channels and 8- or
// 16-bit samples on both sides (refused with a message otherwise), then
// out's header written from outFormat and kept in h. 0, RESAMPLE_REFUSED or
// RESAMPLE_SHORT_WRITE.
int BeginResampledFile(const tWAVEFORMATEX& inFmt, const tWAVEFORMATEX& outFormat, CWaveFile& out,
                       WAVEHEADERSTRUCT& h);
