/*
 * Supplies two parameter panels for CDeHissSoundProcessor and registers their templates, factory
 * and catalog entries from a namespace-scope object at start-up. SetParameters copies a record
 * into dialog members, the controls show those members, and GetParameters writes them back. In the
 * full panel the command and scroll handlers update members directly, refresh dependent controls
 * and call ParamsChanged; gain value, bar position and coarse index must change together. The
 * simple panel reads its sliders in OnCommand but converts just the moved one, so the other
 * setting keeps its exact record value.
 */
#include "panels/DeHissPanels.h"

#include <cmath>

#include "panels/PanelCatalog.h"
#include "panels/PanelMappings.h"
#include "panels/PanelTemplates.h"

using namespace panelmap;

namespace {

// The mode numbers must match the catalog entries registered below: 0 is the full panel and 2 the
// simple one. Mode 1 has no panel here and gives nullptr like any other unknown mode.
CDialog* makeDeHissPanel(CSoundProcessor*, CWnd* pParent, int nMode) {
  switch (nMode) {
    case 0:
      return new CSPDeHissParamsDialog(-1, pParent);
    case 2:
      return new CDeHissSimpleDialog(pParent);
    default:
      return nullptr;
  }
}

CDialogTemplate dehissTemplate() {
  using namespace paneltemplate;
  CDialogTemplate t{IDD_DEHISS, nullptr, "DeHiss", 250, 132, {}};
  // The style in extra decides the visibility of the label and the list together: V is stripped
  // from kDropList and comes back only through extra. With extra 0 both controls are created but
  // stay hidden.
  auto row = [&](const char* text, int id, short y, std::vector<const char*> entries, DWORD extra = V) {
    t.items.push_back({"STATIC", text, -1, extra & V, 7, static_cast<short>(y + 2), 70, 8});
    t.items.push_back({"COMBOBOX", "", id, (kDropList & ~V) | extra, 80, y, 70, 80, std::move(entries)});
  };
  row("&Gain", 1267, 7, kSizesCap);
  t.items.push_back({"EDIT", "", 1268, V | ES_READONLY, 156, 7, 30, 12});
  t.items.push_back({"SCROLLBAR", "", 1269, kHScroll, 190, 8, 53, 10});
  row("Smoo&thing range", 1270, 25, kSizesCap);
  row("&Frame size", 1271, 43, kSizesCap);
  row("Freque&ncy carving", 1272, 61, {"None", "Very small", "Small", "Normal", "Large", "Very large"});
  // The hidden list must still be created, because DoDataExchange fetches IDC_DEHISS_OVERLAP and
  // calls SetCurSel on it without a null check.
  row("&Overlay", 1273, 79, kSizesCap, 0);  // hidden
  t.items.push_back({"BUTTON", "#@Default", 1103, V | WS_TABSTOP | BS_PUSHBUTTON, 193, 25, 50, 14});
  t.items.push_back({"BUTTON", "Dynamic noise reduction", -1, V | BS_GROUPBOX, 7, 79, 236, 46});
  t.items.push_back({"BUTTON", "Enable", 1498, kCheck, 14, 91, 50, 10});
  t.items.push_back(label("Noise floor", 70, 92, 56));
  // Entry order is part of the value mapping: OnCommand computes (sel + 1) * 100 and floorIndex
  // does the reverse, so the entries must stay in steps of 100 starting at 100.
  t.items.push_back({"COMBOBOX",
                     "",
                     1082,
                     kDropList,
                     128,
                     90,
                     40,
                     80,
                     {"100", "200", "300", "400", "500", "600", "700", "800", "900", "1000"}});
  t.items.push_back(label("Adaptation rate", 70, 110, 56));
  // Entry n stands for n * 10, both in OnCommand and in adaptIndex, so a new or reordered entry
  // needs both changed.
  t.items.push_back({"COMBOBOX",
                     "",
                     1086,
                     kDropList,
                     128,
                     108,
                     40,
                     80,
                     {"0", "10", "20", "30", "40", "50", "60", "70", "80", "90", "100"}});
  return t;
}

CDialogTemplate dehissSimpleTemplate() {
  using namespace paneltemplate;
  CDialogTemplate t{IDD_DEHISS_SIMPLE, nullptr, "DeHiss", 180, 90, {}};
  sliderRow(t, "Reduction rate:", 25206, 8);
  sliderRow(t, "High frequency attenuation:", 25207, 48);
  return t;
}

// The constructor of the global object does the registration during static initialisation, before
// any panel can be requested through the factory.
struct DeHissPanelsRegistration {
  DeHissPanelsRegistration() {
    RegisterDialogTemplate(dehissTemplate());
    RegisterDialogTemplate(dehissSimpleTemplate());
    RegisterParametersDialog("CDeHissSoundProcessor", &makeDeHissPanel);
    RegisterPanelCatalogEntry({"CDeHissSoundProcessor", 0, "full",
                               "gain on a coarse list and a 50-step bar, smoothing, frame size, frequency "
                               "carving, dynamic noise reduction with floor and adaptation rate"});
    RegisterPanelCatalogEntry({"CDeHissSoundProcessor", 2, "simple",
                               "reduction rate and high frequency attenuation on two sliders"});
  }
} g_deHissPanelsRegistration;

CComboBox* combo(CWnd* dlg, int id) { return static_cast<CComboBox*>(dlg->GetDlgItem(id)); }

// The list entry a dynamic value shows: floor 100 … 1000 in hundreds,
// adaptation 0 … 100 in tens; out of the list's range: none.
int floorIndex(double floor) { return static_cast<int>(std::trunc(floor)) / 100 - 1; }
int adaptIndex(double rate) { return static_cast<int>(std::trunc(rate)) / 10; }

}  // namespace

// ---------------------------------------------------------------- full

CSPDeHissParamsDialog::CSPDeHissParamsDialog(int templateId, CWnd* pParent)
    : CSProcParamsDialog(templateId == -1 ? IDD_DEHISS : templateId, pParent) {
  // The list, edit and bar share the name "gain" because they are three views of one setting.
  NameControls({{IDC_DEHISS_GAIN_LIST, "gain"},
                {IDC_DEHISS_GAIN_EDIT, "gain"},
                {IDC_DEHISS_GAIN_BAR, "gain"},
                {IDC_DEHISS_SMOOTHING, "smoothing"},
                {IDC_DEHISS_FRAME, "frame"},
                {IDC_DEHISS_CARVING, "carving"},
                {IDC_DEHISS_OVERLAP, "overlap"},
                {IDC_DEHISS_DYNAMIC, "dynamic"},
                {IDC_DEHISS_FLOOR, "floor"},
                {IDC_DEHISS_ADAPT, "adapt"}});
}

// The bar's range is set before UpdateData(FALSE) puts a position on it, since a scroll bar limits
// positions to its current range. Position and index are derived again from m_dGain, so a record
// set before the window existed is shown correctly.
BOOL CSPDeHissParamsDialog::OnInitDialog() {
  CSProcParamsDialog::OnInitDialog();
  m_gainBar.SetScrollRange(0, kDeHissGainCount - 1);
  m_nGainPos = DeHissGainPos(m_dGain);
  m_nGainIndex = m_nGainPos / 10;
  UpdateData(FALSE);
  return TRUE;
}

void CSPDeHissParamsDialog::DoDataExchange(CDataExchange* pDX) {
  // Stands before the direction test so that the bar is bound in an exchange of either direction.
  DDX_Control(pDX, IDC_DEHISS_GAIN_BAR, m_gainBar);
  // The members follow every user action through the handlers; reading the
  // controls back would only lose values the lists cannot show.
  if (pDX->m_bSaveAndValidate) return;
  combo(this, IDC_DEHISS_SMOOTHING)->SetCurSel(m_nSmoothing);
  combo(this, IDC_DEHISS_FRAME)->SetCurSel(m_nFrameSize);
  combo(this, IDC_DEHISS_CARVING)->SetCurSel(m_nCarving);
  combo(this, IDC_DEHISS_OVERLAP)->SetCurSel(m_nOverlap);
  ShowGainPos();
  // The check box shows the opposite of the member: checked means dynamic, that is m_bStatic 0.
  CheckDlgButton(IDC_DEHISS_DYNAMIC, m_bStatic ? BST_UNCHECKED : BST_CHECKED);
  // A floor of 550 gives 550 / 100 - 1 = 4 and selects "500", while 99 gives -1 and leaves the
  // list without a selection.
  combo(this, IDC_DEHISS_FLOOR)->SetCurSel(floorIndex(m_dNoiseFloor));
  combo(this, IDC_DEHISS_ADAPT)->SetCurSel(adaptIndex(m_dAdaptationRate));
  EnableDynamic();
}

void CSPDeHissParamsDialog::ShowGainPos() {
  combo(this, IDC_DEHISS_GAIN_LIST)->SetCurSel(m_nGainIndex);  // 5 (beyond 10.0): no entry
  if (m_gainBar.IsWindow()) m_gainBar.SetScrollPos(m_nGainPos);
  CString text;
  // The gain goes through float because that is the precision the record stores, so the edit shows
  // the value that GetParameters will deliver.
  text.Format("%g", static_cast<double>(static_cast<float>(m_dGain)));
  SetDlgItemText(IDC_DEHISS_GAIN_EDIT, text);
}

// Floor and adaptation rate can be edited only in dynamic mode. Their values are kept while
// disabled and are still written to the record.
void CSPDeHissParamsDialog::EnableDynamic() {
  for (int id : {IDC_DEHISS_FLOOR, IDC_DEHISS_ADAPT})
    if (CWnd* c = GetDlgItem(id)) c->EnableWindow(!m_bStatic);
}

void CSPDeHissParamsDialog::Processing(int bOn) {
  CSProcParamsDialog::Processing(bOn);
  for (int id : {IDC_DEHISS_FRAME, IDC_DEHISS_OVERLAP})
    if (CWnd* c = GetDlgItem(id)) c->EnableWindow(!bOn);
}

// Writes the members into the caller's record. The UpdateData(TRUE) call reads no settings back
// from the controls, as DoDataExchange returns early when saving.
int CSPDeHissParamsDialog::GetParameters(void* pParams) {
  auto* rec = RecordAs<CDeHissSoundProcessorParams>(pParams);
  if (!rec || !UpdateData(TRUE)) return 0;
  DeNoiseStruct& p = rec->m_Params;
  // A list without a choice (a record value it has no entry for) keeps the record's value.
  if (m_nSmoothing >= 0) p.nSmoothing = m_nSmoothing;
  if (m_nFrameSize >= 0) p.nFrameSize = m_nFrameSize;
  if (m_nOverlap >= 0) p.nOverlap = m_nOverlap;
  if (m_nCarving >= 0) p.nCarving = m_nCarving;
  p.fGain = static_cast<float>(m_dGain);
  // The index may be 5 when the gain lies beyond the table; it is written like that, next to the
  // exact gain.
  p.nGainIndex = m_nGainIndex;
  p.bStatic = m_bStatic != 0;
  p.dAdaptationRate = m_dAdaptationRate;
  p.dNoiseFloor = m_dNoiseFloor;
  // What a panel does not own: the file-mode fields.
  p.strOutputFile.Empty();
  p.bOpenExisting = 0;
  p.bInPlaceSelection = 0;
  p.pInputFile = nullptr;
  p.nSelStart = 0;
  p.nSelEnd = 0;
  p.bKeepOutputOpen = 0;
  p.nReservedB = 0;
  p.pfnProgress = nullptr;
  p.nNoiseShape = 0;
  p.bExternalNoise = 0;
  return 1;
}

// Works with or without a window: the members are always set, and the controls are refreshed only
// if they exist. The record's nGainIndex is not read; the index is recomputed from the gain so
// that the two cannot disagree.
int CSPDeHissParamsDialog::SetParameters(void* pParams) {
  auto* rec = RecordAs<CDeHissSoundProcessorParams>(pParams);
  if (!rec) return 0;
  const DeNoiseStruct& p = rec->m_Params;
  m_nSmoothing = p.nSmoothing;
  m_nFrameSize = p.nFrameSize;
  m_nOverlap = p.nOverlap;
  m_nCarving = p.nCarving;
  m_dGain = p.fGain;
  m_nGainPos = DeHissGainPos(m_dGain);
  m_nGainIndex = m_nGainPos / 10;
  m_bStatic = p.bStatic ? 1 : 0;
  m_dAdaptationRate = p.dAdaptationRate;
  m_dNoiseFloor = p.dNoiseFloor;
  if (IsWindow()) UpdateData(FALSE);
  return 1;
}

BOOL CSPDeHissParamsDialog::OnCommand(WPARAM wParam, LPARAM) {
  const int id = LOWORD(wParam);
  const UINT code = HIWORD(wParam);
  if (code == BN_CLICKED && id == IDC_DEHISS_DEFAULT) {
    OnDefault();
    return TRUE;
  }
  if (code == BN_CLICKED && id == IDC_DEHISS_DYNAMIC) {
    OnDynChanged();
    return TRUE;
  }
  if (code != CBN_SELCHANGE) return FALSE;
  // Dynamic settings shown as "no entry" must not be overwritten, so a notification without a
  // selection ends here and leaves the members as they are.
  const int sel = combo(this, id) ? combo(this, id)->GetCurSel() : CB_ERR;
  if (sel == CB_ERR) return FALSE;
  switch (id) {
    case IDC_DEHISS_GAIN_LIST:
      OnSelchangeGain();
      return TRUE;
    case IDC_DEHISS_SMOOTHING:
      m_nSmoothing = sel;
      break;
    case IDC_DEHISS_FRAME:
      m_nFrameSize = sel;
      break;
    case IDC_DEHISS_CARVING:
      m_nCarving = sel;
      break;
    case IDC_DEHISS_OVERLAP:
      m_nOverlap = sel;
      break;
    case IDC_DEHISS_FLOOR:
      // Entry 4 becomes (4 + 1) * 100 = 500, the reverse of floorIndex.
      m_dNoiseFloor = (sel + 1) * 100.0;
      break;
    case IDC_DEHISS_ADAPT:
      m_dAdaptationRate = sel * 10.0;
      break;
    default:
      return FALSE;
  }
  ParamsChanged();
  return TRUE;
}

// A coarse choice jumps to the bar position that DeHissCoarsePos assigns to it and takes the gain
// from the table there, replacing any finer value set with the bar.
void CSPDeHissParamsDialog::OnSelchangeGain() {
  const int choice = combo(this, IDC_DEHISS_GAIN_LIST)->GetCurSel();
  if (choice < 0) return;
  m_nGainPos = DeHissCoarsePos(choice);
  m_nGainIndex = choice;
  m_dGain = kDeHissGains[m_nGainPos];
  ShowGainPos();
  ParamsChanged();
}

void CSPDeHissParamsDialog::OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar) {
  if (!pScrollBar || pScrollBar->GetDlgCtrlID() != IDC_DEHISS_GAIN_BAR) return;
  int pos = m_nGainPos;
  if (!ScrollMove(nSBCode, nPos, 5, pos)) return;
  // The position indexes kDeHissGains, so it must be clamped first. A gain beyond the table starts
  // at position 50, and a move that would stay there or go higher lands on 49, the last table
  // entry.
  pos = pos < 0 ? 0 : (pos > kDeHissGainCount - 1 ? kDeHissGainCount - 1 : pos);
  m_nGainPos = pos;
  // Ten bar positions share one coarse entry: position 23 selects entry 2.
  m_nGainIndex = pos / 10;
  m_dGain = kDeHissGains[pos];
  ShowGainPos();
  ParamsChanged();
}

void CSPDeHissParamsDialog::OnDynChanged() {
  m_bStatic = IsDlgButtonChecked(IDC_DEHISS_DYNAMIC) == BST_CHECKED ? 0 : 1;
  EnableDynamic();
  ParamsChanged();
}

// Works on a temporary record filled from the current members, so overlap, noise floor, adaptation
// rate and the static or dynamic choice survive. SetParameters then derives the gain position and
// refreshes the controls, but does not report a change, hence the ParamsChanged call at the end.
void CSPDeHissParamsDialog::OnDefault() {
  CDeHissSoundProcessorParams rec;
  GetParameters(&rec);
  DeNoiseStruct& p = rec.m_Params;
  p.nSmoothing = 2;
  p.nFrameSize = 2;
  // The defaults depend on the mode: static gets carving "Normal" and gain 5, dynamic gets "Small"
  // and gain 4.
  p.nCarving = p.bStatic ? 3 : 2;
  p.fGain = p.bStatic ? 5.0f : 4.0f;
  SetParameters(&rec);
  ParamsChanged();
}

// ---------------------------------------------------------------- simple

CDeHissSimpleDialog::CDeHissSimpleDialog(CWnd* pParent)
    : CSProcParamsDialog(IDD_DEHISS_SIMPLE, pParent),
      m_fGain(static_cast<float>(DeHissGain(m_r))),
      m_nCarving(DeHissCarving(m_h)) {
  // The initial gain and carving are computed from m_r and m_h, which must therefore stay declared
  // before m_fGain and m_nCarving in the class.
  NameControls({{IDC_DEHISS_REDUCTION_SLOT, "reduction", ValueLabelOf(IDC_DEHISS_REDUCTION_SLOT)},
                {IDC_DEHISS_HF_SLOT, "hf", ValueLabelOf(IDC_DEHISS_HF_SLOT)}},
               std::make_unique<CDeHissSoundProcessorParams>());
}

BOOL CDeHissSimpleDialog::OnInitDialog() {
  CSProcParamsDialog::OnInitDialog();
  // Both sliders must exist before UpdateData(FALSE), because DoDataExchange does nothing while
  // either window is missing.
  ReplacePlaceholder(this, IDC_DEHISS_REDUCTION_SLOT, &m_reduction, TRUE);
  ReplacePlaceholder(this, IDC_DEHISS_HF_SLOT, &m_high, TRUE);
  UpdateData(FALSE);
  ShowValues();
  return TRUE;
}

void CDeHissSimpleDialog::DoDataExchange(CDataExchange* pDX) {
  // SetParameters calls UpdateData without checking for a window. This test makes that early call
  // harmless, and the positions wait in m_r and m_h for OnInitDialog.
  if (!m_reduction.IsWindow() || !m_high.IsWindow()) return;
  if (pDX->m_bSaveAndValidate) {
    m_r = m_reduction.GetPos();
    m_h = m_high.GetPos();
  } else {
    m_reduction.SetPos(m_r);
    m_high.SetPos(m_h);
  }
}

// Writes just the two settings this panel offers; the other fields of the caller's record stay as
// they were.
int CDeHissSimpleDialog::GetParameters(void* pParams) {
  auto* rec = RecordAs<CDeHissSoundProcessorParams>(pParams);
  if (!rec) return 0;
  rec->m_Params.fGain = m_fGain;
  rec->m_Params.nCarving = m_nCarving;
  return 1;
}

int CDeHissSimpleDialog::SetParameters(void* pParams) {
  auto* rec = RecordAs<CDeHissSoundProcessorParams>(pParams);
  if (!rec) return 0;
  m_fGain = rec->m_Params.fGain;
  m_nCarving = rec->m_Params.nCarving;
  // The slider positions are derived for display, while m_fGain and m_nCarving keep the record's
  // values, which a round trip through a slider could change.
  m_r = DeHissReduction(m_fGain);
  m_h = DeHissHighAttenuation(m_nCarving);
  UpdateData(FALSE);
  ShowValues();
  return 1;
}

BOOL CDeHissSimpleDialog::OnCommand(WPARAM wParam, LPARAM) {
  const int id = LOWORD(wParam);
  if (HIWORD(wParam) != 0 || (id != IDC_DEHISS_REDUCTION_SLOT && id != IDC_DEHISS_HF_SLOT)) return FALSE;
  // Reads both positions, but the branch below converts only the one whose slider sent the
  // message.
  UpdateData(TRUE);
  if (id == IDC_DEHISS_REDUCTION_SLOT)
    m_fGain = static_cast<float>(DeHissGain(m_r));
  else
    m_nCarving = DeHissCarving(m_h);
  ShowValues();
  ParamsChanged();
  return TRUE;
}
