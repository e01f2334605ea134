/*
 * Gives processor panels their common plumbing: telling the parent about changes, marking rejected
 * fields, swapping placeholders for custom windows and turning values into text. A derived panel
 * reports an edit through ParamsChanged, which only posts, so the parent reads the record after
 * the current handler has returned. Value labels work by a round trip: ShowValues pulls the
 * panel's state through the virtual GetParameters into a scratch record and formats what that
 * record's table returns. The list of invalid ids links the marking calls to OnCtlColor, which
 * does the colouring.
 */
#include "panels/SProcParamsDialog.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/core/NumberText.h"

CSProcParamsDialog::CSProcParamsDialog(int templateId, CWnd* pParent)
    : COwnerDialog(static_cast<UINT>(templateId), pParent, 0, 1, nullptr) {}

int CSProcParamsDialog::Create(CWnd* pParent) {
  return COwnerDialog::Create(m_nIDTemplate, pParent, 0, 0, nullptr);
}

// The flag goes up after the base class has initialised, so ParamsChanged stays silent until then.
// A derived panel that fills its controls after this call has to suppress their notifications
// itself.
BOOL CSProcParamsDialog::OnInitDialog() {
  COwnerDialog::OnInitDialog();
  m_bInitialised = TRUE;
  return TRUE;
}

void CSProcParamsDialog::ParamsChanged() {
  if (m_bInitialised && GetParent()) GetParent()->PostMessage(WM_PARAMS_CHANGED, 0, 0);
}

// The rate is tested for zero as well, so a format set without one still gives callers a usable
// divisor.
double CSProcParamsDialog::GetSampleRate() const {
  return m_bFormatSet && m_format.nSamplesPerSec ? static_cast<double>(m_format.nSamplesPerSec) : 44100.0;
}

const char* CSProcParamsDialog::ParameterOf(int nID) const {
  for (const ControlParameter& c : m_controlParams)
    if (c.id == nID) return c.name;
  return nullptr;
}

// The list holds the names as pointers, so they must outlive the panel, as string literals do. The
// panel takes over the record.
void CSProcParamsDialog::NameControls(std::vector<ControlParameter> controls,
                                      std::unique_ptr<CSoundProcessorParams> record) {
  m_controlParams = std::move(controls);
  m_pValueRecord = std::move(record);
}

void CSProcParamsDialog::ShowValues() {
  // When GetParameters returns 0 the scratch record may hold old values, so the labels stay as
  // they are.
  if (!m_pValueRecord || !IsWindow() || !GetParameters(m_pValueRecord.get())) return;
  const ParamTable table = m_pValueRecord->GetParamTable();
  for (const ControlParameter& c : m_controlParams) {
    const ParamDescriptor* d = c.valueLabel ? FindParam(table, c.shown ? c.shown : c.name) : nullptr;
    if (!d) continue;
    const CString value = FormatSettingValue(*d, d->get(*m_pValueRecord));
    SetDlgItemText(c.valueLabel, c.shown ? CString(std::string(c.shown) + " " + value.str()) : value);
  }
}

// An id is listed once: RemoveInvalidItem erases a single entry, so a duplicate would leave the
// field red.
void CSProcParamsDialog::AddInvalidItem(int nID) {
  if (IsInvalidItem(nID)) return;
  m_invalidItems.push_back(nID);
  if (CWnd* c = GetDlgItem(nID)) c->Invalidate(TRUE);
}

void CSProcParamsDialog::RemoveInvalidItem(int nID) {
  auto it = std::find(m_invalidItems.begin(), m_invalidItems.end(), nID);
  if (it == m_invalidItems.end()) return;
  m_invalidItems.erase(it);
  if (CWnd* c = GetDlgItem(nID)) c->Invalidate(TRUE);
}

bool CSProcParamsDialog::IsInvalidItem(int nID) const {
  return std::find(m_invalidItems.begin(), m_invalidItems.end(), nID) != m_invalidItems.end();
}

HBRUSH CSProcParamsDialog::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
  // The base class goes first, so that a text colour it may set does not replace the one chosen
  // here.
  HBRUSH brush = COwnerDialog::OnCtlColor(pDC, pWnd, nCtlColor);
  pDC->SetTextColor(pWnd && IsInvalidItem(pWnd->GetDlgCtrlID()) ? RGB(255, 0, 0)
                                                                : GetSysColor(COLOR_WINDOWTEXT));
  return brush;
}

int ReplacePlaceholder(CDialog* pDialog, int nPlaceholderID, CWnd* pWnd, BOOL bShow, DWORD dwStyle,
                       BOOL bPopup, BOOL bKeepId) {
  CWnd* placeholder = pDialog ? pDialog->GetDlgItem(nPlaceholderID) : nullptr;
  if (placeholder == nullptr || pWnd == nullptr) return 0;
  RECT rect;
  placeholder->GetWindowRect(&rect);
  if (!bPopup) pDialog->ScreenToClient(&rect);
  // Visibility and rectangle are read while the placeholder still exists, as both branches below
  // destroy it.
  const DWORD style =
      (placeholder->IsWindowVisible() ? WS_VISIBLE : 0) | (bPopup ? WS_POPUP : WS_CHILD) | dwStyle;
  int result;
  // Either order keeps two controls from holding the id at once. The placeholder goes even if
  // creation fails, so a second call then returns 0.
  if (!bKeepId) {
    placeholder->DestroyWindow();
    result = pWnd->Create(nullptr, nullptr, style, rect, pDialog, static_cast<UINT>(nPlaceholderID));
  } else {
    result = pWnd->Create(nullptr, nullptr, style, rect, pDialog, static_cast<UINT>(-1));
    placeholder->DestroyWindow();
    if (result) pWnd->SetDlgCtrlID(nPlaceholderID);
  }
  if (result && bShow) pWnd->ShowWindow(SW_SHOW);
  return result;
}

UINT_PTR StartFreeTimer(CWnd* pWnd, UINT nPeriod) {
  for (UINT_PTR id = 1; id < 10000; ++id)
    if (pWnd->SetTimer(id, nPeriod, nullptr)) return id;
  return 0;
}

CString TrimNumberText(const CString& text) {
  std::string s = text.str();
  // Without this test "100" would lose its zeros and become "1".
  if (s.find('.') == std::string::npos) return text;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return CString(s);
}

CString FormatSettingValue(const ParamDescriptor& d, double value) {
  if (d.type == ParamType::Boolean) return value != 0 ? "on" : "off";
  const double a = std::fabs(value);
  // The limits lie where rounding would add a digit: 9.994 gives "9.99", but 9.996 takes one
  // decimal and gives "10.0", not "10.00"; 99.96 gives "100".
  const int decimals = d.type == ParamType::Integer ? 0 : a < 9.995 ? 2 : a < 99.95 ? 1 : 0;
  const double scale = std::pow(10.0, decimals);
  double v = std::round(value * scale) / scale;
  if (v == 0) v = 0;  // no "-0.00"
  std::string s = numtext::Fixed(v, decimals);
  if (*d.unit) s += std::strcmp(d.unit, "%") == 0 ? "%" : std::string(" ") + d.unit;
  return CString(s);
}

bool ScrollMove(UINT nSBCode, UINT nPos, int page, int& pos) {
  switch (nSBCode) {
    case SB_LINELEFT:
      pos -= 1;
      return true;
    case SB_LINERIGHT:
      pos += 1;
      return true;
    case SB_PAGELEFT:
      pos -= page;
      return true;
    case SB_PAGERIGHT:
      pos += page;
      return true;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
      pos = static_cast<int>(nPos);
      return true;
    default:
      return false;
  }
}

// Only the two end codes use lo and hi. A page left from 0 with page 10 still gives -10, so the
// caller has to clamp.
bool ScrollMove(UINT nSBCode, UINT nPos, int page, int lo, int hi, int& pos) {
  if (nSBCode == SB_LEFT || nSBCode == SB_RIGHT) {
    pos = nSBCode == SB_LEFT ? lo : hi;
    return true;
  }
  return ScrollMove(nSBCode, nPos, page, pos);
}
