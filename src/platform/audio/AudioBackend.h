// Inside the audio layer: the stream behind one open wave device, which the
// device thread drives, and the factories of the ALSA and virtual streams.
#pragma once

#include <memory>
#include <string>

#include "platform/audio/Audio.h"

namespace audio {

// Results of Write/Read/Delay below zero.
inline constexpr long kXrun = -1;    // underrun or overrun, already recovered from
inline constexpr long kFailed = -2;  // the device is gone; nothing more will play

// Every call comes from the device thread, without the layer's lock.
class Backend {
 public:
  virtual ~Backend() = default;
  // Playback: hands up to n frames to the device; may block about a period.
  // Returns the frames taken (0: the device is full now), or kXrun/kFailed.
  virtual long Write(const BYTE* p, long n) = 0;
  // Capture: takes up to n frames; 0 when none are waiting now.
  virtual long Read(BYTE* p, long n) = 0;
  // Playback: frames handed over and not yet heard. bAllWritten: nothing
  // more is waiting to be written, so a device that waits for a fill level
  // before it starts should start now.
  virtual long Delay(bool bAllWritten) = 0;
  // Discards what the device holds and makes it ready again.
  virtual void Drop() = 0;
  virtual void Pause(bool bOn) = 0;
  // Capture: starts or stops recording.
  virtual void Start() {}
  virtual void Stop() {}
  // Milliseconds the device thread waits before trying again when it cannot
  // progress; −1: until it is woken (by a queue call or the virtual clock).
  virtual int PollMs() = 0;
  // Non-zero: the code this write (or add-buffer) fails with (error injection).
  virtual MMRESULT WriteFailure() { return MMSYSERR_NOERROR; }
  // The queue now holds n headers (the virtual device records the most).
  virtual void NoteQueued(int n) {}
  // A device thread wakes for the virtual clock: set by the layer.
  virtual void Attach(std::weak_ptr<class WaveDevice> device) {}
  // Playback: the device takes frames as fast as they come (no clock paces
  // it: the null and file devices).
  virtual bool TakesAtOnce() const { return false; }
};

// Opens the ALSA PCM `name` (an ALSA name, or "null", "file:PATH",
// "infile:PATH" from an in-memory configuration). On failure returns the
// code and sets detail to ALSA's reason; file:PATH refuses to record and
// infile:PATH to play; a default device without any sound card is
// MMSYSERR_NODRIVER, "no sound card was found".
MMRESULT OpenAlsaBackend(const std::string& name, bool bCapture, const tWAVEFORMATEX& fmt,
                         std::unique_ptr<Backend>& out, std::string& detail);
// Opens "virtual" (paced) or "virtual:NAME" (a registered device).
MMRESULT OpenVirtualBackend(const std::string& name, bool bCapture, const tWAVEFORMATEX& fmt,
                            std::unique_ptr<Backend>& out, std::string& detail);

// The text of a code, with the calling thread's last failure detail.
MMRESULT GetErrorText(MMRESULT code, char* text, UINT cch);
// Records a failure detail for the next GetErrorText on this thread.
void SetMixerError(MMRESULT code, const std::string& detail);

// Wakes the device thread and blocks until it has done all it can.
void KickAndWait(const std::shared_ptr<class WaveDevice>& device);

}  // namespace audio
