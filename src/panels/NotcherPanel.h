// The notch comb's panel CSPNotcherParamsDialog (mode 0): fundamental
// frequency, bandwidth, multiplicity and the harmonic set, with typed values
// checked and unacceptable ones marked red. User-interface thread.
#pragma once

#include "effects/Notcher.h"
#include "panels/SProcParamsDialog.h"

// The template of the panel, registered by NotcherPanel.cpp.
inline constexpr int IDD_NOTCHER = 377;

inline constexpr int IDC_NOTCH_FREQUENCY = 1356;
inline constexpr int IDC_NOTCH_FREQUENCY_SPIN = 1360;
inline constexpr int IDC_NOTCH_BANDWIDTH = 1361;
inline constexpr int IDC_NOTCH_BANDWIDTH_SPIN = 1362;
inline constexpr int IDC_NOTCH_MULTIPLICITY = 1363;
inline constexpr int IDC_NOTCH_MULTIPLICITY_SPIN = 1364;
inline constexpr int IDC_NOTCH_ODD = 1359;
inline constexpr int IDC_NOTCH_EVEN = 1365;
inline constexpr int IDC_NOTCH_ALL = 1366;

class CSPNotcherParamsDialog : public CSProcParamsDialog {
 public:
  explicit CSPNotcherParamsDialog(CWnd* pParent = nullptr);

  BOOL OnInitDialog() override;
  // Controls → members: an acceptable field is taken and unmarked, one
  // that is not is marked and its member keeps its value. Members → controls.
  void DoDataExchange(CDataExchange* pDX) override;
  int GetParameters(void* pParams) override;
  int SetParameters(void* pParams) override;
  // The frequency's limit is half the new rate: a frequency at or above it is marked.
  void SetFormat(tWAVEFORMATEX fmt) override;

  double GetFrequency() const { return m_dFrequency; }
  double GetBandwidth() const { return m_dBandwidth; }
  int GetMultiplicity() const { return m_nMultiplicity; }
  int GetHarmonicSet() const { return m_nHarmonicSet; }

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

 private:
  void OnFrequencyChanged();
  void OnBandwidthChanged();
  void OnMultChanged();
  void OnDeltaposFrequencySpin(int step);
  void OnDeltaposBandwidthSpin(int step);
  // Reads one field: takes it when acceptable, marks it otherwise.
  bool TakeFrequency();
  bool TakeBandwidth();
  bool TakeMultiplicity();
  void ShowField(int nID);

  double m_dFrequency = 0;
  double m_dBandwidth = 0;
  int m_nMultiplicity = 0;
  int m_nHarmonicSet = -1;  // no button until a record is shown
  int m_bGuard = 0;         // set while the panel writes its own fields
};
