// What `zarnsp panel` needs of a toolkit: a window that shows one panel until
// the user closes it, and a picture of a panel. Built with Qt 6 when it is
// found (app/toolkit/PanelWindow.cpp, in the toolkit module); the host reaches it
// through app/host/Toolkit.cpp, which says why when there is no module. Main
// thread.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/Wnd.h"

class CSProcParamsDialog;

namespace host {

// The host's window a panel is the child of: it hears the panel's
// WM_PARAMS_CHANGED.
class PanelFrame : public CWnd {
 public:
  PanelFrame();
  std::function<void()> onChange;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

// Ends the toolkit's session (the application object), if one was started;
// call before leaving main.
void EndWindows();

// False (with the reason) when this build or this session cannot show windows.
bool CanShowWindows(bool offscreen, std::string& reason);

struct PanelWindowResult {
  bool done = false;  // closed with the record read; false: cancelled
};
// Shows the panel (created, format and record set) in a window titled title.
// frame, the panel's parent, reports the panel's changes (may be null).
// describe() gives the record's current text for the window's status line;
// readBack() reads the panel into the caller's record and says whether every
// field was acceptable (the window stays open while it is not); tipOf(name)
// is the tool tip of a control that changes the setting name. With
// closeAfter > 0 the window closes by itself, as Done, after that many
// seconds (for scripts). Returns when
// the window closes.
PanelWindowResult RunPanelWindow(CSProcParamsDialog& panel, PanelFrame* frame, const std::string& title,
                                 const std::function<std::string()>& describe,
                                 const std::function<bool()>& readBack,
                                 const std::function<std::string(const char*)>& tipOf, double closeAfter = 0);
// Saves a PNG of the panel (created, format and record set); its size in
// pixels in width/height. False with the reason.
bool GrabPanel(CSProcParamsDialog& panel, const std::string& path, int& width, int& height,
               std::string& error);

}  // namespace host
