// Without Qt 6 Widgets the host has no windows; `zarnsp panel` says so.
#include "app/qt/PanelWindow.h"

namespace host {

void EndWindows() {}

bool CanShowWindows(bool, std::string& reason) {
  reason = "this zarnsp was built without Qt 6 Widgets (install qt6-base-dev and build again)";
  return false;
}

PanelWindowResult RunPanelWindow(CSProcParamsDialog&, const std::string&, const std::function<std::string()>&,
                                 const std::function<bool()>&, double) {
  return {};
}

bool GrabPanel(CSProcParamsDialog&, const std::string&, int&, int&, std::string& error) {
  CanShowWindows(true, error);
  return false;
}

}  // namespace host
