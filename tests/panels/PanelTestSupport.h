// What panel tests share: the host's window that counts the panels' change
// messages, a format at a rate, and per-user data in a fresh folder (so the
// equalizer's presets file is the test's own).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "panels/SProcParamsDialog.h"
#include "platform/ui/UserDriver.h"
#include "support/TestSupport.h"

namespace paneltest {

class HostFrame : public CWnd {
 public:
  HostFrame() { Create(nullptr, "host", WS_POPUP, RECT{0, 0, 600, 400}, nullptr, 0); }
  int changes = 0;
  LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override {
    if (message == WM_PARAMS_CHANGED) ++changes;
    return CWnd::WindowProc(message, w, l);
  }
  // Dispatches what was posted (the panels' notes and the kit's slider
  // moves, and what those post in turn); the change messages among them.
  int Drain() {
    changes = 0;
    DispatchPostedMessages();
    return changes;
  }
};

inline tWAVEFORMATEX Format(DWORD rate, WORD channels = 2) { return PcmFormat(rate, channels, 16); }

class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_DATA_HOME");
    m_hadXdg = old != nullptr;
    m_oldXdg = old ? old : "";
    setenv("XDG_DATA_HOME", m_dir.Path().c_str(), 1);
    DispatchPostedMessages();
  }
  void TearDown() override {
    if (m_hadXdg)
      setenv("XDG_DATA_HOME", m_oldXdg.c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
  }
  HostFrame host;
  testsupport::TempDir m_dir;

 private:
  std::string m_oldXdg;
  bool m_hadXdg = false;
};

}  // namespace paneltest
