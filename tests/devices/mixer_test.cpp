// CAudioMixer over virtual mixers: the synthesizer as the only recording
// source and back, volume levels between a control's bounds, the state
// block's size and its restoring, and failing writes.
#include "devices/AudioMixer.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/audio/VirtualAudio.h"
#include "support/TestSupport.h"

namespace {

// Control ids follow the order of registration: 1 the speakers' volume,
// 2 the recording selection, then each recording source's volume (3, 4, 5).
VirtualMixer CardMixer(bool withSynth, bool failWrites = false) {
  VirtualMixer m;
  m.name = withSynth ? "Card with synth" : "Card";
  m.bFailWrites = failWrites;
  VirtualMixerLine speakers{MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, "Speakers", "", 2, {}, {}};
  speakers.controls.push_back({MIXERCONTROL_CONTROLTYPE_VOLUME, "Master", 100, 1100, 1, 0, {700}, 0});
  VirtualMixerLine rec{MIXERLINE_COMPONENTTYPE_DST_WAVEIN, "Recording", "", 2, {}, {}};
  std::vector<DWORD> types = {MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, MIXERLINE_COMPONENTTYPE_SRC_LINE};
  if (withSynth) types.push_back(MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER);
  std::vector<DWORD> selection(types.size(), 0);
  selection[0] = selection[1] = 1;  // the user records mic and line
  rec.controls.push_back(
      {MIXERCONTROL_CONTROLTYPE_MIXER, "Select", 0, 1, 1, static_cast<int>(types.size()), selection, 0});
  for (DWORD t : types) {
    VirtualMixerLine src{t, t == MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER ? "Synth" : "Line", "", 2, {}, {}};
    src.controls.push_back({MIXERCONTROL_CONTROLTYPE_VOLUME, "Vol", 0, 65535, 1, 0, {1000 + t}, 0});
    rec.sources.push_back(src);
  }
  m.destinations = {speakers, rec};
  return m;
}

}  // namespace

TEST(AudioMixer, MidiOnlyRecordingAndBackToTheUsersSelection) {
  const UINT id = RegisterVirtualMixer(CardMixer(true));
  CAudioMixer mixer;
  ASSERT_EQ(mixer.Open(id), 1);
  EXPECT_EQ(CAudioMixer::GetMixerName(id), CString("Card with synth"));
  EXPECT_EQ(mixer.GetMidiInLineIndex(), 2);
  ASSERT_EQ(mixer.MuteAllButMidi(), 1);
  EXPECT_EQ(VirtualMixerValues(id, 2), std::vector<DWORD>({0, 0, 1}));
  // Again before restoring: the user's selection stays the one kept.
  mixer.MuteAllButMidi();
  mixer.Close();
  EXPECT_EQ(VirtualMixerValues(id, 2), std::vector<DWORD>({1, 1, 0}));
}

TEST(AudioMixer, WithoutASynthesizerNothingChanges) {
  const UINT id = RegisterVirtualMixer(CardMixer(false));
  CAudioMixer mixer;
  ASSERT_EQ(mixer.Open(id), 1);
  EXPECT_EQ(mixer.GetMidiInLineIndex(), -1);
  EXPECT_EQ(mixer.MuteAllButMidi(), 0);
  mixer.Close();
  EXPECT_EQ(VirtualMixerValues(id, 2), std::vector<DWORD>({1, 1}));
}

TEST(AudioMixer, VolumeLevelsSpanTheControlsBounds) {
  const UINT id = RegisterVirtualMixer(CardMixer(true));
  CAudioMixer mixer;
  ASSERT_EQ(mixer.Open(id), 1);
  MIXERLINE speakers;
  ASSERT_EQ(mixer.GetLineOfType(&speakers, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS), 1);
  MIXERCONTROL vol;
  ASSERT_EQ(mixer.GetOneControlOfType(speakers.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, &vol), 1);
  EXPECT_DOUBLE_EQ(mixer.GetVolumeLevel(&vol), 0.6);  // 700 in 100 … 1100
  ASSERT_EQ(mixer.SetVolumeLevel(&vol, 0.25), 1);
  EXPECT_EQ(mixer.GetBoolControlValue(vol.dwControlID), 350u);
  MIXERCONTROL flat = vol;
  flat.Bounds.lMaximum = flat.Bounds.lMinimum;
  EXPECT_EQ(mixer.GetVolumeLevel(&flat), 0.0);
  MIXERLINE synth;
  EXPECT_EQ(mixer.GetLineInOfName(&synth, "Syn"), 1);
  EXPECT_EQ(synth.dwComponentType, MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER);
  EXPECT_EQ(mixer.GetLineInOfName(&synth, "Nothing"), 0);
}

TEST(AudioMixer, StateBlockMeasuresFillsAndRestoresUpToACutRecord) {
  const UINT id = RegisterVirtualMixer(CardMixer(true));
  CAudioMixer mixer;
  ASSERT_EQ(mixer.Open(id), 1);
  const int size = mixer.SaveMixerState(nullptr);
  EXPECT_EQ(size, 5 * (8 + 1024));  // every control of every line
  std::vector<BYTE> block(static_cast<size_t>(size) + 16, 0xEE);
  EXPECT_EQ(mixer.SaveMixerState(block.data()), size);
  EXPECT_EQ(block[static_cast<size_t>(size)], 0xEE);

  mixer.SetBoolControlValue(1, 111);
  mixer.SetBoolControlValue(5, 666);  // the last record: the synthesizer's volume
  // Cut inside the last record: the others come back, the cut one is left.
  EXPECT_EQ(mixer.RestoreMixerState(block.data(), size - 100), 0);
  EXPECT_EQ(VirtualMixerValues(id, 1), std::vector<DWORD>({700}));
  EXPECT_EQ(VirtualMixerValues(id, 5), std::vector<DWORD>({666}));
  EXPECT_EQ(mixer.RestoreMixerState(block.data(), size), 1);
  EXPECT_EQ(VirtualMixerValues(id, 5), std::vector<DWORD>({1000 + MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER}));
}

TEST(AudioMixer, FailingWritesAreReportedWhenAskedAndForgetTheSelection) {
  testsupport::MessageCapture messages;
  const UINT id = RegisterVirtualMixer(CardMixer(true, true));
  CAudioMixer mixer;
  ASSERT_EQ(mixer.Open(id), 1);
  EXPECT_EQ(mixer.SetBoolControlValue(1, 5), 0);
  EXPECT_EQ(messages.Count(), 0u);
  mixer.m_bReportErrors = 1;
  EXPECT_EQ(mixer.MuteAllButMidi(), 0);
  EXPECT_EQ(messages.Count(), 1u);
  mixer.Close();  // nothing saved: nothing written, nothing reported
  EXPECT_EQ(messages.Count(), 1u);
  CAudioMixer none;
  EXPECT_EQ(none.Open(9999), 0);
}
