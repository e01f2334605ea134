// The "Shift pitch" processor: stretches 16-bit PCM (8-bit input is widened)
// in time by the pitch ratio with CTimeScaler, then converts the stretched
// signal from the input rate to the input rate divided by the ratio; played at
// the input rate the result keeps the input's duration. With its record and
// the ratio/cents helpers the host and the panels share.
//
// Configuration and ParametersChanged on the host's thread (ParametersChanged
// takes the processing lock and may allocate: a new converter); the run on
// the worker thread, which allocates its blocks at the start of a run only.
#pragma once

#include <memory>
#include <vector>

#include "framework/SoundProcessor.h"
#include "rate/Resampler.h"
#include "rate_kernels/TimeScaler.h"

// Cents of a pitch ratio, rounded to the nearest: round(1200 · log2 r).
int PitchRatioToCents(double ratio);
// 2^(cents / 1200).
double CentsToPitchRatio(double cents);
// "+3 st +0 c": the rounded cents of the ratio as semitones and cents.
CString FormatPitchShift(double ratio);

class CShiftPitchSoundProcessorParams : public CSoundProcessorParams {
 public:
  DECLARE_PARAMS_FIELDS(CShiftPitchSoundProcessorParams, m_bMusic, m_dPitchRatio, m_nPrecision)
  int GetSize() const override { return 24; }
  int GetToolNameID() const override { return 25034; }
  void GetToolText(CString& text) const override;
  void SerializeIn(CArchive& ar) override;
  // 16 bytes: bMusic, dPitchRatio, nPrecision, without a size tag; reads
  // also the earlier form with the tag 24 in front.
  void SerializeOut(CArchive& ar) const override;
  bool IsOwnArchiveForm(const unsigned char* pHead, int nBytes) const override;
  ParamTable GetParamTable() const override;

  std::int32_t m_bMusic = 1;       // 1 music, 0 speech: the similarity search range
  double m_dPitchRatio = 1.0;      // output pitch / input pitch, 0.5 … 2, kept unrounded
  std::int32_t m_nPrecision = 10;  // percent of positions the similarity measure uses
};

class CShiftPitchSoundProcessor : public CSoundProcessor {
  DECLARE_SOUNDPROCESSOR(CShiftPitchSoundProcessor)

 public:
  CShiftPitchSoundProcessor();
  ~CShiftPitchSoundProcessor() override;

  static CString StaticGetToolName() { return "Shift pitch"; }
  CString GetToolName() override { return StaticGetToolName(); }
  int StartProcessing() override;
  // Between blocks. During a run a new ratio keeps the time scaler's carried
  // input and closes the old converter's stream into the output; a new
  // material or precision closes both stages' streams: no samples are lost.
  int ParametersChanged(void* pParams) override;
  void GetParameters(void* pParams) override;
  int GetParametersSize() override { return m_Params.GetSize(); }
  CSoundProcessorParams* CreateParameters() override { return new CShiftPitchSoundProcessorParams; }
  // Mono or stereo at any positive rate; 8-bit input is processed widened.
  int SetInputFormat(const tWAVEFORMATEX& fmt, bool bShowMessages) override;
  int HasDialog() override { return 1; }
  // The full and the simple shift-pitch panel; the panels layer registers them.
  CDialog* CreateParametersDialog(CWnd* pParent, int nMode) override {
    return CSoundProcessor::CreateParametersDialog(pParent, nMode);
  }
  // The output frames written so far, whatever the argument.
  int CalculateOutputSampleCount(int) override { return m_nOutputFrames; }

  // Host option: when ≥ 0, the output is cut or filled with silence to this
  // many frames (the host keeps the input's length with it).
  int m_nHostLength = -1;
  // Host option: the time scaler's transient mode (CTimeScaler::SetTransientMode),
  // set before a run.
  bool m_bTransients = false;

  // Frames per block of the run at a rate: 5000 at 22050 Hz.
  static int BlockFrames(int rate);

 private:
  void MakeConverter();
  void InitTimeScaler();
  // Closes the stream of the converter (and first the time scaler's) into
  // m_pending.
  void FlushStages(bool bScaler);
  int WriteOut(const short* p, int frames);

  std::unique_ptr<CTimeScaler> m_pTimeScaler;
  std::unique_ptr<COnLineFormatConverter> m_pConverter;
  CShiftPitchSoundProcessorParams m_Params;
  int m_nBlockSize = 10000;
  int m_bRestart = 1;
  tWAVEFORMATEX m_fmt{};
  int m_nOutputFrames = 0;

  int m_bRestartConverter = 0;
  bool m_bStreaming = false;  // a stream has begun and not yet been closed
  std::vector<short> m_scaled;
  std::vector<short> m_pending;  // output of closed streams, written with the next block
  std::vector<short> m_silence;
};
