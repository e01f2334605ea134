/*
 * Models windows and standard controls in memory: state lives in m_state, and messages are plain
 * calls from SendMessage through WindowProc to the On… handlers or DefWindowProc. Parents list
 * their children in m_children, while m_owned holds just those whose lifetime they control.
 * Setters change the state first and then tell the installed observer, which is how a front end
 * can follow along. Create, DestroyWindow and SubclassWindow keep the created flag, the parent
 * links and the observer's view in step, so their order of steps matters.
 */
#include "platform/ui/Wnd.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Not owned; while it is null, changes go unreported.
CUiObserver* g_observer = nullptr;

// Built on first use and never deleted, so registering or unregistering still works while static
// objects are being constructed or destroyed.
std::map<std::string, WndFactory>& classRegistry() {
  static auto* registry = new std::map<std::string, WndFactory>;
  return *registry;
}

bool sameText(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b)))
      return false;
  // True only when both strings ended together: "EDIT" against "EDITX" stops with '\0' against 'X'
  // and fails.
  return *a == *b;
}

}  // namespace

COLORREF GetSysColor(int index) {
  switch (index) {
    case COLOR_WINDOW:
      return RGB(255, 255, 255);
    case COLOR_BTNFACE:
      return RGB(240, 240, 240);
    case COLOR_GRAYTEXT:
      return RGB(109, 109, 109);
    default:
      return RGB(0, 0, 0);
  }
}

// The brushes are shared statics that callers must not delete. Any index but COLOR_WINDOW gets the
// face brush.
HBRUSH GetSysColorBrush(int index) {
  static const CBrush window(GetSysColor(COLOR_WINDOW));
  static const CBrush face(GetSysColor(COLOR_BTNFACE));
  return index == COLOR_WINDOW ? &window : &face;
}

// Returns the previous observer so that a caller can put it back.
CUiObserver* SetUiObserver(CUiObserver* observer) {
  CUiObserver* old = g_observer;
  g_observer = observer;
  return old;
}
CUiObserver* GetUiObserver() { return g_observer; }

// Knows the standard classes only and ignores case. A registered kit class yields Generic here,
// and Create then falls back on the object's DefaultKind.
WndKind KindForClass(const char* className, DWORD style) {
  if (className == nullptr) return WndKind::Generic;
  if (sameText(className, "STATIC")) return WndKind::Static;
  if (sameText(className, "EDIT")) return WndKind::Edit;
  if (sameText(className, "COMBOBOX")) return WndKind::ComboBox;
  if (sameText(className, "SCROLLBAR")) return WndKind::ScrollBar;
  if (sameText(className, "msctls_updown32")) return WndKind::Spin;
  if (sameText(className, "BUTTON")) {
    switch (style & BS_TYPEMASK) {
      case BS_CHECKBOX:
      case BS_AUTOCHECKBOX:
        return WndKind::CheckBox;
      case BS_RADIOBUTTON:
      case BS_AUTORADIOBUTTON:
        return WndKind::RadioButton;
      case BS_GROUPBOX:
        return WndKind::GroupBox;
      default:
        return WndKind::PushButton;
    }
  }
  return WndKind::Generic;
}

// The first registration wins: a second one under the same name returns FALSE and leaves the old
// factory in place. Unlike KindForClass, the lookup is case-sensitive.
BOOL RegisterWindowClass(const char* className, WndFactory factory) {
  return classRegistry().emplace(className, factory).second ? TRUE : FALSE;
}
BOOL UnregisterWindowClass(const char* className) { return classRegistry().erase(className) ? TRUE : FALSE; }
WndFactory FindWindowClass(const char* className) {
  auto it = classRegistry().find(className);
  return it == classRegistry().end() ? nullptr : it->second;
}

const char* WndKindName(WndKind kind) {
  switch (kind) {
    case WndKind::Generic:
      return "window";
    case WndKind::Static:
      return "label";
    case WndKind::Edit:
      return "edit";
    case WndKind::PushButton:
      return "button";
    case WndKind::CheckBox:
      return "check box";
    case WndKind::RadioButton:
      return "radio button";
    case WndKind::GroupBox:
      return "group box";
    case WndKind::ComboBox:
      return "combo box";
    case WndKind::ScrollBar:
      return "scroll bar";
    case WndKind::Spin:
      return "spin";
    case WndKind::Slider:
      return "slider";
    case WndKind::SliderBar:
      return "slider bar";
    case WndKind::BitmapBox:
      return "bitmap box";
    case WndKind::Progress:
      return "progress";
  }
  return "window";
}

// Asks the parent as painting would: the handler of WM_CTLCOLOR sets the colour on a temporary
// CDC, which is read back. Without a parent the window text colour stands.
COLORREF GetControlTextColor(CWnd* control) {
  CDC dc;
  dc.SetTextColor(GetSysColor(COLOR_WINDOWTEXT));
  CWnd* parent = control ? control->GetParent() : nullptr;
  if (parent)
    parent->SendMessage(WM_CTLCOLOR, reinterpret_cast<WPARAM>(&dc), reinterpret_cast<LPARAM>(control));
  return dc.GetTextColor();
}

// ---------------------------------------------------------------- CWnd

CWnd::CWnd() = default;

// At this point the derived part is already gone, so virtual calls made by DestroyWindow reach
// CWnd's own versions. A derived class that needs its OnDestroy must destroy the window earlier.
CWnd::~CWnd() {
  if (m_bCreated) DestroyWindow();
  Detach();
}

BOOL CWnd::Create(const char* className, const char* windowName, DWORD style, const RECT& rect, CWnd* pParent,
                  UINT nID) {
  if (m_bCreated) return FALSE;
  const WndKind kind = className ? KindForClass(className, style) : DefaultKind();
  m_state.kind = kind == WndKind::Generic ? DefaultKind() : kind;
  m_state.className = className ? className : "";
  m_state.text = windowName ? windowName : "";
  m_state.style = style;
  m_state.rect = rect;
  m_state.id = static_cast<int>(nID);
  // Set before OnCreate, because SetTimer, PostMessage and DestroyWindow refuse to work on a
  // window that is not created.
  m_bCreated = TRUE;
  if (pParent) Attach(pParent);
  if (OnCreate() == -1) {
    DestroyWindow();
    return FALSE;
  }
  // Announced after OnCreate, so children created there reach the observer before their parent
  // does.
  if (g_observer) g_observer->OnCreated(this);
  return TRUE;
}

void CWnd::Attach(CWnd* pParent) {
  m_pParent = pParent;
  pParent->m_children.push_back(this);
}

// Removes the link only; an owning entry in the parent's m_owned stays.
void CWnd::Detach() {
  if (!m_pParent) return;
  auto& c = m_pParent->m_children;
  c.erase(std::remove(c.begin(), c.end(), this), c.end());
  m_pParent = nullptr;
}

// Takes ownership but does not link the child; it enters m_children through Attach.
void CWnd::AdoptChild(std::unique_ptr<CWnd> child) { m_owned.push_back(std::move(child)); }

// Returns FALSE for a window that is not created, so a repeated call does no harm.
BOOL CWnd::DestroyWindow() {
  if (!m_bCreated) return FALSE;
  // Children first, the last made first; owned ones are freed with the window.
  while (!m_children.empty()) {
    CWnd* child = m_children.back();
    child->DestroyWindow();
    // A child that was never created returns early from DestroyWindow and stays linked; without
    // this call the loop would not end.
    child->Detach();
  }
  // Freed only after the loop, since the loop still uses each child after destroying it.
  m_owned.clear();
  // Runs while the window still counts as created and has its parent and timers, so a handler can
  // call KillTimer; timers it leaves are reported below.
  OnDestroy();
  for (auto& [id, elapse] : m_timers)
    if (g_observer) g_observer->OnTimerKilled(this, id);
  m_timers.clear();
  if (g_observer) g_observer->OnDestroyed(this);
  ForgetWindow(this);
  m_bCreated = FALSE;
  Detach();
  return TRUE;
}

// Searches direct children only; with duplicate ids the first in the list wins.
CWnd* CWnd::GetDlgItem(int nID) const {
  for (CWnd* c : m_children)
    if (c->m_state.id == nID) return c;
  return nullptr;
}

void CWnd::NotifyChanged(WndChange what) {
  // Silent before creation, when the observer does not know the window yet.
  if (m_bCreated && g_observer) g_observer->OnChanged(this, what);
}

void CWnd::NotifyParent(UINT code) {
  if (m_pParent)
    m_pParent->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(m_state.id), code),
                           reinterpret_cast<LPARAM>(this));
}

void CWnd::SetWindowText(const char* text) {
  m_state.text = text ? text : "";
  NotifyChanged(WndChange::Text);
  // Sent for program changes too, even if the text is the same. A handler that writes to the same
  // edit is entered again, so it needs its own guard.
  if (m_state.kind == WndKind::Edit) NotifyParent(EN_CHANGE);
}

// Returns whether the window was disabled before, not whether the call succeeded.
BOOL CWnd::EnableWindow(BOOL bEnable) {
  const BOOL wasDisabled = !IsWindowEnabled();
  ModifyStyle(bEnable ? WS_DISABLED : 0, bEnable ? 0 : WS_DISABLED);
  return wasDisabled;
}

BOOL CWnd::ShowWindow(int nCmdShow) {
  const BOOL wasVisible = IsWindowVisible();
  ModifyStyle(nCmdShow == SW_HIDE ? WS_VISIBLE : 0, nCmdShow == SW_HIDE ? 0 : WS_VISIBLE);
  return wasVisible;
}

// Removal comes first, so a bit in both masks ends up set. Style 5 with remove 4 and add 2 gives
// 3. The observer hears only of a real change.
BOOL CWnd::ModifyStyle(DWORD remove, DWORD add) {
  const DWORD old = m_state.style;
  m_state.style = (old & ~remove) | add;
  if (m_state.style != old) NotifyChanged(WndChange::Style);
  return TRUE;
}

void CWnd::GetWindowRect(LPRECT rect) const {
  *rect = m_state.rect;
  // The stored rectangle is relative to the parent, so the parent's mapping makes it absolute.
  if (m_pParent) m_pParent->ClientToScreen(rect);
}

// Windows have no frame here: the client area is as large as the whole window.
void CWnd::GetClientRect(LPRECT rect) const {
  *rect = RECT{0, 0, m_state.rect.right - m_state.rect.left, m_state.rect.bottom - m_state.rect.top};
}

// Adds the origin of this window and of every ancestor. For a child at (10, 20) in a top window at
// (100, 50), client point (0, 0) becomes (110, 70).
void CWnd::ClientToScreen(LPRECT rect) const {
  for (const CWnd* w = this; w; w = w->m_pParent) {
    rect->left += w->m_state.rect.left;
    rect->right += w->m_state.rect.left;
    rect->top += w->m_state.rect.top;
    rect->bottom += w->m_state.rect.top;
  }
}

void CWnd::ScreenToClient(LPRECT rect) const {
  RECT origin{0, 0, 0, 0};
  // Mapping a zero rectangle yields this window's absolute origin, which is then subtracted.
  ClientToScreen(&origin);
  rect->left -= origin.left;
  rect->right -= origin.left;
  rect->top -= origin.top;
  rect->bottom -= origin.top;
}

void CWnd::MoveWindow(const RECT& rect, BOOL) {
  m_state.rect = rect;
  NotifyChanged(WndChange::Rect);
}

void CWnd::Invalidate(BOOL) {
  ++m_nInvalidations;
  NotifyChanged(WndChange::Paint);
}

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, void*) {
  // A running id is refused rather than restarted; to change the interval, call KillTimer first.
  if (!m_bCreated || m_timers.count(nIDEvent)) return 0;
  m_timers[nIDEvent] = nElapse;
  if (g_observer) g_observer->OnTimerSet(this, nIDEvent, nElapse);
  return nIDEvent;
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
  if (!m_timers.erase(nIDEvent)) return FALSE;
  if (g_observer) g_observer->OnTimerKilled(this, nIDEvent);
  return TRUE;
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!m_bCreated) return FALSE;
  // The leading :: picks the queue function; the bare name would find this member instead.
  const BOOL ok = ::PostMessage(this, message, wParam, lParam);
  if (ok && g_observer) g_observer->OnPosted(this);
  return ok;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return WindowProc(message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      // A handler returning FALSE leaves the command to DefWindowProc.
      if (OnCommand(wParam, lParam)) return 0;
      break;
    case WM_NOTIFY: {
      LRESULT result = 0;
      if (OnNotify(wParam, lParam, &result)) return result;
      break;
    }
    case WM_HSCROLL:
      // The position comes from the high word, so only 16 bits of it arrive.
      OnHScroll(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<CScrollBar*>(lParam));
      return 0;
    case WM_VSCROLL:
      OnVScroll(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<CScrollBar*>(lParam));
      return 0;
    case WM_TIMER:
      OnTimer(static_cast<UINT_PTR>(wParam));
      return 0;
    case WM_CTLCOLOR: {
      auto* control = reinterpret_cast<CWnd*>(lParam);
      UINT type = CTLCOLOR_STATIC;
      if (control && control->GetKind() == WndKind::Edit) type = CTLCOLOR_EDIT;
      if (control && control->GetKind() == WndKind::ScrollBar) type = CTLCOLOR_SCROLLBAR;
      return reinterpret_cast<LRESULT>(OnCtlColor(reinterpret_cast<CDC*>(wParam), control, type));
    }
    default:
      break;
  }
  return DefWindowProc(message, wParam, lParam);
}

HBRUSH CWnd::OnCtlColor(CDC* pDC, CWnd*, UINT nCtlColor) {
  pDC->SetTextColor(GetSysColor(COLOR_WINDOWTEXT));
  return GetSysColorBrush(nCtlColor == CTLCOLOR_EDIT ? COLOR_WINDOW : COLOR_BTNFACE);
}

// WM_SETTEXT goes through SetWindowText, so an edit changed this way also sends EN_CHANGE.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SETTEXT) {
    SetWindowText(reinterpret_cast<const char*>(lParam));
    return TRUE;
  }
  return 0;
}

BOOL CWnd::UserScroll(UINT nSBCode, double pos) {
  if (m_state.kind != WndKind::ScrollBar || !m_pParent) return FALSE;
  const UINT msg = (m_state.style & SBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
  // The fraction is cut off (12.7 becomes 12), and MAKEWPARAM keeps the low 16 bits.
  const int p = static_cast<int>(pos);
  m_pParent->SendMessage(msg, MAKEWPARAM(nSBCode, static_cast<unsigned>(p)), reinterpret_cast<LPARAM>(this));
  return TRUE;
}

// Only the pointer is kept, so the font must outlive its use here.
void CWnd::SetFont(CFont* pFont, BOOL) {
  m_state.font = pFont;
  NotifyChanged(WndChange::Font);
}

// The nearest font wins, from this window up through its ancestors; null means none is set.
CFont* CWnd::GetFont() const {
  for (const CWnd* w = this; w; w = w->m_pParent)
    if (w->m_state.font) return w->m_state.font;
  return nullptr;
}

void CWnd::SetDlgItemText(int nID, const char* text) {
  if (CWnd* c = GetDlgItem(nID)) c->SetWindowText(text);
}

int CWnd::GetDlgItemText(int nID, CString& text) const {
  CWnd* c = GetDlgItem(nID);
  text = c ? c->m_state.text : CString();
  return text.GetLength();
}

// The same bits print by sign: 0xFFFFFFFF shows as "-1" when signed and "4294967295" when not.
void CWnd::SetDlgItemInt(int nID, UINT value, BOOL bSigned) {
  CString s;
  if (bSigned)
    s.Format("%d", static_cast<int>(value));
  else
    s.Format("%u", value);
  SetDlgItemText(nID, s);
}

// Accepts blanks, an optional sign, digits and blanks, nothing else: " -12 " gives -12 when
// signed, "12a" fails. Failure returns 0, so only *pTrans tells it from a real zero.
UINT CWnd::GetDlgItemInt(int nID, BOOL* pTrans, BOOL bSigned) const {
  if (pTrans) *pTrans = FALSE;
  CWnd* c = GetDlgItem(nID);
  if (!c) return 0;
  const char* s = c->m_state.text;
  while (*s == ' ' || *s == '\t') ++s;
  const bool neg = *s == '-';
  if (*s == '-' || *s == '+') {
    if (neg && !bSigned) return 0;
    ++s;
  }
  if (!std::isdigit(static_cast<unsigned char>(*s))) return 0;
  long long v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*s)); ++s) {
    v = v * 10 + (*s - '0');
    // Checked at every digit, so v stays below 43 thousand million before this test and cannot
    // overflow long long, however long the text.
    if (v > static_cast<long long>(UINT_MAX)) return 0;
  }
  while (*s == ' ' || *s == '\t') ++s;
  if (*s != '\0') return 0;
  if (neg) v = -v;
  // The digit loop admits values up to UINT_MAX; 3000000000 passes there but is refused here when
  // signed.
  if (bSigned && (v < INT_MIN || v > INT_MAX)) return 0;
  if (pTrans) *pTrans = TRUE;
  return static_cast<UINT>(v);
}

void CWnd::CheckDlgButton(int nID, UINT nCheck) {
  if (CWnd* c = GetDlgItem(nID)) c->SendMessage(BM_SETCHECK, nCheck, 0);
}

UINT CWnd::IsDlgButtonChecked(int nID) const {
  CWnd* c = GetDlgItem(nID);
  return c ? static_cast<UINT>(c->SendMessage(BM_GETCHECK, 0, 0)) : 0;
}

// The group is the id range, whatever the WS_GROUP marks say. An nIDCheck outside the range clears
// all its buttons.
void CWnd::CheckRadioButton(int nIDFirst, int nIDLast, int nIDCheck) {
  for (CWnd* c : m_children)
    if (c->m_state.id >= nIDFirst && c->m_state.id <= nIDLast)
      c->SendMessage(BM_SETCHECK, c->m_state.id == nIDCheck ? BST_CHECKED : BST_UNCHECKED, 0);
}

int CWnd::GetCheckedRadioButton(int nIDFirst, int nIDLast) const {
  for (CWnd* c : m_children)
    if (c->m_state.id >= nIDFirst && c->m_state.id <= nIDLast && c->m_state.check == BST_CHECKED)
      return c->m_state.id;
  return 0;
}

// Lets this object take the place of a live window: state, children, timers and position among its
// siblings move over, and pOther is left as an object without a window. This object must not be
// created yet. OnCreate is not called, so set-up belongs after a successful return.
BOOL CWnd::SubclassWindow(CWnd* pOther) {
  if (m_bCreated || pOther == nullptr || pOther == this || !pOther->m_bCreated) return FALSE;
  CWnd* parent = pOther->m_pParent;
  const WndKind ownKind = DefaultKind();
  m_state = pOther->m_state;
  // A kit class keeps its own kind; a plain control class takes the window's.
  if (ownKind != WndKind::Generic && ownKind != WndKind::PushButton) m_state.kind = ownKind;
  // Timers keep running under the new object, without being reported as killed and set again.
  m_timers = std::move(pOther->m_timers);
  pOther->m_timers.clear();
  m_children = std::move(pOther->m_children);
  pOther->m_children.clear();
  for (CWnd* c : m_children) c->m_pParent = this;
  m_bCreated = TRUE;
  // With the flag and the parent cleared, the old object's destructor neither destroys a window
  // nor touches the parent's list.
  pOther->m_bCreated = FALSE;
  pOther->m_pParent = nullptr;
  // Keeps the old object alive until return, because the buddy search, the observer and
  // ForgetWindow still use its address. It stays null when the parent does not own that object.
  std::unique_ptr<CWnd> oldOwned;
  if (parent) {
    m_pParent = parent;
    // Replaced in place: sibling order decides radio groups and the order of destruction.
    std::replace(parent->m_children.begin(), parent->m_children.end(), pOther, this);
    for (auto& o : parent->m_owned)
      if (o.get() == pOther) oldOwned = std::move(o);
    // Drops the entry emptied by the move. The new object is not added, so its lifetime stays with
    // the caller.
    parent->m_owned.erase(std::remove(parent->m_owned.begin(), parent->m_owned.end(), nullptr),
                          parent->m_owned.end());
    // A spin whose buddy this was now has the new object as its buddy.
    for (CWnd* sibling : parent->m_children)
      if (sibling->m_state.buddy == pOther) sibling->m_state.buddy = this;
  }
  if (g_observer) {
    // The observer knows windows by address, so the swap is told as the end of one window and the
    // start of another.
    g_observer->OnDestroyed(pOther);
    g_observer->OnCreated(this);
  }
  ForgetWindow(pOther);
  return TRUE;
}

// An id that no child has gives a null pointer, which SubclassWindow refuses with FALSE.
BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
  return pParent ? SubclassWindow(pParent->GetDlgItem(static_cast<int>(nID))) : FALSE;
}

// ---------------------------------------------------------------- controls

void CButton::SetCheck(int nCheck) {
  // Setting the state already held is silent. No BN_CLICKED is sent either; that belongs to a
  // user's click.
  if (m_state.check == nCheck) return;
  m_state.check = nCheck;
  NotifyChanged(WndChange::Check);
}

LRESULT CButton::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == BM_GETCHECK) return m_state.check;
  if (message == BM_SETCHECK) {
    SetCheck(static_cast<int>(wParam));
    return 0;
  }
  return CWnd::DefWindowProc(message, wParam, lParam);
}

int CComboBox::AddString(const char* text) {
  m_state.items.emplace_back(text);
  NotifyChanged(WndChange::Items);
  // The index of the new entry, always the last, since entries are not sorted here.
  return GetCount() - 1;
}

void CComboBox::ResetContent() {
  m_state.items.clear();
  m_state.curSel = CB_ERR;
  NotifyChanged(WndChange::Items);
}

// An index out of range clears the selection: with three entries, 3 gives CB_ERR. The parent is
// not told; CBN_SELCHANGE is for user picks.
int CComboBox::SetCurSel(int nSelect) {
  const int sel = (nSelect >= 0 && nSelect < GetCount()) ? nSelect : CB_ERR;
  if (sel != m_state.curSel) {
    m_state.curSel = sel;
    NotifyChanged(WndChange::Selection);
  }
  return sel;
}

void CComboBox::GetLBText(int index, CString& text) const {
  text = (index >= 0 && index < GetCount()) ? m_state.items[static_cast<size_t>(index)] : CString();
}

void CScrollBar::SetScrollRange(int nMin, int nMax, BOOL) {
  m_state.rangeMin = nMin;
  m_state.rangeMax = nMax;
  // std::clamp needs its lower bound first, so min and max put a reversed range in order. A
  // position moved by this is covered by the Range notice.
  m_state.pos = std::clamp(m_state.pos, std::min(nMin, nMax), std::max(nMin, nMax));
  NotifyChanged(WndChange::Range);
}

void CScrollBar::GetScrollRange(int* pMin, int* pMax) const {
  if (pMin) *pMin = m_state.rangeMin;
  if (pMax) *pMax = m_state.rangeMax;
}

// Clamps, then returns the former position, not the new one.
int CScrollBar::SetScrollPos(int nPos, BOOL) {
  const int old = m_state.pos;
  m_state.pos = std::clamp(nPos, std::min(m_state.rangeMin, m_state.rangeMax),
                           std::max(m_state.rangeMin, m_state.rangeMax));
  if (m_state.pos != old) NotifyChanged(WndChange::Position);
  return old;
}

// Leaves the position alone; the next SetPos32 brings it into the new range.
void CSpinButtonCtrl::SetRange32(int nLower, int nUpper) {
  m_state.rangeMin = nLower;
  m_state.rangeMax = nUpper;
  NotifyChanged(WndChange::Range);
}

void CSpinButtonCtrl::GetRange32(int& nLower, int& nUpper) const {
  nLower = m_state.rangeMin;
  nUpper = m_state.rangeMax;
}

int CSpinButtonCtrl::SetPos32(int nPos) {
  const int old = m_state.pos;
  m_state.pos = std::clamp(nPos, std::min(m_state.rangeMin, m_state.rangeMax),
                           std::max(m_state.rangeMin, m_state.rangeMax));
  // Reported even when the position is unchanged, unlike CScrollBar::SetScrollPos.
  NotifyChanged(WndChange::Position);
  return old;
}

// The buddy is not owned and not told. SubclassWindow redirects this pointer when a sibling's
// window is taken over.
CWnd* CSpinButtonCtrl::SetBuddy(CWnd* pWndBuddy) {
  CWnd* old = m_state.buddy;
  m_state.buddy = pWndBuddy;
  return old;
}
