// The DeClick processor's panels: the detailed panel (mode 0) with the
// smoothing, postfiltering and detection-threshold rows, the alarm length,
// frequency-selective declicking and the processing mode, and the simple
// panel (mode 1) with sensitivity and click size on two sliders.
// User-interface thread.
#pragma once

#include "declick/DeClick.h"
#include "panels/SProcParamsDialog.h"

// The template of the panels, registered by DeClickPanels.cpp.
inline constexpr int IDD_DECLICK = 25109;
inline constexpr int IDD_DECLICK_SIMPLE = 25125;

inline constexpr int IDC_DECLICK_ALARM = 1308, IDC_DECLICK_ALARM_SPIN = 1309, IDC_DECLICK_DEFAULT = 1310;
inline constexpr int IDC_DECLICK_FREQSEL = 1496, IDC_DECLICK_CUTOFF = 1497, IDC_DECLICK_CUTOFF_SPIN = 1495;
inline constexpr int IDC_DECLICK_MUSIC = 1265, IDC_DECLICK_SPEECH = 1266;
inline constexpr int IDC_DECLICK_SENSITIVITY_SLOT = 25205, IDC_DECLICK_CLICKSIZE_SLOT = 25206;

class CSPDeClickParamsDialog : public CSProcParamsDialog {
 public:
  explicit CSPDeClickParamsDialog(CWnd* pParent = nullptr);

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  // 0 while the alarm length or the cutoff holds text it cannot take.
  int GetParameters(void* pParams) override;
  int SetParameters(void* pParams) override;
  // From the panel's own timer too (no processor): follows the processing
  // state, which locks the frequency-selective switch during a run.
  void OnProcessingTimer(CSoundProcessor* pProcessor) override;

  // The three value rows: 0 smoothing, 1 postfiltering, 2 detection threshold.
  struct Row {
    int check, list, edit, bar;
    int index;     // list entry
    double value;  // what the record gets
    int pos;       // 0 … 60
    int on;        // the row's check
  };
  const Row& GetRow(int r) const { return m_rows[r]; }
  UINT_PTR GetTimerId() const { return m_nTimer; }

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
  void OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar) override;
  void OnTimer(UINT_PTR nIDEvent) override;

 private:
  void ScrollRule(int r, int pos);
  void ListRule(int r, int index);
  void ShowRow(int r);
  void ShowFreqSelective();
  bool TakeAlarm(bool mark);
  bool TakeCutoff(bool mark);
  void OnDefault();
  void OnCutoffSpin(bool up);

  Row m_rows[3];
  int m_nAlarmLength = 50;
  int m_nMode = -1;
  int m_bFreqSelective = 1;
  int m_nCutoff = 600;
  int m_bLastProcessing = -1;  // the processing state the controls were last set for
  int m_bGuard = 0;
  UINT_PTR m_nTimer = 0;
};

class CDeClickSimpleDialog : public CSProcParamsDialog {
 public:
  explicit CDeClickSimpleDialog(CWnd* pParent = nullptr);

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  int GetParameters(void* pParams) override;
  int SetParameters(void* pParams) override;

  CSliderWnd* SensitivitySlider() { return &m_sensitivity; }
  CSliderWnd* ClickSizeSlider() { return &m_clickSize; }

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  CSliderWnd m_sensitivity;
  CSliderWnd m_clickSize;
  double m_s = 0.0;
  double m_c = 0.0;
  // The record's values until their slider moves.
  float m_fThreshold;
  int m_nAlarmLength;
};
