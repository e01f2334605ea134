#include "platform/core/MessageSink.h"

#include <cstdio>
#include <mutex>

#include "platform/core/StringTable.h"

namespace {
std::recursive_mutex g_sinkMutex;  // a handler may show a message itself
MessageSinkHandler g_sink;
}  // namespace

MessageSinkHandler SetMessageSink(MessageSinkHandler handler) {
  std::lock_guard lock(g_sinkMutex);
  MessageSinkHandler old = std::move(g_sink);
  g_sink = std::move(handler);
  return old;
}

int AfxMessageBox(const char* text, UINT nType, UINT) {
  std::lock_guard lock(g_sinkMutex);
  // Call a copy: a handler that installs another one must not destroy itself
  // while it runs.
  if (g_sink) return MessageSinkHandler(g_sink)(text ? text : "", nType);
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
