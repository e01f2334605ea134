// The shift-pitch processor's panels: CSPShiftPitchParamsDialog (mode 0)
// shows the ratio as a percentage, as semitones and cents and on a bar, with
// the speech/music choice and the precision; CShiftPitchSimpleDialog (mode 1)
// has one slider for semitones and one for cents. User-interface thread.
#pragma once

#include "panels/SProcParamsDialog.h"
#include "rate/ShiftPitch.h"

// The template of the panels, registered by ShiftPitchPanels.cpp.
inline constexpr int IDD_SHIFT_PITCH = 410;
inline constexpr int IDD_SHIFT_PITCH_SIMPLE = 25210;

inline constexpr int IDC_PITCH_BAR = 1479;
inline constexpr int IDC_PITCH_PERCENT = 1480;
inline constexpr int IDC_PITCH_PERCENT_SPIN = 1481;
inline constexpr int IDC_PITCH_SPEECH = 1482;
inline constexpr int IDC_PITCH_MUSIC = 1483;
inline constexpr int IDC_PITCH_SEMITONES = 1485;
inline constexpr int IDC_PITCH_SEMITONES_SPIN = 1486;
inline constexpr int IDC_PITCH_CENTS = 1487;
inline constexpr int IDC_PITCH_CENTS_SPIN = 1488;
inline constexpr int IDC_PITCH_PRECISION = 1489;
inline constexpr int IDC_PITCH_PRECISION_SPIN = 1490;
inline constexpr int IDC_PITCH_SEMITONES_SLOT = 25212;
inline constexpr int IDC_PITCH_SEMITONES_LABEL = 25213;
inline constexpr int IDC_PITCH_CENTS_SLOT = 25214;
inline constexpr int IDC_PITCH_CENTS_LABEL = 25215;

class CSPShiftPitchParamsDialog : public CSProcParamsDialog {
 public:
  explicit CSPShiftPitchParamsDialog(CWnd* pParent = nullptr);

  BOOL OnInitDialog() override;
  int GetParameters(void* pParams) override;
  int SetParameters(void* pParams) override;

  double GetPercent() const { return m_dPitch; }
  int GetSemitones() const { return m_nSemitones; }
  int GetCents() const { return m_nCents; }

  // The common recomputation after the percentage (1480), semitones (1485)
  // or cents (1487) edit changed: an acceptable text sets the pitch, the
  // other fields and the bar follow; one that is not is marked and ignored.
  void ChangeShiftPitchParams(int nID);

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
  void OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar) override;

 private:
  // Members → controls; the edit nSkipID (the one being typed in) is left.
  void ShowValues(int nSkipID = 0);
  void SetRatio(double ratio);  // p, semitones and cents from a ratio
  // Semitones and cents as given, when together they stay within an octave
  // either way; false (nothing changed) otherwise.
  bool SetInterval(int semitones, int cents);
  void OnPrecisionChanged();

  CScrollBar m_pitchBar;
  double m_dPitch = 100.0;  // percent, kept unrounded (the edit shows it rounded)
  int m_nSemitones = 0;
  int m_nCents = 0;
  int m_nPrecision = 10;
  int m_bGuard = 0;  // set while the panel writes its own controls
  int m_bMusic = 1;
  double m_dRatio = 1.0;  // what the record gets: a shown record comes back unchanged
};

class CShiftPitchSimpleDialog : public CSProcParamsDialog {
 public:
  explicit CShiftPitchSimpleDialog(CWnd* pParent = nullptr);

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  int GetParameters(void* pParams) override;
  int SetParameters(void* pParams) override;

  CSliderWnd* SemitoneSlider() { return &m_semitones; }
  CSliderWnd* CentSlider() { return &m_cents; }
  double GetSemitones() const { return m_s; }
  double GetCents() const { return m_c; }

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  void ShowLabels();

  CSliderWnd m_semitones;
  CSliderWnd m_cents;
  double m_s = 0.0;
  double m_c = 0.0;
  double m_dRatio = 1.0;  // the record's own ratio until a slider moves
  CFont m_boldFont;
};
