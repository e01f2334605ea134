#include "framework/FeedSink.h"

#include "base/Utilities.h"
#include "framework/SoundProcessor.h"

IMPLEMENT_DYNCREATE(CFormatDescriptor, CObject)
IMPLEMENT_DYNCREATE(CFeed, CFormatDescriptor)
IMPLEMENT_DYNCREATE(CSink, CFormatDescriptor)

namespace {
// The hold waits keep the worker's own queue serviced, and sleep a little so
// that a long pause costs no processor time.
template <class Flag>
void waitWhile(const Flag& flag) {
  while (flag.load()) {
    PumpMessages();
    Sleep(1);
  }
}
}  // namespace

void CFeed::WaitWhileHeld() { waitWhile(m_nHold); }

int CFeed::InBufferEmpty(void*) {
  WaitWhileHeld();
  return 1;
}

int CFeed::Connect(CSoundProcessor* pProcessor) { return pProcessor->ConnectFeed(this); }

void CSink::WaitWhileHeld() { waitWhile(m_nHold); }

int CSink::OutBufferFull(void*) {
  WaitWhileHeld();
  return 1;
}

int CSink::Connect(CSoundProcessor* pProcessor) { return pProcessor->ConnectSink(this); }
