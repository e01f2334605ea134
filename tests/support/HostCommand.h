// The host binary run from a test: for test programs built with
// ZARNSP_HOST_PATH (the path of `zarnsp`) defined, and SoX beside it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/TestSupport.h"

#ifndef ZARNSP_HOST_PATH
#error "HostCommand.h wants ZARNSP_HOST_PATH defined for the test program"
#endif

namespace testsupport {

inline const std::string kHost = ZARNSP_HOST_PATH;

// `zarnsp ARGS` through the shell (ARGS quoted by the caller).
inline CommandResult Host(const std::string& args) { return RunCommand(ShellQuote(kHost) + " " + args); }

// `sox ARGS`; fails the test, showing the command and what SoX said, when
// SoX fails.
inline void Sox(const std::string& args) {
  const CommandResult r = RunCommand("sox " + args);
  ASSERT_EQ(r.exitCode, 0) << args << "\n" << r.output;
}

}  // namespace testsupport
