// The reverb's panels: CSPEchoParamsDialog (mode 0) with every setting as
// an edit, a spin and a bar, the damping, the buffer size and the three
// parts of the sound; CEchoSimpleDialog (mode 1) with four sliders (dry
// gain, wet gain, delay, decay time). User-interface thread.
#pragma once

#include "effects/Echo.h"
#include "panels/SProcParamsDialog.h"

// The template of the panels, registered by EchoPanels.cpp.
inline constexpr int IDD_ECHO = 406;
inline constexpr int IDD_ECHO_SIMPLE = 25211;

inline constexpr int IDC_ECHO_TOTAL = 1474, IDC_ECHO_TOTAL_SPIN = 1475, IDC_ECHO_TOTAL_BAR = 1473;
inline constexpr int IDC_ECHO_DRY = 1466, IDC_ECHO_DRY_SPIN = 1467, IDC_ECHO_DRY_BAR = 1465;
inline constexpr int IDC_ECHO_WET = 1451, IDC_ECHO_WET_SPIN = 1455, IDC_ECHO_WET_BAR = 1450;
inline constexpr int IDC_ECHO_DELAY = 1457, IDC_ECHO_DELAY_SPIN = 1458, IDC_ECHO_DELAY_BAR = 1456;
inline constexpr int IDC_ECHO_DECAY = 1460, IDC_ECHO_DECAY_SPIN = 1461, IDC_ECHO_DECAY_BAR = 1459;
inline constexpr int IDC_ECHO_HF = 1470, IDC_ECHO_HF_SPIN = 1464, IDC_ECHO_HF_LIST = 4010;
inline constexpr int IDC_ECHO_BUFFER = 4011;
inline constexpr int IDC_ECHO_DRY_ON = 1468, IDC_ECHO_REFLECTIONS_ON = 1462, IDC_ECHO_TAIL_ON = 1469;
inline constexpr int IDC_ECHO_SIMPLE_DRY = 25214, IDC_ECHO_SIMPLE_WET = 25213, IDC_ECHO_SIMPLE_DELAY = 25215,
                     IDC_ECHO_SIMPLE_DECAY = 25216;

class CSPEchoParamsDialog : public CSProcParamsDialog {
 public:
  explicit CSPEchoParamsDialog(CWnd* pParent = nullptr);

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  int GetParameters(void* pParams) override;
  int SetParameters(void* pParams) override;

  // One row: the member shown in the edit and on the bar (percent or ms).
  struct Row {
    int edit, spin, bar;
    int lo, hi;
    int value;     // what the edit shows (the record's value rounded)
    double exact;  // what the record gets: the record's own value until the row is edited
    double scale;  // record = value × scale
  };
  const Row& GetRow(int i) const { return m_rows[i]; }
  double GetDamping() const { return m_dDamping; }

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
  void OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar) override;

 private:
  void ShowRow(const Row& r, bool edit);
  void SetRowValue(Row& r, int value);
  void ShowDamping(bool edit);
  void OnChangeRowEdit(Row& r);
  void OnChangeEchoHfEdit();

  enum { kTotal, kDry, kWet, kDelay, kDecay, kRows };
  Row m_rows[kRows];
  double m_dDamping = 0.25;
  int m_nFFTOrder = 12;
  int m_bDryOn = 1, m_bReflectionsOn = 1, m_bTailOn = 1;
  int m_bGuard = 0;
};

class CEchoSimpleDialog : public CSProcParamsDialog {
 public:
  explicit CEchoSimpleDialog(CWnd* pParent = nullptr);

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  int GetParameters(void* pParams) override;
  int SetParameters(void* pParams) override;

  CSliderWnd* Slider(int id);

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  CSliderWnd m_dry, m_wet, m_delay, m_decay;
  double m_pDry = 0.5, m_pWet = 0.2, m_pDelay = 0.5, m_pDecay = 0.1;
  // The record's values until their slider moves.
  double m_dDry, m_dWet;
  int m_nDelay, m_nWindowEnd, m_nDecay;
};
