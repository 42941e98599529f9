// Test main: fatal messages throw prompt::FatalError instead of ending the test process. A death
// test that wants the real ending restores the default handler inside its statement.
#include <gtest/gtest.h>

#include "prompt.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  prompt::setFatalHandler([](const std::string& text) { throw prompt::FatalError{text}; });
  return RUN_ALL_TESTS();
}
