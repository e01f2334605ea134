/*
 * Describes the dialogs of several sound effects as data and registers them all during static
 * initialisation. Each builder returns a template holding an id, a caption, a size and a list of
 * controls, each with its window class, text, id, style, rectangle and, for lists, entries. The
 * order of the controls matters: spins attach to the edit before them and radio buttons are
 * grouped by sequence. Loops over small row tables lay out repeated lines, while label and
 * AddSliderRow supply the shared pieces.
 */
#include "panels/PanelTemplates.h"

#include "platform/ui/Kit.h"

namespace {

// Visibility is a separate bit so that a control can be created hidden by leaving it out, as
// declick and dehiss do.
constexpr DWORD V = WS_VISIBLE;
constexpr DWORD kDropList = V | WS_TABSTOP | CBS_DROPDOWNLIST;
// Auto-buddy makes the spin adopt the control created just before it, so a spin must come right
// after its edit.
constexpr DWORD kSpin = V | UDS_AUTOBUDDY | UDS_ALIGNRIGHT | UDS_ARROWKEYS;
// With this extra bit the spin writes its number into the edit itself; a plain kSpin leaves the
// text to the panel.
constexpr DWORD kSpinInt = kSpin | UDS_SETBUDDYINT;
constexpr DWORD kCheck = V | WS_TABSTOP | BS_AUTOCHECKBOX;
// WS_GROUP opens a new radio group; the kRadio buttons after it belong to the same group, so
// exactly one kRadioFirst must lead each set.
constexpr DWORD kRadioFirst = V | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON;
constexpr DWORD kRadio = V | BS_AUTORADIOBUTTON;
constexpr DWORD kHScroll = V | WS_TABSTOP | SBS_HORZ;

const std::vector<const char*> kSizesCap = {"Very small", "Small", "Normal", "Large", "Very large"};

// The default id −1 suits text that no code looks up; pass a real id for a label whose text is set
// later. The height is fixed at 8 units.
CDialogItem label(const char* text, short x, short y, short cx, DWORD align = SS_LEFT, int id = -1) {
  return {"STATIC", text, id, V | align, x, y, cx, 8};
}

CDialogTemplate declick() {
  CDialogTemplate t{IDD_DECLICK, nullptr, "DeClick", 254, 118, {}};
  struct Row {
    int check, list, edit, bar;
    const char* text;
    short y;
    bool thresholdRow;
  };
  // The position of "off" follows DeClickListIndex, which adds 1 for rows 0 and 1 only. Scroll
  // position 30 gives (30 − 5) div 10 = 2: entry 3 of offFirst and entry 2 of offLast, both
  // "normal".
  const std::vector<const char*> offFirst = {"off", "very small", "small", "normal", "large", "very large"};
  const std::vector<const char*> offLast = {"very small", "small", "normal", "large", "very large", "off"};
  // Rows 0 and 1 lie below the visible area, as the template has them.
  const Row rows[] = {{1253, 1254, 1255, 1256, "Smoo&thing", 130, false},
                      {1257, 1258, 1259, 1260, "&Postfiltering", 150, false},
                      {1261, 1262, 1263, 1264, "&Outlier detection", 18, true}};
  for (const Row& r : rows) {
    // The threshold row's check box is created without WS_VISIBLE, so its id still exists in the
    // dialog while the label added below takes its place on screen.
    t.items.push_back(
        {"BUTTON", r.text, r.check, (r.thresholdRow ? 0 : V) | WS_TABSTOP | BS_AUTOCHECKBOX, 7, r.y, 80, 10});
    if (r.thresholdRow) t.items.push_back(label("Detecti&on threshold:", 7, static_cast<short>(r.y + 1), 80));
    // For a drop-down list the height of 80 includes the opened list, not just the closed box.
    t.items.push_back(
        {"COMBOBOX", "", r.list, kDropList, 90, r.y, 70, 80, r.thresholdRow ? offLast : offFirst});
    t.items.push_back({"EDIT", "", r.edit, V | WS_DISABLED | ES_READONLY, 164, r.y, 30, 12});
    // Adding to a short yields an int, and a braced initialiser rejects the narrowing back, hence
    // the cast.
    t.items.push_back({"SCROLLBAR", "", r.bar, kHScroll, 198, static_cast<short>(r.y + 1), 49, 10});
  }
  t.items.push_back(label("Ma&ximum length of detection alarms:", 7, 40, 139));
  t.items.push_back({"EDIT", "", 1308, V | WS_TABSTOP | ES_NUMBER, 148, 38, 28, 12});
  t.items.push_back({"msctls_updown32", "", 1309, kSpinInt, 176, 38, 10, 12});
  t.items.push_back({"BUTTON", "#@&Default", 1310, V | WS_TABSTOP | BS_PUSHBUTTON, 197, 37, 50, 14});
  t.items.push_back({"BUTTON", "Frequency selective declicking", -1, V | BS_GROUPBOX, 7, 58, 130, 54});
  t.items.push_back({"BUTTON", "Enable", 1496, kCheck, 14, 70, 60, 10});
  t.items.push_back(label("Cutoff frequency [Hz]", 14, 86, 78));
  t.items.push_back({"EDIT", "", 1497, V | WS_TABSTOP | ES_NUMBER, 94, 84, 30, 12});
  t.items.push_back({"msctls_updown32", "", 1495, kSpin, 124, 84, 10, 12});
  t.items.push_back({"BUTTON", "Processing mode:", -1, V | BS_GROUPBOX, 141, 58, 106, 54});
  t.items.push_back({"BUTTON", "&Music", 1265, kRadioFirst, 148, 72, 90, 10});
  t.items.push_back({"BUTTON", "Sp&eech and music", 1266, kRadio, 148, 88, 90, 10});
  return t;
}

// Each slider row is 34 units high, so these cover 8 to 42 and 52 to 86.
CDialogTemplate declickSimple() {
  CDialogTemplate t{IDD_DECLICK_SIMPLE, nullptr, "DeClick", 180, 130, {}};
  AddSliderRow(t, "Sensitivity:", 25205, 8);
  AddSliderRow(t, "Click size:", 25206, 52);
  return t;
}

CDialogTemplate dehiss() {
  CDialogTemplate t{IDD_DEHISS, nullptr, "DeHiss", 250, 132, {}};
  // extra carries only the visible bit: the default V shows both label and list, and 0 hides both.
  // The list style has V removed first, so that extra alone decides. entries is taken by value, so
  // moving it leaves kSizesCap intact for the next row.
  auto row = [&](const char* text, int id, short y, std::vector<const char*> entries, DWORD extra = V) {
    t.items.push_back({"STATIC", text, -1, extra & V, 7, static_cast<short>(y + 2), 70, 8});
    t.items.push_back({"COMBOBOX", "", id, (kDropList & ~V) | extra, 80, y, 70, 80, std::move(entries)});
  };
  row("&Gain", 1267, 7, kSizesCap);
  t.items.push_back({"EDIT", "", 1268, V | ES_READONLY, 156, 7, 30, 12});
  t.items.push_back({"SCROLLBAR", "", 1269, kHScroll, 190, 8, 53, 10});
  row("Smoo&thing range", 1270, 25, kSizesCap);
  row("&Frame size", 1271, 43, kSizesCap);
  row("Freque&ncy carving", 1272, 61, {"None", "Very small", "Small", "Normal", "Large", "Very large"});
  // This row shares y = 79 with the group box below, so showing it would need a new place for one
  // of them.
  row("&Overlay", 1273, 79, kSizesCap, 0);  // hidden
  t.items.push_back({"BUTTON", "#@Default", 1103, V | WS_TABSTOP | BS_PUSHBUTTON, 193, 25, 50, 14});
  t.items.push_back({"BUTTON", "Dynamic noise reduction", -1, V | BS_GROUPBOX, 7, 79, 236, 46});
  t.items.push_back({"BUTTON", "Enable", 1498, kCheck, 14, 91, 50, 10});
  t.items.push_back(label("Noise floor", 70, 92, 56));
  t.items.push_back({"COMBOBOX",
                     "",
                     1082,
                     kDropList,
                     128,
                     90,
                     40,
                     80,
                     {"100", "200", "300", "400", "500", "600", "700", "800", "900", "1000"}});
  t.items.push_back(label("Adaptation rate", 70, 110, 56));
  t.items.push_back({"COMBOBOX",
                     "",
                     1086,
                     kDropList,
                     128,
                     108,
                     40,
                     80,
                     {"0", "10", "20", "30", "40", "50", "60", "70", "80", "90", "100"}});
  return t;
}

// Control ids need to be unique only within one dialog: 25206 is also the click size slider in
// declickSimple.
CDialogTemplate dehissSimple() {
  CDialogTemplate t{IDD_DEHISS_SIMPLE, nullptr, "DeHiss", 180, 90, {}};
  AddSliderRow(t, "Reduction rate:", 25206, 8);
  AddSliderRow(t, "High frequency attenuation:", 25207, 48);
  return t;
}

CDialogTemplate echo() {
  CDialogTemplate t{IDD_ECHO, nullptr, "Reverb", 250, 150, {}};
  struct Row {
    const char* text;
    const char* unit;
    int edit, spin, bar;
  };
  const Row rows[] = {{"Total gain", "%", 1474, 1475, 1473},
                      {"Dry gain", "%", 1466, 1467, 1465},
                      {"Wet gain", "%", 1451, 1455, 1450},
                      {"Delay", "ms", 1457, 1458, 1456},
                      {"Decay", "ms", 1460, 1461, 1459}};
  // Five steps of 17 take y from 7 to 92, where the attenuation line goes; the buffer line follows
  // at 109 and the check boxes at 127, ending at 137 of 150. Adding a row means raising the
  // dialog's height.
  short y = 7;
  for (const Row& r : rows) {
    t.items.push_back(label(r.text, 7, static_cast<short>(y + 2), 50));
    t.items.push_back({"EDIT", "", r.edit, V | WS_TABSTOP, 60, y, 34, 12});
    t.items.push_back({"msctls_updown32", "", r.spin, kSpin, 94, y, 10, 12});
    t.items.push_back(label(r.unit, 107, static_cast<short>(y + 2), 14));
    t.items.push_back({"SCROLLBAR", "", r.bar, kHScroll, 124, static_cast<short>(y + 1), 119, 10});
    y = static_cast<short>(y + 17);
  }
  t.items.push_back(label("High frequency attenuation", 7, static_cast<short>(y + 2), 98));
  // The entries run in the order of EchoDampingIndex, 0 for "none" up to 5, so they must not be
  // sorted or extended alone.
  t.items.push_back({"COMBOBOX",
                     "",
                     4010,
                     kDropList,
                     106,
                     y,
                     70,
                     80,
                     {"none", "very small", "small", "medium", "large", "very large"}});
  t.items.push_back({"EDIT", "", 1470, V | WS_TABSTOP, 180, y, 30, 12});
  t.items.push_back({"msctls_updown32", "", 1464, kSpin, 210, y, 10, 12});
  y = static_cast<short>(y + 17);
  t.items.push_back(label("Buffer size", 7, static_cast<short>(y + 2), 90));
  t.items.push_back({"COMBOBOX", "", 4011, kDropList, 106, y, 70, 60, {"small", "medium", "large"}});
  y = static_cast<short>(y + 18);
  t.items.push_back({"BUTTON", "Dry signal", 1468, kCheck, 7, y, 70, 10});
  t.items.push_back({"BUTTON", "Early reflections", 1462, kCheck, 82, y, 80, 10});
  t.items.push_back({"BUTTON", "Reverberation tail", 1469, kCheck, 167, y, 80, 10});
  return t;
}

// Rows are 40 units apart and 34 high, so the last one ends at 125 + 34 = 159, within 168. The ids
// do not follow the order on screen.
CDialogTemplate echoSimple() {
  CDialogTemplate t{IDD_ECHO_SIMPLE, nullptr, "Reverb", 180, 168, {}};
  AddSliderRow(t, "Dry gain:", 25214, 5);
  AddSliderRow(t, "Wet gain:", 25213, 45);
  AddSliderRow(t, "Delay:", 25215, 85);
  AddSliderRow(t, "Decay time:", 25216, 125);
  return t;
}

CDialogTemplate notcher() {
  CDialogTemplate t{IDD_NOTCHER, nullptr, "Comb filter:", 200, 80, {}};
  t.items.push_back({"BUTTON", "Comb filter:", -1, V | BS_GROUPBOX, 4, 2, 192, 74});
  struct Row {
    const char* text;
    const char* unit;
    int edit, spin;
    DWORD spinStyle;
  };
  // Only multiplicity is a whole number the spin may write itself; the other two use kSpin because
  // their fields can hold fractions.
  const Row rows[] = {{"Frequency", "Hz", 1356, 1360, kSpin},
                      {"Bandwidth", "%", 1361, 1362, kSpin},
                      {"Multiplicity", "", 1363, 1364, kSpinInt}};
  short y = 14;
  for (const Row& r : rows) {
    t.items.push_back(label(r.text, 10, static_cast<short>(y + 2), 50));
    t.items.push_back({"EDIT", "", r.edit, V | WS_TABSTOP, 62, y, 44, 12});
    t.items.push_back({"msctls_updown32", "", r.spin, r.spinStyle, 106, y, 10, 12});
    t.items.push_back(label(r.unit, 120, static_cast<short>(y + 2), 16));
    y = static_cast<short>(y + 17);
  }
  // A radio index counts from this button, giving Odd 0, Even 1 and All 2.
  t.items.push_back({"BUTTON", "Odd", 1359, kRadioFirst, 142, 14, 40, 10});
  t.items.push_back({"BUTTON", "Even", 1365, kRadio, 142, 30, 40, 10});
  t.items.push_back({"BUTTON", "All", 1366, kRadio, 142, 46, 40, 10});
  return t;
}

CDialogTemplate suppressVocal() {
  CDialogTemplate t{IDD_SUPPRESS_VOCAL, nullptr, "DeVocalize", 250, 128, {}};
  struct Row {
    const char* text;
    int check, bar, value;
  };
  // A check id of 0 means the row has a plain label in place of a check box. The last column is
  // the id of the text at the right that shows the value.
  const Row rows[] = {{"Attenuation", 0, 1347, 1435},         {"Bass retrieval", 1436, 1348, 1437},
                      {"Treble retrieval", 1438, 1350, 1439}, {"Balance", 0, 1351, 1440},
                      {"Output level", 0, 1349, 1443},        {"Enhance stereo", 1441, 1352, 1442}};
  short y = 7;
  for (const Row& r : rows) {
    if (r.check)
      t.items.push_back({"BUTTON", r.text, r.check, kCheck, 7, y, 80, 10});
    else
      t.items.push_back(label(r.text, 7, static_cast<short>(y + 1), 80));
    t.items.push_back({"SCROLLBAR", "", r.bar, kHScroll, 90, y, 110, 10});
    if (r.value) t.items.push_back(label("", 204, static_cast<short>(y + 1), 40, SS_RIGHT, r.value));
    y = static_cast<short>(y + 18);
  }
  // BS_PUSHLIKE draws the check box as a button that stays pressed while checked. It sits below
  // the last row, which starts at 97 and ends at 107.
  t.items.push_back({"BUTTON", "Clip", 25211, V | BS_AUTOCHECKBOX | BS_PUSHLIKE, 204, 110, 40, 13});
  return t;
}

CDialogTemplate shiftPitch() {
  CDialogTemplate t{IDD_SHIFT_PITCH, nullptr, "Shift pitch", 240, 124, {}};
  t.items.push_back(label("lower pitch", 7, 5, 60));
  t.items.push_back(label("higher pitch", 173, 5, 60, SS_RIGHT));
  // The bar spans x = 7 to 233, so its middle is 120, exactly where the "1" label (110 to 130,
  // centred) stands. That matches the pitch mapping, where the middle position 100 of 0…200 is 100
  // percent.
  t.items.push_back({"SCROLLBAR", "", 1479, kHScroll, 7, 15, 226, 10});
  t.items.push_back(label("0.5", 7, 27, 20));
  t.items.push_back(label("1", 110, 27, 20, SS_CENTER));
  t.items.push_back(label("2.0", 213, 27, 20, SS_RIGHT));
  t.items.push_back({"EDIT", "", 1480, V | WS_TABSTOP, 90, 40, 36, 12});
  t.items.push_back({"msctls_updown32", "", 1481, kSpin, 126, 40, 10, 12});
  t.items.push_back(label("%", 139, 42, 10));
  t.items.push_back({"BUTTON", "Pitch variation", -1, V | BS_GROUPBOX, 7, 58, 120, 58});
  t.items.push_back({"EDIT", "", 1485, V | WS_TABSTOP, 14, 72, 30, 12});
  t.items.push_back({"msctls_updown32", "", 1486, kSpin, 44, 72, 10, 12});
  t.items.push_back(label("semitones", 58, 74, 60));
  t.items.push_back({"EDIT", "", 1487, V | WS_TABSTOP, 14, 92, 30, 12});
  t.items.push_back({"msctls_updown32", "", 1488, kSpin, 44, 92, 10, 12});
  t.items.push_back(label("cents", 58, 94, 60));
  t.items.push_back({"BUTTON", "Precision", -1, V | BS_GROUPBOX, 134, 58, 99, 30});
  t.items.push_back({"EDIT", "", 1489, V | WS_TABSTOP, 141, 70, 30, 12});
  t.items.push_back({"msctls_updown32", "", 1490, kSpin, 171, 70, 10, 12});
  t.items.push_back(label("%", 185, 72, 10));
  // Speech is index 0 here, whereas in declick the music button leads its group, so the indices of
  // the two dialogs are not interchangeable.
  t.items.push_back({"BUTTON", "Speech", 1482, kRadioFirst, 141, 96, 40, 10});
  t.items.push_back({"BUTTON", "Music", 1483, kRadio, 190, 96, 40, 10});
  return t;
}

CDialogTemplate shiftPitchSimple() {
  CDialogTemplate t{IDD_SHIFT_PITCH_SIMPLE, nullptr, "Shift pitch", 180, 90, {}};
  // This dialog passes its own end labels and value ids (25213 and 25215), so ValueLabelOf is not
  // used for its rows.
  AddSliderRow(t, "Semitones:", 25212, 8, "-12", "+12", 25213);
  AddSliderRow(t, "Cents:", 25214, 48, "-50", "+50", 25215);
  return t;
}

}  // namespace

// Lays out one row from y downwards: caption at y, frame from y + 10 to y + 24, and a text line
// from y + 26 to y + 34. The three texts of that line are 40, 86 and 40 wide, together the frame's
// 166. The middle one starts empty and shows the value; its id is valueId, or
// ValueLabelOf(frameId) when valueId is 0.
void AddSliderRow(CDialogTemplate& t, const char* text, int frameId, short y, const char* left,
                  const char* right, int valueId) {
  t.items.push_back(label(text, 7, y, 166));
  t.items.push_back({"STATIC", "", frameId, V | SS_BLACKFRAME, 7, static_cast<short>(y + 10), 166, 14});
  t.items.push_back(label(left, 7, static_cast<short>(y + 26), 40));
  t.items.push_back(
      label("", 47, static_cast<short>(y + 26), 86, SS_CENTER, valueId ? valueId : ValueLabelOf(frameId)));
  t.items.push_back(label(right, 133, static_cast<short>(y + 26), 40, SS_RIGHT));
}

namespace {

// Must stay below kSizesCap: objects in one source file are constructed in order of definition,
// and the constructor calls dehiss, which copies that vector.
struct PanelTemplatesRegistration {
  PanelTemplatesRegistration() {
    // The braced list builds all ten templates before the first is registered and keeps them alive
    // until the loop ends, so the reference is valid throughout.
    for (const CDialogTemplate& t :
         {declick(), declickSimple(), dehiss(), dehissSimple(), echo(), echoSimple(), notcher(),
          suppressVocal(), shiftPitch(), shiftPitchSimple()})
      RegisterDialogTemplate(t);
  }
} g_panelTemplatesRegistration;

}  // namespace
