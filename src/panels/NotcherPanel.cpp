/*
 * Runs the comb filter dialog: three number fields with spin buttons and a group of three radio
 * buttons, registered at static initialisation. Typed text passes through a Take method, which
 * stores an acceptable value in its member and marks the field otherwise; ShowField writes the
 * members back as text. The members therefore hold the last accepted values, and GetParameters
 * copies those into the record. m_bGuard is set while the panel writes its own fields, so that
 * OnCommand does not treat the writes as typing.
 */
#include "panels/NotcherPanel.h"

#include <algorithm>
#include <cmath>

#include "panels/PanelCatalog.h"
#include "panels/PanelMappings.h"
#include "panels/PanelTemplates.h"

using namespace panelmap;

namespace {

CDialog* makeNotcherPanel(CSoundProcessor*, CWnd* pParent, int nMode) {
  return nMode == 0 ? new CSPNotcherParamsDialog(pParent) : nullptr;
}

// The numeric ids must equal the IDC_NOTCH constants that the dialog looks up. Each spin directly
// follows its edit because an auto-buddy spin attaches to the control created just before it.
CDialogTemplate notcherTemplate() {
  using namespace paneltemplate;
  CDialogTemplate t{IDD_NOTCHER, nullptr, "Comb filter:", 200, 80, {}};
  t.items.push_back({"BUTTON", "Comb filter:", -1, V | BS_GROUPBOX, 4, 2, 192, 74});
  struct Row {
    const char* text;
    const char* unit;
    int edit, spin;
    DWORD spinStyle;
  };
  const Row rows[] = {{"Frequency", "Hz", 1356, 1360, kSpin},
                      {"Bandwidth", "%", 1361, 1362, kSpin},
                      {"Multiplicity", "", 1363, 1364, kSpinInt}};
  // The rows land at y = 14, 31 and 48; the last edit ends at 60, inside the group box, whose
  // bottom is 2 + 74 = 76.
  short y = 14;
  for (const Row& r : rows) {
    t.items.push_back(label(r.text, 10, static_cast<short>(y + 2), 50));
    t.items.push_back({"EDIT", "", r.edit, V | WS_TABSTOP, 62, y, 44, 12});
    t.items.push_back({"msctls_updown32", "", r.spin, r.spinStyle, 106, y, 10, 12});
    t.items.push_back(label(r.unit, 120, static_cast<short>(y + 2), 16));
    y = static_cast<short>(y + 17);
  }
  // DDX_Radio counts buttons in creation order, not by id: Odd is 0, Even 1 and All 2. Reordering
  // them changes what m_nHarmonicSet means.
  t.items.push_back({"BUTTON", "Odd", 1359, kRadioFirst, 142, 14, 40, 10});
  t.items.push_back({"BUTTON", "Even", 1365, kRadio, 142, 30, 40, 10});
  t.items.push_back({"BUTTON", "All", 1366, kRadio, 142, 46, 40, 10});
  return t;
}

struct NotcherPanelRegistration {
  NotcherPanelRegistration() {
    RegisterDialogTemplate(notcherTemplate());
    RegisterParametersDialog("CNotcherSoundProcessor", &makeNotcherPanel);
    RegisterPanelCatalogEntry({"CNotcherSoundProcessor", 0, "full",
                               "comb filter: frequency (below half the rate), bandwidth, multiplicity, "
                               "odd, even or all harmonics"});
  }
} g_notcherPanelRegistration;

// Fifteen significant digits show 0.1 as "0.1" without binary rounding noise, and %g drops
// trailing zeros, so 440 shows as "440".
CString numberText(double v) {
  CString s;
  s.Format("%.15g", v);
  return s;
}

}  // namespace

CSPNotcherParamsDialog::CSPNotcherParamsDialog(CWnd* pParent) : CSProcParamsDialog(IDD_NOTCHER, pParent) {
  NameControls({{IDC_NOTCH_FREQUENCY, "freq"},
                {IDC_NOTCH_FREQUENCY_SPIN, "freq"},
                {IDC_NOTCH_BANDWIDTH, "width"},
                {IDC_NOTCH_BANDWIDTH_SPIN, "width"},
                {IDC_NOTCH_MULTIPLICITY, "count"},
                {IDC_NOTCH_MULTIPLICITY_SPIN, "count"},
                {IDC_NOTCH_ODD, "harmonics"},
                {IDC_NOTCH_EVEN, "harmonics"},
                {IDC_NOTCH_ALL, "harmonics"}});
}

BOOL CSPNotcherParamsDialog::OnInitDialog() {
  m_bGuard = 1;
  CSProcParamsDialog::OnInitDialog();
  m_bGuard = 0;
  const std::pair<int, int> ranges[] = {
      {IDC_NOTCH_FREQUENCY_SPIN, 30000}, {IDC_NOTCH_BANDWIDTH_SPIN, 100}, {IDC_NOTCH_MULTIPLICITY_SPIN, 100}};
  // These ranges do not decide what is accepted: the frequency spin goes to 30000 here, while
  // OnDeltaposFrequencySpin and TakeFrequency apply the limit from the sample rate.
  for (auto [id, top] : ranges)
    if (auto* spin = static_cast<CSpinButtonCtrl*>(GetDlgItem(id))) spin->SetRange32(1, top);
  return TRUE;
}

// The member changes only after both parsing and the range test succeed. At 44.1 kHz half the rate
// is 22050, so 22049 is taken, while 22050 marks the field and keeps the previous frequency.
bool CSPNotcherParamsDialog::TakeFrequency() {
  CString text;
  GetDlgItemText(IDC_NOTCH_FREQUENCY, text);
  double v = 0;
  // Before the host sets a format the rate is taken as 44.1 kHz.
  if (ParseDouble(text, v) && NotchFrequencyValid(v, GetSampleRate())) {
    m_dFrequency = v;
    RemoveInvalidItem(IDC_NOTCH_FREQUENCY);
    return true;
  }
  AddInvalidItem(IDC_NOTCH_FREQUENCY);
  return false;
}

bool CSPNotcherParamsDialog::TakeBandwidth() {
  CString text;
  GetDlgItemText(IDC_NOTCH_BANDWIDTH, text);
  double v = 0;
  // Both ends are included and fractions are allowed: 1, 2.5 and 100 are taken, 0.5 is marked.
  if (ParseDouble(text, v) && v >= 1.0 && v <= 100.0) {
    m_dBandwidth = v;
    RemoveInvalidItem(IDC_NOTCH_BANDWIDTH);
    return true;
  }
  AddInvalidItem(IDC_NOTCH_BANDWIDTH);
  return false;
}

bool CSPNotcherParamsDialog::TakeMultiplicity() {
  CString text;
  GetDlgItemText(IDC_NOTCH_MULTIPLICITY, text);
  int v = 0;
  if (ParseInt(text, v) && v >= 1 && v <= 100) {
    m_nMultiplicity = v;
    RemoveInvalidItem(IDC_NOTCH_MULTIPLICITY);
    return true;
  }
  AddInvalidItem(IDC_NOTCH_MULTIPLICITY);
  return false;
}

// Setting the text raises EN_CHANGE at once, before the call returns; without the guard OnCommand
// would report a change the user did not make. Any id other than frequency or bandwidth is handled
// as multiplicity.
void CSPNotcherParamsDialog::ShowField(int nID) {
  m_bGuard = 1;
  if (nID == IDC_NOTCH_FREQUENCY) {
    SetDlgItemText(nID, numberText(m_dFrequency));
    // A record is stored unchecked, so its frequency may be too high for the present rate; it is
    // still shown, but marked.
    if (NotchFrequencyValid(m_dFrequency, GetSampleRate()))
      RemoveInvalidItem(nID);
    else
      AddInvalidItem(nID);
  } else if (nID == IDC_NOTCH_BANDWIDTH) {
    SetDlgItemText(nID, numberText(m_dBandwidth));
    RemoveInvalidItem(nID);
  } else {
    CString s;
    s.Format("%d", m_nMultiplicity);
    SetDlgItemText(nID, s);
    RemoveInvalidItem(nID);
  }
  m_bGuard = 0;
}

void CSPNotcherParamsDialog::DoDataExchange(CDataExchange* pDX) {
  if (!GetDlgItem(IDC_NOTCH_FREQUENCY)) return;
  if (pDX->m_bSaveAndValidate) {
    // With no button checked the index stays −1 and the member keeps its earlier choice.
    int set = -1;
    DDX_Radio(pDX, IDC_NOTCH_ODD, set);
    if (set >= 0) m_nHarmonicSet = set;
    // The results are ignored on purpose of the exchange: a bad field is marked but does not make
    // UpdateData fail, so GetParameters can still deliver the other fields.
    TakeBandwidth();
    TakeFrequency();
    TakeMultiplicity();
  } else {
    for (int id : {IDC_NOTCH_FREQUENCY, IDC_NOTCH_BANDWIDTH, IDC_NOTCH_MULTIPLICITY}) ShowField(id);
    DDX_Radio(pDX, IDC_NOTCH_ODD, m_nHarmonicSet);
  }
}

int CSPNotcherParamsDialog::GetParameters(void* pParams) {
  auto* rec = RecordAs<CNotcherSoundProcessorParams>(pParams);
  if (!rec || !UpdateData(TRUE)) return 0;
  // Marked fields give their last accepted value; a panel that never had a
  // record leaves the record's own values.
  if (m_dFrequency > 0) rec->m_dFrequency = m_dFrequency;
  if (m_dBandwidth > 0) rec->m_dBandwidth = m_dBandwidth;
  if (m_nMultiplicity > 0) rec->m_nMultiplicity = m_nMultiplicity;
  // Zero is a real choice here, the first button, so −1 stands for unset, unlike the three numbers
  // above.
  if (m_nHarmonicSet >= 0) rec->m_nHarmonicSet = m_nHarmonicSet;
  return 1;
}

int CSPNotcherParamsDialog::SetParameters(void* pParams) {
  auto* rec = RecordAs<CNotcherSoundProcessorParams>(pParams);
  if (!rec) return 0;
  m_dFrequency = rec->m_dFrequency;
  m_dBandwidth = rec->m_dBandwidth;
  m_nMultiplicity = rec->m_nMultiplicity;
  m_nHarmonicSet = rec->m_nHarmonicSet;
  // The members are already stored, so a record given before the window exists is shown by a later
  // exchange to the controls.
  if (IsWindow()) UpdateData(FALSE);
  return 1;
}

void CSPNotcherParamsDialog::SetFormat(tWAVEFORMATEX fmt) {
  // The base class must take the format first, because the check below uses the new rate. A
  // frequency of 15000 is fine at 44100 Hz but marked at 22050 Hz, where the limit is 11025.
  CSProcParamsDialog::SetFormat(fmt);
  if (!IsWindow() || m_dFrequency <= 0) return;
  if (NotchFrequencyValid(m_dFrequency, GetSampleRate()))
    RemoveInvalidItem(IDC_NOTCH_FREQUENCY);
  else
    AddInvalidItem(IDC_NOTCH_FREQUENCY);
}

void CSPNotcherParamsDialog::OnFrequencyChanged() {
  if (TakeFrequency()) ParamsChanged();
}

void CSPNotcherParamsDialog::OnBandwidthChanged() {
  if (TakeBandwidth()) ParamsChanged();
}

void CSPNotcherParamsDialog::OnMultChanged() {
  if (TakeMultiplicity()) ParamsChanged();
}

void CSPNotcherParamsDialog::OnDeltaposFrequencySpin(int step) {
  CString text;
  GetDlgItemText(IDC_NOTCH_FREQUENCY, text);
  double v = 0;
  int f = static_cast<int>(m_dFrequency);
  // Stepping starts from the typed number even if it was marked, with its fraction cut off;
  // unreadable text falls back to the member. At 44.1 kHz a typed 30000 steps to 22049.
  if (ParseDouble(text, v) && v >= 1 && v < 50000) f = static_cast<int>(v);
  // The limit is half the rate (and 10 Hz): the spin stops at the last frequency the filter takes.
  const int top = static_cast<int>(GetSampleRate()) / 2 - 1;
  // The inner max keeps the upper bound from falling below 10, since std::clamp is undefined when
  // its bounds are reversed.
  f = std::clamp(f + step, 10, std::max(10, top));
  m_dFrequency = f;
  ShowField(IDC_NOTCH_FREQUENCY);
  if (TakeFrequency()) ParamsChanged();
}

void CSPNotcherParamsDialog::OnDeltaposBandwidthSpin(int step) {
  CString text;
  GetDlgItemText(IDC_NOTCH_BANDWIDTH, text);
  double v = 0;
  int b = static_cast<int>(m_dBandwidth);
  if (ParseDouble(text, v) && v >= 1 && v < 100) b = static_cast<int>(v);
  // The clamp guarantees an acceptable value, so it needs no second check. From 2.5, cut to 2, the
  // up arrow gives 3 and the down arrow 1.
  m_dBandwidth = std::clamp(b + step, 1, 100);
  ShowField(IDC_NOTCH_BANDWIDTH);
  ParamsChanged();
}

BOOL CSPNotcherParamsDialog::OnCommand(WPARAM wParam, LPARAM) {
  const int id = LOWORD(wParam);
  const UINT code = HIWORD(wParam);
  if (code == EN_CHANGE) {
    if (m_bGuard || !IsInitialised()) return TRUE;
    if (id == IDC_NOTCH_FREQUENCY)
      OnFrequencyChanged();
    else if (id == IDC_NOTCH_BANDWIDTH)
      OnBandwidthChanged();
    else if (id == IDC_NOTCH_MULTIPLICITY)
      OnMultChanged();
    else
      return FALSE;
    return TRUE;
  }
  if (code == BN_CLICKED && (id == IDC_NOTCH_ODD || id == IDC_NOTCH_EVEN || id == IDC_NOTCH_ALL)) {
    const int set = id == IDC_NOTCH_ODD ? kNotchOdd : (id == IDC_NOTCH_EVEN ? kNotchEven : kNotchAll);
    // Clicking the button already chosen reports nothing.
    if (set != m_nHarmonicSet) {
      m_nHarmonicSet = set;
      ParamsChanged();
    }
    return TRUE;
  }
  return FALSE;
}

BOOL CSPNotcherParamsDialog::OnNotify(WPARAM, LPARAM lParam, LRESULT* pResult) {
  auto* nm = reinterpret_cast<NMUPDOWN*>(lParam);
  if (!nm || nm->hdr.code != UDN_DELTAPOS) return FALSE;
  // The up arrow (a negative delta) raises the value.
  const int step = nm->iDelta < 0 ? 1 : -1;
  *pResult = 0;
  switch (static_cast<int>(nm->hdr.idFrom)) {
    case IDC_NOTCH_FREQUENCY_SPIN:
      OnDeltaposFrequencySpin(step);
      return TRUE;
    case IDC_NOTCH_BANDWIDTH_SPIN:
      OnDeltaposBandwidthSpin(step);
      return TRUE;
    case IDC_NOTCH_MULTIPLICITY_SPIN:
      // The spin writes its buddy itself: from the panel's value, one step up or down.
      nm->iPos = m_nMultiplicity;
      // The text the spin then writes raises EN_CHANGE, and OnMultChanged stores and reports it;
      // from 5 the up arrow gives 6.
      nm->iDelta = step;
      return TRUE;
    default:
      return FALSE;
  }
}
