// The vocal suppressor's panel CSPSuppressVocalParamsDialog (every mode):
// attenuation, bass and treble edges of the voice band, balance, output
// level and stereo enhancement on six bars, and a clip lamp for the last
// timer period. User-interface thread.
#pragma once

#include "effects/SuppressVocal.h"
#include "panels/SProcParamsDialog.h"

// The template of the panel, registered by SuppressVocalPanel.cpp.
inline constexpr int IDD_SUPPRESS_VOCAL = 25217;

inline constexpr int IDC_VOCAL_ATTENUATION = 1347, IDC_VOCAL_ATTENUATION_LABEL = 1435;
inline constexpr int IDC_VOCAL_BASS = 1348, IDC_VOCAL_BASS_LABEL = 1437, IDC_VOCAL_BASS_ON = 1436;
inline constexpr int IDC_VOCAL_TREBLE = 1350, IDC_VOCAL_TREBLE_LABEL = 1439, IDC_VOCAL_TREBLE_ON = 1438;
inline constexpr int IDC_VOCAL_BALANCE = 1351, IDC_VOCAL_BALANCE_LABEL = 1440;
inline constexpr int IDC_VOCAL_LEVEL = 1349, IDC_VOCAL_LEVEL_LABEL = 1443;
inline constexpr int IDC_VOCAL_ENHANCE = 1352, IDC_VOCAL_ENHANCE_LABEL = 1442, IDC_VOCAL_ENHANCE_ON = 1441;
inline constexpr int IDC_VOCAL_CLIP = 25211;

class CSPSuppressVocalParamsDialog : public CSProcParamsDialog {
 public:
  // The host's hook for the record's frame ranges: called by GetParameters
  // with its context and the address of the record's range field.
  using FrameRangeCallback = void (*)(void* context, const int** ppRanges);

  explicit CSPSuppressVocalParamsDialog(CWnd* pParent = nullptr);
  CSPSuppressVocalParamsDialog(int templateId, CWnd* pParent);

  BOOL OnInitDialog() override;
  void SetFormat(tWAVEFORMATEX fmt) override;
  int GetParameters(void* pParams) override;
  int SetParameters(void* pParams) override;
  // Shows whether the processor clipped during the last timer period.
  void OnProcessingTimer(CSoundProcessor* pProcessor) override;

  void SetFrameRangeCallback(FrameRangeCallback callback, void* context) {
    m_pfnFrameRanges = callback;
    m_pFrameRangeContext = context;
  }

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar) override;

 private:
  // A bar's position and the record value it stands for: the record's own
  // value until the user moves the bar (a plain show and read changes nothing).
  struct Bar {
    int id;
    int pos;
    double value;
  };
  enum { kAttenuation, kBass, kTreble, kBalance, kLevel, kEnhance, kBars };
  void SetScrollbarsRange();
  void UpdateControls();
  void UpdateLabels();
  void EnableBars();
  void MoveBar(Bar& bar, int pos);  // the user's move: position and value
  int BarMax(int bar) const;

  Bar m_bars[kBars];
  int m_bBassOn = 1, m_bTrebleOn = 1, m_bEnhanceOn = 1;
  int m_nBassCount, m_nTrebleCount;  // table entries below half the rate
  bool m_bClearClip = false;
  CBitmapCheckBoxEx m_clip;
  FrameRangeCallback m_pfnFrameRanges = nullptr;
  void* m_pFrameRangeContext = nullptr;
};
