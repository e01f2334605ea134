// CForkerSoundProcessor: runs a child processor on the child's own thread,
// feeding it and collecting its output through in-memory endpoints, and
// swaps that child during a run without a gap or a repeat in the output.
// CAutoForkerSoundProcessor<T> makes its children from class T.
//
// Threads: the host calls SetCurrentProcessor, ParametersChanged and ByPass;
// they take the forker's processing lock, so a swap never falls inside a
// forker pass. The forker's worker feeds and collects; each child runs on
// its own thread. Lock order: the forker's processing lock, then a child
// endpoint's buffer lock. A swap may block briefly while an unheard child
// stops. Counts are sample frames.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "framework/SoundProcessor.h"

class CWaveBufferFeed;
class CWaveBufferSink;

class CForkerSoundProcessor : public CSoundProcessor {
  DECLARE_SOUNDPROCESSOR(CForkerSoundProcessor)
  DECLARE_MESSAGE_MAP()

 public:
  using ChildFactory = CSoundProcessor* (*)();

  CForkerSoundProcessor();
  // Ends both children and deletes their endpoints and the saved record.
  ~CForkerSoundProcessor() override;

  // What the host sets on a child besides its record (a setting that lives
  // outside the record), given each child the forker makes from now on and
  // at once the current one when it is of the child class. Host's thread.
  using ChildSetup = std::function<void(CSoundProcessor* child)>;
  void SetChildSetup(ChildSetup setup);

  // Makes pNew (a started processor, owned from now on) the child doing the
  // work. During a run the old child keeps delivering until it has given
  // out every frame it was fed before the swap; the new child's output
  // follows. Host's thread.
  void SetCurrentProcessor(CSoundProcessor* pNew);

  int StartProcessing() override;
  // A record the running child cannot take starts a new child from the
  // factory (returns 0); otherwise the child takes it.
  int ParametersChanged(void* pParams) override;
  int ConnectFeed(CObject* pFeed) override;
  int ConnectSink(CObject* pSink) override { return SwitchSink(pSink); }
  void ByPass(int bOn) override;

  void GetParameters(void* pParams) override;
  int GetParametersSize() override;
  CSoundProcessorParams* CreateParameters() override;
  CString GetToolName() override;
  int HasDialog() override;
  CDialog* CreateParametersDialog(CWnd* pParent, int nMode) override;
  int CanProcess8Bit() override;
  int CanProcessStereo() override;
  int GetMarginLeft() override;
  int GetMarginRight() override;
  int CanValidateOutput() override;
  int IsOutputValid() override;
  int CanChangeParameters(CSoundProcessorParams* pNew) override;
  int GetTailZeros() override;
  int CalculateOutputSampleCount(int nInFrames) override;

  // Prepares the children, starts the current one, then runs the forker.
  void OnStartProcessing(WPARAM wParam, LPARAM lParam);

  CSoundProcessor* GetCurrentProcessor() const { return m_pCurrent; }
  bool IsSwitching() {
    CLockLevel lock(m_lockProcess);
    return m_bSwitching;
  }
  // Frames read from the forker's input and written to its output in this run.
  std::int64_t GetFramesFed() {
    CLockLevel lock(m_lockProcess);
    return m_nFed;
  }
  std::int64_t GetFramesTaken() {
    CLockLevel lock(m_lockProcess);
    return m_nTaken;
  }
  // The forker input frame the current child's output starts at (0 until a
  // switch during a run).
  std::int64_t GetCurrentChildStart() {
    CLockLevel lock(m_lockProcess);
    return m_cur.start;
  }

 protected:
  ChildFactory m_pfnFactory = nullptr;

 private:
  struct Endpoints {
    CSoundProcessor* child = nullptr;
    CWaveBufferFeed* feed = nullptr;
    CWaveBufferSink* sink = nullptr;
    bool started = false;    // a start message was posted to the child
    std::int64_t start = 0;  // forker input frame of the child's first input frame
    std::int64_t taken = 0;  // frames taken from its output
  };

  void MakeEndpoints(Endpoints& e);
  // Stops the child's run (its output is discarded), ends it and deletes
  // its endpoints.
  void EndChild(Endpoints& e);
  // Stops a run of the child and waits until it has finished.
  void StopChild(Endpoints& e);
  void StartChild(Endpoints& e);
  // Appends n frames after the data waiting in a child's feed buffer.
  static void AppendTo(CWaveBuffer& b, const unsigned char* data, int n);
  // Moves up to max frames from a child's sink into out; their count.
  static int TakeFrom(Endpoints& e, unsigned char* out, int max);

  Endpoints m_cur;
  Endpoints m_prev;
  CSoundProcessor*& m_pCurrent = m_cur.child;
  bool m_bSwitching = false;
  std::int64_t m_nPrevEnd = 0;  // the previous child owes output up to this input frame
  std::int64_t m_nFed = 0;
  std::int64_t m_nTaken = 0;
  bool m_bFirstChild = true;
  CSoundProcessorParams* m_pSavedParams = nullptr;
  CRuntimeClass* m_pChildClass = nullptr;
  ChildSetup m_childSetup;
  bool m_bPassThrough = false;  // a pass-through child stands in during bypass
  std::vector<unsigned char> m_inBlock;
  std::vector<unsigned char> m_outBlock;
};

template <class T>
class CAutoForkerSoundProcessor : public CForkerSoundProcessor {
 public:
  CAutoForkerSoundProcessor() {
    m_pfnFactory = [] { return static_cast<CSoundProcessor*>(T::BeginThread()); };
    SetCurrentProcessor(T::BeginThread());
  }
};
