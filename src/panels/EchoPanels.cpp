/*
 * Supplies the full and the simple parameter panel for CEchoSoundProcessor and registers their
 * templates, factory and catalog entries from a namespace-scope object at start-up. SetParameters
 * loads a record into members, the controls show them, and GetParameters writes them back. In the
 * full panel five identical rows tie an edit, a spin and a scroll bar to one value, and a guard
 * flag keeps the panel's own edit updates from being taken for typing. The simple panel maps
 * slider positions to gains and times, and converts only the slider that moved. User changes end
 * in ParamsChanged.
 */
#include "panels/EchoPanels.h"

#include <algorithm>
#include <cmath>

#include "panels/PanelCatalog.h"
#include "panels/PanelMappings.h"
#include "panels/PanelTemplates.h"

using namespace panelmap;

namespace {

// The modes must match the catalog entries below: 0 is the full panel and 1 the simple one. Any
// other mode gives nullptr.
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

CDialogTemplate echoTemplate() {
  using namespace paneltemplate;
  CDialogTemplate t{IDD_ECHO, nullptr, "Reverb", 250, 150, {}};
  struct Row {
    const char* text;
    const char* unit;
    int edit, spin, bar;
  };
  const Row rows[] = {{"Total gain", "%", 1474, 1475, 1473},
                      {"Dry gain", "%", 1466, 1467, 1465},
                      {"Wet gain", "%", 1451, 1455, 1450},
                      {"Delay", "ms", 1457, 1458, 1456},
                      {"Decay", "ms", 1460, 1461, 1459}};
  // Rows are 17 units apart, so the five rows start at 7, 24, 41, 58 and 75, and the damping line
  // follows at 92. Adding a row pushes down what follows and needs a taller template than 150.
  short y = 7;
  for (const Row& r : rows) {
    t.items.push_back(label(r.text, 7, static_cast<short>(y + 2), 50));
    t.items.push_back({"EDIT", "", r.edit, V | WS_TABSTOP, 60, y, 34, 12});
    t.items.push_back({"msctls_updown32", "", r.spin, kSpin, 94, y, 10, 12});
    t.items.push_back(label(r.unit, 107, static_cast<short>(y + 2), 14));
    t.items.push_back({"SCROLLBAR", "", r.bar, kHScroll, 124, static_cast<short>(y + 1), 119, 10});
    y = static_cast<short>(y + 17);
  }
  t.items.push_back(label("High frequency attenuation", 7, static_cast<short>(y + 2), 98));
  t.items.push_back({"COMBOBOX",
                     "",
                     4010,
                     kDropList,
                     106,
                     y,
                     70,
                     80,
                     {"none", "very small", "small", "medium", "large", "very large"}});
  t.items.push_back({"EDIT", "", 1470, V | WS_TABSTOP, 180, y, 30, 12});
  t.items.push_back({"msctls_updown32", "", 1464, kSpin, 210, y, 10, 12});
  y = static_cast<short>(y + 17);
  t.items.push_back(label("Buffer size", 7, static_cast<short>(y + 2), 90));
  // The three entries are matched by index with kEchoBufferOrders, so their order and number must
  // agree with that table.
  t.items.push_back({"COMBOBOX", "", 4011, kDropList, 106, y, 70, 60, {"small", "medium", "large"}});
  y = static_cast<short>(y + 18);
  t.items.push_back({"BUTTON", "Dry signal", 1468, kCheck, 7, y, 70, 10});
  t.items.push_back({"BUTTON", "Early reflections", 1462, kCheck, 82, y, 80, 10});
  t.items.push_back({"BUTTON", "Reverberation tail", 1469, kCheck, 167, y, 80, 10});
  return t;
}

CDialogTemplate echoSimpleTemplate() {
  using namespace paneltemplate;
  CDialogTemplate t{IDD_ECHO_SIMPLE, nullptr, "Reverb", 180, 168, {}};
  // Each slider's identifier must also be known to CEchoSimpleDialog::Slider, which finds the
  // member window for it.
  sliderRow(t, "Dry gain:", 25214, 5);
  sliderRow(t, "Wet gain:", 25213, 45);
  sliderRow(t, "Delay:", 25215, 85);
  sliderRow(t, "Decay time:", 25216, 125);
  return t;
}

// The global object registers the panels during static initialisation, so the factory is in place
// before a dialog is requested.
struct EchoPanelsRegistration {
  EchoPanelsRegistration() {
    RegisterDialogTemplate(echoTemplate());
    RegisterDialogTemplate(echoSimpleTemplate());
    RegisterParametersDialog("CEchoSoundProcessor", &makeEchoPanel);
    RegisterPanelCatalogEntry({"CEchoSoundProcessor", 0, "full",
                               "total, dry and wet gain, delay and decay as edits, spins and bars; high "
                               "frequency attenuation, buffer size, dry/reflections/tail switches"});
    RegisterPanelCatalogEntry(
        {"CEchoSoundProcessor", 1, "simple", "dry gain, wet gain, delay and decay time on four sliders"});
  }
} g_echoPanelsRegistration;

// A row over the record's range of the setting (gains in %, times in ms),
// starting at its default.
CSPEchoParamsDialog::Row echoRow(int edit, int spin, int bar, const char* setting, double scale) {
  // The setting must be a name in the record's parameter table, as the result is dereferenced
  // directly. Limits and default are in display units, and scale converts to the record's unit: a
  // default of 100 with scale 0.01 would start the exact value at 1.0.
  const ParamDescriptor& d = *FindParam(CEchoSoundProcessorParams().GetParamTable(), setting);
  return {edit,
          spin,
          bar,
          static_cast<int>(d.minValue),
          static_cast<int>(d.maxValue),
          static_cast<int>(d.defaultValue),
          d.defaultValue * scale,
          scale};
}

// An order that is not in the table returns CB_ERR, which clears the list's selection. The member
// keeps the order, so the record gets it back unchanged unless the user picks an entry.
int fftIndex(int order) {
  for (int i = 0; i < 3; ++i)
    if (kEchoBufferOrders[i] == order) return i;
  return CB_ERR;
}

}  // namespace

// ---------------------------------------------------------------- full

CSPEchoParamsDialog::CSPEchoParamsDialog(CWnd* pParent)
    : CSProcParamsDialog(IDD_ECHO, pParent),
      m_rows{echoRow(IDC_ECHO_TOTAL, IDC_ECHO_TOTAL_SPIN, IDC_ECHO_TOTAL_BAR, "gain", 0.01),
             echoRow(IDC_ECHO_DRY, IDC_ECHO_DRY_SPIN, IDC_ECHO_DRY_BAR, "dry", 0.01),
             echoRow(IDC_ECHO_WET, IDC_ECHO_WET_SPIN, IDC_ECHO_WET_BAR, "wet", 0.01),
             echoRow(IDC_ECHO_DELAY, IDC_ECHO_DELAY_SPIN, IDC_ECHO_DELAY_BAR, "delay", 1),
             echoRow(IDC_ECHO_DECAY, IDC_ECHO_DECAY_SPIN, IDC_ECHO_DECAY_BAR, "decay", 1)} {
  std::vector<ControlParameter> names;
  // The order total, dry, wet, delay, decay is shared by m_rows, these names and the values array
  // in SetParameters; change them together.
  const char* const rowNames[] = {"gain", "dry", "wet", "delay", "decay"};
  for (int i = 0; i < 5; ++i)
    for (int id : {m_rows[i].edit, m_rows[i].spin, m_rows[i].bar}) names.push_back({id, rowNames[i]});
  for (int id : {IDC_ECHO_HF, IDC_ECHO_HF_SPIN, IDC_ECHO_HF_LIST}) names.push_back({id, "damping"});
  names.push_back({IDC_ECHO_BUFFER, "buffer"});
  names.push_back({IDC_ECHO_REFLECTIONS_ON, "early"});
  NameControls(std::move(names));
}

BOOL CSPEchoParamsDialog::OnInitDialog() {
  // The guard covers the base initialisation so that text put into the edits at that stage is not
  // handled as user input.
  m_bGuard = 1;
  CSProcParamsDialog::OnInitDialog();
  m_bGuard = 0;
  // Ranges come before UpdateData(FALSE), since a scroll bar limits a position to the range it has
  // at that moment.
  for (const Row& r : m_rows)
    if (auto* bar = static_cast<CScrollBar*>(GetDlgItem(r.bar))) bar->SetScrollRange(r.lo, r.hi);
  UpdateData(FALSE);
  return TRUE;
}

// Shows a row's value on its bar and, if edit is true, in its edit too. The edit's own change
// handler passes false, because rewriting the text while the user types would disturb the caret.
void CSPEchoParamsDialog::ShowRow(const Row& r, bool edit) {
  if (edit) {
    // Setting the text sends EN_CHANGE at once, within this call. Without the guard OnCommand
    // would parse it and replace the exact value with the rounded one, turning a gain of 0.294
    // into 0.29.
    m_bGuard = 1;
    SetDlgItemInt(r.edit, static_cast<UINT>(r.value));
    m_bGuard = 0;
    RemoveInvalidItem(r.edit);
  }
  if (auto* bar = static_cast<CScrollBar*>(GetDlgItem(r.bar))) bar->SetScrollPos(r.value);
}

void CSPEchoParamsDialog::SetRowValue(Row& r, int value) {
  // Used for user input, where the whole number is the exact value as well: 29 with scale 0.01
  // stores 0.29. SetParameters sets the two fields separately to keep finer fractions.
  r.value = value;
  r.exact = value * r.scale;
}

// The list shows the entry that EchoDampingIndex gives for the damping, and the edit shows two
// decimals. Neither changes m_dDamping, so a finer record value is kept.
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

// Writes the last accepted values. Text that an edit handler has rejected never reached the
// members, so it does not affect the record or the result.
int CSPEchoParamsDialog::GetParameters(void* pParams) {
  auto* rec = RecordAs<CEchoSoundProcessorParams>(pParams);
  if (!rec) return 0;
  rec->m_nDelay = static_cast<int>(m_rows[kDelay].exact);
  // The window end is always derived from the delay here, and the record's previous one is not
  // kept: a delay of 40 gives 80 with reflections on and 40 with them off.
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

// Loads the members and refreshes the controls only if the window exists; otherwise OnInitDialog
// shows the values later. No ParamsChanged here, as the change comes from the caller and not from
// the user.
int CSPEchoParamsDialog::SetParameters(void* pParams) {
  auto* rec = RecordAs<CEchoSoundProcessorParams>(pParams);
  if (!rec) return 0;
  const double values[kRows] = {rec->m_dTotalGain, rec->m_dDryGain, rec->m_dWetGain,
                                static_cast<double>(rec->m_nDelay), static_cast<double>(rec->m_nDecay)};
  for (int i = 0; i < kRows; ++i) {
    Row& r = m_rows[i];
    // The exact value is what GetParameters returns, so a gain of 0.294 displays as 29 but goes
    // back as 0.294 as long as the row is not touched.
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
  // Text that is not a whole number within the row's range marks the edit and leaves the previous
  // value in force. An empty or half-typed number is thus no change yet.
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
  // Invalid damping text marks the edit and keeps the last accepted damping, in the same way as
  // the rows do.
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
    // Changes made by the panel itself or before initialisation is complete are swallowed here, so
    // they neither alter members nor report a change.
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
      // Picking an entry replaces a finer damping with the entry's own value, and the edit is
      // rewritten to match.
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
    // Steps in hundredths and snaps to them: 0.333 going up becomes round(34.3) / 100 = 0.34. The
    // clamp keeps the result between 0.1 and 1.0.
    m_dDamping = std::clamp(std::round(m_dDamping * 100 + step) / 100, 0.1, 1.0);
    ShowDamping(true);
    ParamsChanged();
    return TRUE;
  }
  for (Row& r : m_rows)
    if (r.spin == id) {
      // The step starts from the last accepted value and not from the edit's text. ShowRow then
      // rewrites the edit, which also clears an invalid mark.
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
    // SetParameters does not limit record values, so the starting point is brought into the bar's
    // range before the move is applied.
    int v = std::clamp(r.value, r.lo, r.hi);
    // SB_LEFT goes to the bar's own start (5 ms for the delay, not 0).
    if (!ScrollMove(nSBCode, nPos, 10, r.lo, r.hi, v)) return;
    // Clamped again because the move itself may go past an end. The edit is rewritten along with
    // the bar.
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
  // Loads the default record so that the members are defined before first use. No slider window
  // exists yet, so the exchange inside SetParameters returns early.
  CEchoSoundProcessorParams defaults;
  SetParameters(&defaults);
}

// Returns nullptr for an identifier that is not one of the four sliders; OnCommand relies on this
// to ignore messages from other controls.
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
  // The four windows are created before the exchange, because DoDataExchange tests just the dry
  // slider and then uses them all.
  for (int id : {IDC_ECHO_SIMPLE_DRY, IDC_ECHO_SIMPLE_WET, IDC_ECHO_SIMPLE_DELAY, IDC_ECHO_SIMPLE_DECAY})
    ReplacePlaceholder(this, id, Slider(id), TRUE);
  UpdateData(FALSE);
  ShowValues();
  return TRUE;
}

void CEchoSimpleDialog::DoDataExchange(CDataExchange* pDX) {
  if (!m_dry.IsWindow()) return;
  // The two arrays run in parallel, so a slider and its position member must stand at the same
  // index.
  CSliderWnd* sliders[] = {&m_dry, &m_wet, &m_delay, &m_decay};
  double* members[] = {&m_pDry, &m_pWet, &m_pDelay, &m_pDecay};
  for (int i = 0; i < 4; ++i) {
    if (pDX->m_bSaveAndValidate)
      *members[i] = sliders[i]->GetPos();
    else
      sliders[i]->SetPos(*members[i]);
  }
}

// Total gain, damping, buffer order and the three switches are not touched, so the caller's record
// keeps its own.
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
  // Positions are scaled gains: a dry gain of 1.0 sits at 0.5 and a wet gain of 1.0 at 0.2.
  // OnCommand multiplies by the same 2 and 5, so each pair must be changed together.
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
  // Reads all four positions, but a position becomes a setting only in the case of the slider that
  // sent the message.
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
      // One position sets both the delay and the window end, so the two stay matched. The casts
      // drop fractions of a millisecond.
      m_nDelay = static_cast<int>(EchoDelayMs(m_pDelay));
      m_nWindowEnd = static_cast<int>(EchoWindowEndMs(m_pDelay));
      break;
    default:
      // Only the decay slider can get here, since unknown identifiers were turned away by the test
      // on slider above.
      m_nDecay = static_cast<int>(EchoDecayMs(m_pDecay));
      break;
  }
  ShowValues();
  ParamsChanged();
  return TRUE;
}
