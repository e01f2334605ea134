// The dialog templates of the panels whose code comes with their processors'
// records (declick, dehiss, reverb, notch, vocal suppression, shift pitch):
// the ids, kinds, texts and combo entries their panels use, laid out here.
// Registered at start-up with the other templates; a panel file adds only
// its code.
#pragma once

struct CDialogTemplate;

inline constexpr int IDD_DECLICK = 25109;
inline constexpr int IDD_DECLICK_SIMPLE = 25125;
inline constexpr int IDD_DEHISS = 25110;
inline constexpr int IDD_DEHISS_SIMPLE = 25126;
inline constexpr int IDD_ECHO = 406;
inline constexpr int IDD_ECHO_SIMPLE = 25211;
inline constexpr int IDD_NOTCHER = 377;
inline constexpr int IDD_SUPPRESS_VOCAL = 25217;
inline constexpr int IDD_SHIFT_PITCH = 410;
inline constexpr int IDD_SHIFT_PITCH_SIMPLE = 25210;

// Every template id of this file, for tests and galleries.
inline constexpr int kPanelTemplateIds[] = {
    IDD_DECLICK,     IDD_DECLICK_SIMPLE, IDD_DEHISS,         IDD_DEHISS_SIMPLE, IDD_ECHO,
    IDD_ECHO_SIMPLE, IDD_NOTCHER,        IDD_SUPPRESS_VOCAL, IDD_SHIFT_PITCH,   IDD_SHIFT_PITCH_SIMPLE};

// The value label of a slider row: it shows the setting in the units of the
// command line, between the row's end texts.
constexpr int ValueLabelOf(int sliderFrameId) { return sliderFrameId + 2000; }

// A slider row of the simple panels: the label, the frame the slider window
// replaces, the end texts ("Small" … "Large") under it and, between them, the
// value label (valueId, or ValueLabelOf(frameId) when 0).
void AddSliderRow(CDialogTemplate& t, const char* text, int frameId, short y, const char* left = "Small",
                  const char* right = "Large", int valueId = 0);
