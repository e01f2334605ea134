#include "platform/core/MessageSink.h"

#include <cstdio>
#include <mutex>

#include "platform/core/StringTable.h"

namespace {
// Never destroyed: threads still running at exit may show a message.
struct Sink {
  std::recursive_mutex mutex;  // a handler may show a message itself
  MessageSinkHandler handler;
};
Sink& sink() {
  static Sink& s = *new Sink;
  return s;
}
}  // namespace

MessageSinkHandler SetMessageSink(MessageSinkHandler handler) {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  MessageSinkHandler old = std::move(s.handler);
  s.handler = std::move(handler);
  return old;
}

int AfxMessageBox(const char* text, UINT nType, UINT) {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  // Call a copy: a handler that installs another one must not destroy itself
  // while it runs.
  if (s.handler) return MessageSinkHandler(s.handler)(text ? text : "", nType);
  std::fprintf(stderr, "%s\n", text ? text : "");
  return IDOK;
}

int AfxMessageBox(UINT nIDPrompt, UINT nType, UINT) {
  const char* text = FindResourceString(nIDPrompt);
  CString fallback;
  if (text == nullptr) {
    fallback.Format("String #%u", nIDPrompt);
    text = fallback;
  }
  return AfxMessageBox(text, nType);
}
