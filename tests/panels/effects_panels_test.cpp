// The notch, reverb and vocal suppression panels, headless: record in →
// user actions → record out.
#include <gtest/gtest.h>

#include <memory>

#include "effects/Echo.h"
#include "effects/Notcher.h"
#include "effects/SuppressVocal.h"
#include "panels/EchoPanels.h"
#include "panels/NotcherPanel.h"
#include "panels/PanelMappings.h"
#include "panels/PanelTestSupport.h"
#include "panels/SuppressVocalPanel.h"
#include "platform/ui/UserDriver.h"

namespace {

using paneltest::Format;
using paneltest::PanelTest;

std::string text(CWnd* dlg, int id) { return dlg->GetDlgItem(id)->GetWindowText().str(); }
int barPos(CWnd* dlg, int id) { return static_cast<CScrollBar*>(dlg->GetDlgItem(id))->GetScrollPos(); }
// Returns the upper end of the bar's range; the lower end is read because the call supplies both,
// and is dropped.
int barMax(CWnd* dlg, int id) {
  int lo = 0, hi = 0;
  static_cast<CScrollBar*>(dlg->GetDlgItem(id))->GetScrollRange(&lo, &hi);
  return hi;
}
int selection(CWnd* dlg, int id) { return static_cast<CComboBox*>(dlg->GetDlgItem(id))->GetCurSel(); }

TEST_F(PanelTest, EffectsProcessorsGiveTheirPanelsByMode) {
  struct Case {
    const char* cls;
    int mode;
    int templateId;  // 0: none
  };
  // The meaning of a mode belongs to the processor: mode 1 is the simple panel for the echo but
  // nothing for the notch, and the vocal processor gives the same panel for 0 and 3.
  const Case cases[] = {{"CNotcherSoundProcessor", 0, IDD_NOTCHER},
                        {"CNotcherSoundProcessor", 1, 0},
                        {"CEchoSoundProcessor", 0, IDD_ECHO},
                        {"CEchoSoundProcessor", 1, IDD_ECHO_SIMPLE},
                        {"CEchoSoundProcessor", 2, 0},
                        {"CSuppressVocalSoundProcessor", 0, IDD_SUPPRESS_VOCAL},
                        {"CSuppressVocalSoundProcessor", 3, IDD_SUPPRESS_VOCAL}};
  for (const Case& c : cases) {
    // Created by class name, so the class has to be registered with the runtime class table under
    // exactly this string. The test owns both the processor and the dialog it hands out.
    std::unique_ptr<CSoundProcessor> proc(
        static_cast<CSoundProcessor*>(CRuntimeClass::FromName(c.cls)->CreateObject()));
    std::unique_ptr<CDialog> dlg(proc->CreateParametersDialog(&host, c.mode));
    EXPECT_EQ(dlg ? static_cast<int>(dlg->GetTemplateId()) : 0, c.templateId) << c.cls << " " << c.mode;
  }
}

// ---------------------------------------------------------------- notch

TEST_F(PanelTest, NotchRecordsRoundTripAndAFreshPanelHasNoHarmonicSet) {
  CSPNotcherParamsDialog panel(&host);
  ASSERT_TRUE(panel.Create(&host));
  for (int id : {IDC_NOTCH_ODD, IDC_NOTCH_EVEN, IDC_NOTCH_ALL}) EXPECT_EQ(panel.IsDlgButtonChecked(id), 0u);
  CNotcherSoundProcessorParams untouched;
  // A value set by hand, so that a read which reset the record to its defaults would show up in
  // the comparison. GetParameters still reports success here although it writes nothing.
  untouched.m_nBlockBytes = 1024;
  CNotcherSoundProcessorParams r = untouched;
  ASSERT_TRUE(panel.GetParameters(&r));
  EXPECT_TRUE(r == untouched) << "a panel that has shown nothing leaves the record alone";

  struct Case {
    double frequency, bandwidth;
    int multiplicity, set;
  };
  // No format is set, so the limit is half of 44.1 kHz: 22049 lies just below 22050 and must not
  // be marked. The other rows use fractions and the top multiplicity of 100.
  const Case cases[] = {{60, 10, 1, kNotchOdd}, {50.5, 33.3, 100, kNotchEven}, {22049, 1, 7, kNotchAll}};
  for (const Case& c : cases) {
    CNotcherSoundProcessorParams in, out;
    in.m_dFrequency = c.frequency;
    in.m_dBandwidth = c.bandwidth;
    in.m_nMultiplicity = c.multiplicity;
    in.m_nHarmonicSet = c.set;
    // The phase setting is given to both records, so the comparison of whole records does not
    // depend on the panel carrying it.
    in.m_nLinearPhase = 1;
    out.m_nLinearPhase = 1;
    ASSERT_TRUE(panel.SetParameters(&in));
    EXPECT_TRUE(panel.GetInvalidItems().empty()) << c.frequency;
    ASSERT_TRUE(panel.GetParameters(&out));
    EXPECT_TRUE(out == in) << c.frequency;
  }
  // Left from the last case: a whole bandwidth shows without decimals.
  EXPECT_EQ(text(&panel, IDC_NOTCH_BANDWIDTH), "1");
  EXPECT_EQ(host.Drain(), 0);
}

TEST_F(PanelTest, NotchTypedValuesAreCheckedAsTypedAndMarked) {
  CSPNotcherParamsDialog panel(&host);
  ASSERT_TRUE(panel.Create(&host));
  CNotcherSoundProcessorParams start;
  panel.SetParameters(&start);
  host.Drain();
  // The rows run in order on one panel and build on each other. The last three fields are the
  // whole record expected after the row, so a refused entry repeats the values of the row before.
  struct Case {
    DWORD rate;  // 0: no format set (44.1 kHz)
    int id;
    const char* typed;
    bool taken;
    double frequency, bandwidth;  // the record after the case
    int multiplicity;
  };
  // The frequency must be at least 10 and strictly below half the rate: at 48000, 24000 is refused
  // and 23999.5 taken. The bandwidth runs from 1 to 100 and so does the multiplicity. Text after a
  // number, as in 50Hz, makes the whole entry invalid; the 50 is not taken from it.
  const Case cases[] = {
      {0, IDC_NOTCH_FREQUENCY, "22049", true, 22049, 10, 1},
      {0, IDC_NOTCH_FREQUENCY, "22050", false, 22049, 10, 1},
      {48000, IDC_NOTCH_FREQUENCY, "24000", false, 22049, 10, 1},
      {48000, IDC_NOTCH_FREQUENCY, "23999.5", true, 23999.5, 10, 1},
      {48000, IDC_NOTCH_FREQUENCY, "9.9", false, 23999.5, 10, 1},
      {48000, IDC_NOTCH_FREQUENCY, "50Hz", false, 23999.5, 10, 1},
      {48000, IDC_NOTCH_FREQUENCY, "120", true, 120, 10, 1},
      {48000, IDC_NOTCH_BANDWIDTH, "0.5", false, 120, 10, 1},
      {48000, IDC_NOTCH_BANDWIDTH, "100.5", false, 120, 10, 1},
      {48000, IDC_NOTCH_BANDWIDTH, "2.5", true, 120, 2.5, 1},
      {48000, IDC_NOTCH_MULTIPLICITY, "101", false, 120, 2.5, 1},
      {48000, IDC_NOTCH_MULTIPLICITY, "0", false, 120, 2.5, 1},
      {48000, IDC_NOTCH_MULTIPLICITY, "12", true, 120, 2.5, 12},
  };
  int notes = 0;
  for (const Case& c : cases) {
    // A rate of 0 leaves the panel's format alone. The first two rows thus run without one, and
    // the same field gets a higher limit from the third row on.
    if (c.rate) panel.SetFormat(Format(c.rate));
    ASSERT_TRUE(UserTyped(panel.GetDlgItem(c.id), c.typed));
    EXPECT_EQ(panel.IsInvalidItem(c.id), !c.taken) << c.typed;
    // A taken entry adds one notification and a refused one adds none, so the five taken rows give
    // a total of 5.
    notes += c.taken;
    // A new record for each row: the expected values have to come from the panel, not from an
    // earlier read.
    CNotcherSoundProcessorParams r;
    ASSERT_TRUE(panel.GetParameters(&r));
    EXPECT_EQ(r.m_dFrequency, c.frequency) << c.typed << ": a marked field keeps its last value";
    EXPECT_EQ(r.m_dBandwidth, c.bandwidth) << c.typed;
    EXPECT_EQ(r.m_nMultiplicity, c.multiplicity) << c.typed;
  }
  // The last row typed a valid 12 after two refused entries, so the field's text must be back in
  // the normal window colour.
  EXPECT_EQ(GetControlTextColor(panel.GetDlgItem(IDC_NOTCH_MULTIPLICITY)), GetSysColor(COLOR_WINDOWTEXT));
  EXPECT_EQ(host.Drain(), notes);

  // A lower rate marks a frequency that is no longer below half of it.
  CNotcherSoundProcessorParams high;
  // 5000 is below 24000 but not below 4000. The mark has to appear on the change of format itself,
  // with no typing in between.
  high.m_dFrequency = 5000;
  panel.SetFormat(Format(48000));
  panel.SetParameters(&high);
  EXPECT_FALSE(panel.IsInvalidItem(IDC_NOTCH_FREQUENCY));
  panel.SetFormat(Format(8000));
  EXPECT_TRUE(panel.IsInvalidItem(IDC_NOTCH_FREQUENCY));
}

TEST_F(PanelTest, NotchSpinsStepAndStop) {
  CSPNotcherParamsDialog panel(&host);
  ASSERT_TRUE(panel.Create(&host));
  // Needed for the 23999 row, which would be out of range at the 44.1 kHz used when no format is
  // set.
  panel.SetFormat(Format(48000));
  struct Case {
    double frequency, bandwidth;
    int multiplicity;
    int spin;
    bool up;
    double wantFrequency, wantBandwidth;
    int wantMultiplicity;
  };
  // A spin steps by one and lands on whole numbers: 60.7 goes up to 61 and 10.5 to 11. At a limit
  // the value stays: 23999 cannot go up because 24000 is no longer below half of 48000, and 10
  // cannot go down.
  const Case cases[] = {
      {60.7, 10, 3, IDC_NOTCH_FREQUENCY_SPIN, true, 61, 10, 3},
      {60, 10, 3, IDC_NOTCH_FREQUENCY_SPIN, false, 59, 10, 3},
      {23999, 10, 3, IDC_NOTCH_FREQUENCY_SPIN, true, 23999, 10, 3},  // below half the rate
      {10, 10, 3, IDC_NOTCH_FREQUENCY_SPIN, false, 10, 10, 3},
      {60, 1, 3, IDC_NOTCH_BANDWIDTH_SPIN, false, 60, 1, 3},
      {60, 100, 3, IDC_NOTCH_BANDWIDTH_SPIN, true, 60, 100, 3},
      {60, 10.5, 3, IDC_NOTCH_BANDWIDTH_SPIN, true, 60, 11, 3},
      {60, 10, 3, IDC_NOTCH_MULTIPLICITY_SPIN, true, 60, 10, 4},
      {60, 10, 100, IDC_NOTCH_MULTIPLICITY_SPIN, true, 60, 10, 100},
      {60, 10, 1, IDC_NOTCH_MULTIPLICITY_SPIN, false, 60, 10, 1},
  };
  for (const Case& c : cases) {
    CNotcherSoundProcessorParams in, out;
    in.m_dFrequency = c.frequency;
    in.m_dBandwidth = c.bandwidth;
    in.m_nMultiplicity = c.multiplicity;
    // Showing the record afresh makes the rows independent of each other.
    panel.SetParameters(&in);
    // The click must be accepted even at a limit, where it changes nothing: the spin stays enabled
    // there.
    ASSERT_TRUE(UserSpun(panel.GetDlgItem(c.spin), c.up));
    panel.GetParameters(&out);
    EXPECT_EQ(out.m_dFrequency, c.wantFrequency) << c.spin << " " << c.frequency;
    EXPECT_EQ(out.m_dBandwidth, c.wantBandwidth) << c.spin << " " << c.bandwidth;
    EXPECT_EQ(out.m_nMultiplicity, c.wantMultiplicity) << c.spin << " " << c.multiplicity;
  }
  host.Drain();
  ASSERT_TRUE(UserClicked(panel.GetDlgItem(IDC_NOTCH_ALL)));
  EXPECT_EQ(panel.GetHarmonicSet(), kNotchAll);
  EXPECT_EQ(host.Drain(), 1);
}

// ---------------------------------------------------------------- reverb

CEchoSoundProcessorParams echoRecord(double total, double dry, double wet) {
  // Gains are factors here, with 1.0 standing for 100 percent. Fields other than the three gains
  // keep their defaults.
  CEchoSoundProcessorParams r;
  r.m_dTotalGain = total;
  r.m_dDryGain = dry;
  r.m_dWetGain = wet;
  return r;
}

TEST_F(PanelTest, EchoGainsShowAsTheirPercentsAndComeBackUnchanged) {
  CSPEchoParamsDialog panel(&host);
  ASSERT_TRUE(panel.Create(&host));
  // Every whole percent of the gains' ranges (0.29 × 100 is 28.999…: it shows 29).
  for (int v = 0; v <= 500; ++v) {
    // The dry gain is capped at 2.0, the end of its range, while total and wet run on to 5.0.
    CEchoSoundProcessorParams in = echoRecord(v / 100.0, std::min(v, 200) / 100.0, v / 100.0), out;
    ASSERT_TRUE(panel.SetParameters(&in));
    // Percentages must be rounded, not cut: truncating 28.999… would show 28.
    ASSERT_EQ(text(&panel, IDC_ECHO_TOTAL), std::to_string(v));
    ASSERT_EQ(text(&panel, IDC_ECHO_WET), std::to_string(v));
    ASSERT_EQ(barPos(&panel, IDC_ECHO_DRY_BAR), std::min(v, 200));
    ASSERT_TRUE(panel.GetParameters(&out));
    // The comparison covers the whole record, so a gain recomputed from the rounded display with
    // even a slight difference would fail it.
    ASSERT_TRUE(out == in) << v;
  }
  // Values the controls cannot show are kept until edited.
  CEchoSoundProcessorParams odd = echoRecord(0.333, 2.5, 7.0), out;
  odd.m_dDamping = 0.257;
  odd.m_nDelay = 2;  // below the bar's 5 ms
  odd.m_nWindowEnd = 4;
  panel.SetParameters(&odd);
  EXPECT_EQ(text(&panel, IDC_ECHO_HF), "0.26");
  EXPECT_EQ(barPos(&panel, IDC_ECHO_DELAY_BAR), 5);
  panel.GetParameters(&out);
  EXPECT_TRUE(out == odd);
  EXPECT_EQ(host.Drain(), 0);
}

TEST_F(PanelTest, EchoEditsSpinsBarsAndLists) {
  CSPEchoParamsDialog panel(&host);
  ASSERT_TRUE(panel.Create(&host));
  CEchoSoundProcessorParams r;
  panel.SetParameters(&r);
  // Clears the count so that notes, added up along the test, can be compared with the total at the
  // end.
  host.Drain();
  int notes = 0;
  // Typed: inside the range taken (the bar follows), outside it marked and ignored.
  ASSERT_TRUE(UserTyped(panel.GetDlgItem(IDC_ECHO_DECAY), "2500"));
  EXPECT_TRUE(panel.IsInvalidItem(IDC_ECHO_DECAY));
  // The refused 2500 must not reach the record: the decay stays at the 200 it had when the record
  // was shown.
  panel.GetParameters(&r);
  EXPECT_EQ(r.m_nDecay, 200);
  ASSERT_TRUE(UserTyped(panel.GetDlgItem(IDC_ECHO_DECAY), "2000"));
  EXPECT_FALSE(panel.IsInvalidItem(IDC_ECHO_DECAY));
  EXPECT_EQ(barPos(&panel, IDC_ECHO_DECAY_BAR), 2000);
  ASSERT_TRUE(UserSpun(panel.GetDlgItem(IDC_ECHO_DECAY_SPIN), true));
  panel.GetParameters(&r);
  EXPECT_EQ(r.m_nDecay, 2000) << "the spin stops at 2000";
  UserTyped(panel.GetDlgItem(IDC_ECHO_WET), "34");
  panel.GetParameters(&r);
  // The percent is turned back into a factor, and 34 has to give exactly the double nearest 0.34.
  EXPECT_EQ(r.m_dWetGain, 0.34);
  // The typed 2000, the spin and the wet gain. The refused 2500 does not count, while the spin
  // counts although it was already at its limit.
  notes += 3;
  // The damping edit takes 0.1 … 1 (0 is refused) and moves the list.
  const std::pair<const char*, int> damping[] = {{"0", -2}, {"0.3", 5}, {"0.65", 2}, {"1.0", 0}, {"1.5", -2}};
  // An entry of -2 marks a text that must be refused. A value that is not in the list moves it to
  // a near entry: 0.3 selects entry 5, which stands for 0.25.
  for (auto [typed, entry] : damping) {
    UserTyped(panel.GetDlgItem(IDC_ECHO_HF), typed);
    EXPECT_EQ(panel.IsInvalidItem(IDC_ECHO_HF), entry == -2) << typed;
    if (entry >= 0) {
      EXPECT_EQ(selection(&panel, IDC_ECHO_HF_LIST), entry) << typed;
    }
    notes += entry >= 0;
  }
  panel.GetParameters(&r);
  // The refused 1.5 came last, so the value is still the 1.0 typed before it.
  EXPECT_EQ(r.m_dDamping, 1.0);
  UserSpun(panel.GetDlgItem(IDC_ECHO_HF_SPIN), true);
  EXPECT_EQ(text(&panel, IDC_ECHO_HF), "1.00") << "the spin stops at 1";
  UserSelected(panel.GetDlgItem(IDC_ECHO_HF_LIST), 5);
  // One step down from the 0.25 that entry 5 has just set; the damping spin moves by 0.01.
  UserSpun(panel.GetDlgItem(IDC_ECHO_HF_SPIN), false);
  EXPECT_EQ(text(&panel, IDC_ECHO_HF), "0.24");
  // Two spins and one selection, with the spin that was stopped at 1 included.
  notes += 3;
  // Bars: the left end is the bar's own minimum (the delay's 5 ms).
  CWnd* delay = panel.GetDlgItem(IDC_ECHO_DELAY_BAR);
  // The steps follow on from each other: a page is 10 ms, so 5 goes to 15, and a line is 1 ms,
  // giving 14. The drag to 37 leaves the delay that the window checks below use.
  const std::pair<UINT, int> steps[] = {
      {SB_LEFT, 5}, {SB_PAGERIGHT, 15}, {SB_LINELEFT, 14}, {SB_RIGHT, 100}, {SB_THUMBTRACK, 37}};
  for (auto [code, want] : steps) {
    UserScrolled(delay, code, want);
    EXPECT_EQ(text(&panel, IDC_ECHO_DELAY), std::to_string(want));
  }
  notes += 5;
  // Without early reflections the window ends at the delay.
  panel.GetParameters(&r);
  // With early reflections on, the window ends at twice the delay: 2 × 37 = 74. Switching them off
  // brings it to 37 without a further move of the delay bar.
  EXPECT_EQ(r.m_nWindowEnd, 74);
  UserClicked(panel.GetDlgItem(IDC_ECHO_REFLECTIONS_ON));
  UserSelected(panel.GetDlgItem(IDC_ECHO_BUFFER), 2);
  panel.GetParameters(&r);
  EXPECT_EQ(r.m_bReflectionsOn, 0);
  EXPECT_EQ(r.m_nWindowEnd, 37);
  // The record holds the order and not the list index: entry 2 stands for 15.
  EXPECT_EQ(r.m_nFFTOrder, 15);
  notes += 2;
  EXPECT_EQ(host.Drain(), notes);
}

TEST_F(PanelTest, EchoSimpleSliders) {
  CEchoSimpleDialog panel(&host);
  ASSERT_TRUE(panel.Create(&host));
  CEchoSoundProcessorParams odd;
  odd.m_dDryGain = 0.333;
  odd.m_nDelay = 37;
  // Not twice the delay, which would be 74. The panel has to return the record's own window end as
  // long as the delay slider is not used.
  odd.m_nWindowEnd = 90;
  odd.m_nDecay = 1234;
  odd.m_dDamping = 0.6;
  CEchoSoundProcessorParams out;  // the fields the panel does not own are the reader's
  out.m_dDamping = 0.6;
  panel.SetParameters(&odd);
  panel.GetParameters(&out);
  EXPECT_TRUE(out == odd) << "a show and read changes nothing";

  host.Drain();
  for (int id : {IDC_ECHO_SIMPLE_DRY, IDC_ECHO_SIMPLE_WET, IDC_ECHO_SIMPLE_DELAY, IDC_ECHO_SIMPLE_DECAY})
    ASSERT_TRUE(UserScrolled(panel.Slider(id), SB_THUMBPOSITION, 0.5));
  panel.GetParameters(&out);
  // The middle of the sliders: half of the gains' upper ends 2.0 and 5.0, a delay of 50 and a
  // decay of 1000. Moving the delay also resets the window end to twice its value, so the 90 from
  // the record is replaced by 100.
  EXPECT_EQ(out.m_dDryGain, 1.0);
  EXPECT_EQ(out.m_dWetGain, 2.5);
  EXPECT_EQ(out.m_nDelay, 50);
  EXPECT_EQ(out.m_nWindowEnd, 100);
  EXPECT_EQ(out.m_nDecay, 1000);
  EXPECT_EQ(out.m_dDamping, 0.6) << "the simple panel leaves the rest";
  EXPECT_EQ(host.Drain(), 4);
  // Every delay and decay the sliders show comes back as it was.
  for (int d = 5; d <= 100; ++d) {
    // EchoDelayPos gives the slider position for a delay, and the panel has to map it back to the
    // same integer. Cutting off the fraction on the way back could lose 1 ms at some positions.
    UserScrolled(panel.Slider(IDC_ECHO_SIMPLE_DELAY), SB_THUMBPOSITION, panelmap::EchoDelayPos(d));
    panel.GetParameters(&out);
    ASSERT_EQ(out.m_nDelay, d);
  }
  // The decay is checked in steps of 10 over the range from 100 to 2000.
  for (int d = 100; d <= 2000; d += 10) {
    UserScrolled(panel.Slider(IDC_ECHO_SIMPLE_DECAY), SB_THUMBPOSITION, panelmap::EchoDecayPos(d));
    panel.GetParameters(&out);
    ASSERT_EQ(out.m_nDecay, d);
  }
}

// ---------------------------------------------------------------- vocal

void rangesHook(void* context, const int** ppRanges) { *ppRanges = static_cast<const int*>(context); }

TEST_F(PanelTest, VocalBarsFollowTheRateAndClampToTheirTables) {
  CSPSuppressVocalParamsDialog panel(&host);
  ASSERT_TRUE(panel.Create(&host));
  struct Rate {
    DWORD rate;
    int bassMax, trebleMax;
    bool trebleUsable;
  };
  // The treble bar's range ends at the last table entry the rate allows. At 8000 half the rate is
  // 4000, below the table's first edge of 5000, so no entry is left and the check box is disabled.
  // The bass range is the same at these rates.
  const Rate rates[] = {{44100, 13, 10, true}, {22050, 13, 6, true}, {8000, 13, 0, false}};
  for (const Rate& c : rates) {
    panel.SetFormat(Format(c.rate));
    EXPECT_EQ(barMax(&panel, IDC_VOCAL_BASS), c.bassMax) << c.rate;
    EXPECT_EQ(barMax(&panel, IDC_VOCAL_TREBLE), c.trebleMax) << c.rate;
    EXPECT_EQ(panel.GetDlgItem(IDC_VOCAL_TREBLE_ON)->IsWindowEnabled(), c.trebleUsable);
    CSuppressVocalSoundProcessorParams r;
    // The record is new for each rate and asks for 7900 by default. That fits below 11025 at
    // 22050, but at 8000 it has to come back as 0, meaning no treble edge.
    panel.SetParameters(&r);
    panel.GetParameters(&r);
    EXPECT_EQ(r.m_nTrebleCutoff, c.trebleUsable ? 7900 : 0) << "no edge past half the rate";
  }
  // The loop ended at 8000, where the treble bar is unusable, so the rate has to go back up before
  // the treble cases.
  panel.SetFormat(Format(44100));
  struct Case {
    float attenuation;
    int bass, treble;
    double balance;
    int attPos, bassPos, treblePos, balancePos;
    const char *trebleLabel, *balanceLabel;
  };
  // The label shows the record's own frequency, not that of the bar's entry: 25000 Hz stands
  // beside the last position, 10. The balance label runs from -100% to 100% around 0.5, so 0.29
  // gives (0.29 - 0.5) × 200 = -42.
  const Case cases[] = {
      {1.0f, 200, 7900, 0.5, 13, 4, 3, 50, "7900 Hz", "0%"},
      {0.29f, 40, 5000, 0.0, 3, 0, 0, 0, "5000 Hz", "-100%"},
      {0.75f, 900, 25000, 0.29, 8, 13, 10, 29, "25000 Hz", "-42%"},  // past the tables: their last entry
      {1.5f, 805, 21000, 1.0, 13, 13, 10, 100, "21000 Hz", "100%"},
  };
  for (const Case& c : cases) {
    CSuppressVocalSoundProcessorParams in, out;
    in.m_fAttenuation = c.attenuation;
    in.m_nBassCutoff = c.bass;
    in.m_nTrebleCutoff = c.treble;
    in.m_dBalance = c.balance;
    // 0.57 × 100 comes out just below 57 in doubles, so cutting off the fraction would put the
    // level bar at 56.
    in.m_dLevel = 0.57;
    ASSERT_TRUE(panel.SetParameters(&in));
    EXPECT_EQ(barPos(&panel, IDC_VOCAL_ATTENUATION), c.attPos) << c.attenuation;
    EXPECT_EQ(barPos(&panel, IDC_VOCAL_BASS), c.bassPos) << c.bass;
    EXPECT_EQ(barPos(&panel, IDC_VOCAL_TREBLE), c.treblePos) << c.treble;
    EXPECT_EQ(barPos(&panel, IDC_VOCAL_BALANCE), c.balancePos) << c.balance;
    EXPECT_EQ(barPos(&panel, IDC_VOCAL_LEVEL), 57);
    EXPECT_EQ(text(&panel, IDC_VOCAL_TREBLE_LABEL), c.trebleLabel);
    EXPECT_EQ(text(&panel, IDC_VOCAL_BALANCE_LABEL), c.balanceLabel);
    panel.GetParameters(&out);
    EXPECT_TRUE(out == in) << "a show and read changes nothing: " << c.attenuation;
  }
  // The hook hands back its context as the range pointer. The context is a plain void*, hence the
  // const_cast, and the hook restores the const. The check below compares addresses, so the record
  // refers to this very array, which has to outlive its use.
  const int ranges[] = {0, 100, -1};
  panel.SetFrameRangeCallback(&rangesHook, const_cast<int*>(ranges));
  CSuppressVocalSoundProcessorParams r;
  panel.GetParameters(&r);
  EXPECT_EQ(r.m_pFrameRanges, ranges);
  EXPECT_EQ(host.Drain(), 0);
}

TEST_F(PanelTest, VocalPercentsShowWholeAndAFreshPanelReadsTheDefaults) {
  CSPSuppressVocalParamsDialog panel(&host);
  ASSERT_TRUE(panel.Create(&host));
  CSuppressVocalSoundProcessorParams fresh;
  // Set away from the default to prove that the read writes it. Unlike the notch panel, this one
  // fills the record before it has shown anything.
  fresh.m_fAttenuation = 0.1f;
  ASSERT_TRUE(panel.GetParameters(&fresh));
  // Before any record: full attenuation (the record's default), the
  // panel's own edges 200 Hz and 9000 Hz, the middle of the rest.
  EXPECT_EQ(fresh.m_fAttenuation, 1.0f);
  EXPECT_EQ(fresh.m_nBassCutoff, 200);
  // The panel's starting edge differs from the record's default of 7900, so showing a default
  // record moves the bar.
  EXPECT_EQ(fresh.m_nTrebleCutoff, 9000);
  EXPECT_EQ(fresh.m_dBalance, 0.5);
  EXPECT_EQ(fresh.m_dLevel, 1.0);
  EXPECT_TRUE(fresh.m_bEnhanceStereo);
  // Every whole percent of balance, level and enhancement sits at its own
  // position (0.29 × 100 is 28.999…).
  for (int v = 0; v <= 200; ++v) {
    CSuppressVocalSoundProcessorParams in;
    // Balance and enhancement end at 100 percent and are capped there, while the level goes on to
    // 200.
    in.m_dBalance = std::min(v, 100) / 100.0;
    in.m_dLevel = v / 100.0;
    in.m_dEnhanceAmount = std::min(v, 100) / 100.0;
    panel.SetParameters(&in);
    ASSERT_EQ(barPos(&panel, IDC_VOCAL_LEVEL), v);
    ASSERT_EQ(barPos(&panel, IDC_VOCAL_BALANCE), std::min(v, 100));
    ASSERT_EQ(text(&panel, IDC_VOCAL_ENHANCE_LABEL), std::to_string(std::min(v, 100)) + "%");
  }
}

TEST_F(PanelTest, VocalUserMovesAndSwitches) {
  CSPSuppressVocalParamsDialog panel(&host);
  ASSERT_TRUE(panel.Create(&host));
  CSuppressVocalSoundProcessorParams r;
  // A cutoff of 0 means that the edge is off; showing it unticks the box and greys the bar.
  r.m_nBassCutoff = 0;  // bass edge off
  panel.SetParameters(&r);
  EXPECT_FALSE(panel.GetDlgItem(IDC_VOCAL_BASS)->IsWindowEnabled());
  host.Drain();
  // The bass bar is off: its check box switches it on, and a move there takes the entry.
  ASSERT_TRUE(UserClicked(panel.GetDlgItem(IDC_VOCAL_BASS_ON)));
  // The bar was disabled until the click above, so the order of these two actions matters.
  ASSERT_TRUE(UserScrolled(panel.GetDlgItem(IDC_VOCAL_BASS), SB_RIGHT));
  ASSERT_TRUE(UserScrolled(panel.GetDlgItem(IDC_VOCAL_ATTENUATION), SB_THUMBPOSITION, 8));
  ASSERT_TRUE(UserScrolled(panel.GetDlgItem(IDC_VOCAL_LEVEL), SB_PAGERIGHT));
  ASSERT_TRUE(UserScrolled(panel.GetDlgItem(IDC_VOCAL_ENHANCE), SB_LINELEFT));
  // The default record has a treble edge, so this click switches it off. The cutoff then reads as
  // 0 and the bar is greyed.
  ASSERT_TRUE(UserClicked(panel.GetDlgItem(IDC_VOCAL_TREBLE_ON)));
  panel.GetParameters(&r);
  EXPECT_EQ(r.m_nBassCutoff, 800);
  EXPECT_EQ(r.m_fAttenuation, 0.75f);
  // The comparison is exact: position 110 divided by 100.0 gives the same double as the literal
  // 1.1.
  EXPECT_EQ(r.m_dLevel, 1.1);
  EXPECT_EQ(r.m_dEnhanceAmount, 0.49);
  EXPECT_EQ(r.m_nTrebleCutoff, 0) << "unticked: no treble edge";
  EXPECT_FALSE(panel.GetDlgItem(IDC_VOCAL_TREBLE)->IsWindowEnabled());
  EXPECT_EQ(text(&panel, IDC_VOCAL_ATTENUATION_LABEL), "0.75");
  EXPECT_EQ(text(&panel, IDC_VOCAL_ENHANCE_LABEL), "49%");
  // Two check box clicks and four bar moves.
  EXPECT_EQ(host.Drain(), 6);
}

TEST_F(PanelTest, VocalClipLampShowsTheLastPeriod) {
  std::unique_ptr<CSuppressVocalSoundProcessor> vocal(static_cast<CSuppressVocalSoundProcessor*>(
      CRuntimeClass::FromName("CSuppressVocalSoundProcessor")->CreateObject()));
  CSPSuppressVocalParamsDialog panel(&host);
  ASSERT_TRUE(panel.Create(&host));
  CWnd* lamp = panel.GetDlgItem(IDC_VOCAL_CLIP);
  // The lamp is greyed while it is out, so it can be clicked only when a clip is showing.
  EXPECT_FALSE(lamp->IsWindowEnabled());
  // Stands in for the processor reporting a clip. The panel's timer call reads the flag and resets
  // it in one go, so one report lights the lamp for one period and the next call, finding nothing
  // new, puts it out.
  vocal->m_bClipDetected = true;
  panel.OnProcessingTimer(vocal.get());
  EXPECT_EQ(panel.IsDlgButtonChecked(IDC_VOCAL_CLIP), 1u);
  EXPECT_FALSE(vocal->m_bClipDetected.load()) << "taken with the reading";
  panel.OnProcessingTimer(vocal.get());
  EXPECT_EQ(panel.IsDlgButtonChecked(IDC_VOCAL_CLIP), 0u);
  vocal->m_bClipDetected = true;
  panel.OnProcessingTimer(vocal.get());
  ASSERT_TRUE(UserClicked(lamp));  // the user puts it out
  // The lamp goes out at the click itself, before the next timer call.
  EXPECT_FALSE(lamp->IsWindowEnabled());
  // A clip reported between the user's click and the next timer call must not relight the lamp:
  // that call carries out the clear first.
  vocal->m_bClipDetected = true;
  panel.OnProcessingTimer(vocal.get());  // the asked clear comes first
  EXPECT_EQ(panel.IsDlgButtonChecked(IDC_VOCAL_CLIP), 0u);
  // A timer call without a processor has to be harmless; returning from it is the whole check.
  panel.OnProcessingTimer(nullptr);
}

}  // namespace
