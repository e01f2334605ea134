// The wave-out and wave-in calls over a device thread per open device. The
// thread owns the backend: it writes queued headers, decides when a header
// has been heard (frames written − delay past its end) or filled, and fires
// the callbacks with the layer's lock released.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/audio/AudioBackend.h"

namespace audio {

namespace {
// The last failure recorded on this thread. A later success does not clear it, so GetErrorText
// adds the detail only when the code it is asked about equals t_lastCode.
thread_local MMRESULT t_lastCode = MMSYSERR_NOERROR;
thread_local std::string t_lastDetail;

void SetLastError(MMRESULT code, const std::string& detail) {
  t_lastCode = code;
  t_lastDetail = detail;
}

// The names that ids at and above kNamedBase resolve to.
constexpr UINT kNamedBase = 0x10000;
std::mutex g_namesMutex;
// Index i holds the name behind id kNamedBase + i. Entries are only ever appended, so an id once
// given keeps its name. g_namesMutex guards the list.
std::vector<std::string>& Names() {
  static auto* names = new std::vector<std::string>();  // never destroyed: device threads may outlive exit
  return *names;
}
}  // namespace

// One open device: callers change the queue and the request flags under m_mutex and wake the
// thread, and Run acts on them. Only the device thread takes headers off the queue, so a header
// pointer it holds stays queued while it releases the lock for a slow backend call. Calls that
// must block raise a request counter and wait on m_done until the thread's matching done counter
// catches up, or until m_bEnded.
class WaveDevice : public std::enable_shared_from_this<WaveDevice> {
 public:
  WaveDevice(bool bCapture, std::unique_ptr<Backend> backend, const tWAVEFORMATEX& fmt, DWORD_PTR callback,
             DWORD_PTR instance)
      : m_bCapture(bCapture),
        m_pBackend(std::move(backend)),
        m_nBlockAlign(fmt.nBlockAlign),
        m_pfnCallback(callback),
        m_nInstance(instance) {}

  // Separate from the constructor because weak_from_this is empty until a shared_ptr owns the
  // object. The thread captures a plain this; the entry in Handles() keeps the object alive, and
  // CloseDevice removes it only after the thread has been joined.
  void StartThread() {
    m_pBackend->Attach(weak_from_this());
    m_thread = std::thread([this] { Run(); });
  }

  // The object's address serves as the handle. Calls look it up in Handles() before using it, so a
  // closed handle is reported as invalid instead of being dereferenced.
  void* Handle() { return this; }
  bool TakesAtOnce() const { return !m_bCapture && m_pBackend->TakesAtOnce(); }
  // Tells whether the caller is inside a callback. Blocking calls ask this first, because the
  // device thread waiting on m_done would wait for itself.
  bool OnDeviceThread() const { return std::this_thread::get_id() == m_threadId.load(); }

  // Adds a header for the device thread and returns without waiting. On any refusal the header's
  // flags stay as they were and it is not queued, so no callback follows for it.
  MMRESULT Enqueue(WAVEHDR* h) {
    if (h == nullptr) return MMSYSERR_INVALPARAM;
    if (!(h->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    std::lock_guard lk(m_mutex);
    // Read under the lock because Finish clears the flag on the device thread. It also keeps one
    // header from standing in the queue twice.
    if (h->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    // A device that went away takes nothing more: its owner must not wait
    // for blocks that will never come back.
    if (m_bFailed) {
      SetLastError(MMSYSERR_NODRIVER, "the device has gone away");
      return MMSYSERR_NODRIVER;
    }
    if (const MMRESULT fail = m_pBackend->WriteFailure()) return fail;
    h->dwFlags = (h->dwFlags | WHDR_INQUEUE) & ~WHDR_DONE;
    if (m_bCapture) h->dwBytesRecorded = 0;
    // Whole frames only: 1766 bytes at a block align of 4 count as 441 frames, and the last 2
    // bytes are ignored. StepOut and StepIn divide the same way, so the ends stored here match
    // what they move.
    const long frames = m_nBlockAlign ? static_cast<long>(h->dwBufferLength / m_nBlockAlign) : 0;
    m_nQueuedEnd += frames;
    // Two blocks of 441 frames queued after a reset get the ends 441 and 882. RetirePlayed
    // compares these with m_nPlayed.
    h->reserved = static_cast<DWORD_PTR>(m_nQueuedEnd);  // the header's end, in frames since the reset
    m_queue.push_back(h);
    m_pBackend->NoteQueued(static_cast<int>(m_queue.size()));
    Wake();
    return MMSYSERR_NOERROR;
  }

  MMRESULT Unprepare(WAVEHDR* h) {
    std::lock_guard lk(m_mutex);
    if (h->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    h->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
  }

  // Only records the wish. StepOut passes it to the backend on its next pass, so the call may
  // return before the device has paused.
  void SetPaused(bool bOn) {
    std::lock_guard lk(m_mutex);
    m_bPaused = bOn;
    Wake();
  }

  // A start only sets the flag. A stop is also counted in m_nStopRequest, and Run answers it after
  // it has stopped the backend and delivered the partly filled header, so that header's WIM_DATA
  // comes before the caller goes on.
  void SetStarted(bool bOn) {
    std::unique_lock lk(m_mutex);
    m_bStarted = bOn;
    if (!bOn) {
      m_nStopRequest++;
      Wake();
      if (!OnDeviceThread()) m_done.wait(lk, [&] { return m_nStopDone >= m_nStopRequest || m_bEnded; });
    }
    Wake();
  }

  // Every header back, in order, before returning.
  void Reset() {
    std::unique_lock lk(m_mutex);
    // A callback performs the reset itself, since it is already on the thread that would have to
    // serve the request.
    if (OnDeviceThread()) {
      DoReset(lk);
      return;
    }
    const std::uint64_t mine = ++m_nResetRequest;
    Wake();
    // The callbacks for the returned headers run during this wait, so the caller must not hold a
    // lock that its callback takes.
    m_done.wait(lk, [&] { return m_nResetDone >= mine || m_bEnded; });
  }

  MMRESULT Close() {
    {
      std::lock_guard lk(m_mutex);
      // Refuses instead of returning the headers: the owner has to reset first, or wait until the
      // last one has come back.
      if (!m_queue.empty()) return WAVERR_STILLPLAYING;
      if (OnDeviceThread()) return MMSYSERR_INVALPARAM;  // a callback cannot end its own thread
      m_bClosing = true;
      Wake();
    }
    // The lock is released by now because Run needs it to leave its loop. The join also waits for
    // a callback still running and for the close callback, so a caller holding a lock they need
    // would hang here.
    if (m_thread.joinable()) m_thread.join();
    return MMSYSERR_NOERROR;
  }

  UINT Overruns() {
    std::lock_guard lk(m_mutex);
    return m_nOverruns;
  }

  // Numbers this kick and waits until Run has completed a pass that began after it and found
  // nothing left to move. By then the callbacks that followed from the kick have returned.
  // m_bEnded lets the waiter go when the device closes meanwhile.
  void KickAndWait() {
    std::unique_lock lk(m_mutex);
    const std::uint64_t mine = ++m_nKick;
    Wake();
    if (OnDeviceThread()) return;
    m_done.wait(lk, [&] { return m_nProcessed >= mine || m_bEnded; });
  }

 private:
  void Callback(UINT msg, DWORD_PTR p1) {
    if (m_pfnCallback == 0) return;
    if (m_bCapture)
      reinterpret_cast<WAVEINPROC>(m_pfnCallback)(static_cast<HWAVEIN>(Handle()), msg, m_nInstance, p1, 0);
    else
      reinterpret_cast<WAVEOUTPROC>(m_pfnCallback)(static_cast<HWAVEOUT>(Handle()), msg, m_nInstance, p1, 0);
  }

  // Hands the finished headers to the callback with the lock released.
  void Deliver(std::unique_lock<std::mutex>& lk, std::vector<WAVEHDR*>& done) {
    if (done.empty()) return;
    // Reported before the callbacks, which may queue new headers and report a higher count of
    // their own.
    m_pBackend->NoteQueued(static_cast<int>(m_queue.size()));
    // Swapping trades the two buffers instead of copying, so both keep their reserved room and the
    // steady flow of headers allocates nothing.
    m_delivering.swap(done);
    done.clear();
    lk.unlock();
    for (WAVEHDR* h : m_delivering)
      Callback(m_bCapture ? WIM_DATA : WOM_DONE, reinterpret_cast<DWORD_PTR>(h));
    m_delivering.clear();
    lk.lock();
  }

  // WHDR_PREPARED stays set, so the owner can queue the same header again, even from the callback,
  // without preparing it anew.
  void Finish(WAVEHDR* h, std::vector<WAVEHDR*>& done) {
    h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    done.push_back(h);
  }

  // Empties the device and the queue and starts the frame counts again from 0. Recording is left
  // stopped, so capture needs a new start afterwards. m_bFailed is kept: a device that has gone
  // stays gone until it is closed.
  void DoReset(std::unique_lock<std::mutex>& lk) {
    std::vector<WAVEHDR*> done;
    lk.unlock();
    // The backend drops its frames before any header goes back to its owner. Headers queued during
    // this unlocked call are returned by the loop below as well.
    m_pBackend->Drop();
    lk.lock();
    while (!m_queue.empty()) {
      Finish(m_queue.front(), done);
      m_queue.pop_front();
    }
    m_nWritten = m_nPlayed = m_nQueuedEnd = 0;
    m_nWriteIndex = 0;
    m_nWriteOffset = 0;
    m_bStarted = m_bBackendStarted = false;
    Deliver(lk, done);
  }

  // Headers whose frames have been heard. Under the lock.
  void RetirePlayed(std::vector<WAVEHDR*>& done) {
    // Only completely written headers may leave, hence the check on m_nWriteIndex. With ends 441
    // and 882, 882 frames written and a delay of 300, m_nPlayed is 582: the first header goes, the
    // second stays, and m_nWriteIndex drops from 2 to 1 because the queue has shifted.
    while (!m_queue.empty() && m_nWriteIndex > 0 &&
           static_cast<std::int64_t>(m_queue.front()->reserved) <= m_nPlayed) {
      Finish(m_queue.front(), done);
      m_queue.pop_front();
      m_nWriteIndex--;
    }
  }

  // One step of playback; true when something moved.
  bool StepOut(std::unique_lock<std::mutex>& lk, std::vector<WAVEHDR*>& done) {
    bool moved = false;
    if (m_bPaused != m_bBackendPaused) {
      const bool on = m_bPaused;
      lk.unlock();
      m_pBackend->Pause(on);
      lk.lock();
      m_bBackendPaused = on;
    }
    if (m_bPaused || m_bFailed) return false;
    if (m_nWriteIndex < m_queue.size()) {
      WAVEHDR* h = m_queue[m_nWriteIndex];
      const long frames = static_cast<long>(h->dwBufferLength / m_nBlockAlign);
      const long offset = m_nWriteOffset;
      lk.unlock();
      // The backend may take fewer frames than offered; m_nWriteOffset remembers where to go on. A
      // block without a single whole frame is not offered at all.
      const long r = offset < frames
                         ? m_pBackend->Write(reinterpret_cast<BYTE*>(h->lpData) + offset * m_nBlockAlign,
                                             frames - offset)
                         : 0;
      lk.lock();
      if (r > 0) {
        m_nWriteOffset += r;
        m_nWritten += r;
        moved = true;
      } else if (r == kXrun) {
        Underrun();
        moved = true;
      } else if (r == kFailed) {
        Fail();
        moved = true;
      }
      // An empty block passes here at once with 0 >= 0, but still comes back in its turn, because
      // its end equals that of the block before it.
      if (m_nWriteOffset >= frames && m_nWriteIndex < m_queue.size() && m_queue[m_nWriteIndex] == h) {
        m_nWriteIndex++;
        m_nWriteOffset = 0;
        moved = true;
      }
    }
    // The delay is asked only once a header is completely written, since none can be retired
    // before that. With 882 frames written and 441 still in the device, m_nPlayed becomes 441.
    if (m_nWriteIndex > 0 && !m_bFailed) {
      const bool allWritten = m_nWriteIndex >= m_queue.size();
      lk.unlock();
      const long d = m_pBackend->Delay(allWritten);
      lk.lock();
      if (d == kXrun) {
        Underrun();
      } else if (d == kFailed) {
        Fail();
      } else {
        // A device without a clock has heard what it took, whatever it
        // reports as buffered.
        m_nPlayed = std::max<std::int64_t>(m_nPlayed, TakesAtOnce() ? m_nWritten : m_nWritten - d);
      }
    }
    const size_t before = done.size();
    RetirePlayed(done);
    return moved || done.size() != before;
  }

  // An underrun: everything written has been heard (or lost); the backend has
  // already prepared itself again.
  void Underrun() { m_nPlayed = m_nWritten; }

  // A device that is gone: every header comes back, so no owner waits forever.
  void Fail() {
    m_bFailed = true;
    m_nPlayed = m_nWritten = m_nQueuedEnd;
    m_nWriteIndex = m_queue.size();
  }

  // First brings the backend in line with the started flag, then reads into the front header only.
  // The header's own dwBytesRecorded is the fill position, so a partial read goes on from there on
  // the next pass.
  bool StepIn(std::unique_lock<std::mutex>& lk, std::vector<WAVEHDR*>& done) {
    if (m_bStarted != m_bBackendStarted) {
      const bool on = m_bStarted;
      lk.unlock();
      if (on)
        m_pBackend->Start();
      else
        m_pBackend->Stop();
      lk.lock();
      m_bBackendStarted = on;
      // After a stop, only a front header that already holds frames is returned; an untouched one
      // stays queued for the next start.
      if (!on && !m_queue.empty() && m_queue.front()->dwBytesRecorded > 0) {
        Finish(m_queue.front(), done);
        m_queue.pop_front();
      }
      return true;
    }
    if (!m_bStarted || m_queue.empty() || m_bFailed) return false;
    WAVEHDR* h = m_queue.front();
    // A block of 1764 bytes at a block align of 4 has room for 441 frames. After a read of 200,
    // dwBytesRecorded is 800, and the next read asks for 241 frames at byte 800.
    const long frames = static_cast<long>(h->dwBufferLength / m_nBlockAlign);
    const long have = static_cast<long>(h->dwBytesRecorded / m_nBlockAlign);
    lk.unlock();
    const long r = have < frames ? m_pBackend->Read(reinterpret_cast<BYTE*>(h->lpData) + have * m_nBlockAlign,
                                                    frames - have)
                                 : 0;
    lk.lock();
    bool moved = false;
    if (r > 0) {
      h->dwBytesRecorded += static_cast<DWORD>(r * m_nBlockAlign);
      moved = true;
    } else if (r == kXrun) {
      // Only counted: no header is returned for it, and the next frames are stored straight after
      // those recorded before the gap.
      m_nOverruns++;
      moved = true;
    } else if (r == kFailed) {
      // Every header goes back with as many bytes as it had received, possibly none, so that the
      // owner can close.
      m_bFailed = true;
      while (!m_queue.empty()) {
        Finish(m_queue.front(), done);
        m_queue.pop_front();
      }
      return true;
    }
    if (h->dwBytesRecorded / m_nBlockAlign >= static_cast<DWORD>(frames) && !m_queue.empty() &&
        m_queue.front() == h) {
      Finish(h, done);
      m_queue.pop_front();
      moved = true;
    }
    return moved;
  }

  // The device thread: each pass serves a reset, makes one step, delivers finished headers and
  // answers a stop, and the thread sleeps only after a pass that moved nothing. The open callback
  // comes first and the close callback last, both without the lock.
  void Run() {
    // Set before the first callback, so that calls made from the callbacks are recognised as
    // coming from this thread.
    m_threadId = std::this_thread::get_id();
    Callback(m_bCapture ? WIM_OPEN : WOM_OPEN, 0);
    std::unique_lock lk(m_mutex);
    std::vector<WAVEHDR*> done;
    // Room for 64 headers in both buffers, so returning up to that many at once does not allocate.
    done.reserve(64);
    m_delivering.reserve(64);
    while (!m_bClosing) {
      // Taken before the step, which releases the lock. A kick arriving meanwhile makes m_nKick
      // differ and forces another pass, so m_nProcessed never acknowledges a kick that no full
      // pass has followed.
      const std::uint64_t seen = m_nKick;
      if (m_nResetRequest > m_nResetDone) {
        // Remembered before the work: callers already waiting share this one reset, while a
        // request made during it has a higher number and gets a reset of its own.
        const std::uint64_t req = m_nResetRequest;
        DoReset(lk);
        m_nResetDone = req;
        m_done.notify_all();
        continue;
      }
      const bool moved = m_bCapture ? StepIn(lk, done) : StepOut(lk, done);
      Deliver(lk, done);
      // Placed after Deliver, so the stopped header's callback has returned before the waiting
      // caller is let go. The comparison makes sure the backend has followed the flag.
      if (m_nStopRequest > m_nStopDone && m_bBackendStarted == m_bStarted) {
        m_nStopDone = m_nStopRequest;
        m_done.notify_all();
      }
      if (moved || m_nKick != seen || m_bClosing || m_nResetRequest > m_nResetDone) continue;
      m_nProcessed = seen;
      m_done.notify_all();
      if (SpinForWork(lk)) continue;
      const int ms = m_pBackend->PollMs();
      const bool waiting = m_bCapture ? (m_bStarted && !m_queue.empty()) : (!m_bPaused && !m_queue.empty());
      // The timeout is used only while headers depend on the device's progress. An idle, paused,
      // stopped or failed device sleeps until a call wakes it.
      if (ms >= 0 && waiting && !m_bFailed)
        m_cond.wait_for(lk, std::chrono::milliseconds(ms));
      else
        m_cond.wait(lk);
    }
    // No further pass will answer a request, so every waiter is released here.
    m_bEnded = true;
    m_done.notify_all();
    lk.unlock();
    // The backend is destroyed on this thread before the close callback; m_pBackend is null from
    // here on.
    m_pBackend.reset();
    Callback(m_bCapture ? WIM_CLOSE : WOM_CLOSE, 0);
  }

  // Under the lock: wakes the device thread, and tells a device thread that
  // is spinning before it sleeps that there is work.
  void Wake() {
    // The counter serves SpinForWork, which does not wait on m_cond and would miss the
    // notification.
    m_nWakes.fetch_add(1, std::memory_order_release);
    m_cond.notify_all();
  }

  // A device that takes frames at once would otherwise sleep and be woken for
  // every block: it first waits a little without sleeping (about 50 µs) for
  // the next call. A device with a clock never does.
  bool SpinForWork(std::unique_lock<std::mutex>& lk) {
    if (!TakesAtOnce()) return false;
    const std::uint64_t seen = m_nWakes.load(std::memory_order_acquire);
    lk.unlock();
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    bool woken = false;
    for (int i = 0; !woken; ++i) {
      woken = m_nWakes.load(std::memory_order_acquire) != seen;
      // The clock is read on every 64th look only (i = 63, 127, ...), which keeps the looks
      // between them cheap.
      if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until) break;
#if defined(__x86_64__)
      __builtin_ia32_pause();
#endif
    }
    lk.lock();
    // A call between the last look and the lock is seen here, under the lock
    // the wait that follows keeps.
    return woken || m_nWakes.load(std::memory_order_acquire) != seen;
  }

  const bool m_bCapture;
  std::unique_ptr<Backend> m_pBackend;
  const int m_nBlockAlign;
  // 0 means no callbacks; finished headers are then recognised by WHDR_DONE alone.
  const DWORD_PTR m_pfnCallback;
  const DWORD_PTR m_nInstance;
  std::thread m_thread;
  std::atomic<std::thread::id> m_threadId{};

  std::mutex m_mutex;
  std::condition_variable m_cond;  // wakes the device thread
  std::condition_variable m_done;  // wakes callers waiting for the thread
  // Atomic because SpinForWork reads it without the lock.
  std::atomic<std::uint64_t> m_nWakes{0};
  std::deque<WAVEHDR*> m_queue;
  std::vector<WAVEHDR*> m_delivering;
  size_t m_nWriteIndex = 0;                                      // first header not completely written
  long m_nWriteOffset = 0;                                       // frames of it written
  std::int64_t m_nWritten = 0, m_nPlayed = 0, m_nQueuedEnd = 0;  // frames since the last reset
  // Each pair is what the callers want and what the backend was last told; a difference is work
  // for the next step.
  bool m_bPaused = false, m_bBackendPaused = false;
  bool m_bStarted = false, m_bBackendStarted = false;
  bool m_bClosing = false, m_bEnded = false, m_bFailed = false;
  // Request and answer counters: callers raise the first of each pair, and the device thread
  // brings the second up to it.
  std::uint64_t m_nKick = 0, m_nProcessed = 0;
  std::uint64_t m_nResetRequest = 0, m_nResetDone = 0;
  std::uint64_t m_nStopRequest = 0, m_nStopDone = 0;
  UINT m_nOverruns = 0;  // capture: times frames were lost
};

void KickAndWait(const std::shared_ptr<WaveDevice>& device) {
  if (device) device->KickAndWait();
}

namespace {

std::mutex g_handlesMutex;
std::unordered_map<void*, std::shared_ptr<WaveDevice>>& Handles() {
  // Never destroyed: at exit, a device left open would otherwise be destroyed with its thread
  // still joinable, and std::thread's destructor would then end the program through
  // std::terminate.
  static auto* handles = new std::unordered_map<void*, std::shared_ptr<WaveDevice>>();
  return *handles;
}

// The returned shared_ptr keeps the device alive for the length of a call even if another thread
// closes it. The registry's lock is released on return, so a blocking call on one device does not
// hold up the others.
std::shared_ptr<WaveDevice> Find(void* handle) {
  std::lock_guard lk(g_handlesMutex);
  auto it = Handles().find(handle);
  return it == Handles().end() ? nullptr : it->second;
}

// Checks the arguments, resolves the id to a name, opens the backend for that name and only then
// creates the device and its thread. A failure at any stage leaves nothing registered.
MMRESULT OpenDevice(void** pHandle, bool bCapture, UINT id, const tWAVEFORMATEX* pwfx, DWORD_PTR cb,
                    DWORD_PTR instance, DWORD flags) {
  if (pwfx == nullptr) return MMSYSERR_INVALPARAM;
  if ((flags & 0x00070000u) != CALLBACK_FUNCTION && (flags & 0x00070000u) != CALLBACK_NULL)
    return MMSYSERR_INVALFLAG;
  if (pHandle == nullptr && !(flags & WAVE_FORMAT_QUERY)) return MMSYSERR_INVALPARAM;
  tWAVEFORMATEX fmt = *pwfx;
  // The block align must follow from the other fields: 2 channels of 16 bits give 4. This also
  // guarantees that it is not 0, which the divisions in StepOut and StepIn depend on.
  if (fmt.wFormatTag != WAVE_FORMAT_PCM || (fmt.wBitsPerSample != 8 && fmt.wBitsPerSample != 16) ||
      fmt.nChannels < 1 || fmt.nChannels > 8 || fmt.nSamplesPerSec == 0 ||
      fmt.nBlockAlign != fmt.nChannels * fmt.wBitsPerSample / 8) {
    SetLastError(WAVERR_BADFORMAT, "only PCM of 8 or 16 bits is played and recorded");
    return WAVERR_BADFORMAT;
  }
  const std::string name = AudioDeviceName(id, bCapture);
  if (name.empty()) {
    SetLastError(MMSYSERR_BADDEVICEID, "device " + std::to_string(static_cast<int>(id)) + ": no such device");
    return MMSYSERR_BADDEVICEID;
  }
  std::unique_ptr<Backend> backend;
  std::string detail;
  const MMRESULT r = name == "virtual" || name.rfind("virtual:", 0) == 0
                         ? OpenVirtualBackend(name, bCapture, fmt, backend, detail)
                         : OpenAlsaBackend(name, bCapture, fmt, backend, detail);
  if (r != MMSYSERR_NOERROR) {
    SetLastError(r, name + ": " + detail);
    return r;
  }
  // A query really opens the device; the backend is destroyed on return, which closes it again.
  if (flags & WAVE_FORMAT_QUERY) return MMSYSERR_NOERROR;
  auto device = std::make_shared<WaveDevice>(bCapture, std::move(backend), fmt,
                                             (flags & 0x00070000u) == CALLBACK_FUNCTION ? cb : 0, instance);
  {
    std::lock_guard lk(g_handlesMutex);
    // Registered before the thread starts, so the open callback can already use its handle in
    // calls to the layer.
    Handles()[device->Handle()] = device;
  }
  *pHandle = device->Handle();
  // The open callback may run before waveOutOpen or waveInOpen has stored the handle in the
  // caller's variable, so a callback should use the handle it is passed.
  device->StartThread();
  return MMSYSERR_NOERROR;
}

MMRESULT CloseDevice(void* handle) {
  auto device = Find(handle);
  if (!device) return MMSYSERR_INVALHANDLE;
  const MMRESULT r = device->Close();
  if (r != MMSYSERR_NOERROR) return r;
  // The entry is removed only after a successful close; a device refused with WAVERR_STILLPLAYING
  // keeps its handle.
  std::lock_guard lk(g_handlesMutex);
  Handles().erase(handle);
  return MMSYSERR_NOERROR;
}

MMRESULT Prepare(void* handle, WAVEHDR* h, UINT cb) {
  if (!Find(handle)) return MMSYSERR_INVALHANDLE;
  if (h == nullptr || cb < sizeof(WAVEHDR) || h->lpData == nullptr) return MMSYSERR_INVALPARAM;
  // Preparing twice is harmless. Returning early also keeps the WHDR_INQUEUE flag of a queued
  // header, which the assignment below would wipe out.
  if (h->dwFlags & WHDR_PREPARED) return MMSYSERR_NOERROR;
  h->dwFlags = WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT Unprepare(void* handle, WAVEHDR* h, UINT cb) {
  auto device = Find(handle);
  if (!device) return MMSYSERR_INVALHANDLE;
  if (h == nullptr || cb < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  return device->Unprepare(h);
}

MMRESULT Queue(void* handle, WAVEHDR* h, UINT cb) {
  auto device = Find(handle);
  if (!device) return MMSYSERR_INVALHANDLE;
  if (h == nullptr || cb < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  return device->Enqueue(h);
}

// For calls whose only possible failure is an unknown handle.
template <class F>
MMRESULT WithDevice(void* handle, F f) {
  auto device = Find(handle);
  if (!device) return MMSYSERR_INVALHANDLE;
  f(*device);
  return MMSYSERR_NOERROR;
}

// Returns null for a code not listed, from which GetErrorText makes an "Unknown error" text.
const char* BaseText(MMRESULT code) {
  switch (code) {
    case MMSYSERR_NOERROR:
      return "The command was successful";
    case MMSYSERR_ERROR:
      return "Unspecified device error";
    case MMSYSERR_BADDEVICEID:
      return "The device ID is out of range";
    case MMSYSERR_NOTENABLED:
      return "The driver failed to enable";
    case MMSYSERR_ALLOCATED:
      return "The device is already in use";
    case MMSYSERR_INVALHANDLE:
      return "The device handle is invalid";
    case MMSYSERR_NODRIVER:
      return "No device driver is present";
    case MMSYSERR_NOMEM:
      return "Out of memory";
    case MMSYSERR_NOTSUPPORTED:
      return "The function is not supported";
    case MMSYSERR_INVALFLAG:
      return "An invalid flag was passed";
    case MMSYSERR_INVALPARAM:
      return "An invalid parameter was passed";
    case WAVERR_BADFORMAT:
      return "The device does not support this format";
    case WAVERR_STILLPLAYING:
      return "Blocks are still queued on the device";
    case WAVERR_UNPREPARED:
      return "The block was not prepared";
    case MIXERR_INVALLINE:
      return "The mixer line is invalid";
    case MIXERR_INVALCONTROL:
      return "The mixer control is invalid";
    case MIXERR_INVALVALUE:
      return "The mixer value is out of range";
    default:
      return nullptr;
  }
}

}  // namespace

MMRESULT GetErrorText(MMRESULT code, char* text, UINT cch) {
  if (text == nullptr || cch == 0) return MMSYSERR_INVALPARAM;
  const char* base = BaseText(code);
  std::string s = base ? base : "Unknown error " + std::to_string(code);
  if (code != MMSYSERR_NOERROR && code == t_lastCode && !t_lastDetail.empty()) s += " (" + t_lastDetail + ")";
  // Cuts a longer text to cch - 1 characters and always ends it with a zero.
  std::snprintf(text, cch, "%s", s.c_str());
  // An unknown code still gets its text, but the result tells the caller that the code was not
  // recognised.
  return base ? MMSYSERR_NOERROR : MMSYSERR_BADDEVICEID;
}

void SetMixerError(MMRESULT code, const std::string& detail) { SetLastError(code, detail); }

}  // namespace audio

using namespace audio;

MMRESULT waveOutOpen(HWAVEOUT* phwo, UINT id, const tWAVEFORMATEX* pwfx, DWORD_PTR cb, DWORD_PTR inst,
                     DWORD fl) {
  // A successful WAVE_FORMAT_QUERY leaves h null, so a caller that passed phwo gets a null handle
  // back.
  void* h = nullptr;
  const MMRESULT r = OpenDevice(phwo ? &h : nullptr, false, id, pwfx, cb, inst, fl);
  if (r == MMSYSERR_NOERROR && phwo) *phwo = static_cast<HWAVEOUT>(h);
  return r;
}
MMRESULT waveOutClose(HWAVEOUT h) { return CloseDevice(h); }
MMRESULT waveOutPrepareHeader(HWAVEOUT h, WAVEHDR* p, UINT cb) { return Prepare(h, p, cb); }
MMRESULT waveOutUnprepareHeader(HWAVEOUT h, WAVEHDR* p, UINT cb) { return Unprepare(h, p, cb); }
MMRESULT waveOutWrite(HWAVEOUT h, WAVEHDR* p, UINT cb) { return Queue(h, p, cb); }
MMRESULT waveOutPause(HWAVEOUT h) {
  return WithDevice(h, [](WaveDevice& d) { d.SetPaused(true); });
}
MMRESULT waveOutRestart(HWAVEOUT h) {
  return WithDevice(h, [](WaveDevice& d) { d.SetPaused(false); });
}
MMRESULT waveOutReset(HWAVEOUT h) {
  return WithDevice(h, [](WaveDevice& d) { d.Reset(); });
}
MMRESULT waveOutGetErrorText(MMRESULT code, char* text, UINT cch) { return GetErrorText(code, text, cch); }
UINT waveOutGetNumDevs() { return static_cast<UINT>(AudioListDevices(false).size()); }

MMRESULT waveInOpen(HWAVEIN* phwi, UINT id, const tWAVEFORMATEX* pwfx, DWORD_PTR cb, DWORD_PTR inst,
                    DWORD fl) {
  void* h = nullptr;
  const MMRESULT r = OpenDevice(phwi ? &h : nullptr, true, id, pwfx, cb, inst, fl);
  if (r == MMSYSERR_NOERROR && phwi) *phwi = static_cast<HWAVEIN>(h);
  return r;
}
MMRESULT waveInClose(HWAVEIN h) { return CloseDevice(h); }
MMRESULT waveInPrepareHeader(HWAVEIN h, WAVEHDR* p, UINT cb) { return Prepare(h, p, cb); }
MMRESULT waveInUnprepareHeader(HWAVEIN h, WAVEHDR* p, UINT cb) { return Unprepare(h, p, cb); }
MMRESULT waveInAddBuffer(HWAVEIN h, WAVEHDR* p, UINT cb) { return Queue(h, p, cb); }
MMRESULT waveInStart(HWAVEIN h) {
  return WithDevice(h, [](WaveDevice& d) { d.SetStarted(true); });
}
MMRESULT waveInStop(HWAVEIN h) {
  return WithDevice(h, [](WaveDevice& d) { d.SetStarted(false); });
}
MMRESULT waveInReset(HWAVEIN h) {
  return WithDevice(h, [](WaveDevice& d) { d.Reset(); });
}
MMRESULT waveInGetErrorText(MMRESULT code, char* text, UINT cch) { return GetErrorText(code, text, cch); }
MMRESULT waveOutGetPacing(HWAVEOUT h, BOOL* pbPaced) {
  auto device = Find(h);
  if (!device) return MMSYSERR_INVALHANDLE;
  if (pbPaced == nullptr) return MMSYSERR_INVALPARAM;
  *pbPaced = device->TakesAtOnce() ? FALSE : TRUE;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInGetOverruns(HWAVEIN h, UINT* pCount) {
  auto device = Find(h);
  if (!device) return MMSYSERR_INVALHANDLE;
  if (pCount == nullptr) return MMSYSERR_INVALPARAM;
  *pCount = device->Overruns();
  return MMSYSERR_NOERROR;
}
UINT waveInGetNumDevs() { return static_cast<UINT>(AudioListDevices(true).size()); }

UINT AudioDeviceIdFromName(const std::string& name) {
  if (name.empty() || name == "default") return WAVE_MAPPER;
  // The length limit keeps std::stoi within range. "2" gives id 2, while "hw:0" contains other
  // characters and goes to the name list.
  if (name.find_first_not_of("0123456789") == std::string::npos && name.size() < 6)
    return static_cast<UINT>(std::stoi(name));
  std::lock_guard lk(g_namesMutex);
  auto& names = Names();
  // The same name always gets the same id: the first name registered gets 0x10000, the next new
  // one 0x10001.
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return kNamedBase + static_cast<UINT>(i);
  names.push_back(name);
  return kNamedBase + static_cast<UINT>(names.size() - 1);
}

// An empty result means that there is no such device, and OpenDevice turns it into
// MMSYSERR_BADDEVICEID.
std::string AudioDeviceName(UINT id, bool bCapture) {
  if (id == WAVE_MAPPER) return "default";
  if (id >= kNamedBase) {
    std::lock_guard lk(g_namesMutex);
    const auto& names = Names();
    return id - kNamedBase < names.size() ? names[id - kNamedBase] : std::string();
  }
  // The list is fetched anew on each call, so a small id means the position in the list as it is
  // now, not when the caller chose it.
  const auto list = AudioListDevices(bCapture);
  return id < list.size() ? list[id].name : std::string();
}
