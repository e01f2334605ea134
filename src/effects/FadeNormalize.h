// Level processors that work on whole wave files: CFadeSoundProcessor fades
// the start of a file in and its end out; CNormalizeSoundProcessor scales a
// file so that its peak reaches a target level. Both take 16-bit frames (8-bit
// files are widened by the feed), keep the length and add no delay.
//
// The pattern every processor follows: a record with its field table, an
// override of ParametersChanged that copies the record under m_lockProcess,
// and a StartProcessing loop of read, process, write, each block under
// m_lockProcess. Configuration on the host's thread, the run on the worker.
#pragma once

#include "runner/SpecialProcessors.h"

class CWaveFile;

class CFadeSoundProcessorParams : public CSoundProcessorParams {
 public:
  // Tag 24, fade-in, fade-out (double).
  DECLARE_PARAMS_FIELDS(CFadeSoundProcessorParams, m_dFadeIn, m_dFadeOut)
  DECLARE_PARAMS_ARCHIVE_OF_FIELDS()
  int GetSize() const override { return 24; }
  int GetToolNameID() const override { return 25017; }
  ParamTable GetParamTable() const override;

  double m_dFadeIn = 5.0;   // seconds of fade-in at the start of the file
  double m_dFadeOut = 5.0;  // seconds of fade-out at the end of the file
};

class CNormalizeSoundProcessorParams : public CSoundProcessorParams {
 public:
  // Tag 16, level (double).
  DECLARE_PARAMS_FIELDS(CNormalizeSoundProcessorParams, m_dLevel)
  DECLARE_PARAMS_ARCHIVE_OF_FIELDS()
  int GetSize() const override { return 16; }
  int GetToolNameID() const override { return 25018; }
  ParamTable GetParamTable() const override;

  double m_dLevel = 1.0;  // target peak as a fraction of full scale
};

class CFadeSoundProcessor : public CFileOnlySoundProcessor {
  DECLARE_SOUNDPROCESSOR(CFadeSoundProcessor)

 public:
  static CString StaticGetToolName() { return "Fade"; }

  int StartProcessing() override;
  int ParametersChanged(void* pParams) override;
  void GetParameters(void* pParams) override;
  int GetParametersSize() override { return m_params.GetSize(); }
  CSoundProcessorParams* CreateParameters() override { return new CFadeSoundProcessorParams; }
  CString GetToolName() override { return StaticGetToolName(); }
  int HasDialog() override { return 1; }

  // Frame indices derived from the record and the connected file.
  std::int64_t GetFadeInEnd() const { return m_nFadeInEnd; }
  std::int64_t GetFadeOutStart() const { return m_nFadeOutStart; }

 private:
  CFadeSoundProcessorParams m_params;
  std::int64_t m_nFadeInEnd = 0;
  std::int64_t m_nFadeOutStart = 0;
};

class CNormalizeSoundProcessor : public CFileOnlySoundProcessor {
  DECLARE_SOUNDPROCESSOR(CNormalizeSoundProcessor)

 public:
  static CString StaticGetToolName() { return "Normalize"; }

  int StartProcessing() override;
  int ParametersChanged(void* pParams) override;
  void GetParameters(void* pParams) override;
  int GetParametersSize() override { return m_params.GetSize(); }
  CSoundProcessorParams* CreateParameters() override { return new CNormalizeSoundProcessorParams; }
  CString GetToolName() override { return StaticGetToolName(); }
  int HasDialog() override { return 1; }

  // The largest sample magnitude of a file, in 16-bit units (8-bit files are
  // measured widened). Blocks the calling thread while it reads the whole
  // file; progress (optional) gets the fraction done and cancels with a
  // non-zero result, which makes the result 32767.
  static int GetMaxValueInFile(CWaveFile& file, int (*progress)(double fraction, void* user) = nullptr,
                               void* user = nullptr);

  // The file's peak sample value; set by the host before the run.
  int m_nPeak = -32768;

 private:
  CNormalizeSoundProcessorParams m_params;
};
