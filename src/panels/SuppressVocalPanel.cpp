/*
 * Moves a vocal-suppression record onto six scroll bars and three check boxes and back again.
 * SetParameters loads the members, UpdateControls draws them, a scroll or a click changes them and
 * calls ParamsChanged, and GetParameters writes them into a record. A bar's position may be
 * clamped to its range, while its value is what the record gets back. The sample rate decides how
 * many bass and treble entries can be reached, so SetFormat recomputes the ranges. A static object
 * registers the template and the factory before the panel can be asked for.
 */
#include "panels/SuppressVocalPanel.h"

#include <algorithm>
#include <cmath>

#include "panels/PanelCatalog.h"
#include "panels/PanelMappings.h"
#include "panels/PanelTemplates.h"

using namespace panelmap;

namespace {

CDialog* makeVocalPanel(CSoundProcessor*, CWnd* pParent, int) {
  return new CSPSuppressVocalParamsDialog(pParent);
}

CDialogTemplate suppressVocalTemplate() {
  using namespace paneltemplate;
  CDialogTemplate t{IDD_SUPPRESS_VOCAL, nullptr, "DeVocalize", 250, 128, {}};
  struct Row {
    const char* text;
    int check, bar, value;
  };
  // The numbers must equal the IDC_VOCAL_ constants of the header, because the code finds the
  // controls by those. A check of 0 gives the row a plain label instead of a check box.
  const Row rows[] = {{"Attenuation", 0, 1347, 1435},         {"Bass retrieval", 1436, 1348, 1437},
                      {"Treble retrieval", 1438, 1350, 1439}, {"Balance", 0, 1351, 1440},
                      {"Output level", 0, 1349, 1443},        {"Enhance stereo", 1441, 1352, 1442}};
  short y = 7;
  for (const Row& r : rows) {
    if (r.check)
      t.items.push_back({"BUTTON", r.text, r.check, kCheck, 7, y, 80, 10});
    else
      t.items.push_back(label(r.text, 7, static_cast<short>(y + 1), 80));
    t.items.push_back({"SCROLLBAR", "", r.bar, kHScroll, 90, y, 110, 10});
    if (r.value) t.items.push_back(label("", 204, static_cast<short>(y + 1), 40, SS_RIGHT, r.value));
    // Rows lie 18 units apart from y = 7, so the sixth starts at 97 and ends at 107, just above
    // the clip lamp at 110.
    y = static_cast<short>(y + 18);
  }
  t.items.push_back({"BUTTON", "Clip", 25211, V | BS_AUTOCHECKBOX | BS_PUSHLIKE, 204, 110, 40, 13});
  return t;
}

// The constructor runs during static initialisation, so linking this object in is all that is
// needed to register the panel.
struct SuppressVocalPanelRegistration {
  SuppressVocalPanelRegistration() {
    RegisterDialogTemplate(suppressVocalTemplate());
    RegisterParametersDialog("CSuppressVocalSoundProcessor", &makeVocalPanel);
    RegisterPanelCatalogEntry({"CSuppressVocalSoundProcessor", 0, "full",
                               "attenuation, bass and treble edges (below half the rate), balance, output "
                               "level, stereo enhancement on bars; clip lamp"});
  }
} g_suppressVocalPanelRegistration;

constexpr int kAttenuationCount = static_cast<int>(std::size(kVocalAttenuations));
constexpr int kBassCount = static_cast<int>(std::size(kVocalBass));
constexpr int kTrebleCount = static_cast<int>(std::size(kVocalTreble));

}  // namespace

CSPSuppressVocalParamsDialog::CSPSuppressVocalParamsDialog(CWnd* pParent)
    : CSPSuppressVocalParamsDialog(IDD_SUPPRESS_VOCAL, pParent) {}

// The entries of m_bars must stand in the order of the enum kAttenuation to kEnhance, since the
// rest of the class indexes by it. The table counts assume 44100 Hz until SetScrollbarsRange asks
// for the real rate.
CSPSuppressVocalParamsDialog::CSPSuppressVocalParamsDialog(int templateId, CWnd* pParent)
    : CSProcParamsDialog(templateId, pParent),
      // Before the first record: the record's own defaults (attenuation 100 %).
      m_bars{{IDC_VOCAL_ATTENUATION, kAttenuationCount - 1, 1.0},
             {IDC_VOCAL_BASS, 4, kVocalBass[4]},
             {IDC_VOCAL_TREBLE, 4, kVocalTreble[4]},
             {IDC_VOCAL_BALANCE, 50, 0.5},
             {IDC_VOCAL_LEVEL, 100, 1.0},
             {IDC_VOCAL_ENHANCE, 50, 0.5}},
      m_nBassCount(EntriesBelowNyquist(kVocalBass, 44100)),
      m_nTrebleCount(EntriesBelowNyquist(kVocalTreble, 44100)) {
  NameControls({{IDC_VOCAL_ATTENUATION, "amount"},
                {IDC_VOCAL_BASS, "bass"},
                {IDC_VOCAL_BASS_ON, "bass"},
                {IDC_VOCAL_TREBLE, "treble"},
                {IDC_VOCAL_TREBLE_ON, "treble"},
                {IDC_VOCAL_BALANCE, "balance"},
                {IDC_VOCAL_LEVEL, "level"},
                {IDC_VOCAL_ENHANCE, "widen"},
                {IDC_VOCAL_ENHANCE_ON, "widen"}});
}

// The ranges are set before UpdateControls, because SetScrollbarsRange also clamps the positions
// that UpdateControls then writes. The lamp starts dark and disabled; OnProcessingTimer enables it
// at the first clip.
BOOL CSPSuppressVocalParamsDialog::OnInitDialog() {
  m_clip.LoadBitmaps(25207, 25206, 25205, 25205);
  m_clip.RealSubclassWindow(GetDlgItem(IDC_VOCAL_CLIP));
  CSProcParamsDialog::OnInitDialog();
  m_clip.SetCheck(BST_UNCHECKED);
  m_clip.EnableWindow(FALSE);
  SetScrollbarsRange();
  UpdateControls();
  return TRUE;
}

// The highest position of a bar, inclusive. An edge with no usable table entry gets 0 rather than
// -1, so clamping to 0..BarMax stays valid; the level bar reaches 200, which is a factor of 2.0.
int CSPSuppressVocalParamsDialog::BarMax(int bar) const {
  switch (bar) {
    case kAttenuation:
      return kAttenuationCount - 1;
    case kBass:
      return std::max(0, m_nBassCount - 1);
    case kTreble:
      return std::max(0, m_nTrebleCount - 1);
    case kLevel:
      return 200;
    default:
      return 100;
  }
}

void CSPSuppressVocalParamsDialog::SetScrollbarsRange() {
  const double rate = GetSampleRate();
  m_nBassCount = EntriesBelowNyquist(kVocalBass, rate);
  m_nTrebleCount = EntriesBelowNyquist(kVocalTreble, rate);
  for (int i = 0; i < kBars; ++i) {
    Bar& b = m_bars[i];
    if (b.pos > BarMax(i)) b.pos = BarMax(i);  // shown clamped; the value stays the record's
    if (auto* bar = static_cast<CScrollBar*>(GetDlgItem(b.id))) bar->SetScrollRange(0, BarMax(i));
  }
}

// The counts and clamped positions are updated even without a window; only the drawing waits for
// one.
void CSPSuppressVocalParamsDialog::SetFormat(tWAVEFORMATEX fmt) {
  CSProcParamsDialog::SetFormat(fmt);
  SetScrollbarsRange();
  if (IsWindow()) UpdateControls();
}

// Replaces the record's exact value with the one the position stands for, so it is meant for user
// moves only. The position must already lie in 0..BarMax. The attenuation table holds percents,
// hence the division; a level position of 150 gives 1.5.
void CSPSuppressVocalParamsDialog::MoveBar(Bar& b, int pos) {
  b.pos = pos;
  if (b.id == IDC_VOCAL_ATTENUATION)
    b.value = kVocalAttenuations[pos] / 100.0;
  else if (b.id == IDC_VOCAL_BASS)
    b.value = kVocalBass[std::min(pos, kBassCount - 1)];
  else if (b.id == IDC_VOCAL_TREBLE)
    b.value = kVocalTreble[std::min(pos, kTrebleCount - 1)];
  else
    b.value = pos / 100.0;
}

void CSPSuppressVocalParamsDialog::EnableBars() {
  // No treble entry lies below half of a low rate: the edge cannot be set there.
  const bool trebleUsable = m_nTrebleCount > 0;
  // Only the controls are disabled here. The on flags keep the user's choice, so an edge that was
  // on becomes usable again when a higher rate brings entries back.
  const std::pair<int, bool> states[] = {{IDC_VOCAL_BASS, m_bBassOn != 0 && m_nBassCount > 0},
                                         {IDC_VOCAL_TREBLE, m_bTrebleOn != 0 && trebleUsable},
                                         {IDC_VOCAL_ENHANCE, m_bEnhanceOn != 0},
                                         {IDC_VOCAL_TREBLE_ON, trebleUsable},
                                         {IDC_VOCAL_BASS_ON, m_nBassCount > 0}};
  for (auto [id, on] : states)
    if (CWnd* c = GetDlgItem(id)) c->EnableWindow(on);
}

void CSPSuppressVocalParamsDialog::UpdateControls() {
  for (const Bar& b : m_bars)
    if (auto* bar = static_cast<CScrollBar*>(GetDlgItem(b.id))) bar->SetScrollPos(b.pos);
  // The box is drawn from the flag and the count together, the same condition by which
  // GetParameters decides whether to write an edge.
  CheckDlgButton(IDC_VOCAL_BASS_ON, m_bBassOn && m_nBassCount > 0 ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(IDC_VOCAL_TREBLE_ON, m_bTrebleOn && m_nTrebleCount > 0 ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(IDC_VOCAL_ENHANCE_ON, m_bEnhanceOn ? BST_CHECKED : BST_UNCHECKED);
  EnableBars();
  UpdateLabels();
}

// The texts come from the values, not the positions, so a record value that lies between table
// entries or beyond the range is still shown as it is.
void CSPSuppressVocalParamsDialog::UpdateLabels() {
  CString s;
  s.Format("%1.2f", m_bars[kAttenuation].value);
  SetDlgItemText(IDC_VOCAL_ATTENUATION_LABEL, s);
  // The integer division cuts to tens: 1234 becomes 1230 on the label, while the value itself
  // keeps 1234.
  s.Format("%d Hz", static_cast<int>(m_bars[kBass].value) / 10 * 10);
  SetDlgItemText(IDC_VOCAL_BASS_LABEL, s);
  if (m_nTrebleCount > 0)
    s.Format("%d Hz", static_cast<int>(m_bars[kTreble].value) / 10 * 10);
  else
    s = "off";
  SetDlgItemText(IDC_VOCAL_TREBLE_LABEL, s);
  // Maps 0..1 to -100..100 %: 0.5 gives 2 * 50 - 100 = 0, the centre, and 0.25 gives -50.
  s.Format("%d%%", 2 * Percent(m_bars[kBalance].value) - 100);
  SetDlgItemText(IDC_VOCAL_BALANCE_LABEL, s);
  s.Format("%d%%", Percent(m_bars[kEnhance].value));
  SetDlgItemText(IDC_VOCAL_ENHANCE_LABEL, s);
  s.Format("%d%%", Percent(m_bars[kLevel].value));
  SetDlgItemText(IDC_VOCAL_LEVEL_LABEL, s);
}

int CSPSuppressVocalParamsDialog::GetParameters(void* pParams) {
  auto* rec = RecordAs<CSuppressVocalSoundProcessorParams>(pParams);
  if (!rec) return 0;
  rec->m_fAttenuation = static_cast<float>(m_bars[kAttenuation].value);
  // A cutoff of 0 stands for a switched-off edge, which is how SetParameters reads it back. It is
  // also written when the rate leaves no table entry.
  rec->m_nBassCutoff = m_bBassOn && m_nBassCount > 0 ? static_cast<int>(m_bars[kBass].value) : 0;
  rec->m_nTrebleCutoff = m_bTrebleOn && m_nTrebleCount > 0 ? static_cast<int>(m_bars[kTreble].value) : 0;
  rec->m_dBalance = m_bars[kBalance].value;
  rec->m_dLevel = m_bars[kLevel].value;
  rec->m_dEnhanceAmount = m_bars[kEnhance].value;
  rec->m_bEnhanceStereo = m_bEnhanceOn != 0;
  // Without a callback the record's range field is left as the caller passed it.
  if (m_pfnFrameRanges) m_pfnFrameRanges(m_pFrameRangeContext, &rec->m_pFrameRanges);
  return 1;
}

int CSPSuppressVocalParamsDialog::SetParameters(void* pParams) {
  auto* rec = RecordAs<CSuppressVocalSoundProcessorParams>(pParams);
  if (!rec) return 0;
  // Each bar at the first entry not below the record's value, the last for
  // larger ones; percents rounded (0.29 is 29, not 28).
  Bar& att = m_bars[kAttenuation];
  att.pos = TableIndex(kVocalAttenuations, Percent(rec->m_fAttenuation));
  att.value = rec->m_fAttenuation;
  // For an edge that is off, the bar keeps its earlier position and value, so ticking the box
  // later brings that setting back instead of 0 Hz. Adding 0.0 turns the int into a double, as
  // braces refuse a narrowing conversion.
  m_bBassOn = rec->m_nBassCutoff != 0;
  if (m_bBassOn)
    m_bars[kBass] = {IDC_VOCAL_BASS, TableIndex(kVocalBass, rec->m_nBassCutoff), 0.0 + rec->m_nBassCutoff};
  m_bTrebleOn = rec->m_nTrebleCutoff != 0;
  if (m_bTrebleOn)
    m_bars[kTreble] = {IDC_VOCAL_TREBLE, TableIndex(kVocalTreble, rec->m_nTrebleCutoff),
                       0.0 + rec->m_nTrebleCutoff};
  // The loop relies on kBalance, kLevel and kEnhance being neighbours in this order. Only the
  // position is clamped: a level of 2.5 shows the bar at 200 but is returned as 2.5.
  const double fractions[] = {rec->m_dBalance, rec->m_dLevel, rec->m_dEnhanceAmount};
  for (int i = 0; i < 3; ++i) {
    Bar& b = m_bars[kBalance + i];
    b.pos = std::clamp(Percent(fractions[i]), 0, BarMax(kBalance + i));
    b.value = fractions[i];
  }
  m_bEnhanceOn = rec->m_bEnhanceStereo ? 1 : 0;
  // The table lookup ignores the sample rate, so both edges are cut back to the entries below half
  // the rate.
  for (int i : {kBass, kTreble}) m_bars[i].pos = std::min(m_bars[i].pos, BarMax(i));
  if (IsWindow()) UpdateControls();
  return 1;
}

void CSPSuppressVocalParamsDialog::OnProcessingTimer(CSoundProcessor* pProcessor) {
  auto* vocal = dynamic_cast<CSuppressVocalSoundProcessor*>(pProcessor);
  if (!vocal) return;
  // A clear requested by a click is carried out before the flag is read, so the lamp lights again
  // only for a clip that came after it.
  if (m_bClearClip) {
    vocal->m_bClipDetected = false;
    m_bClearClip = false;
  }
  // One exchange: a clip flagged between a read and a clear is not lost.
  const bool clipped = vocal->m_bClipDetected.exchange(false);
  m_clip.SetCheck(clipped ? BST_CHECKED : BST_UNCHECKED);
  // The lamp goes dark at the first period without a clip but stays enabled until it is clicked.
  if (clipped) m_clip.EnableWindow(TRUE);
}

BOOL CSPSuppressVocalParamsDialog::OnCommand(WPARAM wParam, LPARAM) {
  const int id = LOWORD(wParam);
  if (HIWORD(wParam) != BN_CLICKED) return FALSE;
  switch (id) {
    case IDC_VOCAL_CLIP:
      // An automatic check box toggles before it sends BN_CLICKED, so unchecked here means that a
      // lit lamp was clicked. There is no processor at hand, so the clear waits for the next timer
      // call. The lamp is no parameter, hence the return without ParamsChanged.
      if (m_clip.GetCheck() == BST_UNCHECKED) {
        m_bClearClip = true;
        m_clip.EnableWindow(FALSE);
      }
      return TRUE;
    case IDC_VOCAL_BASS_ON:
      m_bBassOn = IsDlgButtonChecked(id) == BST_CHECKED;
      break;
    case IDC_VOCAL_TREBLE_ON:
      m_bTrebleOn = IsDlgButtonChecked(id) == BST_CHECKED;
      break;
    case IDC_VOCAL_ENHANCE_ON:
      m_bEnhanceOn = IsDlgButtonChecked(id) == BST_CHECKED;
      break;
    default:
      return FALSE;
  }
  EnableBars();
  ParamsChanged();
  return TRUE;
}

void CSPSuppressVocalParamsDialog::OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar) {
  if (!pScrollBar) return;
  for (int i = 0; i < kBars; ++i) {
    Bar& b = m_bars[i];
    if (b.id != pScrollBar->GetDlgCtrlID()) continue;
    int pos = b.pos;
    // When ScrollMove reports no move, the function leaves before MoveBar, so the record's exact
    // value survives.
    if (!ScrollMove(nSBCode, nPos, 10, 0, BarMax(i), pos)) return;
    MoveBar(b, std::clamp(pos, 0, BarMax(i)));
    // Moving an edge's bar switches the edge on.
    if (i == kBass) m_bBassOn = 1;
    if (i == kTreble) m_bTrebleOn = 1;
    UpdateControls();
    ParamsChanged();
    return;
  }
}
