// What the file runner and the chain runner share: the guard that ends a
// processor in every outcome, and the pieces of their failure reports.
// Internal to the runner layer.
#pragma once

#include <cstdint>
#include <string>

#include "framework/SoundProcessor.h"
#include "platform/core/Exception.h"

// Ends a processor once, whatever way the run leaves: a posted run is waited
// for first, so the worker is done with the feed and sink before they go.
class ProcessorGuard {
 public:
  explicit ProcessorGuard(CSoundProcessor* p) : m_p(p) {}
  ProcessorGuard(const ProcessorGuard&) = delete;
  ProcessorGuard& operator=(const ProcessorGuard&) = delete;
  ~ProcessorGuard() { End(); }
  CSoundProcessor* Get() const { return m_p; }
  // A start message has been posted: a run is outstanding until it finishes.
  void Started() { m_outstanding = true; }
  void WaitFinished() {
    if (m_p == nullptr || !m_outstanding) return;
    while (!m_p->m_bFinished) m_p->WaitRunState(10);
    m_outstanding = false;
  }
  void End() {
    if (m_p == nullptr) return;
    m_p->BreakProcessing();
    WaitFinished();
    m_p->SetEndHandler(nullptr, nullptr);
    m_p->KillProcessor(true);
    m_p = nullptr;
  }

 private:
  CSoundProcessor* m_p;
  bool m_outstanding = false;
};

// The reason a file exception gives, without the file's name.
inline std::string FileExceptionReason(const CFileException& e) {
  return e.m_strReason.IsEmpty() ? e.GetErrorMessage().str() : e.m_strReason.str();
}

// Why an input of more than INT_MAX frames is refused (positions are int: a
// longer input would lose frames silently).
std::string OverlongReason(std::int64_t frames);

// Reverses a whole wave file in place; throws CFileException when it cannot.
void ReverseFileInPlace(const char* path);
