// The "DaVira Rove" noise-reduction processor: CDeHissSoundProcessor runs the
// spectral engine CDoDeNoise in stream mode on its worker thread;
// CDeHissSoundProcessorParams is its record; CAutoDeHissSoundProcessor is the
// forker over it, which applies a new frame size or overlap during a run by
// starting a new child.
//
// Threads: as CSoundProcessor. ParametersChanged and ByPass come from the
// host's thread and take the processing lock, so they land between frames.
#pragma once

#include <memory>

#include "denoise/DeNoise.h"
#include "framework/SoundProcessor.h"
#include "framework/SoundProcessorParams.h"
#include "runner/ForkerSoundProcessor.h"

// Plain value: any thread that owns it; nothing blocks; Clone allocates.
class CDeHissSoundProcessorParams : public CSoundProcessorParams {
 public:
  CDeHissSoundProcessorParams();
  CDeHissSoundProcessorParams(const CDeHissSoundProcessorParams&) = default;
  CDeHissSoundProcessorParams& operator=(const CDeHissSoundProcessorParams& other);

  // Equal when the engine settings a user sets agree (not the file-mode
  // fields, the selection, nReservedC or bAR).
  bool operator==(const CSoundProcessorParams& other) const override;
  CSoundProcessorParams& operator=(const CSoundProcessorParams& other) override;
  int GetSize() const override { return 112; }
  // −1, 108, then the fields (adaptation rate, noise floor and static are
  // not stored); reads the older form that starts with 108 too.
  void SerializeIn(CArchive& ar) override;
  void SerializeOut(CArchive& ar) const override;
  bool IsOwnArchiveForm(const unsigned char* pHead, int nBytes) const override;
  DECLARE_PARAMS_CLONE(CDeHissSoundProcessorParams)
  ParamTable GetParamTable() const override;

  DeNoiseStruct m_Params;
};

class CDeHissSoundProcessor : public CSoundProcessor {
  DECLARE_SOUNDPROCESSOR(CDeHissSoundProcessor)

 public:
  CDeHissSoundProcessor();
  ~CDeHissSoundProcessor() override;

  int Init() override { return CSoundProcessor::Init(); }
  // Worker thread: sets the engine up and runs it until the stream stops.
  int StartProcessing() override;
  int ParametersChanged(void* pParams) override;
  void GetParameters(void* pParams) override;
  int GetParametersSize() override { return 112; }
  CSoundProcessorParams* CreateParameters() override { return new CDeHissSoundProcessorParams; }
  // Host's thread, between runs: a new engine, connected to the buffers.
  int SetInputFormat(const tWAVEFORMATEX& fmt, bool bShowMessages) override;
  void ByPass(int bOn) override;
  // Throw (int 1) once the break flag is set: that unwinds the engine. The
  // end of the input is a short read (the engine drains itself).
  int ReadInFile(void* pData, int nFrames) override;
  int WriteOutFile(void* pData, int nFrames) override;
  CString GetToolName() override { return StaticGetToolName(); }
  static CString StaticGetToolName() { return "DaVira Rove"; }
  CDialog* CreateParametersDialog(CWnd* pParent, int nKind) override;
  // Refuses a new frame size or overlap: the running engine keeps both.
  int CanChangeParameters(CSoundProcessorParams* pNew) override;
  // Flushes the engine's delay (16 hops plus a frame at most 30720 frames).
  int GetTailZeros() override { return 65536; }
  // A new engine (one that takes the noise profile, if any); derived
  // processors may make their own.
  virtual CDoDeNoise* CreateFilter();

  // Host extensions beyond the record, set between runs (host's thread):
  // how the engine forms its gains, and a measured noise profile that sets
  // the thresholds per bin (the run then calls the engine's GetNoise; null
  // returns to the record's white or shaped threshold). A new profile makes
  // a new engine.
  void SetRules(const DeNoiseRules& rules);
  const DeNoiseRules& GetRules() const { return m_Rules; }
  void SetNoiseProfile(std::shared_ptr<const CNoiseProfile> profile);

  CDoDeNoise* GetEngine() const { return m_pEngine.get(); }

  DeNoiseStruct m_Settings;
  DeNoiseStruct m_Unused;

 private:
  std::unique_ptr<CDoDeNoise> m_pEngine;
  // What the engine was set up with; changes reach it through
  // ParametersChanged once it is ready (both under the processing lock).
  DeNoiseStruct m_RunSettings;
  bool m_bEngineReady = false;
  DeNoiseRules m_Rules;
  std::shared_ptr<const CNoiseProfile> m_pProfile;
  int m_nRecordExternal = 0;  // the record's own bExternalNoise, for when the profile goes
  // The settings as the engine takes them: the external-noise flag follows the profile.
  void TakeSettings(const DeNoiseStruct& s);
};

class CAutoDeHissSoundProcessor : public CAutoForkerSoundProcessor<CDeHissSoundProcessor> {
  DECLARE_SOUNDPROCESSOR(CAutoDeHissSoundProcessor)
};

// The noise level in dBFS that the host's noise= maps to the gain.
double DeHissGainForNoiseDbfs(double dbfs);
double DeHissNoiseDbfsForGain(double gain);
