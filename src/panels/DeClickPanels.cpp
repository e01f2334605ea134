/*
 * Builds the two DeClick panels, one detailed and one with two sliders, and registers their
 * templates and factory. Both carry settings between a CDeClickSoundProcessorParams record and the
 * controls: SetParameters copies the record into members and shows them with UpdateData(FALSE),
 * user events change the members and call ParamsChanged, and GetParameters writes the members
 * back. In the detailed panel m_bGuard keeps the panel's own writes to the alarm and cutoff fields
 * from being handled as typing.
 */
#include "panels/DeClickPanels.h"

#include <algorithm>
#include <cmath>

#include "panels/PanelCatalog.h"
#include "panels/PanelMappings.h"
#include "panels/PanelTemplates.h"

using namespace panelmap;

namespace {

// The modes have to match the catalog entries registered below; an unknown one gives null.
CDialog* makeDeClickPanel(CSoundProcessor*, CWnd* pParent, int nMode) {
  switch (nMode) {
    case 0:
      return new CSPDeClickParamsDialog(pParent);
    case 1:
      return new CDeClickSimpleDialog(pParent);
    default:
      return nullptr;
  }
}

CDialogTemplate declickTemplate() {
  using namespace paneltemplate;
  CDialogTemplate t{IDD_DECLICK, nullptr, "DeClick", 254, 118, {}};
  struct Row {
    int check, list, edit, bar;
    const char* text;
    short y;
    bool thresholdRow;
  };
  // The order has to agree with offIndex and normalIndex: "off" and "normal" are entries 0 and 3
  // in the first two rows, 5 and 2 in the threshold row.
  const std::vector<const char*> offFirst = {"off", "very small", "small", "normal", "large", "very large"};
  const std::vector<const char*> offLast = {"very small", "small", "normal", "large", "very large", "off"};
  // Rows 0 and 1 lie below the visible area, as the template has them.
  const Row rows[] = {{1253, 1254, 1255, 1256, "Smoo&thing", 130, false},
                      {1257, 1258, 1259, 1260, "&Postfiltering", 150, false},
                      {1261, 1262, 1263, 1264, "&Outlier detection", 18, true}};
  for (const Row& r : rows) {
    // The threshold row leaves V out of its check's style and puts a label in the same place. The
    // control exists all the same, so ShowRow can treat the three rows alike.
    t.items.push_back(
        {"BUTTON", r.text, r.check, (r.thresholdRow ? 0 : V) | WS_TABSTOP | BS_AUTOCHECKBOX, 7, r.y, 80, 10});
    if (r.thresholdRow) t.items.push_back(label("Detecti&on threshold:", 7, static_cast<short>(r.y + 1), 80));
    t.items.push_back(
        {"COMBOBOX", "", r.list, kDropList, 90, r.y, 70, 80, r.thresholdRow ? offLast : offFirst});
    t.items.push_back({"EDIT", "", r.edit, V | WS_DISABLED | ES_READONLY, 164, r.y, 30, 12});
    t.items.push_back({"SCROLLBAR", "", r.bar, kHScroll, 198, static_cast<short>(r.y + 1), 49, 10});
  }
  t.items.push_back(label("Ma&ximum length of detection alarms:", 7, 40, 139));
  t.items.push_back({"EDIT", "", 1308, V | WS_TABSTOP | ES_NUMBER, 148, 38, 28, 12});
  t.items.push_back({"msctls_updown32", "", 1309, kSpinInt, 176, 38, 10, 12});
  t.items.push_back({"BUTTON", "#@&Default", 1310, V | WS_TABSTOP | BS_PUSHBUTTON, 197, 37, 50, 14});
  t.items.push_back({"BUTTON", "Frequency selective declicking", -1, V | BS_GROUPBOX, 7, 58, 130, 54});
  t.items.push_back({"BUTTON", "Enable", 1496, kCheck, 14, 70, 60, 10});
  t.items.push_back(label("Cutoff frequency [Hz]", 14, 86, 78));
  t.items.push_back({"EDIT", "", 1497, V | WS_TABSTOP | ES_NUMBER, 94, 84, 30, 12});
  t.items.push_back({"msctls_updown32", "", 1495, kSpin, 124, 84, 10, 12});
  t.items.push_back({"BUTTON", "Processing mode:", -1, V | BS_GROUPBOX, 141, 58, 106, 54});
  t.items.push_back({"BUTTON", "&Music", 1265, kRadioFirst, 148, 72, 90, 10});
  t.items.push_back({"BUTTON", "Sp&eech and music", 1266, kRadio, 148, 88, 90, 10});
  return t;
}

CDialogTemplate declickSimpleTemplate() {
  using namespace paneltemplate;
  CDialogTemplate t{IDD_DECLICK_SIMPLE, nullptr, "DeClick", 180, 130, {}};
  sliderRow(t, "Sensitivity:", 25205, 8);
  sliderRow(t, "Click size:", 25206, 52);
  return t;
}

// The constructor runs during static initialisation, through the object defined with the type, so
// registration needs no call from elsewhere.
struct DeClickPanelsRegistration {
  DeClickPanelsRegistration() {
    RegisterDialogTemplate(declickTemplate());
    RegisterDialogTemplate(declickSimpleTemplate());
    RegisterParametersDialog("CDeClickSoundProcessor", &makeDeClickPanel);
    RegisterPanelCatalogEntry({"CDeClickSoundProcessor", 0, "full",
                               "detection threshold (smoothing and postfiltering rows below), maximum alarm "
                               "length, frequency-selective declicking with its cutoff, music or speech"});
    RegisterPanelCatalogEntry(
        {"CDeClickSoundProcessor", 1, "simple", "sensitivity and click size on two sliders"});
  }
} g_deClickPanelsRegistration;

// The "off" entry of a row's list.
int offIndex(int r) { return r < 2 ? 0 : 5; }
// The entry a row's check selects when ticked ("normal").
int normalIndex(int r) { return r < 2 ? 3 : 2; }

}  // namespace

// ---------------------------------------------------------------- detailed

CSPDeClickParamsDialog::CSPDeClickParamsDialog(CWnd* pParent)
    : CSProcParamsDialog(IDD_DECLICK, pParent),
      m_rows{{1253, 1254, 1255, 1256, -1, 0.05, 0, 1},
             {1257, 1258, 1259, 1260, -1, 0.2, 0, 1},
             {1261, 1262, 1263, 1264, -1, 3.5, 0, 1}} {
  // The list entry is derived from the scroll position, so the position comes first.
  for (int r = 0; r < 3; ++r) {
    m_rows[r].pos = DeClickScrollPos(r, m_rows[r].value);
    m_rows[r].index = DeClickListIndex(r, m_rows[r].pos);
  }
  // Controls that act on one setting share its name, such as the four of the smoothing row.
  NameControls({{1253, "smoothing"},
                {1254, "smoothing"},
                {1255, "smoothing"},
                {1256, "smoothing"},
                {1257, "postfilter"},
                {1258, "postfilter"},
                {1259, "postfilter"},
                {1260, "postfilter"},
                {1261, "detect"},
                {1262, "threshold"},
                {1263, "threshold"},
                {1264, "threshold"},
                {IDC_DECLICK_ALARM, "max-click"},
                {IDC_DECLICK_ALARM_SPIN, "max-click"},
                {IDC_DECLICK_DEFAULT, "max-click"},
                {IDC_DECLICK_FREQSEL, "split"},
                {IDC_DECLICK_CUTOFF, "cutoff"},
                {IDC_DECLICK_CUTOFF_SPIN, "cutoff"},
                {IDC_DECLICK_MUSIC, "mode"},
                {IDC_DECLICK_SPEECH, "mode"}});
}

BOOL CSPDeClickParamsDialog::OnInitDialog() {
  // Edit notifications sent during the base initialisation are dropped by OnCommand while the
  // guard is set.
  m_bGuard = 1;
  CSProcParamsDialog::OnInitDialog();
  m_bGuard = 0;
  for (const Row& row : m_rows)
    if (auto* bar = static_cast<CScrollBar*>(GetDlgItem(row.bar))) bar->SetScrollRange(0, 60);
  if (auto* spin = static_cast<CSpinButtonCtrl*>(GetDlgItem(IDC_DECLICK_ALARM_SPIN)))
    spin->SetRange32(1, 100);
  // This range is not in hertz: OnNotify cancels the spin's own move and OnCutoffSpin works out
  // the cutoff.
  if (auto* spin = static_cast<CSpinButtonCtrl*>(GetDlgItem(IDC_DECLICK_CUTOFF_SPIN)))
    spin->SetRange32(1, 100);
  UpdateData(FALSE);
  // OnTimer compares against this id and polls for the start or end of processing.
  m_nTimer = StartFreeTimer(this, 1000);
  return TRUE;
}

// Writes one row's members to its four controls, which must exist. A row that is off shows the
// "off" entry, an empty value and no scroll bar, while its stored value stays as it is.
void CSPDeClickParamsDialog::ShowRow(int r) {
  const Row& row = m_rows[r];
  const bool on = row.on != 0;
  CheckDlgButton(row.check, on ? BST_CHECKED : BST_UNCHECKED);
  static_cast<CComboBox*>(GetDlgItem(row.list))->SetCurSel(on ? row.index : offIndex(r));
  CString s;
  // Through float, the text is that of the value at the precision GetParameters stores.
  s.Format("%g", static_cast<double>(static_cast<float>(row.value)));
  SetDlgItemText(row.edit, on ? s : CString());
  if (auto* bar = static_cast<CScrollBar*>(GetDlgItem(row.bar))) {
    bar->SetScrollPos(row.pos);
    bar->EnableWindow(on);
    bar->ShowWindow(on ? SW_SHOW : SW_HIDE);
  }
  // The value edit is a display: shown with its row (the threshold's only below 30).
  const bool showEdit = on && (r < 2 || row.value < 30);
  GetDlgItem(row.edit)->ShowWindow(showEdit ? SW_SHOW : SW_HIDE);
}

// The check box is locked during processing, the cutoff field also while the box is clear. The
// result depends on IsProcessing, so OnProcessingTimer calls this again when that changes.
void CSPDeClickParamsDialog::ShowFreqSelective() {
  CheckDlgButton(IDC_DECLICK_FREQSEL, m_bFreqSelective ? BST_CHECKED : BST_UNCHECKED);
  const bool processing = IsProcessing() != 0;
  GetDlgItem(IDC_DECLICK_FREQSEL)->EnableWindow(!processing);
  GetDlgItem(IDC_DECLICK_CUTOFF)->EnableWindow(m_bFreqSelective && !processing);
}

void CSPDeClickParamsDialog::DoDataExchange(CDataExchange* pDX) {
  // An exchange before the controls exist leaves the members alone.
  if (!GetDlgItem(IDC_DECLICK_ALARM)) return;
  if (pDX->m_bSaveAndValidate) {
    // The typed fields: an unacceptable one fails the exchange (it is marked).
    const bool alarm = TakeAlarm(true);
    // Both fields are read before the test, so that two bad entries are both marked.
    const bool cutoff = TakeCutoff(true);
    if (!alarm || !cutoff) pDX->Fail();
    // The rows, the mode and the check box need no reading here: OnCommand and OnHScroll keep
    // their members current.
    return;
  }
  // Setting the edit texts sends EN_CHANGE; without the guard, merely showing a record would
  // announce a change.
  m_bGuard = 1;
  for (int r = 0; r < 3; ++r) ShowRow(r);
  SetDlgItemInt(IDC_DECLICK_ALARM, static_cast<UINT>(m_nAlarmLength));
  SetDlgItemInt(IDC_DECLICK_CUTOFF, static_cast<UINT>(m_nCutoff));
  // A record's value the fields cannot take is shown marked, as typed text would be.
  TakeAlarm(true);
  TakeCutoff(true);
  DDX_Radio(pDX, IDC_DECLICK_MUSIC, m_nMode);
  ShowFreqSelective();
  m_bGuard = 0;
}

// Takes over the typed length when it is a whole number from 1 to 100; otherwise the member keeps
// the last accepted value. Typing 150 into an empty field sets 1, then 15, and the third digit is
// refused, so 15 stays while the field is marked.
bool CSPDeClickParamsDialog::TakeAlarm(bool mark) {
  CString text;
  GetDlgItemText(IDC_DECLICK_ALARM, text);
  int v = 0;
  if (ParseInt(text, v) && v >= 1 && v <= 100) {
    m_nAlarmLength = v;
    RemoveInvalidItem(IDC_DECLICK_ALARM);
    return true;
  }
  if (mark) AddInvalidItem(IDC_DECLICK_ALARM);
  return false;
}

// Works like TakeAlarm, up to 5000. The arrows stop at 2000, so a higher cutoff comes from typing
// or from a record.
bool CSPDeClickParamsDialog::TakeCutoff(bool mark) {
  CString text;
  GetDlgItemText(IDC_DECLICK_CUTOFF, text);
  int v = 0;
  if (ParseInt(text, v) && v >= 1 && v <= 5000) {
    m_nCutoff = v;
    RemoveInvalidItem(IDC_DECLICK_CUTOFF);
    return true;
  }
  if (mark) AddInvalidItem(IDC_DECLICK_CUTOFF);
  return false;
}

// Returns 0 with the record untouched when RecordAs gives null or a typed field is refused.
int CSPDeClickParamsDialog::GetParameters(void* pParams) {
  auto* rec = RecordAs<CDeClickSoundProcessorParams>(pParams);
  if (!rec || !UpdateData(TRUE)) return 0;
  KALMANINITSTRUCT& k = rec->init;
  k.smoothing = static_cast<float>(m_rows[0].value);
  k.postfilterTolerance = static_cast<float>(m_rows[1].value);
  k.threshold = static_cast<float>(m_rows[2].value);
  // The record holds "off" flags, the inverse of the row's state; the values above are written
  // even for a row that is off.
  k.smoothingOff = m_rows[0].on ? 0 : 1;
  k.postfilterOff = m_rows[1].on ? 0 : 1;
  k.detectionOff = m_rows[2].on ? 0 : 1;
  // A negative mode means that no radio button is chosen, as in DDX_Radio; the record then keeps
  // its own.
  if (m_nMode >= 0) k.speechMode = static_cast<short>(m_nMode);
  k.maxAlarmLength = static_cast<unsigned short>(m_nAlarmLength);
  rec->freqSelective = m_bFreqSelective != 0;
  rec->cutoffHz = static_cast<float>(m_nCutoff);
  // The panel has no controls for the fields from here on, so they get these constants whatever
  // the record held.
  k.valid = 1;
  k.ignoreMarks = 1;
  k.reserved8 = 1;
  k.useRange = 0;
  k.secondOutput = 0;
  k.synthesisMode = 0;
  k.postfilterStepDown = -0.005f;
  k.postfilterStepUp = 0.0005f;
  k.preEmphasis = 0;
  return 1;
}

int CSPDeClickParamsDialog::SetParameters(void* pParams) {
  auto* rec = RecordAs<CDeClickSoundProcessorParams>(pParams);
  if (!rec) return 0;
  const KALMANINITSTRUCT& k = rec->init;
  const double values[3] = {k.smoothing, k.postfilterTolerance, k.threshold};
  // A row needs both a clear "off" flag and a positive value: a smoothing of 0 counts as off even
  // with smoothingOff at 0.
  const bool on[3] = {!k.smoothingOff && k.smoothing > 0, !k.postfilterOff && k.postfilterTolerance > 0,
                      !k.detectionOff && k.threshold > 0};
  for (int r = 0; r < 3; ++r) {
    Row& row = m_rows[r];
    // A row that is off (or below its first point) keeps the record's value:
    // a plain show and read changes nothing.
    row.value = values[r];
    row.pos = on[r] ? DeClickScrollPos(r, values[r]) : -1;
    row.on = row.pos >= 0;
    if (row.on) {
      row.index = DeClickListIndex(r, row.pos);
    } else {
      row.index = offIndex(r);
      row.pos = 0;
    }
  }
  m_nMode = k.speechMode;
  m_nAlarmLength = k.maxAlarmLength;
  m_bFreqSelective = rec->freqSelective ? 1 : 0;
  m_nCutoff = static_cast<int>(rec->cutoffHz);
  // Before the window exists only the members are set; OnInitDialog shows them later.
  if (IsWindow()) UpdateData(FALSE);
  return 1;
}

// Here the scroll position leads, and the value and list entry follow from it. A position of 63 is
// held at 60, the end of the range set in OnInitDialog. Moving the bar also turns the row on.
void CSPDeClickParamsDialog::ScrollRule(int r, int pos) {
  Row& row = m_rows[r];
  row.pos = std::clamp(pos, 0, 60);
  row.value = DeClickScrollValue(r, row.pos);
  row.index = DeClickListIndex(r, row.pos);
  row.on = 1;
  ShowRow(r);
}

// Here the list entry leads. DeClickListPoint turns it into an index into the row's points, which
// lie ten scroll positions apart: point 3 gives kDeClickPoints[r][3] and position 30. A negative
// result is the "off" entry.
void CSPDeClickParamsDialog::ListRule(int r, int index) {
  Row& row = m_rows[r];
  const int k = DeClickListPoint(r, index);
  if (k < 0) {
    row.on = 0;
    row.value = 100.0;
    row.index = offIndex(r);
  } else {
    row.on = 1;
    row.value = kDeClickPoints[r][k];
    row.pos = 10 * k;
    row.index = index;
  }
  ShowRow(r);
}

void CSPDeClickParamsDialog::OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar) {
  // Windows passes null for a window's own scroll bar, which belongs to no row.
  if (!pScrollBar) return;
  for (int r = 0; r < 3; ++r) {
    if (m_rows[r].bar != pScrollBar->GetDlgCtrlID()) continue;
    int pos = m_rows[r].pos;
    if (!ScrollMove(nSBCode, nPos, 5, pos)) return;
    ScrollRule(r, pos);
    ParamsChanged();
    return;
  }
}

BOOL CSPDeClickParamsDialog::OnCommand(WPARAM wParam, LPARAM) {
  const int id = LOWORD(wParam);
  const UINT code = HIWORD(wParam);
  if (code == EN_CHANGE) {
    // The event is consumed without reading the field: its text comes from the panel itself, or
    // initialisation is not finished.
    if (m_bGuard || !IsInitialised()) return TRUE;
    // Typed: an acceptable value is announced; the text is checked (and
    // marked) as it is typed.
    if (id == IDC_DECLICK_ALARM && TakeAlarm(true)) ParamsChanged();
    if (id == IDC_DECLICK_CUTOFF && TakeCutoff(true)) ParamsChanged();
    return id == IDC_DECLICK_ALARM || id == IDC_DECLICK_CUTOFF;
  }
  for (int r = 0; r < 3; ++r) {
    const Row& row = m_rows[r];
    if (id == row.list && code == CBN_SELCHANGE) {
      const int sel = static_cast<CComboBox*>(GetDlgItem(id))->GetCurSel();
      if (sel == CB_ERR) return TRUE;
      ListRule(r, sel);
      ParamsChanged();
      return TRUE;
    }
    if (id == row.check && code == BN_CLICKED) {
      // A tick goes through the same path as the list, so the two cannot disagree: ticking
      // smoothing selects entry 3, clearing it entry 0.
      ListRule(r, IsDlgButtonChecked(id) == BST_CHECKED ? normalIndex(r) : offIndex(r));
      ParamsChanged();
      return TRUE;
    }
  }
  if (code != BN_CLICKED) return FALSE;
  switch (id) {
    case IDC_DECLICK_FREQSEL:
      m_bFreqSelective = IsDlgButtonChecked(id) == BST_CHECKED;
      ShowFreqSelective();
      break;
    case IDC_DECLICK_DEFAULT:
      OnDefault();
      break;
    case IDC_DECLICK_MUSIC:
    case IDC_DECLICK_SPEECH:
      m_nMode = id == IDC_DECLICK_MUSIC ? 0 : 1;
      break;
    default:
      // An unknown button must not reach ParamsChanged below.
      return FALSE;
  }
  ParamsChanged();
  return TRUE;
}

// Resets the threshold, cutoff and alarm length only. The other settings pass through a temporary
// record, filled by GetParameters and shown again by SetParameters, and so keep the user's choice.
void CSPDeClickParamsDialog::OnDefault() {
  CDeClickSoundProcessorParams rec;
  if (!GetParameters(&rec)) {
    // The typed fields are replaced by the defaults anyway.
    SetDlgItemInt(IDC_DECLICK_ALARM, 50);
    SetDlgItemInt(IDC_DECLICK_CUTOFF, 600);
    // The first call stopped before it wrote anything; with acceptable texts in both fields it is
    // repeated to fetch the current settings.
    GetParameters(&rec);
  }
  rec.init.threshold = rec.freqSelective ? 3.2f : 3.5f;
  rec.cutoffHz = 600;
  rec.init.maxAlarmLength = 50;
  SetParameters(&rec);
}

void CSPDeClickParamsDialog::OnCutoffSpin(bool up) {
  CString text;
  GetDlgItemText(IDC_DECLICK_CUTOFF, text);
  int v = m_nCutoff;
  int typed = 0;
  // The step starts from the number in the field even when TakeCutoff refused it; the last
  // accepted cutoff serves only for text that is no number.
  if (ParseInt(text, typed)) v = typed;
  // Whole hundreds: 650 goes up to 700 and down to 600.
  int h = up ? static_cast<int>(std::floor(v / 100.0)) + 1
             : std::max(1, static_cast<int>(std::ceil(v / 100.0)) - 1);
  // The result stays within 100 and 2000: from 50 the down arrow gives 100, and from 5000 either
  // arrow gives 2000.
  m_nCutoff = std::min(100 * h, 2000);
  // The guard suppresses the EN_CHANGE of this write, so the change is announced once, at the end.
  // It also bypasses TakeCutoff, which is why the mark is removed by hand.
  m_bGuard = 1;
  SetDlgItemInt(IDC_DECLICK_CUTOFF, static_cast<UINT>(m_nCutoff));
  m_bGuard = 0;
  RemoveInvalidItem(IDC_DECLICK_CUTOFF);
  ParamsChanged();
}

BOOL CSPDeClickParamsDialog::OnNotify(WPARAM, LPARAM lParam, LRESULT* pResult) {
  auto* nm = reinterpret_cast<NMUPDOWN*>(lParam);
  if (!nm || nm->hdr.code != UDN_DELTAPOS) return FALSE;
  *pResult = 0;
  const bool up = nm->iDelta < 0;  // the up arrow gives a negative delta
  if (nm->hdr.idFrom == static_cast<UINT_PTR>(IDC_DECLICK_CUTOFF_SPIN)) {
    OnCutoffSpin(up);
    *pResult = 1;  // the spin's own position is not the cutoff's
    return TRUE;
  }
  if (nm->hdr.idFrom == static_cast<UINT_PTR>(IDC_DECLICK_ALARM_SPIN)) {
    // The spin writes its buddy itself: from the panel's length, up raising it.
    nm->iPos = m_nAlarmLength;
    // One step per notification, whatever step the control proposed.
    nm->iDelta = up ? 1 : -1;
    // The result of 0 lets the move happen; the buddy's new text then arrives as EN_CHANGE, where
    // TakeAlarm stores it.
    return TRUE;
  }
  return FALSE;
}

void CSPDeClickParamsDialog::OnProcessingTimer(CSoundProcessor*) {
  // Acts on a change of state only, so the controls are not rewritten at each tick.
  if (!IsWindow() || m_bLastProcessing == IsProcessing()) return;
  m_bLastProcessing = IsProcessing();
  ShowFreqSelective();
}

void CSPDeClickParamsDialog::OnTimer(UINT_PTR nIDEvent) {
  if (nIDEvent == m_nTimer) OnProcessingTimer(nullptr);
}

// ---------------------------------------------------------------- simple

CDeClickSimpleDialog::CDeClickSimpleDialog(CWnd* pParent)
    : CSProcParamsDialog(IDD_DECLICK_SIMPLE, pParent),
      m_fThreshold(static_cast<float>(DeClickThreshold(0.0))),
      m_nAlarmLength(DeClickAlarmLength(0.0)) {
  // Besides its own name and value label, each slider gives the name its setting has in the
  // detailed panel, "threshold" or "max-click".
  NameControls(
      {{IDC_DECLICK_SENSITIVITY_SLOT, "sensitivity", ValueLabelOf(IDC_DECLICK_SENSITIVITY_SLOT), "threshold"},
       {IDC_DECLICK_CLICKSIZE_SLOT, "click-size", ValueLabelOf(IDC_DECLICK_CLICKSIZE_SLOT), "max-click"}},
      std::make_unique<CDeClickSoundProcessorParams>());
}

BOOL CDeClickSimpleDialog::OnInitDialog() {
  CSProcParamsDialog::OnInitDialog();
  // The sliders become windows only here, and DoDataExchange does nothing before that, so the
  // explicit UpdateData has to follow.
  ReplacePlaceholder(this, IDC_DECLICK_SENSITIVITY_SLOT, &m_sensitivity, TRUE);
  ReplacePlaceholder(this, IDC_DECLICK_CLICKSIZE_SLOT, &m_clickSize, TRUE);
  UpdateData(FALSE);
  ShowValues();
  return TRUE;
}

void CDeClickSimpleDialog::DoDataExchange(CDataExchange* pDX) {
  if (!m_sensitivity.IsWindow() || !m_clickSize.IsWindow()) return;
  if (pDX->m_bSaveAndValidate) {
    // Only positions are read; OnCommand turns them into a threshold or an alarm length.
    m_s = m_sensitivity.GetPos();
    m_c = m_clickSize.GetPos();
  } else {
    m_sensitivity.SetPos(m_s);
    m_clickSize.SetPos(m_c);
  }
}

// Writes two fields and leaves the rest of the record as it was. They come from the stored values,
// not from the slider positions, which may be clamped: a threshold of 100 is returned as 100 until
// its slider is moved.
int CDeClickSimpleDialog::GetParameters(void* pParams) {
  auto* rec = RecordAs<CDeClickSoundProcessorParams>(pParams);
  if (!rec) return 0;
  rec->init.threshold = m_fThreshold;
  rec->init.maxAlarmLength = static_cast<unsigned short>(m_nAlarmLength);
  return 1;
}

int CDeClickSimpleDialog::SetParameters(void* pParams) {
  auto* rec = RecordAs<CDeClickSoundProcessorParams>(pParams);
  if (!rec) return 0;
  m_fThreshold = rec->init.threshold;
  m_nAlarmLength = rec->init.maxAlarmLength;
  // Shown clamped: a threshold below 3 or the 100 of "off" is a slider end.
  m_s = DeClickSensitivity(m_fThreshold);
  m_c = std::clamp(DeClickClickSize(m_nAlarmLength), 0.0, 1.0);
  UpdateData(FALSE);
  ShowValues();
  return 1;
}

BOOL CDeClickSimpleDialog::OnCommand(WPARAM wParam, LPARAM) {
  const int id = LOWORD(wParam);
  if (HIWORD(wParam) != 0 || (id != IDC_DECLICK_SENSITIVITY_SLOT && id != IDC_DECLICK_CLICKSIZE_SLOT))
    return FALSE;
  UpdateData(TRUE);
  // Only the moved slider's setting is recalculated. The other keeps its exact value, which a
  // round trip through its slider position could change.
  if (id == IDC_DECLICK_SENSITIVITY_SLOT)
    m_fThreshold = static_cast<float>(DeClickThreshold(m_s));
  else
    m_nAlarmLength = DeClickAlarmLength(m_c);
  ShowValues();
  ParamsChanged();
  return TRUE;
}
