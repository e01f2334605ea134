// The "DeVocalize": CSuppressVocalSoundProcessor removes centre-panned
// material from 16-bit stereo by splitting it into a voice band and its
// complement, replacing the band of each channel, in proportion to the
// attenuation, by a balance-weighted difference of the two channels, and
// adding the complement back; an optional second stage widens the result.
//
// Frequencies in Hz; attenuation, balance, level and widening as factors;
// frame ranges in frames of the input. Configuration on the host's thread,
// the run on the worker (one block per processing lock). The run allocates
// its work buffers once when it starts.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "effects/LowPassExFilter.h"
#include "framework/SoundProcessor.h"
#include "framework/SoundProcessorParams.h"

// The DeVocalize settings. Plain value: any thread that owns it; nothing
// blocks; Clone allocates.
class CSuppressVocalSoundProcessorParams : public CSoundProcessorParams {
 public:
  // Tag 48, then attenuation (float), bass and treble cutoff (int32), level,
  // balance (double), enhance stereo (one byte), enhance amount (double).
  // The frame ranges are the host's: copied, not compared, not stored.
  DECLARE_PARAMS_FIELDS(CSuppressVocalSoundProcessorParams, m_fAttenuation, m_nBassCutoff, m_nTrebleCutoff,
                        m_dLevel, m_dBalance, m_bEnhanceStereo, m_dEnhanceAmount)
  DECLARE_PARAMS_ARCHIVE_OF_FIELDS()
  int GetSize() const override { return 48; }
  // amount, bass, treble, balance, level, widen.
  ParamTable GetParamTable() const override;

  // Empty when the settings can be run at this rate (0: any), else the
  // reason: the table's ranges first, then a bass edge at or above the
  // treble edge (or fs/2) is refused.
  std::string Validate(unsigned rate) const;
  std::string CheckFields() const override { return Validate(0); }

  float m_fAttenuation = 1.0f;  // share of the voice band replaced, 0…1
  int m_nBassCutoff = 200;      // lower edge of the voice band, Hz; 0 = none
  int m_nTrebleCutoff = 7900;   // upper edge, Hz; 0 or ≥ fs/2 = none (fs/2)
  double m_dLevel = 1.0;
  double m_dBalance = 0.5;  // weight of the own channel in the difference
  bool m_bEnhanceStereo = true;
  // Host-owned start/end frame pairs ended by −1; null = the whole stream.
  // Must stay valid while a run uses the record.
  const int* m_pFrameRanges = nullptr;
  double m_dEnhanceAmount = 0.5;  // widening s, 0…1
};

class CSuppressVocalSoundProcessor : public CSoundProcessor {
  DECLARE_SOUNDPROCESSOR(CSuppressVocalSoundProcessor)

 public:
  static constexpr short kClipHigh = 32766;
  static constexpr short kClipLow = -32766;

  CSuppressVocalSoundProcessor() = default;
  static CString StaticGetToolName() { return "DeVocalize"; }

  // 0 unless the format has two channels.
  int SetInputFormat(const tWAVEFORMATEX& fmt, bool bShowMessages) override;
  // Takes the processing lock; a record that cannot be run (see Validate)
  // is refused with a message and returns 0, the previous settings stay.
  int ParametersChanged(void* pParams) override;
  int StartProcessing() override;
  void GetParameters(void* pParams) override;
  CSoundProcessorParams* CreateParameters() override { return new CSuppressVocalSoundProcessorParams; }
  CString GetToolName() override { return StaticGetToolName(); }
  int GetParametersSize() override { return 48; }
  int HasDialog() override { return 1; }

  // Whether frame lies inside one of the ranges ([start, end) pairs ended by
  // −1), and in *index the list position of the next boundary (that of the
  // terminator when none follows). Past the last pair a frame is inside when
  // the last end reaches the input's length − 1 and the frame lies beyond
  // that length.
  bool IsDevocalizerEnabled(int frame, const int* ranges, int* index);

  // Set by any clamp of the output; cleared by the panel (any thread).
  std::atomic<bool> m_bClipDetected{false};

 private:
  // The voice band's edges the split stage gets: treble 0 or at or above
  // fs/2 means fs/2 (an edge there would alias).
  void ApplyBands();
  std::int64_t InputLength();

  CSuppressVocalSoundProcessorParams m_params;
  CLowPassExFilterPair m_split;
  CLowPassExFilterPair m_widen;
  int m_nBlock = 1024;
};
