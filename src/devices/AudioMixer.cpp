/*
 * Finds lines and controls of a Windows mixer device, reads and sets their values, and saves and
 * restores them. Searches start at a destination line and walk through its source lines; the
 * control found there supplies the ID for reading or writing values. Results mostly pass through
 * Check, which turns them into 1 for success and 0 for failure. MuteAllBut keeps the earlier
 * recording selection in m_pSaved, and it stays there until RestoreMuteSettings puts it back,
 * TakeSavedSelection hands it out, or Close restores it. The device must be open before lines or
 * controls are used.
 */
#include "devices/AudioMixer.h"

#include <cstring>

#include "platform/core/String.h"
#include "platform/wavefile/WaveFile.h"

namespace {
// Tells the mixer functions that their first argument is an open mixer handle, not a device
// number.
constexpr DWORD kByHandle = MIXER_OBJECTF_HMIXER;
constexpr size_t kScratch = 1024;
}  // namespace

CAudioMixer::~CAudioMixer() { Close(); }

// `always` reports the error even when m_bReportErrors is off.
int CAudioMixer::Check(MMRESULT r, bool always) {
  if (r == MMSYSERR_NOERROR) return 1;
  if (m_bReportErrors || always) MCIError(static_cast<int>(r));
  return 0;
}

// Closing first restores a saved selection on the old device and releases its handle before
// m_hMixer is overwritten.
int CAudioMixer::Open(UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  Close();
  return Check(mixerOpen(&m_hMixer, device, callback, instance, flags));
}

int CAudioMixer::Close() {
  if (m_hMixer == nullptr) return 1;
  // Must come before mixerClose, as it writes through the handle.
  RestoreMuteSettings();
  mixerClose(m_hMixer);
  m_hMixer = nullptr;
  return 1;
}

int CAudioMixer::GetMixerDevCount() { return static_cast<int>(mixerGetNumDevs()); }

CString CAudioMixer::GetMixerName(UINT device) {
  MIXERCAPS caps;
  const MMRESULT r = mixerGetDevCaps(device, &caps, sizeof caps);
  if (r != MMSYSERR_NOERROR) {
    MCIError(static_cast<int>(r));
    return CString();
  }
  return CString(caps.szPname);
}

int CAudioMixer::GetLineOfType(MIXERLINE* line, DWORD componentType) {
  *line = MIXERLINE();
  line->dwComponentType = componentType;
  return Check(mixerGetLineInfo(Obj(), line, kByHandle | MIXER_GETLINEINFOF_COMPONENTTYPE));
}

// Fills *line for each source in turn and then calls match, so the lambdas can test *line through
// their captured pointer. Returns 0 when nothing matches or a query fails; *line then holds the
// last source tried, not a result.
template <class Match>
int CAudioMixer::FindSourceLine(const MIXERLINE& dest, MIXERLINE* line, Match match) {
  for (DWORD s = 0; s < dest.cConnections; ++s) {
    *line = MIXERLINE();
    line->dwDestination = dest.dwDestination;
    line->dwSource = s;
    if (!Check(mixerGetLineInfo(Obj(), line, kByHandle | MIXER_GETLINEINFOF_SOURCE))) return 0;
    if (match(s)) return 1;
  }
  return 0;
}

int CAudioMixer::GetMIDIInLine(MIXERLINE* line) {
  MIXERLINE dest;
  if (!GetWaveInLine(&dest)) return 0;
  return FindSourceLine(dest, line, [&](DWORD s) {
    if (line->dwComponentType != MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER) return false;
    // Remembered as a side effect for GetMidiInLineIndex and MuteAllButMidi; a failed search
    // leaves the earlier value.
    m_nMidiIndex = static_cast<int>(s);
    return true;
  });
}

int CAudioMixer::GetMidiInLineIndex() {
  MIXERLINE scratch;
  GetMIDIInLine(&scratch);
  return m_nMidiIndex;
}

int CAudioMixer::GetLineInOfName(MIXERLINE* line, const char* name) {
  MIXERLINE dest;
  if (!GetWaveInLine(&dest)) return 0;
  return FindSourceLine(dest, line, [&](DWORD) { return std::strstr(line->szShortName, name) != nullptr; });
}

int CAudioMixer::GetLineOutOfName(MIXERLINE* line, const char* name) {
  MIXERLINE out;
  if (!GetWaveOutLine(&out)) return 0;
  MIXERLINE dest;
  // Asks for the line again by destination number, to get the connection count that the source
  // search runs on.
  dest.dwDestination = out.dwDestination;
  if (!Check(mixerGetLineInfo(Obj(), &dest, kByHandle | MIXER_GETLINEINFOF_DESTINATION))) return 0;
  return FindSourceLine(dest, line, [&](DWORD) { return std::strstr(line->szShortName, name) != nullptr; });
}

int CAudioMixer::GetOneControlOfType(DWORD lineID, DWORD controlType, MIXERCONTROL* control) {
  MIXERLINECONTROLS lc;
  lc.dwLineID = lineID;
  lc.dwControlIDOrType = controlType;
  lc.cControls = 1;
  lc.pamxctrl = control;
  return Check(mixerGetLineControls(Obj(), &lc, kByHandle | MIXER_GETLINECONTROLSF_ONEBYTYPE));
}

int CAudioMixer::SetBoolControlValue(DWORD controlID, DWORD value) {
  MIXERCONTROLDETAILS_UNSIGNED v{value};
  MIXERCONTROLDETAILS d;
  d.dwControlID = controlID;
  d.cChannels = 1;
  d.cMultipleItems = 0;
  d.cbDetails = sizeof v;
  d.paDetails = &v;
  return Check(mixerSetControlDetails(Obj(), &d, kByHandle | MIXER_SETCONTROLDETAILSF_VALUE));
}

// Returns the raw value, which GetVolumeLevel also uses for ranges wider than 0 and 1. A failed
// read gives the initial 0, indistinguishable here from a real 0.
DWORD CAudioMixer::GetBoolControlValue(DWORD controlID) {
  MIXERCONTROLDETAILS_UNSIGNED v{0};
  MIXERCONTROLDETAILS d;
  d.dwControlID = controlID;
  d.cChannels = 1;
  d.cbDetails = sizeof v;
  d.paDetails = &v;
  Check(mixerGetControlDetails(Obj(), &d, kByHandle | MIXER_GETCONTROLDETAILSF_VALUE));
  return v.dwValue;
}

double CAudioMixer::GetVolumeLevel(MIXERCONTROL* control) {
  const double lo = control->Bounds.lMinimum, hi = control->Bounds.lMaximum;
  // A control with an empty range would otherwise divide by zero.
  if (hi == lo) return 0.0;
  return (static_cast<double>(GetBoolControlValue(control->dwControlID)) - lo) / (hi - lo);
}

// Maps 0 … 1 onto the control's bounds and drops the fraction: 0.5 over 0 … 65535 gives 32767. The
// level isn't clamped, so callers must keep it in range.
int CAudioMixer::SetVolumeLevel(MIXERCONTROL* control, double level) {
  const double lo = control->Bounds.lMinimum, hi = control->Bounds.lMaximum;
  return SetBoolControlValue(control->dwControlID,
                             static_cast<DWORD>(static_cast<LONG>((hi - lo) * level + lo)));
}

// A saved selection means a mute is already in force, so it succeeds without touching the device.
int CAudioMixer::MuteAllButMidi() {
  if (m_pSaved) return 1;
  return GetMidiInLineIndex() < 0 ? 0 : MuteAllBut(m_nMidiIndex);
}

// Describes the selector control of the recording line, with one DWORD per selectable item.
// paDetails is left for the caller, who must point it at cMultipleItems DWORDs before use; success
// guarantees at least one item.
int CAudioMixer::GetSelectionDetails(MIXERCONTROLDETAILS& d) {
  MIXERLINE dest;
  if (!GetWaveInLine(&dest)) return 0;
  MIXERCONTROL ctl;
  if (!GetOneControlOfType(dest.dwLineID, MIXERCONTROL_CONTROLTYPE_MIXER, &ctl)) return 0;
  if (ctl.cMultipleItems == 0) return 0;
  d = MIXERCONTROLDETAILS();
  d.dwControlID = ctl.dwControlID;
  d.cChannels = 1;
  d.cMultipleItems = ctl.cMultipleItems;
  d.cbDetails = sizeof(DWORD);
  return 1;
}

// Selects one item and clears the others: with 4 items and sourceIndex 2 the values sent are 0, 0,
// 1, 0. The old selection is read before anything changes, and if that read fails nothing is
// changed.
int CAudioMixer::MuteAllBut(int sourceIndex) {
  // A second call would save the selection it made itself and lose the user's.
  const bool saved = m_pSaved != nullptr;
  MIXERCONTROLDETAILS d;
  if (!GetSelectionDetails(d)) return 0;
  const DWORD n = d.cMultipleItems;
  if (sourceIndex < 0 || static_cast<DWORD>(sourceIndex) >= n) return 0;
  if (!saved) {
    auto before = std::make_unique<DWORD[]>(n);
    m_savedDetails = d;
    m_savedDetails.paDetails = before.get();
    if (!Check(mixerGetControlDetails(Obj(), &m_savedDetails, kByHandle | MIXER_GETCONTROLDETAILSF_VALUE)))
      return 0;
    // The array keeps its address when ownership moves, so m_savedDetails.paDetails still points
    // at it.
    m_pSaved = std::move(before);
  }
  auto select = std::make_unique<DWORD[]>(n);
  for (DWORD i = 0; i < n; ++i) select[i] = static_cast<int>(i) == sourceIndex ? 1 : 0;
  d.paDetails = select.get();
  if (!Check(mixerSetControlDetails(Obj(), &d, kByHandle | MIXER_SETCONTROLDETAILSF_VALUE))) {
    // The device refused the change, so there is nothing to undo. A selection saved by an earlier
    // call is kept.
    if (!saved) m_pSaved.reset();
    return 0;
  }
  return 1;
}

// Hands the saved selection to the caller and forgets it, so Close no longer restores it; the
// caller can do so later with SetSelection. Empty when nothing was saved.
std::vector<DWORD> CAudioMixer::TakeSavedSelection() {
  std::vector<DWORD> out;
  if (!m_pSaved) return out;
  out.assign(m_pSaved.get(), m_pSaved.get() + m_savedDetails.cMultipleItems);
  m_pSaved.reset();
  return out;
}

int CAudioMixer::SetSelection(const std::vector<DWORD>& selection) {
  MIXERCONTROLDETAILS d;
  // A selection with another number of items doesn't fit this control. An empty one, as
  // GetSelection returns on failure, is therefore refused too.
  if (!GetSelectionDetails(d) || d.cMultipleItems != selection.size()) return 0;
  std::vector<DWORD> values = selection;
  d.paDetails = values.data();
  return Check(mixerSetControlDetails(Obj(), &d, kByHandle | MIXER_SETCONTROLDETAILSF_VALUE));
}

std::vector<DWORD> CAudioMixer::GetSelection() {
  MIXERCONTROLDETAILS d;
  if (!GetSelectionDetails(d)) return {};
  std::vector<DWORD> values(d.cMultipleItems);
  d.paDetails = values.data();
  if (!Check(mixerGetControlDetails(Obj(), &d, kByHandle | MIXER_GETCONTROLDETAILSF_VALUE))) return {};
  return values;
}

int CAudioMixer::RestoreMuteSettings() {
  if (!m_pSaved) return 1;
  MIXERCONTROLDETAILS d = m_savedDetails;
  d.paDetails = m_pSaved.get();
  const int ok = Check(mixerSetControlDetails(Obj(), &d, kByHandle | MIXER_SETCONTROLDETAILSF_VALUE));
  // Dropped even if the write failed, so a restore is tried only once.
  m_pSaved.reset();
  return ok;
}

// Appends one record per readable control: its ID, the data length, then the data. With a null
// buffer it only counts bytes. Each record takes 8 + 1024 = 1032 bytes, so two controls give 2064.
int CAudioMixer::SaveLineControls(BYTE* buffer, MIXERLINE* line) {
  if (line->cControls == 0) return 0;
  std::vector<MIXERCONTROL> controls(line->cControls);
  MIXERLINECONTROLS lc;
  lc.dwLineID = line->dwLineID;
  lc.cControls = line->cControls;
  lc.pamxctrl = controls.data();
  if (!Check(mixerGetLineControls(Obj(), &lc, kByHandle | MIXER_GETLINECONTROLSF_ALL))) return 0;
  int bytes = 0;
  BYTE scratch[kScratch];
  for (const MIXERCONTROL& c : controls) {
    MIXERCONTROLDETAILS d;
    d.dwControlID = c.dwControlID;
    d.cChannels = 1;
    d.cMultipleItems = 0;
    d.cbDetails = kScratch;
    d.paDetails = scratch;
    // An unreadable control leaves no record and adds no bytes, so the records stay contiguous.
    if (!Check(mixerGetControlDetails(Obj(), &d, kByHandle | MIXER_GETCONTROLDETAILSF_VALUE))) continue;
    if (buffer) {
      const DWORD head[2] = {c.dwControlID, static_cast<DWORD>(kScratch)};
      std::memcpy(buffer + bytes, head, sizeof head);
      std::memcpy(buffer + bytes + sizeof head, scratch, kScratch);
    }
    bytes += static_cast<int>(2 * sizeof(DWORD) + kScratch);
  }
  return bytes;
}

// Walks each destination and then its sources, skipping lines that can't be queried. Call it with
// null first to learn the size, then with a buffer of at least that many bytes; the buffer's
// length isn't checked here.
int CAudioMixer::SaveMixerState(BYTE* buffer) {
  MIXERCAPS caps;
  MMRESULT r = mixerGetDevCaps(Obj(), &caps, sizeof caps);
  if (r != MMSYSERR_NOERROR) return Check(r, true);
  int bytes = 0;
  for (DWORD dst = 0; dst < caps.cDestinations; ++dst) {
    MIXERLINE dest;
    dest.dwDestination = dst;
    r = mixerGetLineInfo(Obj(), &dest, kByHandle | MIXER_GETLINEINFOF_DESTINATION);
    if (r != MMSYSERR_NOERROR) {
      Check(r, true);
      continue;
    }
    // `bytes` is both the running total and the write position; a null buffer must stay null
    // rather than become an offset.
    bytes += SaveLineControls(buffer ? buffer + bytes : nullptr, &dest);
    for (DWORD s = 0; s < dest.cConnections; ++s) {
      MIXERLINE src;
      src.dwDestination = dst;
      src.dwSource = s;
      r = mixerGetLineInfo(Obj(), &src, kByHandle | MIXER_GETLINEINFOF_SOURCE);
      if (r != MMSYSERR_NOERROR) {
        Check(r, true);
        continue;
      }
      bytes += SaveLineControls(buffer ? buffer + bytes : nullptr, &src);
    }
  }
  return bytes;
}

// Applies records in order. A control that refuses its value makes the result 0 but the rest are
// still tried; a malformed length stops at once, with earlier records already applied. A size of 0
// succeeds.
int CAudioMixer::RestoreMixerState(const BYTE* buffer, int size) {
  if (buffer == nullptr || size < 0) return 0;
  int ok = 1;
  size_t at = 0;
  const size_t end = static_cast<size_t>(size);
  std::vector<BYTE> details;
  // Fewer than 8 bytes left can't hold a record head and are ignored.
  while (at + 2 * sizeof(DWORD) <= end) {
    DWORD head[2];
    // Copied out because a record may start at an address not aligned for DWORD.
    std::memcpy(head, buffer + at, sizeof head);
    at += sizeof head;
    // A record that claims more bytes than are left is cut or corrupt.
    if (head[1] == 0 || head[1] > end - at) return 0;
    details.assign(buffer + at, buffer + at + head[1]);
    MIXERCONTROLDETAILS d;
    d.dwControlID = head[0];
    d.cChannels = 1;
    d.cMultipleItems = 0;
    d.cbDetails = head[1];
    d.paDetails = details.data();
    if (!Check(mixerSetControlDetails(Obj(), &d, kByHandle | MIXER_SETCONTROLDETAILSF_VALUE))) ok = 0;
    at += head[1];
  }
  return ok;
}
