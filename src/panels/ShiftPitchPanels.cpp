/*
 * Implements two panels that edit one pitch ratio, and registers them and their templates during
 * static initialisation. In the full panel the percentage, the semitones with cents and the bar
 * are views of the same ratio: an edit, spin or scroll goes through SetRatio or SetInterval,
 * ShowValues rewrites the other views and ParamsChanged tells the host. Writing an edit control
 * raises EN_CHANGE again, so m_bGuard is up during the panel's own writes. The simple panel keeps
 * the ratio beside its two slider values and recomputes it only when a slider moves, so an
 * untouched record comes back with its exact ratio.
 */
#include "panels/ShiftPitchPanels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "panels/PanelCatalog.h"
#include "panels/PanelMappings.h"
#include "panels/PanelTemplates.h"

using namespace panelmap;

namespace {

// The mode numbers must agree with those in the catalog entries registered below; another mode
// yields no panel.
CDialog* makeShiftPitchPanel(CSoundProcessor*, CWnd* pParent, int nMode) {
  switch (nMode) {
    case 0:
      return new CSPShiftPitchParamsDialog(pParent);
    case 1:
      return new CShiftPitchSimpleDialog(pParent);
    default:
      return nullptr;
  }
}

CDialogTemplate shiftPitchTemplate() {
  using namespace paneltemplate;
  CDialogTemplate t{IDD_SHIFT_PITCH, nullptr, "Shift pitch", 240, 124, {}};
  t.items.push_back(label("lower pitch", 7, 5, 60));
  t.items.push_back(label("higher pitch", 173, 5, 60, SS_RIGHT));
  t.items.push_back({"SCROLLBAR", "", 1479, kHScroll, 7, 15, 226, 10});
  t.items.push_back(label("0.5", 7, 27, 20));
  t.items.push_back(label("1", 110, 27, 20, SS_CENTER));
  t.items.push_back(label("2.0", 213, 27, 20, SS_RIGHT));
  t.items.push_back({"EDIT", "", 1480, V | WS_TABSTOP, 90, 40, 36, 12});
  // UDS_AUTOBUDDY pairs a spin with the control created just before it, so each one must directly
  // follow its edit in this list. kSpin lacks UDS_SETBUDDYINT, which leaves the writing of the
  // text to OnNotify.
  t.items.push_back({"msctls_updown32", "", 1481, kSpin, 126, 40, 10, 12});
  t.items.push_back(label("%", 139, 42, 10));
  t.items.push_back({"BUTTON", "Pitch variation", -1, V | BS_GROUPBOX, 7, 58, 120, 58});
  t.items.push_back({"EDIT", "", 1485, V | WS_TABSTOP, 14, 72, 30, 12});
  t.items.push_back({"msctls_updown32", "", 1486, kSpin, 44, 72, 10, 12});
  t.items.push_back(label("semitones", 58, 74, 60));
  t.items.push_back({"EDIT", "", 1487, V | WS_TABSTOP, 14, 92, 30, 12});
  t.items.push_back({"msctls_updown32", "", 1488, kSpin, 44, 92, 10, 12});
  t.items.push_back(label("cents", 58, 94, 60));
  t.items.push_back({"BUTTON", "Precision", -1, V | BS_GROUPBOX, 134, 58, 99, 30});
  t.items.push_back({"EDIT", "", 1489, V | WS_TABSTOP, 141, 70, 30, 12});
  t.items.push_back({"msctls_updown32", "", 1490, kSpin, 171, 70, 10, 12});
  t.items.push_back(label("%", 185, 72, 10));
  // WS_GROUP on the first button opens the radio group and the second joins it, so the two must
  // stay adjacent and in this order.
  t.items.push_back({"BUTTON", "Speech", 1482, kRadioFirst, 141, 96, 40, 10});
  t.items.push_back({"BUTTON", "Music", 1483, kRadio, 190, 96, 40, 10});
  return t;
}

CDialogTemplate shiftPitchSimpleTemplate() {
  using namespace paneltemplate;
  CDialogTemplate t{IDD_SHIFT_PITCH_SIMPLE, nullptr, "Shift pitch", 180, 90, {}};
  // The explicit label ids replace the default of ValueLabelOf, which would give 27212 for frame
  // 25212. A row covers 34 units, so the second, starting at 48, ends at 82 within the height of
  // 90.
  sliderRow(t, "Semitones:", 25212, 8, "-12", "+12", 25213);
  sliderRow(t, "Cents:", 25214, 48, "-50", "+50", 25215);
  return t;
}

// The constructor of the one static object does the registering, before main runs. The class name
// must be the same in all three calls that take it.
struct ShiftPitchPanelsRegistration {
  ShiftPitchPanelsRegistration() {
    RegisterDialogTemplate(shiftPitchTemplate());
    RegisterDialogTemplate(shiftPitchSimpleTemplate());
    RegisterParametersDialog("CShiftPitchSoundProcessor", &makeShiftPitchPanel);
    RegisterPanelCatalogEntry({"CShiftPitchSoundProcessor", 0, "full",
                               "pitch as a percentage, as semitones and cents and on a bar (0.5 … 2), "
                               "speech or music, precision"});
    RegisterPanelCatalogEntry({"CShiftPitchSoundProcessor", 1, "simple",
                               "semitones (−12 … +12) and cents (−50 … +50) on two sliders"});
  }
} g_shiftPitchPanelsRegistration;

// ShowValues pairs these ids by index with its array of texts, so the order here and there must
// match.
constexpr int kEdits[] = {IDC_PITCH_PERCENT, IDC_PITCH_SEMITONES, IDC_PITCH_CENTS, IDC_PITCH_PRECISION};

CString formatInt(int v) {
  CString s;
  s.Format("%d", v);
  return s;
}

// An octave either way is what the processor takes (ratios 0.5 … 2).
constexpr int kMaxCents = 1200;

}  // namespace

// ---------------------------------------------------------------- full

CSPShiftPitchParamsDialog::CSPShiftPitchParamsDialog(CWnd* pParent)
    : CSProcParamsDialog(IDD_SHIFT_PITCH, pParent) {
  // Spins and radio buttons are listed with the setting they change, so ParameterOf answers for
  // them as well as for the edits. No entry has a value label, hence no record is passed.
  NameControls({{IDC_PITCH_BAR, "ratio"},
                {IDC_PITCH_PERCENT, "ratio"},
                {IDC_PITCH_PERCENT_SPIN, "ratio"},
                {IDC_PITCH_SEMITONES, "semitones"},
                {IDC_PITCH_SEMITONES_SPIN, "semitones"},
                {IDC_PITCH_CENTS, "cents"},
                {IDC_PITCH_CENTS_SPIN, "cents"},
                {IDC_PITCH_PRECISION, "precision"},
                {IDC_PITCH_PRECISION_SPIN, "precision"},
                {IDC_PITCH_SPEECH, "material"},
                {IDC_PITCH_MUSIC, "material"}});
}

BOOL CSPShiftPitchParamsDialog::OnInitDialog() {
  // Text changes raised while the dialog is being set up must not be taken for user input.
  m_bGuard = 1;
  CSProcParamsDialog::OnInitDialog();
  m_bGuard = 0;
  m_pitchBar.SubclassDlgItem(IDC_PITCH_BAR, this);
  // The range has to be in place before ShowValues sets the thumb, because a scroll position is
  // limited to the current range.
  m_pitchBar.SetScrollRange(0, 200);
  ShowValues();
  return TRUE;
}

// Writes the stored state to the controls, except the edit nSkipID, so that the field being typed
// in keeps its text and caret. A rewritten field loses its red mark, since it again shows an
// accepted value. The guard is cleared at the end, not restored, so a caller must not count on
// still holding it.
void CSPShiftPitchParamsDialog::ShowValues(int nSkipID) {
  if (!IsWindow()) return;
  m_bGuard = 1;
  CString percent;
  percent.Format("%.0f", m_dPitch);
  const CString texts[] = {percent, formatInt(m_nSemitones), formatInt(m_nCents), formatInt(m_nPrecision)};
  for (int i = 0; i < 4; ++i) {
    if (kEdits[i] == nSkipID) continue;
    SetDlgItemText(kEdits[i], texts[i]);
    RemoveInvalidItem(kEdits[i]);
  }
  if (m_pitchBar.IsWindow()) m_pitchBar.SetScrollPos(ShiftPitchThumbOfPercent(m_dPitch));
  CheckRadioButton(IDC_PITCH_SPEECH, IDC_PITCH_MUSIC, m_bMusic ? IDC_PITCH_MUSIC : IDC_PITCH_SPEECH);
  m_bGuard = 0;
}

// Takes the ratio as the exact value and derives the other views from it. A NaN fails the
// comparison with 0.5 and is therefore split as 0.5.
void CSPShiftPitchParamsDialog::SetRatio(double ratio) {
  m_dRatio = ratio;
  m_dPitch = 100 * ratio;
  // A ratio outside the processor's octave either way (a hand-made record)
  // is shown at the nearest end; it is kept all the same.
  ShiftPitchSplit(ratio > 0.5 ? std::min(ratio, 2.0) : 0.5, m_nSemitones, m_nCents);
}

// Accepts both numbers or changes nothing. The parts are limited singly and as a sum: 12 semitones
// with -50 cents make 1150 and pass, 12 with +50 make 1250 and are refused.
bool CSPShiftPitchParamsDialog::SetInterval(int semitones, int cents) {
  if (semitones < -12 || semitones > 12 || cents < -100 || cents > 100 ||
      std::abs(100 * semitones + cents) > kMaxCents)
    return false;
  m_nSemitones = semitones;
  m_nCents = cents;
  // Seven semitones and 0 cents give 2^(7/12), about 1.498. The percentage field then shows "150",
  // but the guarded write is not read back, so the ratio keeps its precision.
  m_dRatio = std::pow(2.0, (semitones + cents * 0.01) / 12);
  m_dPitch = 100 * m_dRatio;
  return true;
}

int CSPShiftPitchParamsDialog::GetParameters(void* pParams) {
  auto* rec = RecordAs<CShiftPitchSoundProcessorParams>(pParams);
  if (!rec) return 0;
  // Fields the user left unacceptable (marked) keep their last accepted value.
  rec->m_nPrecision = m_nPrecision;
  rec->m_bMusic = m_bMusic;
  rec->m_dPitchRatio = m_dRatio;
  return 1;
}

// Does not call ParamsChanged, and the guard in ShowValues stops the writes from doing so, so the
// host gets no message for a record it set itself. Before the window exists the values are only
// stored; OnInitDialog shows them later.
int CSPShiftPitchParamsDialog::SetParameters(void* pParams) {
  auto* rec = RecordAs<CShiftPitchSoundProcessorParams>(pParams);
  if (!rec) return 0;
  m_nPrecision = rec->m_nPrecision;
  m_bMusic = rec->m_bMusic ? 1 : 0;
  SetRatio(rec->m_dPitchRatio);
  ShowValues();
  return 1;
}

// Reads one of the three pitch edits. Text that is refused marks the field and leaves the state
// alone, so GetParameters goes on delivering the last accepted pitch and no message is posted.
void CSPShiftPitchParamsDialog::ChangeShiftPitchParams(int nID) {
  if (m_bGuard || !IsWindow()) return;
  CString text;
  GetDlgItemText(nID, text);
  bool accepted = false;
  if (nID == IDC_PITCH_PERCENT) {
    double v = 0;
    if (ParseDouble(text, v) && v * 0.01 >= 0.5 && v * 0.01 <= 2.0) {
      SetRatio(v * 0.01);
      accepted = true;
    }
  } else {
    int v = 0;
    // The part not being edited comes from the stored state, not from its field, which may hold
    // refused text.
    if (ParseInt(text, v))
      accepted = nID == IDC_PITCH_SEMITONES ? SetInterval(v, m_nCents) : SetInterval(m_nSemitones, v);
  }
  if (!accepted) {
    AddInvalidItem(nID);
    return;
  }
  RemoveInvalidItem(nID);
  // This also puts the last accepted values back into other fields that were marked, precision
  // included.
  ShowValues(nID);
  ParamsChanged();
}

// Precision does not depend on the pitch, so no other view is rewritten. Values outside 1 to 100
// mark the field and keep the old number.
void CSPShiftPitchParamsDialog::OnPrecisionChanged() {
  if (m_bGuard) return;
  CString text;
  GetDlgItemText(IDC_PITCH_PRECISION, text);
  int v = 0;
  if (!ParseInt(text, v) || v < 1 || v > 100) {
    AddInvalidItem(IDC_PITCH_PRECISION);
    return;
  }
  RemoveInvalidItem(IDC_PITCH_PRECISION);
  m_nPrecision = v;
  ParamsChanged();
}

BOOL CSPShiftPitchParamsDialog::OnCommand(WPARAM wParam, LPARAM) {
  const int id = LOWORD(wParam);
  const UINT code = HIWORD(wParam);
  if (code == EN_CHANGE) {
    if (id == IDC_PITCH_PERCENT || id == IDC_PITCH_SEMITONES || id == IDC_PITCH_CENTS) {
      ChangeShiftPitchParams(id);
      return TRUE;
    }
    if (id == IDC_PITCH_PRECISION) {
      OnPrecisionChanged();
      return TRUE;
    }
    return FALSE;
  }
  if (code == BN_CLICKED && (id == IDC_PITCH_SPEECH || id == IDC_PITCH_MUSIC)) {
    const int music = id == IDC_PITCH_MUSIC ? 1 : 0;
    // A click on the button already chosen posts nothing.
    if (music != m_bMusic) {
      m_bMusic = music;
      // A running processor takes the new search range as any other change.
      ParamsChanged();
    }
    return TRUE;
  }
  return FALSE;
}

BOOL CSPShiftPitchParamsDialog::OnNotify(WPARAM, LPARAM lParam, LRESULT* pResult) {
  const auto* nm = reinterpret_cast<const NMUPDOWN*>(lParam);
  if (!nm || nm->hdr.code != UDN_DELTAPOS) return FALSE;
  const int step = nm->iDelta < 0 ? 1 : -1;  // the up arrow gives a negative delta
  *pResult = 0;
  CString text;
  switch (static_cast<int>(nm->hdr.idFrom)) {
    case IDC_PITCH_PERCENT_SPIN: {
      GetDlgItemText(IDC_PITCH_PERCENT, text);
      double v = 0;
      // Stepping starts from the text if it is in range, otherwise from the stored pitch: with 120
      // stored and "30" typed, the up arrow gives 121.
      if (!ParseDouble(text, v) || v < 50 || v > 200) v = std::round(m_dPitch);
      v = std::clamp(v + step, 50.0, 200.0);
      CString s;
      s.Format("%.0f", v);
      m_bGuard = 1;
      SetDlgItemText(IDC_PITCH_PERCENT, s);
      m_bGuard = 0;
      // The guard must be down again here, or the call would return at once. Writing under the
      // guard and then calling explicitly handles the step once, not a second time through
      // EN_CHANGE.
      ChangeShiftPitchParams(IDC_PITCH_PERCENT);
      return TRUE;
    }
    case IDC_PITCH_SEMITONES_SPIN:
    case IDC_PITCH_CENTS_SPIN: {
      const bool semis = nm->hdr.idFrom == IDC_PITCH_SEMITONES_SPIN;
      const int editId = semis ? IDC_PITCH_SEMITONES : IDC_PITCH_CENTS;
      const int limit = semis ? 12 : 100;
      GetDlgItemText(editId, text);
      int v = 0;
      if (!ParseInt(text, v) || v < -limit || v > limit) v = semis ? m_nSemitones : m_nCents;
      // Only the single limit is applied here; SetInterval checks the sum. From 11 semitones and
      // 50 cents the up arrow writes "12", which is refused, so the field turns red and the stored
      // value stays 11.
      v = std::clamp(v + step, -limit, limit);
      m_bGuard = 1;
      SetDlgItemText(editId, formatInt(v));
      m_bGuard = 0;
      ChangeShiftPitchParams(editId);
      return TRUE;
    }
    case IDC_PITCH_PRECISION_SPIN: {
      // Unlike the pitch spins this steps the stored value and ignores the text, so the result is
      // within range and the mark can be removed without parsing.
      m_nPrecision = std::clamp(m_nPrecision + step, 1, 100);
      m_bGuard = 1;
      SetDlgItemText(IDC_PITCH_PRECISION, formatInt(m_nPrecision));
      m_bGuard = 0;
      RemoveInvalidItem(IDC_PITCH_PRECISION);
      ParamsChanged();
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// A line moves one cent, a page one semitone, and a drag sets the ratio from the thumb. Codes that
// change nothing return early, so the end of a scroll posts no message.
void CSPShiftPitchParamsDialog::OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar) {
  if (!pScrollBar || pScrollBar->GetDlgCtrlID() != IDC_PITCH_BAR) return;
  const int s0 = m_nSemitones, c0 = m_nCents;
  int s = s0, c = c0;
  switch (nSBCode) {
    case SB_LINELEFT:
    case SB_LINERIGHT: {
      const int d = nSBCode == SB_LINELEFT ? -1 : 1;
      c += d;
      // A full hundred of cents is a semitone, unless the semitones are at their end.
      if (c == 100 * d && s != 12 * d) {
        s += d;
        c = 0;
      }
      // With the carry, 3 semitones and 99 cents step right to 4 and 0. At 12 and 0 the next step
      // would make 1201 cents, so SetInterval refuses it and nothing moves.
      if ((s == s0 && c == c0) || !SetInterval(s, c)) return;
      break;
    }
    case SB_PAGELEFT:
    case SB_PAGERIGHT:
      s = std::clamp(s + (nSBCode == SB_PAGELEFT ? -1 : 1), -12, 12);
      // Cents are kept while paging, so 11 semitones with 50 cents cannot page up to 12.
      if (s == s0 || !SetInterval(s, c)) return;
      break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
      SetRatio(ShiftPitchPercentOfThumb(static_cast<int>(nPos)) * 0.01);
      break;
    default:
      return;
  }
  // No field is skipped, as the change came from the bar; the thumb is also put where the accepted
  // pitch belongs.
  ShowValues();
  ParamsChanged();
}

// ---------------------------------------------------------------- simple

CShiftPitchSimpleDialog::CShiftPitchSimpleDialog(CWnd* pParent)
    : CSProcParamsDialog(IDD_SHIFT_PITCH_SIMPLE, pParent) {
  // No value labels are named here, because ShowLabels writes them in this panel's own signed
  // form.
  NameControls({{IDC_PITCH_SEMITONES_SLOT, "semitones"}, {IDC_PITCH_CENTS_SLOT, "cents"}});
}

BOOL CShiftPitchSimpleDialog::OnInitDialog() {
  CSProcParamsDialog::OnInitDialog();
  // The sliders take over the placeholders' ids, which is why OnCommand receives their messages
  // under the slot ids.
  ReplacePlaceholder(this, IDC_PITCH_SEMITONES_SLOT, &m_semitones, TRUE);
  ReplacePlaceholder(this, IDC_PITCH_CENTS_SLOT, &m_cents, TRUE);
  // One step is one semitone of the 24 between -12 and +12; 0.05 of the 100-cent span is five
  // cents.
  m_semitones.SetStep(1.0 / 24);
  m_cents.SetStep(0.05);
  LOGFONT lf;
  if (CFont* font = GetFont()) font->GetLogFont(&lf);
  lf.lfWeight = FW_BOLD;
  m_boldFont.CreateFontIndirect(&lf);
  for (int id : {IDC_PITCH_SEMITONES_LABEL, IDC_PITCH_CENTS_LABEL})
    if (CWnd* label = GetDlgItem(id)) label->SetFont(&m_boldFont);
  UpdateData(FALSE);
  return TRUE;
}

void CShiftPitchSimpleDialog::DoDataExchange(CDataExchange* pDX) {
  // Until both sliders have been created there is no position to read or set, so an early exchange
  // does nothing.
  if (!m_semitones.IsWindow() || !m_cents.IsWindow()) return;
  if (pDX->m_bSaveAndValidate) {
    // The sliders' steps reach whole semitones and five cents; rounding
    // keeps the values whole where floating point leaves them just off.
    m_s = std::round(24 * m_semitones.GetPos() - 12);
    m_c = std::round(100 * m_cents.GetPos() - 50);
  } else {
    // Maps -12, 0 and +12 semitones to positions 0, 0.5 and 1; cents map likewise from -50 to +50.
    m_semitones.SetPos((m_s + 12) / 24);
    m_cents.SetPos((m_c + 50) / 100);
  }
  ShowLabels();
}

void CShiftPitchSimpleDialog::ShowLabels() {
  const long values[] = {std::lround(m_s), std::lround(m_c)};
  const int ids[] = {IDC_PITCH_SEMITONES_LABEL, IDC_PITCH_CENTS_LABEL};
  for (int i = 0; i < 2; ++i) {
    CString s;
    // Zero is handled apart because "%+d" would print "+0".
    if (values[i] == 0)
      s = "0";
    else
      s.Format("%+d", static_cast<int>(values[i]));
    SetDlgItemText(ids[i], s);
  }
}

// Hands out the stored ratio instead of one computed from the sliders, which may show it rounded.
int CShiftPitchSimpleDialog::GetParameters(void* pParams) {
  auto* rec = RecordAs<CShiftPitchSoundProcessorParams>(pParams);
  if (!rec) return 0;
  rec->m_dPitchRatio = m_dRatio;
  return 1;
}

int CShiftPitchSimpleDialog::SetParameters(void* pParams) {
  auto* rec = RecordAs<CShiftPitchSoundProcessorParams>(pParams);
  if (!rec) return 0;
  m_dRatio = rec->m_dPitchRatio;
  ShiftPitchSimpleSplit(m_dRatio, m_s, m_c);
  UpdateData(FALSE);
  return 1;
}

BOOL CShiftPitchSimpleDialog::OnCommand(WPARAM wParam, LPARAM) {
  const int id = LOWORD(wParam);
  // Only notification code 0 from one of the two sliders counts as a move.
  if (HIWORD(wParam) != 0 || (id != IDC_PITCH_SEMITONES_SLOT && id != IDC_PITCH_CENTS_SLOT)) return FALSE;
  // Only the moved slider is read: the other keeps a value it may show
  // rounded (a record's 37 cents on a slider of five-cent steps).
  if (id == IDC_PITCH_SEMITONES_SLOT)
    m_s = std::round(24 * m_semitones.GetPos() - 12);
  else
    m_c = std::round(100 * m_cents.GetPos() - 50);
  ShowLabels();
  // +12 semitones and +50 cents would pass the octave the processor takes.
  m_dRatio = std::clamp(std::pow(2.0, (100 * m_s + m_c) / 1200), 0.5, 2.0);
  ParamsChanged();
  return TRUE;
}
