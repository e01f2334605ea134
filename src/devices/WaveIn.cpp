/*
 * Capture runs as a cycle of blocks: SendNextBuffer gives one to the device, OnWIMData puts it on
 * the filled list from the device's thread, and TakeFrames copies it out and returns it to the
 * free list. One lock guards both lists, since reader and callback use them at the same time.
 * CWaveIn has its own thread open the device and then serves blocking reads on the caller's
 * thread, while CWaveRecordFeed opens it where it is called and appends to a processor's input.
 * Begin must follow a successful open, as it queues the first blocks and starts recording.
 */
#include "devices/WaveIn.h"

#include <algorithm>
#include <cstring>

#include "base/Utilities.h"
#include "framework/SoundProcessor.h"
#include "platform/core/Exception.h"
#include "platform/wavefile/WaveHeader.h"

namespace {

CString InErrorText(MMRESULT code) {
  char text[512];
  waveInGetErrorText(code, text, sizeof text);
  return CString(text);
}

}  // namespace

// ------------------------------------------------------------ CWaveCaptureQueue

struct CWaveCaptureQueue::Block {
  WAVEHDR hdr;
  std::vector<char> data;
};

// Defined here because the free list's unique_ptrs need the complete Block, which the header only
// declares.
CWaveCaptureQueue::CWaveCaptureQueue() = default;

CWaveCaptureQueue::~CWaveCaptureQueue() {
  Close();
  for (auto& b : m_free) b.reset();
}

// An earlier device is closed first, so m_hWaveIn stays null when the open fails and IsOpen
// answers false. The format is kept even then, for a later attempt by GetBuffer or InBufferEmpty.
// The device number −1 becomes WAVE_MAPPER through the cast.
MMRESULT CWaveCaptureQueue::OpenDevice(const tWAVEFORMATEX& format, WAVEINPROC proc, void* pInstance) {
  Close();
  m_bClosing = 0;
  m_format = format;
  HWAVEIN h = nullptr;
  const MMRESULT r =
      waveInOpen(&h, static_cast<UINT>(CWaveIn::c_nDeviceID), &format, reinterpret_cast<DWORD_PTR>(proc),
                 reinterpret_cast<DWORD_PTR>(pInstance), CALLBACK_FUNCTION | WAVE_ALLOWSYNC);
  if (r == MMSYSERR_NOERROR) m_hWaveIn = h;
  return r;
}

void CWaveCaptureQueue::Begin() {
  {
    CLockLevel level(m_lock);
    m_nOutstanding = 0;
    m_nSequence = 0;
    m_bOverrunReported = false;
    // Blocks left unread go back to the free list; lpNext holds the address of each header's
    // owner.
    while (!m_filled.empty()) {
      m_free.emplace_back(reinterpret_cast<Block*>(m_filled.front()->lpNext));
      m_filled.pop_front();
    }
  }
  // Blocks are queued before the start, so the device has room from its first sample. The defaults
  // give 8 × 16384 = 131072 bytes, about 0.74 s of 16-bit stereo at 44100 Hz.
  SendBuffers();
  waveInStart(m_hWaveIn);
}

void CWaveCaptureQueue::SendNextBuffer() {
  CLockLevel level(m_lock);
  std::unique_ptr<Block> b;
  if (!m_free.empty()) {
    b = std::move(m_free.back());
    m_free.pop_back();
  } else {
    b = std::make_unique<Block>();
  }
  // Sized before lpData is taken, since a resize may move the storage.
  b->data.resize(static_cast<size_t>(m_nBlockSize));
  b->hdr = WAVEHDR();
  b->hdr.lpData = b->data.data();
  b->hdr.dwBufferLength = static_cast<DWORD>(m_nBlockSize);
  b->hdr.dwUser = static_cast<DWORD_PTR>(m_nSequence);
  // The layer leaves lpNext alone: it leads back to the block that owns the header.
  b->hdr.lpNext = reinterpret_cast<WAVEHDR*>(b.get());
  MMRESULT r = waveInPrepareHeader(m_hWaveIn, &b->hdr, sizeof(WAVEHDR));
  if (r == MMSYSERR_NOERROR) {
    // Counted before the hand-over and taken back if the device refuses the block.
    m_nOutstanding++;
    r = waveInAddBuffer(m_hWaveIn, &b->hdr, sizeof(WAVEHDR));
    if (r != MMSYSERR_NOERROR) {
      m_nOutstanding--;
      waveInUnprepareHeader(m_hWaveIn, &b->hdr, sizeof(WAVEHDR));
    }
  }
  if (r != MMSYSERR_NOERROR) {
    m_free.push_back(std::move(b));
    ShowMessageBox(InErrorText(r));
    throw CNotSupportedException();
  }
  b.release();  // the device has it until OnWIMData
  m_nSequence++;
}

void CWaveCaptureQueue::SendBuffers() {
  if (m_hWaveIn == nullptr || m_bClosing) return;
  while (m_nOutstanding.load() < m_nBuffersToKeep) SendNextBuffer();
}

void CWaveCaptureQueue::OnWIMData(WAVEHDR* pHdr) {
  CLockLevel level(m_lock);
  if (!m_bClosing) waveInUnprepareHeader(m_hWaveIn, pHdr, sizeof(WAVEHDR));
  // Until now dwUser carried the sequence number; from here it is the count of unread bytes, which
  // TakeFrames lowers.
  pHdr->dwUser = pHdr->dwBytesRecorded;
  m_filled.push_back(pHdr);
  --m_nOutstanding;
}

int CWaveCaptureQueue::DataInBuffers() {
  CLockLevel level(m_lock);
  size_t bytes = 0;
  for (WAVEHDR* h : m_filled) bytes += h->dwUser;
  return m_format.nBlockAlign ? static_cast<int>(bytes / m_format.nBlockAlign) : 0;
}

bool CWaveCaptureQueue::HasFilled() {
  CLockLevel level(m_lock);
  return !m_filled.empty();
}

// Reads from one block at most, so callers loop. With 4-byte frames and full blocks of 16384
// bytes, a wish for 5000 frames gets 4096 from the first block and 904 from the second; that one
// keeps dwUser = 12768, and the next read starts at offset 16384 − 12768 = 3616.
int CWaveCaptureQueue::TakeFrames(void* p, int nFrames) {
  CLockLevel level(m_lock);
  const int ba = m_format.nBlockAlign;
  if (m_filled.empty() || ba == 0) return 0;
  WAVEHDR* h = m_filled.front();
  const int unread = static_cast<int>(h->dwUser / ba);
  const int n = std::min(unread, nFrames);
  const size_t offset = h->dwBytesRecorded - h->dwUser;
  std::memcpy(p, h->lpData + offset, static_cast<size_t>(n) * ba);
  h->dwUser -= static_cast<DWORD_PTR>(n) * ba;
  // A tail shorter than one frame is dropped with its block. A block that came back without data
  // is freed the same way and yields 0 frames.
  if (h->dwUser < static_cast<DWORD_PTR>(ba)) {
    m_filled.pop_front();
    m_free.emplace_back(reinterpret_cast<Block*>(h->lpNext));
  }
  return n;
}

void CWaveCaptureQueue::ReportOverrun() {
  if (m_bOverrunReported || m_hWaveIn == nullptr) return;
  UINT n = 0;
  if (waveInGetOverruns(m_hWaveIn, &n) == MMSYSERR_NOERROR && n > 0) {
    m_bOverrunReported = true;
    ShowMessageBox("Recording: the device overran while the reader was busy; some input was lost");
  }
}

void CWaveCaptureQueue::Close() {
  if (m_hWaveIn == nullptr) return;
  {
    // Raised before the reset, so that SendBuffers queues nothing more on a device that is going
    // away. It stays set until OpenDevice clears it.
    CLockLevel level(m_lock);
    m_bClosing = 1;
  }
  // Without the lock: the reset hands every block back through OnWIMData,
  // which takes it.
  waveInReset(m_hWaveIn);
  waveInClose(m_hWaveIn);
  CLockLevel level(m_lock);
  // With the handle null, a second Close returns at once. Frames not yet read are given up here.
  m_hWaveIn = nullptr;
  while (!m_filled.empty()) {
    m_free.emplace_back(reinterpret_cast<Block*>(m_filled.front()->lpNext));
    m_filled.pop_front();
  }
  m_nOutstanding = 0;
}

// ---------------------------------------------------------------------- CWaveIn

IMPLEMENT_DYNCREATE(CWaveIn, CWinThread)

BEGIN_MESSAGE_MAP(CWaveIn, CWinThread)
ON_THREAD_MESSAGE(0x8001, OnOpenWaveDevice)
END_MESSAGE_MAP()

int CWaveIn::c_nDeviceID = -1;

CWaveIn::CWaveIn() = default;
CWaveIn::~CWaveIn() { m_queue.Close(); }

// If the thread cannot start, nothing else owns the object, so it is deleted here.
CWaveIn* CWaveIn::CreateNew() {
  auto* p = new CWaveIn();
  p->m_bAutoDelete = FALSE;
  if (!p->CreateThread()) {
    delete p;
    return nullptr;
  }
  return p;
}

int CWaveIn::ExitInstance() {
  m_queue.Close();
  return CWinThread::ExitInstance();
}

// The states are 0 for an open requested, 1 for opening and 2 for finished or idle.
void CWaveIn::SetState(int n) {
  CLockLevel level(m_queue.m_lock);
  m_nState = n;
}

int CWaveIn::GetState() {
  CLockLevel level(m_queue.m_lock);
  return m_nState;
}

void CWaveIn::SetWaitCallFunction(int (*pfn)(CWaveIn*, void*), void* pUser) {
  m_pfnWait = pfn;
  m_pWaitUser = pUser;
}

void CWaveIn::waveInProc(HWAVEIN, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1, DWORD_PTR) {
  if (uMsg == WIM_DATA)
    reinterpret_cast<CWaveIn*>(dwInstance)->OnWIMData(reinterpret_cast<WAVEHDR*>(dwParam1));
}

void CWaveIn::OnOpenWaveDevice(WPARAM wParam, LPARAM) {
  SetState(1);
  const MMRESULT r =
      m_queue.OpenDevice(*reinterpret_cast<const tWAVEFORMATEX*>(wParam), &CWaveIn::waveInProc, this);
  // The device's reason is known on this thread only.
  const CString text = r != MMSYSERR_NOERROR ? InErrorText(r) : CString();
  // Result, text and state 2 are set under one lock, so OpenWaveDevice finds both complete once it
  // has seen the 2.
  CLockLevel level(m_queue.m_lock);
  m_nOpenResult = r;
  m_strOpenError = text;
  m_nState = 2;
}

// Must not be called on the CWaveIn's own thread: it waits for a message that only that thread can
// handle. The message carries just an address, so the format is first copied to m_pendingFormat.
int CWaveIn::OpenWaveDevice(const tWAVEFORMATEX& format, bool bThrow) {
  m_queue.Close();
  m_pendingFormat = format;
  SetState(0);
  if (!PostThreadMessage(0x8001, reinterpret_cast<WPARAM>(&m_pendingFormat), 0)) {
    // No handler will run to set the state, so it is put back to 2 here.
    SetState(2);
    if (bThrow) throw CNotSupportedException();
    return 0;
  }
  while (GetState() != 2) Sleep(1);
  MMRESULT r;
  CString text;
  {
    CLockLevel level(m_queue.m_lock);
    r = m_nOpenResult;
    text = m_strOpenError;
  }
  if (r != MMSYSERR_NOERROR) {
    ShowMessageBox(text);
    if (bThrow) throw CNotSupportedException();
    return 0;
  }
  try {
    // Runs on the caller's thread. A block the device refuses has already been reported when the
    // exception arrives.
    m_queue.Begin();
  } catch (const CException&) {
    if (bThrow) throw;
    return 0;
  }
  return 1;
}

int CWaveIn::CloseWaveDevice() {
  m_queue.Close();
  return 1;
}

void CWaveIn::SetFormat(const tWAVEFORMATEX& format) {
  m_queue.m_format = format;
  if (!m_queue.IsOpen()) OpenWaveDevice(format, false);
}

int CWaveIn::GetBuffer(void* p, int nFrames) {
  if (!m_queue.IsOpen()) OpenWaveDevice(m_queue.m_format, true);
  if (nFrames < 1) return 0;
  auto* dst = static_cast<char*>(p);
  const int ba = m_queue.m_format.nBlockAlign;
  int copied = 0;
  while (copied < nFrames) {
    while (!m_queue.HasFilled()) {
      // With nothing filled and nothing queued no callback could come, so a block is sent to keep
      // the wait from lasting forever.
      if (m_queue.m_nOutstanding.load() == 0) m_queue.SendNextBuffer();
      if (m_bAbort) return 0;
      if (m_pfnWait)
        m_pfnWait(this, m_pWaitUser);
      else {
        PumpMessages();
        Sleep(1);
      }
      // Tested again after the wait, so that a wait function which sets the flag ends the read at
      // once.
      if (m_bAbort) return 0;
    }
    copied += m_queue.TakeFrames(dst + static_cast<size_t>(copied) * ba, nFrames - copied);
  }
  m_queue.SendBuffers();
  m_queue.ReportOverrun();
  return 1;
}

// -------------------------------------------------------------- CWaveRecordFeed

IMPLEMENT_DYNCREATE(CWaveRecordFeed, CFeed)

CWaveRecordFeed::CWaveRecordFeed() = default;
CWaveRecordFeed::~CWaveRecordFeed() { CloseWaveDevice(); }

int CWaveRecordFeed::GetFormat(void* pFormat) {
  std::memcpy(pFormat, &m_queue.m_format, sizeof(tWAVEFORMATEX));
  return 18;
}

void CWaveRecordFeed::waveInProc(HWAVEIN, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1, DWORD_PTR) {
  if (uMsg == WIM_DATA)
    reinterpret_cast<CWaveRecordFeed*>(dwInstance)->OnWIMData(reinterpret_cast<WAVEHDR*>(dwParam1));
}

void CWaveRecordFeed::SetFormat(const tWAVEFORMATEX& format) {
  m_queue.m_format = format;
  OpenWaveDevice(format);
}

// Opens on the calling thread, without the message and polling that CWaveIn uses.
int CWaveRecordFeed::OpenWaveDevice(const tWAVEFORMATEX& format) {
  const MMRESULT r = m_queue.OpenDevice(format, &CWaveRecordFeed::waveInProc, this);
  if (r != MMSYSERR_NOERROR) {
    ShowMessageBox(InErrorText(r));
    throw CNotSupportedException();
  }
  m_queue.Begin();
  return 1;
}

int CWaveRecordFeed::CloseWaveDevice() {
  m_queue.Close();
  return 1;
}

int CWaveRecordFeed::InBufferEmpty(void* pEvent) {
  WaitWhileHeld();
  auto* e = static_cast<SoundProcessorCallbackStruct*>(pEvent);
  if (!m_queue.IsOpen()) OpenWaveDevice(m_queue.m_format);
  CWaveBuffer& in = *e->pInBuffer;
  int n = std::min(m_nRefillSize, in.GetFreeBufSpace());
  if (n < 1) return 0;
  const int ba = m_queue.m_format.nBlockAlign;
  const bool widen = m_queue.m_format.wBitsPerSample == 8 && in.GetHeader().bitsPerSample == 16;
  // Room for the worst case: 16384 raw bytes of 8-bit sound are 16384 samples, which widen to
  // 32768 bytes behind them, 49152 in all.
  const size_t need = static_cast<size_t>(m_queue.m_nBlockSize) * (widen ? 3 : 1);
  if (m_block.size() < need) m_block.resize(need);
  CSoundProcessor* proc = e->pProcessor;
  while (n > 0) {
    while (!m_queue.HasFilled()) {
      if (m_queue.m_nOutstanding.load() == 0) m_queue.SendNextBuffer();
      // A failed device or a stop must not hold the worker here.
      if (proc && proc->m_bBreak) return 1;
      PumpMessages();
      Sleep(1);
    }
    // Limited to one block's frames, so the raw bytes stay within the first part of m_block.
    const int k = m_queue.TakeFrames(m_block.data(), std::min(n, m_queue.m_nBlockSize / ba));
    if (k <= 0) continue;
    // Moves the write position to the end of the data, so the frames are appended.
    in.SetCurPos(in.GetDataInBuffer());
    if (widen) {
      // 16-bit frames after the raw ones, in the space behind them.
      const int samples = k * m_queue.m_format.nChannels;
      auto* wide = reinterpret_cast<short*>(m_block.data() + m_queue.m_nBlockSize);
      Widen8(reinterpret_cast<const std::uint8_t*>(m_block.data()), wide, static_cast<size_t>(samples));
      in.WriteSamples(wide, k);
    } else {
      in.WriteSamples(m_block.data(), k);
    }
    m_nDelivered += k;
    n -= k;
  }
  m_queue.SendBuffers();
  m_queue.ReportOverrun();
  return 1;
}
