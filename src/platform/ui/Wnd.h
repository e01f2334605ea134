// Windows without a toolkit: CWnd on the core's message targets, the standard
// controls as state that code and a user driver change, timers, painting
// state (a DC, brushes, fonts) and an observer that a front end uses to
// mirror the windows in real widgets.
//
// Everything here runs on the user-interface thread (the thread that owns the
// windows); nothing blocks. Programmatic changes notify the parent as the
// platform the panels were written for does: SetWindowText of an edit sends
// EN_CHANGE; setting a combo selection, a check state or a scroll position
// sends nothing. What a user does arrives through UserDriver.h.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/core/String.h"
#include "platform/core/Thread.h"
#include "platform/core/Types.h"

using UINT_PTR = std::uintptr_t;
using COLORREF = DWORD;
constexpr COLORREF RGB(int r, int g, int b) {
  return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(unsigned lo, unsigned hi) {
  return static_cast<WPARAM>((lo & 0xFFFFu) | ((hi & 0xFFFFu) << 16));
}
constexpr LPARAM MAKELPARAM(unsigned lo, unsigned hi) {
  return static_cast<LPARAM>(static_cast<std::int32_t>((lo & 0xFFFFu) | ((hi & 0xFFFFu) << 16)));
}

// Messages, notifications and styles keep the platform's numbers.
inline constexpr UINT WM_CREATE = 0x0001u;
inline constexpr UINT WM_DESTROY = 0x0002u;
inline constexpr UINT WM_SETTEXT = 0x000Cu;
inline constexpr UINT WM_CTLCOLOR = 0x0019u;
inline constexpr UINT WM_NOTIFY = 0x004Eu;
inline constexpr UINT WM_INITDIALOG = 0x0110u;
inline constexpr UINT WM_COMMAND = 0x0111u;
inline constexpr UINT WM_HSCROLL = 0x0114u;
inline constexpr UINT WM_VSCROLL = 0x0115u;
inline constexpr UINT BM_GETCHECK = 0x00F0u;
inline constexpr UINT BM_SETCHECK = 0x00F1u;

inline constexpr UINT BN_CLICKED = 0;
inline constexpr UINT EN_CHANGE = 0x0300;
inline constexpr UINT CBN_SELCHANGE = 1;
inline constexpr UINT UDN_DELTAPOS = static_cast<UINT>(-722);

inline constexpr UINT SB_LINELEFT = 0, SB_LINERIGHT = 1, SB_PAGELEFT = 2, SB_PAGERIGHT = 3;
inline constexpr UINT SB_THUMBPOSITION = 4, SB_THUMBTRACK = 5, SB_LEFT = 6, SB_RIGHT = 7, SB_ENDSCROLL = 8;
inline constexpr UINT SB_LINEUP = SB_LINELEFT, SB_LINEDOWN = SB_LINERIGHT;
inline constexpr UINT SB_CTL = 2;
inline constexpr int BST_UNCHECKED = 0, BST_CHECKED = 1;
inline constexpr int CB_ERR = -1;
inline constexpr int SW_HIDE = 0, SW_SHOW = 5;

inline constexpr DWORD WS_POPUP = 0x80000000u, WS_CHILD = 0x40000000u, WS_VISIBLE = 0x10000000u;
inline constexpr DWORD WS_DISABLED = 0x08000000u, WS_GROUP = 0x00020000u, WS_TABSTOP = 0x00010000u;
inline constexpr DWORD WS_BORDER = 0x00800000u;
inline constexpr DWORD BS_PUSHBUTTON = 0x0, BS_DEFPUSHBUTTON = 0x1, BS_CHECKBOX = 0x2, BS_AUTOCHECKBOX = 0x3;
inline constexpr DWORD BS_RADIOBUTTON = 0x4, BS_GROUPBOX = 0x7, BS_AUTORADIOBUTTON = 0x9, BS_OWNERDRAW = 0xB;
inline constexpr DWORD BS_TYPEMASK = 0xF, BS_PUSHLIKE = 0x1000;
inline constexpr DWORD ES_RIGHT = 0x0002, ES_NUMBER = 0x2000, ES_READONLY = 0x0800;
inline constexpr DWORD SS_LEFT = 0x0, SS_CENTER = 0x1, SS_RIGHT = 0x2, SS_BLACKFRAME = 0x7,
                       SS_ETCHEDFRAME = 0x12;
inline constexpr DWORD CBS_DROPDOWNLIST = 0x3;
inline constexpr DWORD SBS_HORZ = 0x0, SBS_VERT = 0x1;
inline constexpr DWORD UDS_SETBUDDYINT = 0x2, UDS_ALIGNRIGHT = 0x4, UDS_AUTOBUDDY = 0x10,
                       UDS_ARROWKEYS = 0x20;

inline constexpr UINT CTLCOLOR_EDIT = 1, CTLCOLOR_BTN = 3, CTLCOLOR_SCROLLBAR = 5, CTLCOLOR_STATIC = 6;
inline constexpr int COLOR_WINDOW = 5, COLOR_WINDOWTEXT = 8, COLOR_BTNFACE = 15, COLOR_GRAYTEXT = 17;
COLORREF GetSysColor(int index);

struct RECT {
  LONG left = 0, top = 0, right = 0, bottom = 0;
};
class CRect : public RECT {
 public:
  CRect() = default;
  CRect(LONG l, LONG t, LONG r, LONG b) : RECT{l, t, r, b} {}
  CRect(const RECT& r) : RECT(r) {}  // NOLINT
  LONG Width() const { return right - left; }
  LONG Height() const { return bottom - top; }
};
using LPRECT = RECT*;

// Notification header and the spin control's notification.
struct NMHDR {
  HWND hwndFrom = nullptr;
  UINT_PTR idFrom = 0;
  UINT code = 0;
};
struct NMUPDOWN {
  NMHDR hdr;
  int iPos = 0;
  int iDelta = 0;
};

// Painting state: a brush is a colour; a DC holds the text colour that a
// control's parent chooses in WM_CTLCOLOR.
class CBrush {
 public:
  explicit CBrush(COLORREF c = 0) : m_color(c) {}
  COLORREF GetColor() const { return m_color; }

 private:
  COLORREF m_color;
};
using HBRUSH = const CBrush*;
HBRUSH GetSysColorBrush(int index);

class CDC {
 public:
  COLORREF SetTextColor(COLORREF c) {
    COLORREF old = m_crText;
    m_crText = c;
    return old;
  }
  COLORREF GetTextColor() const { return m_crText; }
  COLORREF SetBkColor(COLORREF c) {
    COLORREF old = m_crBack;
    m_crBack = c;
    return old;
  }
  COLORREF GetBkColor() const { return m_crBack; }

 private:
  COLORREF m_crText = 0;
  COLORREF m_crBack = 0xFFFFFF;
};

inline constexpr LONG FW_NORMAL = 400, FW_BOLD = 700;
struct LOGFONT {
  LONG lfHeight = -11;
  LONG lfWeight = FW_NORMAL;
  CString lfFaceName = "MS Sans Serif";
};
class CFont {
 public:
  BOOL CreateFontIndirect(const LOGFONT* lf) {
    m_lf = *lf;
    m_bCreated = TRUE;
    return TRUE;
  }
  int GetLogFont(LOGFONT* lf) const {
    *lf = m_lf;
    return 1;
  }
  BOOL IsBold() const { return m_lf.lfWeight >= FW_BOLD; }

 private:
  LOGFONT m_lf;
  BOOL m_bCreated = FALSE;
};

// What a window is; the front end makes a widget per kind.
enum class WndKind {
  Generic,  // a plain window (a dialog, a host frame)
  Static,   // label or frame
  Edit,
  PushButton,
  CheckBox,
  RadioButton,
  GroupBox,
  ComboBox,
  ScrollBar,
  Spin,
  Slider,     // the kit's 0…1 slider window
  SliderBar,  // the kit's integer slider bar
  BitmapBox,
  Progress,  // the kit's progress window
};

class CWnd;
class CScrollBar;

// What changed in a window, for the observer.
enum class WndChange { Text, Style, Check, Selection, Items, Range, Position, Paint, Rect, Font };

// Mirrors windows elsewhere (the Qt front end). One observer per process;
// called on the user-interface thread right after the change.
class CUiObserver {
 public:
  virtual ~CUiObserver() = default;
  virtual void OnCreated(CWnd* wnd) {}
  virtual void OnDestroyed(CWnd* wnd) {}
  virtual void OnChanged(CWnd* wnd, WndChange what) {}
  virtual void OnTimerSet(CWnd* wnd, UINT_PTR id, UINT elapse) {}
  virtual void OnTimerKilled(CWnd* wnd, UINT_PTR id) {}
  // A message was posted to a window: the loop should dispatch it soon.
  virtual void OnPosted(CWnd* wnd) {}
};
// Installs the observer (null: none) and returns the previous one.
CUiObserver* SetUiObserver(CUiObserver* observer);
CUiObserver* GetUiObserver();

// The state of one window. Every kind keeps its data here, so that a window
// object can take over ("subclass") a window made from a template.
struct WndState {
  WndKind kind = WndKind::Generic;
  CString className;
  CString text;
  DWORD style = 0;
  int id = 0;
  RECT rect;  // in the parent's client coordinates, pixels
  int check = BST_UNCHECKED;
  std::vector<CString> items;  // combo box
  int curSel = CB_ERR;
  int rangeMin = 0, rangeMax = 100, pos = 0;  // scroll bar, spin, slider bar
  double dPos = 0.0;                          // slider window
  CWnd* buddy = nullptr;                      // spin
  CFont* font = nullptr;
  std::vector<UINT> bitmaps;  // the kit's bitmap buttons and check boxes
  double percent = 0.0;       // progress window
};

class CWnd : public CMsgTarget {
 public:
  CWnd();
  ~CWnd() override;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  // Creates the window as a child (WS_CHILD) or a top window (WS_POPUP, or no
  // parent). className may be null: the object's own kind is used. FALSE when
  // the object already is a window.
  BOOL Create(const char* className, const char* windowName, DWORD style, const RECT& rect, CWnd* pParent,
              UINT nID);
  // Destroys the children, then the window: WM_DESTROY, timers killed,
  // waiting messages dropped. The object stays (and may be created again).
  virtual BOOL DestroyWindow();
  BOOL IsWindow() const { return m_bCreated; }
  HWND GetSafeHwnd() const { return m_bCreated ? const_cast<CWnd*>(this) : nullptr; }

  int GetDlgCtrlID() const { return m_state.id; }
  void SetDlgCtrlID(int id) { m_state.id = id; }
  CWnd* GetParent() const { return m_pParent; }
  // The first child with that id, or null.
  CWnd* GetDlgItem(int nID) const;
  const std::vector<CWnd*>& GetChildren() const { return m_children; }
  WndKind GetKind() const { return m_state.kind; }
  const WndState& State() const { return m_state; }

  void SetWindowText(const char* text);
  CString GetWindowText() const { return m_state.text; }
  void GetWindowText(CString& text) const { text = m_state.text; }
  int GetWindowTextLength() const { return m_state.text.GetLength(); }
  BOOL EnableWindow(BOOL bEnable = TRUE);  // the previous state: non-zero when it was disabled
  BOOL IsWindowEnabled() const { return (m_state.style & WS_DISABLED) == 0; }
  BOOL ShowWindow(int nCmdShow);  // non-zero when it was visible
  // Own visibility flag (the parent's is not considered).
  BOOL IsWindowVisible() const { return (m_state.style & WS_VISIBLE) != 0; }
  DWORD GetStyle() const { return m_state.style; }
  BOOL ModifyStyle(DWORD remove, DWORD add);

  // Rectangles in pixels. Screen coordinates are the sum of the parents'
  // offsets (top windows sit at their own rectangle).
  void GetWindowRect(LPRECT rect) const;
  void GetClientRect(LPRECT rect) const;
  void ScreenToClient(LPRECT rect) const;
  void ClientToScreen(LPRECT rect) const;
  void MoveWindow(const RECT& rect, BOOL bRepaint = TRUE);

  // Asks for a repaint; counted, so tests can see it.
  void Invalidate(BOOL bErase = TRUE);
  void InvalidateRect(const RECT* rect, BOOL bErase = TRUE) { Invalidate(bErase); }
  int GetInvalidateCount() const { return m_nInvalidations; }

  // Starts timer nIDEvent of this window; 0 when the window already runs a
  // timer with that id (or is not a window). WM_TIMER arrives through the
  // front end or the driver (FireTimer).
  UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, void* lpfnTimer = nullptr);
  BOOL KillTimer(UINT_PTR nIDEvent);
  const std::map<UINT_PTR, UINT>& GetTimers() const { return m_timers; }

  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  // Handles the message at once, on the calling thread.
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  void SetFont(CFont* pFont, BOOL bRedraw = TRUE);
  CFont* GetFont() const;

  // Shortcuts on child controls; missing controls are ignored (0 / empty).
  void SetDlgItemText(int nID, const char* text);
  int GetDlgItemText(int nID, CString& text) const;
  void SetDlgItemInt(int nID, UINT value, BOOL bSigned = TRUE);
  // The number in the control's text ("%d" rules: leading blanks, a sign,
  // digits; nothing else may follow but blanks). *pTrans = FALSE when none.
  UINT GetDlgItemInt(int nID, BOOL* pTrans = nullptr, BOOL bSigned = TRUE) const;
  void CheckDlgButton(int nID, UINT nCheck);
  UINT IsDlgButtonChecked(int nID) const;
  void CheckRadioButton(int nIDFirst, int nIDLast, int nIDCheck);
  int GetCheckedRadioButton(int nIDFirst, int nIDLast) const;

  // Takes over a window made elsewhere (from a template): its state, its
  // place among its parent's children and its id. The old object is
  // destroyed when the parent owned it. FALSE when this object already is a
  // window or the other is none.
  BOOL SubclassWindow(CWnd* pOther);
  BOOL SubclassDlgItem(UINT nID, CWnd* pParent);

  // The driver's entry for a user's scroll of this window (UserDriver.h).
  virtual BOOL UserScroll(UINT nSBCode, double pos);

  // The parent keeps children it made from a template alive.
  void AdoptChild(std::unique_ptr<CWnd> child);

 protected:
  // Handlers the default WindowProc calls.
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam) { return FALSE; }
  virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) { return FALSE; }
  virtual void OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar) {}
  virtual void OnVScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar) {}
  virtual void OnTimer(UINT_PTR nIDEvent) {}
  virtual HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
  virtual int OnCreate() { return 0; }
  virtual void OnDestroy() {}
  // Messages no handler above takes: the control's own (BM_GETCHECK ...).
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // The kind of window an object makes when Create is given no class.
  virtual WndKind DefaultKind() const { return WndKind::Generic; }

  void NotifyChanged(WndChange what);
  // Sends WM_COMMAND with this window's id and the code to the parent.
  void NotifyParent(UINT code);

  WndState m_state;

 private:
  friend class CDialog;
  void Attach(CWnd* pParent);
  void Detach();

  BOOL m_bCreated = FALSE;
  CWnd* m_pParent = nullptr;
  std::vector<CWnd*> m_children;
  std::vector<std::unique_ptr<CWnd>> m_owned;
  std::map<UINT_PTR, UINT> m_timers;
  int m_nInvalidations = 0;
};

// The window kind for a class name and style of a template ("BUTTON" with
// BS_AUTOCHECKBOX is a check box); Generic for names that are not standard.
WndKind KindForClass(const char* className, DWORD style);
// A registered window class: its name and the maker of its objects.
using WndFactory = std::unique_ptr<CWnd> (*)();
BOOL RegisterWindowClass(const char* className, WndFactory factory);
BOOL UnregisterWindowClass(const char* className);
WndFactory FindWindowClass(const char* className);

// The standard controls: typed access to a window's state.
class CStatic : public CWnd {
 protected:
  WndKind DefaultKind() const override { return WndKind::Static; }
};

class CEdit : public CWnd {
 public:
  BOOL SetReadOnly(BOOL bReadOnly = TRUE) {
    return ModifyStyle(bReadOnly ? 0 : ES_READONLY, bReadOnly ? ES_READONLY : 0);
  }
  BOOL IsReadOnly() const { return (m_state.style & ES_READONLY) != 0; }

 protected:
  WndKind DefaultKind() const override { return WndKind::Edit; }
};

class CButton : public CWnd {
 public:
  int GetCheck() const { return m_state.check; }
  void SetCheck(int nCheck);

 protected:
  WndKind DefaultKind() const override { return WndKind::PushButton; }
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

class CComboBox : public CWnd {
 public:
  int AddString(const char* text);
  void ResetContent();
  int GetCount() const { return static_cast<int>(m_state.items.size()); }
  // CB_ERR (and no selection) for an index outside the list.
  int SetCurSel(int nSelect);
  int GetCurSel() const { return m_state.curSel; }
  void GetLBText(int index, CString& text) const;

 protected:
  WndKind DefaultKind() const override { return WndKind::ComboBox; }
};

class CScrollBar : public CWnd {
 public:
  void SetScrollRange(int nMin, int nMax, BOOL bRedraw = TRUE);
  void GetScrollRange(int* pMin, int* pMax) const;
  // The position is kept inside the range; returns the previous one.
  int SetScrollPos(int nPos, BOOL bRedraw = TRUE);
  int GetScrollPos() const { return m_state.pos; }
  int GetScrollLimit() const { return m_state.rangeMax; }

 protected:
  WndKind DefaultKind() const override { return WndKind::ScrollBar; }
};

class CSpinButtonCtrl : public CWnd {
 public:
  void SetRange(short nLower, short nUpper) { SetRange32(nLower, nUpper); }
  void SetRange32(int nLower, int nUpper);
  void GetRange32(int& nLower, int& nUpper) const;
  int SetPos32(int nPos);
  int GetPos32() const { return m_state.pos; }
  int SetPos(int nPos) { return SetPos32(nPos); }
  int GetPos() const { return m_state.pos; }
  CWnd* SetBuddy(CWnd* pWndBuddy);
  CWnd* GetBuddy() const { return m_state.buddy; }

 protected:
  WndKind DefaultKind() const override { return WndKind::Spin; }
};

// Text of a window kind for messages and galleries ("edit", "combo box").
const char* WndKindName(WndKind kind);
// The text colour that the parent chooses for a control (sends WM_CTLCOLOR).
COLORREF GetControlTextColor(CWnd* control);
