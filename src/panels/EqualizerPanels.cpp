/*
 * Builds the equalizer's dialog template in two variants and runs the two panels that use them.
 * The controls themselves hold the settings: GetParameters reads a record out of them,
 * SetParameters writes one back, and rate and preset changes pass through that same pair. Bands
 * are stored as inverted dB, so +6 dB on a label is −6 in the record, while the master gain is
 * plain dB. A click that clears the clip lamp is only noted, and the next processing timer hands
 * it to the engine. A file-level object registers templates, factory and catalogue entries during
 * static initialization.
 */
#include "panels/EqualizerPanels.h"

#include <cmath>

#include "effects/FadeNormalize.h"
#include "panels/FadeNormalizePanels.h"
#include "panels/PanelCatalog.h"

namespace {

// Indexed by band. SetFormat labels only the first 8, 9 or 10 of these, each multiplied by its
// factor k.
constexpr double kFullPanelFreqs[kEqualizerMaxBands] = {31.5, 63,   125,  250,  500,
                                                        1000, 2000, 4000, 8000, 16000};
// Differs from the table above only in band 0, since this panel's labels are printed without
// decimals.
constexpr double kSliderPanelFreqs[kEqualizerMaxBands] = {32,   63,   125,  250,  500,
                                                          1000, 2000, 4000, 8000, 16000};

// A dB scale on the left, ten columns of band controls (the value in dB over
// each slider) and a master column; the presets and the clip indicator
// below them. Every slider runs from +15 dB at the top to −15 dB.
CDialogTemplate equalizerTemplate(bool sliderPanel) {
  CDialogTemplate t;
  t.id = sliderPanel ? IDD_EQUALIZER_SLIDERS : IDD_EQUALIZER;
  t.caption = "Equalizer";
  t.cx = 288;
  t.cy = 132;
  const DWORD vis = WS_VISIBLE;
  // The scale's marks sit where a thumb's centre is at +15, 0 and −15 dB.
  t.items.push_back({"STATIC", "dB", -1, vis | SS_RIGHT, 2, 7, 18, 8});
  t.items.push_back({"STATIC", "+15", -1, vis | SS_RIGHT, 2, 16, 18, 8});
  t.items.push_back({"STATIC", "0", -1, vis | SS_RIGHT, 2, 50, 18, 8});
  t.items.push_back({"STATIC", "-15", -1, vis | SS_RIGHT, 2, 84, 18, 8});
  constexpr short kFirst = 24;
  for (int i = 0; i < kEqualizerMaxBands; ++i) {
    // Columns are 21 units wide at a pitch of 22: band 0 starts at 24 and band 9 at 24 + 22 × 9 =
    // 222. The master column then starts at 250 and ends at 282, inside the width of 288.
    const short x = static_cast<short>(kFirst + 22 * i);
    t.items.push_back({"STATIC", "", (sliderPanel ? IDC_EQ_SFRAME_FIRST : IDC_EQ_FRAME_FIRST) + i,
                       vis | SS_ETCHEDFRAME, x, 4, 21, 104});
    t.items.push_back(
        {"STATIC", "0", IDC_EQ_VALUE_FIRST + i, vis | SS_CENTER, static_cast<short>(x + 1), 7, 19, 8});
    // The bars come straight from the template. The slider panel gets only a frame of the same
    // size here, which its OnInitDialog replaces with a slider window.
    if (sliderPanel)
      t.items.push_back(
          {"STATIC", "", IDC_EQ_SLOT_FIRST + i, vis | SS_BLACKFRAME, static_cast<short>(x + 4), 17, 13, 75});
    else
      t.items.push_back({kSliderBarClass, "0,15,0", IDC_EQ_BAND_FIRST + i, vis | WS_TABSTOP,
                         static_cast<short>(x + 4), 17, 13, 75});
    // Left empty because the text depends on the sample rate; SetFormat fills it in.
    t.items.push_back(
        {"STATIC", "", IDC_EQ_FREQ_FIRST + i, vis | SS_CENTER, static_cast<short>(x - 1), 96, 23, 8});
  }
  const short mx = kFirst + 22 * kEqualizerMaxBands + 6;
  t.items.push_back({"STATIC", "Master", -1, vis | SS_CENTER, mx, 96, 32, 8});
  t.items.push_back({"STATIC", "0", IDC_EQ_MASTER_VALUE, vis | SS_CENTER, mx, 7, 32, 8});
  if (sliderPanel)
    t.items.push_back({"STATIC", "", IDC_EQ_SLOT_MASTER, vis | SS_BLACKFRAME, mx + 9, 17, 13, 75});
  else
    t.items.push_back({kSliderBarClass, "0,15,0", IDC_EQ_MASTER, vis | WS_TABSTOP, mx + 9, 17, 13, 75});
  t.items.push_back({"STATIC", "&Presets:", -1, vis, kFirst, 116, 30, 8});
  // There must be no CBS_SORT here: OnPresetChanged uses the combo's index directly as the index
  // into m_presets, so the entries have to stay in loading order.
  t.items.push_back(
      {"COMBOBOX", "", IDC_EQ_PRESETS, vis | WS_TABSTOP | CBS_DROPDOWNLIST, kFirst + 32, 114, 150, 80});
  // The automatic check box flips its own state before BN_CLICKED arrives, which OnClipClicked
  // relies on.
  t.items.push_back({"BUTTON", "Clip", IDC_EQ_CLIP, vis | BS_AUTOCHECKBOX | BS_PUSHLIKE, mx, 113, 32, 13});
  return t;
}

// The command-line names of the bands, as the record's table has them.
constexpr const char* kBandNames[kEqualizerMaxBands] = {"band1", "band2", "band3", "band4", "band5",
                                                        "band6", "band7", "band8", "band9", "band10"};

// Pairs control ids with parameter names. The band ids must be consecutive from bandFirst, as band
// i is taken to be bandFirst + i.
std::vector<ControlParameter> equalizerNames(int bandFirst, int master) {
  std::vector<ControlParameter> names;
  for (int i = 0; i < kEqualizerMaxBands; ++i) names.push_back({bandFirst + i, kBandNames[i]});
  names.push_back({master, "master"});
  names.push_back({IDC_EQ_PRESETS, "preset"});
  return names;
}

// Modes 1 and 2 borrow the fade and normalize panels. An unknown mode gives null, and the bars
// panel has no mode here.
CDialog* makeEqualizerPanel(CSoundProcessor*, CWnd* pParent, int nMode) {
  switch (nMode) {
    case 0:
      return new CEqualizerSliderPanel(pParent);
    case 1:
      return new CSPFadeParamsDialog(pParent);
    case 2:
      return new CSPNormalizeParamsDialog(pParent);
    default:
      return nullptr;
  }
}

// The constructor does the work, so defining the one object below is enough to register everything
// before main needs it.
struct EqualizerPanelsRegistration {
  EqualizerPanelsRegistration() {
    RegisterDialogTemplate(equalizerTemplate(false));
    RegisterDialogTemplate(equalizerTemplate(true));
    RegisterParametersDialog("CEqualizerSoundProcessor", &makeEqualizerPanel);
    RegisterPanelCatalogEntry(
        {"CEqualizerSoundProcessor", 0, "full",
         "ten band sliders and a master slider (0…1 slider windows), presets, clip lamp"});
    RegisterPanelCatalogEntry({"CEqualizerSoundProcessor", 1, "fade",
                               "the fade panel, offered by the equalizer", nullptr, "CFadeSoundProcessor"});
    RegisterPanelCatalogEntry({"CEqualizerSoundProcessor", 2, "normalize",
                               "the normalize panel, offered by the equalizer", nullptr,
                               "CNormalizeSoundProcessor"});
    // Mode −1 would give null in makeEqualizerPanel, so this entry brings its own factory.
    RegisterPanelCatalogEntry(
        {"CEqualizerSoundProcessor", -1, "bars",
         "ten integer slider bars with dB labels and a master, presets with their master "
         "gain, clip indicator that stays lit",
         [](CWnd* parent) -> CDialog* { return new CSPEqualizerParamsDialog(parent); }});
  }
} g_equalizerPanelsRegistration;

}  // namespace

// ---------------------------------------------------------------- shared

void CEqualizerPanelBase::SetFormat(tWAVEFORMATEX fmt) {
  CSProcParamsDialog::SetFormat(fmt);
  const double fs = fmt.nSamplesPerSec;
  double k;
  // The band count drops with the rate so that the highest label stays below half of it: 8 bands
  // end at 4000 Hz for 11025 Hz, 9 at 8000 Hz for 22050 Hz. Rates between the steps scale the
  // labels: 8000 Hz gives 8 bands and k = 0.726, so the top label is about 2902 Hz. Above 44100 Hz
  // k stays 1.
  if (fs <= 11025) {
    m_nBandCount = 8;
    k = fs / 11025;
  } else if (fs <= 22050) {
    m_nBandCount = 9;
    k = fs / 22050;
  } else {
    m_nBandCount = 10;
    k = fs <= 44100 ? fs / 44100 : 1.0;
  }
  for (int i = 0; i < kEqualizerMaxBands; ++i)
    SetDlgItemText(IDC_EQ_FREQ_FIRST + i,
                   i < m_nBandCount ? TrimNumberText(FrequencyLabel(i, k)) : CString());
  // The round trip makes SetParameters show or hide bands for the new count. m_nBandCount must be
  // set before it, because both calls work from the member. GetParameters fills only the bands in
  // use, so sliders beyond the count take the values of a fresh record.
  CEqualizerSoundProcessorParams record;
  GetParameters(&record);
  record.m_nBandCount = static_cast<std::int16_t>(m_nBandCount);
  SetParameters(&record);
}

void CEqualizerPanelBase::LoadPresets(bool selectFirst) {
  ReadEqualizerPresets(GetEqualizerPresetsPath(), m_presets);
  auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_EQ_PRESETS));
  if (!combo) return;
  combo->ResetContent();
  for (const CString& name : m_presets.names) combo->AddString(name);
  // This only selects the entry; its values reach the sliders through OnPresetChanged.
  if (selectFirst && !m_presets.names.empty()) combo->SetCurSel(0);
  combo->EnableWindow(!m_presets.names.empty());
}

void CEqualizerPanelBase::ShowBands(int count, int sliderFirst, int frameFirst, int valueFirst) {
  for (int i = 0; i < kEqualizerMaxBands; ++i) {
    const bool on = i < count;
    for (int id : {sliderFirst + i, frameFirst + i, valueFirst + i, IDC_EQ_FREQ_FIRST + i}) {
      CWnd* c = GetDlgItem(id);
      if (!c) continue;
      c->ShowWindow(on ? SW_SHOW : SW_HIDE);
      c->EnableWindow(on);
    }
  }
}

void CEqualizerPanelBase::OnPresetChanged(bool takeMaster) {
  auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_EQ_PRESETS));
  const int i = combo ? combo->GetCurSel() : CB_ERR;
  if (i == CB_ERR) return;
  // Starting from the current settings keeps the master gain when takeMaster is false.
  CEqualizerSoundProcessorParams record;
  GetParameters(&record);
  if (!ApplyEqualizerPreset(m_presets, i, m_nBandCount, record, takeMaster)) return;
  SetParameters(&record);
  // Neither panel's SetParameters calls ParamsChanged, so the change has to be reported here.
  ParamsChanged();
}

void CEqualizerPanelBase::OnClipClicked() {
  CButton* clip = ClipIndicator();
  // Unchecked after the click means that a lit lamp was just put out. The engine is not at hand
  // here, so the request waits in m_bClearClip for ClipEngine.
  if (clip && clip->GetCheck() == BST_UNCHECKED) {
    m_bClearClip = true;
    clip->EnableWindow(FALSE);
  }
}

CEqualizerEngine* CEqualizerPanelBase::ClipEngine(CSoundProcessor* pProcessor) {
  // Gives null for a null pointer or another kind of processor; a pending clear then stays pending
  // until an equalizer engine turns up.
  auto* eq = dynamic_cast<CEqualizerSoundProcessor*>(pProcessor);
  CEqualizerEngine* engine = eq ? eq->GetEngine() : nullptr;
  // Clearing before the caller reads the flag keeps an old clip from lighting the lamp again right
  // after the click.
  if (engine && m_bClearClip) {
    engine->m_bClipDetected = 0;
    m_bClearClip = false;
  }
  return engine;
}

// ---------------------------------------------------------------- slider bars

CSPEqualizerParamsDialog::CSPEqualizerParamsDialog(CWnd* pParent)
    : CEqualizerPanelBase(IDD_EQUALIZER, pParent) {
  NameControls(equalizerNames(IDC_EQ_BAND_FIRST, IDC_EQ_MASTER));
}

BOOL CSPEqualizerParamsDialog::OnInitDialog() {
  m_clip.RealSubclassWindow(GetDlgItem(IDC_EQ_CLIP));
  CEqualizerPanelBase::OnInitDialog();
  m_clip.SetCheck(BST_UNCHECKED);
  m_clip.EnableWindow(FALSE);
  // One pass more than there are bands: the last one, i = 10, sets the range of the master bar.
  for (int i = 0; i <= kEqualizerMaxBands; ++i) {
    const int id = i < kEqualizerMaxBands ? IDC_EQ_BAND_FIRST + i : IDC_EQ_MASTER;
    if (CWnd* bar = GetDlgItem(id)) bar->SendMessage(SLBM_SETRANGE, SliderBarParam(-15), 15);
  }
  LoadPresets(false);
  return TRUE;
}

int CSPEqualizerParamsDialog::SliderPos(int id) const {
  CWnd* bar = GetDlgItem(id);
  return bar ? SliderBarPos(static_cast<std::uintptr_t>(bar->SendMessage(SLBM_GETPOS))) : 0;
}

void CSPEqualizerParamsDialog::SetSliderPos(int id, int pos) {
  if (CWnd* bar = GetDlgItem(id)) bar->SendMessage(SLBM_SETPOS, SliderBarParam(pos), 3);
  // Band labels lie 900 above their bars (101 → 1001, 110 → 1010); the master's label does not
  // follow that rule.
  const int label = id == IDC_EQ_MASTER ? IDC_EQ_MASTER_VALUE : id + 900;
  // Reads the position back, so the label shows what the bar really holds. The sign turns because
  // the bar holds inverted dB: position −6 reads as 6.
  SetDlgItemInt(label, static_cast<UINT>(-SliderPos(id)));
}

int CSPEqualizerParamsDialog::GetParameters(void* pParams) {
  auto* p = RecordAs<CEqualizerSoundProcessorParams>(pParams);
  if (!p) return 0;
  p->m_nBandCount = static_cast<std::int16_t>(m_nBandCount);
  // Entries beyond the band count are left as the caller had them.
  for (int i = 0; i < m_nBandCount; ++i)
    p->m_nBandValues[i] = static_cast<std::int16_t>(SliderPos(IDC_EQ_BAND_FIRST + i));
  p->m_nMasterGain = static_cast<std::int16_t>(-SliderPos(IDC_EQ_MASTER));
  return 1;
}

int CSPEqualizerParamsDialog::SetParameters(void* pParams) {
  auto* p = RecordAs<CEqualizerSoundProcessorParams>(pParams);
  if (!p) return 0;
  // Sets all ten bars, hidden ones included. The record's own band count is ignored; the rate
  // given to SetFormat decides which bands show.
  for (int i = 0; i < kEqualizerMaxBands; ++i) SetSliderPos(IDC_EQ_BAND_FIRST + i, p->m_nBandValues[i]);
  SetSliderPos(IDC_EQ_MASTER, -p->m_nMasterGain);
  ShowBands(m_nBandCount, IDC_EQ_BAND_FIRST, IDC_EQ_FRAME_FIRST, IDC_EQ_VALUE_FIRST);
  return 1;
}

void CSPEqualizerParamsDialog::OnProcessingTimer(CSoundProcessor* pProcessor) {
  CEqualizerEngine* engine = ClipEngine(pProcessor);
  // There is no branch that puts the lamp out, and the engine's flag is not reset here, so one
  // clip keeps it lit until the user clicks.
  if (engine && engine->m_bClipDetected) {
    m_clip.SetCheck(BST_CHECKED);
    m_clip.EnableWindow(TRUE);
  }
}

CString CSPEqualizerParamsDialog::FrequencyLabel(int band, double k) const {
  CString s;
  // Only band 0 needs a decimal, for 31.5.
  s.Format(band == 0 ? "%.1f" : "%.0f", k * kFullPanelFreqs[band]);
  return s;
}

void CSPEqualizerParamsDialog::OnSlidbarPosChanged(int id, int position) {
  const int label = id == IDC_EQ_MASTER ? IDC_EQ_MASTER_VALUE : id + 900;
  SetDlgItemInt(label, static_cast<UINT>(-position));
  ParamsChanged();
}

LRESULT CSPEqualizerParamsDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // The bar's message carries the position in wParam and the control id in the high word of
  // lParam.
  if (message == SLBM_POSCHANGED) {
    OnSlidbarPosChanged(HIWORD(static_cast<std::uintptr_t>(lParam)), SliderBarPos(wParam));
    return 0;
  }
  return CEqualizerPanelBase::WindowProc(message, wParam, lParam);
}

BOOL CSPEqualizerParamsDialog::OnCommand(WPARAM wParam, LPARAM) {
  if (LOWORD(wParam) == IDC_EQ_PRESETS && HIWORD(wParam) == CBN_SELCHANGE) {
    // This panel takes over the preset's master gain as well; the slider panel passes false and
    // keeps its own.
    OnPresetChanged(true);
    return TRUE;
  }
  if (LOWORD(wParam) == IDC_EQ_CLIP && HIWORD(wParam) == BN_CLICKED) {
    OnClipClicked();
    return TRUE;
  }
  return FALSE;
}

// ---------------------------------------------------------------- slider windows

CEqualizerSliderPanel::CEqualizerSliderPanel(CWnd* pParent)
    : CEqualizerPanelBase(IDD_EQUALIZER_SLIDERS, pParent) {
  NameControls(equalizerNames(IDC_EQ_SLOT_FIRST, IDC_EQ_SLOT_MASTER));
}

void CEqualizerSliderPanel::ShowSliderValues() {
  for (int i = 0; i < kEqualizerMaxBands; ++i)
    SetDlgItemInt(IDC_EQ_VALUE_FIRST + i, static_cast<UINT>(-BandValue(m_bands[i].GetPos())));
  SetDlgItemInt(IDC_EQ_MASTER_VALUE, static_cast<UINT>(MasterValue(m_master.GetPos())));
}

// Truncation goes toward zero: position 0.25 gives −7.5 and so −7, shown as 7 dB. Positions from
// just above 14/30 to just below 16/30 therefore count as 0 dB.
int CEqualizerSliderPanel::BandValue(double pos) { return static_cast<int>(std::trunc(pos * 30 - 15)); }
// Expects −15…15, as nothing is clamped: −6 gives 9/30 = 0.3, and a value outside that range gives
// a position outside 0…1.
double CEqualizerSliderPanel::BandPosition(int value) { return (value + 15) / 30.0; }
// The master is dB as it is while the bands are inverted dB: the master runs
// the other way, so that one slider direction means boost for all of them.
int CEqualizerSliderPanel::MasterValue(double pos) { return -static_cast<int>(std::trunc(pos * 30 - 15)); }
double CEqualizerSliderPanel::MasterPosition(int value) { return (15 - value) / 30.0; }

BOOL CEqualizerSliderPanel::OnInitDialog() {
  m_clip.LoadBitmaps(25207, 25206, 25205, 25205);
  m_clip.RealSubclassWindow(GetDlgItem(IDC_EQ_CLIP));
  CEqualizerPanelBase::OnInitDialog();
  m_clip.SetCheck(BST_UNCHECKED);
  m_clip.EnableWindow(FALSE);
  LoadPresets(true);
  for (int i = 0; i < kEqualizerMaxBands; ++i) {
    ReplacePlaceholder(this, IDC_EQ_SLOT_FIRST + i, &m_bands[i], TRUE);
    // The middle is 0 dB. The preset selected above is not applied, so the panel opens flat.
    m_bands[i].SetPos(0.5);
  }
  ReplacePlaceholder(this, IDC_EQ_SLOT_MASTER, &m_master, TRUE);
  m_master.SetPos(0.5);
  ShowSliderValues();
  return TRUE;
}

int CEqualizerSliderPanel::GetParameters(void* pParams) {
  auto* p = RecordAs<CEqualizerSoundProcessorParams>(pParams);
  if (!p) return 0;
  p->m_nBandCount = static_cast<std::int16_t>(m_nBandCount);
  for (int i = 0; i < m_nBandCount; ++i)
    p->m_nBandValues[i] = static_cast<std::int16_t>(BandValue(m_bands[i].GetPos()));
  p->m_nMasterGain = static_cast<std::int16_t>(MasterValue(m_master.GetPos()));
  return 1;
}

int CEqualizerSliderPanel::SetParameters(void* pParams) {
  auto* p = RecordAs<CEqualizerSoundProcessorParams>(pParams);
  if (!p) return 0;
  for (int i = 0; i < kEqualizerMaxBands; ++i) m_bands[i].SetPos(BandPosition(p->m_nBandValues[i]));
  m_master.SetPos(MasterPosition(p->m_nMasterGain));
  // The labels are computed from the slider positions, so the sliders have to be set first.
  ShowSliderValues();
  ShowBands(m_nBandCount, IDC_EQ_SLOT_FIRST, IDC_EQ_SFRAME_FIRST, IDC_EQ_VALUE_FIRST);
  return 1;
}

void CEqualizerSliderPanel::OnProcessingTimer(CSoundProcessor* pProcessor) {
  CEqualizerEngine* engine = ClipEngine(pProcessor);
  // Reading and clearing in one atomic step loses no clip that the engine reports in between. The
  // lamp thus goes out by itself after a period without clipping, and keeps its state when there
  // is no engine.
  if (engine) m_clip.SetCheck(engine->m_bClipDetected.exchange(0) ? BST_CHECKED : BST_UNCHECKED);
}

CString CEqualizerSliderPanel::FrequencyLabel(int band, double k) const {
  const double v = k * kSliderPanelFreqs[band];
  CString s;
  if (v < 1000)
    s.Format("%.0f", v);
  else
    s.Format("%dk", static_cast<int>(v * 0.001));
  return s;
}

BOOL CEqualizerSliderPanel::OnCommand(WPARAM wParam, LPARAM) {
  const int id = LOWORD(wParam);
  const UINT code = HIWORD(wParam);
  if (id == IDC_EQ_PRESETS && code == CBN_SELCHANGE) {
    OnPresetChanged(false);
    return TRUE;
  }
  if (id == IDC_EQ_CLIP && code == BN_CLICKED) {
    OnClipClicked();
    return TRUE;
  }
  // The slider windows report a move with code 0 under the ids of the slots they replaced. The
  // labels are refreshed first, then the change is reported.
  if (code == 0 && ((id >= IDC_EQ_SLOT_FIRST && id < IDC_EQ_SLOT_FIRST + kEqualizerMaxBands) ||
                    id == IDC_EQ_SLOT_MASTER)) {
    ShowSliderValues();
    ParamsChanged();
    return TRUE;
  }
  return FALSE;
}
