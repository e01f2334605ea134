// The "ZaDeruv Iruv" declicking processor and its parameter record: one
// Kalman detector per run, attached to the processor's buffers.
//
// Configuration (SetInputFormat, ParametersChanged, ByPass, SetHostOptions,
// SetRepairLog) happens on the host's thread; the run on the worker thread.
// ParametersChanged and ByPass reach a running detector at once through its
// atomic live fields; they take only a short lock that keeps the detector
// alive while they write, never the processing lock, so they do not wait for
// a block.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "declick/Kalman.h"
#include "framework/SoundProcessor.h"
#include "framework/SoundProcessorParams.h"

class CDeClickSoundProcessorParams : public CSoundProcessorParams {
 public:
  // A new record: the detector settings all zero, split on at 600 Hz.
  CDeClickSoundProcessorParams();
  CDeClickSoundProcessorParams(const CDeClickSoundProcessorParams& other);
  bool operator==(const CSoundProcessorParams& other) const override;
  CSoundProcessorParams& operator=(const CSoundProcessorParams& other) override;
  CDeClickSoundProcessorParams& operator=(const CDeClickSoundProcessorParams& other) {
    return static_cast<CDeClickSoundProcessorParams&>(operator=(
        static_cast<const CSoundProcessorParams&>(other)));
  }
  int GetSize() const override { return 72; }
  // A 32-bit length 56 and the detector settings; the band-split fields are
  // not stored. Another length is skipped and leaves the record unchanged.
  void SerializeIn(CArchive& ar) override;
  void SerializeOut(CArchive& ar) const override;
  // Stored settings begin with the length 56, not the size 72.
  bool IsOwnArchiveForm(const unsigned char* pHead, int nBytes) const override;
  ParamTable GetParamTable() const override;
  DECLARE_PARAMS_CLONE(CDeClickSoundProcessorParams)

  // The settings the processor starts from (Music mode, threshold 3.5,
  // smoothing and postfilter off, alarms up to 50 samples).
  static CDeClickSoundProcessorParams ProcessorDefaults();
  // The processor renders whole streams: a stored range (useRange, the
  // detector's file mode) would leave it with nothing to deliver.
  std::string CheckFields() const override;

  KALMANINITSTRUCT init;
  bool freqSelective = true;
  float cutoffHz = 600.0f;
  unsigned bandMonitor = 0;  // 0 declicked result, 1 high band unprocessed, 2 low band
};

class CDeClickSoundProcessor : public CSoundProcessor {
  DECLARE_SOUNDPROCESSOR(CDeClickSoundProcessor)

 public:
  CDeClickSoundProcessor();
  ~CDeClickSoundProcessor() override;

  static CString StaticGetToolName() { return "ZaDeruv Iruv"; }
  CString GetToolName() override { return StaticGetToolName(); }
  CSoundProcessorParams* CreateParameters() override { return new CDeClickSoundProcessorParams; }
  void GetParameters(void* pParams) override;
  int GetParametersSize() override { return 72; }
  // Host's thread: makes and attaches the detector for the format (mono or
  // stereo; 16-bit working samples). 0 for more than two channels.
  int SetInputFormat(const tWAVEFORMATEX& fmt, bool bShowMessages) override;
  // Worker thread: one detector run until the processor is stopped.
  int StartProcessing() override;
  int ReadInFile(void* pData, int nFrames) override;
  int WriteOutFile(void* pData, int nFrames) override;
  int ParametersChanged(void* pParams) override;
  // 0 for a record that switches the band split on or off while a run is
  // active: the band filters hold thousands of frames that the other path
  // would drop or repeat. The split of a run is the one it started with.
  int CanChangeParameters(CSoundProcessorParams* pNew) override;
  void ByPass(int bOn) override;
  int CanByPass() override { return 1; }
  int HasDialog() override { return 1; }
  // The detailed (0) and the simple (1) panel; the panels layer registers them.
  CDialog* CreateParametersDialog(CWnd* pParent, int nKind) override {
    return CSoundProcessor::CreateParametersDialog(pParent, nKind);
  }
  // Enough silence to push the last input through the look-ahead, the last
  // output chunk, both band filters, the output buffer and, when it runs,
  // the repair stage's delay.
  int GetTailZeros() override;

  // Host options, before the run (KalmanHostOptions), and a callback for
  // each repaired gap and each alarm kept (called on the worker thread).
  // Both also reach a detector the input format has already made (a live
  // processor gets its format when its feed is connected).
  void SetHostOptions(const KalmanHostOptions& options);
  KalmanHostOptions HostOptions();
  void SetRepairGuard(bool on);  // the guard alone
  void SetRepairLog(std::function<void(const KalmanRepair&)> fn);
  // True while a detector exists (tests).
  bool HasDetector();
  // The detector's class id (Kalman::ClassID; 3 for a stereo pair), -1
  // without one. Host's thread.
  int DetectorKind();

 private:
  void ApplyLive(const CDeClickSoundProcessorParams& rec);
  void ForEachChannel(const std::function<void(Kalman&)>& fn);

  std::mutex m_detectorMutex;  // the detector's lifetime against live changes
  std::unique_ptr<CKalmanFilter> m_pDetector;
  CDeClickSoundProcessorParams m_params;
  KALMANOUTSTRUCT m_out{};
  KALMANINITSTRUCT m_saved{};
  KalmanHostOptions m_opts;
  bool m_runSplit = true;  // the band split of the active run (m_detectorMutex)
  std::function<void(const KalmanRepair&)> m_onRepair;
};
