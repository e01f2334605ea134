/*
 * Adds ready-made dialogs and controls on top of the basic window classes: a dialog with
 * owner-drawn buttons, two sliders, bitmap check boxes and a progress dialog with a Cancel button.
 * Controls keep their values in m_state and report changes through NotifyChanged; scrolling by the
 * user also informs the parent, while setting a position from code does not. The window classes
 * registered at the end must be known before a template that names them is created.
 */
#include "platform/ui/Kit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/core/StringTable.h"

// ---------------------------------------------------------------- COwnerDialog

COwnerDialog::COwnerDialog(UINT nIDTemplate, CWnd* pParent, int, int nOwnerDraw, const RECT*)
    : CDialog(nIDTemplate, pParent), m_nOwnerDraw(nOwnerDraw) {}

// The extra arguments are dropped; m_nOwnerDraw comes from the constructor alone.
BOOL COwnerDialog::Create(UINT nIDTemplate, CWnd* pParent, int, int, const RECT*) {
  return CDialog::Create(nIDTemplate, pParent);
}

BOOL COwnerDialog::Create(const char* lpszTemplateName, CWnd* pParent, int, int, const RECT*) {
  return CDialog::Create(lpszTemplateName, pParent);
}

bool COwnerDialog::IsOwnerDrawnCaption(const CString& text) {
  return text.GetLength() >= 2 && text[0] == '#' && text[1] == '@';
}

// "#@OK" gives "OK"; a caption without the mark comes back unchanged.
CString COwnerDialog::ButtonCaption(const CString& text) {
  return IsOwnerDrawnCaption(text) ? text.Mid(2) : text;
}

BOOL COwnerDialog::OnInitDialog() {
  for (CWnd* c : GetChildren()) {
    if (c->GetKind() != WndKind::PushButton || !IsOwnerDrawnCaption(c->GetWindowText())) continue;
    // The old button type is cleared first, as the type is a value within the mask and not a set
    // of separate flags.
    c->ModifyStyle(BS_TYPEMASK, BS_OWNERDRAW);
    auto& bitmaps = const_cast<WndState&>(c->State()).bitmaps;
    bitmaps = {IDB_BUTTON_UP, IDB_BUTTON_DOWN, IDB_BUTTON_FOCUS, IDB_BUTTON_DISABLED, IDB_EMPTY};
  }
  // Comes last, so the buttons are already converted when the base class fills the controls.
  return CDialog::OnInitDialog();
}

// Text that is not a number gives 0, so pass pOk to tell that from a real 0.
float COwnerDialog::GetDlgItemFloat(int nID, BOOL* pOk) const {
  CString text;
  GetDlgItemText(nID, text);
  double v = 0;
  const bool ok = ParseDouble(text, v);
  if (pOk) *pOk = ok ? TRUE : FALSE;
  return ok ? static_cast<float>(v) : 0.0f;
}

void COwnerDialog::SetDlgItemFloat(int nID, float value) {
  CString s;
  // %g keeps six digits: 16777216 is shown as 1.67772e+07, and reading it back gives a different
  // number.
  s.Format("%g", static_cast<double>(value));
  SetDlgItemText(nID, s);
}

// ---------------------------------------------------------------- sliders

void CSliderWnd::SetPos(double pos) {
  if (!(pos >= 0.0)) pos = 0.0;  // NaN too
  pos = std::min(pos, 1.0);
  // An unchanged position sends no notification.
  if (pos == m_state.dPos) return;
  m_state.dPos = pos;
  NotifyChanged(WndChange::Position);
}

BOOL CSliderWnd::UserScroll(UINT, double pos) {
  // Snaps to the nearest step before SetPos clamps: with a step of 0.35, 1.0 becomes 3 steps or
  // 1.05, then 1.0 again.
  if (m_dStep > 0.0) pos = std::round(pos / m_dStep) * m_dStep;
  SetPos(pos);
  NotifyParent(0);
  return TRUE;
}

BOOL CSliderBar::UserScroll(UINT, double pos) {
  // The range may run backwards, but std::clamp requires its lower bound first.
  const int lo = std::min(m_state.rangeMin, m_state.rangeMax),
            hi = std::max(m_state.rangeMin, m_state.rangeMax);
  const int p = std::clamp(static_cast<int>(std::lround(pos)), lo, hi);
  if (p != m_state.pos) {
    m_state.pos = p;
    NotifyChanged(WndChange::Position);
  }
  // The parent is told even when the position stayed the same; the control's id travels in the
  // high word of lParam.
  if (CWnd* parent = GetParent())
    parent->PostMessage(SLBM_POSCHANGED, SliderBarParam(p),
                        MAKELPARAM(0, static_cast<unsigned>(GetDlgCtrlID())));
  return TRUE;
}

LRESULT CSliderBar::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case SLBM_SETRANGE:
      m_state.rangeMin = SliderBarPos(wParam);
      m_state.rangeMax = SliderBarPos(static_cast<std::uintptr_t>(lParam));
      // A position outside the new range is pulled in, for example 80 to 50 for a range of 0 to
      // 50. Only the Range change is reported for it.
      m_state.pos = std::clamp(m_state.pos, std::min(m_state.rangeMin, m_state.rangeMax),
                               std::max(m_state.rangeMin, m_state.rangeMax));
      NotifyChanged(WndChange::Range);
      return 0;
    case SLBM_SETPOS: {
      const int p = std::clamp(SliderBarPos(wParam), std::min(m_state.rangeMin, m_state.rangeMax),
                               std::max(m_state.rangeMin, m_state.rangeMax));
      if (p != m_state.pos) {
        m_state.pos = p;
        NotifyChanged(WndChange::Position);
      }
      return 0;
    }
    case SLBM_GETPOS:
      return static_cast<LRESULT>(m_state.pos);
    default:
      return CWnd::DefWindowProc(message, wParam, lParam);
  }
}

// ---------------------------------------------------------------- check boxes

BOOL CBitmapCheckBox::RealSubclassWindow(CWnd* pControl) {
  if (!SubclassWindow(pControl)) return FALSE;
  m_state.bitmaps = m_bitmaps;
  NotifyChanged(WndChange::Paint);
  return TRUE;
}

void CBitmapCheckBoxEx::LoadBitmaps(UINT n1, UINT n2, UINT n3, UINT n4) {
  m_bitmaps = {n1, n2, n3, n4};
  // Without a window the numbers simply wait in m_bitmaps.
  if (IsWindow()) {
    m_state.bitmaps = m_bitmaps;
    NotifyChanged(WndChange::Paint);
  }
}

// ---------------------------------------------------------------- progress

namespace {

constexpr int kProgressLabelId = 1001;

// Registers once, so later dialogs do not overwrite a template that replaced this one under the
// same id.
void registerProgressTemplate() {
  static bool done = false;
  if (done) return;
  done = true;
  CDialogTemplate t;
  t.id = IDD_GRADIENT_PROGRESS;
  t.caption = "Processing";
  t.cx = 200;
  t.cy = 50;
  t.items = {
      {"STATIC", "0 %", kProgressLabelId, WS_VISIBLE | SS_CENTER, 7, 7, 186, 14},
      {"BUTTON", "Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 75, 28, 50, 14},
  };
  RegisterDialogTemplate(t);
}

}  // namespace

BOOL CGradientProcessingDialog::Create(CWnd* pParent) {
  // Must come first, because CDialog::Create looks the template up by id.
  registerProgressTemplate();
  if (!CDialog::Create(IDD_GRADIENT_PROGRESS, pParent)) return FALSE;
  CString title("Processing");
  if (m_nIDTitle) title.LoadString(m_nIDTitle);
  SetWindowText(title);
  ShowWindow(SW_SHOW);
  // Clears a cancel left from an earlier run, so the object can be used again.
  m_bCancel = FALSE;
  return TRUE;
}

// Call it regularly from the working loop: the result is nonzero once Cancel has been clicked,
// even if the percentage did not change. NaN and both infinities count as 0.
int CGradientProcessingDialog::SetPercentage(double percent, int) {
  percent = std::clamp(std::isfinite(percent) ? percent : 0.0, 0.0, 100.0);
  if (percent != m_state.percent) {
    m_state.percent = percent;
    CString s;
    // Truncates, so 99.9 shows "99 %" and "100 %" appears only at the full value.
    s.Format("%d %%", static_cast<int>(percent));
    SetDlgItemText(kProgressLabelId, s);
    NotifyChanged(WndChange::Position);
  }
  return m_bCancel;
}

BOOL CGradientProcessingDialog::OnCommand(WPARAM wParam, LPARAM) {
  if (LOWORD(wParam) == IDCANCEL && HIWORD(wParam) == BN_CLICKED) {
    // Only notes the wish and leaves the dialog open; the caller learns of it from SetPercentage.
    m_bCancel = TRUE;
    return TRUE;
  }
  return FALSE;
}

// ---------------------------------------------------------------- module

BOOL ZarnUIModuleStart() {
  const BOOL a = RegisterWindowClass(kSliderBarClass, &CSliderBar::Make);
  const BOOL b = RegisterWindowClass(kBitmapBoxClass, &CBitmapBox::Make);
  // Combined only here, so a failure of the first registration does not skip the second.
  return a && b;
}

void ZarnUIModuleEnd() {
  UnregisterWindowClass(kSliderBarClass);
  UnregisterWindowClass(kBitmapBoxClass);
}

namespace {
// The library's load and unload.
struct ModuleStart {
  ModuleStart() { ZarnUIModuleStart(); }
  ~ModuleStart() { ZarnUIModuleEnd(); }
} g_moduleStart;
}  // namespace
