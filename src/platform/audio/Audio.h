// The multimedia audio interface the devices are written against: wave-out,
// wave-in and mixer calls with their records, callbacks and result codes,
// over ALSA (real devices) or a virtual device (tests, demos without a card).
//
// Threads: every call may be made from any thread except where it says so.
// Each open wave device has a device thread of its own; the open's callback
// runs on it (WOM_DONE, WIM_DATA, ...), never while the layer holds its own
// lock, so a callback may take the caller's locks. Open, close, reset and
// stop block until the device thread has done them; write and add-buffer
// only queue. Opening allocates (the device thread, ALSA's state); the
// queue calls allocate nothing beyond the queue's growth.
//
// Device ids: WAVE_MAPPER (−1) is ALSA's "default"; 0 … N−1 are the PCM
// name hints of ALSA in order; AudioDeviceIdFromName gives ids for names
// ("hw:0", "null", "file:PATH", "infile:PATH", "virtual", "virtual:NAME").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/Types.h"
#include "platform/wavefile/WaveHeader.h"

using MMRESULT = UINT;
using DWORD_PTR = std::uintptr_t;
using UINT_PTR = std::uintptr_t;

struct HWAVEOUT__;
struct HWAVEIN__;
struct HMIXER__;
using HWAVEOUT = HWAVEOUT__*;
using HWAVEIN = HWAVEIN__*;
using HMIXER = HMIXER__*;

inline constexpr UINT WAVE_MAPPER = static_cast<UINT>(-1);

// Result codes.
inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;
inline constexpr MMRESULT MIXERR_INVALLINE = 1024;
inline constexpr MMRESULT MIXERR_INVALCONTROL = 1025;
inline constexpr MMRESULT MIXERR_INVALVALUE = 1026;

// Callback messages and open flags.
inline constexpr UINT WOM_OPEN = 0x3BB;
inline constexpr UINT WOM_CLOSE = 0x3BC;
inline constexpr UINT WOM_DONE = 0x3BD;
inline constexpr UINT WIM_OPEN = 0x3BE;
inline constexpr UINT WIM_CLOSE = 0x3BF;
inline constexpr UINT WIM_DATA = 0x3C0;
inline constexpr DWORD CALLBACK_NULL = 0x00000000;
inline constexpr DWORD CALLBACK_FUNCTION = 0x00030000;
inline constexpr DWORD WAVE_FORMAT_QUERY = 0x0001;
inline constexpr DWORD WAVE_ALLOWSYNC = 0x0002;

// Header flags.
inline constexpr DWORD WHDR_DONE = 0x01;
inline constexpr DWORD WHDR_PREPARED = 0x02;
inline constexpr DWORD WHDR_INQUEUE = 0x10;

// One block of frames handed to a device. A natural layout: nothing stores it.
struct WAVEHDR {
  char* lpData = nullptr;
  DWORD dwBufferLength = 0;   // bytes
  DWORD dwBytesRecorded = 0;  // bytes (capture: filled by the device)
  DWORD_PTR dwUser = 0;       // the owner's; the layer never touches it
  DWORD dwFlags = 0;
  DWORD dwLoops = 0;
  WAVEHDR* lpNext = nullptr;
  DWORD_PTR reserved = 0;
};
using LPWAVEHDR = WAVEHDR*;

// hdrvr, message, the open's instance value, message parameters (the header
// for WOM_DONE and WIM_DATA).
using WAVEOUTPROC = void (*)(HWAVEOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);
using WAVEINPROC = void (*)(HWAVEIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

// Playback. dwCallback is a WAVEOUTPROC cast to DWORD_PTR (CALLBACK_FUNCTION)
// or 0 (CALLBACK_NULL). Open fails with BADDEVICEID (no such device),
// ALLOCATED (busy), BADFORMAT (not PCM 8/16-bit at that exact rate) or ERROR.
MMRESULT waveOutOpen(HWAVEOUT* phwo, UINT uDeviceID, const tWAVEFORMATEX* pwfx, DWORD_PTR dwCallback,
                     DWORD_PTR dwInstance, DWORD fdwOpen);
// STILLPLAYING while headers are queued (reset first).
MMRESULT waveOutClose(HWAVEOUT hwo);
MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
// Queues a prepared header; WOM_DONE follows once its frames have played.
MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveOutPause(HWAVEOUT hwo);
MMRESULT waveOutRestart(HWAVEOUT hwo);
// Stops, and returns every queued header in order with WOM_DONE, before it
// returns. On the device thread itself (from a callback) it does so inline.
MMRESULT waveOutReset(HWAVEOUT hwo);
// Text of a code; after a failing open, also the device's name and ALSA's
// reason. Any thread; the detail is the calling thread's last failure.
MMRESULT waveOutGetErrorText(MMRESULT mmrError, char* pszText, UINT cchText);
// This layer's own: whether the device plays in real time (FALSE: it takes
// frames as fast as they come, as the null and file devices do).
MMRESULT waveOutGetPacing(HWAVEOUT hwo, BOOL* pbPaced);
UINT waveOutGetNumDevs();

// Recording: the same conventions; WIM_DATA returns a header with
// dwBytesRecorded set (whole frames).
MMRESULT waveInOpen(HWAVEIN* phwi, UINT uDeviceID, const tWAVEFORMATEX* pwfx, DWORD_PTR dwCallback,
                    DWORD_PTR dwInstance, DWORD fdwOpen);
MMRESULT waveInClose(HWAVEIN hwi);
MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveInStart(HWAVEIN hwi);
// Returns the header being filled (with what it holds); the rest stay queued.
MMRESULT waveInStop(HWAVEIN hwi);
// Stops and returns every header in order with WIM_DATA before it returns.
MMRESULT waveInReset(HWAVEIN hwi);
MMRESULT waveInGetErrorText(MMRESULT mmrError, char* pszText, UINT cchText);
UINT waveInGetNumDevs();
// This layer's own: how often the device lost frames since it was opened
// (its buffer overran while no block was queued to take them).
MMRESULT waveInGetOverruns(HWAVEIN hwi, UINT* pCount);

// --- Device names (this layer's own). ---
struct AudioDeviceInfo {
  std::string name;         // what device= and AudioDeviceIdFromName take
  std::string description;  // one line
};
// The devices of the id range 0 … N−1 (ALSA's PCM hints for that direction).
// May block briefly while ALSA reads its configuration.
std::vector<AudioDeviceInfo> AudioListDevices(bool bCapture);
// An id for a device name: "" or "default" → WAVE_MAPPER; digits → that id;
// any other name gets an id of its own that the open calls resolve to it.
UINT AudioDeviceIdFromName(const std::string& name);
// The name an id resolves to ("default" for WAVE_MAPPER).
std::string AudioDeviceName(UINT uDeviceID, bool bCapture);
// Whether a device name can be opened in that direction as far as the name
// tells: file:PATH only plays, infile:PATH only records, from a file of raw
// frames (not a folder, nor a wave file, whose header would be recorded as
// frames). False with the reason; the opens refuse the same.
bool AudioCheckDeviceName(const std::string& name, bool bCapture, std::string& why);
// Whether the system has a sound card at all (ALSA knows one); the default
// device fails to open without one (MMSYSERR_NODRIVER, "no sound card was
// found") unless a sound server stands in.
bool AudioHasSoundCard();

// --- Mixer. ---
inline constexpr DWORD MIXER_OBJECTF_HANDLE = 0x80000000u;
inline constexpr DWORD MIXER_OBJECTF_MIXER = 0x00000000u;
inline constexpr DWORD MIXER_OBJECTF_HMIXER = MIXER_OBJECTF_HANDLE | MIXER_OBJECTF_MIXER;
inline constexpr DWORD MIXER_GETLINEINFOF_DESTINATION = 0;
inline constexpr DWORD MIXER_GETLINEINFOF_SOURCE = 1;
inline constexpr DWORD MIXER_GETLINEINFOF_LINEID = 2;
inline constexpr DWORD MIXER_GETLINEINFOF_COMPONENTTYPE = 3;
inline constexpr DWORD MIXER_GETLINECONTROLSF_ALL = 0;
inline constexpr DWORD MIXER_GETLINECONTROLSF_ONEBYID = 1;
inline constexpr DWORD MIXER_GETLINECONTROLSF_ONEBYTYPE = 2;
inline constexpr DWORD MIXER_GETCONTROLDETAILSF_VALUE = 0;
inline constexpr DWORD MIXER_SETCONTROLDETAILSF_VALUE = 0;

inline constexpr DWORD MIXERLINE_COMPONENTTYPE_DST_SPEAKERS = 4;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_DST_WAVEIN = 7;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_LINE = 0x1002;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE = 0x1003;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER = 0x1004;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT = 0x1008;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_ANALOG = 0x100A;

inline constexpr DWORD MIXERCONTROL_CONTROLTYPE_MUTE = 0x20010002;
inline constexpr DWORD MIXERCONTROL_CONTROLTYPE_VOLUME = 0x50030001;
inline constexpr DWORD MIXERCONTROL_CONTROLTYPE_MIXER = 0x71010001;
inline constexpr DWORD MIXERCONTROL_CONTROLF_UNIFORM = 0x1;
inline constexpr DWORD MIXERCONTROL_CONTROLF_MULTIPLE = 0x2;

struct MIXERCAPS {
  WORD wMid = 0;
  WORD wPid = 0;
  DWORD vDriverVersion = 0;
  char szPname[32] = {};
  DWORD fdwSupport = 0;
  DWORD cDestinations = 0;
};

struct MIXERLINE {
  DWORD cbStruct = sizeof(MIXERLINE);
  DWORD dwDestination = 0;
  DWORD dwSource = 0;
  DWORD dwLineID = 0;
  DWORD fdwLine = 0;
  DWORD_PTR dwUser = 0;
  DWORD dwComponentType = 0;
  DWORD cChannels = 0;
  DWORD cConnections = 0;  // a destination's sources
  DWORD cControls = 0;
  char szShortName[16] = {};
  char szName[64] = {};
  struct {
    DWORD dwType = 0;
    DWORD dwDeviceID = 0;
    WORD wMid = 0;
    WORD wPid = 0;
    DWORD vDriverVersion = 0;
    char szPname[32] = {};
  } Target;
};

struct MIXERCONTROL {
  DWORD cbStruct = sizeof(MIXERCONTROL);
  DWORD dwControlID = 0;
  DWORD dwControlType = 0;
  DWORD fdwControl = 0;
  DWORD cMultipleItems = 0;
  char szShortName[16] = {};
  char szName[64] = {};
  struct {
    LONG lMinimum = 0;
    LONG lMaximum = 0;
    DWORD dwReserved[4] = {};
  } Bounds;
  struct {
    DWORD cSteps = 0;
    DWORD dwReserved[5] = {};
  } Metrics;
};

struct MIXERLINECONTROLS {
  DWORD cbStruct = sizeof(MIXERLINECONTROLS);
  DWORD dwLineID = 0;
  DWORD dwControlIDOrType = 0;  // ONEBYID: the id; ONEBYTYPE: the type
  DWORD cControls = 0;
  DWORD cbmxctrl = sizeof(MIXERCONTROL);
  MIXERCONTROL* pamxctrl = nullptr;
};

// Values are 4 bytes each, channel by channel and item by item; a request of
// cbDetails × cChannels × max(1, cMultipleItems) bytes reads or writes that
// many bytes of the control's values (the rest of a larger read is zero).
struct MIXERCONTROLDETAILS {
  DWORD cbStruct = sizeof(MIXERCONTROLDETAILS);
  DWORD dwControlID = 0;
  DWORD cChannels = 0;
  DWORD cMultipleItems = 0;
  DWORD cbDetails = 0;
  void* paDetails = nullptr;
};

struct MIXERCONTROLDETAILS_BOOLEAN {
  LONG fValue;
};
struct MIXERCONTROLDETAILS_UNSIGNED {
  DWORD dwValue;
};

UINT mixerGetNumDevs();
MMRESULT mixerGetDevCaps(UINT_PTR uMxId, MIXERCAPS* pmxcaps, UINT cbmxcaps);
MMRESULT mixerOpen(HMIXER* phmx, UINT uMxId, DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen);
MMRESULT mixerClose(HMIXER hmx);
// hmxobj is the HMIXER cast to UINT_PTR (with MIXER_OBJECTF_HMIXER) or a
// device id.
MMRESULT mixerGetLineInfo(UINT_PTR hmxobj, MIXERLINE* pmxl, DWORD fdwInfo);
MMRESULT mixerGetLineControls(UINT_PTR hmxobj, MIXERLINECONTROLS* pmxlc, DWORD fdwControls);
MMRESULT mixerGetControlDetails(UINT_PTR hmxobj, MIXERCONTROLDETAILS* pmxcd, DWORD fdwDetails);
MMRESULT mixerSetControlDetails(UINT_PTR hmxobj, MIXERCONTROLDETAILS* pmxcd, DWORD fdwDetails);
MMRESULT mixerGetErrorText(MMRESULT mmrError, char* pszText, UINT cchText);
