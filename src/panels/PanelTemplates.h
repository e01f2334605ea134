// What the panels' dialog templates share: the styles their controls take and
// the rows several panels lay out alike. Each panel's file lays out and
// registers its own templates (`using namespace paneltemplate;` inside the
// function that builds one).
#pragma once

#include <vector>

#include "platform/ui/Kit.h"

// The value label of a slider row: it shows the setting in the units of the
// command line, between the row's end texts.
constexpr int ValueLabelOf(int sliderFrameId) { return sliderFrameId + 2000; }

namespace paneltemplate {

inline constexpr DWORD V = WS_VISIBLE;
inline constexpr DWORD kDropList = V | WS_TABSTOP | CBS_DROPDOWNLIST;
inline constexpr DWORD kSpin = V | UDS_AUTOBUDDY | UDS_ALIGNRIGHT | UDS_ARROWKEYS;
inline constexpr DWORD kSpinInt = kSpin | UDS_SETBUDDYINT;
inline constexpr DWORD kCheck = V | WS_TABSTOP | BS_AUTOCHECKBOX;
inline constexpr DWORD kRadioFirst = V | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON;
inline constexpr DWORD kRadio = V | BS_AUTORADIOBUTTON;
inline constexpr DWORD kHScroll = V | WS_TABSTOP | SBS_HORZ;

inline const std::vector<const char*> kSizesCap = {"Very small", "Small", "Normal", "Large", "Very large"};

inline CDialogItem label(const char* text, short x, short y, short cx, DWORD align = SS_LEFT, int id = -1) {
  return {"STATIC", text, id, V | align, x, y, cx, 8};
}

// A slider row of the simple panels: the label, the frame the slider window
// replaces, the end texts ("Small" … "Large") under it and, between them, the
// value label (valueId, or ValueLabelOf(frameId) when 0).
inline void sliderRow(CDialogTemplate& t, const char* text, int frameId, short y, const char* left = "Small",
                      const char* right = "Large", int valueId = 0) {
  t.items.push_back(label(text, 7, y, 166));
  t.items.push_back({"STATIC", "", frameId, V | SS_BLACKFRAME, 7, static_cast<short>(y + 10), 166, 14});
  t.items.push_back(label(left, 7, static_cast<short>(y + 26), 40));
  t.items.push_back(
      label("", 47, static_cast<short>(y + 26), 86, SS_CENTER, valueId ? valueId : ValueLabelOf(frameId)));
  t.items.push_back(label(right, 133, static_cast<short>(y + 26), 40, SS_RIGHT));
}

}  // namespace paneltemplate
