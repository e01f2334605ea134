// The DeHiss panels, headless: record in → user actions → record out.
#include <gtest/gtest.h>

#include <memory>

#include "denoise/DeHiss.h"
#include "panels/DeHissPanels.h"
#include "panels/PanelMappings.h"
#include "panels/PanelTestSupport.h"
#include "platform/ui/UserDriver.h"

namespace {

using paneltest::PanelTest;

// The cast is unchecked, so the id has to name a combo box that exists on the dialog.
CComboBox* combo(CWnd* dlg, int id) { return static_cast<CComboBox*>(dlg->GetDlgItem(id)); }
int scrollPos(CWnd* dlg) {
  return static_cast<CScrollBar*>(dlg->GetDlgItem(IDC_DEHISS_GAIN_BAR))->GetScrollPos();
}

// Sets the gain alone and leaves the rest of the record at its defaults.
CDeHissSoundProcessorParams withGain(float g) {
  CDeHissSoundProcessorParams r;
  r.m_Params.fGain = g;
  return r;
}

TEST_F(PanelTest, DeHissProcessorGivesTheFullPanelForMode0AndTheSimpleForMode2) {
  // The processor is created through its runtime class name. The unique_ptr takes ownership of the
  // new object, and the unchecked downcast relies on the name belonging to a sound processor
  // class.
  std::unique_ptr<CSoundProcessor> proc(
      static_cast<CSoundProcessor*>(CRuntimeClass::FromName("CDeHissSoundProcessor")->CreateObject()));
  // Pairs of mode and expected dialog template. An id of 0 stands for a mode that yields no
  // dialog, which the comparison below gets by mapping a null pointer to 0.
  const std::pair<int, int> cases[] = {{0, IDD_DEHISS}, {1, 0}, {2, IDD_DEHISS_SIMPLE}, {3, 0}};
  for (auto [mode, id] : cases) {
    // The caller owns the returned dialog. It is examined without being created as a window, so
    // the template id has to be known from construction.
    std::unique_ptr<CDialog> dlg(proc->CreateParametersDialog(&host, mode));
    EXPECT_EQ(dlg ? static_cast<int>(dlg->GetTemplateId()) : 0, id) << mode;
  }
}

TEST_F(PanelTest, DeHissGainOpensAtItsTablePosition) {
  CSPDeHissParamsDialog panel(-1, &host);
  ASSERT_TRUE(panel.Create(&host));
  struct Case {
    float gain;
    int pos;     // the member; the bar shows it clamped to 49
    int coarse;  // the list's selection (CB_ERR: none)
  };
  // The list entry is the position divided by ten: 24 gives 2, 19 gives 1, 43 gives 4. A gain of
  // 12 gets position 50, one past the bar's end, and 50 / 10 = 5 is past the last entry, hence no
  // selection.
  const Case cases[] = {{5.0f, 24, 2},       {4.45f, 19, 1}, {0.0f, 0, 0}, {10.0f, 49, 4},
                        {12.0f, 50, CB_ERR}, {2.7f, 6, 0},   {7.3f, 43, 4}};
  for (const Case& c : cases) {
    // The record read back starts from the defaults, so the gain compared below has to come from
    // the panel. The comparison is exact: 4.45f sits at position 19, whose own table value is
    // 4.5f, yet must come back as 4.45f.
    CDeHissSoundProcessorParams in = withGain(c.gain), out;
    ASSERT_TRUE(panel.SetParameters(&in));
    EXPECT_EQ(panel.GetGainPos(), c.pos) << c.gain;
    EXPECT_EQ(scrollPos(&panel), std::min(c.pos, 49)) << c.gain;
    EXPECT_EQ(combo(&panel, IDC_DEHISS_GAIN_LIST)->GetCurSel(), c.coarse) << c.gain;
    ASSERT_TRUE(panel.GetParameters(&out));
    EXPECT_EQ(out.m_Params.fGain, c.gain) << "kept until the bar or the list is used";
  }
  // The last case, 7.3f, is still showing. Its float value is not exactly 7.3, so the edit has to
  // round it for display.
  EXPECT_EQ(panel.GetDlgItem(IDC_DEHISS_GAIN_EDIT)->GetWindowText(), CString("7.3"));
  // Every table position the bar writes opens at that position again (2.7f
  // lies above 2.7: 16 of them opened one step on).
  for (int pos = 0; pos < panelmap::kDeHissGainCount; ++pos) {
    // The scroll replaces the gain with the table's value for this position. Reading that into a
    // record and showing the record again must find the same position, or a gain would creep with
    // each show and read.
    ASSERT_TRUE(UserScrolled(panel.GetDlgItem(IDC_DEHISS_GAIN_BAR), SB_THUMBPOSITION, pos));
    CDeHissSoundProcessorParams r;
    panel.GetParameters(&r);
    panel.SetParameters(&r);
    EXPECT_EQ(panel.GetGainPos(), pos);
    EXPECT_EQ(r.m_Params.nGainIndex, pos / 10);
  }
}

TEST_F(PanelTest, DeHissGainListAndBarMoveTheGain) {
  CSPDeHissParamsDialog panel(-1, &host);
  ASSERT_TRUE(panel.Create(&host));
  CDeHissSoundProcessorParams r = withGain(4.45f);
  panel.SetParameters(&r);
  // Drain returns the number of change notifications and empties the count, so the total at the
  // end of the test covers the user's moves and not the setup.
  host.Drain();
  // The gains behind the list's five entries. Choosing entry i writes both the gain and
  // nGainIndex, and moves the bar too: the last one, 8.0, leaves it at 45.
  const float coarse[] = {2.0f, 4.0f, 5.0f, 6.0f, 8.0f};
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(UserSelected(panel.GetDlgItem(IDC_DEHISS_GAIN_LIST), i));
    panel.GetParameters(&r);
    EXPECT_EQ(r.m_Params.fGain, coarse[i]);
    EXPECT_EQ(r.m_Params.nGainIndex, i);
  }
  EXPECT_EQ(scrollPos(&panel), 45);
  struct Step {
    UINT code;
    int pos;
    int want;
  };
  // The steps run in order from position 45, each starting where the one before ended. Paging
  // right from 44 and left from 3 stops at the ends, 49 and 0. The end-of-scroll code carries
  // position 0, which must be ignored, so 19 stays.
  const Step steps[] = {{SB_LINELEFT, 0, 44},       {SB_PAGERIGHT, 0, 49}, {SB_LINERIGHT, 0, 49},
                        {SB_THUMBTRACK, 3, 3},      {SB_PAGELEFT, 0, 0},   {SB_LINELEFT, 0, 0},
                        {SB_THUMBPOSITION, 19, 19}, {SB_ENDSCROLL, 0, 19}};
  for (const Step& s : steps) {
    UserScrolled(panel.GetDlgItem(IDC_DEHISS_GAIN_BAR), s.code, s.pos);
    EXPECT_EQ(panel.GetGainPos(), s.want) << s.code;
    EXPECT_EQ(scrollPos(&panel), s.want);
  }
  panel.GetParameters(&r);
  // Position 19 now yields the table's 4.5, not the 4.45 shown at the start, because the bar has
  // been used. The list shows entry 1 (19 / 10), although choosing that entry would give 4.0.
  EXPECT_EQ(r.m_Params.fGain, 4.5f);
  EXPECT_EQ(combo(&panel, IDC_DEHISS_GAIN_LIST)->GetCurSel(), 1);
  // The two line steps made at an end of the bar count as well: a move notifies even when the
  // position stays put.
  EXPECT_EQ(host.Drain(), 5 + 7) << "each move but the end-of-scroll code";
}

TEST_F(PanelTest, DeHissRecordValuesTheListsCannotShowSurviveAShowAndRead) {
  CSPDeHissParamsDialog panel(-1, &host);
  ASSERT_TRUE(panel.Create(&host));
  struct Case {
    int smoothing;
    double floor, adapt;
    bool isStatic;
    int floorSel, adaptSel;
  };
  // A value between two entries selects the lower one: a floor of 550 shows entry 4 just as 500
  // does, and a rate of 55 shows entry 5 like 50. Values outside the lists, such as a floor of 0
  // or 2000, show no selection.
  const Case cases[] = {{2, 500, 50, false, 4, 5},
                        {5, 2000, 1000, false, CB_ERR, CB_ERR},
                        {0, 550, 55, true, 4, 5},
                        {4, 0, 0, false, CB_ERR, 0},
                        {3, 32768, 999.5, true, CB_ERR, CB_ERR}};
  for (const Case& c : cases) {
    CDeHissSoundProcessorParams in, out;
    in.m_Params.nSmoothing = c.smoothing;
    in.m_Params.dNoiseFloor = c.floor;
    in.m_Params.dAdaptationRate = c.adapt;
    in.m_Params.bStatic = c.isStatic;
    in.m_Params.nCarving = 5;
    in.m_Params.nFrameSize = 4;
    in.m_Params.nOverlap = 1;
    ASSERT_TRUE(panel.SetParameters(&in));
    EXPECT_EQ(combo(&panel, IDC_DEHISS_FLOOR)->GetCurSel(), c.floorSel) << c.floor;
    EXPECT_EQ(combo(&panel, IDC_DEHISS_ADAPT)->GetCurSel(), c.adaptSel) << c.adapt;
    // The check box is the inverse of bStatic. The static cases still expect a selection in the
    // greyed lists, so disabling them must not clear them.
    EXPECT_EQ(panel.IsDlgButtonChecked(IDC_DEHISS_DYNAMIC), c.isStatic ? 0u : 1u);
    EXPECT_EQ(panel.GetDlgItem(IDC_DEHISS_FLOOR)->IsWindowEnabled(), !c.isStatic);
    ASSERT_TRUE(panel.GetParameters(&out));
    EXPECT_TRUE(out == in) << c.smoothing << " " << c.floor;
    EXPECT_EQ(out.m_Params.dNoiseFloor, c.floor);
    EXPECT_EQ(out.m_Params.nSmoothing, c.smoothing) << "no entry for 5: kept, not -1";
  }
  // Nothing was drained earlier in this test, so creating the panel must not notify either.
  EXPECT_EQ(host.Drain(), 0) << "showing a record is no user change";
}

TEST_F(PanelTest, DeHissUserChoicesReachTheRecord) {
  CSPDeHissParamsDialog panel(-1, &host);
  ASSERT_TRUE(panel.Create(&host));
  CDeHissSoundProcessorParams r;
  r.m_Params.strOutputFile = "out.wav";
  r.m_Params.nSelStart = 10;
  r.m_Params.nNoiseShape = 3;
  r.m_Params.nOverlap = 4;  // the overlap list is hidden
  panel.SetParameters(&r);
  host.Drain();
  UserSelected(panel.GetDlgItem(IDC_DEHISS_SMOOTHING), 4);
  UserSelected(panel.GetDlgItem(IDC_DEHISS_FRAME), 0);
  UserSelected(panel.GetDlgItem(IDC_DEHISS_CARVING), 5);
  UserSelected(panel.GetDlgItem(IDC_DEHISS_FLOOR), 9);
  UserSelected(panel.GetDlgItem(IDC_DEHISS_ADAPT), 10);
  EXPECT_EQ(host.Drain(), 5);
  panel.GetParameters(&r);
  EXPECT_EQ(r.m_Params.nSmoothing, 4);
  EXPECT_EQ(r.m_Params.nFrameSize, 0);
  EXPECT_EQ(r.m_Params.nCarving, 5);
  EXPECT_EQ(r.m_Params.dNoiseFloor, 1000.0);
  EXPECT_EQ(r.m_Params.dAdaptationRate, 100.0);
  // These three were set in the record shown and read back into the same record, so the panel
  // resets them to empty or 0 instead of leaving them as they were.
  EXPECT_TRUE(r.m_Params.strOutputFile.IsEmpty()) << "file-mode fields are not the panel's";
  EXPECT_EQ(r.m_Params.nSelStart, 0);
  EXPECT_EQ(r.m_Params.nNoiseShape, 0);

  // Unchecking "Enable": both dynamic lists grey out and the record is static.
  ASSERT_TRUE(UserClicked(panel.GetDlgItem(IDC_DEHISS_DYNAMIC)));
  EXPECT_FALSE(panel.GetDlgItem(IDC_DEHISS_FLOOR)->IsWindowEnabled());
  EXPECT_FALSE(panel.GetDlgItem(IDC_DEHISS_ADAPT)->IsWindowEnabled());
  panel.GetParameters(&r);
  EXPECT_TRUE(r.m_Params.bStatic);

  // Default: sizes back to 2; carving and gain by the dynamic setting; overlap kept.
  for (bool dynamic : {false, true}) {
    // The box was unticked above, so the first pass presses Default in the static state. The click
    // that ends the pass switches to dynamic for the second one.
    ASSERT_TRUE(UserClicked(panel.GetDlgItem(IDC_DEHISS_DEFAULT)));
    panel.GetParameters(&r);
    EXPECT_EQ(r.m_Params.nSmoothing, 2);
    EXPECT_EQ(r.m_Params.nFrameSize, 2);
    EXPECT_EQ(r.m_Params.nCarving, dynamic ? 2 : 3);
    EXPECT_EQ(r.m_Params.fGain, dynamic ? 4.0f : 5.0f);
    EXPECT_EQ(r.m_Params.nOverlap, 4);
    EXPECT_EQ(r.m_Params.bStatic, !dynamic);
    UserClicked(panel.GetDlgItem(IDC_DEHISS_DYNAMIC));
  }
  // One click on the check box before the loop, then a Default and a check box click in both
  // passes: 1 + 2 × 2 = 5.
  EXPECT_EQ(host.Drain(), 5);

  // A run fixes the frame size and the overlap.
  panel.Processing(1);
  EXPECT_FALSE(panel.GetDlgItem(IDC_DEHISS_FRAME)->IsWindowEnabled());
  // A disabled control refuses the simulated selection, which is reported as false.
  EXPECT_FALSE(UserSelected(panel.GetDlgItem(IDC_DEHISS_FRAME), 0));
  EXPECT_FALSE(panel.GetDlgItem(IDC_DEHISS_OVERLAP)->IsWindowEnabled());
  EXPECT_TRUE(panel.GetDlgItem(IDC_DEHISS_CARVING)->IsWindowEnabled());
  panel.Processing(0);
  EXPECT_TRUE(panel.GetDlgItem(IDC_DEHISS_FRAME)->IsWindowEnabled());
}

TEST_F(PanelTest, DeHissSimplePanelSliders) {
  CDeHissSimpleDialog panel(&host);
  ASSERT_TRUE(panel.Create(&host));
  CDeHissSoundProcessorParams r;
  r.m_Params.fGain = 1;
  r.m_Params.nCarving = 0;
  r.m_Params.nSmoothing = 4;
  // Read before any record is shown, so the values come from the sliders' initial positions: 0.5 ×
  // 10 = 5.0 for the gain and 0.6 × 5 = 3 for the carving.
  ASSERT_TRUE(panel.GetParameters(&r));
  EXPECT_EQ(r.m_Params.fGain, 5.0f) << "r = 0.5 at construction";
  EXPECT_EQ(r.m_Params.nCarving, 3) << "h = 0.6 at construction";
  EXPECT_EQ(r.m_Params.nSmoothing, 4) << "nothing else changes";

  // Records, including a gain beyond the slider's end, survive a show and read.
  for (float g : {0.0f, 2.7f, 4.45f, 10.0f, 12.0f})
    for (int carving = 0; carving <= 5; ++carving) {
      // A gain of 12 puts the slider at its end, 1.0, which alone would read back as 10. The panel
      // therefore has to keep the record's own value until that slider is moved.
      CDeHissSoundProcessorParams in, out;
      in.m_Params.fGain = g;
      in.m_Params.nCarving = carving;
      panel.SetParameters(&in);
      EXPECT_DOUBLE_EQ(panel.ReductionSlider()->GetPos(), std::min(1.0, g / 10.0));
      panel.GetParameters(&out);
      EXPECT_EQ(out.m_Params.fGain, g);
      EXPECT_EQ(out.m_Params.nCarving, carving);
    }
  host.Drain();
  // The carving is the position times five, rounded to the nearest: 0.75 × 5 = 3.75 gives 4. The
  // gain of 12 checked below is left from the last record shown in the loops above.
  const std::pair<double, int> high[] = {{1.0, 5}, {0.0, 0}, {0.6, 3}, {0.75, 4}};
  for (auto [h, carving] : high) {
    ASSERT_TRUE(UserScrolled(panel.HighAttenuationSlider(), SB_THUMBPOSITION, h));
    panel.GetParameters(&r);
    EXPECT_EQ(r.m_Params.nCarving, carving) << h;
    EXPECT_EQ(r.m_Params.fGain, 12.0f) << "the other slider's value is kept";
  }
  UserScrolled(panel.ReductionSlider(), SB_THUMBPOSITION, 0.25);
  panel.GetParameters(&r);
  EXPECT_EQ(r.m_Params.fGain, 2.5f);
  EXPECT_EQ(host.Drain(), 5);
}

}  // namespace
