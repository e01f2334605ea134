#include "runner/ForkerSoundProcessor.h"

#include <algorithm>
#include <cstring>

#include "endpoints/BufferEndpoints.h"

IMPLEMENT_DYNCREATE(CForkerSoundProcessor, CSoundProcessor)

BEGIN_MESSAGE_MAP(CForkerSoundProcessor, CSoundProcessor)
ON_THREAD_MESSAGE(WM_SOUNDPROCESSOR_START, OnStartProcessing)
END_MESSAGE_MAP()

namespace {
// A child's output waits in its sink while the old child finishes a swap:
// room for far more than any child's delay, so the feeding never stalls.
constexpr int kChildSinkBytes = 4 << 20;
}  // namespace

CForkerSoundProcessor::CForkerSoundProcessor() {
  m_inBlock.resize(65536);
  m_outBlock.resize(65536);
}

CForkerSoundProcessor::~CForkerSoundProcessor() {
  EndChild(m_prev);
  EndChild(m_cur);
  delete m_pSavedParams;
}

void CForkerSoundProcessor::MakeEndpoints(Endpoints& e) {
  e.feed = new CWaveBufferFeed;
  e.feed->m_nRefillSize = 8192;
  e.sink = new CWaveBufferSink;
  e.sink->m_Buffer.GetBuffer().AllocateBuffer(kChildSinkBytes);
  if (m_pFeed != nullptr) {
    const WAVEHEADERSTRUCT hdr = m_InBuffer.GetHeader();
    e.feed->m_Buffer.SetHeader(hdr);
    e.sink->m_Buffer.SetHeader(hdr);
  }
  e.child->ConnectFeed(e.feed);
  e.child->ConnectSink(e.sink);
  // The child hands over frames in the forker's working format.
  if (m_pFeed != nullptr) e.sink->m_Buffer.SetHeader(m_OutBuffer.GetHeader());
}

void CForkerSoundProcessor::StopChild(Endpoints& e) {
  if (e.child == nullptr || !e.started) return;
  while (!e.child->m_bFinished) {
    // Asked again each round: a start message handled after the first
    // request clears the break flag.
    e.child->BreakProcessing();
    if (e.feed) {
      e.feed->m_nStop = 1;
      e.feed->m_nEndOfStream = 1;
    }
    // What it still writes is discarded, so its drain cannot wait on a full sink.
    if (e.sink) {
      CWaveBuffer& b = e.sink->m_Buffer;
      b.Lock();
      b.ReleaseFromFront(b.GetDataInBuffer());
      b.Unlock();
    }
    Sleep(1);
  }
  e.started = false;
}

void CForkerSoundProcessor::EndChild(Endpoints& e) {
  if (e.child != nullptr) {
    StopChild(e);
    e.child->KillProcessor(true);
    // The child's thread no longer touches its endpoints once its run has
    // finished; it deletes itself.
  }
  delete e.feed;
  delete e.sink;
  e = Endpoints{};
}

void CForkerSoundProcessor::StartChild(Endpoints& e) {
  if (e.child == nullptr) return;
  e.feed->m_nStop = 0;
  e.feed->m_nEndOfStream = 0;
  e.feed->m_Buffer.Clear();
  e.feed->m_Buffer.SetCurPos(0);
  e.sink->m_Buffer.Clear();
  e.sink->m_Buffer.SetCurPos(0);
  e.child->Restart();
  e.started = e.child->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0) != 0;
}

void CForkerSoundProcessor::SetChildSetup(ChildSetup setup) {
  CLockLevel lock(m_lockProcess);
  m_childSetup = std::move(setup);
  if (m_childSetup && m_cur.child && m_pChildClass && m_cur.child->IsKindOf(m_pChildClass))
    m_childSetup(m_cur.child);
}

void CForkerSoundProcessor::SetCurrentProcessor(CSoundProcessor* pNew) {
  CLockLevel lock(m_lockProcess);
  if (pNew == nullptr || pNew == m_cur.child) return;
  if (m_bFirstChild) {
    m_bFirstChild = false;
    m_pSavedParams = pNew->CreateParameters();
    m_pChildClass = pNew->GetRuntimeClass();
  }
  const bool running = m_bRunning && !m_bFinished;
  if (!running) {
    // Nothing is in flight: the old child simply goes.
    EndChild(m_prev);
    EndChild(m_cur);
    m_bSwitching = false;
  } else if (m_bSwitching) {
    // The current child has not been heard yet: it goes, and the old one
    // also delivers what was fed since (it has been fed all along).
    EndChild(m_cur);
    m_nPrevEnd = m_nFed;
  } else if (m_cur.child != nullptr) {
    m_prev = m_cur;
    m_cur = Endpoints{};
    m_nPrevEnd = m_nFed;
    m_bSwitching = m_prev.start + m_prev.taken < m_nPrevEnd;
    if (!m_bSwitching) EndChild(m_prev);
  }
  m_cur.child = pNew;
  m_cur.start = m_nFed;
  m_cur.taken = 0;
  MakeEndpoints(m_cur);
  if (running) StartChild(m_cur);
}

void CForkerSoundProcessor::OnStartProcessing(WPARAM wParam, LPARAM lParam) {
  {
    CLockLevel lock(m_lockProcess);
    m_bRunning = 1;
    m_bFinished = 0;
    EndChild(m_prev);
    m_bSwitching = false;
    m_nFed = m_nTaken = 0;
    m_cur.start = m_cur.taken = 0;
    StopChild(m_cur);
    StartChild(m_cur);
  }
  CSoundProcessor::OnStartProcessing(wParam, lParam);
}

void CForkerSoundProcessor::AppendTo(CWaveBuffer& b, const unsigned char* data, int n) {
  // The child's feed reads from the front and leaves the position there:
  // new frames go after the ones still waiting, never over them.
  b.Lock();
  b.SetCurPos(b.GetDataInBuffer());
  b.WriteSamples(data, n);
  b.Unlock();
}

int CForkerSoundProcessor::TakeFrom(Endpoints& e, unsigned char* out, int max) {
  if (e.sink == nullptr || max <= 0) return 0;
  CWaveBuffer& b = e.sink->m_Buffer;
  b.Lock();
  b.SetCurPos(0);
  const int got = b.ReadSamples(out, std::min(max, b.GetDataInBuffer()));
  b.ReleaseFromFront(got);
  b.Unlock();
  return got;
}

int CForkerSoundProcessor::StartProcessing() {
  const int align = GetInputFormat().nBlockAlign;
  const int outAlign = GetOutputFormat().nBlockAlign;
  if (align <= 0 || outAlign <= 0 || m_cur.child == nullptr) return 0;
  const int maxIn = static_cast<int>(m_inBlock.size()) / align;
  const int maxOut = static_cast<int>(m_outBlock.size()) / outAlign;
  const int tail = GetTailZeros();
  bool inputEnded = false;
  while (!m_bBreak) {
    // How much the children can take now.
    int n = 0;
    if (!inputEnded) {
      CLockLevel lock(m_lockProcess);
      n = std::min(maxIn, m_cur.feed->m_Buffer.GetFreeBufSpace());
      if (m_bSwitching) n = std::min(n, m_prev.feed->m_Buffer.GetFreeBufSpace());
    }
    // The forker's own feed and sink are served without the processing lock,
    // so a host that feeds, drains and swaps from one thread is never blocked.
    int got = 0;
    if (n > 0) {
      got = ReadSamples(m_inBlock.data(), n, nullptr);
      // The feed's end of data comes with frames still in the input buffer:
      // the input has ended once a read after it comes back short.
      if (m_bInputEnded && got < n) inputEnded = true;
    }
    int taken = 0;
    bool done = false;
    {
      CLockLevel lock(m_lockProcess);
      if (got > 0) {
        AppendTo(m_cur.feed->m_Buffer, m_inBlock.data(), got);
        if (m_bSwitching) AppendTo(m_prev.feed->m_Buffer, m_inBlock.data(), got);
        m_nFed += got;
      }
      if (inputEnded) {
        m_cur.feed->m_nEndOfStream = 1;
        if (m_bSwitching) m_prev.feed->m_nEndOfStream = 1;
      }
      if (m_bSwitching) {
        const std::int64_t owed = m_nPrevEnd - (m_prev.start + m_prev.taken);
        taken = TakeFrom(m_prev, m_outBlock.data(), static_cast<int>(std::min<std::int64_t>(owed, maxOut)));
        m_prev.taken += taken;
        if (m_prev.start + m_prev.taken >= m_nPrevEnd) {
          m_bSwitching = false;
          EndChild(m_prev);
        }
      } else {
        taken = TakeFrom(m_cur, m_outBlock.data(), maxOut);
        m_cur.taken += taken;
      }
      m_nTaken += taken;
      if (inputEnded) {
        // Everything but the tail zeros has come out, or nothing more will.
        const bool childDone =
            !m_bSwitching && m_cur.child->m_bFinished && m_cur.sink->m_Buffer.GetDataInBuffer() == 0;
        done = m_nTaken >= m_nFed - tail || childDone;
      }
    }
    if (taken > 0 && !m_bBreak) WriteSamples(m_outBlock.data(), taken);
    if (done) break;
    if (got == 0 && taken == 0) Sleep(1);
  }
  // The children end their run with the forker's, so the next run can start.
  CLockLevel lock(m_lockProcess);
  EndChild(m_prev);
  m_bSwitching = false;
  StopChild(m_cur);
  return 0;
}

int CForkerSoundProcessor::ParametersChanged(void* pParams) {
  CLockLevel lock(m_lockProcess);
  if (m_cur.child == nullptr) return 0;
  CSoundProcessor::ParametersChanged(pParams);
  auto* params = static_cast<CSoundProcessorParams*>(pParams);
  // An idle child takes anything; a running one only what it can change live.
  const bool running = m_bRunning && !m_bFinished;
  if (!running || m_cur.child->CanChangeParameters(params)) return m_cur.child->ParametersChanged(pParams);
  if (m_pfnFactory == nullptr) return 0;
  CSoundProcessor* child = m_pfnFactory();
  if (child == nullptr) return 0;
  if (m_childSetup) m_childSetup(child);
  child->ParametersChanged(pParams);
  SetCurrentProcessor(child);
  return 0;
}

int CForkerSoundProcessor::ConnectFeed(CObject* pFeed) {
  const int result = CSoundProcessor::ConnectFeed(pFeed);
  auto* feed = static_cast<CFeed*>(pFeed);
  if (feed == nullptr || feed->GetFormatType() != 1) return result;
  CLockLevel lock(m_lockProcess);
  const WAVEHEADERSTRUCT hdr = m_InBuffer.GetHeader();
  for (Endpoints* e : {&m_cur, &m_prev}) {
    if (e->feed == nullptr) continue;
    e->feed->m_Buffer.SetHeader(hdr);
  }
  if (m_cur.child != nullptr) {
    tWAVEFORMATEX fmt = hdr;
    m_cur.child->SetInputFormat(fmt, false);
    m_cur.sink->m_Buffer.SetHeader(m_OutBuffer.GetHeader());
  }
  return result;
}

void CForkerSoundProcessor::ByPass(int bOn) {
  {
    CLockLevel lock(m_lockProcess);
    CSoundProcessor* child = m_cur.child;
    const bool ofClass = child != nullptr && m_pChildClass != nullptr && child->IsKindOf(m_pChildClass);
    if (ofClass && child->CanByPass()) {
      child->ByPass(bOn);
    } else if (bOn && !m_bByPass) {
      if (ofClass && m_pSavedParams) child->GetParameters(m_pSavedParams);
      CSoundProcessor* pass = CSoundProcessor::BeginThread();
      if (pass) {
        m_bPassThrough = true;
        SetCurrentProcessor(pass);
      }
    } else if (!bOn && m_bByPass && m_bPassThrough && m_pfnFactory) {
      CSoundProcessor* child2 = m_pfnFactory();
      if (child2 && m_pChildClass && child2->IsKindOf(m_pChildClass)) {
        if (m_childSetup) m_childSetup(child2);
        if (m_pSavedParams) child2->ParametersChanged(m_pSavedParams);
        m_bPassThrough = false;
        SetCurrentProcessor(child2);
      } else if (child2) {
        child2->KillProcessor(true);
      }
    }
  }
  CSoundProcessor::ByPass(bOn);
}

// ---------------------------------------------------------------- forwarded

void CForkerSoundProcessor::GetParameters(void* pParams) {
  if (m_cur.child) m_cur.child->GetParameters(pParams);
}
int CForkerSoundProcessor::GetParametersSize() {
  return m_cur.child ? m_cur.child->GetParametersSize() : CSoundProcessor::GetParametersSize();
}
CSoundProcessorParams* CForkerSoundProcessor::CreateParameters() {
  return m_cur.child ? m_cur.child->CreateParameters() : CSoundProcessor::CreateParameters();
}
CString CForkerSoundProcessor::GetToolName() {
  return m_cur.child ? m_cur.child->GetToolName() : CSoundProcessor::GetToolName();
}
int CForkerSoundProcessor::HasDialog() { return m_cur.child ? m_cur.child->HasDialog() : 0; }
CDialog* CForkerSoundProcessor::CreateParametersDialog(CWnd* pParent, int nMode) {
  return m_cur.child ? m_cur.child->CreateParametersDialog(pParent, nMode) : nullptr;
}
int CForkerSoundProcessor::CanProcess8Bit() { return m_cur.child ? m_cur.child->CanProcess8Bit() : 0; }
int CForkerSoundProcessor::CanProcessStereo() { return m_cur.child ? m_cur.child->CanProcessStereo() : 1; }
int CForkerSoundProcessor::GetMarginLeft() { return m_cur.child ? m_cur.child->GetMarginLeft() : 0; }
int CForkerSoundProcessor::GetMarginRight() { return m_cur.child ? m_cur.child->GetMarginRight() : 0; }
int CForkerSoundProcessor::CanValidateOutput() { return m_cur.child ? m_cur.child->CanValidateOutput() : 0; }
int CForkerSoundProcessor::IsOutputValid() { return m_cur.child ? m_cur.child->IsOutputValid() : 1; }
int CForkerSoundProcessor::CanChangeParameters(CSoundProcessorParams* pNew) {
  return m_cur.child ? m_cur.child->CanChangeParameters(pNew) : 1;
}
int CForkerSoundProcessor::GetTailZeros() { return m_cur.child ? m_cur.child->GetTailZeros() : 0; }
int CForkerSoundProcessor::CalculateOutputSampleCount(int nInFrames) {
  return m_cur.child ? m_cur.child->CalculateOutputSampleCount(nInFrames) : nInFrames;
}
