// What a user does to the windows: the tests and the Qt front end call these
// so that a panel sees exactly the notifications a real user's action gives.
// Each returns FALSE (and changes nothing) when the window cannot take the
// action: not a window, disabled, hidden, read-only or of another kind.
// User-interface thread only.
#pragma once

#include "platform/ui/Wnd.h"

// Types text into an edit: the text is replaced and the parent gets EN_CHANGE.
BOOL UserTyped(CWnd* edit, const char* text);
// Clicks a button: an automatic check box toggles, an automatic radio button
// is checked and the others of its group cleared; then BN_CLICKED.
BOOL UserClicked(CWnd* button);
// Scrolls a scroll bar (WM_HSCROLL/WM_VSCROLL with the code and, for thumb
// codes, the position; the bar does not move by itself), or moves a kit
// slider to pos (0…1 for a slider window, the integer position for a slider
// bar; the code is ignored).
BOOL UserScrolled(CWnd* bar, UINT nSBCode, double pos = 0.0);
// Presses a spin's arrow. The delta keeps the platform's sign: the up arrow
// gives −1, the down arrow +1. The parent gets UDN_DELTAPOS; unless it
// refuses (non-zero result), the spin moves by the delta within its range
// and, with UDS_SETBUDDYINT, writes its position into the buddy edit.
BOOL UserSpun(CWnd* spin, bool up);
// Picks entry index of a drop list; the parent gets CBN_SELCHANGE.
BOOL UserSelected(CWnd* combo, int index);
// One tick of a running timer: WM_TIMER to the window. FALSE when the window
// runs no such timer.
BOOL FireTimer(CWnd* wnd, UINT_PTR nIDEvent);
// Dispatches the messages waiting in the calling thread's queue for windows;
// returns how many.
int DispatchPostedMessages();
