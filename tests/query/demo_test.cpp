// A user's question on the demo survey, answered by the engine end to end: parsed, evaluated from
// the index and maps, counted with and without the person weight, walked record by record, and
// checked against every person record read in turn.
#include <cstdlib>
#include <string>
#include <vector>

#include "query_fixture.h"

namespace {

TEST(DemoSurvey, WomenInTheirTwenties) {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  mkset::Set model = mkset::parseFile(NOLK_SOURCE_DIR "/tools/demo/demo.set.txt");
  mkset::Placement p = mkset::write(model, dir.str());
  NolkSet* set = NOLKOpen(p.setPath.c_str(), "SrFrIrArMrR", 3, 3);
  ASSERT_NE(set, nullptr) << sink.lastText();
  NolkDat* persons = NOLKDatOpen(set, "PERSON");
  ASSERT_NE(persons, nullptr);
  const mkset::Dat& personModel = model.dats[1];
  const int weight = personModel.fieldIndex("PWEIGHT");
  ASSERT_EQ(NOLKDatSetWeight(persons, int16_t(weight)), 1);

  std::vector<int32_t> want;
  double weighted = 0;
  for (int32_t n = 1; n <= NOLKDatRecordCount(persons); ++n) {
    std::string record = NOLKDatRecordAZ(persons, n);
    int age = std::atoi(record.substr(10, 3).c_str());
    if (record[9] == '2' && age >= 20 && age <= 29) {
      want.push_back(n);
      weighted += personModel.fields[size_t(weight)].weights[size_t(n - 1)];
    }
  }
  ASSERT_FALSE(want.empty());

  ASSERT_EQ(NOLKQueryOpen(persons, "SEX=2 and AGE:20 to 29", 0), 1) << sink.lastText();
  EXPECT_EQ(NOLKQueryCount(persons), int32_t(want.size()));
  EXPECT_NEAR(NOLKQueryCountWeighted(persons), weighted, 1e-6 * weighted);
  EXPECT_EQ(queryfix::walkQuery(persons), want);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
  NOLKDatClose(persons);
  NOLKClose(set);
}

}  // namespace
