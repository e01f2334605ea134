// The equalizer's two panels: CSPEqualizerParamsDialog with the template's
// integer slider bars, which a host creates directly, and
// CEqualizerSliderPanel with the kit's 0…1 slider windows, which
// CEqualizerSoundProcessor::CreateParametersDialog gives for mode 0. Both
// show ten band sliders and a master slider, label the bands for the rate,
// offer the presets of zarnwin.eql and light "Clip" when the running
// equalizer produced full-scale samples. User-interface thread only.
#pragma once

#include "effects/Equalizer.h"
#include "effects/EqualizerPresets.h"
#include "panels/SProcParamsDialog.h"

inline constexpr int IDD_EQUALIZER = 25118;
// The slider panel's variant of the equalizer template.
inline constexpr int IDD_EQUALIZER_SLIDERS = 25119;

inline constexpr int IDC_EQ_BAND_FIRST = 101;     // slider bars 101…110
inline constexpr int IDC_EQ_MASTER = 211;         // master slider bar
inline constexpr int IDC_EQ_VALUE_FIRST = 1001;   // value labels 1001…1010
inline constexpr int IDC_EQ_MASTER_VALUE = 2011;  // master value label
inline constexpr int IDC_EQ_FREQ_FIRST = 2001;    // frequency labels 2001…2010
inline constexpr int IDC_EQ_FRAME_FIRST = 3001;   // band frames 3001…3010
inline constexpr int IDC_EQ_SFRAME_FIRST = 3101;  // the slider panel's band statics 3101…3110
inline constexpr int IDC_EQ_SLOT_FIRST = 5001;    // the slider panel's frames 5001…5010
inline constexpr int IDC_EQ_SLOT_MASTER = 25210;  // the slider panel's master frame
inline constexpr int IDC_EQ_CLIP = 2373;
inline constexpr int IDC_EQ_PRESETS = 1107;

// What both panels share: band count, presets, clip handling, labels.
class CEqualizerPanelBase : public CSProcParamsDialog {
 public:
  CEqualizerPanelBase(int templateId, CWnd* pParent) : CSProcParamsDialog(templateId, pParent) {}

  void SetFormat(tWAVEFORMATEX fmt) override;
  int GetBandCount() const { return m_nBandCount; }
  const CEqualizerPresets& GetPresets() const { return m_presets; }

 protected:
  // Loads zarnwin.eql into the presets combo; selects the first entry when
  // asked; disables the combo when there are none.
  void LoadPresets(bool selectFirst);
  // Shows the controls of the bands in use, hides and disables the others.
  void ShowBands(int count, int sliderFirst, int frameFirst, int valueFirst);
  // The frequency label text of band i at scale k.
  virtual CString FrequencyLabel(int band, double k) const = 0;
  // Applies the selected preset; takeMaster: the preset's master gain too.
  void OnPresetChanged(bool takeMaster);
  void OnClipClicked();
  // Clears the engine's flag when a clear was asked for; the engine or null.
  CEqualizerEngine* ClipEngine(CSoundProcessor* pProcessor);
  CButton* ClipIndicator() { return static_cast<CButton*>(GetDlgItem(IDC_EQ_CLIP)); }

  int m_nBandCount = kEqualizerMaxBands;
  CEqualizerPresets m_presets;
  bool m_bClearClip = false;
};

class CSPEqualizerParamsDialog : public CEqualizerPanelBase {
 public:
  explicit CSPEqualizerParamsDialog(CWnd* pParent = nullptr);

  BOOL OnInitDialog() override;
  int GetParameters(void* pParams) override;
  int SetParameters(void* pParams) override;
  // Lights the indicator when the engine clipped; it stays lit until clicked.
  void OnProcessingTimer(CSoundProcessor* pProcessor) override;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  CString FrequencyLabel(int band, double k) const override;
  void OnSlidbarPosChanged(int id, int position);

 private:
  int SliderPos(int id) const;
  void SetSliderPos(int id, int pos);
  CBitmapCheckBox m_clip{25001, 25002};
};

class CEqualizerSliderPanel : public CEqualizerPanelBase {
 public:
  explicit CEqualizerSliderPanel(CWnd* pParent = nullptr);

  BOOL OnInitDialog() override;
  int GetParameters(void* pParams) override;
  int SetParameters(void* pParams) override;
  // Shows whether the engine clipped during the last timer period.
  void OnProcessingTimer(CSoundProcessor* pProcessor) override;

  // Slider position 0…1 ↔ record value (bands: −v dB; master: dB).
  static int BandValue(double pos);
  static double BandPosition(int value);
  static int MasterValue(double pos);
  static double MasterPosition(int value);

  CSliderWnd* BandSlider(int i) { return &m_bands[i]; }
  CSliderWnd* MasterSlider() { return &m_master; }

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  CString FrequencyLabel(int band, double k) const override;

 private:
  // The dB over each slider, as the bars panel shows it.
  void ShowSliderValues();
  CSliderWnd m_bands[kEqualizerMaxBands];
  CSliderWnd m_master;
  CBitmapCheckBoxEx m_clip;
};
