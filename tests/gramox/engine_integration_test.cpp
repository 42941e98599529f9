// Gramox against the real engine: recode statements added to a dat of a set written by the set
// writer, then a table expression over those recodes.
#include <gtest/gtest.h>

#include "gramox.h"

namespace {

TEST(GramoxWithEngine, RecodesReachTheEngineAndTablesFindThem) {
  GTEST_SKIP() << "needs the engine's recodes (NOLKRecodeAdd, NOLKRecodeFind) and the set writer; "
                  "neither is built yet";
}

}  // namespace
