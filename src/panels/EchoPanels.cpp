#include "panels/EchoPanels.h"

#include <algorithm>
#include <cmath>

#include "panels/PanelCatalog.h"
#include "panels/PanelMappings.h"
#include "panels/PanelTemplates.h"

using namespace panelmap;

namespace {

CDialog* makeEchoPanel(CSoundProcessor*, CWnd* pParent, int nMode) {
  switch (nMode) {
    case 0:
      return new CSPEchoParamsDialog(pParent);
    case 1:
      return new CEchoSimpleDialog(pParent);
    default:
      return nullptr;
  }
}

struct EchoPanelsRegistration {
  EchoPanelsRegistration() {
    RegisterParametersDialog("CEchoSoundProcessor", &makeEchoPanel);
    RegisterPanelCatalogEntry({"CEchoSoundProcessor", 0, "full",
                               "total, dry and wet gain, delay and decay as edits, spins and bars; high "
                               "frequency attenuation, buffer size, dry/reflections/tail switches"});
    RegisterPanelCatalogEntry(
        {"CEchoSoundProcessor", 1, "simple", "dry gain, wet gain, delay and decay time on four sliders"});
  }
} g_echoPanelsRegistration;

int fftIndex(int order) {
  for (int i = 0; i < 3; ++i)
    if (kEchoBufferOrders[i] == order) return i;
  return CB_ERR;
}

}  // namespace

// ---------------------------------------------------------------- full

CSPEchoParamsDialog::CSPEchoParamsDialog(CWnd* pParent)
    : CSProcParamsDialog(IDD_ECHO, pParent),
      m_rows{{IDC_ECHO_TOTAL, IDC_ECHO_TOTAL_SPIN, IDC_ECHO_TOTAL_BAR, 0, 500, 100, 1.0, 0.01},
             {IDC_ECHO_DRY, IDC_ECHO_DRY_SPIN, IDC_ECHO_DRY_BAR, 0, 200, 100, 1.0, 0.01},
             {IDC_ECHO_WET, IDC_ECHO_WET_SPIN, IDC_ECHO_WET_BAR, 0, 500, 100, 1.0, 0.01},
             {IDC_ECHO_DELAY, IDC_ECHO_DELAY_SPIN, IDC_ECHO_DELAY_BAR, 5, 100, 50, 50, 1},
             {IDC_ECHO_DECAY, IDC_ECHO_DECAY_SPIN, IDC_ECHO_DECAY_BAR, 100, 2000, 200, 200, 1}} {
  std::vector<ControlParameter> names;
  const char* const rowNames[] = {"gain", "dry", "wet", "delay", "decay"};
  for (int i = 0; i < 5; ++i)
    for (int id : {m_rows[i].edit, m_rows[i].spin, m_rows[i].bar}) names.push_back({id, rowNames[i]});
  for (int id : {IDC_ECHO_HF, IDC_ECHO_HF_SPIN, IDC_ECHO_HF_LIST}) names.push_back({id, "damping"});
  names.push_back({IDC_ECHO_BUFFER, "buffer"});
  names.push_back({IDC_ECHO_REFLECTIONS_ON, "early"});
  NameControls(std::move(names));
}

BOOL CSPEchoParamsDialog::OnInitDialog() {
  m_bGuard = 1;
  CSProcParamsDialog::OnInitDialog();
  m_bGuard = 0;
  for (const Row& r : m_rows)
    if (auto* bar = static_cast<CScrollBar*>(GetDlgItem(r.bar))) bar->SetScrollRange(r.lo, r.hi);
  UpdateData(FALSE);
  return TRUE;
}

void CSPEchoParamsDialog::ShowRow(const Row& r, bool edit) {
  if (edit) {
    m_bGuard = 1;
    SetDlgItemInt(r.edit, static_cast<UINT>(r.value));
    m_bGuard = 0;
    RemoveInvalidItem(r.edit);
  }
  if (auto* bar = static_cast<CScrollBar*>(GetDlgItem(r.bar))) bar->SetScrollPos(r.value);
}

void CSPEchoParamsDialog::SetRowValue(Row& r, int value) {
  r.value = value;
  r.exact = value * r.scale;
}

void CSPEchoParamsDialog::ShowDamping(bool edit) {
  if (auto* list = static_cast<CComboBox*>(GetDlgItem(IDC_ECHO_HF_LIST)))
    list->SetCurSel(EchoDampingIndex(m_dDamping));
  if (!edit) return;
  CString s;
  s.Format("%.2f", m_dDamping);
  m_bGuard = 1;
  SetDlgItemText(IDC_ECHO_HF, s);
  m_bGuard = 0;
  RemoveInvalidItem(IDC_ECHO_HF);
}

void CSPEchoParamsDialog::DoDataExchange(CDataExchange* pDX) {
  // Every user action reaches the members through its handler; only the
  // direction members → controls is an exchange.
  if (pDX->m_bSaveAndValidate || !GetDlgItem(IDC_ECHO_TOTAL)) return;
  for (const Row& r : m_rows) ShowRow(r, true);
  ShowDamping(true);
  static_cast<CComboBox*>(GetDlgItem(IDC_ECHO_BUFFER))->SetCurSel(fftIndex(m_nFFTOrder));
  CheckDlgButton(IDC_ECHO_DRY_ON, m_bDryOn ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(IDC_ECHO_REFLECTIONS_ON, m_bReflectionsOn ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(IDC_ECHO_TAIL_ON, m_bTailOn ? BST_CHECKED : BST_UNCHECKED);
}

int CSPEchoParamsDialog::GetParameters(void* pParams) {
  auto* rec = RecordAs<CEchoSoundProcessorParams>(pParams);
  if (!rec) return 0;
  rec->m_nDelay = static_cast<int>(m_rows[kDelay].exact);
  rec->m_nWindowEnd = m_bReflectionsOn ? 2 * rec->m_nDelay : rec->m_nDelay;
  rec->m_nDecay = static_cast<int>(m_rows[kDecay].exact);
  rec->m_dDryGain = m_rows[kDry].exact;
  rec->m_dWetGain = m_rows[kWet].exact;
  rec->m_dTotalGain = m_rows[kTotal].exact;
  rec->m_dDamping = m_dDamping;
  rec->m_bDryOn = m_bDryOn;
  rec->m_bReflectionsOn = m_bReflectionsOn;
  rec->m_bTailOn = m_bTailOn;
  rec->m_nFFTOrder = m_nFFTOrder;
  return 1;
}

int CSPEchoParamsDialog::SetParameters(void* pParams) {
  auto* rec = RecordAs<CEchoSoundProcessorParams>(pParams);
  if (!rec) return 0;
  const double values[kRows] = {rec->m_dTotalGain, rec->m_dDryGain, rec->m_dWetGain,
                                static_cast<double>(rec->m_nDelay), static_cast<double>(rec->m_nDecay)};
  for (int i = 0; i < kRows; ++i) {
    Row& r = m_rows[i];
    r.exact = values[i];
    // Gains show as whole percents, rounded: 0.29 shows 29, not 28.
    r.value = r.scale == 1 ? static_cast<int>(values[i]) : Percent(values[i]);
  }
  m_dDamping = rec->m_dDamping;
  m_nFFTOrder = rec->m_nFFTOrder;
  m_bDryOn = rec->m_bDryOn ? 1 : 0;
  m_bReflectionsOn = rec->m_bReflectionsOn ? 1 : 0;
  m_bTailOn = rec->m_bTailOn ? 1 : 0;
  if (IsWindow()) UpdateData(FALSE);
  return 1;
}

void CSPEchoParamsDialog::OnChangeRowEdit(Row& r) {
  CString text;
  GetDlgItemText(r.edit, text);
  int v = 0;
  if (!ParseInt(text, v) || v < r.lo || v > r.hi) {
    AddInvalidItem(r.edit);
    return;
  }
  RemoveInvalidItem(r.edit);
  SetRowValue(r, v);
  ShowRow(r, false);
  ParamsChanged();
}

void CSPEchoParamsDialog::OnChangeEchoHfEdit() {
  CString text;
  GetDlgItemText(IDC_ECHO_HF, text);
  double d = 0;
  if (!ParseDouble(text, d) || !EchoDampingValid(d)) {
    AddInvalidItem(IDC_ECHO_HF);
    return;
  }
  RemoveInvalidItem(IDC_ECHO_HF);
  m_dDamping = d;
  ShowDamping(false);
  ParamsChanged();
}

BOOL CSPEchoParamsDialog::OnCommand(WPARAM wParam, LPARAM) {
  const int id = LOWORD(wParam);
  const UINT code = HIWORD(wParam);
  if (code == EN_CHANGE) {
    if (m_bGuard || !IsInitialised()) return TRUE;
    if (id == IDC_ECHO_HF) {
      OnChangeEchoHfEdit();
      return TRUE;
    }
    for (Row& r : m_rows)
      if (r.edit == id) {
        OnChangeRowEdit(r);
        return TRUE;
      }
    return FALSE;
  }
  if (code == CBN_SELCHANGE && (id == IDC_ECHO_HF_LIST || id == IDC_ECHO_BUFFER)) {
    const int sel = static_cast<CComboBox*>(GetDlgItem(id))->GetCurSel();
    if (sel == CB_ERR) return TRUE;
    if (id == IDC_ECHO_HF_LIST) {
      m_dDamping = EchoDampingOfIndex(sel);
      ShowDamping(true);
    } else {
      m_nFFTOrder = kEchoBufferOrders[sel];
    }
    ParamsChanged();
    return TRUE;
  }
  if (code == BN_CLICKED &&
      (id == IDC_ECHO_DRY_ON || id == IDC_ECHO_REFLECTIONS_ON || id == IDC_ECHO_TAIL_ON)) {
    const int on = IsDlgButtonChecked(id) == BST_CHECKED ? 1 : 0;
    (id == IDC_ECHO_DRY_ON ? m_bDryOn : (id == IDC_ECHO_REFLECTIONS_ON ? m_bReflectionsOn : m_bTailOn)) = on;
    ParamsChanged();
    return TRUE;
  }
  return FALSE;
}

BOOL CSPEchoParamsDialog::OnNotify(WPARAM, LPARAM lParam, LRESULT* pResult) {
  const auto* nm = reinterpret_cast<const NMUPDOWN*>(lParam);
  if (!nm || nm->hdr.code != UDN_DELTAPOS) return FALSE;
  const int step = nm->iDelta < 0 ? 1 : -1;  // the up arrow (a negative delta) raises
  *pResult = 0;
  const int id = static_cast<int>(nm->hdr.idFrom);
  if (id == IDC_ECHO_HF_SPIN) {
    m_dDamping = std::clamp(std::round(m_dDamping * 100 + step) / 100, 0.1, 1.0);
    ShowDamping(true);
    ParamsChanged();
    return TRUE;
  }
  for (Row& r : m_rows)
    if (r.spin == id) {
      SetRowValue(r, std::clamp(r.value + step, r.lo, r.hi));
      ShowRow(r, true);
      ParamsChanged();
      return TRUE;
    }
  return FALSE;
}

void CSPEchoParamsDialog::OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar) {
  if (!pScrollBar) return;
  for (Row& r : m_rows) {
    if (r.bar != pScrollBar->GetDlgCtrlID()) continue;
    int v = std::clamp(r.value, r.lo, r.hi);
    // SB_LEFT goes to the bar's own start (5 ms for the delay, not 0).
    if (!ScrollMove(nSBCode, nPos, 10, r.lo, r.hi, v)) return;
    SetRowValue(r, std::clamp(v, r.lo, r.hi));
    ShowRow(r, true);
    ParamsChanged();
    return;
  }
}

// ---------------------------------------------------------------- simple

CEchoSimpleDialog::CEchoSimpleDialog(CWnd* pParent) : CSProcParamsDialog(IDD_ECHO_SIMPLE, pParent) {
  NameControls({{IDC_ECHO_SIMPLE_DRY, "dry", ValueLabelOf(IDC_ECHO_SIMPLE_DRY)},
                {IDC_ECHO_SIMPLE_WET, "wet", ValueLabelOf(IDC_ECHO_SIMPLE_WET)},
                {IDC_ECHO_SIMPLE_DELAY, "delay", ValueLabelOf(IDC_ECHO_SIMPLE_DELAY)},
                {IDC_ECHO_SIMPLE_DECAY, "decay", ValueLabelOf(IDC_ECHO_SIMPLE_DECAY)}},
               std::make_unique<CEchoSoundProcessorParams>());
  CEchoSoundProcessorParams defaults;
  SetParameters(&defaults);
}

CSliderWnd* CEchoSimpleDialog::Slider(int id) {
  switch (id) {
    case IDC_ECHO_SIMPLE_DRY:
      return &m_dry;
    case IDC_ECHO_SIMPLE_WET:
      return &m_wet;
    case IDC_ECHO_SIMPLE_DELAY:
      return &m_delay;
    case IDC_ECHO_SIMPLE_DECAY:
      return &m_decay;
    default:
      return nullptr;
  }
}

BOOL CEchoSimpleDialog::OnInitDialog() {
  CSProcParamsDialog::OnInitDialog();
  for (int id : {IDC_ECHO_SIMPLE_DRY, IDC_ECHO_SIMPLE_WET, IDC_ECHO_SIMPLE_DELAY, IDC_ECHO_SIMPLE_DECAY})
    ReplacePlaceholder(this, id, Slider(id), TRUE);
  UpdateData(FALSE);
  ShowValues();
  return TRUE;
}

void CEchoSimpleDialog::DoDataExchange(CDataExchange* pDX) {
  if (!m_dry.IsWindow()) return;
  CSliderWnd* sliders[] = {&m_dry, &m_wet, &m_delay, &m_decay};
  double* members[] = {&m_pDry, &m_pWet, &m_pDelay, &m_pDecay};
  for (int i = 0; i < 4; ++i) {
    if (pDX->m_bSaveAndValidate)
      *members[i] = sliders[i]->GetPos();
    else
      sliders[i]->SetPos(*members[i]);
  }
}

int CEchoSimpleDialog::GetParameters(void* pParams) {
  auto* rec = RecordAs<CEchoSoundProcessorParams>(pParams);
  if (!rec) return 0;
  rec->m_dDryGain = m_dDry;
  rec->m_dWetGain = m_dWet;
  rec->m_nDelay = m_nDelay;
  rec->m_nWindowEnd = m_nWindowEnd;
  rec->m_nDecay = m_nDecay;
  return 1;
}

int CEchoSimpleDialog::SetParameters(void* pParams) {
  auto* rec = RecordAs<CEchoSoundProcessorParams>(pParams);
  if (!rec) return 0;
  m_dDry = rec->m_dDryGain;
  m_dWet = rec->m_dWetGain;
  m_nDelay = rec->m_nDelay;
  m_nWindowEnd = rec->m_nWindowEnd;
  m_nDecay = rec->m_nDecay;
  m_pDry = m_dDry / 2;
  m_pWet = m_dWet / 5;
  m_pDelay = EchoDelayPos(m_nDelay);
  m_pDecay = EchoDecayPos(m_nDecay);
  UpdateData(FALSE);
  ShowValues();
  return 1;
}

BOOL CEchoSimpleDialog::OnCommand(WPARAM wParam, LPARAM) {
  const int id = LOWORD(wParam);
  CSliderWnd* slider = Slider(id);
  if (HIWORD(wParam) != 0 || !slider) return FALSE;
  UpdateData(TRUE);
  // Only the moved slider's fields change; the others keep the record's values.
  switch (id) {
    case IDC_ECHO_SIMPLE_DRY:
      m_dDry = 2 * m_pDry;
      break;
    case IDC_ECHO_SIMPLE_WET:
      m_dWet = 5 * m_pWet;
      break;
    case IDC_ECHO_SIMPLE_DELAY:
      m_nDelay = static_cast<int>(EchoDelayMs(m_pDelay));
      m_nWindowEnd = static_cast<int>(EchoWindowEndMs(m_pDelay));
      break;
    default:
      m_nDecay = static_cast<int>(EchoDecayMs(m_pDecay));
      break;
  }
  ShowValues();
  ParamsChanged();
  return TRUE;
}
