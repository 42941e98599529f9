// Ravlo's file read the way SAS would read it with Ledrix's program: every INPUT variable taken
// from its columns with its informat (a small reader below, from SAS's rules for w., w.d and
// $CHARw.), then compared with the value the engine reads from the same record. On the demo
// survey (incomes with implied decimals, weights that are no key) and on a set with codes such as
// "E1" and a labelled code of 17 characters.
#include <algorithm>
#include <cmath>
#include <regex>

#include "child.h"
#include "mkset.h"
#include "nolk32.h"
#include "survey.h"

namespace {

struct Variable {
  int column = 0, width = 0, decimals = 0;
  bool character = false;
  std::string name;
  double scale = 1;  // a statement after the INPUT: NAME = NAME * scale
};

std::vector<Variable> inputStatement(const std::string& program) {
  std::vector<Variable> vars;
  const std::regex input(R"(@(\d+) (\w+) (\$CHAR)?(\d+)\.(\d*)\r\n)");
  for (auto it = std::sregex_iterator(program.begin(), program.end(), input); it != std::sregex_iterator(); ++it) {
    Variable v;
    v.column = std::stoi((*it)[1]);
    v.name = (*it)[2];
    v.character = (*it)[3].matched;
    v.width = std::stoi((*it)[4]);
    v.decimals = (*it)[5].length() ? std::stoi((*it)[5]) : 0;
    vars.push_back(v);
  }
  const std::regex scaling(R"(\r\n   (\w+) = (\w+) \* (\d+);)");
  for (auto it = std::sregex_iterator(program.begin(), program.end(), scaling); it != std::sregex_iterator(); ++it)
    for (Variable& v : vars)
      if (v.name == (*it)[1]) v.scale = std::stod((*it)[3]);
  return vars;
}

// SAS's w.d informat on the field's text: blanks are missing (NaN); a text with a decimal point is
// read as written, one without has d implied decimals.
double readNumber(const std::string& text, int decimals) {
  if (text.find_first_not_of(' ') == std::string::npos) return std::nan("");
  char* end = nullptr;
  const double x = std::strtod(text.c_str(), &end);
  if (text.find('.') != std::string::npos) return x;
  return x / std::pow(10.0, decimals);
}

// The engine's value of a number field's text: its sort form, which reads implied decimals.
double engineNumber(const std::string& text, int implied) {
  const char* form = NOLKStrImageFloat2SortForm(text.c_str(), -implied, 0);
  return form ? NOLKSortForm2Float(form) : std::nan("");
}

class SasReading : public ::testing::Test {
 protected:
  harness::ScriptedSink sink;
  harness::TempDir dir;

  // Extracts `dat` of the set with Ravlo (one record a line, `trim` cutting trailing blanks) and
  // writes its program with Ledrix; returns the program.
  std::string extract(const std::string& setPath, const std::string& dat, bool trim = false) {
    const std::string data = dir.file("out.dat");
    child::Result r = child::run(RAVLO, {"/wb", "/s", trim ? "/vt" : "/v", "/f", "//", setPath, dat, data});
    EXPECT_EQ(r.code, 0) << r.err;
    r = child::run(LEDRIX, {"/wb", "/n", "/b", "/f", "//", setPath, dat, data});
    EXPECT_EQ(r.code, 0) << r.err;
    return harness::readFile(dir.file("out.sas"));
  }

  // Reads every line of Ravlo's file with the program and compares with the engine's records.
  void expectEngineValues(const std::string& setPath, const std::string& datName, const std::string& program,
                          std::vector<std::string> numeric) {
    const std::vector<Variable> vars = inputStatement(program);
    NolkSet* set = NOLKOpen(setPath.c_str(), "SrFrR", 0, 0);
    ASSERT_NE(set, nullptr);
    NolkDat* dat = NOLKDatOpen(set, datName.c_str());
    ASSERT_NE(dat, nullptr);
    ASSERT_EQ(int32_t(vars.size()), NOLKLayOutCount(dat));
    for (const std::string& name : numeric) {
      auto v = std::find_if(vars.begin(), vars.end(), [&](const Variable& x) { return x.name == name; });
      ASSERT_NE(v, vars.end()) << name;
      EXPECT_FALSE(v->character) << name;
    }
    const std::string data = harness::readFile(dir.file("out.dat"));
    size_t at = 0;
    int32_t n = 0;
    for (; at < data.size(); ++n) {
      size_t end = data.find("\r\n", at);
      ASSERT_NE(end, std::string::npos);
      std::string line = data.substr(at, end - at);
      at = end + 2;
      const std::string record(NOLKDatRecord(dat, n + 1), size_t(NOLKDatRecLen(dat)));
      line.resize(std::max(line.size(), record.size()), ' ');  // PAD
      for (int32_t i = 0; i < int32_t(vars.size()); ++i) {
        const Variable& v = vars[size_t(i)];
        const std::string text = line.substr(size_t(v.column - 1), size_t(v.width));
        const int16_t f = NOLKIthLayOutFieldI(dat, int16_t(i));
        std::string engineText =
            record.substr(size_t(NOLKIthLayOutStart(dat, int16_t(i)) - 1), size_t(NOLKIthFieldLen(dat, f)));
        // A line end or NUL inside a record is written as a blank: the record stays one line.
        std::replace_if(engineText.begin(), engineText.end(), [](char c) { return c == '\r' || c == '\n' || c == 0; }, ' ');
        if (v.character) {
          ASSERT_EQ(text, engineText) << v.name << " of record " << n + 1;
          continue;
        }
        const double sas = readNumber(text, v.decimals) * v.scale;
        const double engine = engineNumber(engineText, NOLKIthFieldImplied(dat, f));
        ASSERT_NEAR(sas, engine, 1e-9 * std::max(1.0, std::fabs(engine))) << v.name << " of record " << n + 1
                                                                           << ": '" << text << "'";
      }
    }
    EXPECT_EQ(n, NOLKDatRecordCount(dat));
    NOLKDatClose(dat);
    NOLKClose(set);
  }
};

TEST_F(SasReading, TheDemoSurveysPersonsReadAsTheEngineReadsThem) {
  const mkset::Set model = mkset::parseFile(NOLK_SOURCE_DIR "/tools/demo/demo.set.txt");
  const std::string setPath = mkset::write(model, dir.file("demo")).setPath;
  const std::string program = extract(setPath, "PERSON");
  EXPECT_NE(program.find("@19 INCOME 8.2\r\n"), std::string::npos);
  expectEngineValues(setPath, "PERSON", program, {"HHID", "AGE", "INCOME", "PWEIGHT"});
  // The income labels apply: their values are what the INPUT reads for those codes.
  EXPECT_NE(program.find("       0='No income'\r\n"), std::string::npos);
  EXPECT_NE(program.find("       999999.99='Not stated'\r\n"), std::string::npos);
}

TEST_F(SasReading, CodesThatAreNoNumbersStayTextAndLongCodesStayWhole) {
  const std::string setPath = mkset::write(survey::set(), dir.file("survey")).setPath;
  const std::string program = extract(setPath, "PERSON");
  EXPECT_NE(program.find("@23 CODE $CHAR2.\r\n"), std::string::npos);
  EXPECT_NE(program.find("@17 WT 6.2\r\n"), std::string::npos);
  EXPECT_NE(program.find("       'E1'='Code E1'\r\n"), std::string::npos);
  EXPECT_NE(program.find("       'ABCDEFGHIJKLMNOPQ'='A code of seventeen'\r\n"), std::string::npos);
  expectEngineValues(setPath, "PERSON", program, {"HH", "PN", "SEX", "AGE", "R_1", "WT"});
}

TEST_F(SasReading, LineEndsAndNulsInsideRecordsKeepEveryLaterRecordInItsColumns) {
  mkset::Set s;
  s.name = "NOTES";
  mkset::Dat d;
  d.name = "PEOPLE";
  d.fields = {survey::field("ID", 1, 3, 2), survey::field("NOTE", 4, 6, 1, false), survey::field("AGE", 10, 2, 2)};
  d.records.emplace();
  const std::string notes[] = {"plain", "a\nb", "\r\nx", std::string("n\0l", 3), "end\n"};
  for (int id = 1; id <= 20; ++id) {
    std::string note = notes[id % 5];
    note.resize(6, ' ');
    d.records->push_back(std::to_string(100 + id) + note + std::to_string(20 + id));
  }
  s.dats = {d};
  const std::string setPath = mkset::write(s, dir.file("notes")).setPath;
  for (bool trim : {false, true}) {
    SCOPED_TRACE(trim ? "/v /t" : "/v");
    const std::string program = extract(setPath, "PEOPLE", trim);
    EXPECT_NE(program.find("@10 AGE 2.\r\n"), std::string::npos) << program;
    expectEngineValues(setPath, "PEOPLE", program, {"ID", "AGE"});
  }
}

}  // namespace
