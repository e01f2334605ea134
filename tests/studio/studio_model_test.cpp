// StudioModel without a window: opening (and failing to), the overview and
// the spectrograms against their definitions, a change heard from the next
// block of a preview, A/B bypass between blocks without a gap or a repeat,
// a device that cannot open, renders done and cancelled.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/host/Catalog.h"
#include "app/host/CommandLine.h"
#include "app/host/RenderJob.h"
#include "app/studio/StudioModel.h"
#include "declick/DeClick.h"
#include "devices/WaveOut.h"
#include "effects/Echo.h"
#include "effects/Equalizer.h"
#include "panels/EchoPanels.h"
#include "panels/EqualizerPanels.h"
#include "panels/SProcParamsDialog.h"
#include "platform/audio/VirtualAudio.h"
#include "platform/ui/UserDriver.h"
#include "support/TestSupport.h"
#include "support/WaveFixture.h"

namespace {

using studio::StudioModel;

constexpr int kRate = 44100;

// A ramp whose neighbours differ, so a frame lost or played twice shows.
short Ramp(std::int64_t t) { return static_cast<short>(1000 + (t * 7) % 2000); }

struct UseDevice {
  explicit UseDevice(UINT id) { CWaveOut::c_nDeviceID = static_cast<int>(id); }
  ~UseDevice() { CWaveOut::c_nDeviceID = -1; }
};

void OpenAndWait(StudioModel& m, const std::string& path) {
  std::string error;
  ASSERT_TRUE(m.Open(path, error)) << error;
  m.WaitIdle();
  ASSERT_NE(m.Current(), nullptr);
}

std::vector<short> PlayedSamples(const CVirtualAudioDevice& dev) {
  const std::vector<BYTE> bytes = dev.Played();
  std::vector<short> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// Plays until the device has played `frames`, calling step with the frames
// played so far before each period.
template <class Step>
void PlayUntil(StudioModel& m, CVirtualAudioDevice& dev, std::int64_t frames, Step step) {
  std::int64_t played = 0;
  while (played < frames) {
    step(played);
    const int n = dev.Advance(441);
    m.Poll();
    if (n == 0) std::this_thread::yield();
    played += n;
  }
}

class StudioModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<short> s(static_cast<size_t>(3 * kRate));
    for (size_t t = 0; t < s.size(); ++t) s[t] = Ramp(static_cast<std::int64_t>(t));
    testsupport::WriteWave16(Ramped(), 1, s, kRate);
  }
  std::string Ramped() const { return dir.File("ramp.wav"); }
  testsupport::TempDir dir;
};

TEST_F(StudioModelTest, OpensShowsAndSelects) {
  // A click at 0.25 s of a quiet second.
  std::vector<short> s(kRate, 100);
  s[kRate / 4] = 20000;
  testsupport::WriteWave16(dir.File("click.wav"), 1, s, kRate);
  StudioModel m;
  OpenAndWait(m, dir.File("click.wav"));
  const studio::Document& d = *m.Current();
  EXPECT_EQ(d.frames, kRate);
  EXPECT_NE(d.info.find("Frames      : 44100"), std::string::npos) << d.info;
  EXPECT_NE(d.info.find("Peak ch1    : 0.6104"), std::string::npos) << d.info;

  // 100 columns over the whole file: the click is in column 25 alone.
  auto cols = m.Overview(0, 100);
  for (int c = 0; c < 100; ++c)
    EXPECT_FLOAT_EQ(cols[c].max, c == 25 ? 20000 / 32768.0f : 100 / 32768.0f) << "column " << c;
  // Zoomed in four times around it: the view is a quarter, centred there, and the click in the middle column.
  m.Zoom(0.25, kRate / 4);
  EXPECT_EQ(m.Current()->viewEnd - m.Current()->viewStart, kRate / 4);
  cols = m.Overview(0, 100);
  const std::int64_t span = m.Current()->viewEnd - m.Current()->viewStart;
  const std::int64_t off = kRate / 4 - m.Current()->viewStart;
  int at = 0;  // column c holds the frames from ⌊span·c/100⌋ to ⌊span·(c+1)/100⌋
  while (span * (at + 1) / 100 <= off) ++at;
  EXPECT_FLOAT_EQ(cols[at].max, 20000 / 32768.0f);
  m.Scroll(-10 * kRate);  // held at the start
  EXPECT_EQ(m.Current()->viewStart, 0);

  m.Select(30000, -5);  // either order, cut to the file
  EXPECT_EQ(m.RangeStart(), 0);
  EXPECT_EQ(m.RangeEnd(), 30000);
  m.Select(5, 5);  // empty: the whole file
  EXPECT_EQ(m.RangeEnd(), kRate);
}

TEST_F(StudioModelTest, AFileThatCannotBeReadLosesNothing) {
  StudioModel m;
  OpenAndWait(m, Ramped());
  testsupport::WriteBytes(dir.File("bad.wav"), {'R', 'I', 'F', 'F', 0, 0});
  std::string error;
  for (const char* name : {"bad.wav", "missing.wav"}) {
    EXPECT_FALSE(m.Open(dir.File(name), error));
    EXPECT_NE(error.find(name), std::string::npos) << error;
  }
  m.WaitIdle();
  EXPECT_EQ(m.DocumentCount(), 1);
  EXPECT_EQ(m.Current()->path, Ramped());
}

TEST_F(StudioModelTest, SpectrogramsOfTheSelectionBeforeAndAfter) {
  // A 1 kHz sine; the equalizer's master at -6 dB takes 6 dB from its bin.
  std::vector<short> s(2 * kRate);
  for (size_t t = 0; t < s.size(); ++t)
    s[t] = static_cast<short>(std::lround(8000 * std::sin(2 * M_PI * 1000 * t / kRate)));
  testsupport::WriteWave16(dir.File("sine.wav"), 1, s, kRate);
  StudioModel m;
  OpenAndWait(m, dir.File("sine.wav"));
  std::string error;
  ASSERT_TRUE(m.ChooseProcessor("equalizer", error)) << error;
  ASSERT_TRUE(m.SetParameter("master", -6, error)) << error;
  m.Select(kRate / 2, kRate);
  CSpectrogram before, after;
  ASSERT_TRUE(m.SelectionSpectrogram(false, before, error)) << error;
  ASSERT_TRUE(m.SelectionSpectrogram(true, after, error)) << error;
  ASSERT_EQ(before.Frames(), after.Frames());
  const int k = before.Frames() / 2;
  int peak = 0;
  for (int b = 1; b < before.Bins(); ++b)
    if (before.Db(k, b) > before.Db(k, peak)) peak = b;
  EXPECT_NEAR(before.BinFrequency(peak), 1000, kRate / 2048.0 / 2);
  EXPECT_NEAR(after.Db(k, peak) - before.Db(k, peak), -6.0, 0.1);
  // Out of range: refused, the record stays.
  EXPECT_FALSE(m.SetParameter("master", 40, error));
  EXPECT_NE(error.find("master"), std::string::npos) << error;
  EXPECT_DOUBLE_EQ(m.Value("master"), -6);
}

// Spectrograms computed off the caller's thread: of two requests made one
// after the other, only the last one's result is handed over, and it is the
// one the blocking call gives for the same settings.
TEST_F(StudioModelTest, TheLastSpectrogramRequestWins) {
  StudioModel m;
  OpenAndWait(m, Ramped());
  std::string error;
  ASSERT_TRUE(m.ChooseProcessor("equalizer", error)) << error;
  ASSERT_TRUE(m.SetParameter("master", -15, error)) << error;
  m.RequestSpectrogram(true);
  ASSERT_TRUE(m.SetParameter("master", 0, error)) << error;
  ASSERT_TRUE(m.SetParameter("band6", 9, error)) << error;
  m.RequestSpectrogram(true);
  m.RequestSpectrogram(false);
  StudioModel::SpectrogramResult after, before;
  for (int i = 0; i < 100000 && m.SpectrogramPending(true); ++i) {
    m.TakeSpectrogram(true, after);
    if (m.SpectrogramPending(true)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(m.SpectrogramPending(true));
  ASSERT_TRUE(after.ok) << after.error;
  EXPECT_FALSE(m.TakeSpectrogram(true, after));  // handed over once
  CSpectrogram want;
  ASSERT_TRUE(m.SelectionSpectrogram(true, want, error)) << error;
  ASSERT_EQ(after.spectrogram.Frames(), want.Frames());
  for (int k = 0; k < want.Frames(); k += 7)
    for (int b = 0; b < want.Bins(); b += 5)
      ASSERT_EQ(after.spectrogram.Db(k, b), want.Db(k, b)) << k << " " << b;
  while (!m.TakeSpectrogram(false, before)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(before.ok) << before.error;
  ASSERT_TRUE(m.SelectionSpectrogram(false, want, error)) << error;
  EXPECT_EQ(before.spectrogram.Db(before.spectrogram.Frames() / 2, 10), want.Db(want.Frames() / 2, 10));
  // A request that cannot be made says why, in its turn.
  ASSERT_TRUE(m.ChooseProcessor("passthrough", error)) << error;
  m.CloseDocument(0);
  m.RequestSpectrogram(true);
  while (!m.TakeSpectrogram(true, after)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(after.ok);
  EXPECT_NE(after.error.find("no file"), std::string::npos) << after.error;
}

// The command line holds every setting the reverb panel reaches, its
// switches and its named choices (damping) too, and says when a record
// holds one no name reaches (the spare value, which nothing sets).
TEST_F(StudioModelTest, ACommandLineSaysWhenItCannotHoldTheSettings) {
  StudioModel m;
  OpenAndWait(m, Ramped());
  std::string error;
  ASSERT_TRUE(m.ChooseProcessor("reverb", error)) << error;
  ASSERT_TRUE(m.SetParameter("wet", 60, error)) << error;
  bool complete = false;
  std::string line = m.CommandLine("out put.wav", complete);
  EXPECT_TRUE(complete);
  EXPECT_NE(line.find(" 'out put.wav' wet=60"), std::string::npos) << line;
  ASSERT_TRUE(m.ShowPanel(0, error)) << error;
  ASSERT_TRUE(UserClicked(m.Panel()->GetDlgItem(IDC_ECHO_DRY_ON)));
  m.Poll();
  ASSERT_TRUE(m.SetChoice("damping", "small", error)) << error;
  EXPECT_EQ(m.Choice("damping"), "small");
  line = m.CommandLine("out.wav", complete);
  EXPECT_TRUE(complete) << line;
  EXPECT_NE(line.find("damping=small"), std::string::npos) << line;
  EXPECT_NE(line.find("dry-on=0"), std::string::npos) << line;
  auto spare = m.Record()->Clone();
  RecordCast<CEchoSoundProcessorParams>(*spare).m_dSpare = 0.5;
  EXPECT_FALSE(host::RenderCommandLine(*host::FindEntry("reverb"), *spare, "in.wav", "out.wav").complete);
}

// What a frame of the preview is: the input (bypass), the input at a gain, or neither.
int Classify(short played, short in, const std::vector<double>& gains) {
  if (std::abs(played - in) <= 2) return 0;
  for (size_t g = 0; g < gains.size(); ++g)
    if (std::fabs(played - in * gains[g]) <= 2 + 0.002 * in) return static_cast<int>(g) + 1;
  return -1;
}

TEST_F(StudioModelTest, ChangeIsHeardFromTheNextBlockAndBypassSwitchesWithoutGapOrRepeat) {
  CVirtualAudioDevice::Options o;
  o.nCapacityFrames = 2048;
  auto dev = CVirtualAudioDevice::Create("studio", o);
  UseDevice use(dev->DeviceId());
  StudioModel m;
  OpenAndWait(m, Ramped());
  std::string error;
  ASSERT_TRUE(m.ChooseProcessor("equalizer", error)) << error;
  ASSERT_TRUE(m.SetParameter("master", -6, error)) << error;  // × 0.5
  ASSERT_TRUE(m.Play(error)) << error;
  ASSERT_TRUE(m.Playing());

  std::vector<std::int64_t> toggles;
  std::int64_t changedAt = -1, appliedAt = -1;
  PlayUntil(m, *dev, 120000, [&](std::int64_t played) {
    if (toggles.size() < 4 && played >= 20000 + 15000 * static_cast<std::int64_t>(toggles.size())) {
      m.SetBypass(!m.Bypass());
      toggles.push_back(played);
    }
    if (changedAt < 0 && played >= 90000) {
      // The change waits for the block in progress, which may wait for the
      // device, whose clock is this thread's: it keeps turning meanwhile, as
      // fast as this thread runs, so the frames played until the change is
      // taken depend on the machine. What is measured is the wait after it.
      changedAt = played;
      std::atomic<bool> done{false};
      bool ok = false;
      std::thread change([&] {
        ok = m.SetParameter("master", -12, error);  // × 0.25
        done = true;
      });
      std::int64_t during = 0;
      while (!done) {
        const int n = dev->Advance(441);
        during += n;
        if (n == 0) std::this_thread::yield();
      }
      change.join();
      appliedAt = changedAt + during;
      ASSERT_TRUE(ok) << error;
    }
  });
  EXPECT_GT(m.PlayPosition(), 0);
  m.Stop();
  EXPECT_FALSE(m.Playing());

  const std::vector<short> out = PlayedSamples(*dev);
  ASSERT_GE(out.size(), 120000u);
  std::vector<int> kind(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    // The range loops: after the last frame comes the first again.
    const short in = Ramp(static_cast<std::int64_t>(i) % (3 * kRate));
    kind[i] = Classify(out[i], in, {0.501187, 0.251189});
    ASSERT_NE(kind[i], -1) << "frame " << i << " plays " << out[i] << " for input " << in;
  }
  // Processed, then bypassed and back twice, each switch at or after the
  // frames heard when it was asked for; then the new gain, within a quarter
  // second of its being taken.
  std::vector<std::pair<size_t, int>> runs;
  for (size_t i = 0; i < kind.size(); ++i)
    if (runs.empty() || runs.back().second != kind[i]) runs.push_back({i, kind[i]});
  ASSERT_EQ(runs.size(), 6u);
  const int want[] = {1, 0, 1, 0, 1, 2};
  for (size_t r = 0; r < runs.size(); ++r) EXPECT_EQ(runs[r].second, want[r]) << "run " << r;
  for (size_t t = 0; t < toggles.size(); ++t) {
    EXPECT_GE(static_cast<std::int64_t>(runs[t + 1].first), toggles[t]);
    EXPECT_LE(static_cast<std::int64_t>(runs[t + 1].first), toggles[t] + kRate / 4);
  }
  EXPECT_GE(static_cast<std::int64_t>(runs[5].first), changedAt);
  EXPECT_LE(static_cast<std::int64_t>(runs[5].first), appliedAt + kRate / 4);
}

// Sets a parameter from another thread while this one keeps the device
// taking frames (the change may wait for the stream to move).
bool SetWhilePlaying(StudioModel& m, CVirtualAudioDevice& dev, const char* name, double value,
                     std::string& error) {
  std::atomic<bool> done{false};
  bool ok = false;
  std::thread change([&] {
    ok = m.SetParameter(name, value, error);
    done = true;
  });
  while (!done)
    if (dev.Advance(441) == 0) std::this_thread::yield();
  change.join();
  return ok;
}

TEST_F(StudioModelTest, AChangeTheProcessorCannotTakeLiveKeepsThePreviewGoing) {
  auto dev = CVirtualAudioDevice::Create("forker");
  UseDevice use(dev->DeviceId());
  StudioModel m;
  OpenAndWait(m, Ramped());
  std::string error;
  ASSERT_TRUE(m.ChooseProcessor("dehiss", error)) << error;
  ASSERT_TRUE(m.Play(error)) << error;
  EXPECT_TRUE(m.PreviewUsesForker());
  std::int64_t changedAt = -1;
  PlayUntil(m, *dev, 60000, [&](std::int64_t played) {
    if (changedAt < 0 && played >= 20000) {
      changedAt = played;
      // A new frame length (the host starts at 1024): a new child.
      ASSERT_TRUE(SetWhilePlaying(m, *dev, "frame", 2048, error)) << error;
    }
  });
  EXPECT_TRUE(m.Playing());
  EXPECT_EQ(m.PreviewRestarts(), 0);
  EXPECT_DOUBLE_EQ(m.Value("frame"), 2048);
  m.Stop();
  // The device kept playing after the change (PlayUntil reached its count),
  // with sound rather than silence from the new child.
  const std::vector<short> out = PlayedSamples(*dev);
  ASSERT_GE(out.size(), 60000u);
  int quiet = 0;
  for (size_t i = static_cast<size_t>(changedAt) + 10000; i < 60000; ++i)
    if (std::abs(out[i]) < 500) ++quiet;
  EXPECT_LT(quiet, 1000);
}

// A change the running child takes live (the level), made while the device
// paces the stream: the child waits for input with its lock let go, so the
// forker, whose lock the change holds while it waits for the child's, is not
// left waiting in turn (they used to wait for each other for good).
TEST_F(StudioModelTest, ALiveChangeOfTheRunningChildKeepsThePreviewGoing) {
  auto dev = CVirtualAudioDevice::Create("forker-live");
  UseDevice use(dev->DeviceId());
  StudioModel m;
  OpenAndWait(m, Ramped());
  std::string error;
  ASSERT_TRUE(m.ChooseProcessor("dehiss", error)) << error;
  ASSERT_TRUE(m.Play(error)) << error;
  bool changed = false;
  PlayUntil(m, *dev, 40000, [&](std::int64_t played) {
    if (!changed && played >= 20000) {
      changed = true;
      ASSERT_TRUE(SetWhilePlaying(m, *dev, "noise", -30, error)) << error;
    }
  });
  EXPECT_TRUE(m.Playing());
  EXPECT_EQ(m.PreviewRestarts(), 0);
  EXPECT_NEAR(m.Value("noise"), -30.0, 1e-4);  // kept as a float gain
  m.Stop();
}

// Pitch in a loop over a selection sounds throughout: each pass is the
// selection shifted, not held (and padded with silence) to the file's length.
TEST_F(StudioModelTest, PitchSoundsInAPreviewLoop) {
  auto dev = CVirtualAudioDevice::Create("pitch");
  UseDevice use(dev->DeviceId());
  StudioModel m;
  OpenAndWait(m, Ramped());
  std::string error;
  ASSERT_TRUE(m.ChooseProcessor("pitch", error)) << error;
  ASSERT_TRUE(m.SetParameter("ratio", 1.2, error)) << error;
  m.Select(0, kRate / 2);
  ASSERT_TRUE(m.Play(error)) << error;
  PlayUntil(m, *dev, 2 * kRate, [](std::int64_t) {});
  m.Stop();
  const std::vector<short> out = PlayedSamples(*dev);
  ASSERT_GE(out.size(), static_cast<size_t>(2 * kRate));
  // The ramp never falls below 1000; the shifted one keeps its level but
  // for the first block and the joins of the passes.
  int quiet = 0;
  for (size_t i = kRate / 4; i < static_cast<size_t>(2 * kRate); ++i)
    if (std::abs(out[i]) < 200) ++quiet;
  EXPECT_LT(quiet, kRate / 10) << "of " << 2 * kRate - kRate / 4 << " frames";
}

TEST_F(StudioModelTest, ADeviceThatCannotOpenSaysSoAndKeepsTheWork) {
  CVirtualAudioDevice::Options o;
  o.nFailOpen = MMSYSERR_ALLOCATED;
  auto dev = CVirtualAudioDevice::Create("busy", o);
  UseDevice use(dev->DeviceId());
  StudioModel m;
  OpenAndWait(m, Ramped());
  std::string error;
  ASSERT_TRUE(m.ChooseProcessor("equalizer", error));
  ASSERT_TRUE(m.SetParameter("band6", 4, error));
  EXPECT_FALSE(m.Play(error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(m.Playing());
  EXPECT_EQ(m.DocumentCount(), 1);
  EXPECT_EQ(m.ProcessorName(), "equalizer");
  EXPECT_DOUBLE_EQ(m.Value("band6"), 4);
  // The device's reason is the error, not said a second time.
  for (const std::string& said : m.TakeMessages()) EXPECT_NE(said, error);
}

TEST_F(StudioModelTest, RenderOpensTheResultAndACancelLeavesNothing) {
  StudioModel m;
  OpenAndWait(m, Ramped());
  std::string error;
  ASSERT_TRUE(m.ChooseProcessor("equalizer", error));
  ASSERT_TRUE(m.SetParameter("master", -6, error));

  ASSERT_TRUE(m.StartRender(dir.File("out.wav"), error)) << error;
  m.WaitIdle();
  EXPECT_EQ(m.GetRenderState(), StudioModel::RenderState::Done);
  ASSERT_EQ(m.DocumentCount(), 2);  // the result, in a tab of its own
  EXPECT_EQ(m.ActiveDocument(), 1);
  EXPECT_EQ(m.Current()->path, dir.File("out.wav"));
  EXPECT_EQ(m.Current()->frames, 3 * kRate);
  EXPECT_NEAR(m.Current()->samples[0][kRate] * 32768, Ramp(kRate) * 0.501187, 2);

  // Cancelled once it has surely started, however fast the render would be.
  m.SetActiveDocument(0);
  m.SetBeforeRenderRun([&m] { m.CancelRender(); });
  ASSERT_TRUE(m.StartRender(dir.File("cancelled.wav"), error)) << error;
  m.WaitIdle();
  m.SetBeforeRenderRun(nullptr);
  EXPECT_EQ(m.GetRenderState(), StudioModel::RenderState::Cancelled);
  EXPECT_EQ(m.DocumentCount(), 2);
  const auto files = dir.List();
  EXPECT_EQ(files.size(), 2u) << "left behind: " << ::testing::PrintToString(files);

  // Settings in their archive form, back again.
  ASSERT_TRUE(m.SaveSettings(dir.File("eq.set"), error)) << error;
  ASSERT_TRUE(m.SetParameter("master", 3, error));
  ASSERT_TRUE(m.LoadSettings(dir.File("eq.set"), error)) << error;
  EXPECT_DOUBLE_EQ(m.Value("master"), -6);
  ASSERT_TRUE(m.ChooseProcessor("fade", error));
  EXPECT_FALSE(m.LoadSettings(dir.File("eq.set"), error));
  EXPECT_NE(error.find("holds no settings of fade"), std::string::npos) << error;
}

// A record whose stored form does not start with its size tag (the reverb's
// starts with its delay) comes back too.
TEST_F(StudioModelTest, ReverbSettingsComeBack) {
  StudioModel m;
  OpenAndWait(m, Ramped());
  std::string error;
  ASSERT_TRUE(m.ChooseProcessor("reverb", error)) << error;
  ASSERT_TRUE(m.SetParameter("delay", 20, error)) << error;
  ASSERT_TRUE(m.SaveSettings(dir.File("reverb.set"), error)) << error;
  ASSERT_TRUE(m.SetParameter("delay", 70, error)) << error;
  ASSERT_TRUE(m.LoadSettings(dir.File("reverb.set"), error)) << error;
  EXPECT_DOUBLE_EQ(m.Value("delay"), 20);
}

// The studio renders as `zarnsp render` does: the declicker starts from the
// host's settings, and a converter that renders whole files by itself
// (resample) converts.
TEST_F(StudioModelTest, RendersAsTheHostDoes) {
  StudioModel m;
  OpenAndWait(m, Ramped());
  std::string error;
  ASSERT_TRUE(m.ChooseProcessor("declick", error)) << error;
  const auto own = host::NewRecordOf(*host::FindEntry("declick"));
  for (const ParamDescriptor& d : own->GetParamTable())
    EXPECT_DOUBLE_EQ(m.Value(d.name), d.get(*own)) << d.name;

  ASSERT_TRUE(m.ChooseProcessor("resample", error)) << error;
  ASSERT_TRUE(m.SetParameter("rate", 22050, error)) << error;
  ASSERT_TRUE(m.StartRender(dir.File("half.wav"), error)) << error;
  m.WaitIdle();
  ASSERT_EQ(m.GetRenderState(), StudioModel::RenderState::Done);
  EXPECT_EQ(m.Current()->rate, 22050);
  EXPECT_NEAR(static_cast<double>(m.Current()->frames), 3 * kRate / 2, 1);
}

TEST_F(StudioModelTest, APanelsChangeMessageReachesTheRecordAndBack) {
  StudioModel m;
  OpenAndWait(m, Ramped());
  std::string error;
  ASSERT_TRUE(m.ChooseProcessor("equalizer", error));
  const auto modes = m.PanelModes();
  ASSERT_FALSE(modes.empty());
  for (const std::string& mode : modes) EXPECT_EQ(mode.find("fade"), std::string::npos) << mode;
  int bars = -1;  // the panel of integer slider bars
  for (size_t i = 0; i < modes.size(); ++i)
    if (modes[i].rfind("bars:", 0) == 0) bars = static_cast<int>(i);
  ASSERT_GE(bars, 0);
  ASSERT_TRUE(m.ShowPanel(bars, error)) << error;
  ASSERT_NE(m.Panel(), nullptr);
  // The user moves the fifth band's slider to +9 dB (the record keeps -9).
  ASSERT_TRUE(UserScrolled(m.Panel()->GetDlgItem(IDC_EQ_BAND_FIRST + 4), SB_THUMBPOSITION, -9));
  m.Poll();
  EXPECT_DOUBLE_EQ(m.Value("band5"), 9);
  // A change made elsewhere (the settings form) shows in the panel.
  ASSERT_TRUE(m.SetParameter("master", -5, error)) << error;
  CEqualizerSoundProcessorParams shown;
  ASSERT_TRUE(m.Panel()->GetParameters(&shown));
  EXPECT_EQ(shown.m_nMasterGain, -5);
  EXPECT_EQ(shown.m_nBandValues[4], -9);
  // Another processor closes it.
  ASSERT_TRUE(m.ChooseProcessor("fade", error));
  EXPECT_EQ(m.Panel(), nullptr);
  EXPECT_FALSE(m.ShowPanel(7, error));
}

}  // namespace
