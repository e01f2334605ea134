// The DeHiss processor's panels: CSPDeHissParamsDialog (mode 0) with the
// gain on a coarse list and a 50-step bar, the engine's size choices and the
// dynamic noise reduction, and CDeHissSimpleDialog (mode 2) with two sliders
// (reduction rate and high frequency attenuation). User-interface thread.
#pragma once

#include "denoise/DeHiss.h"
#include "panels/SProcParamsDialog.h"

// The template of the panels, registered by DeHissPanels.cpp.
inline constexpr int IDD_DEHISS = 25110;
inline constexpr int IDD_DEHISS_SIMPLE = 25126;

inline constexpr int IDC_DEHISS_GAIN_LIST = 1267;
inline constexpr int IDC_DEHISS_GAIN_EDIT = 1268;
inline constexpr int IDC_DEHISS_GAIN_BAR = 1269;
inline constexpr int IDC_DEHISS_SMOOTHING = 1270;
inline constexpr int IDC_DEHISS_FRAME = 1271;
inline constexpr int IDC_DEHISS_CARVING = 1272;
inline constexpr int IDC_DEHISS_OVERLAP = 1273;
inline constexpr int IDC_DEHISS_DEFAULT = 1103;
inline constexpr int IDC_DEHISS_DYNAMIC = 1498;
inline constexpr int IDC_DEHISS_FLOOR = 1082;
inline constexpr int IDC_DEHISS_ADAPT = 1086;
inline constexpr int IDC_DEHISS_REDUCTION_SLOT = 25206;
inline constexpr int IDC_DEHISS_HF_SLOT = 25207;

class CSPDeHissParamsDialog : public CSProcParamsDialog {
 public:
  // templateId −1: the panel's own template (25110).
  explicit CSPDeHissParamsDialog(int templateId = -1, CWnd* pParent = nullptr);

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  int GetParameters(void* pParams) override;
  int SetParameters(void* pParams) override;
  // The frame size and the overlap cannot change during a run.
  void Processing(int bOn) override;

  int GetGainPos() const { return m_nGainPos; }
  double GetGain() const { return m_dGain; }

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar) override;
  void OnSelchangeGain();
  void OnDynChanged();
  void OnDefault();

 private:
  void ShowGainPos();  // edit, bar and coarse list from the members
  void EnableDynamic();

  CScrollBar m_gainBar;
  int m_nFrameSize = -1;
  int m_nCarving = -1;
  int m_nGainIndex = -1;
  int m_nOverlap = -1;
  int m_nGainPos = 0;  // 0 … 49; 50 for a gain beyond the table
  int m_nSmoothing = -1;
  double m_dGain = 5.0;
  int m_bStatic = 1;
  // The record's own values: the lists show the nearest entry (or none),
  // and a value is replaced only when the user picks an entry.
  double m_dAdaptationRate = 50;
  double m_dNoiseFloor = 500;
};

class CDeHissSimpleDialog : public CSProcParamsDialog {
 public:
  explicit CDeHissSimpleDialog(CWnd* pParent = nullptr);

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  int GetParameters(void* pParams) override;
  int SetParameters(void* pParams) override;

  CSliderWnd* ReductionSlider() { return &m_reduction; }
  CSliderWnd* HighAttenuationSlider() { return &m_high; }

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  CSliderWnd m_reduction;
  CSliderWnd m_high;
  double m_r = 0.5;
  double m_h = 0.6;
  // What the record gets: the record's own values until a slider moves
  // (a gain above 10 or a fraction the slider rounds survive a show and read).
  float m_fGain;
  int m_nCarving;
};
