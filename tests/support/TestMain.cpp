// Test entry: messages of the library are kept quiet unless a test captures them.
#include <gtest/gtest.h>

#include "platform/core/MessageSink.h"

int main(int argc, char** argv) {
  SetMessageSink([](const char*, UINT) { return IDOK; });
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
