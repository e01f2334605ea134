// The two mixers over a two-input processor: CMixSoundProcessor crossfades
// two inputs of one format with a ratio and a master gain; CMix2SoundProcessor
// weights each with its own gain. Both work on 16-bit samples, clip to the
// 16-bit range and note that they clipped.
//
// Threads: as CSoundProcessor. ParametersChanged takes the processing lock;
// GetClip/SetClip may be called from any thread and never block.
#pragma once

#include <atomic>

#include "framework/SoundProcessorParams.h"
#include "runner/SpecialProcessors.h"

// Plain values: any thread that owns them; nothing blocks; Clone allocates.
class CMixSoundProcessorParams : public CSoundProcessorParams {
 public:
  // Nothing is stored (the size tag is not written either).
  DECLARE_PARAMS_FIELDS(CMixSoundProcessorParams, m_dRatio, m_bInvertFirst, m_bInvertSecond, m_dGain)
  int GetSize() const override { return 32; }
  ParamTable GetParamTable() const override;

  double m_dRatio = 0.5;  // weight of the first input; the second gets 1 − ratio
  int m_bInvertFirst = 0;
  int m_bInvertSecond = 0;
  double m_dGain = 1.0;  // applied to the sum
};

class CMix2SoundProcessorParams : public CSoundProcessorParams {
 public:
  // Nothing is stored (the size tag is not written either).
  DECLARE_PARAMS_FIELDS(CMix2SoundProcessorParams, m_bInvertFirst, m_bInvertSecond, m_dFirstGain,
                        m_dSecondGain)
  int GetSize() const override { return 32; }
  ParamTable GetParamTable() const override;

  int m_bInvertFirst = 0;
  int m_bInvertSecond = 0;
  double m_dFirstGain = 1.0;
  double m_dSecondGain = 1.0;
};

// nInFrames, or the second input's length when it is a shorter wave file.
int MixOutputFrames(CDoubleFeedSoundProcessor& p, int nInFrames);

class CMixSoundProcessor : public CDoubleFeedSoundProcessor {
  DECLARE_SOUNDPROCESSOR(CMixSoundProcessor)

 public:
  // Worker thread: blocks of 512 frames until a short one or a break.
  int StartProcessing() override;
  int ParametersChanged(void* pParams) override;
  void GetParameters(void* pParams) override;
  int GetParametersSize() override { return 32; }
  CSoundProcessorParams* CreateParameters() override { return new CMixSoundProcessorParams; }
  CString GetToolName() override { return StaticGetToolName(); }
  static CString StaticGetToolName() { return "Mix"; }
  // The output ends with the shorter input: nInFrames, or fewer when the
  // second input is a wave file with fewer frames.
  int CalculateOutputSampleCount(int nInFrames) override { return MixOutputFrames(*this, nInFrames); }
  // Non-zero once a sample of the current run clipped.
  int GetClip() { return m_bOverflow; }
  void SetClip(int b) { m_bOverflow = b; }

  CMixSoundProcessorParams m_Params;
  std::atomic<int> m_bOverflow{0};
};

class CMix2SoundProcessor : public CDoubleFeedSoundProcessor {
  DECLARE_SOUNDPROCESSOR(CMix2SoundProcessor)

 public:
  int StartProcessing() override;
  int ParametersChanged(void* pParams) override;
  void GetParameters(void* pParams) override;
  int GetParametersSize() override { return 32; }
  CSoundProcessorParams* CreateParameters() override { return new CMix2SoundProcessorParams; }
  CString GetToolName() override { return StaticGetToolName(); }
  static CString StaticGetToolName() { return "Mix2"; }
  int CalculateOutputSampleCount(int nInFrames) override { return MixOutputFrames(*this, nInFrames); }
  int GetClip() { return m_bOverflow; }
  void SetClip(int b) { m_bOverflow = b; }

  CMix2SoundProcessorParams m_Params;
  std::atomic<int> m_bOverflow{0};
  int m_nByPassSource = 0;  // host-set: 0 the first input passes in bypass, else the second
};
