// The shift-pitch panels, headless: record in → user actions → record out.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "panels/PanelTestSupport.h"
#include "panels/ShiftPitchPanels.h"
#include "platform/ui/UserDriver.h"
#include "rate/ShiftPitch.h"

namespace {

using paneltest::PanelTest;

CShiftPitchSoundProcessorParams withRatio(double ratio) {
  CShiftPitchSoundProcessorParams r;
  r.m_dPitchRatio = ratio;
  return r;
}
// Uses EXPECT because ASSERT cannot be used in a function that returns a value. If the read fails,
// the test is marked as failed and goes on with the default ratio.
double ratioOf(CSProcParamsDialog& panel) {
  CShiftPitchSoundProcessorParams r;
  EXPECT_TRUE(panel.GetParameters(&r));
  return r.m_dPitchRatio;
}
std::string text(CWnd* dlg, int id) { return dlg->GetDlgItem(id)->GetWindowText().str(); }
int thumb(CWnd* dlg) { return static_cast<CScrollBar*>(dlg->GetDlgItem(IDC_PITCH_BAR))->GetScrollPos(); }

TEST_F(PanelTest, ShiftPitchProcessorGivesTheFullPanelForMode0AndTheSimpleForMode1) {
  std::unique_ptr<CSoundProcessor> proc(
      static_cast<CSoundProcessor*>(CRuntimeClass::FromName("CShiftPitchSoundProcessor")->CreateObject()));
  // Mode 2 has no panel; the null dialog is turned into 0 below so that it fits the same
  // comparison.
  const std::pair<int, int> cases[] = {{0, IDD_SHIFT_PITCH}, {1, IDD_SHIFT_PITCH_SIMPLE}, {2, 0}};
  for (auto [mode, id] : cases) {
    std::unique_ptr<CDialog> dlg(proc->CreateParametersDialog(&host, mode));
    EXPECT_EQ(dlg ? static_cast<int>(dlg->GetTemplateId()) : 0, id) << mode;
  }
}

TEST_F(PanelTest, ShiftPitchShowsARecordWithoutLosingCents) {
  CSPShiftPitchParamsDialog panel(&host);
  ASSERT_TRUE(panel.Create(&host));
  struct Case {
    double ratio;
    const char* percent;
    int semitones, cents, thumb;
  };
  // Semitones and cents carry the same sign: −7.02 semitones are −7 and −2. The thumb equals the
  // percentage from 100 up, but below it the numbers fit 200 − 100 / ratio: a ratio of 0.6667 puts
  // it at 50 and 0.5 at 0. An octave down thus takes as much of the bar as an octave up.
  const Case cases[] = {
      {2.0, "200", 12, 0, 200},
      {0.5, "50", -12, 0, 0},
      {1.0, "100", 0, 0, 100},
      {std::pow(2.0, 3 / 12.0), "119", 3, 0, 119},  // not "2 semitones 99 cents"
      {std::pow(2.0, 5 / 1200.0), "100", 0, 5, 100},
      {std::pow(2.0, -8 / 1200.0), "100", 0, -8, 100},
      {std::pow(2.0, -7.02 / 12), "67", -7, -2, 50},
  };
  for (const Case& c : cases) {
    CShiftPitchSoundProcessorParams in = withRatio(c.ratio), out;
    // Precision and the speech setting have no part in the ratio. They are given set values here
    // so that the record comparison also shows them carried through.
    in.m_nPrecision = 37;
    in.m_bMusic = 0;
    ASSERT_TRUE(panel.SetParameters(&in));
    EXPECT_EQ(text(&panel, IDC_PITCH_PERCENT), c.percent) << c.ratio;
    EXPECT_EQ(panel.GetSemitones(), c.semitones) << c.ratio;
    EXPECT_EQ(panel.GetCents(), c.cents) << c.ratio;
    EXPECT_EQ(text(&panel, IDC_PITCH_CENTS), std::to_string(c.cents));
    EXPECT_EQ(thumb(&panel), c.thumb) << c.ratio;
    EXPECT_EQ(panel.IsDlgButtonChecked(IDC_PITCH_SPEECH), 1u);
    ASSERT_TRUE(panel.GetParameters(&out));
    EXPECT_TRUE(out == in) << "the ratio comes back as it was, not in 1 % steps: " << c.ratio;
  }
  EXPECT_EQ(host.Drain(), 0) << "showing a record is no user change";
}

TEST_F(PanelTest, ShiftPitchBarAndPercentAreEachOthersInverse) {
  CSPShiftPitchParamsDialog panel(&host);
  ASSERT_TRUE(panel.Create(&host));
  CWnd* bar = panel.GetDlgItem(IDC_PITCH_BAR);
  for (int pos = 0; pos <= 200; ++pos) {
    ASSERT_TRUE(UserScrolled(bar, SB_THUMBTRACK, pos));
    EXPECT_EQ(thumb(&panel), pos) << "the thumb stays where it was put";
    CShiftPitchSoundProcessorParams r;
    // The record is read and shown again at each of the 201 positions, so rounding on the way from
    // thumb to ratio and back must not shift the thumb by even one.
    panel.GetParameters(&r);
    panel.SetParameters(&r);
    EXPECT_EQ(thumb(&panel), pos) << "and the record opens there again";
  }
  // Position 100 comes last on purpose: the check after the loop expects the ratio of exactly 1.0
  // that it leaves behind.
  const std::pair<int, const char*> cases[] = {{0, "50"}, {150, "150"}, {50, "67"}, {100, "100"}};
  for (auto [pos, percent] : cases) {
    UserScrolled(bar, SB_THUMBPOSITION, pos);
    EXPECT_EQ(text(&panel, IDC_PITCH_PERCENT), percent) << pos;
  }
  EXPECT_DOUBLE_EQ(ratioOf(panel), 1.0);
  // Drops the notes of the moves above, so that the count after the steps belongs to the steps.
  host.Drain();
  // Line steps are cents, carried into semitones; an octave either way is the end.
  struct Step {
    int semitones, cents;
    UINT code;
    int wantSemitones, wantCents;
  };
  // A line step is one cent and a page step one semitone. From 11 semitones 50 cents a page to the
  // right would end at 12 and 50, past the octave, so it is refused as a whole and not shortened
  // to 12.
  const Step steps[] = {{0, 99, SB_LINERIGHT, 1, 0},   {0, -99, SB_LINELEFT, -1, 0},
                        {12, 0, SB_LINERIGHT, 12, 0},  {-12, 0, SB_LINELEFT, -12, 0},
                        {11, 99, SB_LINERIGHT, 12, 0}, {3, 40, SB_PAGERIGHT, 4, 40},
                        {-12, 0, SB_PAGELEFT, -12, 0}, {11, 50, SB_PAGERIGHT, 11, 50}};
  int notes = 0;
  for (const Step& s : steps) {
    CShiftPitchSoundProcessorParams r = withRatio(std::pow(2.0, (s.semitones + s.cents * 0.01) / 12));
    panel.SetParameters(&r);
    UserScrolled(bar, s.code);
    EXPECT_EQ(panel.GetSemitones(), s.wantSemitones) << s.semitones << " " << s.cents;
    EXPECT_EQ(panel.GetCents(), s.wantCents) << s.semitones << " " << s.cents;
    const double ratio = ratioOf(panel);
    EXPECT_NEAR(ratio, std::pow(2.0, (s.wantSemitones + s.wantCents * 0.01) / 12), 1e-12);
    // The comparison above allows a small error, but the limits do not: even at the ends the ratio
    // may not leave 0.5 … 2 by a rounding error.
    EXPECT_TRUE(ratio >= 0.5 && ratio <= 2.0);
    // Adds one when the step should have changed something. Setting the start record before each
    // step posts nothing, so the total is the number of accepted steps.
    notes += s.wantSemitones != s.semitones || s.wantCents != s.cents;
  }
  EXPECT_EQ(host.Drain(), notes) << "a refused step tells nothing";
}

TEST_F(PanelTest, ShiftPitchTypedValuesAreTakenOrMarked) {
  CSPShiftPitchParamsDialog panel(&host);
  ASSERT_TRUE(panel.Create(&host));
  CShiftPitchSoundProcessorParams start = withRatio(1.0);
  panel.SetParameters(&start);
  host.Drain();
  struct Case {
    int id;
    const char* typed;
    bool taken;
    double ratio;  // after the case
  };
  // The cases build on one another: each starts from the ratio the one before left. 120 % is 12 ·
  // log2(1.2) ≈ 3.16 semitones, so typing 5 keeps the 16 cents and gives 5.16. Cents may reach
  // ±100, so −100 with 5 semitones makes 4. A refused entry leaves the ratio as it was.
  const Case cases[] = {
      {IDC_PITCH_PERCENT, "250", false, 1.0},
      {IDC_PITCH_PERCENT, "abc", false, 1.0},
      {IDC_PITCH_PERCENT, "120", true, 1.2},
      {IDC_PITCH_SEMITONES, "13", false, 1.2},
      {IDC_PITCH_SEMITONES, "5", true, std::pow(2.0, 5.16 / 12)},  // 120 % was 3 and 16 cents
      {IDC_PITCH_CENTS, "7", true, std::pow(2.0, 5.07 / 12)},
      {IDC_PITCH_CENTS, "101", false, std::pow(2.0, 5.07 / 12)},
      {IDC_PITCH_SEMITONES, "12", false, std::pow(2.0, 5.07 / 12)},  // 12 and 7 cents: past the octave
      {IDC_PITCH_CENTS, "-100", true, std::pow(2.0, 4 / 12.0)},
      {IDC_PITCH_PERCENT, "50", true, 0.5},
  };
  int notes = 0;
  for (const Case& c : cases) {
    CWnd* edit = panel.GetDlgItem(c.id);
    // True means that the typing reached the edit field, not that the value was accepted; the
    // refused cases pass here as well.
    ASSERT_TRUE(UserTyped(edit, c.typed));
    EXPECT_EQ(panel.IsInvalidItem(c.id), !c.taken) << c.typed;
    EXPECT_EQ(GetControlTextColor(edit), c.taken ? GetSysColor(COLOR_WINDOWTEXT) : RGB(255, 0, 0));
    EXPECT_EQ(text(&panel, c.id), c.typed) << "the field being typed in is not rewritten";
    EXPECT_NEAR(ratioOf(panel), c.ratio, 1e-12) << c.typed;
    notes += c.taken;
  }
  EXPECT_EQ(text(&panel, IDC_PITCH_SEMITONES), "-12");
  EXPECT_FALSE(panel.IsInvalidItem(IDC_PITCH_SEMITONES)) << "rewritten by the accepted percentage";
  EXPECT_EQ(host.Drain(), notes);

  // Precision: 1 … 100 typed or spun; speech and music are changes too.
  ASSERT_TRUE(UserTyped(panel.GetDlgItem(IDC_PITCH_PRECISION), "0"));
  EXPECT_TRUE(panel.IsInvalidItem(IDC_PITCH_PRECISION));
  ASSERT_TRUE(UserTyped(panel.GetDlgItem(IDC_PITCH_PRECISION), "1"));
  // A step down from the lowest precision must stay at 1, in the record as well as in the field.
  ASSERT_TRUE(UserSpun(panel.GetDlgItem(IDC_PITCH_PRECISION_SPIN), false));
  ASSERT_TRUE(UserClicked(panel.GetDlgItem(IDC_PITCH_SPEECH)));
  CShiftPitchSoundProcessorParams r;
  panel.GetParameters(&r);
  EXPECT_EQ(r.m_nPrecision, 1);
  EXPECT_EQ(r.m_bMusic, 0);
  EXPECT_EQ(text(&panel, IDC_PITCH_PRECISION), "1");
  EXPECT_EQ(host.Drain(), 3);
}

TEST_F(PanelTest, ShiftPitchSpinsStepAndStopAtTheirEnds) {
  CSPShiftPitchParamsDialog panel(&host);
  ASSERT_TRUE(panel.Create(&host));
  struct Case {
    double ratio;
    int spin;
    bool up;
    double wantRatio;
  };
  // One step is 1 % of the original pitch, one semitone or one cent, depending on the spin. At 2.0
  // and 0.5 a step outward keeps the ratio at the end.
  const Case cases[] = {
      {1.0, IDC_PITCH_PERCENT_SPIN, true, 1.01},
      {2.0, IDC_PITCH_PERCENT_SPIN, true, 2.0},
      {0.5, IDC_PITCH_PERCENT_SPIN, false, 0.5},
      {1.0, IDC_PITCH_SEMITONES_SPIN, true, std::pow(2.0, 1 / 12.0)},
      {1.0, IDC_PITCH_SEMITONES_SPIN, false, std::pow(2.0, -1 / 12.0)},
      {2.0, IDC_PITCH_SEMITONES_SPIN, true, 2.0},
      {1.0, IDC_PITCH_CENTS_SPIN, true, std::pow(2.0, 1 / 1200.0)},
  };
  for (const Case& c : cases) {
    CShiftPitchSoundProcessorParams r = withRatio(c.ratio);
    // The ratio is set anew for each case, so unlike the typed values these do not depend on their
    // order.
    panel.SetParameters(&r);
    ASSERT_TRUE(UserSpun(panel.GetDlgItem(c.spin), c.up));
    EXPECT_NEAR(ratioOf(panel), c.wantRatio, 1e-12) << c.spin << " " << c.ratio;
  }
}

TEST_F(PanelTest, ShiftPitchSimplePanel) {
  CShiftPitchSimpleDialog panel(&host);
  ASSERT_TRUE(panel.Create(&host));
  EXPECT_TRUE(panel.GetDlgItem(IDC_PITCH_CENTS_LABEL)->GetFont()->IsBold());
  struct Case {
    double ratio;
    const char *semitones, *cents;
  };
  // This panel splits to the nearest semitone, where the full one cuts toward zero. A ratio of
  // 1.03 is about 51 cents, so it reads "+1" and "-49" and not 0 and 51. The last case, −3 and
  // −37, is also the starting point of the slider moves below.
  const Case cases[] = {{1.03, "+1", "-49"},
                        {1.0, "0", "0"},
                        {2.0, "+12", "0"},
                        {0.5, "-12", "0"},
                        {std::pow(2.0, 0.3 / 12), "0", "+30"},
                        {std::pow(2.0, -3.37 / 12), "-3", "-37"}};
  for (const Case& c : cases) {
    CShiftPitchSoundProcessorParams in = withRatio(c.ratio), out;
    panel.SetParameters(&in);
    EXPECT_EQ(text(&panel, IDC_PITCH_SEMITONES_LABEL), c.semitones) << c.ratio;
    EXPECT_EQ(text(&panel, IDC_PITCH_CENTS_LABEL), c.cents) << c.ratio;
    panel.GetParameters(&out);
    EXPECT_EQ(out.m_dPitchRatio, c.ratio) << "a show and read changes nothing";
  }
  host.Drain();
  // The semitone slider moves; the record's 37 cents stay (its slider has five-cent steps).
  ASSERT_TRUE(UserScrolled(panel.SemitoneSlider(), SB_THUMBPOSITION, 17.0 / 24));
  EXPECT_EQ(text(&panel, IDC_PITCH_SEMITONES_LABEL), "+5");
  EXPECT_NEAR(ratioOf(panel), std::pow(2.0, (500 - 37) / 1200.0), 1e-12);
  // Read on a scale of −50 … +50, 0.62 is 12 cents, which the five-cent step takes to 10. The
  // semitones stay at 5, giving 510 cents.
  ASSERT_TRUE(UserScrolled(panel.CentSlider(), SB_THUMBPOSITION, 0.62));
  EXPECT_EQ(text(&panel, IDC_PITCH_CENTS_LABEL), "+10");
  EXPECT_NEAR(ratioOf(panel), std::pow(2.0, 510 / 1200.0), 1e-12);
  // Both at their top would pass the octave: the ratio stops at 2.
  UserScrolled(panel.SemitoneSlider(), SB_THUMBPOSITION, 1.0);
  UserScrolled(panel.CentSlider(), SB_THUMBPOSITION, 1.0);
  // Compared exactly, since the limit itself has to be returned and not a value close to it.
  EXPECT_EQ(ratioOf(panel), 2.0);
  // Four slider moves, four notes, with the move that ran into the octave limit counted like the
  // others.
  EXPECT_EQ(host.Drain(), 4);
}

}  // namespace
