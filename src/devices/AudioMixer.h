// CAudioMixer: control of a sound card's mixer around recording — the
// recording destination and its sources, the synthesizer as the only
// recording source and back, single control values and volume levels, and
// the whole mixer state as a byte block. Every call may block briefly on the
// mixer; one thread at a time per object. Failing mixer calls return 0 and,
// with m_bReportErrors set, are reported with MCIError.
#pragma once

#include <memory>
#include <vector>

#include "platform/audio/Audio.h"
#include "platform/core/String.h"

class CAudioMixer {
 public:
  CAudioMixer() = default;
  // Takes an open handle (closed by Close and the destructor).
  explicit CAudioMixer(HMIXER handle) : m_hMixer(handle) {}
  CAudioMixer(const CAudioMixer&) = delete;
  CAudioMixer& operator=(const CAudioMixer&) = delete;
  ~CAudioMixer();

  int Open(UINT device, DWORD_PTR callback = 0, DWORD_PTR instance = 0, DWORD flags = 0);
  // Restores a saved recording selection, then closes. Returns 1.
  int Close();
  static int GetMixerDevCount();
  // The device's product name; empty after reporting a failure.
  static CString GetMixerName(UINT device);

  int GetLineOfType(MIXERLINE* line, DWORD componentType);
  int GetWaveInLine(MIXERLINE* line) { return GetLineOfType(line, MIXERLINE_COMPONENTTYPE_DST_WAVEIN); }
  int GetWaveOutLine(MIXERLINE* line) { return GetLineOfType(line, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT); }
  int GetMIDIOutLine(MIXERLINE* line) { return GetLineOfType(line, MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER); }
  // The synthesizer among the recording destination's sources; sets the
  // MIDI source index (−1 when there is none).
  int GetMIDIInLine(MIXERLINE* line);
  int GetMidiInLineIndex();
  int GetLineInOfName(MIXERLINE* line, const char* name);
  int GetLineOutOfName(MIXERLINE* line, const char* name);
  int GetOneControlOfType(DWORD lineID, DWORD controlType, MIXERCONTROL* control);
  int SetBoolControlValue(DWORD controlID, DWORD value);
  DWORD GetBoolControlValue(DWORD controlID);
  // 0 … 1 between the control's bounds (0 when the bounds are equal).
  double GetVolumeLevel(MIXERCONTROL* control);
  int SetVolumeLevel(MIXERCONTROL* control, double level);
  // Records only the synthesizer, keeping the earlier selection (the first
  // one, when called again before RestoreMuteSettings).
  int MuteAllButMidi();
  // The same for the recording destination's source of that index (its
  // place among the destination's sources, as in the selection).
  int MuteAllBut(int sourceIndex);
  int RestoreMuteSettings();
  // The saved selection, handed over (Close then restores nothing): one
  // value per recording source; empty when none is saved.
  std::vector<DWORD> TakeSavedSelection();
  // The recording destination's selection, one value per source, as it is
  // now (empty when it cannot be read) and written (0 when the count does
  // not match or the write fails).
  std::vector<DWORD> GetSelection();
  int SetSelection(const std::vector<DWORD>& selection);
  // Bytes of the state block; a null buffer only measures.
  int SaveMixerState(BYTE* buffer);
  int SaveLineControls(BYTE* buffer, MIXERLINE* line);
  // Writes a state block back; stops at a record that runs past size.
  int RestoreMixerState(const BYTE* buffer, int size);
  void SelectRecord(const char*) {}

  HMIXER GetHandle() const { return m_hMixer; }

  HMIXER m_hMixer = nullptr;
  BOOL m_bReportErrors = 0;
  int m_nMidiIndex = -1;

 private:
  UINT_PTR Obj() const { return reinterpret_cast<UINT_PTR>(m_hMixer); }
  int Check(MMRESULT r, bool always = false);
  // The details record of the recording destination's selection control
  // (its id, one channel, its items, 4-byte values; no values attached).
  int GetSelectionDetails(MIXERCONTROLDETAILS& d);
  // Reads dest's source lines into *line one by one until match(source
  // index) says so: 1 then; 0 when none matches or a read fails.
  template <class Match>
  int FindSourceLine(const MIXERLINE& dest, MIXERLINE* line, Match match);

  MIXERCONTROLDETAILS m_savedDetails{};
  std::unique_ptr<DWORD[]> m_pSaved;
};
