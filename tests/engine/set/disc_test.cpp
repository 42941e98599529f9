// The disc question: a component missing from a location on removable or optical media makes the
// engine ask for the disc, and tell the user to press OK once it is in, until the component is
// there or the user says No. One table over every component that asks, in the version whose
// reader asks; each row runs the same three scripts (give up, insert the disc, fixed media).
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine.h"
#include "fylo2.h"
#include "harness.h"
#include "mkset.h"
#include "nolk32.h"

namespace {

namespace fs = std::filesystem;

// A scripted sink that also "inserts the disc": when the user is told to press OK for the
// `insertAt`-th time, the hidden component is put back.
class DiscSink : public harness::ScriptedSink {
 public:
  prompt::Answer ask(const prompt::Prompt& p) override {
    if (p.stringId == pressOk && insertAt > 0 && --insertAt == 0) fs::rename(hidden, missing);
    return harness::ScriptedSink::ask(p);
  }
  int pressOk = 0, insertAt = 0;
  fs::path hidden, missing;
};

struct Row {
  const char* name;
  mkset::Version version;
  const char* mode;
  bool datOpens;  // the dat's open meets the missing component (data files), else the set's open
  std::function<std::string(const mkset::Placement&)> component;
  int question, pressOk;
  std::function<std::string(const std::string& dir)> questionText;
  const char* pressOkText;
  std::vector<int> afterNo;  // messages once the user says No (also those of fixed media)
};

std::string withExtension(const std::string& path, const std::string& ext) {
  return path.substr(0, path.rfind('.')) + ext;
}

const Row rows[] = {
    {"component search", mkset::Version::V2, "SrFr", false, [](auto& p) { return p.fdcPath; }, 241, 242,
     [](const std::string& dir) {
       return dir + " doesn't have the DISC CD-ROM inserted...would you like to insert it and continue?";
     },
     "Press OK when CD-ROM is inserted.", {208}},
    {".AUX file", mkset::Version::V2, "SrFrAr", false, [](auto& p) { return p.auxPath; }, 177, 178,
     [](const std::string& dir) {
       return dir + " doesn't have the DISC CD-ROM inserted...would you like to insert it and continue?";
     },
     "Press OK when CD-ROM is inserted.", {176}},
    {"data file", mkset::Version::V2, "SrFrR", true, [](auto& p) { return p.dats[0].dataPath; }, 12674, 12675,
     [](const std::string&) {
       return std::string("Data file component is on missing CD-ROM...Would you like to insert it and retry?");
     },
     "Press OK when CD-Rom is inserted.", {12624}},
    {"version-1 map file", mkset::Version::V1, "SrFrMr", false, [](auto& p) { return p.mapPath; }, 993, 994,
     [](const std::string&) {
       return std::string("Map file is on missing CD-ROM...Would you like to insert it and retry?");
     },
     "Press OK when CD-Rom is inserted.", {976, 432}},
    {"version-1 index", mkset::Version::V1, "SrFrIrAr", false,
     [](auto& p) { return withExtension(p.setPath, ".idf"); }, 1153, 1154,
     [](const std::string& dir) {
       return dir + " doesn't have the DISC CD-ROM inserted...would you like to insert it and continue?";
     },
     "Press OK when CD-ROM is inserted.", {1152, 368}},
};

mkset::Set discSet() {
  mkset::Set s;
  s.name = "DISC";
  mkset::Dat d;
  d.name = "PEOPLE";
  mkset::Field id;
  id.name = "ID";
  id.start = 1;
  id.length = 2;
  id.type = 2;
  mkset::Field code = id;
  code.name = "CODE";
  code.start = 3;
  code.length = 1;
  code.type = 1;
  code.key = code.indexed = code.few = true;
  d.fields = {id, code};
  d.records = std::vector<std::string>{" 1A", " 2B", " 3A", " 4C"};
  s.dats.push_back(d);
  return s;
}

// Opens the set (and its first dat where the row's component belongs to the dat); true when
// everything opened.
bool openAll(const Row& row, const std::string& setPath) {
  NolkSet* set = NOLKOpen(setPath.c_str(), row.mode, 0, 0);
  if (!set) return false;
  bool ok = true;
  if (row.datOpens) {
    NolkDat* dat = NOLKIthDatOpen(set, 0);
    ok = dat != nullptr;
    NOLKDatClose(dat);
  }
  NOLKClose(set);
  return ok;
}

class DiscQuestion : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    p = mkset::write(discSet(), dir.str(), {GetParam().version});
    sink.pressOk = GetParam().pressOk;
    sink.missing = GetParam().component(p);
    sink.hidden = dir.file("away");
    ASSERT_TRUE(fs::exists(sink.missing)) << sink.missing;
    fs::rename(sink.missing, sink.hidden);
  }
  void TearDown() override { fylo2::setMediaCheck(nullptr); }
  std::vector<int> ids(size_t from) const {
    std::vector<int> out;
    for (size_t k = from; k < sink.prompts.size(); ++k) out.push_back(sink.prompts[k].stringId);
    return out;
  }
  harness::TempDir dir;
  DiscSink sink;
  mkset::Placement p;
};

TEST_P(DiscQuestion, AsksUntilTheUserSaysNo) {
  const Row& row = GetParam();
  fylo2::setMediaCheck([](const char*) { return true; });
  sink.answer(prompt::Yes).answer(prompt::OK).answer(prompt::No);
  EXPECT_FALSE(openAll(row, p.setPath));
  ASSERT_GE(sink.prompts.size(), 3u);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), row.question, row.questionText(dir.str()), 0));
  EXPECT_EQ(sink.prompts[0].buttons, prompt::Buttons::YesNo);
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), row.pressOk, row.pressOkText, 1));
  EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), row.question, row.questionText(dir.str()), 2));
  EXPECT_EQ(ids(3), row.afterNo);
}

TEST_P(DiscQuestion, OpensOnceTheDiscIsIn) {
  const Row& row = GetParam();
  fylo2::setMediaCheck([](const char*) { return true; });
  sink.insertAt = 2;  // OK pressed once too early, then with the disc in
  sink.answer(prompt::Yes).answer(prompt::OK).answer(prompt::Yes).answer(prompt::OK);
  EXPECT_TRUE(openAll(row, p.setPath));
  EXPECT_EQ(ids(0), (std::vector<int>{row.question, row.pressOk, row.question, row.pressOk}));
}

TEST_P(DiscQuestion, FixedMediaDoNotAsk) {
  const Row& row = GetParam();
  fylo2::setMediaCheck([](const char*) { return false; });
  EXPECT_FALSE(openAll(row, p.setPath));
  EXPECT_EQ(ids(0), row.afterNo);
}

INSTANTIATE_TEST_SUITE_P(Components, DiscQuestion, ::testing::ValuesIn(rows), [](const auto& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

}  // namespace
