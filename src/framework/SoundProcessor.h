// CSoundProcessor: the base of every sound processor — a worker thread that
// pulls frames from its input wave buffer (refilled by a feed), processes them
// and pushes them into its output wave buffer (drained by a sink). By itself
// it is a pass-through processor.
//
// Threads: configuration (formats, parameters, feed and sink), BreakProcessing,
// StopProcessing, KillProcessor, GetProgress and ByPass are called on the
// host's thread; a run, ReadSamples, WriteSamples and every feed and sink call
// happen on the processor's own thread. Lock order: m_lockProcess before the
// state lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/SingleLockEx.h"
#include "framework/FeedSink.h"
#include "framework/SoundProcessorParams.h"
#include "platform/core/String.h"
#include "platform/core/Thread.h"
#include "platform/wavefile/WaveHeader.h"
#include "storage/WaveBuffer.h"

class CSoundProcessor;
class CExternalFile;
class CDialog;
class CWnd;

// The record a processor hands to its feed, its sink and its end handler.
struct SoundProcessorCallbackStruct {
  CSoundProcessor* pProcessor = nullptr;
  CWaveBuffer* pInBuffer = nullptr;   // a feed appends to it
  CWaveBuffer* pOutBuffer = nullptr;  // a sink drains it
  BOOL bStop = FALSE;                 // out: the handler asks the processor to stop
  BOOL bEndOfData = FALSE;            // out: a feed's input is exhausted
  double dProgress = 0.0;             // in/out: progress fraction 0..1
  int nReserved = 0;
};

// Declares a processor class: dynamic creation and its own BeginThread
// (which a derived class must not inherit: it would start the base class).
#define DECLARE_SOUNDPROCESSOR(class_name) \
  DECLARE_DYNCREATE(class_name)            \
                                           \
 public:                                   \
  static class_name* BeginThread() { return BeginThreadOf<class_name>(); }

// Parameter panels sit in a layer above the processors, so a processor
// cannot name its panel classes: the panels register one maker per processor
// class at start-up, and CreateParametersDialog asks for it. A maker returns
// a new panel (not yet a window) for the mode, or null for a mode the
// processor has no panel for. User-interface thread.
using ParametersDialogMaker = CDialog* (*)(CSoundProcessor* pProcessor, CWnd* pParent, int nMode);
void RegisterParametersDialog(const char* className, ParametersDialogMaker maker);
// The registered maker's panel for the processor's class; null when none.
CDialog* CreateRegisteredParametersDialog(CSoundProcessor* pProcessor, CWnd* pParent, int nMode);

// The thread message that starts a run.
inline constexpr UINT WM_SOUNDPROCESSOR_START = 0x8001u;

// Thrown by the ReadInFile/WriteOutFile overrides of a processor that runs
// an engine with a loop of its own (declick, dehiss) once a break is asked
// for, to leave that loop at once; the processor's StartProcessing catches
// it. Any other exception ends the run as a failure.
struct CProcessingBreak {};

class CSoundProcessor : public CWinThread {
  DECLARE_DYNCREATE(CSoundProcessor)
  DECLARE_MESSAGE_MAP()

 public:
  using FeedHandler = int (CFeed::*)(void*);
  using SinkHandler = int (CSink::*)(void*);
  using EndHandler = int (CObject::*)(void*);

  CSoundProcessor();
  ~CSoundProcessor() override;

  // The worker thread's start: its float arithmetic flushes denormals
  // (SetFlushDenormals) while s_bFlushDenormals is set, as it is unless a
  // test or a benchmark clears it to compare.
  BOOL InitInstance() override;
  static std::atomic<bool> s_bFlushDenormals;
  int ExitInstance() override { return CWinThread::ExitInstance(); }

  // --- The processor's virtual operations, in their slot order. ---
  virtual int Init();
  virtual int GetDataPackSize() { return 0; }
  // The run loop (worker thread). The base passes blocks of 4096 bytes through.
  virtual int StartProcessing();
  // Asks the run to end at its next check; any thread, never blocks.
  virtual void BreakProcessing();
  // Breaks, optionally waits (10 ms polls) until the run has left
  // StartProcessing, then ends the thread; the object deletes itself. The
  // caller must not touch the object afterwards.
  virtual void KillProcessor(bool bWait);
  // Breaks and waits until the run has left StartProcessing.
  virtual void StopProcessing();
  // Calls the sink once to drain the output buffer.
  virtual void FlushOutput();
  // Appends frames to the output buffer, draining through the sink as needed.
  // Returns the frames accepted (fewer only on a break or without a sink).
  virtual int WriteSamples(void* pData, int nFrames);
  // Takes frames from the input buffer, refilling through the feed as needed;
  // *pPos (optional) receives the feed-file position of the first frame
  // delivered. Returns the frames delivered (fewer at end of data, on a break
  // or without a feed).
  virtual int ReadSamples(void* pData, int nFrames, std::int64_t* pPos);
  // Makes a record of this processor's class current; taken between blocks.
  virtual int ParametersChanged(void* pParams);
  virtual void GetParameters(void* pParams) {}
  virtual int GetParametersSize() { return 1; }
  // A new record with this processor's defaults; the caller owns it.
  virtual CSoundProcessorParams* CreateParameters();
  virtual int SetInputFormat(const tWAVEFORMATEX& fmt, bool bShowMessages);
  virtual int ComputeOutputFormat();
  virtual tWAVEFORMATEX GetInputFormat();
  virtual tWAVEFORMATEX GetOutputFormat();
  virtual tWAVEFORMATEX GetRealInputFormat();
  virtual tWAVEFORMATEX GetRealOutputFormat();
  virtual void ByPass(int bOn) { m_bByPass = bOn; }
  virtual int CanByPass() { return 1; }
  virtual void ConnectExternalFile(CExternalFile* pFile);
  virtual int ReadInFile(void* pData, int nFrames);
  virtual int WriteOutFile(void* pData, int nFrames);
  virtual int ReadInFileFloat(void* pData, int nFrames);
  virtual int WriteOutFileFloat(void* pData, int nFrames);
  virtual void SeekInFile(int nPos, int nOrigin);
  virtual void SeekOutFile(int nPos, int nOrigin);
  virtual int TellInFile();
  virtual int TellOutFile();
  virtual void GetInHeader(WAVEHEADERSTRUCT* pHdr);
  virtual int ConnectFeed(CObject* pFeed);
  virtual int ConnectSink(CObject* pSink) { return SwitchSink(pSink); }
  virtual int SwitchFeed(CObject* pFeed);
  virtual int SwitchSink(CObject* pSink);
  virtual CString GetToolName() { return StaticGetToolName(); }
  virtual int HasDialog() { return 0; }
  // The panel for the mode (see RegisterParametersDialog); null when none.
  virtual CDialog* CreateParametersDialog(CWnd* pParent, int nMode) {
    return CreateRegisteredParametersDialog(this, pParent, nMode);
  }
  virtual int CanProcess8Bit() { return 0; }
  virtual int CanProcessStereo() { return 1; }
  virtual int GetMarginLeft() { return 0; }
  virtual int GetMarginRight() { return 0; }
  virtual int CanValidateOutput() { return 0; }
  virtual int IsOutputValid() { return 1; }
  virtual int CanChangeParameters(CSoundProcessorParams* pNew) { return 1; }
  // Frames of silence the feed must append after the input so that the
  // processor's delay line empties.
  virtual int GetTailZeros() { return 0; }
  // Output frames for nInFrames input frames; a processor that keeps the
  // length returns its argument.
  virtual int CalculateOutputSampleCount(int nInFrames) { return nInFrames; }

  // --- Non-virtual and static members. ---
  // Creates a processor of this class on its own thread.
  static CSoundProcessor* BeginThread();
  // Creates a processor of the given class (derived from CSoundProcessor) on
  // its own thread; null when the class is not a creatable processor.
  static CSoundProcessor* BeginThread(CRuntimeClass* pClass);
  static CString StaticGetToolName() { return "Pass-through"; }
  // Progress fraction 0..1 of the current run; any thread, never blocks.
  double GetProgress();
  void SetProgress(double d);
  // Waits up to nMilliseconds, less when a run starts or finishes meanwhile;
  // the caller then reads m_bRunning and m_bFinished. Any thread.
  void WaitRunState(DWORD nMilliseconds) { m_evRunState.Lock(nMilliseconds); }
  // Re-allocates both buffers' storage (bytes); between runs only.
  void ResizeBuffers(int nInBytes, int nOutBytes);
  // Prepares a finished processor for another run.
  void Restart();
  void ShowMessage(const char* text);
  void ShowMessage(int nStringID);
  std::int64_t GetCurrentFeedPos();
  void SetEndHandler(CObject* pObject, EndHandler pfn);
  CFeed* GetFeed() const { return m_pFeed; }
  CSink* GetSink() const { return m_pSink; }

  // The thread-message handler of WM_SOUNDPROCESSOR_START (worker thread).
  void OnStartProcessing(WPARAM wParam, LPARAM lParam);

  // External-file callbacks: pProcessor is the CSoundProcessor.
  static int ReadInFileStatic(void* pData, int nFrames, void* pProcessor);
  static int WriteOutFileStatic(void* pData, int nFrames, void* pProcessor);
  static int ReadInFileFloatStatic(void* pData, int nFrames, void* pProcessor);
  static int WriteOutFileFloatStatic(void* pData, int nFrames, void* pProcessor);
  static void SeekInFileStatic(int nPos, int nOrigin, void* pProcessor);
  static void SeekOutFileStatic(int nPos, int nOrigin, void* pProcessor);
  static int TellInFileStatic(void* pProcessor);
  static int TellOutFileStatic(void* pProcessor);
  static void GetInHeaderStatic(WAVEHEADERSTRUCT* pHdr, void* pProcessor);

  // Class-wide settings, read when a processor is constructed.
  static int c_nSourceBufferSize;       // input buffer bytes
  static int c_nDestinationBufferSize;  // output buffer bytes
  static int c_bEnableTrace;            // ParametersChanged asks for the tool text

  // --- State. Flags polled across threads are atomic. ---
  CCriticalSection m_csState;
  CSingleLockEx m_lockState{&m_csState};
  CCriticalSection m_csProcess;
  CSingleLockEx m_lockProcess{&m_csProcess};
  // Written by the worker, read by the host without a lock: a worker that
  // waits inside a feed or sink holds the state lock, and a host polling
  // progress must not wait for it.
  std::atomic<double> m_dProgress{0.0};
  std::atomic<BOOL> m_bBreak{0};
  std::atomic<BOOL> m_bInputEnded{0};
  std::atomic<BOOL> m_bFinished{0};
  std::atomic<BOOL> m_bByPass{0};
  std::atomic<BOOL> m_bRunning{0};
  std::atomic<BOOL> m_bFailed{0};
  // The break of this run came from a read at the end of the input, not
  // from a stop: the output is still drained.
  std::atomic<BOOL> m_bEndedByInput{0};
  // KillProcessor was called: a start message still queued runs nothing.
  std::atomic<BOOL> m_bKilled{0};
  // Set when a run starts and when it finishes, so that a host waiting for
  // either wakes at once rather than at its next poll (WaitRunState).
  CEvent m_evRunState;
  WAVEHEADERSTRUCT m_hdrRealInput;
  WAVEHEADERSTRUCT m_hdrRealOutput;
  CWaveBuffer m_InBuffer;
  CWaveBuffer m_OutBuffer;
  // Read frames ReadSamples leaves in the input buffer as look-back, at most
  // half the buffer's capacity.
  int m_nKeepSamples = 0;
  int m_nSamplesRead = 0;
  int m_nSamplesWritten = 0;
  CSink* m_pSink = nullptr;
  SinkHandler m_pfnSinkHandler = nullptr;
  CFeed* m_pFeed = nullptr;
  FeedHandler m_pfnFeedHandler = nullptr;
  CObject* m_pEndHandlerObject = nullptr;
  EndHandler m_pfnEndHandler = nullptr;
  bool m_bShowMessages = true;
  std::int64_t m_nFeedPosBase = 0;
  int m_nReadSinceRefill = 0;
  // Host options.
  bool m_bNoReadCount = false;
  std::atomic<bool> m_bDrainAfterBreak{false};
  bool m_bFlushOnError = false;
  // When the feed has nothing yet, what the output buffer holds goes to the
  // sink before the processor waits, so a host that streams gets every frame
  // made so far instead of a full output buffer at a time. Set before a run.
  bool m_bFlushWhenStarved = false;

 protected:
  template <class T>
  static T* BeginThreadOf() {
    return static_cast<T*>(AfxBeginThread(RUNTIME_CLASS(T)));
  }

  // One call of the sink handler with the output position at 0; returns the
  // record after the call (progress stored, bStop not yet acted on).
  SoundProcessorCallbackStruct CallSink();
  // One call of the feed handler with the input position at the end of the data.
  SoundProcessorCallbackStruct CallFeed(CWaveBuffer& buffer, CFeed* pFeed, FeedHandler pfn);
  // Reads up to nFrames from an input buffer, refilling it through its feed,
  // with the look-back rule; `ended` is that feed's end of data, in and out.
  // Under the state lock; returns the frames delivered.
  int ReadInput(CWaveBuffer& buffer, CFeed* pFeed, FeedHandler pfn, bool& ended, void* pData, int nFrames,
                std::int64_t* pPos);
  // Empties every buffer of the processor, at the start of a run and in Restart.
  virtual void ClearBuffers();
  // The working header for an input format: 16 bits where the processor
  // cannot take 8.
  WAVEHEADERSTRUCT WorkingHeader(const tWAVEFORMATEX& fmt);

 private:
  void WaitWhileRunning();
  // A 1 ms pause inside ReadSamples or WriteSamples with their level of the
  // state lock given back.
  void NapUnlocked();
  // The flags a new run starts from: no break, no end of input, not finished.
  void ClearRunFlags();
};
