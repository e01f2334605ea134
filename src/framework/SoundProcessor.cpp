#include "framework/SoundProcessor.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <string>

#include "base/Utilities.h"
#include "framework/ExternalFile.h"
#include "storage/Buffer.h"

// The constructor reads both sizes, so a change reaches only processors constructed later;
// ResizeBuffers changes an existing one.
int CSoundProcessor::c_nSourceBufferSize = 65536;
int CSoundProcessor::c_nDestinationBufferSize = 65536;
int CSoundProcessor::c_bEnableTrace = 0;

IMPLEMENT_DYNCREATE(CSoundProcessor, CWinThread)

BEGIN_MESSAGE_MAP(CSoundProcessor, CWinThread)
ON_THREAD_MESSAGE(WM_SOUNDPROCESSOR_START, OnStartProcessing)
END_MESSAGE_MAP()

CSoundProcessor::CSoundProcessor()
    : m_InBuffer(c_nSourceBufferSize, RUNTIME_CLASS(CCyclicBuffer)),
      m_OutBuffer(c_nDestinationBufferSize, RUNTIME_CLASS(CCyclicBuffer)) {
  // The object deletes itself when its thread ends, so no pointer to it may be used once WM_QUIT
  // has been handled.
  m_bAutoDelete = TRUE;
}

CSoundProcessor::~CSoundProcessor() = default;

std::atomic<bool> CSoundProcessor::s_bFlushDenormals{true};

BOOL CSoundProcessor::InitInstance() {
  // Silence after music leaves filter states decaying through denormals,
  // which cost many times a normal operation.
  SetFlushDenormals(s_bFlushDenormals.load());
  return TRUE;
}

CSoundProcessor* CSoundProcessor::BeginThread() { return BeginThreadOf<CSoundProcessor>(); }

// Gives null instead of starting a thread when the class is not a processor or has no creation
// function, as a class without DYNCREATE support has none.
CSoundProcessor* CSoundProcessor::BeginThread(CRuntimeClass* pClass) {
  if (pClass == nullptr || !pClass->IsDerivedFrom(RUNTIME_CLASS(CSoundProcessor)) ||
      pClass->m_pfnCreateObject == nullptr)
    return nullptr;
  return static_cast<CSoundProcessor*>(AfxBeginThread(pClass));
}

int CSoundProcessor::Init() {
  SetProgress(0.0);
  return 0;
}

// ---------------------------------------------------------------------------
// Running

void CSoundProcessor::OnStartProcessing(WPARAM, LPARAM) {
  {
    // The lock covers only the change of flags and is released before the run, so that the host
    // can take it while blocks are processed.
    CLockLevel lock(m_lockState);
    ClearRunFlags();
    m_bRunning = 1;
    m_bFailed = 0;
    m_evRunState.SetEvent();
    // A kill that came before this start message was handled ends the
    // processor without a run (the break it set was just cleared). Checked
    // after the clear: KillProcessor sets m_bKilled before m_bBreak.
    if (m_bKilled) {
      m_bBreak = 1;
      m_bRunning = 0;
      // Without this flag a caller waiting for the outcome of its posted start would wait forever,
      // since no run follows.
      m_bFinished = 1;
      m_evRunState.SetEvent();
      return;
    }
  }
  // Shared ending of a failed run. An exception from the optional flush is swallowed so that the
  // flags below are set all the same; m_bRunning must drop, or WaitWhileRunning would never
  // return.
  auto fail = [this] {
    if (m_bFlushOnError) {
      try {
        FlushOutput();
      } catch (...) {
      }
    }
    m_bFailed = 1;
    m_bBreak = 1;
    m_bInputEnded = 1;
    m_bRunning = 0;
  };
  try {
    // Frames left over from an earlier run would otherwise be processed as the start of this one.
    ClearBuffers();
    StartProcessing();
    // Dropped before the drain: StopProcessing can return while the sink is still being called.
    // Whoever wants to release the feed or sink has to wait for m_bFinished.
    m_bRunning = 0;

    // Drain what the run left in the output buffer, unless it ended by a
    // break. A break that only marks the end of the input is no break: what
    // is left is the end of the output.
    while (m_OutBuffer.GetDataInBuffer() > 0 && (!m_bBreak || m_bDrainAfterBreak || m_bEndedByInput)) {
      if (m_pSink == nullptr) break;  // nobody would ever take it
      const int before = m_OutBuffer.GetDataInBuffer();
      const SoundProcessorCallbackStruct ev = CallSink();
      if (ev.bStop) {
        m_bDrainAfterBreak = false;
        m_bBreak = 1;
        break;
      }
      // A sink that took nothing waits for its host (a full in-memory sink).
      if (m_OutBuffer.GetDataInBuffer() >= before) Sleep(1);
    }

    // Called on the worker after the drain and before m_bFinished. A run that threw skips it, and
    // an exception from the handler itself makes the run a failed one.
    if (m_pEndHandlerObject != nullptr && m_pfnEndHandler != nullptr) {
      SoundProcessorCallbackStruct ev;
      ev.pProcessor = this;
      ev.pInBuffer = &m_InBuffer;
      ev.pOutBuffer = &m_OutBuffer;
      ev.dProgress = GetProgress();
      (m_pEndHandlerObject->*m_pfnEndHandler)(&ev);
      SetProgress(ev.dProgress);
    }
  } catch (const CException&) {
    fail();
  } catch (const std::exception&) {
    // Not a framework exception, but the thread must survive it all the same.
    fail();
  }
  // Set last, after m_bFailed and the final sink call: a waiting caller reads the result and may
  // destroy feed and sink as soon as it sees this flag.
  CLockLevel lock(m_lockState);
  m_bFinished = 1;
  m_evRunState.SetEvent();
}

// Copies input to output unchanged, block by block. With 4-byte frames a block holds 1024 frames,
// so an input of 2500 gives reads of 1024, 1024 and 452, and the short one ends the loop. An input
// of exactly 2048 ends with a third read of 0 frames.
int CSoundProcessor::StartProcessing() {
  unsigned char block[4096];
  while (!m_bBreak) {
    // Taken anew for each block, so that another user of m_lockProcess, such as a connected
    // external file, can get in between blocks.
    CLockLevel lock(m_lockProcess);
    const int align = GetInputFormat().nBlockAlign;
    const int frames = align > 0 ? static_cast<int>(sizeof block) / align : 0;
    if (frames == 0) {
      m_bBreak = 1;  // no format: nothing can be read
      break;
    }
    const int n = ReadSamples(block, frames, nullptr);
    if (!m_bBreak) WriteSamples(block, n);
    // A short read after the end of the input was the last one; the run
    // ends without a break so that the output is drained.
    if (n < frames && m_bInputEnded) break;
  }
  return 0;
}

// Only raises a flag and returns at once; the run ends when its loops next test it, after the
// current feed or sink call.
void CSoundProcessor::BreakProcessing() { m_bBreak = 1; }

void CSoundProcessor::WaitWhileRunning() {
  while (m_bRunning) Sleep(10);
}

// m_bKilled is not reset by ClearRunFlags, so it outlasts a start message that is still queued.
// bWait covers m_bRunning only, not the drain, which is why ProcessorGuard waits for m_bFinished
// before it calls this.
void CSoundProcessor::KillProcessor(bool bWait) {
  m_bKilled = 1;
  BreakProcessing();
  if (bWait) WaitWhileRunning();
  PostThreadMessage(WM_QUIT, 0, 0);
}

void CSoundProcessor::StopProcessing() {
  BreakProcessing();
  WaitWhileRunning();
}

// ---------------------------------------------------------------------------
// Feed and sink calls

SoundProcessorCallbackStruct CSoundProcessor::CallSink() {
  // Needs a non-null m_pSink; the callers test for it.
  SoundProcessorCallbackStruct ev;
  ev.pProcessor = this;
  ev.pInBuffer = &m_InBuffer;
  ev.pOutBuffer = &m_OutBuffer;
  CLockLevel lock(m_lockState);
  ev.dProgress = m_dProgress;
  // The sink takes frames from the front, so the cursor goes to 0 for the call and then back to
  // the end of what remains, where the next write belongs.
  m_OutBuffer.SetCurPos(0);
  (m_pSink->*m_pfnSinkHandler)(&ev);
  m_OutBuffer.SetCurPos(m_OutBuffer.GetDataInBuffer());
  m_dProgress = ev.dProgress;
  return ev;
}

// Lets the feed append to the given buffer. The cursor stands at the end of the data during the
// call and returns to its old place afterwards, so the new frames are the next to be read.
SoundProcessorCallbackStruct CSoundProcessor::CallFeed(CWaveBuffer& buffer, CFeed* pFeed, FeedHandler pfn) {
  SoundProcessorCallbackStruct ev;
  ev.pProcessor = this;
  ev.pInBuffer = &buffer;
  ev.pOutBuffer = &m_OutBuffer;
  CLockLevel lock(m_lockState);
  ev.dProgress = m_dProgress;
  const int pos = buffer.GetCurPos();
  buffer.SetCurPos(buffer.GetDataInBuffer());
  if (&buffer == &m_InBuffer) {
    // Sampled before the handler moves the file on, so it is the file position of the first frame
    // about to arrive. It holds for the next read because ReadInput refills only after the buffer
    // could not meet a request.
    m_nFeedPosBase = pFeed->m_bFileOpen ? pFeed->GetFeedFilePosition() : 0;
    m_nReadSinceRefill = 0;
  }
  (pFeed->*pfn)(&ev);
  buffer.SetCurPos(pos);
  m_dProgress = ev.dProgress;
  return ev;
}

void CSoundProcessor::FlushOutput() {
  if (m_pSink == nullptr) return;
  if (CallSink().bStop) m_bBreak = 1;
}

// Reads the main input. The end flag travels through a local because ReadInput serves whichever
// buffer, feed and flag it is given; here it is only ever raised, and ClearRunFlags resets it.
int CSoundProcessor::ReadSamples(void* pData, int nFrames, std::int64_t* pPos) {
  bool ended = m_bInputEnded;
  const int total = ReadInput(m_InBuffer, m_pFeed, m_pfnFeedHandler, ended, pData, nFrames, pPos);
  if (ended) m_bInputEnded = 1;
  if (!m_bNoReadCount) m_nSamplesRead += total;
  return total;
}

int CSoundProcessor::ReadInput(CWaveBuffer& buffer, CFeed* pFeed, FeedHandler pfn, bool& ended, void* pData,
                               int nFrames, std::int64_t* pPos) {
  // One level only, so that a nap can give the lock back to the host.
  CLockLevel lock(m_lockState);
  auto* p = static_cast<unsigned char*>(pData);
  const int align = buffer.GetBlockAlign();
  // The look-back may take at most half the buffer, or a full buffer of kept
  // frames would leave the feed no room and the run would stall.
  const int keep = std::min(m_nKeepSamples, (buffer.GetDataInBuffer() + buffer.GetFreeBufSpace()) / 2);
  int total = 0;
  int remaining = nFrames;
  while (remaining > 0) {
    const int got = buffer.ReadSamples(p, remaining);
    // The position is that of the first frame delivered, even when the
    // request is met across a refill.
    if (pPos != nullptr && total == 0) *pPos = m_nFeedPosBase + m_nReadSinceRefill;
    if (&buffer == &m_InBuffer) m_nReadSinceRefill += got;
    if (got > 0) {
      // Keep the last `keep` read frames as look-back until the input ends.
      const int release = ended ? got : buffer.GetCurPos() - keep;
      if (release > 0) buffer.ReleaseFromFront(release);
      p += static_cast<size_t>(got) * static_cast<size_t>(align);
      total += got;
      remaining -= got;
    }
    if (remaining == 0 || ended) break;
    // Without a feed nothing will ever refill the buffer: deliver what there is.
    if (pFeed == nullptr) break;
    const int before = buffer.GetDataInBuffer();
    const SoundProcessorCallbackStruct ev = CallFeed(buffer, pFeed, pfn);
    if (ev.bStop) {
      m_bBreak = 1;
      break;
    }
    if (ev.bEndOfData) ended = true;
    if (m_bBreak) break;
    // A feed that had nothing yet is asked again after a short nap.
    if (!ev.bEndOfData && buffer.GetDataInBuffer() <= before) {
      if (m_bFlushWhenStarved && m_pSink != nullptr && m_OutBuffer.GetDataInBuffer() > 0 && CallSink().bStop) {
        m_bBreak = 1;
        break;
      }
      NapUnlocked();
    }
  }
  return total;
}

// Returns fewer than nFrames after a stop, a break or when no sink is attached. With room for 600
// of 1000 frames, 600 are stored, the sink is called, and the other 400 follow as it makes room.
// Frames that fit stay buffered for a later call or the final drain.
int CSoundProcessor::WriteSamples(void* pData, int nFrames) {
  CLockLevel lock(m_lockState);
  auto* p = static_cast<unsigned char*>(pData);
  const int align = m_OutBuffer.GetBlockAlign();
  int written = 0;
  int remaining = nFrames;
  while (remaining > 0) {
    // Every write appends, wherever the cursor was left.
    m_OutBuffer.SetCurPos(m_OutBuffer.GetDataInBuffer());
    const int w = m_OutBuffer.WriteSamples(p, remaining);
    p += static_cast<size_t>(w) * static_cast<size_t>(align);
    written += w;
    remaining -= w;
    if (remaining <= 0) break;
    // Without a sink nothing will ever make room: accept what fitted.
    if (m_pSink == nullptr) break;
    const int before = m_OutBuffer.GetDataInBuffer();
    if (CallSink().bStop) {
      m_bBreak = 1;
      break;
    }
    if (m_bBreak) break;
    // A sink that took nothing waits for its host (a full in-memory sink).
    if (m_OutBuffer.GetDataInBuffer() >= before) NapUnlocked();
  }
  m_nSamplesWritten += written;
  return written;
}

// ---------------------------------------------------------------------------
// Formats and parameters

int CSoundProcessor::ParametersChanged(void* pParams) {
  if (c_bEnableTrace && pParams != nullptr) {
    CString text;
    static_cast<CSoundProcessorParams*>(pParams)->GetToolText(text);
  }
  return 1;
}

CSoundProcessorParams* CSoundProcessor::CreateParameters() { return new CSoundProcessorParams; }

// m_hdrRealInput keeps the format as given, while the buffer gets the one the processor works in.
// Both must be set before ComputeOutputFormat, which copies them.
int CSoundProcessor::SetInputFormat(const tWAVEFORMATEX& fmt, bool bShowMessages) {
  m_bShowMessages = bShowMessages;
  m_hdrRealInput = WAVEHEADERSTRUCT(fmt);
  m_InBuffer.SetHeader(WorkingHeader(fmt));
  return ComputeOutputFormat();
}

// A processor that cannot take 8-bit samples works in 16 bits: 8-bit stereo with 2-byte frames
// becomes 16-bit stereo with 4-byte frames.
WAVEHEADERSTRUCT CSoundProcessor::WorkingHeader(const tWAVEFORMATEX& fmt) {
  WAVEHEADERSTRUCT hdr(fmt);
  if (!CanProcess8Bit() && hdr.bitsPerSample == 8) {
    hdr.bitsPerSample = 16;
    hdr.blockAlign = static_cast<WORD>(hdr.blockAlign * 2);
  }
  return hdr;
}

int CSoundProcessor::ComputeOutputFormat() {
  m_OutBuffer.SetHeader(m_InBuffer.GetHeader());
  m_hdrRealOutput = m_hdrRealInput;
  return 1;
}

tWAVEFORMATEX CSoundProcessor::GetInputFormat() { return m_InBuffer.GetHeader(); }
tWAVEFORMATEX CSoundProcessor::GetOutputFormat() { return m_OutBuffer.GetHeader(); }
tWAVEFORMATEX CSoundProcessor::GetRealInputFormat() { return m_hdrRealInput; }
tWAVEFORMATEX CSoundProcessor::GetRealOutputFormat() { return m_hdrRealOutput; }

// A null feed detaches the current one and gives 0. A feed of another format type also gives 0 but
// stays attached, with the input format unchanged.
int CSoundProcessor::ConnectFeed(CObject* pFeed) {
  auto* feed = static_cast<CFeed*>(pFeed);
  m_pFeed = feed;
  m_pfnFeedHandler = &CFeed::InBufferEmpty;
  if (feed == nullptr || feed->GetFormatType() != 1) return 0;
  tWAVEFORMATEX fmt{};
  feed->GetFormat(&fmt);
  return SetInputFormat(fmt, false);
}

// Leaves the formats alone, so the new feed has to deliver what the buffers are already set up
// for.
int CSoundProcessor::SwitchFeed(CObject* pFeed) {
  m_pFeed = static_cast<CFeed*>(pFeed);
  m_pfnFeedHandler = &CFeed::InBufferEmpty;
  return 1;
}

// Passes on the real output format as it stands now, so the input format must have been set
// earlier.
int CSoundProcessor::SwitchSink(CObject* pSink) {
  auto* sink = static_cast<CSink*>(pSink);
  m_pSink = sink;
  m_pfnSinkHandler = &CSink::OutBufferFull;
  if (sink != nullptr && sink->GetFormatType() == 1) {
    tWAVEFORMATEX fmt = GetRealOutputFormat();
    sink->SetFormat(&fmt);
  }
  return 1;
}

// ---------------------------------------------------------------------------
// External-file operations

void CSoundProcessor::ConnectExternalFile(CExternalFile* pFile) {
  // The file keeps raw pointers to this processor and its lock, so it must not be used through
  // them after the processor has ended.
  pFile->m_pOwner = this;
  pFile->m_pfnRead = &ReadInFileStatic;
  pFile->m_pfnWrite = &WriteOutFileStatic;
  pFile->m_pfnReadFloat = &ReadInFileFloatStatic;
  pFile->m_pfnWriteFloat = &WriteOutFileFloatStatic;
  pFile->m_pfnSeekIn = &SeekInFileStatic;
  pFile->m_pfnSeekOut = &SeekOutFileStatic;
  pFile->m_pfnTellIn = &TellInFileStatic;
  pFile->m_pfnTellOut = &TellOutFileStatic;
  pFile->m_pfnGetInHeader = &GetInHeaderStatic;
  pFile->m_pLock = &m_lockProcess;
  pFile->m_bConnected = 1;
}

int CSoundProcessor::ReadInFile(void* pData, int nFrames) {
  const int n = ReadSamples(pData, nFrames, nullptr);
  if (n == 0) {
    // Tested before m_bBreak is set below, to tell an exhausted input from a cancel: with
    // m_bEndedByInput the output is still drained, after a cancel it normally is not.
    if (m_bInputEnded && !m_bBreak) m_bEndedByInput = 1;
    m_bBreak = 1;
  }
  return n;
}

int CSoundProcessor::WriteOutFile(void* pData, int nFrames) { return WriteSamples(pData, nFrames); }

int CSoundProcessor::ReadInFileFloat(void* pData, int nFrames) {
  // A float takes 4 bytes, so a stereo frame takes 8.
  m_InBuffer.SetFrameSizeOverride(4 * GetInputFormat().nChannels);
  return ReadInFile(pData, nFrames);
}

int CSoundProcessor::WriteOutFileFloat(void* pData, int nFrames) {
  m_OutBuffer.SetFrameSizeOverride(4 * GetInputFormat().nChannels);
  return WriteSamples(pData, nFrames);
}

// Moves only the cursor within the buffer and never calls the feed. Origin 0 is an absolute frame,
// 1 is relative to the cursor, and others are ignored. With the buffer starting at frame 5000 and
// the cursor at 200, an absolute seek to 5050 gives target 50 and lowers the read counter by 150.
void CSoundProcessor::SeekInFile(int nPos, int nOrigin) {
  CLockLevel lock(m_lockState);
  const int current = m_InBuffer.GetCurPos();
  int target;
  if (nOrigin == 0)
    target = nPos - m_InBuffer.GetAbsoluteBufferStart();
  else if (nOrigin == 1)
    target = current + nPos;
  else
    return;
  // Limited before the displacement is taken, so a seek to frames already released counts only the
  // distance back to the front of the buffer.
  if (target < 0) target = 0;
  // Both forms move the read counter by the displacement.
  m_nSamplesRead += target - current;
  m_InBuffer.SetCurPos(target);
}

void CSoundProcessor::SeekOutFile(int nPos, int nOrigin) {
  CLockLevel lock(m_lockState);
  if (nOrigin == 0)
    m_OutBuffer.SetCurPos(nPos - m_OutBuffer.GetAbsoluteBufferStart());
  else if (nOrigin == 1)
    m_OutBuffer.SetCurPos(m_OutBuffer.GetCurPos() + nPos);
}

// The inverse of an absolute SeekInFile: a buffer starting at 5000 with the cursor at 200 gives
// 5200.
int CSoundProcessor::TellInFile() {
  CLockLevel lock(m_lockState);
  return m_InBuffer.GetAbsoluteBufferStart() + m_InBuffer.GetCurPos();
}

int CSoundProcessor::TellOutFile() {
  CLockLevel lock(m_lockState);
  return m_OutBuffer.GetAbsoluteBufferStart() + m_OutBuffer.GetCurPos();
}

void CSoundProcessor::GetInHeader(WAVEHEADERSTRUCT* pHdr) { m_InBuffer.GetHeader(pHdr); }

// These static forms fit the plain function pointers of an external file. The void pointer must
// have been made from a CSoundProcessor pointer, since the cast back is unchecked.
int CSoundProcessor::ReadInFileStatic(void* pData, int nFrames, void* pProcessor) {
  return static_cast<CSoundProcessor*>(pProcessor)->ReadInFile(pData, nFrames);
}
int CSoundProcessor::WriteOutFileStatic(void* pData, int nFrames, void* pProcessor) {
  return static_cast<CSoundProcessor*>(pProcessor)->WriteOutFile(pData, nFrames);
}
int CSoundProcessor::ReadInFileFloatStatic(void* pData, int nFrames, void* pProcessor) {
  return static_cast<CSoundProcessor*>(pProcessor)->ReadInFileFloat(pData, nFrames);
}
int CSoundProcessor::WriteOutFileFloatStatic(void* pData, int nFrames, void* pProcessor) {
  return static_cast<CSoundProcessor*>(pProcessor)->WriteOutFileFloat(pData, nFrames);
}
void CSoundProcessor::SeekInFileStatic(int nPos, int nOrigin, void* pProcessor) {
  static_cast<CSoundProcessor*>(pProcessor)->SeekInFile(nPos, nOrigin);
}
void CSoundProcessor::SeekOutFileStatic(int nPos, int nOrigin, void* pProcessor) {
  static_cast<CSoundProcessor*>(pProcessor)->SeekOutFile(nPos, nOrigin);
}
int CSoundProcessor::TellInFileStatic(void* pProcessor) {
  return static_cast<CSoundProcessor*>(pProcessor)->TellInFile();
}
int CSoundProcessor::TellOutFileStatic(void* pProcessor) {
  return static_cast<CSoundProcessor*>(pProcessor)->TellOutFile();
}
void CSoundProcessor::GetInHeaderStatic(WAVEHEADERSTRUCT* pHdr, void* pProcessor) {
  static_cast<CSoundProcessor*>(pProcessor)->GetInHeader(pHdr);
}

// ---------------------------------------------------------------------------
// Small members

double CSoundProcessor::GetProgress() { return m_dProgress; }

void CSoundProcessor::SetProgress(double d) { m_dProgress = d; }

// The caller must hold m_lockState. m_lockProcess is not given back, so a run waiting here for its
// feed or sink still keeps that lock.
void CSoundProcessor::NapUnlocked() {
  // Only this call's level is given back; the host can take the state lock
  // meanwhile unless the caller holds it further out.
  m_lockState.Unlock();
  Sleep(1);
  m_lockState.Lock();
}

void CSoundProcessor::ClearBuffers() {
  m_InBuffer.Clear();
  m_InBuffer.SetCurPos(0);
  m_OutBuffer.Clear();
  m_OutBuffer.SetCurPos(0);
}

void CSoundProcessor::ResizeBuffers(int nInBytes, int nOutBytes) {
  m_InBuffer.GetBuffer().AllocateBuffer(nInBytes);
  m_OutBuffer.GetBuffer().AllocateBuffer(nOutBytes);
}

// Leaves out m_bKilled, which must survive a start, and m_bFailed, which OnStartProcessing resets
// itself.
void CSoundProcessor::ClearRunFlags() {
  m_bBreak = 0;
  m_bInputEnded = 0;
  m_bFinished = 0;
  m_bEndedByInput = 0;
}

// Prepares a second pass, as linear-phase rendering needs. A leftover m_bFinished would make the
// runner take the new pass for finished before its start message is handled. Formats, feed and
// sink stay as they are.
void CSoundProcessor::Restart() {
  CLockLevel lock(m_lockState);
  ClearRunFlags();
  m_bRunning = 0;
  ClearBuffers();
  m_nSamplesRead = 0;
  m_nSamplesWritten = 0;
}

// Silent unless SetInputFormat was called with bShowMessages; ConnectFeed passes false, so a
// processor set up that way opens no message box.
void CSoundProcessor::ShowMessage(const char* text) {
  if (m_bShowMessages) ShowMessageBox(text, -1);
}

void CSoundProcessor::ShowMessage(int nStringID) {
  if (m_bShowMessages) ShowMessageBox(static_cast<UINT>(nStringID), -1);
}

// The feed's own position, which can be ahead of the processing by the frames still unread in the
// buffer; ReadSamples reports the position of the frames it delivers.
std::int64_t CSoundProcessor::GetCurrentFeedPos() {
  if (m_pFeed == nullptr || !m_pFeed->m_bFileOpen) return 0;
  return m_pFeed->GetFeedFilePosition();
}

void CSoundProcessor::SetEndHandler(CObject* pObject, EndHandler pfn) {
  m_pEndHandlerObject = pObject;
  m_pfnEndHandler = pfn;
}

// ---------------------------------------------------------------------------
// Panel makers

namespace {
// Built on first use, so registrations made during static initialization work in any order, and
// never deleted, so it stays usable during program exit.
std::map<std::string, ParametersDialogMaker>& panelMakers() {
  static auto* makers = new std::map<std::string, ParametersDialogMaker>;
  return *makers;
}
}  // namespace

// A second registration under the same name replaces the first.
void RegisterParametersDialog(const char* className, ParametersDialogMaker maker) {
  panelMakers()[className] = maker;
}

// Looks up the exact runtime class only: a derived class without its own registration gets null,
// even when its base class has a maker.
CDialog* CreateRegisteredParametersDialog(CSoundProcessor* pProcessor, CWnd* pParent, int nMode) {
  if (pProcessor == nullptr) return nullptr;
  auto it = panelMakers().find(pProcessor->GetRuntimeClass()->m_lpszClassName);
  return it == panelMakers().end() ? nullptr : it->second(pProcessor, pParent, nMode);
}
