/*
 * CWavePlaySink writes a processor's full output buffers straight to a device; its callback only
 * parks finished blocks in m_done, from where the sink's own calls move them to m_free. CWaveOut
 * does its device work on its own thread: callers post a request with an event and wait for it,
 * and the callback recycles the blocks itself. WaveFilePlay reads a wave file in chunks and feeds
 * them to a CWaveOut. In both classes m_nQueued is raised before a write and lowered by the
 * callback, and writers wait while it is too high.
 */
#include "devices/WaveOut.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/Utilities.h"
#include "framework/SoundProcessor.h"
#include "platform/core/Exception.h"
#include "platform/wavefile/WaveFile.h"

namespace {

CString ErrorText(MMRESULT code) {
  char text[512];
  waveOutGetErrorText(code, text, sizeof text);
  return CString(text);
}

}  // namespace

// ---------------------------------------------------------------- CWavePlaySink

struct CWavePlaySink::Block {
  WAVEHDR hdr;
  std::vector<char> data;
};

IMPLEMENT_DYNCREATE(CWavePlaySink, CSink)

int CWavePlaySink::c_nMaxBuffersOut = 4;
int CWavePlaySink::c_nMinBuffersOut = 0;

CWavePlaySink::CWavePlaySink() = default;

CWavePlaySink::~CWavePlaySink() {
  CloseWaveDevice();
  CLockLevel level(m_lock);
  // m_done holds plain pointers; moved to m_free, the blocks are owned again and freed with it.
  while (!m_done.empty()) {
    RemoveBuffer(m_done.front());
    m_done.pop_front();
  }
}

int CWavePlaySink::GetFormat(void* pFormat) {
  std::memcpy(pFormat, &m_format, sizeof m_format);
  return 18;
}

int CWavePlaySink::SetFormat(void* pFormat) {
  return OpenWaveDevice(*static_cast<const tWAVEFORMATEX*>(pFormat));
}

int CWavePlaySink::OpenWaveDevice(const tWAVEFORMATEX& format) {
  tWAVEFORMATEX f = format;
  // Brought to its final form before the comparison below, because m_format holds the form that
  // was opened. Otherwise the same request would reopen the device.
  if (f.wFormatTag == 1045) f.wFormatTag = WAVE_FORMAT_PCM;
  f.cbSize = 0;
  if (m_hWaveOut) {
    // The same format keeps the running device, its queue and its counters.
    if (std::memcmp(&f, &m_format, sizeof f) == 0) return 1;
    CloseWaveDevice();
  }
  HWAVEOUT h = nullptr;
  const MMRESULT r = waveOutOpen(&h, static_cast<UINT>(CWaveOut::c_nDeviceID), &f,
                                 reinterpret_cast<DWORD_PTR>(&CWavePlaySink::waveOutProc),
                                 reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
  if (r != MMSYSERR_NOERROR) {
    ShowMessageBox(ErrorText(r));
    throw CNotSupportedException();
  }
  m_format = f;
  m_nQueued = 0;
  m_nHandedOver = 0;
  m_nPlayed = 0;
  m_nDelivered = 0;
  m_bClosing = 0;
  m_hWaveOut = h;
  // Nothing is heard before the first block.
  waveOutPause(h);
  return 1;
}

int CWavePlaySink::CloseWaveDevice() {
  if (m_hWaveOut == nullptr) return 1;
  // Stays set after the close, so OutBufferFull does not open the device again by itself;
  // OpenWaveDevice clears it.
  m_bClosing = 1;
  // Without the lock: the reset returns every block through OnWOMDone.
  MMRESULT r = waveOutReset(m_hWaveOut);
  if (r != MMSYSERR_NOERROR) MCIError(static_cast<int>(r));
  {
    CLockLevel level(m_lock);
    while (!m_done.empty()) {
      RemoveBuffer(m_done.front());
      m_done.pop_front();
    }
  }
  r = waveOutClose(m_hWaveOut);
  if (r != MMSYSERR_NOERROR) MCIError(static_cast<int>(r));
  m_hWaveOut = nullptr;
  return 1;
}

// Returns 1 when the queue has run empty or no device is open, and 0 when pfnStop asked to stop.
// The blocks still queued are left to the device in that case.
int CWavePlaySink::WaitUntilPlayed(int (*pfnStop)(void*), void* pUser) {
  while (m_hWaveOut && m_nQueued.load() > 0) {
    if (pfnStop && pfnStop(pUser)) return 0;
    Sleep(1);
  }
  return 1;
}

// Hands out a plain pointer: the caller must give the block to the device or put it back into
// m_free. No lock is taken, since the callback touches m_done and never m_free.
CWavePlaySink::Block* CWavePlaySink::TakeBlock(size_t nBytes) {
  std::unique_ptr<Block> b;
  if (!m_free.empty()) {
    b = std::move(m_free.back());
    m_free.pop_back();
  } else {
    b = std::make_unique<Block>();
  }
  // The storage only grows, and does so before lpData is taken, since a resize may move it.
  if (b->data.size() < nBytes) b->data.resize(nBytes);
  b->hdr = WAVEHDR();
  b->hdr.lpData = b->data.data();
  // Leads RemoveBuffer from the header back to its block.
  b->hdr.dwUser = reinterpret_cast<DWORD_PTR>(b.get());
  return b.release();
}

void CWavePlaySink::RemoveBuffer(WAVEHDR* pHdr) {
  if (!m_bClosing && m_hWaveOut) waveOutUnprepareHeader(m_hWaveOut, pHdr, sizeof(WAVEHDR));
  // The block is kept for the next output; its header is its first member.
  m_free.emplace_back(reinterpret_cast<Block*>(pHdr->dwUser));
}

int CWavePlaySink::OutBufferFull(void* pEvent) {
  WaitWhileHeld();
  if (m_nStopped) return 1;
  auto* e = static_cast<SoundProcessorCallbackStruct*>(pEvent);
  CWaveBuffer& out = *e->pOutBuffer;
  if (m_hWaveOut == nullptr && !m_bClosing) {
    try {
      OpenWaveDevice(out.GetHeader());
    } catch (const CException&) {
      // A sink that cannot open its device takes nothing more; asking again
      // would repeat the failure forever.
      m_nStopped = 1;
      e->bStop = TRUE;
      return 0;
    }
  }
  {
    CLockLevel level(m_lock);
    // Finished blocks are collected before a new one is taken, so TakeBlock can reuse them instead
    // of allocating.
    while (!m_done.empty()) {
      RemoveBuffer(m_done.front());
      m_done.pop_front();
    }
  }
  while (m_nQueued.load() > c_nMaxBuffersOut && !(e->pProcessor && e->pProcessor->m_bBreak)) Sleep(1);

  // Unless the processor broke off, at most c_nMaxBuffersOut blocks are queued by now. With a
  // limit of 4 the wait ends at 4, and this block makes 5.
  const int n = out.GetDataInBuffer();
  if (n <= 0) return 1;
  const int ba = out.GetBlockAlign();
  Block* b = TakeBlock(static_cast<size_t>(n) * ba);
  out.SetCurPos(0);
  const int got = out.ReadSamples(b->data.data(), n);
  DWORD bytes = static_cast<DWORD>(got) * ba;
  // The device plays 8 bits while the processor delivers 16, so the samples are narrowed in place.
  // Sample i is read from bytes 2i and 2i + 1 and written to byte i, so no write reaches a sample
  // still to be read.
  if (m_format.wBitsPerSample == 8 && out.GetHeader().bitsPerSample != 8) {
    const auto* s = reinterpret_cast<const short*>(b->data.data());
    auto* d = reinterpret_cast<BYTE*>(b->data.data());
    const DWORD count = bytes / 2;
    // Signed 16-bit becomes unsigned 8-bit: −32768 gives 0, 0 gives 128, and 32767 gives 127 + 128
    // = 255.
    for (DWORD i = 0; i < count; ++i) d[i] = static_cast<BYTE>(s[i] / 256 + 128);
    bytes = count;
  }
  b->hdr.dwBufferLength = b->hdr.dwBytesRecorded = bytes;
  if (m_nHandedOver >= c_nMinBuffersOut && !m_bClosing && m_hWaveOut) {
    // Ends the pause set on opening; on a device already running it changes nothing.
    waveOutRestart(m_hWaveOut);
    MMRESULT r = waveOutPrepareHeader(m_hWaveOut, &b->hdr, sizeof(WAVEHDR));
    if (r == MMSYSERR_NOERROR) {
      // Raised before the write, because the callback may lower it before waveOutWrite returns.
      m_nQueued++;
      r = waveOutWrite(m_hWaveOut, &b->hdr, sizeof(WAVEHDR));
      if (r != MMSYSERR_NOERROR) m_nQueued--;
    }
    if (r != MMSYSERR_NOERROR) {
      e->bStop = TRUE;
      m_free.emplace_back(b);
      MCIError(static_cast<int>(r));
      throw CNotSupportedException();
    }
  } else {
    m_free.emplace_back(b);
  }
  // A refused block throws before this point, so its frames stay in the processor's buffer and are
  // not counted as delivered.
  m_nDelivered += got;
  m_nHandedOver++;
  out.ReleaseFromFront(got);
  return 1;
}

void CWavePlaySink::OnWOMDone(WAVEHDR* pHdr) {
  CLockLevel level(m_lock);
  m_done.push_back(pHdr);
  // Bytes are divided by the device's frame size, so narrowed blocks count correctly too: 2048
  // bytes of 8-bit stereo are 1024 frames.
  if (m_format.nBlockAlign) m_nPlayed += static_cast<int>(pHdr->dwBufferLength / m_format.nBlockAlign);
  // Lowered last, so WaitUntilPlayed sees 0 only when the block is parked and counted.
  m_nQueued--;
}

void CWavePlaySink::waveOutProc(HWAVEOUT, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1, DWORD_PTR) {
  if (uMsg == WOM_DONE)
    reinterpret_cast<CWavePlaySink*>(dwInstance)->OnWOMDone(reinterpret_cast<WAVEHDR*>(dwParam1));
}

// --------------------------------------------------------------------- CWaveOut

IMPLEMENT_DYNCREATE(CWaveOut, CWinThread)

BEGIN_MESSAGE_MAP(CWaveOut, CWinThread)
ON_THREAD_MESSAGE(WM_WAVEOUT_OPEN, OnOpenWaveDeviceMessage)
ON_THREAD_MESSAGE(WM_WAVEOUT_CLOSE, OnCloseWaveDeviceMessage)
ON_THREAD_MESSAGE(WM_WAVEOUT_ADDBUFFER, OnAddBufferMessage)
ON_THREAD_MESSAGE(WM_WAVEOUT_SETFORMAT, OnSetFormatMessage)
END_MESSAGE_MAP()

int CWaveOut::c_nDeviceID = -1;
int CWaveOut::c_nMaxBuffersOut = 4;

namespace {
// The queue limit for a device without pacing, and also the most blocks that m_free keeps.
constexpr int kUnpacedBuffersOut = 64;
}  // namespace

// A queued block of a CWaveOut: the header first, then its own copy.
struct CWaveOut::OutBlock {
  WAVEHDR hdr;
  std::vector<char> data;
  // Owned by the block while it is queued; OnWOMDone moves it to m_pLastUser.
  std::unique_ptr<CWaveOutUserData> user;
};

// The shared limit is copied, so a later change to it affects only objects created afterwards.
CWaveOut::CWaveOut() : m_nMaxBuffersOut(c_nMaxBuffersOut) {}

CWaveOut::~CWaveOut() { OnCloseWaveDevice(); }

CWaveOut* CWaveOut::CreateNew() { return static_cast<CWaveOut*>(AfxBeginThread(RUNTIME_CLASS(CWaveOut))); }

BOOL CWaveOut::InitInstance() {
  // Delete compares against this id to tell a call from the object's own thread from one made
  // outside.
  m_ownThread = std::this_thread::get_id();
  return TRUE;
}

int CWaveOut::ExitInstance() {
  OnCloseWaveDevice();
  return CWinThread::ExitInstance();
}

// From outside this only asks the thread to end and returns at once, so the caller must not use
// the object afterwards. The real deletion happens on the object's own thread.
void CWaveOut::Delete() {
  if (std::this_thread::get_id() == m_ownThread.load())
    CWinThread::Delete();
  else
    PostThreadMessage(WM_QUIT, 0, 0);
}

CString CWaveOut::GetLastErrorText() const {
  // The text is written on the object's thread and read by callers on others.
  CSingleLock lock(&m_csError, TRUE);
  return m_strError;
}

// Request and event live on the caller's stack, which works because the call does not return
// before the handler has set the event. Calling it on the object's own thread would wait forever
// for a message that thread has to handle.
int CWaveOut::Request(UINT message, CWaveOutRequest& request) {
  CEvent done;
  if (!PostThreadMessage(message, reinterpret_cast<WPARAM>(&request), reinterpret_cast<LPARAM>(&done)))
    return 0;
  done.Lock();
  return request.nResult;
}

int CWaveOut::OpenWaveDevice(const tWAVEFORMATEX& format) {
  CWaveOutRequest r;
  r.format = format;
  return Request(WM_WAVEOUT_OPEN, r);
}

int CWaveOut::CloseWaveDevice() {
  CWaveOutRequest r;
  return Request(WM_WAVEOUT_CLOSE, r);
}

int CWaveOut::SetFormat(tWAVEFORMATEX format) {
  CWaveOutRequest r;
  r.format = format;
  return Request(WM_WAVEOUT_SETFORMAT, r);
}

// Takes over pUser in every case: it is deleted here if the post fails, otherwise the handler owns
// it. The frames are copied before the call returns, so the caller may reuse pData at once.
int CWaveOut::AddBuffer(const void* pData, int nFrames, CWaveOutUserData* pUser) {
  CWaveOutRequest r;
  r.pData = pData;
  r.nFrames = nFrames;
  r.pUser = pUser;
  CEvent done;
  if (!PostThreadMessage(WM_WAVEOUT_ADDBUFFER, reinterpret_cast<WPARAM>(&r),
                         reinterpret_cast<LPARAM>(&done))) {
    delete pUser;
    return 0;
  }
  done.Lock();
  return r.nResult;
}

int CWaveOut::AddBuffers(const void* pData, int nFrames, int nBlockFrames) {
  CWaveOutRequest r;
  r.pData = pData;
  r.nFrames = nFrames;
  // At least 1, which selects the splitting branch in OnAddBufferMessage and keeps its loop
  // moving.
  r.nBlockFrames = std::max(1, nBlockFrames);
  return Request(WM_WAVEOUT_ADDBUFFER, r);
}

// Runs on the object's thread and always closes the earlier device first. A failure leaves
// m_hWaveOut null and the reason in m_strError, for the caller to show.
int CWaveOut::DoOpen(const tWAVEFORMATEX& format) {
  OnCloseWaveDevice();
  tWAVEFORMATEX f = format;
  if (f.wFormatTag == 1045) f.wFormatTag = WAVE_FORMAT_PCM;
  f.cbSize = 0;
  HWAVEOUT h = nullptr;
  const MMRESULT r =
      waveOutOpen(&h, static_cast<UINT>(c_nDeviceID), &f, reinterpret_cast<DWORD_PTR>(&CWaveOut::waveOutProc),
                  reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
  if (r != MMSYSERR_NOERROR) {
    CSingleLock lock(&m_csError, TRUE);
    m_strError = ErrorText(r);
    return 0;
  }
  m_format = f;
  m_nQueued = 0;
  m_nWritten = 0;
  m_nPlayed = 0;
  m_bClosing = 0;
  m_hWaveOut = h;
  BOOL paced = TRUE;
  // A device that cannot answer the question is treated as paced and so gets the shorter queue.
  m_bPaced = waveOutGetPacing(h, &paced) != MMSYSERR_NOERROR || paced;
  return 1;
}

void CWaveOut::OnOpenWaveDeviceMessage(WPARAM wParam, LPARAM lParam) {
  auto* r = reinterpret_cast<CWaveOutRequest*>(wParam);
  r->nResult = DoOpen(r->format);
  reinterpret_cast<CEvent*>(lParam)->SetEvent();
}

void CWaveOut::OnCloseWaveDeviceMessage(WPARAM wParam, LPARAM lParam) {
  OnCloseWaveDevice();
  reinterpret_cast<CWaveOutRequest*>(wParam)->nResult = 1;
  reinterpret_cast<CEvent*>(lParam)->SetEvent();
}

// Setting a format is the same as opening with it: the device is closed, which drops what is
// queued, and opened anew.
void CWaveOut::OnSetFormatMessage(WPARAM wParam, LPARAM lParam) {
  auto* r = reinterpret_cast<CWaveOutRequest*>(wParam);
  r->nResult = DoOpen(r->format);
  reinterpret_cast<CEvent*>(lParam)->SetEvent();
}

// Needs an open device. Waiting for room here also holds up the caller of AddBuffer and any later
// request, which keeps a fast producer in step with the device. On failure the block and its user
// data are freed.
int CWaveOut::QueueBlock(const char* data, int nFrames, std::unique_ptr<CWaveOutUserData> user) {
  std::unique_ptr<OutBlock> block;
  {
    // This thread takes blocks while OnWOMDone returns them on the device's thread.
    std::lock_guard<std::mutex> lock(m_freeLock);
    if (!m_free.empty()) {
      block = std::move(m_free.back());
      m_free.pop_back();
    }
  }
  if (!block) block = std::make_unique<OutBlock>();
  block->hdr = WAVEHDR();
  const size_t bytes = static_cast<size_t>(nFrames) * m_format.nBlockAlign;
  block->data.assign(data, data + bytes);
  block->user = std::move(user);
  block->hdr.lpData = block->data.data();
  block->hdr.dwBufferLength = block->hdr.dwBytesRecorded = static_cast<DWORD>(bytes);
  block->hdr.dwUser = reinterpret_cast<DWORD_PTR>(block.get());
  // The limit bounds what a real card holds ahead of the ear; a device that
  // takes frames at once holds nothing, and gets a longer queue, so that it
  // and this thread work in runs instead of in step. It frees room within
  // microseconds: looked for without sleeping first.
  const int limit = m_bPaced ? m_nMaxBuffersOut : kUnpacedBuffersOut;
  // Waiting at the limit itself means the write below never exceeds it: with a limit of 4, a block
  // waits until 3 are queued and becomes the fourth.
  if (!m_bPaced) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (m_nQueued.load() >= limit && std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__)
      __builtin_ia32_pause();
#endif
    }
  }
  while (m_nQueued.load() >= limit) Sleep(1);
  MMRESULT e = waveOutPrepareHeader(m_hWaveOut, &block->hdr, sizeof(WAVEHDR));
  if (e == MMSYSERR_NOERROR) {
    // Counted first, since the block may be played and lowered again before waveOutWrite returns.
    m_nQueued++;
    e = waveOutWrite(m_hWaveOut, &block->hdr, sizeof(WAVEHDR));
    if (e != MMSYSERR_NOERROR) {
      m_nQueued--;
      waveOutUnprepareHeader(m_hWaveOut, &block->hdr, sizeof(WAVEHDR));
    }
  }
  if (e != MMSYSERR_NOERROR) {
    CSingleLock lock(&m_csError, TRUE);
    m_strError = ErrorText(e);
    return 0;
  }
  m_nWritten++;
  block.release();  // the device has it until OnWOMDone
  return 1;
}

void CWaveOut::OnAddBufferMessage(WPARAM wParam, LPARAM lParam) {
  auto* r = reinterpret_cast<CWaveOutRequest*>(wParam);
  std::unique_ptr<CWaveOutUserData> user(r->pUser);
  r->nResult = 0;
  // After a close the last format is still known, so new frames reopen the device with it. A zero
  // nBlockAlign means there is no format to open with.
  if (m_hWaveOut == nullptr && m_format.nBlockAlign) DoOpen(m_format);
  if (m_hWaveOut && r->nFrames > 0 && r->pData) {
    const auto* data = static_cast<const char*>(r->pData);
    if (r->nBlockFrames <= 0) {
      r->nResult = QueueBlock(data, r->nFrames, std::move(user));
    } else {
      // Example: 10000 frames in blocks of 4096 are queued as 4096, 4096 and 1808, giving the
      // result 3. The first failure ends the loop, so a smaller result tells how many blocks from
      // the start were queued.
      for (int at = 0; at < r->nFrames; at += r->nBlockFrames) {
        const int n = std::min(r->nBlockFrames, r->nFrames - at);
        if (!QueueBlock(data + static_cast<size_t>(at) * m_format.nBlockAlign, n, nullptr)) break;
        r->nResult++;
      }
    }
  }
  // Comes after the last use of the request, which sits on the waiting caller's stack and may be
  // gone once the event is set.
  reinterpret_cast<CEvent*>(lParam)->SetEvent();
}

void CWaveOut::OnWOMDone(WAVEHDR* pHdr) {
  std::unique_ptr<OutBlock> block(reinterpret_cast<OutBlock*>(pHdr->dwUser));
  if (!m_bClosing) waveOutUnprepareHeader(m_hWaveOut, pHdr, sizeof(WAVEHDR));
  if (m_format.nBlockAlign) m_nPlayed += static_cast<int>(pHdr->dwBufferLength / m_format.nBlockAlign);
  // Keeps the data of the block finished last and frees that of the one before; a block without
  // user data leaves it null.
  m_pLastUser = std::move(block->user);
  {
    std::lock_guard<std::mutex> lock(m_freeLock);
    // Beyond the cap the block is freed when this function returns.
    if (m_free.size() < static_cast<size_t>(kUnpacedBuffersOut)) m_free.push_back(std::move(block));
  }
  // Lowered last, when the block is no longer used here, so a queue count of 0 means that the
  // callbacks are done with their blocks.
  m_nQueued--;
}

void CWaveOut::waveOutProc(HWAVEOUT, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1, DWORD_PTR) {
  if (uMsg == WOM_DONE)
    reinterpret_cast<CWaveOut*>(dwInstance)->OnWOMDone(reinterpret_cast<WAVEHDR*>(dwParam1));
}

// Safe to repeat, as DoOpen, ExitInstance and the destructor all call it: without a device it
// returns at once.
int CWaveOut::OnCloseWaveDevice() {
  if (m_hWaveOut == nullptr) return 1;
  m_bClosing = 1;
  waveOutReset(m_hWaveOut);
  waveOutClose(m_hWaveOut);
  m_hWaveOut = nullptr;
  // Cleared after the reset, whose returning blocks set it once more.
  m_pLastUser.reset();
  return 1;
}

// ----------------------------------------------------------------- WaveFilePlay

int WaveFilePlay(const char* name, void*, int start, int end, int (*progress)(double, void*), void* pUser,
                 int loop) {
  CWaveFile file;
  if (!file.Open(name, CWaveFile::modeWaveRead)) {
    ShowMessageBox(file.GetErrorText());
    return 0;
  }
  const int total = file.GetTotalFrames();
  // A negative start means the beginning; a negative or too large end means the end of the file.
  if (start < 0) start = 0;
  if (end < 0 || end > total) end = total;
  // Nothing to play, or nothing that could ever stop a loop: play once.
  if (start >= end) return 1;
  if (progress == nullptr) loop = 0;
  const tWAVEFORMATEX fmt = file.GetWaveFormatEx();
  const int ba = fmt.nBlockAlign;
  // About 8192 bytes per chunk: 2048 frames of 4 bytes. A frame larger than that still gives a
  // chunk of 1.
  const int chunk = std::max(1, 8192 / ba);
  CWaveOut* out = CWaveOut::CreateNew();
  if (out == nullptr) return 0;
  if (!out->OpenWaveDevice(fmt)) {
    ShowMessageBox(out->GetLastErrorText());
    out->Delete();
    return 0;
  }
  // A device without a clock takes chunks in batches of one request each:
  // a request per chunk would cost more than playing it.
  const int batch = out->IsPaced() ? 1 : 64;
  // Holds one whole batch: 2048 frames × 64 × 4 bytes = 524288 bytes for a device without pacing.
  std::vector<char> data(static_cast<size_t>(chunk) * batch * ba);
  int result = 1;
  bool stopped = false;
  const double length = end - start;
  do {
    // Each pass of the loop begins at start again, without waiting for the queue, so the passes
    // follow each other directly.
    file.Seek(start, 0);
    for (int pos = start; pos < end && !stopped;) {
      const int n = std::min(chunk * batch, end - pos);
      if (file.Read(data.data(), n) != n) {
        ShowMessageBox(file.GetErrorText());
        result = 0;
        stopped = true;
        break;
      }
      // Rounded up, as the last chunk may be short: 5000 frames in chunks of 2048 make 3 blocks.
      const int blocks = (n + chunk - 1) / chunk;
      const int queued = batch == 1 ? out->AddBuffer(data.data(), n, nullptr) : out->AddBuffers(data.data(), n, chunk);
      if (queued < blocks) {
        ShowMessageBox(out->GetLastErrorText());
        result = 0;
        stopped = true;
        break;
      }
      // The progress after each chunk, as the chunks were queued.
      for (int b = 0; b < blocks && !stopped; ++b) {
        // For those 5000 frames the reports are at 2048, 4096 and 5000 frames past pos; the second
        // bound keeps the last one from overshooting.
        const int done = std::min(pos + (b + 1) * chunk, pos + n);
        if (progress && progress((done - start) / length, pUser)) stopped = true;
      }
      pos += n;
    }
  } while (loop && !stopped);
  // Let the tail play before the device is reset; the user may still stop.
  if (result == 1)
    while (!stopped && out->GetQueued() > 0) {
      if (progress && progress(1.0, pUser)) break;
      Sleep(1);
    }
  // Closed before the thread is asked to end, so the device is free (and
  // its blocks back) when this returns: the caller may open it at once.
  out->CloseWaveDevice();
  out->Delete();
  file.Close();
  // A stop through progress still returns 1; 0 is kept for failures.
  return result;
}
