// Recording from a wave-in device: CWaveIn is a thread that owns a device
// and hands recorded frames to any caller through a blocking GetBuffer;
// CWaveRecordFeed fills a running processor's input straight from a device.
// Both keep blocks queued on the device (CWaveCaptureQueue) and a list of
// filled blocks waiting to be read.
//
// Units: frames unless a name says bytes. OnWIMData runs on the audio
// layer's device thread; everything else on the owner's thread.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <vector>

#include "base/SingleLockEx.h"
#include "framework/FeedSink.h"
#include "platform/audio/Audio.h"
#include "platform/core/String.h"
#include "platform/core/Thread.h"

// The capture blocks of one device and the list of filled ones, under one
// lock shared by the reader and the device callback.
class CWaveCaptureQueue {
 public:
  CWaveCaptureQueue();
  ~CWaveCaptureQueue();

  // Opens device CWaveIn::c_nDeviceID with the owner's callback; the result
  // code (0 on success). Blocks.
  MMRESULT OpenDevice(const tWAVEFORMATEX& format, WAVEINPROC proc, void* pInstance);
  // After a successful open: empties the lists, queues the blocks, starts.
  // Throws as SendNextBuffer.
  void Begin();
  // Resets (every block returns) and closes; frees the filled blocks. Blocks.
  void Close();
  bool IsOpen() const { return m_hWaveIn != nullptr; }

  // Queues one more block; throws CNotSupportedException after showing the
  // reason when the device refuses it.
  void SendNextBuffer();
  // Queues blocks while fewer than m_nBuffersToKeep are outstanding.
  void SendBuffers();
  // Device thread: a filled block; always kept for the reader.
  void OnWIMData(WAVEHDR* pHdr);

  // Frames waiting in filled blocks.
  int DataInBuffers();
  bool HasFilled();
  // Copies up to nFrames frames from the first filled block; frees it when
  // read to its end. Returns the frames copied.
  int TakeFrames(void* p, int nFrames);
  // Says once per opening, through the message sink, that the device lost
  // frames (it overran while no block was queued).
  void ReportOverrun();

  HWAVEIN m_hWaveIn = nullptr;
  tWAVEFORMATEX m_format{};
  std::atomic<int> m_nOutstanding{0};
  int m_nSequence = 0;
  int m_nBuffersToKeep = 8;
  int m_nBlockSize = 16384;  // bytes
  std::atomic<int> m_bClosing{0};
  CCriticalSection m_cs;
  CSingleLockEx m_lock{&m_cs};

 private:
  struct Block;
  std::list<WAVEHDR*> m_filled;
  std::vector<std::unique_ptr<Block>> m_free;
  bool m_bOverrunReported = false;
};

class CWaveIn : public CWinThread {
  DECLARE_DYNCREATE(CWaveIn)
  DECLARE_MESSAGE_MAP()

 public:
  CWaveIn();
  ~CWaveIn() override;

  // A new CWaveIn on its own thread; it does not delete itself: end it with
  // PostThreadMessage(WM_QUIT), WaitForEnd and delete.
  static CWaveIn* CreateNew();

  // Opens the device on the CWaveIn's thread and starts recording; on
  // failure shows the reason and, with bThrow, throws CNotSupportedException.
  // 1 on success. Blocks (polls the opening state every millisecond).
  int OpenWaveDevice(const tWAVEFORMATEX& format, bool bThrow);
  int CloseWaveDevice();
  // Stores the format; opens the device with it when none is open.
  void SetFormat(const tWAVEFORMATEX& format);
  // Copies nFrames recorded frames to p, waiting for the device as needed
  // (the wait function, or the message pump and a 1 ms nap, between looks).
  // 1 when done; 0 for nFrames < 1 or when the abort flag ended the wait.
  int GetBuffer(void* p, int nFrames);
  int DataInBuffers() { return m_queue.DataInBuffers(); }
  void SendBuffers() { m_queue.SendBuffers(); }
  void SendNextBuffer() { m_queue.SendNextBuffer(); }
  void SetState(int n);
  int GetState();
  // Called while GetBuffer waits, on GetBuffer's thread.
  void SetWaitCallFunction(int (*pfn)(CWaveIn*, void*), void* pUser);
  void OnWIMData(WAVEHDR* pHdr) { m_queue.OnWIMData(pHdr); }
  static void waveInProc(HWAVEIN hwi, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1,
                         DWORD_PTR dwParam2);
  void OnOpenWaveDevice(WPARAM wParam, LPARAM lParam);
  int ExitInstance() override;

  tWAVEFORMATEX GetFormat() const { return m_queue.m_format; }
  int GetOutstanding() const { return m_queue.m_nOutstanding.load(); }
  int GetBuffersToKeep() const { return m_queue.m_nBuffersToKeep; }
  int GetBlockSize() const { return m_queue.m_nBlockSize; }

  std::atomic<int> m_bAbort{0};  // host-set: ends a waiting GetBuffer with 0
  static int c_nDeviceID;        // −1: the default device; used by CWaveRecordFeed too

 private:
  CWaveCaptureQueue m_queue;
  int (*m_pfnWait)(CWaveIn*, void*) = nullptr;
  void* m_pWaitUser = nullptr;
  int m_nState = 2;
  MMRESULT m_nOpenResult = MMSYSERR_NOERROR;
  CString m_strOpenError;
  tWAVEFORMATEX m_pendingFormat{};
};

class CWaveRecordFeed : public CFeed {
  DECLARE_DYNCREATE(CWaveRecordFeed)

 public:
  CWaveRecordFeed();
  ~CWaveRecordFeed() override;

  int GetFormatType() override { return 1; }
  int GetFormatSize() override { return 18; }
  int GetFormat(void* pFormat) override;
  // Stores the format and opens the device (throws as OpenWaveDevice).
  void SetFormat(const tWAVEFORMATEX& format);
  // Throws CNotSupportedException after showing the reason.
  int OpenWaveDevice(const tWAVEFORMATEX& format);
  int CloseWaveDevice();
  void SendBuffers() { m_queue.SendBuffers(); }
  void SendNextBuffer() { m_queue.SendNextBuffer(); }
  void OnWIMData(WAVEHDR* pHdr) { m_queue.OnWIMData(pHdr); }
  static void waveInProc(HWAVEIN hwi, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1,
                         DWORD_PTR dwParam2);
  // Worker thread: appends recorded frames (widened to 16 bits when the
  // processor works in 16 bits), waiting for the device; never reports end
  // of data. Returns early when the processor breaks.
  int InBufferEmpty(void* pEvent) override;

  int GetOutstanding() const { return m_queue.m_nOutstanding.load(); }

 private:
  CWaveCaptureQueue m_queue;
  std::vector<BYTE> m_block;
};
