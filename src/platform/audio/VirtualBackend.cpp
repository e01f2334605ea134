// The virtual wave device: a ring of frames between the device thread and a
// clock that the test turns (Advance) or that follows real time (paced).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/audio/AudioBackend.h"
#include "platform/audio/VirtualAudio.h"

namespace audio {

// Simulates a sound device as a ring of bytes with two sides. VirtualBackend is the device
// thread's side: Write fills the ring for playback and Read empties it for capture. The other side
// is the clock, turned by Advance or, on a paced device, by Tick from within backend calls. Both
// work on one VirtualDeviceState under its mutex. The state outlives single openings:
// OpenVirtualBackend resets the per-opening part, and the backend's destructor frees the device
// for the next open. A named device must be registered by Create before it can be opened.
class VirtualDeviceState {
 public:
  explicit VirtualDeviceState(const CVirtualAudioDevice::Options& o) : options(o) {}

  CVirtualAudioDevice::Options options;
  mutable std::mutex mutex;
  bool open = false;
  bool capture = false;
  tWAVEFORMATEX format{};
  std::vector<BYTE> ring;     // nCapacityFrames frames
  // head is the oldest byte and size the number waiting. Both move by whole frames, so dividing
  // size by nBlockAlign leaves no remainder.
  size_t head = 0, size = 0;  // bytes
  // Not cleared by a new opening; nor are overrun, lost, maxQueued and opens.
  std::vector<BYTE> played;
  std::int64_t produced = 0;  // capture frames made since the opening
  std::int64_t overrun = 0;
  std::int64_t lost = 0;   // frames an injected underrun dropped
  bool recording = false;  // capture: between waveInStart and waveInStop
  // Injected: the next device call reports an underrun (the device's own
  // frames are lost), or every call from now on reports the device gone.
  bool xrun = false;
  bool gone = false;
  int writes = 0;
  int queued = 0, maxQueued = 0;
  int opens = 0;
  CVirtualAudioDevice::Source source;
  std::weak_ptr<WaveDevice> device;
  std::vector<BYTE> scratch;

  size_t Capacity() const { return ring.size(); }

  // Under mutex.
  void Push(const BYTE* p, size_t n) {
    // The free space can wrap, so the copy may take two pieces: with capacity 8, head 6 and size
    // 1, four bytes go one to offset 7 and three to offset 0. Room is not checked here; callers
    // limit n to the free space, or waiting data would be overwritten.
    for (size_t i = 0; i < n;) {
      const size_t at = (head + size) % Capacity();
      const size_t k = std::min(n - i, Capacity() - at);
      std::memcpy(ring.data() + at, p + i, k);
      size += k;
      i += k;
    }
  }
  // A null p discards the bytes, as the paced clock does with frames it has played. n must not
  // exceed size.
  void Pop(BYTE* p, size_t n) {
    for (size_t i = 0; i < n;) {
      const size_t k = std::min(n - i, Capacity() - head);
      if (p) std::memcpy(p + i, ring.data() + head, k);
      head = (head + k) % Capacity();
      size -= k;
      i += k;
    }
  }
  // Makes the frames that fit and counts the rest as overrun. With room for 100, a call for 150
  // stores 100, adds 50 to overrun and moves produced on by 150.
  void Produce(long frames) {
    const size_t ba = format.nBlockAlign;
    const long room = static_cast<long>((Capacity() - size) / ba);
    const long k = std::min(frames, room);
    overrun += frames - k;
    if (k > 0) {
      // Starts from silence in case there is no source or it fills only part. 8-bit samples are
      // unsigned with their midpoint at 0x80; wider ones centre on 0.
      scratch.assign(static_cast<size_t>(k) * ba, format.wBitsPerSample == 8 ? 0x80 : 0);
      if (source) source(scratch.data(), static_cast<int>(scratch.size()), produced);
      Push(scratch.data(), scratch.size());
    }
    // Lost frames still pass: the source's clock does not stop for them.
    produced += frames;
  }
};

namespace {

std::mutex g_registryMutex;
// Holds its own reference to each state, so a name can still be opened after its
// CVirtualAudioDevice object is gone.
std::map<std::string, std::shared_ptr<VirtualDeviceState>>& Registry() {
  static auto* r = new std::map<std::string, std::shared_ptr<VirtualDeviceState>>();
  return *r;
}

class VirtualBackend : public Backend {
 public:
  explicit VirtualBackend(std::shared_ptr<VirtualDeviceState> s) : m_s(std::move(s)) {}
  // Marks the device free; otherwise the next open would be refused as busy.
  ~VirtualBackend() override {
    std::lock_guard lk(m_s->mutex);
    m_s->open = false;
    m_s->queued = 0;
  }

  long Write(const BYTE* p, long n) override {
    std::lock_guard lk(m_s->mutex);
    if (const long fault = Fault()) return fault;
    // Removes the frames played by now before the room is measured, so a paced device can accept
    // more.
    Tick();
    const size_t ba = m_s->format.nBlockAlign;
    // Takes only the frames that fit. A full ring gives 0, and the caller has to offer the rest
    // again.
    const long k = std::min<long>(n, static_cast<long>((m_s->Capacity() - m_s->size) / ba));
    if (k > 0) m_s->Push(p, static_cast<size_t>(k) * ba);
    m_nWritten += k;
    return k;
  }

  long Read(BYTE* p, long n) override {
    std::lock_guard lk(m_s->mutex);
    if (const long fault = Fault()) return fault;
    Tick();
    // Frames lost since the last look: an overrun, as ALSA reports it.
    if (m_s->overrun > m_nOverrunSeen) {
      // Reported before frames are handed out; those in the ring stay for a later Read.
      m_nOverrunSeen = m_s->overrun;
      return kXrun;
    }
    const size_t ba = m_s->format.nBlockAlign;
    const long k = std::min<long>(n, static_cast<long>(m_s->size / ba));
    if (k > 0) m_s->Pop(p, static_cast<size_t>(k) * ba);
    return k;
  }

  long Delay(bool) override {
    std::lock_guard lk(m_s->mutex);
    if (const long fault = Fault()) return fault;
    Tick();
    return static_cast<long>(m_s->size / m_s->format.nBlockAlign);
  }

  void Drop() override {
    std::lock_guard lk(m_s->mutex);
    m_s->head = m_s->size = 0;
    // Makes the next Tick take a new starting time, so time before the drop is not charged to the
    // frames that follow.
    m_bClockRunning = false;
  }

  void Pause(bool on) override {
    std::lock_guard lk(m_s->mutex);
    // Settles the time up to now before the state changes. On resuming, Tick does nothing, and the
    // new m_t0 leaves the paused time out.
    Tick();
    m_bPaused = on;
    m_t0 = std::chrono::steady_clock::now();
    m_nClockFrames = 0;
  }

  void Start() override {
    std::lock_guard lk(m_s->mutex);
    // Restarts the clock so that time before the start produces no frames.
    m_bClockRunning = false;
    m_s->recording = true;
  }
  void Stop() override {
    std::lock_guard lk(m_s->mutex);
    m_s->recording = false;
  }

  // Unpaced gives -1, since only Advance moves that clock. Paced gives the length of a period, at
  // least 1 ms: 441 frames at 44100 Hz are 10 ms.
  int PollMs() override {
    if (!m_s->options.bPaced) return -1;
    return std::max(1, static_cast<int>(1000LL * m_s->options.nPeriodFrames / m_s->format.nSamplesPerSec));
  }

  MMRESULT WriteFailure() override {
    std::lock_guard lk(m_s->mutex);
    // Counts from 1 in each opening, so an nFailWriteAt of 0 never matches.
    ++m_s->writes;
    return m_s->writes == m_s->options.nFailWriteAt ? m_s->options.nFailWriteCode : MMSYSERR_NOERROR;
  }

  void NoteQueued(int n) override {
    std::lock_guard lk(m_s->mutex);
    m_s->queued = n;
    m_s->maxQueued = std::max(m_s->maxQueued, n);
  }

  void Attach(std::weak_ptr<WaveDevice> d) override {
    std::lock_guard lk(m_s->mutex);
    // Held weakly, so the state does not keep the device alive; Advance locks it for the length of
    // a call.
    m_s->device = std::move(d);
  }

 private:
  // An injected fault, under the mutex; 0 when none.
  long Fault() {
    // gone outranks xrun and stays set until the next open, while xrun is cleared below and so
    // reported once.
    if (m_s->gone) return kFailed;
    if (!m_s->xrun) return 0;
    m_s->xrun = false;
    m_s->lost += static_cast<std::int64_t>(m_s->size / m_s->format.nBlockAlign);
    m_s->head = m_s->size = 0;
    return kXrun;
  }

  // Paced: moves the clock on by the real time elapsed. Under the mutex.
  void Tick() {
    if (!m_s->options.bPaced || m_bPaused) return;
    const auto now = std::chrono::steady_clock::now();
    // The first call after a stop only notes the time; frames move from the next one on.
    if (!m_bClockRunning) {
      m_bClockRunning = true;
      m_t0 = now;
      m_nClockFrames = 0;
      return;
    }
    // Worked out from the whole time since m_t0, so rounding does not add up over many short
    // ticks. At 44100 Hz, 10,000 µs make 441 frames due; if 400 were already counted, step is 41.
    const std::int64_t due = std::chrono::duration_cast<std::chrono::microseconds>(now - m_t0).count() *
                             m_s->format.nSamplesPerSec / 1000000;
    const long step = static_cast<long>(due - m_nClockFrames);
    if (step <= 0) return;
    m_nClockFrames = due;
    const size_t ba = m_s->format.nBlockAlign;
    if (m_s->capture) {
      // Time that passes while not recording is used up without making frames.
      if (m_s->recording) m_s->Produce(step);
    } else {
      const size_t k = std::min(m_s->size, static_cast<size_t>(step) * ba);
      m_s->Pop(nullptr, k);
      // A device that ran dry starts its clock again with the next frames.
      if (m_s->size == 0) m_bClockRunning = false;
    }
  }

  std::shared_ptr<VirtualDeviceState> m_s;
  std::int64_t m_nOverrunSeen = 0;
  std::int64_t m_nWritten = 0;
  bool m_bPaused = false;
  bool m_bClockRunning = false;
  std::chrono::steady_clock::time_point m_t0{};
  std::int64_t m_nClockFrames = 0;
};

}  // namespace

MMRESULT OpenVirtualBackend(const std::string& name, bool bCapture, const tWAVEFORMATEX& fmt,
                            std::unique_ptr<Backend>& out, std::string& detail) {
  std::shared_ptr<VirtualDeviceState> s;
  // Plain "virtual" gets a paced state of its own outside the registry, so such opens do not block
  // one another. At 44100 Hz it has periods of 441 frames and a ring of 1764, about 40 ms.
  if (name == "virtual") {
    CVirtualAudioDevice::Options o;
    o.bPaced = true;
    o.nPeriodFrames = std::max<int>(64, static_cast<int>(fmt.nSamplesPerSec / 100));
    o.nCapacityFrames = o.nPeriodFrames * 4;
    s = std::make_shared<VirtualDeviceState>(o);
  } else {
    std::lock_guard lk(g_registryMutex);
    // Skips the eight characters of "virtual:" to get the key that Create stored.
    auto it = Registry().find(name.substr(8));
    if (it == Registry().end()) {
      detail = "no such virtual device";
      return MMSYSERR_BADDEVICEID;
    }
    s = it->second;
  }
  std::lock_guard lk(s->mutex);
  // The refusals come before any change, so a failed open leaves a running one untouched and is
  // not counted in opens.
  if (s->options.nFailOpen != MMSYSERR_NOERROR) {
    detail = "open refused (injected)";
    return s->options.nFailOpen;
  }
  if (s->open) {
    detail = "device busy";
    return MMSYSERR_ALLOCATED;
  }
  s->open = true;
  s->capture = bCapture;
  s->format = fmt;
  // Sized anew for each format, with at least one frame because Push and Pop take remainders by
  // the capacity.
  s->ring.assign(static_cast<size_t>(std::max(1, s->options.nCapacityFrames)) * fmt.nBlockAlign, 0);
  s->head = s->size = 0;
  s->produced = 0;
  s->recording = false;
  // Faults injected before an open are dropped here, so a test has to inject them after opening.
  s->xrun = s->gone = false;
  s->writes = 0;
  s->queued = 0;
  s->opens++;
  out = std::make_unique<VirtualBackend>(s);
  return MMSYSERR_NOERROR;
}

}  // namespace audio

using audio::VirtualDeviceState;

// Making a name again swaps the registry entry; a backend already open keeps the old state through
// its own reference.
std::shared_ptr<CVirtualAudioDevice> CVirtualAudioDevice::Create(const std::string& name,
                                                                 const Options& options) {
  std::shared_ptr<CVirtualAudioDevice> d(new CVirtualAudioDevice());
  d->m_pState = std::make_shared<VirtualDeviceState>(options);
  d->m_name = "virtual:" + name;
  {
    std::lock_guard lk(audio::g_registryMutex);
    audio::Registry()[name] = d->m_pState;
  }
  d->m_nId = AudioDeviceIdFromName(d->m_name);
  return d;
}

CVirtualAudioDevice::~CVirtualAudioDevice() = default;

// The mutex is released around each KickAndWait, because the device thread needs it for its calls
// into the backend.
int CVirtualAudioDevice::Advance(int nFrames) {
  std::shared_ptr<audio::WaveDevice> device;
  {
    std::lock_guard lk(m_pState->mutex);
    device = m_pState->device.lock();
    if (!m_pState->open) return 0;
  }
  // The device thread first does all it can (writes what was queued), so
  // the frames consumed do not depend on how fast it ran before.
  audio::KickAndWait(device);
  int moved = 0;
  {
    std::lock_guard lk(m_pState->mutex);
    VirtualDeviceState& s = *m_pState;
    // Checked again because the device may have closed while the mutex was free. Advance(0) ends
    // here, after the first kick has let the device thread run.
    if (!s.open || nFrames <= 0) return 0;
    if (s.capture) {
      if (!s.recording) return 0;
      s.Produce(nFrames);
      // Frames lost to a full ring count as moved too.
      moved = nFrames;
    } else {
      const size_t ba = s.format.nBlockAlign;
      // With 300 frames waiting, Advance(441) plays 300 and returns 300.
      const size_t k = std::min(s.size, static_cast<size_t>(nFrames) * ba);
      const size_t at = s.played.size();
      s.played.resize(at + k);
      s.Pop(s.played.data() + at, k);
      moved = static_cast<int>(k / ba);
    }
  }
  audio::KickAndWait(device);
  return moved;
}

// The source is called from Produce with this mutex held, so it must not call the device's own
// methods that lock it.
void CVirtualAudioDevice::SetSource(Source source) {
  std::lock_guard lk(m_pState->mutex);
  m_pState->source = std::move(source);
}

bool CVirtualAudioDevice::IsOpen() const {
  std::lock_guard lk(m_pState->mutex);
  return m_pState->open;
}
tWAVEFORMATEX CVirtualAudioDevice::Format() const {
  std::lock_guard lk(m_pState->mutex);
  return m_pState->format;
}
std::vector<BYTE> CVirtualAudioDevice::Played() const {
  std::lock_guard lk(m_pState->mutex);
  return m_pState->played;
}
int CVirtualAudioDevice::QueuedHeaders() const {
  std::lock_guard lk(m_pState->mutex);
  return m_pState->queued;
}
int CVirtualAudioDevice::MaxQueuedHeaders() const {
  std::lock_guard lk(m_pState->mutex);
  return m_pState->maxQueued;
}
std::int64_t CVirtualAudioDevice::OverrunFrames() const {
  std::lock_guard lk(m_pState->mutex);
  return m_pState->overrun;
}
int CVirtualAudioDevice::Opens() const {
  std::lock_guard lk(m_pState->mutex);
  return m_pState->opens;
}

// Only sets a flag; the frames are dropped at the backend's next Write, Read or Delay, through
// Fault.
void CVirtualAudioDevice::InjectUnderrun() {
  std::lock_guard lk(m_pState->mutex);
  m_pState->xrun = true;
}
void CVirtualAudioDevice::InjectFailure() {
  std::lock_guard lk(m_pState->mutex);
  m_pState->gone = true;
}
std::int64_t CVirtualAudioDevice::LostFrames() const {
  std::lock_guard lk(m_pState->mutex);
  return m_pState->lost;
}
