// The panel base, the panel functions and the equalizer, fade and normalize
// panels, headless: record in → user actions → record out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "declick/DeClick.h"
#include "effects/Equalizer.h"
#include "effects/EqualizerPresets.h"
#include "effects/FadeNormalize.h"
#include "panels/DeClickPanels.h"
#include "panels/DeHissPanels.h"
#include "panels/EchoPanels.h"
#include "panels/EqualizerPanels.h"
#include "panels/FadeNormalizePanels.h"
#include "panels/NotcherPanel.h"
#include "panels/PanelCatalog.h"
#include "panels/PanelTemplates.h"
#include "panels/PanelTestSupport.h"
#include "panels/ShiftPitchPanels.h"
#include "panels/SuppressVocalPanel.h"
#include "platform/core/StringTable.h"
#include "platform/ui/UserDriver.h"
#include "support/TestSupport.h"

namespace {

using paneltest::HostFrame;
using paneltest::PanelTest;

tWAVEFORMATEX format(DWORD rate) { return paneltest::Format(rate); }

class EqualizerPresetsTest : public PanelTest {
 protected:
  // A failed ASSERT here returns from this helper alone and the calling test runs on, so a write
  // error shows up there as missing presets too.
  void WritePresets(const CEqualizerPresets& p) {
    ASSERT_TRUE(WriteEqualizerPresets(GetEqualizerPresetsPath(), p));
  }
};

// ---------------------------------------------------------------- base

class PlainPanel : public CSProcParamsDialog {
 public:
  // Borrows the fade template for its two slot controls. The panel has no code of its own, so the
  // slots stay plain placeholders and what the tests see is the behaviour of the base class.
  explicit PlainPanel(CWnd* parent) : CSProcParamsDialog(IDD_FADE, parent) {}
};

// A change reported before the window exists must be dropped, not queued: the first Drain finds
// nothing, and after Create the same call gives exactly one note. Drain also empties the queue,
// which is why other tests call it before they start counting.
TEST_F(PanelTest, ChangesArePostedOnlyAfterInitialisation) {
  PlainPanel panel(&host);
  panel.ParamsChanged();
  EXPECT_EQ(host.Drain(), 0);
  ASSERT_TRUE(panel.Create(&host));
  EXPECT_TRUE(panel.IsInitialised());
  panel.ParamsChanged();
  EXPECT_EQ(host.Drain(), 1);
}

TEST_F(PanelTest, InvalidItemsAreRedUntilRemoved) {
  PlainPanel panel(&host);
  ASSERT_TRUE(panel.Create(&host));
  CWnd* slot = panel.GetDlgItem(IDC_FADE_IN_SLOT);
  // The paint count is taken as a baseline because creating the window may already have
  // invalidated the slot.
  const int painted = slot->GetInvalidateCount();
  panel.AddInvalidItem(IDC_FADE_IN_SLOT);
  // The second add of the same id must change nothing: the set still holds one item and the slot
  // is invalidated once, not twice.
  panel.AddInvalidItem(IDC_FADE_IN_SLOT);
  EXPECT_EQ(panel.GetInvalidItems().size(), 1u);
  EXPECT_EQ(slot->GetInvalidateCount(), painted + 1);
  EXPECT_EQ(GetControlTextColor(slot), RGB(255, 0, 0));
  // Removing an id that was not marked is allowed and leaves the marked slot alone. Once the real
  // id goes, the text colour falls back to the system window text colour.
  panel.RemoveInvalidItem(4242);
  panel.RemoveInvalidItem(IDC_FADE_IN_SLOT);
  EXPECT_TRUE(panel.GetInvalidItems().empty());
  EXPECT_EQ(GetControlTextColor(slot), GetSysColor(COLOR_WINDOWTEXT));
}

// The function hands out the lowest id with no running timer. It gives 1 first; id 2 is then taken
// by hand, so the next call skips it and gives 3. The loop fills 4 to 9999, which leaves no id to
// give, and the result is 0, so a caller must treat 0 as "no timer".
TEST_F(PanelTest, FreeTimerIdsCountUpFromOne) {
  PlainPanel panel(&host);
  ASSERT_TRUE(panel.Create(&host));
  EXPECT_EQ(StartFreeTimer(&panel, 1000), 1u);
  panel.SetTimer(2, 50);
  EXPECT_EQ(StartFreeTimer(&panel, 1000), 3u);
  for (UINT_PTR id = 4; id < 10000; ++id) panel.SetTimer(id, 50);
  EXPECT_EQ(StartFreeTimer(&panel, 1000), 0u);
}

TEST(PanelFunctions, TrimNumberText) {
  // Zeros are cut from the end only behind a decimal point, and the point goes too when nothing is
  // left after it: "12.500" becomes "12.5" and "3.000" becomes "3". "100" has no point and keeps
  // its zeros, and "2k" passes through unchanged.
  const std::pair<const char*, const char*> cases[] = {{"12.500", "12.5"}, {"3.000", "3"}, {"100", "100"},
                                                       {"0.0", "0"},       {"2k", "2k"},   {"22.9", "22.9"}};
  for (auto [in, out] : cases) EXPECT_EQ(TrimNumberText(in), CString(out)) << in;
}

TEST_F(PanelTest, PlaceholderGivesItsRectangleIdAndVisibility) {
  PlainPanel panel(&host);
  ASSERT_TRUE(panel.Create(&host));
  RECT want;
  // The rectangle has to be read before the replacement, since afterwards the id leads to the new
  // slider. GetWindowRect answers in screen coordinates, so it is converted to the panel's client
  // coordinates, in which the slider's own rectangle is held.
  panel.GetDlgItem(IDC_FADE_OUT_SLOT)->GetWindowRect(&want);
  panel.ScreenToClient(&want);
  CSliderWnd keep, replace;
  ASSERT_TRUE(ReplacePlaceholder(&panel, IDC_FADE_OUT_SLOT, &keep, FALSE, 0, FALSE, TRUE));
  EXPECT_EQ(panel.GetDlgItem(IDC_FADE_OUT_SLOT), &keep);
  EXPECT_EQ(keep.State().rect.left, want.left);
  EXPECT_EQ(keep.State().rect.bottom, want.bottom);
  EXPECT_TRUE(keep.IsWindowVisible());
  // Hidden before it is replaced, so that the slider must take over the hidden state. The slot
  // above was visible and its slider had to come out visible.
  panel.GetDlgItem(IDC_FADE_IN_SLOT)->ShowWindow(SW_HIDE);
  ASSERT_TRUE(ReplacePlaceholder(&panel, IDC_FADE_IN_SLOT, &replace, FALSE));
  EXPECT_FALSE(replace.IsWindowVisible());
  // An id without a control makes the call fail with 0 instead of creating a window at some
  // default place.
  EXPECT_EQ(ReplacePlaceholder(&panel, 31337, &replace, TRUE), 0) << "no placeholder";
}

// ---------------------------------------------------------------- makers

TEST_F(PanelTest, ProcessorsGiveTheirPanelsByMode) {
  struct Case {
    const char* cls;
    int mode;
    int templateId;  // 0: no panel
  };
  // The equalizer offers three panels: its own sliders, and the fade and normalize panels under
  // modes 1 and 2. The fade and normalize processors answer to mode 0, and the other modes tried
  // here give a null dialog, which callers have to expect.
  const Case cases[] = {{"CEqualizerSoundProcessor", 0, IDD_EQUALIZER_SLIDERS},
                        {"CEqualizerSoundProcessor", 1, IDD_FADE},
                        {"CEqualizerSoundProcessor", 2, IDD_NORMALIZE},
                        {"CEqualizerSoundProcessor", 3, 0},
                        {"CFadeSoundProcessor", 0, IDD_FADE},
                        {"CFadeSoundProcessor", 1, 0},
                        {"CNormalizeSoundProcessor", 0, IDD_NORMALIZE},
                        {"CNormalizeSoundProcessor", 2, 0}};
  for (const Case& c : cases) {
    // The processor is made by class name through the runtime class table, as no concrete type is
    // named here. CreateObject returns a base pointer, hence the cast, and the unique_ptr takes
    // over the object.
    std::unique_ptr<CSoundProcessor> proc(
        static_cast<CSoundProcessor*>(CRuntimeClass::FromName(c.cls)->CreateObject()));
    // The caller owns the returned dialog. It has no window yet, but its template id can already
    // be read. Being declared after the processor, the dialog is destroyed before it.
    std::unique_ptr<CDialog> dlg(proc->CreateParametersDialog(&host, c.mode));
    if (c.templateId == 0) {
      EXPECT_EQ(dlg, nullptr) << c.cls << " " << c.mode;
    } else {
      ASSERT_NE(dlg, nullptr) << c.cls << " " << c.mode;
      EXPECT_EQ(static_cast<int>(dlg->GetTemplateId()), c.templateId);
      // The factory's return type is the general dialog class, so the cast proves that the host
      // can use the result as a parameter panel.
      EXPECT_NE(dynamic_cast<CSProcParamsDialog*>(dlg.get()), nullptr);
    }
  }
}

// Each panel must check the class of the record it is handed. The return value 0 is half of the
// contract; the other half is that the foreign record is left exactly as it was.
TEST_F(PanelTest, PanelsRefuseARecordOfAnotherClass) {
  CSPFadeParamsDialog fade(&host);
  CSPNormalizeParamsDialog norm(&host);
  CEqualizerSliderPanel eq(&host);
  ASSERT_TRUE(fade.Create(&host) && norm.Create(&host) && eq.Create(&host));
  CEqualizerSoundProcessorParams eqRecord;
  // One band is set away from its default, so that a panel writing default values into the record
  // would also be noticed by the comparison with the copy.
  eqRecord.m_nBandValues[0] = 7;
  const CEqualizerSoundProcessorParams before = eqRecord;
  CFadeSoundProcessorParams fadeRecord;
  EXPECT_EQ(fade.GetParameters(&eqRecord), 0);
  EXPECT_EQ(norm.GetParameters(&eqRecord), 0);
  EXPECT_EQ(fade.SetParameters(&eqRecord), 0);
  EXPECT_EQ(eq.GetParameters(&fadeRecord), 0);
  EXPECT_TRUE(eqRecord == before);
  // 5.0 is the value a fresh fade record starts with, so it still being there shows that the
  // equalizer panel wrote nothing.
  EXPECT_EQ(fadeRecord.m_dFadeIn, 5.0);
}

// ---------------------------------------------------------------- equalizer

template <class Panel>
std::vector<std::string> frequencyLabels(Panel& panel, bool visibleOnly) {
  std::vector<std::string> out;
  for (int i = 0; i < kEqualizerMaxBands; ++i) {
    // The result is used without a null check, so a panel passed in must have a label control for
    // each possible band, including those beyond its current band count. Unused bands are told
    // apart by visibility, not by a missing control.
    CWnd* c = panel.GetDlgItem(IDC_EQ_FREQ_FIRST + i);
    if (!visibleOnly || c->IsWindowVisible()) out.push_back(c->GetWindowText().str());
  }
  return out;
}

TEST_F(PanelTest, EqualizerLabelsFollowTheRate) {
  using V = std::vector<std::string>;
  // The rate decides both the number of bands and their frequencies: 8 at 8000 Hz, 9 at 22050 Hz
  // and 10 at 48000 Hz. The full panel prints the frequency with its decimals, while the slider
  // panel shortens it: 22.9 is rounded to "23", but thousands are cut, so 2902 reads "2k" and not
  // "3k".
  struct Case {
    DWORD rate;
    V full, sliders;
  };
  const Case cases[] = {
      {8000,
       {"22.9", "46", "91", "181", "363", "726", "1451", "2902"},
       {"23", "46", "91", "181", "363", "726", "1k", "2k"}},
      {22050,
       {"31.5", "63", "125", "250", "500", "1000", "2000", "4000", "8000"},
       {"32", "63", "125", "250", "500", "1k", "2k", "4k", "8k"}},
      {48000,
       {"31.5", "63", "125", "250", "500", "1000", "2000", "4000", "8000", "16000"},
       {"32", "63", "125", "250", "500", "1k", "2k", "4k", "8k", "16k"}},
  };
  for (const Case& c : cases) {
    CSPEqualizerParamsDialog full(&host);
    CEqualizerSliderPanel sliders(&host);
    ASSERT_TRUE(full.Create(&host) && sliders.Create(&host));
    // The format is given after Create because it changes existing controls: it shows, hides and
    // labels the band controls made from the template.
    full.SetFormat(format(c.rate));
    sliders.SetFormat(format(c.rate));
    EXPECT_EQ(frequencyLabels(full, true), c.full) << c.rate;
    EXPECT_EQ(frequencyLabels(sliders, true), c.sliders) << c.rate;
    // The count the panel reports must agree with the labels it shows, since the loop below starts
    // from that count to find the unused bands.
    EXPECT_EQ(full.GetBandCount(), static_cast<int>(c.full.size()));
    // Bands past the count: hidden, disabled, unlabelled.
    for (int i = full.GetBandCount(); i < kEqualizerMaxBands; ++i) {
      CWnd* bar = full.GetDlgItem(IDC_EQ_BAND_FIRST + i);
      EXPECT_FALSE(bar->IsWindowVisible() || bar->IsWindowEnabled());
      // The slider panel's bands are checked against the full panel's count, so both panels have
      // to derive the same number of bands from a rate.
      EXPECT_FALSE(sliders.BandSlider(i)->IsWindowVisible());
      EXPECT_TRUE(full.GetDlgItem(IDC_EQ_FREQ_FIRST + i)->GetWindowText().IsEmpty());
    }
  }
}

TEST_F(PanelTest, EqualizerRecordsSurviveBothPanelsOverTheWholeRange) {
  CSPEqualizerParamsDialog full(&host);
  CEqualizerSliderPanel sliders(&host);
  ASSERT_TRUE(full.Create(&host) && sliders.Create(&host));
  full.SetFormat(format(44100));
  sliders.SetFormat(format(44100));
  for (int v = -15; v <= 15; ++v) {
    CEqualizerSoundProcessorParams in;
    // The modulo spreads different values over the bands and keeps them in −15 … 15. With v = 15,
    // band 0 gets 15 and band 1 wraps to (15 + 1 + 15) % 31 − 15 = −15. Over the 31 rounds each
    // band takes each of the 31 values once.
    for (int i = 0; i < kEqualizerMaxBands; ++i)
      in.m_nBandValues[i] = static_cast<std::int16_t>((v + i + 15) % 31 - 15);
    in.m_nMasterGain = static_cast<std::int16_t>(v);
    // Both panels are driven through the base class, the way a host holds them, and from the same
    // input record.
    for (CSProcParamsDialog* panel :
         {static_cast<CSProcParamsDialog*>(&full), static_cast<CSProcParamsDialog*>(&sliders)}) {
      CEqualizerSoundProcessorParams out;
      ASSERT_TRUE(panel->SetParameters(&in));
      ASSERT_TRUE(panel->GetParameters(&out));
      EXPECT_TRUE(out == in) << "value " << v << " template " << panel->GetTemplateId();
      // Checked apart from the record comparison, so that the master is covered by its own value
      // and not just through operator==.
      EXPECT_EQ(out.m_nMasterGain, v);
    }
  }
  // The full panel's labels show the gain applied: −value for bands, the master as it is.
  CEqualizerSoundProcessorParams r;
  r.m_nBandValues[2] = 6;
  r.m_nMasterGain = -4;
  full.SetParameters(&r);
  EXPECT_EQ(full.GetDlgItem(IDC_EQ_VALUE_FIRST + 2)->GetWindowText(), CString("-6"));
  EXPECT_EQ(full.GetDlgItem(IDC_EQ_MASTER_VALUE)->GetWindowText(), CString("-4"));
}

TEST_F(PanelTest, EqualizerSliderPanelMovesMasterAndBandsTheSameWay) {
  CEqualizerSliderPanel panel(&host);
  ASSERT_TRUE(panel.Create(&host));
  panel.SetFormat(format(44100));
  // Creating the panel and setting the format are not user actions. The queue is emptied so that
  // the count at the end covers the slider moves alone.
  host.Drain();
  // The same slider move on a band and on the master: the same gain in dB.
  for (double pos : {0.0, 0.2, 0.5, 0.9, 1.0}) {
    ASSERT_TRUE(UserScrolled(panel.BandSlider(3), SB_THUMBPOSITION, pos));
    ASSERT_TRUE(UserScrolled(panel.MasterSlider(), SB_THUMBPOSITION, pos));
    CEqualizerSoundProcessorParams r;
    panel.GetParameters(&r);
    // A record holds a band value with the opposite sign of its gain, but the master as the gain
    // itself. The band is negated to compare the two in dB; leaving out the sign would make equal
    // slider positions look like opposite gains.
    const int bandGainDb = -r.m_nBandValues[3];
    EXPECT_EQ(r.m_nMasterGain, bandGainDb) << pos;
  }
  // Five positions on two sliders: one note for each move.
  EXPECT_EQ(host.Drain(), 10);
}

TEST_F(PanelTest, EqualizerSliderBarMoveUpdatesLabelAndNotifies) {
  CSPEqualizerParamsDialog panel(&host);
  ASSERT_TRUE(panel.Create(&host));
  panel.SetFormat(format(44100));
  host.Drain();
  // A band's scroll bar stands at the record value, so −9 is stored as −9 and labelled "9". The
  // master's bar runs against its record value: position 5 is stored as −5 and labelled "-5". On
  // both bars a lower position therefore means more gain.
  ASSERT_TRUE(UserScrolled(panel.GetDlgItem(IDC_EQ_BAND_FIRST + 4), SB_THUMBPOSITION, -9));
  ASSERT_TRUE(UserScrolled(panel.GetDlgItem(IDC_EQ_MASTER), SB_THUMBPOSITION, 5));
  EXPECT_EQ(host.Drain(), 2);  // the moves are posted, and so are the panel's notes
  EXPECT_EQ(panel.GetDlgItem(IDC_EQ_VALUE_FIRST + 4)->GetWindowText(), CString("9"));
  EXPECT_EQ(panel.GetDlgItem(IDC_EQ_MASTER_VALUE)->GetWindowText(), CString("-5"));
  CEqualizerSoundProcessorParams r;
  panel.GetParameters(&r);
  EXPECT_EQ(r.m_nBandValues[4], -9);
  EXPECT_EQ(r.m_nMasterGain, -5);
}

TEST_F(EqualizerPresetsTest, ApplyTheRowForTheBandCount) {
  CEqualizerPresets p;
  p.names = {"Loud", "Only ten"};
  // The ten-band row runs from −5 to 4 and the eight-band row from −7 to 7, so taking the wrong
  // row shows at once in band 0: −7 instead of −5.
  for (int i = 0; i < 10; ++i) p.rows10[0][i] = static_cast<std::int16_t>(i - 5);
  for (int i = 0; i < 8; ++i) p.rows8[0][i] = static_cast<std::int16_t>(2 * i - 7);
  p.flags[0] = kPresetFlag10Bands | kPresetFlag8Bands;
  p.masters[0] = 3;
  p.flags[1] = kPresetFlag10Bands;
  // This row is filled in although the flag for eight bands is left unset. The value 11 makes it
  // recognisable when the preset is chosen at 8 kHz further down.
  p.rows8[1][0] = 11;
  // The file has to be written before the panels are created, because their lists already hold the
  // names when Create returns.
  WritePresets(p);
  testsupport::MessageCapture capture;

  CSPEqualizerParamsDialog full(&host);
  CEqualizerSliderPanel sliders(&host);
  ASSERT_TRUE(full.Create(&host) && sliders.Create(&host));
  auto* fullCombo = static_cast<CComboBox*>(full.GetDlgItem(IDC_EQ_PRESETS));
  EXPECT_EQ(fullCombo->GetCount(), 2);
  // The two panels open differently: the full one has no preset selected, the slider one stands on
  // the first entry.
  EXPECT_EQ(fullCombo->GetCurSel(), CB_ERR);
  EXPECT_EQ(static_cast<CComboBox*>(sliders.GetDlgItem(IDC_EQ_PRESETS))->GetCurSel(), 0);

  full.SetFormat(format(48000));
  sliders.SetFormat(format(48000));
  CEqualizerSoundProcessorParams masterSet;
  // A master different from the preset's 3 is needed here, or it could not be told whether the
  // slider panel kept its own gain or took the preset's.
  masterSet.m_nMasterGain = -6;
  sliders.SetParameters(&masterSet);
  host.Drain();
  ASSERT_TRUE(UserSelected(fullCombo, 0));
  // This entry was already selected when the panel opened. Choosing it again still counts as a
  // user action: the preset is applied and the host gets its note.
  ASSERT_TRUE(UserSelected(sliders.GetDlgItem(IDC_EQ_PRESETS), 0));
  EXPECT_EQ(host.Drain(), 2);
  CEqualizerSoundProcessorParams a, b;
  full.GetParameters(&a);
  sliders.GetParameters(&b);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(a.m_nBandValues[i], i - 5);
    EXPECT_EQ(b.m_nBandValues[i], i - 5);
  }
  EXPECT_EQ(a.m_nMasterGain, 3) << "the full panel takes the preset's master";
  EXPECT_EQ(b.m_nMasterGain, -6) << "the slider panel keeps its own";

  // At 8 kHz a preset without an 8-band row: the message, and the row all the same.
  full.SetFormat(format(8000));
  UserSelected(fullCombo, 1);
  EXPECT_TRUE(capture.Contains(FindResourceString(IDS_PRESET_OTHER_RATE)));
  full.GetParameters(&a);
  // GetParameters fills in the band count from the panel's current format, so a record read at 8
  // kHz says 8.
  EXPECT_EQ(a.m_nBandCount, 8);
  EXPECT_EQ(a.m_nBandValues[0], 11);
}

TEST_F(PanelTest, EqualizerWithoutPresetsDisablesTheList) {
  CSPEqualizerParamsDialog panel(&host);
  ASSERT_TRUE(panel.Create(&host));
  // No preset file is written in this test. The panel must still be created, with its list
  // disabled and not merely empty.
  EXPECT_FALSE(panel.GetDlgItem(IDC_EQ_PRESETS)->IsWindowEnabled());
}

TEST_F(PanelTest, EqualizerClipIndicators) {
  std::unique_ptr<CEqualizerSoundProcessor> eq(static_cast<CEqualizerSoundProcessor*>(
      CRuntimeClass::FromName("CEqualizerSoundProcessor")->CreateObject()));
  // The engine carries the clip flag, and it is fetched after the processor has its format. The
  // test cannot go on without it, so the pointer is asserted.
  ASSERT_TRUE(eq->SetInputFormat(format(44100), false));
  CEqualizerEngine* engine = eq->GetEngine();
  ASSERT_NE(engine, nullptr);

  CSPEqualizerParamsDialog full(&host);
  CEqualizerSliderPanel sliders(&host);
  ASSERT_TRUE(full.Create(&host) && sliders.Create(&host));
  CWnd* fullClip = full.GetDlgItem(IDC_EQ_CLIP);
  EXPECT_FALSE(fullClip->IsWindowEnabled());

  // Full panel: lit and enabled until the user clicks it; the click clears the flag at the next tick.
  engine->m_bClipDetected = 1;
  full.OnProcessingTimer(eq.get());
  EXPECT_EQ(full.IsDlgButtonChecked(IDC_EQ_CLIP), 1u);
  // A second tick without a click must leave the indicator lit, so that a short clip is not missed
  // by a user who looks later.
  full.OnProcessingTimer(eq.get());
  EXPECT_EQ(full.IsDlgButtonChecked(IDC_EQ_CLIP), 1u);
  ASSERT_TRUE(UserClicked(fullClip));
  // The click disables the button at once, but the flag is the engine's and the panel meets the
  // engine in its timer call alone. That is why the tick below is needed before the flag can be
  // found cleared.
  EXPECT_FALSE(fullClip->IsWindowEnabled());
  full.OnProcessingTimer(eq.get());
  EXPECT_EQ(engine->m_bClipDetected.load(), 0);
  EXPECT_EQ(full.IsDlgButtonChecked(IDC_EQ_CLIP), 0u);

  // Slider panel: the last period only.
  engine->m_bClipDetected = 1;
  // This panel takes the flag back as it reads it: the first tick lights the indicator, and the
  // second finds nothing new and puts it out without a click.
  sliders.OnProcessingTimer(eq.get());
  EXPECT_EQ(sliders.IsDlgButtonChecked(IDC_EQ_CLIP), 1u);
  sliders.OnProcessingTimer(eq.get());
  EXPECT_EQ(sliders.IsDlgButtonChecked(IDC_EQ_CLIP), 0u);
  sliders.OnProcessingTimer(nullptr);  // no processor: nothing happens
}

// ---------------------------------------------------------------- fade, normalize

TEST_F(PanelTest, FadePanelMapsLengthsToSliders) {
  CSPFadeParamsDialog panel(&host);
  ASSERT_TRUE(panel.Create(&host));
  // The slider's whole travel stands for 10 seconds, so the middle is the default of 5.0 s.
  EXPECT_EQ(panel.FadeInSlider()->GetPos(), 0.5);
  EXPECT_EQ(panel.FadeOutSlider()->GetPos(), 0.5);
  CFadeSoundProcessorParams r;
  // Both lengths are set to a value the panel would not give, so a read that reports success but
  // writes nothing is caught.
  r.m_dFadeIn = r.m_dFadeOut = -1;
  ASSERT_TRUE(panel.GetParameters(&r));
  EXPECT_EQ(r.m_dFadeIn, 5.0);
  EXPECT_EQ(r.m_dFadeOut, 5.0);

  r.m_dFadeIn = 2.5;
  r.m_dFadeOut = 10.0;
  panel.SetParameters(&r);
  EXPECT_DOUBLE_EQ(panel.FadeInSlider()->GetPos(), 0.25);
  EXPECT_EQ(panel.FadeOutSlider()->GetPos(), 1.0);

  host.Drain();
  // Position 0.3 of 10 s gives 3.0 s. Moving one slider must leave the other length at the 2.5 s
  // it was set to.
  ASSERT_TRUE(UserScrolled(panel.FadeOutSlider(), SB_THUMBPOSITION, 0.3));
  EXPECT_EQ(host.Drain(), 1);
  panel.GetParameters(&r);
  EXPECT_DOUBLE_EQ(r.m_dFadeOut, 3.0);
  EXPECT_EQ(r.m_dFadeIn, 2.5);
}

TEST_F(PanelTest, FadeAndNormalizeRecordsSurviveAPlainRoundTrip) {
  CSPFadeParamsDialog fade(&host);
  CSPNormalizeParamsDialog norm(&host);
  ASSERT_TRUE(fade.Create(&host) && norm.Create(&host));
  EXPECT_EQ(norm.LevelSlider()->GetPos(), 1.0);
  // Values the slider cannot show exactly, and lengths beyond its end.
  for (double v : {0.0, 0.3, 0.7, 1.1, 3.3, 9.99, 10.0, 30.0, 86400.0}) {
    CFadeSoundProcessorParams in, out;
    in.m_dFadeIn = v;
    // A third of the length gives the second field a value of its own, so swapped fields would
    // show, and often one that a double cannot hold exactly.
    in.m_dFadeOut = v / 3;
    fade.SetParameters(&in);
    fade.GetParameters(&out);
    EXPECT_EQ(out.m_dFadeIn, in.m_dFadeIn) << v;
    EXPECT_EQ(out.m_dFadeOut, in.m_dFadeOut) << v;
  }
  for (double v : {0.0, 0.1, 0.3, 0.77, 1.0}) {
    CNormalizeSoundProcessorParams in, out;
    in.m_dLevel = v;
    norm.SetParameters(&in);
    norm.GetParameters(&out);
    EXPECT_EQ(out.m_dLevel, v);
  }
  host.Drain();
  // A user move replaces the kept value. The last record set had level 1.0, and from here on the
  // slider position itself, 0.25, is what is read.
  UserScrolled(norm.LevelSlider(), SB_THUMBPOSITION, 0.25);
  EXPECT_EQ(host.Drain(), 1);
  CNormalizeSoundProcessorParams r;
  norm.GetParameters(&r);
  EXPECT_EQ(r.m_dLevel, 0.25);
}

}  // namespace

// ---------------------------------------------------------------- templates

namespace {

// Every panel of the catalogue, made as the processor makes it, has the
// controls its code addresses by id, of the kinds it needs; and each of these
// templates is one a catalogue panel is made from (none is left unused).
TEST_F(PanelTest, TemplatesMakeTheControlsTheirPanelsUse) {
  struct Case {
    int templateId;
    std::vector<std::pair<int, WndKind>> controls;
  };
  // Controls are listed by the ids and kinds that the panels cast to. A template that gives an id
  // to another kind of control would make such a cast wrong, so both are checked.
  const Case cases[] = {
      {IDD_DECLICK,
       {{1253, WndKind::CheckBox},
        {1262, WndKind::ComboBox},
        {1263, WndKind::Edit},
        {1264, WndKind::ScrollBar},
        {1309, WndKind::Spin},
        {1310, WndKind::PushButton},
        {1495, WndKind::Spin},
        {1266, WndKind::RadioButton}}},
      {IDD_DECLICK_SIMPLE, {{25205, WndKind::Slider}, {25206, WndKind::Slider}}},
      {IDD_DEHISS,
       {{1267, WndKind::ComboBox},
        {1268, WndKind::Edit},
        {1269, WndKind::ScrollBar},
        {1273, WndKind::ComboBox},
        {1498, WndKind::CheckBox},
        {1086, WndKind::ComboBox}}},
      {IDD_DEHISS_SIMPLE, {{25206, WndKind::Slider}, {25207, WndKind::Slider}}},
      {IDD_ECHO,
       {{1474, WndKind::Edit},
        {1475, WndKind::Spin},
        {1473, WndKind::ScrollBar},
        {4010, WndKind::ComboBox},
        {1464, WndKind::Spin},
        {4011, WndKind::ComboBox},
        {1462, WndKind::CheckBox}}},
      {IDD_ECHO_SIMPLE, {{25213, WndKind::Slider}, {25216, WndKind::Slider}}},
      {IDD_NOTCHER, {{1356, WndKind::Edit}, {1364, WndKind::Spin}, {1366, WndKind::RadioButton}}},
      {IDD_SUPPRESS_VOCAL,
       {{1347, WndKind::ScrollBar},
        {1436, WndKind::CheckBox},
        {1442, WndKind::Static},
        {25211, WndKind::CheckBox}}},
      {IDD_SHIFT_PITCH, {{1479, WndKind::ScrollBar}, {1490, WndKind::Spin}, {1483, WndKind::RadioButton}}},
      {IDD_SHIFT_PITCH_SIMPLE, {{25212, WndKind::Slider}, {25215, WndKind::Static}}},
  };
  // Collects the listed templates that some catalogue entry was really made from; the last check
  // compares it with the table.
  std::set<int> made;
  for (const PanelCatalogEntry& entry : PanelCatalog()) {
    // Entries with a negative mode have no panel to ask the processor for, so they are left out.
    if (entry.mode < 0) continue;
    std::unique_ptr<CSoundProcessor> proc(
        static_cast<CSoundProcessor*>(CRuntimeClass::FromName(entry.processorClass)->CreateObject()));
    std::unique_ptr<CDialog> made_(proc->CreateParametersDialog(&host, entry.mode));
    auto* dlg = dynamic_cast<CSProcParamsDialog*>(made_.get());
    ASSERT_NE(dlg, nullptr) << entry.processorClass << " " << entry.mode;
    ASSERT_TRUE(dlg->Create(&host)) << entry.processorClass << " " << entry.mode;
    const int templateId = static_cast<int>(dlg->GetTemplateId());
    for (const Case& c : cases) {
      // A panel whose template is not in the table skips the control checks, but it still had to
      // be made and created above.
      if (c.templateId != templateId) continue;
      made.insert(templateId);
      for (auto [id, kind] : c.controls) {
        CWnd* w = dlg->GetDlgItem(id);
        ASSERT_NE(w, nullptr) << entry.processorClass << " " << templateId << " " << id;
        EXPECT_EQ(w->GetKind(), kind) << entry.processorClass << " " << templateId << " " << id;
        // A spin control acts on its buddy window. One without a buddy would be there and look
        // right, yet have no number to change.
        if (kind == WndKind::Spin) {
          EXPECT_NE(static_cast<CSpinButtonCtrl*>(w)->GetBuddy(), nullptr) << id;
        }
      }
    }
    // The window is taken down before the dialog object is destroyed at the end of the round.
    dlg->DestroyWindow();
  }
  // The set holds an id once however many panels share the template, so 1 means "used" and 0 means
  // that no catalogue panel needs it.
  for (const Case& c : cases) EXPECT_EQ(made.count(c.templateId), 1u) << c.templateId << " makes no panel";
  // The lists the panels index into.
  CSProcParamsDialog declick(IDD_DECLICK, &host);
  // The base class is created straight from the template. List texts and visibility then come from
  // the template itself and not from code of the declick panel.
  ASSERT_TRUE(declick.Create(&host));
  CString text;
  // The position in the list matters, not just the text: "off" must be entry 5 in this list and
  // entry 0 in the next, or a panel that works with list indexes would pick another setting.
  static_cast<CComboBox*>(declick.GetDlgItem(1262))->GetLBText(5, text);
  EXPECT_EQ(text, CString("off"));
  static_cast<CComboBox*>(declick.GetDlgItem(1254))->GetLBText(0, text);
  EXPECT_EQ(text, CString("off"));
  EXPECT_FALSE(declick.GetDlgItem(1261)->IsWindowVisible());
}

}  // namespace

// ---------------------------------------------------------------- every panel

namespace {

// Every catalogue panel a processor gives: a record set before the window
// exists is shown when it is made, showing posts nothing, and once read a
// record survives being shown and read again, at a low and a usual rate.
TEST_F(PanelTest, EveryPanelShowsARecordQuietlyAndReadsItBackStable) {
  int checked = 0;
  for (const PanelCatalogEntry& entry : PanelCatalog()) {
    if (entry.mode < 0) continue;
    // The lower rate is included because panels may depend on it; the equalizer, for one, has
    // fewer bands at 8000 Hz.
    for (DWORD rate : {8000u, 44100u}) {
      std::unique_ptr<CSoundProcessor> proc(
          static_cast<CSoundProcessor*>(CRuntimeClass::FromName(entry.processorClass)->CreateObject()));
      std::unique_ptr<CDialog> dlg(proc->CreateParametersDialog(&host, entry.mode));
      auto* panel = dynamic_cast<CSProcParamsDialog*>(dlg.get());
      ASSERT_NE(panel, nullptr) << entry.processorClass << " " << entry.mode;
      // The record of the processor the panel edits (the equalizer offers the
      // fade panel).
      std::unique_ptr<CSoundProcessor> owner(static_cast<CSoundProcessor*>(
          CRuntimeClass::FromName(entry.recordClass ? entry.recordClass : entry.processorClass)
              ->CreateObject()));
      std::unique_ptr<CSoundProcessorParams> record(owner->CreateParameters());
      // The declick record is all zeros until the host sets it up (an alarm
      // length of 0 is shown marked and cannot be read).
      if (auto* declick = dynamic_cast<CDeClickSoundProcessorParams*>(record.get()))
        *declick = CDeClickSoundProcessorParams::ProcessorDefaults();
      // Set before the window exists, so the panel has to hold the record and fill its controls
      // from it during Create.
      ASSERT_TRUE(panel->SetParameters(record.get())) << entry.processorClass << " " << entry.mode;
      // Emptied here so that the zero expected below covers creating, setting the format, reading
      // and showing again, and nothing from an earlier round.
      host.Drain();
      ASSERT_TRUE(panel->Create(&host)) << entry.processorClass << " " << entry.mode;
      panel->SetFormat(format(rate));
      // Clones have the record's own class without the test naming it, which the panel needs to
      // accept them for reading.
      std::unique_ptr<CSoundProcessorParams> once = record->Clone(), twice = record->Clone();
      ASSERT_TRUE(panel->GetParameters(once.get())) << entry.processorClass << " " << entry.mode;
      ASSERT_TRUE(panel->SetParameters(once.get()));
      ASSERT_TRUE(panel->GetParameters(twice.get()));
      // The second read is compared with the first and not with the original record, as a panel
      // may adjust a value to the format when it is first read. After that it must not drift.
      EXPECT_TRUE(*twice == *once) << entry.processorClass << " " << entry.mode << " at " << rate;
      EXPECT_EQ(host.Drain(), 0) << entry.processorClass << " " << entry.mode << " at " << rate;
      ++checked;
    }
  }
  // Guards against passing with an empty or shrunken catalogue: at least 15 panels at two rates
  // make 30 rounds.
  EXPECT_GE(checked, 2 * 15) << "every panel, at two rates";
}

}  // namespace

namespace {

// A slider's value label says what the record gets, in the table's unit,
// from the moment the window shows and after each move (the simple panels
// through their own mappings, the equalizer's in dB boost).
TEST_F(PanelTest, SliderValueLabelsShowTheSettingInItsUnit) {
  struct Case {
    const char* processorClass;
    int mode;
    int slider, label;
    const char* shown;  // as the panel opens with its processor's record
    double pos;
    const char* moved;
  };
  // The move to 0.29 is a rounding case: 0.29 × 100 is slightly below 29 in a double, so cutting
  // instead of rounding would show 28. On the equalizer, the band at 0.0 shows "15" and the master
  // at 1.0 shows "-15", the two ends of the same gain range.
  const Case cases[] = {
      {"CFadeSoundProcessor", 0, 25208, ValueLabelOf(25208), "5.00 s", 0.25, "2.50 s"},
      {"CNormalizeSoundProcessor", 0, 25207, ValueLabelOf(25207), "1.00", 0.9, "0.90"},
      {"CDeClickSoundProcessor", 1, 25205, ValueLabelOf(25205), "threshold 3.50", 1.0, "threshold 3.00"},
      {"CDeClickSoundProcessor", 1, 25206, ValueLabelOf(25206), "max-click 50 samples", 0.29,
       "max-click 29 samples"},
      {"CDeHissSoundProcessor", 2, 25207, ValueLabelOf(25207), "0.50", 0.75, "0.75"},
      {"CEchoSoundProcessor", 1, 25214, ValueLabelOf(25214), "100%", 0.25, "50.0%"},
      {"CEchoSoundProcessor", 1, 25215, ValueLabelOf(25215), "50 ms", 0.25, "27 ms"},
      {"CEqualizerSoundProcessor", 0, IDC_EQ_SLOT_FIRST + 2, IDC_EQ_VALUE_FIRST + 2, "0", 0.0, "15"},
      {"CEqualizerSoundProcessor", 0, IDC_EQ_SLOT_MASTER, IDC_EQ_MASTER_VALUE, "0", 1.0, "-15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.processorClass + std::string(" ") + std::to_string(c.slider));
    std::unique_ptr<CSoundProcessor> proc(
        static_cast<CSoundProcessor*>(CRuntimeClass::FromName(c.processorClass)->CreateObject()));
    std::unique_ptr<CDialog> dlg(proc->CreateParametersDialog(&host, c.mode));
    auto* panel = dynamic_cast<CSProcParamsDialog*>(dlg.get());
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->Create(&host));
    std::unique_ptr<CSoundProcessorParams> record(proc->CreateParameters());
    if (auto* declick = dynamic_cast<CDeClickSoundProcessorParams*>(record.get()))
      *declick = CDeClickSoundProcessorParams::ProcessorDefaults();
    ASSERT_TRUE(panel->SetParameters(record.get()));
    CString text;
    panel->GetDlgItemText(c.label, text);
    EXPECT_EQ(text.str(), c.shown);
    // SB_THUMBTRACK is what a drag sends while it is still going on, so the label must follow the
    // thumb and not wait for its release.
    ASSERT_TRUE(UserScrolled(panel->GetDlgItem(c.slider), SB_THUMBTRACK, c.pos));
    panel->GetDlgItemText(c.label, text);
    EXPECT_EQ(text.str(), c.moved);
    host.Drain();
  }
}

TEST(PanelFunctions, FormatSettingValue) {
  // Just the type and the unit vary. The range is made very wide so that the tested values lie
  // well inside it.
  const auto d = [](ParamType type, const char* unit) {
    return ParamDescriptor{"x", "X", unit, type, 0, -1e9, 1e9, "", "", nullptr, nullptr};
  };
  // Real values are shown with three significant figures, so −45.349 keeps one decimal.
  EXPECT_EQ(FormatSettingValue(d(ParamType::Real, "dBFS"), -45.349).str(), "-45.3 dBFS");
  // A negative value that rounds to zero must lose its sign, or the label would read "-0.00".
  EXPECT_EQ(FormatSettingValue(d(ParamType::Real, ""), -0.001).str(), "0.00");
  // The decimals have to be chosen after rounding: 99.96 to one place is 100.0, which is already a
  // figure too long, so "100%" is right. The percent sign follows without a space, unlike other
  // units.
  EXPECT_EQ(FormatSettingValue(d(ParamType::Real, "%"), 99.96).str(), "100%");
  EXPECT_EQ(FormatSettingValue(d(ParamType::Integer, "samples"), 29).str(), "29 samples");
  EXPECT_EQ(FormatSettingValue(d(ParamType::Boolean, ""), 1).str(), "on");
}

}  // namespace
