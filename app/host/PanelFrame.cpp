/*
 * Creates a popup window that calls onChange, when one is set, on WM_PARAMS_CHANGED, then hands
 * every message to CWnd.
 */
#include "app/host/PanelWindow.h"
#include "panels/SProcParamsDialog.h"

namespace host {

PanelFrame::PanelFrame() { Create(nullptr, "zarnsp", WS_POPUP, RECT{0, 0, 800, 600}, nullptr, 0); }

LRESULT PanelFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PARAMS_CHANGED && onChange) onChange();
  return CWnd::WindowProc(message, wParam, lParam);
}

}  // namespace host
