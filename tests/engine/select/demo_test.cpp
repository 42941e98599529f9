// A user's question on the demo survey, answered by the engine end to end: parsed, evaluated from
// the index and maps, counted with and without the person weight, walked record by record, and
// checked against every person record read in turn.
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "query_fixture.h"

namespace {

// The demo set written and opened with its person dat, as `make run` has it.
class DemoSurvey : public ::testing::Test {
 protected:
  void SetUp() override {
    model = mkset::parseFile(NOLK_SOURCE_DIR "/tools/demo/demo.set.txt");
    mkset::Placement p = mkset::write(model, dir.str());
    set = NOLKOpen(p.setPath.c_str(), "SrFrIrArMrR", 3, 3);
    ASSERT_NE(set, nullptr) << sink.lastText();
    persons = NOLKDatOpen(set, "PERSON");
    ASSERT_NE(persons, nullptr);
  }
  void TearDown() override {
    NOLKDatClose(persons);
    NOLKClose(set);
  }
  harness::ScriptedSink sink;
  harness::TempDir dir;
  mkset::Set model;
  NolkSet* set = nullptr;
  NolkDat* persons = nullptr;
};

TEST_F(DemoSurvey, WomenInTheirTwenties) {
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
}

// Rates of persons divide by the population file: every age and sex the persons have is there
// with persons represented, so no rate cell of a demo table is left without a denominator.
TEST_F(DemoSurvey, PopulationFileCoversEveryPersonsAgeAndSex) {
  const int16_t popIndex = int16_t(NOLKDatPopNum(persons) - 1);
  ASSERT_GE(popIndex, 0);
  ASSERT_NE(NOLKIthDatIsPopFileB(set, popIndex), 0);
  NolkDat* pop = NOLKIthDatOpen(set, popIndex);
  ASSERT_NE(pop, nullptr);
  const mkset::Dat& popModel = model.dats[size_t(popIndex)];
  const int16_t popWeight = int16_t(popModel.fields.size() - 1);
  ASSERT_NE(NOLKIthFieldRateWeightB(pop, popWeight), 0);
  ASSERT_EQ(NOLKDatSetWeight(pop, popWeight), 1);

  std::set<std::string> ages;
  for (int32_t n = 1; n <= NOLKDatRecordCount(persons); ++n)
    ages.insert(std::to_string(std::atoi(std::string(NOLKDatRecordAZ(persons, n)).substr(10, 3).c_str())));
  for (const std::string& age : ages)
    for (const char* sex : {"1", "2"}) {
      std::string condition = "SEX=" + std::string(sex) + " and AGE=" + age;
      ASSERT_EQ(NOLKQueryOpen(pop, condition.c_str(), 0), 1) << condition << ": " << sink.lastText();
      EXPECT_GT(NOLKQueryCountWeighted(pop), 0) << condition;
    }
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
  NOLKDatClose(pop);
}

}  // namespace
