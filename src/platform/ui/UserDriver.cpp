/*
 * Turns a simulated user action into a control's state change and the messages its parent would
 * get. For typed text, clicks and list picks the new state is in place before the parent hears of
 * it, so a handler reads the new value. A spin asks first, because its parent may refuse the step.
 * Messages go out through SendMessage and have been handled on return; what handlers post waits
 * until DispatchPostedMessages drains the queue.
 */
#include "platform/ui/UserDriver.h"

#include <algorithm>
#include <vector>

namespace {

bool usable(CWnd* w) { return w && w->IsWindow() && w->IsWindowEnabled() && w->IsWindowVisible(); }

void sendCommand(CWnd* w, UINT code) {
  if (CWnd* parent = w->GetParent())
    parent->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(w->GetDlgCtrlID()), code),
                        reinterpret_cast<LPARAM>(w));
}

}  // namespace

BOOL UserTyped(CWnd* edit, const char* text) {
  if (!usable(edit) || edit->GetKind() != WndKind::Edit || (edit->GetStyle() & ES_READONLY)) return FALSE;
  edit->SetWindowText(text);  // sends EN_CHANGE
  return TRUE;
}

BOOL UserClicked(CWnd* button) {
  if (!usable(button)) return FALSE;
  const WndKind kind = button->GetKind();
  const DWORD type = button->GetStyle() & BS_TYPEMASK;
  if (kind == WndKind::CheckBox) {
    if (type != BS_CHECKBOX)  // a plain BS_CHECKBOX leaves the toggle to its parent
      button->SendMessage(BM_SETCHECK,
                          button->SendMessage(BM_GETCHECK) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
  } else if (kind == WndKind::RadioButton) {
    // A plain radio button only reports the click below; its checks are left to the parent.
    if (type == BS_AUTORADIOBUTTON) {
      // The group: the radio buttons around this one up to a WS_GROUP mark.
      const auto& sib = button->GetParent()->GetChildren();
      const auto self = std::find(sib.begin(), sib.end(), button) - sib.begin();
      // With siblings R(group), R, R(group) and a click on index 1, first steps back to 0 and the
      // loop below stops at index 2, so only 0 and 1 change.
      auto first = self;
      while (first > 0 && !(sib[first]->GetStyle() & WS_GROUP) &&
             sib[first - 1]->GetKind() == WndKind::RadioButton)
        --first;
      for (auto i = first; i < static_cast<long>(sib.size()); ++i) {
        if (sib[i]->GetKind() != WndKind::RadioButton || (i > first && (sib[i]->GetStyle() & WS_GROUP)))
          break;
        sib[i]->SendMessage(BM_SETCHECK, i == self ? BST_CHECKED : BST_UNCHECKED);
      }
    }
  } else if (kind != WndKind::PushButton) {
    return FALSE;
  }
  sendCommand(button, BN_CLICKED);
  return TRUE;
}

BOOL UserScrolled(CWnd* bar, UINT nSBCode, double pos) {
  if (!usable(bar)) return FALSE;
  return bar->UserScroll(nSBCode, pos);
}

BOOL UserSpun(CWnd* spin, bool up) {
  if (!usable(spin) || spin->GetKind() != WndKind::Spin) return FALSE;
  auto* s = static_cast<CSpinButtonCtrl*>(spin);
  NMUPDOWN nm;
  nm.hdr.hwndFrom = spin;
  nm.hdr.idFrom = static_cast<UINT_PTR>(spin->GetDlgCtrlID());
  nm.hdr.code = UDN_DELTAPOS;
  nm.iPos = s->GetPos32();
  nm.iDelta = up ? -1 : 1;
  CWnd* parent = spin->GetParent();
  const LRESULT refused =
      parent ? parent->SendMessage(WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm)) : 0;
  // The parent has seen nm by pointer, so a changed iDelta takes effect in the step below.
  if (refused) return TRUE;
  s->SetPos32(nm.iPos + nm.iDelta);
  // The position is read back after SetPos32 because that clamps it; the buddy shows the value
  // reached, not the one asked for.
  if ((spin->GetStyle() & UDS_SETBUDDYINT) && s->GetBuddy()) {
    CString text;
    text.Format("%d", s->GetPos32());
    s->GetBuddy()->SetWindowText(text);
  }
  return TRUE;
}

BOOL UserSelected(CWnd* combo, int index) {
  if (!usable(combo) || combo->GetKind() != WndKind::ComboBox) return FALSE;
  auto* c = static_cast<CComboBox*>(combo);
  // Rejected here because SetCurSel would answer a bad index by clearing the selection.
  if (index < 0 || index >= c->GetCount()) return FALSE;
  c->SetCurSel(index);
  sendCommand(combo, CBN_SELCHANGE);
  return TRUE;
}

BOOL FireTimer(CWnd* wnd, UINT_PTR nIDEvent) {
  if (!wnd || !wnd->IsWindow() || !wnd->GetTimers().count(nIDEvent)) return FALSE;
  wnd->SendMessage(WM_TIMER, nIDEvent, 0);
  return TRUE;
}

int DispatchPostedMessages() {
  // Thread messages are put back in their order, as the pump does.
  std::vector<MSG> threadMessages;
  int n = 0;
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.hwnd == nullptr) {
      // Held back until the queue is empty; posted again at once, it would be fetched by this same
      // loop without end.
      threadMessages.push_back(msg);
      continue;
    }
    DispatchMessage(&msg);
    ++n;
  }
  for (const MSG& m : threadMessages) PostMessage(nullptr, m.message, m.wParam, m.lParam);
  return n;
}
