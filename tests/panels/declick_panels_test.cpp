// The DeClick panels, headless: record in → user actions → record out.
#include <gtest/gtest.h>

#include <memory>

#include "declick/DeClick.h"
#include "panels/DeClickPanels.h"
#include "panels/PanelMappings.h"
#include "panels/PanelTestSupport.h"
#include "platform/ui/UserDriver.h"

namespace {

using panelmap::kDeClickPoints;
using paneltest::PanelTest;

// Puts DeClick records into the detailed and the simple panel, works the controls as a user would,
// and compares the record read back. The User… helpers act on a control, and host.Drain() then
// delivers the posted change messages and counts them, so a test drains once to start a count and
// again to check it. Rows share one index in all arrays here: 0 is smoothing, 1 the postfilter
// tolerance, 2 the detection threshold.
constexpr int kBars[3] = {1256, 1260, 1264};
constexpr int kLists[3] = {1254, 1258, 1262};
constexpr int kChecks[3] = {1253, 1257, 1261};

CDeClickSoundProcessorParams record() { return CDeClickSoundProcessorParams::ProcessorDefaults(); }
CComboBox* combo(CWnd* dlg, int id) { return static_cast<CComboBox*>(dlg->GetDlgItem(id)); }
int barPos(CWnd* dlg, int r) { return static_cast<CScrollBar*>(dlg->GetDlgItem(kBars[r]))->GetScrollPos(); }

class DeClickPanelTest : public PanelTest {
 protected:
  // The base goes first: it moves the per-user data to the temporary folder and empties the
  // message queue before the panel exists. If creating the panel fails, GoogleTest skips the
  // test's body.
  void SetUp() override {
    PanelTest::SetUp();
    ASSERT_TRUE(panel.Create(&host));
  }
  // For records that must be readable: a refusal fails the test here. Tests that expect a refusal
  // call GetParameters() themselves and look for 0.
  CDeClickSoundProcessorParams Read() {
    CDeClickSoundProcessorParams r = record();
    EXPECT_TRUE(panel.GetParameters(&r));
    return r;
  }
  // host belongs to the base class, so it is constructed before the panel that points to it and
  // destroyed after it.
  CSPDeClickParamsDialog panel{&host};
};

TEST_F(PanelTest, DeClickProcessorGivesTheDetailedPanelForMode0AndTheSimpleForMode1) {
  std::unique_ptr<CSoundProcessor> proc(
      static_cast<CSoundProcessor*>(CRuntimeClass::FromName("CDeClickSoundProcessor")->CreateObject()));
  // A mode that is neither 0 nor 1 gives no dialog, which the loop below writes as template 0.
  const std::pair<int, int> cases[] = {{0, IDD_DECLICK}, {1, IDD_DECLICK_SIMPLE}, {2, 0}};
  for (auto [mode, id] : cases) {
    std::unique_ptr<CDialog> dlg(proc->CreateParametersDialog(&host, mode));
    EXPECT_EQ(dlg ? static_cast<int>(dlg->GetTemplateId()) : 0, id) << mode;
  }
}

TEST_F(DeClickPanelTest, RecordsShowOnTheirRowsAndComeBackUnchanged) {
  // A position is ten times the number of the table point, plus tenths of the way to the next.
  // 3.35 lies halfway between 3.2 and 3.5, points 2 and 3 of the threshold row, so its bar stands
  // at 25.
  struct Case {
    float smoothing, postfilter, threshold;
    int smoothingOff, postfilterOff, detectionOff;
    int pos[3];  // −1: the row is off
  };
  const Case cases[] = {
      {0.05f, 0.2f, 3.35f, 0, 0, 0, {30, 30, 25}},
      {0.0f, 0.0f, 3.5f, 0, 0, 0, {-1, -1, 30}},     // zero is off even when not switched off
      {0.4f, 0.5f, 10.0f, 0, 0, 0, {60, 60, 60}},    // the last points: no read past the table
      {0.7f, 0.9f, 100.0f, 0, 0, 0, {60, 60, 60}},   // beyond them
      {0.05f, 0.2f, 3.5f, 1, 1, 1, {-1, -1, -1}},    // switched off
      {0.007f, 0.33f, 2.5f, 0, 0, 0, {14, 43, -1}},  // below the threshold's first point: off
  };
  for (const Case& c : cases) {
    CDeClickSoundProcessorParams in = record();
    in.init.smoothing = c.smoothing;
    in.init.postfilterTolerance = c.postfilter;
    in.init.threshold = c.threshold;
    in.init.smoothingOff = static_cast<unsigned short>(c.smoothingOff);
    in.init.postfilterOff = static_cast<unsigned short>(c.postfilterOff);
    in.init.detectionOff = static_cast<unsigned short>(c.detectionOff);
    // Length and cutoff differ from the 50 and 600 that the Default button sets, so a panel that
    // fell back to those would be noticed.
    in.init.maxAlarmLength = 29;
    in.cutoffHz = 650;
    ASSERT_TRUE(panel.SetParameters(&in));
    for (int r = 0; r < 3; ++r) {
      const bool on = c.pos[r] >= 0;
      EXPECT_EQ(panel.GetRow(r).on, on) << c.threshold << " row " << r;
      EXPECT_EQ(panel.IsDlgButtonChecked(kChecks[r]), on ? 1u : 0u);
      EXPECT_EQ(panel.GetDlgItem(kBars[r])->IsWindowVisible(), on);
      if (on) {
        EXPECT_EQ(barPos(&panel, r), c.pos[r]) << c.threshold << " row " << r;
        EXPECT_EQ(combo(&panel, kLists[r])->GetCurSel(), panelmap::DeClickListIndex(r, c.pos[r]));
      } else {
        // The "off" entry is the first one in the lists of rows 0 and 1, but the last one, 5, in
        // the threshold's.
        EXPECT_EQ(combo(&panel, kLists[r])->GetCurSel(), r < 2 ? 0 : 5);
      }
    }
    CDeClickSoundProcessorParams out = Read();
    // A row off by its value comes back switched off; everything else as it was.
    unsigned short* offs[3] = {&out.init.smoothingOff, &out.init.postfilterOff, &out.init.detectionOff};
    // The flags are checked, then set back to what went in, so that the whole record can be
    // compared for equality with the input.
    const int offsIn[3] = {c.smoothingOff, c.postfilterOff, c.detectionOff};
    for (int r = 0; r < 3; ++r) {
      EXPECT_EQ(*offs[r], c.pos[r] < 0 ? 1 : 0) << c.threshold << " row " << r;
      *offs[r] = static_cast<unsigned short>(offsIn[r]);
    }
    EXPECT_TRUE(out == in) << "values, alarm length and cutoff survive: " << c.threshold;
  }
  EXPECT_EQ(host.Drain(), 0) << "showing a record is no user change";
}

TEST_F(DeClickPanelTest, ARecordsLengthsOutsideTheFieldsRangesShowMarked) {
  CDeClickSoundProcessorParams zeros;  // all zero: an alarm length of 0
  panel.SetParameters(&zeros);
  EXPECT_TRUE(panel.IsInvalidItem(IDC_DECLICK_ALARM));
  // Only the alarm length is marked: its lowest accepted value is 1, while a cutoff of 0 passes in
  // this record.
  EXPECT_FALSE(panel.IsInvalidItem(IDC_DECLICK_CUTOFF));
  CDeClickSoundProcessorParams r = record();
  EXPECT_EQ(panel.GetParameters(&r), 0);
  CDeClickSoundProcessorParams fine = record();
  // Showing a good record clears the marks left by the one before.
  panel.SetParameters(&fine);
  EXPECT_TRUE(panel.GetInvalidItems().empty());
}

TEST_F(DeClickPanelTest, ScrollPositionsMapToValuesOverTheWholeRange) {
  for (int r = 0; r < 3; ++r) {
    CWnd* bar = panel.GetDlgItem(kBars[r]);
    for (int p = 0; p <= 60; ++p) {
      ASSERT_TRUE(UserScrolled(bar, SB_THUMBTRACK, p)) << "row " << r << " position " << p;
      const double* P = kDeClickPoints[r];
      // Linear between neighbouring points: position 59 of row 2 is 7.5 + (10 − 7.5) × 9 × 0.1 =
      // 9.75. Position 60 is taken apart because P[p / 10 + 1] would read past the last point,
      // P[6].
      const double want = p == 60 ? P[6] : P[p / 10] + (P[p / 10 + 1] - P[p / 10]) * (p % 10) * 0.1;
      CDeClickSoundProcessorParams got = Read();
      const float values[3] = {got.init.smoothing, got.init.postfilterTolerance, got.init.threshold};
      EXPECT_FLOAT_EQ(values[r], static_cast<float>(want)) << "row " << r << " position " << p;
      // The list shows the nearest point: positions 0 to 14 give the first, 15 to 24 the second,
      // and the clamp keeps 55 to 60 on the fifth. Rows 0 and 1 are one further on because their
      // entry 0 is "off".
      EXPECT_EQ(combo(&panel, kLists[r])->GetCurSel(), std::clamp((p - 5) / 10, 0, 4) + (r < 2 ? 1 : 0));
      // The record opens where the bar was left (position 0 of rows 0 and 1 is the value 0: off).
      if (r < 2 && p == 0) continue;
      panel.SetParameters(&got);
      EXPECT_EQ(barPos(&panel, r), p) << "row " << r;
    }
  }
  // Line and page steps, clamped to 0 … 60.
  CWnd* bar = panel.GetDlgItem(kBars[2]);
  // From 58 a page step would leave the range, so the bar stops at 60; the line step then goes
  // back by one.
  UserScrolled(bar, SB_THUMBPOSITION, 58);
  UserScrolled(bar, SB_PAGERIGHT);
  EXPECT_EQ(barPos(&panel, 2), 60);
  UserScrolled(bar, SB_LINELEFT);
  EXPECT_EQ(barPos(&panel, 2), 59);
  EXPECT_FLOAT_EQ(Read().init.threshold, 9.75f);
}

TEST_F(DeClickPanelTest, ListsAndChecksSelectTablePoints) {
  host.Drain();
  struct Case {
    int row;
    bool isList;  // else the row's check box is clicked
    int index;
    bool on;
    float value;
  };
  // The cases run in order on one panel, and a click on a check box toggles what the case before
  // left. Row 0 is switched off by its list, then on again by its box, which brings 0.05 and not
  // the earlier 0.005. A row that is off reads as 100.
  const Case cases[] = {
      {2, true, 5, false, 100.0f}, {2, true, 2, true, 3.5f},   {2, true, 0, true, 3.0f},
      {2, true, 4, true, 7.5f},    {0, true, 1, true, 0.005f}, {0, true, 0, false, 100.0f},
      {0, false, 0, true, 0.05f},  {1, true, 5, true, 0.4f},   {1, false, 0, false, 100.0f},
      {1, false, 0, true, 0.2f},
  };
  for (const Case& c : cases) {
    if (c.isList)
      ASSERT_TRUE(UserSelected(panel.GetDlgItem(kLists[c.row]), c.index));
    else
      ASSERT_TRUE(UserClicked(panel.GetDlgItem(kChecks[c.row])));
    const CDeClickSoundProcessorParams r = Read();
    const float values[3] = {r.init.smoothing, r.init.postfilterTolerance, r.init.threshold};
    const int offs[3] = {r.init.smoothingOff, r.init.postfilterOff, r.init.detectionOff};
    EXPECT_EQ(offs[c.row], c.on ? 0 : 1) << c.row << " " << c.index;
    EXPECT_EQ(values[c.row], c.value) << c.row << " " << c.index;
    EXPECT_EQ(panel.GetDlgItem(kBars[c.row])->IsWindowEnabled(), c.on);
  }
  // One message for each of the ten actions.
  EXPECT_EQ(host.Drain(), 10);
}

TEST_F(DeClickPanelTest, TypedFieldsSpinsAndDefault) {
  CDeClickSoundProcessorParams in = record();
  in.freqSelective = true;
  in.cutoffHz = 650;
  panel.SetParameters(&in);
  host.Drain();
  CWnd* cutoffSpin = panel.GetDlgItem(IDC_DECLICK_CUTOFF_SPIN);
  // A step goes to the next multiple of 100 in its direction: 650 up is 700, then down to 600 and
  // 500. The typed 650 further down goes to 600 the same way.
  const std::pair<bool, int> cutoffSteps[] = {{true, 700}, {false, 600}, {false, 500}};
  for (auto [up, want] : cutoffSteps) {
    ASSERT_TRUE(UserSpun(cutoffSpin, up));
    EXPECT_EQ(Read().cutoffHz, want);
  }
  UserTyped(panel.GetDlgItem(IDC_DECLICK_CUTOFF), "650");
  UserSpun(cutoffSpin, false);
  EXPECT_EQ(Read().cutoffHz, 600);
  UserTyped(panel.GetDlgItem(IDC_DECLICK_CUTOFF), "2000");
  UserSpun(cutoffSpin, true);
  EXPECT_EQ(Read().cutoffHz, 2000) << "the spin stops at 2000";
  UserTyped(panel.GetDlgItem(IDC_DECLICK_CUTOFF), "50");
  UserSpun(cutoffSpin, false);
  EXPECT_EQ(Read().cutoffHz, 100) << "at least one hundred";

  ASSERT_TRUE(UserSpun(panel.GetDlgItem(IDC_DECLICK_ALARM_SPIN), true));
  EXPECT_EQ(Read().init.maxAlarmLength, 51) << "the up arrow raises the length";

  // Unacceptable text is marked and the record cannot be read until it is mended.
  CWnd* alarm = panel.GetDlgItem(IDC_DECLICK_ALARM);
  // Below the range, above it, and not a number at all.
  for (const char* bad : {"0", "101", "x"}) {
    ASSERT_TRUE(UserTyped(alarm, bad));
    EXPECT_TRUE(panel.IsInvalidItem(IDC_DECLICK_ALARM)) << bad;
    CDeClickSoundProcessorParams r = record();
    EXPECT_EQ(panel.GetParameters(&r), 0) << bad;
  }
  EXPECT_EQ(GetControlTextColor(alarm), RGB(255, 0, 0));
  UserTyped(alarm, "29");
  EXPECT_FALSE(panel.IsInvalidItem(IDC_DECLICK_ALARM));
  EXPECT_EQ(Read().init.maxAlarmLength, 29);
  UserTyped(panel.GetDlgItem(IDC_DECLICK_CUTOFF), "5001");
  EXPECT_TRUE(panel.IsInvalidItem(IDC_DECLICK_CUTOFF));
  const int notes = host.Drain();
  // Rejected texts, the cutoff of 5001 among them, send no message. The spin that stays at 2000
  // does count as one of the six.
  EXPECT_EQ(notes, 6 + 3 + 1 + 1) << "cutoff spins and typed cutoffs, the alarm spin, the mended alarm";

  // Default: the detection threshold for the split, cutoff 600, alarms of 50; the mode kept.
  UserClicked(panel.GetDlgItem(IDC_DECLICK_SPEECH));
  for (bool split : {true, false}) {
    // Clicked only if the box differs from the wanted state, as a click toggles it.
    if (panel.IsDlgButtonChecked(IDC_DECLICK_FREQSEL) != (split ? 1u : 0u))
      UserClicked(panel.GetDlgItem(IDC_DECLICK_FREQSEL));
    ASSERT_TRUE(UserClicked(panel.GetDlgItem(IDC_DECLICK_DEFAULT)));
    const CDeClickSoundProcessorParams r = Read();
    EXPECT_EQ(r.init.threshold, split ? 3.2f : 3.5f);
    EXPECT_EQ(r.cutoffHz, 600);
    EXPECT_EQ(r.init.maxAlarmLength, 50);
    EXPECT_EQ(r.init.speechMode, 1);
    // The field still held 5001 when Default was first clicked; the new value clears the mark,
    // without which Read() would have failed.
    EXPECT_FALSE(panel.IsInvalidItem(IDC_DECLICK_CUTOFF));
  }
}

TEST_F(DeClickPanelTest, TheTimerLocksTheSplitDuringARun) {
  ASSERT_NE(panel.GetTimerId(), 0u);
  CDeClickSoundProcessorParams in = record();
  in.freqSelective = true;
  panel.SetParameters(&in);
  panel.Processing(1);
  // The timer is fired by hand, so the test does not wait for real time. The controls are looked
  // at only after a tick, here and after Processing(0).
  ASSERT_TRUE(FireTimer(&panel, panel.GetTimerId()));
  EXPECT_FALSE(panel.GetDlgItem(IDC_DECLICK_FREQSEL)->IsWindowEnabled());
  EXPECT_FALSE(panel.GetDlgItem(IDC_DECLICK_CUTOFF)->IsWindowEnabled());
  panel.Processing(0);
  FireTimer(&panel, panel.GetTimerId());
  EXPECT_TRUE(panel.GetDlgItem(IDC_DECLICK_CUTOFF)->IsWindowEnabled());
  // Outside a run the cutoff follows the split: with the box off, its field is disabled.
  UserClicked(panel.GetDlgItem(IDC_DECLICK_FREQSEL));
  EXPECT_FALSE(panel.GetDlgItem(IDC_DECLICK_CUTOFF)->IsWindowEnabled());
  EXPECT_FALSE(Read().freqSelective);
}

TEST_F(PanelTest, DeClickSimplePanelSensitivityAndClickSize) {
  CDeClickSimpleDialog panel(&host);
  ASSERT_TRUE(panel.Create(&host));
  struct Case {
    float threshold;
    int alarm;
    double sensitivity, clickSize;  // shown
  };
  // Sensitivity falls from 0.5 to 0 as the threshold rises from 3.5 to 10, so 6.75, halfway, gives
  // 0.25; from 3.5 down to 3 it rises to 1. The click size is the length divided by 100. The last
  // two cases lie outside and are shown at the ends of the sliders.
  const Case cases[] = {{6.75f, 29, 0.25, 0.29}, {3.5f, 58, 0.5, 0.58}, {3.0f, 1, 1.0, 0.01},
                        {10.0f, 100, 0.0, 1.0},  {2.5f, 50, 1.0, 0.5},  {100.0f, 300, 0.0, 1.0}};
  for (const Case& c : cases) {
    CDeClickSoundProcessorParams in = record(), out = record();
    in.init.threshold = c.threshold;
    in.init.maxAlarmLength = static_cast<unsigned short>(c.alarm);
    panel.SetParameters(&in);
    EXPECT_NEAR(panel.SensitivitySlider()->GetPos(), c.sensitivity, 1e-6) << c.threshold;
    EXPECT_NEAR(panel.ClickSizeSlider()->GetPos(), c.clickSize, 1e-12) << c.alarm;
    panel.GetParameters(&out);
    // Equality holds only if the panel returns the record's own values for sliders nobody moved,
    // and does not compute them from the clamped positions.
    EXPECT_TRUE(out == in) << "shown clamped, kept as it was: " << c.threshold;
  }
  host.Drain();
  const std::pair<double, float> sensitivity[] = {{0.25, 6.75f}, {0.0, 10.0f}, {0.5, 3.5f}, {1.0, 3.0f}};
  for (auto [s, threshold] : sensitivity) {
    UserScrolled(panel.SensitivitySlider(), SB_THUMBPOSITION, s);
    CDeClickSoundProcessorParams r = record();
    panel.GetParameters(&r);
    EXPECT_FLOAT_EQ(r.init.threshold, threshold) << s;
  }
  // Every click length survives the slider: 29 stays 29, 58 stays 58.
  for (int length = 1; length <= 100; ++length) {
    // In floating point 0.29 × 100 falls just below 29, so cutting off the fraction would give 28;
    // the same happens with 58. The loop goes through all lengths to catch such cases.
    UserScrolled(panel.ClickSizeSlider(), SB_THUMBPOSITION, panelmap::DeClickClickSize(length));
    CDeClickSoundProcessorParams r = record();
    panel.GetParameters(&r);
    ASSERT_EQ(r.init.maxAlarmLength, length);
  }
  UserScrolled(panel.ClickSizeSlider(), SB_THUMBPOSITION, 0.0);
  CDeClickSoundProcessorParams r = record();
  panel.GetParameters(&r);
  EXPECT_EQ(r.init.maxAlarmLength, 1) << "at least one sample";
  EXPECT_EQ(host.Drain(), 4 + 100 + 1);
}

}  // namespace
