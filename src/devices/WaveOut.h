// Playback on a wave-out device: CWavePlaySink plays a running processor's
// output as it is produced; CWaveOut is a thread that owns a device and plays
// blocks handed to it from any thread; WaveFilePlay plays a range of a wave
// file through a CWaveOut.
//
// Units: frames unless a name says bytes. Device callbacks (OnWOMDone) run on
// the audio layer's device thread.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/SingleLockEx.h"
#include "framework/FeedSink.h"
#include "platform/audio/Audio.h"
#include "platform/core/String.h"
#include "platform/core/Thread.h"

// User data of a block queued on a CWaveOut: the CWaveOut owns it once
// AddBuffer accepted it, and deletes it through this type.
class CWaveOutUserData {
 public:
  virtual ~CWaveOutUserData() = default;
};

class CWavePlaySink : public CSink {
  DECLARE_DYNCREATE(CWavePlaySink)

 public:
  CWavePlaySink();
  ~CWavePlaySink() override;

  int GetFormatType() override { return 1; }
  int GetFormatSize() override { return 18; }
  // The device format; returns 18.
  int GetFormat(void* pFormat) override;
  // Opens the device with the processor's real output format (throws
  // CNotSupportedException when it cannot, after saying why).
  int SetFormat(void* pFormat) override;
  // Worker thread: queues the output buffer's frames as one block, waiting
  // (1 ms naps) while more than c_nMaxBuffersOut blocks are queued. May block.
  int OutBufferFull(void* pEvent) override;
  // 1 when no block is queued on the device (it has run dry). Any thread.
  int IsOverflow() override { return m_nQueued.load() == 0 ? 1 : 0; }

  // Opens the device (id CWaveOut::c_nDeviceID) paused; a device already
  // open with the same format is kept. Throws CNotSupportedException on
  // failure after showing the device's reason. Blocks.
  int OpenWaveDevice(const tWAVEFORMATEX& format);
  // Resets (every queued block returns) and closes. Returns 1. Blocks.
  int CloseWaveDevice();
  // Waits (1 ms naps) until every queued block has been heard, or until
  // pfnStop returns non-zero. Returns 1 when the device ran dry.
  int WaitUntilPlayed(int (*pfnStop)(void*) = nullptr, void* pUser = nullptr);
  void RemoveBuffer(WAVEHDR* pHdr);
  void OnWOMDone(WAVEHDR* pHdr);
  static void waveOutProc(HWAVEOUT hwo, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1,
                          DWORD_PTR dwParam2);

  int GetDelivered() const { return m_nDelivered; }
  int GetPlayed() const { return m_nPlayed.load(); }
  int GetQueued() const { return m_nQueued.load(); }

  static int c_nMaxBuffersOut;  // 4
  static int c_nMinBuffersOut;  // 0

 private:
  struct Block;
  Block* TakeBlock(size_t nBytes);

  int m_nDelivered = 0;  // frames
  HWAVEOUT m_hWaveOut = nullptr;
  std::atomic<int> m_nQueued{0};
  int m_nHandedOver = 0;
  std::atomic<int> m_nPlayed{0};  // frames
  tWAVEFORMATEX m_format{};
  std::atomic<int> m_bClosing{0};
  std::deque<WAVEHDR*> m_done;
  CCriticalSection m_cs;
  CSingleLockEx m_lock{&m_cs};
  // Blocks come back through the done queue and are used again, so a
  // running sink allocates only while the queue first fills.
  std::vector<std::unique_ptr<Block>> m_free;
};

// Requests that the CWaveOut thread carries out; the caller waits on pDone.
struct CWaveOutRequest {
  tWAVEFORMATEX format{};
  const void* pData = nullptr;
  int nFrames = 0;
  int nBlockFrames = 0;  // AddBuffers: the frames of each block (0: one block)
  CWaveOutUserData* pUser = nullptr;
  int nResult = 0;
};

inline constexpr UINT WM_WAVEOUT_OPEN = 0x464;
inline constexpr UINT WM_WAVEOUT_CLOSE = 0x465;
inline constexpr UINT WM_WAVEOUT_ADDBUFFER = 0x466;
inline constexpr UINT WM_WAVEOUT_SETFORMAT = 0x467;

class CWaveOut : public CWinThread {
  DECLARE_DYNCREATE(CWaveOut)
  DECLARE_MESSAGE_MAP()

 public:
  CWaveOut();
  ~CWaveOut() override;

  // A new CWaveOut on its own thread (deletes itself after Delete()).
  static CWaveOut* CreateNew();

  // Each blocks until the CWaveOut's thread has done it; 0 on failure.
  int OpenWaveDevice(const tWAVEFORMATEX& format);
  int CloseWaveDevice();
  int SetFormat(tWAVEFORMATEX format);
  // Copies nFrames frames and queues them, waiting while the queue is at its
  // limit; pUser (may be null) is owned by the CWaveOut from then on, also
  // when the block is refused.
  int AddBuffer(const void* pData, int nFrames, CWaveOutUserData* pUser);
  // The same for several blocks of nBlockFrames (the last may be shorter)
  // in one request: for a device that takes frames at once, where a request
  // per block would cost more than the block. Returns the blocks queued.
  int AddBuffers(const void* pData, int nFrames, int nBlockFrames);
  // Whether the open device plays in real time (false: the null and file
  // devices, which take frames as fast as they come). Any thread.
  bool IsPaced() const { return m_bPaced.load(); }
  tWAVEFORMATEX GetFormat() const { return m_format; }
  int GetQueued() const { return m_nQueued.load(); }
  int GetPlayed() const { return m_nPlayed.load(); }
  // Last error text of a failed open or write (empty when none).
  CString GetLastErrorText() const;

  // Direct close, on the calling thread.
  int OnCloseWaveDevice();
  BOOL InitInstance() override;
  int ExitInstance() override;
  // From another thread: asks the thread to end (WM_QUIT); the object then
  // deletes itself. On its own thread at its end: the base's self-deletion.
  void Delete() override;

  void OnOpenWaveDeviceMessage(WPARAM wParam, LPARAM lParam);
  void OnCloseWaveDeviceMessage(WPARAM wParam, LPARAM lParam);
  void OnAddBufferMessage(WPARAM wParam, LPARAM lParam);
  void OnSetFormatMessage(WPARAM wParam, LPARAM lParam);
  void OnWOMDone(WAVEHDR* pHdr);
  static void waveOutProc(HWAVEOUT hwo, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1,
                          DWORD_PTR dwParam2);

  static int c_nDeviceID;       // −1: the default device
  static int c_nMaxBuffersOut;  // 4

 private:
  struct OutBlock;
  int Request(UINT message, CWaveOutRequest& request);
  int DoOpen(const tWAVEFORMATEX& format);
  // Queues one block (device thread of this object); 1 on success.
  int QueueBlock(const char* data, int nFrames, std::unique_ptr<CWaveOutUserData> user);

  HWAVEOUT m_hWaveOut = nullptr;
  std::atomic<int> m_nQueued{0};
  int m_nWritten = 0;
  std::atomic<int> m_nPlayed{0};
  std::atomic<int> m_bClosing{0};
  std::atomic<bool> m_bPaced{true};
  tWAVEFORMATEX m_format{};
  std::unique_ptr<CWaveOutUserData> m_pLastUser;  // device thread
  int m_nMaxBuffersOut;
  std::atomic<std::thread::id> m_ownThread{};
  mutable CCriticalSection m_csError;
  CString m_strError;
  // Blocks back from the device, used again, so that a long play does not
  // allocate per block (the device thread returns them, this one takes them).
  std::mutex m_freeLock;
  std::vector<std::unique_ptr<OutBlock>> m_free;
};

// Plays frames start … end (−1: the file's start and end) of a wave file;
// progress (optional) gets the fraction done and pUser after each chunk and
// while the tail plays, and stops the playing with a non-zero answer. With
// loop set (and a progress function) the range repeats until stopped.
// Returns 1 when played (or stopped), 0 when the file or the device failed.
// parent is not used. Blocks until the end.
int WaveFilePlay(const char* name, void* parent, int start, int end, int (*progress)(double, void*),
                 void* pUser, int loop);
