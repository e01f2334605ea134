// Feeds and sinks: the passive endpoints a processor refills its input from
// and drains its output to. The processor calls them on its worker thread
// with its state lock held; the host only sets the hold flags.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/SingleLockEx.h"
#include "platform/core/Object.h"
#include "platform/core/Sync.h"

class CSoundProcessor;

// An object that can describe an audio format.
class CFormatDescriptor : public CObject {
  DECLARE_DYNCREATE(CFormatDescriptor)

 public:
  // 1: GetFormat fills a tWAVEFORMATEX; 0: no format.
  virtual int GetFormatType() { return 0; }
  // Bytes GetFormat writes (18 for a tWAVEFORMATEX).
  virtual int GetFormatSize() { return 0; }
  // Fills *pFormat; returns the bytes written.
  virtual int GetFormat(void* pFormat) { return 0; }
};

class CFeed : public CFormatDescriptor {
  DECLARE_DYNCREATE(CFeed)

 public:
  CFeed() = default;

  // Called by the processor when its input buffer runs dry; pEvent is a
  // SoundProcessorCallbackStruct. The base only waits while the hold flag is
  // set (pumping the calling thread's messages) and appends nothing.
  virtual int InBufferEmpty(void* pEvent);
  // pProcessor->ConnectFeed(this).
  virtual int Connect(CSoundProcessor* pProcessor);
  // Frame position of the feed's file (0 when it reads no file); the
  // processor reports read positions relative to it.
  virtual std::int64_t GetFeedFilePosition() { return 0; }

  int m_nDelivered = 0;         // frames delivered since the feed was opened
  int m_nRefillSize = 8192;     // most frames one InBufferEmpty appends
  std::atomic<int> m_nHold{0};  // while non-zero InBufferEmpty waits (host-set)
  int m_nReserved = 0;
  bool m_bFileOpen = false;  // the feed reads a wave file
  CCriticalSection m_csFeed;
  CSingleLockEx m_lockFeed{&m_csFeed};

 protected:
  void WaitWhileHeld();
};

class CSink : public CFormatDescriptor {
  DECLARE_DYNCREATE(CSink)

 public:
  CSink() = default;

  // Called by the processor when its output buffer is full or must be
  // drained; pEvent is a SoundProcessorCallbackStruct. The base only waits
  // while the hold flag is set and takes nothing.
  virtual int OutBufferFull(void* pEvent);
  // pProcessor->ConnectSink(this).
  virtual int Connect(CSoundProcessor* pProcessor);
  // The processor's real output format (a tWAVEFORMATEX); the base stores nothing.
  virtual int SetFormat(void* pFormat) { return 1; }
  // Whether a device queue behind the sink is over its limit.
  virtual int IsOverflow() { return 0; }

  int m_nReserved = 0;
  std::atomic<int> m_nStopped{0};  // the sink can take no more and ignores further calls
  std::atomic<int> m_nHold{0};     // while non-zero OutBufferFull waits (host-set)

 protected:
  void WaitWhileHeld();
};
