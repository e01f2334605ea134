// The virtual audio device and mixer: wave devices whose clock the caller
// turns (Advance), with error injection, for tests; and a paced variant that
// keeps real time for demos without a sound card.
//
// Threads: Advance and the inspection calls come from the test's thread;
// Advance blocks until the device thread has consumed (or produced) the
// frames and fired every callback that follows from them, so a test sees a
// deterministic order without sleeping. Create allocates; Advance does not.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/Audio.h"

namespace audio {
class VirtualDeviceState;
}

class CVirtualAudioDevice {
 public:
  struct Options {
    // Frames the device itself buffers (written but not yet played, or
    // recorded but not yet handed out).
    int nCapacityFrames = 4096;
    // Non-zero: every open fails with this code.
    MMRESULT nFailOpen = MMSYSERR_NOERROR;
    // ≥ 1: the n-th waveOutWrite / waveInAddBuffer of an opening fails with
    // nFailWriteCode (later ones succeed).
    int nFailWriteAt = 0;
    MMRESULT nFailWriteCode = MMSYSERR_ERROR;
    // Real time: the device thread consumes or produces a period every
    // period's worth of wall-clock time.
    bool bPaced = false;
    int nPeriodFrames = 441;
  };

  // Makes a device reachable as "virtual:NAME" (the id it returns). A name
  // made again replaces the earlier device for later opens.
  static std::shared_ptr<CVirtualAudioDevice> Create(const std::string& name, const Options& options);
  static std::shared_ptr<CVirtualAudioDevice> Create(const std::string& name) {
    return Create(name, Options());
  }
  ~CVirtualAudioDevice();

  UINT DeviceId() const { return m_nId; }
  const std::string& Name() const { return m_name; }

  // Playback: plays up to nFrames of what was written (fewer when less is
  // waiting); capture: records nFrames from the source (frames that find no
  // room in the device's buffer are lost and counted). Returns the frames
  // moved. Fires the callbacks on the device thread before returning. No-op
  // (0) while nothing is open.
  int Advance(int nFrames);

  // Capture source: fills bytes of the next frames (the frame offset counts
  // from the opening). Default: silence.
  using Source = std::function<void(BYTE* p, int nBytes, std::int64_t nFrameOffset)>;
  void SetSource(Source source);

  bool IsOpen() const;
  tWAVEFORMATEX Format() const;
  // Bytes played since the device was made (playback), in order.
  std::vector<BYTE> Played() const;
  // Headers queued now and the most ever queued at once.
  int QueuedHeaders() const;
  int MaxQueuedHeaders() const;
  // Capture frames lost because the device's buffer was full.
  std::int64_t OverrunFrames() const;
  int Opens() const;

  // Faults, seen by the device thread at its next step (Advance(0) runs
  // it): an underrun that drops the frames the device holds (counted in
  // LostFrames), or a device that has gone away for the rest of the opening.
  void InjectUnderrun();
  void InjectFailure();
  std::int64_t LostFrames() const;

 private:
  friend class audio::VirtualDeviceState;
  CVirtualAudioDevice() = default;
  std::shared_ptr<audio::VirtualDeviceState> m_pState;
  UINT m_nId = 0;
  std::string m_name;
};

// A virtual mixer for tests: destinations with their source lines and
// controls, addressed as the mixer calls address them.
struct VirtualMixerControl {
  DWORD dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
  std::string name;
  LONG lMinimum = 0;
  LONG lMaximum = 65535;
  int nChannels = 1;
  int nItems = 0;             // multiple-item controls (a recording selection)
  std::vector<DWORD> values;  // channels × max(1, items); sized on registration
  DWORD dwControlID = 0;      // assigned on registration
};

struct VirtualMixerLine {
  DWORD dwComponentType = 0;
  std::string shortName;
  std::string name;
  int nChannels = 2;
  std::vector<VirtualMixerControl> controls;
  std::vector<VirtualMixerLine> sources;  // for destinations
};

struct VirtualMixer {
  std::string name = "Virtual mixer";
  std::vector<VirtualMixerLine> destinations;
  // Refuse every control write (a mixer whose writes fail).
  bool bFailWrites = false;
};

// Registers a mixer; returns its mixer device id. Control ids are assigned
// in order, starting at 1. Any thread.
UINT RegisterVirtualMixer(const VirtualMixer& mixer);
// The values of one control of a registered mixer now.
std::vector<DWORD> VirtualMixerValues(UINT uMxId, DWORD dwControlID);
