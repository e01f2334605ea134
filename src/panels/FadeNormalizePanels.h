// The fade panel (fade-in and fade-out length on two sliders) and the
// normalize panel (the level on one slider), the panels of
// CFadeSoundProcessor and CNormalizeSoundProcessor for mode 0 (and of the
// equalizer for its modes 1 and 2). User-interface thread only.
#pragma once

#include "effects/FadeNormalize.h"
#include "panels/SProcParamsDialog.h"

inline constexpr int IDD_FADE = 25127;
inline constexpr int IDD_NORMALIZE = 25128;
inline constexpr int IDC_FADE_IN_SLOT = 25208;
inline constexpr int IDC_FADE_OUT_SLOT = 25209;
inline constexpr int IDC_NORMALIZE_SLOT = 25207;

// One slider's member: the record's value and the slider position it maps
// to. The position is shown clamped to what the slider can reach; until the
// user moves the slider, the record's value itself is kept, so showing a
// record and reading it back changes nothing (not even by rounding), and a
// value beyond the slider's end survives.
struct SliderMember {
  double value;    // in the record's units
  double toPos;    // position = value × toPos
  double fromPos;  // value = position × fromPos
  double Pos() const { return value * toPos; }
  void Set(double v) { value = v; }
  void Load(CSliderWnd& slider) const { slider.SetPos(Pos()); }
  void Save(const CSliderWnd& slider) {
    const double p = Pos();
    const double shown = p < 0.0 ? 0.0 : (p > 1.0 ? 1.0 : p);
    if (slider.GetPos() != shown) value = slider.GetPos() * fromPos;
  }
};

class CSPFadeParamsDialog : public CSProcParamsDialog {
 public:
  explicit CSPFadeParamsDialog(CWnd* pParent = nullptr);

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  int GetParameters(void* pParams) override;
  int SetParameters(void* pParams) override;

  CSliderWnd* FadeInSlider() { return &m_fadeIn; }
  CSliderWnd* FadeOutSlider() { return &m_fadeOut; }

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  SliderMember m_in{5.0, 0.1, 10.0};
  SliderMember m_out{5.0, 0.1, 10.0};
  CSliderWnd m_fadeIn;
  CSliderWnd m_fadeOut;
};

class CSPNormalizeParamsDialog : public CSProcParamsDialog {
 public:
  explicit CSPNormalizeParamsDialog(CWnd* pParent = nullptr);

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  int GetParameters(void* pParams) override;
  int SetParameters(void* pParams) override;

  CSliderWnd* LevelSlider() { return &m_level; }

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  SliderMember m_pos{1.0, 1.0, 1.0};
  CSliderWnd m_level;
};
