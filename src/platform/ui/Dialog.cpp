/*
 * Builds dialogs from registered templates and moves values between their controls and variables.
 * CreateFrom makes the window, its font and its children in template order, then sends
 * WM_INITDIALOG, whose default handling reaches OnInitDialog and so UpdateData(FALSE). UpdateData
 * runs DoDataExchange with a CDataExchange whose m_bSaveAndValidate gives the direction, and the
 * DDX and DDV functions follow it. A rejected input shows a message and throws CUserException,
 * which ends the exchange and makes UpdateData return FALSE.
 */
#include "platform/ui/Dialog.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/MessageSink.h"
#include "platform/core/NumberText.h"

namespace {

std::map<int, CDialogTemplate>& templates() {
  // Built at first use and not deleted, so registration works during static initialisation and the
  // templates outlast static destructors.
  static auto* t = new std::map<int, CDialogTemplate>;
  return *t;
}

std::unique_ptr<CWnd> makeControl(const CDialogItem& item) {
  switch (KindForClass(item.className, item.style)) {
    case WndKind::Static:
      return std::make_unique<CStatic>();
    case WndKind::Edit:
      return std::make_unique<CEdit>();
    case WndKind::PushButton:
    case WndKind::CheckBox:
    case WndKind::RadioButton:
    case WndKind::GroupBox:
      return std::make_unique<CButton>();
    case WndKind::ComboBox:
      return std::make_unique<CComboBox>();
    case WndKind::ScrollBar:
      return std::make_unique<CScrollBar>();
    case WndKind::Spin:
      return std::make_unique<CSpinButtonCtrl>();
    default:
      break;
  }
  // Other class names go to the registered factories; a null result makes CreateFrom fail.
  WndFactory factory = FindWindowClass(item.className);
  return factory ? factory() : nullptr;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Registering an id again overwrites the entry in place, so pointers already handed out then show
// the new template.
void RegisterDialogTemplate(const CDialogTemplate& tmpl) { templates()[tmpl.id] = tmpl; }

const CDialogTemplate* FindDialogTemplate(int id) {
  auto it = templates().find(id);
  return it == templates().end() ? nullptr : &it->second;
}

const CDialogTemplate* FindDialogTemplate(const char* name) {
  if (name == nullptr) return nullptr;
  for (auto& [id, t] : templates())
    if (t.name && std::string(t.name) == name) return &t;
  return nullptr;
}

// Takes 6 by 13 pixels as the base unit: x counts quarters of it, y eighths. Multiplying first
// keeps the fraction until the end: 50 by 14 units become 75 by 22 pixels.
void MapDialogUnits(RECT* r) {
  r->left = r->left * 6 / 4;
  r->right = r->right * 6 / 4;
  r->top = r->top * 13 / 8;
  r->bottom = r->bottom * 13 / 8;
}

bool ParseDouble(const char* text, double& value) {
  if (text == nullptr) return false;
  std::string_view s(text);
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  // Not strtod: under a decimal-comma locale it would read "0.5" as 0.
  double v = 0.0;
  if (!numtext::ParseDecimal(s, v)) return false;
  // Written only on success, so a rejected text leaves the caller's number as it was.
  value = v;
  return true;
}

bool ParseInt(const char* text, int& value) {
  if (text == nullptr) return false;
  while (isBlank(*text)) ++text;
  if (*text == '\0') return false;
  char* end = nullptr;
  // strtol reports overflow through errno but does not clear it on success, hence the reset. The
  // INT limits matter where long has 64 bits: 3000000000 fits there but is refused.
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  while (isBlank(*end)) ++end;
  // Only blanks may follow the digits: "12 " passes, "12x" and "1.5" do not.
  if (*end != '\0') return false;
  value = static_cast<int>(v);
  return true;
}

// ---------------------------------------------------------------- CDialog

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
  m_nIDTemplate = nIDTemplate;
  return CreateFrom(FindDialogTemplate(static_cast<int>(nIDTemplate)), pParentWnd);
}

BOOL CDialog::Create(const char* lpszTemplateName, CWnd* pParentWnd) {
  const CDialogTemplate* t = FindDialogTemplate(lpszTemplateName);
  if (t) m_nIDTemplate = static_cast<UINT>(t->id);
  return CreateFrom(t, pParentWnd);
}

BOOL CDialog::CreateFrom(const CDialogTemplate* tmpl, CWnd* pParentWnd) {
  if (tmpl == nullptr || IsWindow()) return FALSE;
  m_pTemplate = tmpl;
  // A null argument keeps a parent set earlier; the style below depends on the result.
  if (pParentWnd) m_pParentWnd = pParentWnd;
  RECT rect{0, 0, tmpl->cx, tmpl->cy};
  MapDialogUnits(&rect);
  const DWORD style = m_pParentWnd ? WS_CHILD : WS_POPUP;
  if (!CWnd::Create(nullptr, tmpl->caption, style, rect, m_pParentWnd, 0)) return FALSE;
  LOGFONT lf;
  lf.lfFaceName = tmpl->fontName;
  // Adding 36, half of 72, rounds to the nearest pixel: 8 points give 804 / 72 = 11, so the height
  // is -11. In LOGFONT a negative height means character height.
  lf.lfHeight = -(tmpl->pointSize * 96 + 36) / 72;  // points at 96 dpi
  m_font.CreateFontIndirect(&lf);
  SetFont(&m_font, FALSE);
  CWnd* previous = nullptr;
  for (const CDialogItem& item : tmpl->items) {
    std::unique_ptr<CWnd> child = makeControl(item);
    // Edges are mapped rather than sizes, so items that touch in the template still touch in
    // pixels.
    RECT r{item.x, item.y, item.x + item.cx, item.y + item.cy};
    MapDialogUnits(&r);
    if (!child || !child->Create(item.className, item.text, item.style | WS_CHILD, r, this,
                                 static_cast<UINT>(item.id))) {
      DestroyWindow();
      return FALSE;
    }
    // The cast is unchecked: a template may give initData to combo boxes only.
    for (const char* entry : item.initData) static_cast<CComboBox*>(child.get())->AddString(entry);
    // An auto-buddy spin control attaches to the item just before it, so the order of items in the
    // template matters.
    if (child->GetKind() == WndKind::Spin && (item.style & UDS_AUTOBUDDY))
      static_cast<CSpinButtonCtrl*>(child.get())->SetBuddy(previous);
    // Taken before the move below, which leaves child empty.
    previous = child.get();
    AdoptChild(std::move(child));
  }
  // Sent once all children exist, so that the first data exchange can find them. A zero answer
  // cancels the creation.
  if (!SendMessage(WM_INITDIALOG, 0, 0)) {
    DestroyWindow();
    return FALSE;
  }
  return TRUE;
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) return OnInitDialog() ? TRUE : FALSE;
  return CWnd::DefWindowProc(message, wParam, lParam);
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
  // The second argument sets the direction: TRUE reads the controls into variables, FALSE fills
  // the controls.
  CDataExchange dx(this, bSaveAndValidate);
  try {
    DoDataExchange(&dx);
  } catch (const CUserException&) {
    // Variables exchanged before the failing one keep their new values.
    return FALSE;
  }
  return TRUE;
}

// ---------------------------------------------------------------- exchange

CWnd* CDataExchange::PrepareCtrl(int nIDC) {
  m_idLastControl = nIDC;
  m_bEditLastControl = FALSE;
  return m_pDlgWnd->GetDlgItem(nIDC);
}

CWnd* CDataExchange::PrepareEditCtrl(int nIDC) {
  CWnd* c = PrepareCtrl(nIDC);
  // Set after PrepareCtrl, which clears the flag.
  m_bEditLastControl = TRUE;
  return c;
}

void CDataExchange::Fail() { throw CUserException{}; }

namespace {

[[noreturn]] void failWith(CDataExchange* pDX, const char* text) {
  AfxMessageBox(text, MB_ICONEXCLAMATION);
  pDX->Fail();
}

}  // namespace

void DDX_Text(CDataExchange* pDX, int nIDC, int& value) {
  CWnd* c = pDX->PrepareEditCtrl(nIDC);
  // A control missing from the dialog is skipped, and the variable stays unchanged.
  if (!c) return;
  if (pDX->m_bSaveAndValidate) {
    int v = 0;
    // failWith does not return, so value is assigned only from a text that parsed.
    if (!ParseInt(c->GetWindowText(), v)) failWith(pDX, "Enter an integer.");
    value = v;
  } else {
    CString s;
    s.Format("%d", value);
    c->SetWindowText(s);
  }
}

void DDX_Text(CDataExchange* pDX, int nIDC, double& value) {
  CWnd* c = pDX->PrepareEditCtrl(nIDC);
  if (!c) return;
  if (pDX->m_bSaveAndValidate) {
    double v = 0;
    if (!ParseDouble(c->GetWindowText(), v)) failWith(pDX, "Enter a number.");
    value = v;
  } else {
    CString s;
    // Fifteen digits show 0.1 as "0.1"; seventeen would show 0.10000000000000001.
    s.Format("%.15g", value);
    c->SetWindowText(s);
  }
}

void DDX_Text(CDataExchange* pDX, int nIDC, float& value) {
  double d = value;
  CWnd* c = pDX->m_pDlgWnd->GetDlgItem(nIDC);
  if (!c) return;
  if (pDX->m_bSaveAndValidate) {
    // Parsing and the error message come from the double overload; if it throws, value is not
    // touched.
    DDX_Text(pDX, nIDC, d);
    value = static_cast<float>(d);
  } else {
    pDX->PrepareEditCtrl(nIDC);
    CString s;
    // A float has fewer reliable digits: 0.1f widened to double would print as 0.100000001490116
    // with the double overload's format.
    s.Format("%.6g", static_cast<double>(value));
    c->SetWindowText(s);
  }
}

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
  CWnd* c = pDX->PrepareEditCtrl(nIDC);
  if (!c) return;
  if (pDX->m_bSaveAndValidate)
    value = c->GetWindowText();
  else
    c->SetWindowText(value);
}

void DDX_Check(CDataExchange* pDX, int nIDC, int& value) {
  CWnd* c = pDX->PrepareCtrl(nIDC);
  if (!c) return;
  if (pDX->m_bSaveAndValidate)
    value = static_cast<int>(c->SendMessage(BM_GETCHECK));
  else
    c->SendMessage(BM_SETCHECK, static_cast<WPARAM>(value));
}

// nIDC names the first button of a group, and value is the zero-based position of the checked one,
// or -1 for none.
void DDX_Radio(CDataExchange* pDX, int nIDC, int& value) {
  CWnd* first = pDX->PrepareCtrl(nIDC);
  if (!first) return;
  const auto& children = pDX->m_pDlgWnd->GetChildren();
  size_t i = 0;
  while (i < children.size() && children[i] != first) ++i;
  if (pDX->m_bSaveAndValidate) value = -1;
  for (int index = 0; i < children.size(); ++i, ++index) {
    CWnd* c = children[i];
    // The group ends at the first child that is no radio button or that starts a new group.
    // WS_GROUP on the first button itself is ignored: with A (WS_GROUP), B, C (WS_GROUP), A is 0,
    // B is 1 and C ends the loop.
    if (c->GetKind() != WndKind::RadioButton || (index > 0 && (c->GetStyle() & WS_GROUP))) break;
    if (pDX->m_bSaveAndValidate) {
      if (c->SendMessage(BM_GETCHECK) == BST_CHECKED) value = index;
    } else {
      c->SendMessage(BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED);
    }
  }
}

void DDX_CBIndex(CDataExchange* pDX, int nIDC, int& index) {
  auto* c = static_cast<CComboBox*>(pDX->PrepareCtrl(nIDC));
  if (!c) return;
  if (pDX->m_bSaveAndValidate)
    index = c->GetCurSel();
  else
    c->SetCurSel(index);
}

void DDX_Scroll(CDataExchange* pDX, int nIDC, int& value) {
  auto* c = static_cast<CScrollBar*>(pDX->PrepareCtrl(nIDC));
  if (!c) return;
  if (pDX->m_bSaveAndValidate)
    value = c->GetScrollPos();
  else
    c->SetScrollPos(value);
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
  // Binds once; later exchanges in either direction find the window attached and do nothing.
  if (!rControl.IsWindow()) rControl.SubclassDlgItem(static_cast<UINT>(nIDC), pDX->m_pDlgWnd);
}

void DDV_MinMaxInt(CDataExchange* pDX, int value, int minVal, int maxVal) {
  // Limits are inclusive and checked only when saving. Call it right after the DDX_Text of the
  // same value, so that it tests the new number while m_idLastControl still names that control.
  if (!pDX->m_bSaveAndValidate || (value >= minVal && value <= maxVal)) return;
  CString s;
  s.Format("Enter an integer between %d and %d.", minVal, maxVal);
  failWith(pDX, s);
}

void DDV_MinMaxDouble(CDataExchange* pDX, double value, double minVal, double maxVal) {
  // A NaN satisfies neither comparison, so it is refused as well.
  if (!pDX->m_bSaveAndValidate || (value >= minVal && value <= maxVal)) return;
  CString s;
  s.Format("Enter a number between %g and %g.", minVal, maxVal);
  failWith(pDX, s);
}
