// Test main: fatal messages throw prompt::FatalError instead of ending the test process. A death
// test that wants the real ending restores the default handler inside its statement. What the
// programs keep in the user's configuration folder (the key that seals their journals, the notices
// already given) goes to a folder of the test process's own, never to the user's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "harness.h"
#include "prompt.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  prompt::setFatalHandler([](const std::string& text) { throw prompt::FatalError{text}; });
  harness::TempDir config;
  setenv("XDG_CONFIG_HOME", config.str().c_str(), 1);
  return RUN_ALL_TESTS();
}
