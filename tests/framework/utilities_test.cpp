// Shared utilities: message boxes, the message pump, path and file helpers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Utilities.h"
#include "platform/core/Core.h"
#include "support/TestSupport.h"

using testsupport::MessageCapture;
using testsupport::TempDir;

// Calls without a type are recorded with MB_ICONHAND, while an explicit type is kept. Text can
// come directly or from a string ID, and an ID without a string still shows a message naming its
// number.
TEST(ShowMessageBoxTest, MinusOneMeansTheStopIcon) {
  MessageCapture capture;
  ShowMessageBox("By text");
  ShowMessageBox("By text, informative", static_cast<int>(MB_ICONINFORMATION));
  ShowMessageBox(IDS_TOOL_SHIFT_PITCH);
  ShowMessageBox(25031u, static_cast<int>(MB_ICONEXCLAMATION));
  ShowMessageBox(25020u);  // no such string
  const auto m = capture.Messages();
  // Has to be fatal: the loop runs over the captured messages, and a sixth would index past the
  // end of expected.
  ASSERT_EQ(m.size(), 5u);
  const std::pair<std::string, UINT> expected[] = {
      {"By text", MB_ICONHAND},       {"By text, informative", MB_ICONINFORMATION},
      {"Shift pitch", MB_ICONHAND},   {FindResourceString(25031), MB_ICONEXCLAMATION},
      {"String #25020", MB_ICONHAND},
  };
  for (size_t i = 0; i < m.size(); ++i) {
    EXPECT_EQ(m[i].text, expected[i].first);
    EXPECT_EQ(m[i].type, expected[i].second);
  }
  EXPECT_EQ(MB_ICONHAND, 16u);
}

// ---------------------------------------------------------------------------
// The pump

namespace {
// Records the wParam of each dispatched message, which the tests use as a serial number to check
// order. Paints that reach WindowProc and calls to UpdateWindow are counted apart, so a test can
// tell which way a paint was answered.
class CCountingWindow : public CMsgTarget {
 public:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM) override {
    if (message == WM_PAINT) ++paintsDispatched;
    received.push_back(wParam);
    return 0;
  }
  void UpdateWindow() override { ++updates; }
  std::vector<WPARAM> received;
  int paintsDispatched = 0;
  int updates = 0;
};

// The queue belongs to the thread, which the tests run on one after another, so leftovers of an
// earlier test would upset the counts. Messages are removed without being dispatched, as their
// windows may be gone.
void DrainOwnQueue() {
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}
}  // namespace

// An empty queue returns at once (a pump that waited for a message would
// hang at the second call, where nothing is posted), and the pump goes on
// dispatching what arrives later, also from another thread.
TEST(PumpMessagesTest, ReturnsAtOnceOnAnEmptyQueue) {
  DrainOwnQueue();
  CCountingWindow wnd;
  PostMessage(&wnd, WM_USER + 7, 1, 0);  // the window's queue is this thread's
  PumpMessages();
  EXPECT_EQ(wnd.received, (std::vector<WPARAM>{1}));
  PumpMessages();
  EXPECT_EQ(wnd.received, (std::vector<WPARAM>{1}));
  // The join guarantees that the message is queued before the pump runs; without it the pump could
  // find the queue empty and return.
  std::thread([&wnd] { PostMessage(&wnd, WM_USER + 7, 2, 0); }).join();
  PumpMessages();
  EXPECT_EQ(wnd.received, (std::vector<WPARAM>{1, 2}));
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
}

// Of 1500 messages the first call dispatches 1001, the second the remaining 499 and the third
// none. The limit loses and reorders nothing.
TEST(PumpMessagesTest, DispatchesAtMost1001MessagesPerCall) {
  DrainOwnQueue();
  CCountingWindow wnd;
  for (WPARAM i = 0; i < 1500; ++i) PostMessage(&wnd, WM_USER + 7, i, 0);
  PumpMessages();
  EXPECT_EQ(wnd.received.size(), 1001u);
  PumpMessages();
  ASSERT_EQ(wnd.received.size(), 1500u);
  for (WPARAM i = 0; i < 1500; ++i) ASSERT_EQ(wnd.received[i], i);
  PumpMessages();
  EXPECT_EQ(wnd.received.size(), 1500u);
}

// The paint leads to one UpdateWindow call and never reaches WindowProc, so its wParam of 0 is
// missing from received, while the messages around it arrive in order.
TEST(PumpMessagesTest, PaintIsAnsweredByUpdatingTheWindow) {
  DrainOwnQueue();
  CCountingWindow wnd;
  PostMessage(&wnd, WM_USER + 7, 1, 0);
  PostMessage(&wnd, WM_PAINT, 0, 0);
  PostMessage(&wnd, WM_USER + 7, 2, 0);
  PumpMessages();
  EXPECT_EQ(wnd.updates, 1);
  EXPECT_EQ(wnd.paintsDispatched, 0);
  EXPECT_EQ(wnd.received, (std::vector<WPARAM>{1, 2}));
}

// Messages posted to no window are not the pump's to dispatch. After the window's message has been
// taken from between them, 10 and 11 can still be fetched in the order they were posted.
TEST(PumpMessagesTest, ThreadMessagesAreKeptInOrderForTheThreadsLoop) {
  DrainOwnQueue();
  CCountingWindow wnd;
  PostMessage(nullptr, WM_USER + 1, 10, 0);
  PostMessage(&wnd, WM_USER + 7, 1, 0);
  PostMessage(nullptr, WM_USER + 1, 11, 0);
  PumpMessages();
  EXPECT_EQ(wnd.received, (std::vector<WPARAM>{1}));
  std::vector<WPARAM> kept;
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) kept.push_back(msg.wParam);
  EXPECT_EQ(kept, (std::vector<WPARAM>{10, 11}));
}

TEST(PumpMessagesTest, ForgottenWindowGetsNothingMore) {
  DrainOwnQueue();
  CCountingWindow kept;
  auto gone = std::make_unique<CCountingWindow>();
  PostMessage(gone.get(), WM_USER + 7, 1, 0);
  PostMessage(&kept, WM_USER + 7, 2, 0);
  PostMessage(gone.get(), WM_PAINT, 0, 0);
  // Must come before the reset, since the two messages still queued refer to the window by its
  // address. Only the message for the other window is left to dispatch.
  ForgetWindow(gone.get());
  gone.reset();  // a dispatch to it now would touch freed memory
  PumpMessages();
  EXPECT_EQ(kept.received, (std::vector<WPARAM>{2}));
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
}

// ---------------------------------------------------------------------------
// Paths and files

TEST(PathTest, DirectoryOfAPathWithAndWithoutTheSeparator) {
  struct Case {
    const char* path;
    const char* withSeparator;
    const char* without;
  };
  // The path is cut after its last slash or backslash, and the separator is returned as it was
  // written. A path that ends in one is taken as a folder already, so nothing is cut from it.
  const Case cases[] = {
      {"/data/take/file.wav", "/data/take/", "/data/take"},
      {"/data/take/", "/data/take/", "/data/take"},
      {"rel/file.wav", "rel/", "rel"},
      {"file.wav", "./", "."},  // a bare name lies in the working folder, not the root
      {"", "./", "."},
      {"/file.wav", "/", "/"},  // the root keeps its only separator
      {"dir\\sub\\file.wav", "dir\\sub\\", "dir\\sub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(GetDirectoryOfPath(c.path, true), c.withSeparator);
    EXPECT_EQ(GetDirectoryOfPath(c.path, false), c.without);
  }
  EXPECT_EQ(GetDirectoryOfPath(nullptr, true), "./");
}

TEST(PathTest, JoinInsertsExactlyOneSeparatorWhenNeeded) {
  struct Case {
    const char* a;
    const char* b;
    const char* joined;
  };
  // A separator on either side is enough and keeps its kind; a slash is added only where both
  // sides lack one. An empty or null side adds none, so joining to an empty folder does not
  // produce a path from the root.
  const Case cases[] = {
      {"dir", "file.eql", "dir/file.eql"},
      {"dir/", "file.eql", "dir/file.eql"},
      {"dir", "/file.eql", "dir/file.eql"},
      {"dir\\", "file.eql", "dir\\file.eql"},
      {"dir", "\\file.eql", "dir\\file.eql"},
      {"", "file.eql", "file.eql"},
      {"dir", "", "dir"},
      {nullptr, "file.eql", "file.eql"},
  };
  for (const Case& c : cases) {
    // A std::string must not be built from a null pointer, hence the substitute text for the
    // trace.
    SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " + " + c.b);
    EXPECT_EQ(JoinPath(c.a, c.b), c.joined);
  }
}

TEST(PathTest, LibraryDirectoryIsTheFolderOfTheSharedLibrary) {
  const CString dir = GetLibraryDirectory();
  // Fatal because the last character is read below, at an index that would be -1 for an empty
  // string.
  ASSERT_FALSE(dir.IsEmpty());
  EXPECT_EQ(dir[0], '/');
  EXPECT_EQ(dir[dir.GetLength() - 1], '/');
  EXPECT_TRUE(FileExists(dir));
  EXPECT_TRUE(FileExists(JoinPath(dir, "libzarnsp.so")));
}

TEST(PathTest, FileExistsForFilesAndFoldersOnly) {
  TempDir dir;
  // File only gives a path here; nothing exists under it until WriteBytes runs.
  const std::string file = dir.File("x.wav");
  EXPECT_FALSE(FileExists(file.c_str()));
  testsupport::WriteBytes(file, {1, 2, 3});
  EXPECT_TRUE(FileExists(file.c_str()));
  EXPECT_TRUE(FileExists(dir.Path().c_str()));
  EXPECT_FALSE(FileExists(""));
  EXPECT_FALSE(FileExists(nullptr));
}
