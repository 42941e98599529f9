// A real reader of our SPSS programs: PSPP runs the .sps the writer made for a data file the Exp
// control exported, and its frequencies of three fields (one with value labels whose texts hold
// quotes and run past the cut, one with implied decimals, one with a label of 121 characters)
// equal the counts the engine finds for each code through its value index. PSPP reports no error
// and no warning. The set's missing codes are declared, so PSPP's statistics leave them out, and
// numbers show the decimals they have.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <sstream>

#include "child.h"
#include "expctl.h"
#include "mkset.h"
#include "nolk32.h"
#include "spss_export.h"
#include "survey.h"

namespace {

mkset::Set peopleSet() {
  mkset::Set s;
  s.name = "PEOPLE";
  mkset::Dat d;
  d.name = "PEOPLE";
  d.label = "People";
  d.fields = {survey::field("ID", 1, 5, 2), survey::field("SEX", 6, 1, 1), survey::field("INC", 7, 8, 3),
              survey::field("AGE", 15, 2, 2)};
  d.fields[1].values = {{"1", "Male"},
                        {"2", "Female, \"as stated\" in O'Neil's own count, a label that runs past sixty"}};
  d.fields[2].implied = 2;
  d.fields[2].label = "Monthly income, in cents";
  d.fields[2].values = {{"0", "No income"}, {"9999999", "Not stated"}};
  d.fields[3].label = survey::label121();
  d.records.emplace();
  uint32_t seed = 12345;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int id = 1; id <= 2000; ++id) {
    const uint32_t r = next();
    const int incomes[] = {0, 0, 9999999, 150000, 275050, 999, 1, 4200000};
    char text[32];
    std::snprintf(text, sizeof text, "%5d%1d%8d%2d", id, int(r % 2 + 1), incomes[next() % 8], int(next() % 90));
    d.records->push_back(text);
  }
  s.dats = {d};
  return s;
}

// Value -> frequency of each table of PSPP's CSV output, by the table's variable name.
std::map<std::string, std::map<double, int>> frequencies(const std::string& csv) {
  std::map<std::string, std::map<double, int>> tables;
  std::istringstream in(csv);
  std::string line, current;
  const std::regex title(R"(^Table: (\w+)$)"), row(R"(^(?:Valid)?,([-0-9.]+),(\d+),)");
  std::smatch m;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (std::regex_match(line, m, title)) current = m[1];
    else if (!current.empty() && std::regex_search(line, m, row)) tables[current][std::stod(m[1])] += std::stoi(m[2]);
  }
  return tables;
}

class Pspp : public ::testing::Test {
 protected:
  harness::ScriptedSink sink;
  harness::TempDir dir;

  // Writes the set, exports `fields` of its dat to `target` with the SPSS program beside it.
  void exportSet(const mkset::Set& s, const char* dat, const std::string& fields, const std::string& target,
                 bool labels) {
    const std::string setPath = mkset::write(s, dir.file("set")).setPath;
    NolkSet* set = NOLKOpen(setPath.c_str(), "SrFrIrArMrR", 0, 0);
    ASSERT_NE(set, nullptr);
    const int32_t usage = automation::registerUsage(automation::HandleKind::Set, set);
    EXPECT_TRUE(spssexport::exportWithProgram(usage, dat, fields, target, setPath, labels));
    automation::unregisterUsage(usage);
    NOLKClose(set);
  }
  // PSPP's CSV output of `program` then the commands `driver`; PSPP reports no error and no warning.
  std::string pspp(const std::string& program, const std::string& driver) {
    const std::string driverPath = dir.file("driver.sps"), csv = dir.file("out.csv");
    harness::writeFile(driverPath, driver);
    child::Result r = child::run("/usr/bin/pspp", {"-O", "format=csv", "-o", csv, program, driverPath});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string output = harness::readFile(csv);
    for (const std::string& text : {r.err, output}) {
      EXPECT_EQ(text.find("error"), std::string::npos) << text;
      EXPECT_EQ(text.find("warning"), std::string::npos) << text;
    }
    return output;
  }
};

TEST_F(Pspp, FrequenciesOfTheWrittenProgramEqualTheEnginesCounts) {
  const std::string setPath = mkset::write(peopleSet(), dir.file("set")).setPath;
  NolkSet* set = NOLKOpen(setPath.c_str(), "SrFrIrArMrR", 0, 0);
  ASSERT_NE(set, nullptr);
  const int32_t usage = automation::registerUsage(automation::HandleKind::Set, set);
  std::map<std::string, std::map<double, int>> engine;
  {
    ASSERT_TRUE(spssexport::exportWithProgram(usage, "PEOPLE", "ID,SEX,INC,AGE", dir.file("people.exp"), setPath, true));

    // The engine's count of each code of the three fields, from its value index.
    NolkDat* dat = NOLKDatOpen(set, "PEOPLE");
    ASSERT_NE(dat, nullptr);
    for (const char* name : {"SEX", "INC", "AGE"}) {
      const int16_t f = NOLKFieldNameI(dat, name, nullptr);
      NolkField* field = NOLKIthFieldOpen(dat, f, 0, 1);
      ASSERT_NE(field, nullptr);
      const int implied = NOLKIthFieldImplied(dat, f);
      for (int32_t k = 0; k < NOLKFieldCodeCount(field); ++k) {
        // The index lists codes as the engine reads them; a condition takes them as records hold them.
        const double value = std::stod(NOLKIthCode(field, k));
        const std::string text = std::to_string(std::llround(value * std::pow(10.0, implied)));
        ASSERT_EQ(NOLKQueryIthFC(dat, f, 0, 1, text.c_str(), 0), 1) << name << " " << text;
        engine[name][value] += NOLKQueryCount(dat);
      }
      NOLKFieldClose(field);
    }
    NOLKDatClose(dat);
  }
  automation::unregisterUsage(usage);
  NOLKClose(set);
  EXPECT_EQ(engine["INC"].count(99999.99), 1u);  // the engine reads the implied decimals

  const std::string output =
      pspp(dir.file("people.sps"), "SET TNUMBERS=VALUES TVARS=NAMES.\nFREQUENCIES VARIABLES=SEX INC AGE.\n");
  const auto pspp = frequencies(output);
  for (const char* name : {"SEX", "INC", "AGE"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(pspp.count(name)) << output;
    EXPECT_EQ(pspp.at(name), engine[name]);
  }
  // The system file the program saves, beside the data file.
  EXPECT_TRUE(std::filesystem::exists(dir.file("people.sav")));
}

// Incomes in cents with a "Not stated" code, and weights written with their own four decimals.
mkset::Set incomeSet(std::vector<std::string>& records) {
  mkset::Set s;
  s.name = "INCOMES";
  mkset::Dat d;
  d.name = "PERSON";
  d.fields = {survey::field("ID", 1, 5, 2), survey::field("INCOME", 6, 8, 3), survey::field("PWEIGHT", 14, 8, 3, false)};
  d.fields[1].implied = 2;
  d.fields[1].values = {{"0", "No income"}, {"99999999", "Not stated"}};
  d.fields[1].missing = "99999999";
  uint32_t seed = 777;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  const char* const weights[] = {"  1.5000", "  2.2500", "  0.5000", "  1.0000", " 12.1250"};
  for (int id = 1; id <= 500; ++id) {
    const uint32_t r = next();
    char text[32];
    const long income = r % 10 == 0 ? 99999999L : r % 7 == 0 ? 0L : long(next() % 900000);
    std::snprintf(text, sizeof text, "%5d%8ld%s", id, income, weights[(id - 1) % 5]);
    records.push_back(text);
  }
  d.records = records;
  s.dats = {d};
  return s;
}

TEST_F(Pspp, MissingCodesAreDeclaredAndNumbersShowTheirDecimals) {
  std::vector<std::string> records;
  exportSet(incomeSet(records), "PERSON", "ID,INCOME,PWEIGHT", dir.file("incomes.exp"), false);
  // The mean of the incomes that are stated, from the records: cents as the engine reads them.
  long long cents = 0, stated = 0;
  for (const std::string& r : records) {
    const long v = std::stol(r.substr(5, 8));
    if (v == 99999999L) continue;
    cents += v;
    ++stated;
  }
  ASSERT_GT(stated, 0);
  ASSERT_LT(stated, 500);
  char mean[32];
  std::snprintf(mean, sizeof mean, "%.2f", double(cents) / 100.0 / double(stated));

  const std::string output = pspp(dir.file("incomes.sps"), "SET TVARS=NAMES.\nDESCRIPTIVES VARIABLES=INCOME /STATISTICS=MEAN.\n"
                                                            "LIST VARIABLES=PWEIGHT /CASES=FROM 1 TO 5.\n");
  // INCOME,<valid N>,<mean>: the "Not stated" codes are left out of both.
  EXPECT_NE(output.find("\nINCOME," + std::to_string(stated) + "," + mean + "\n"), std::string::npos) << output << mean;
  // The weights as they were written, with their decimals.
  EXPECT_NE(output.find("PWEIGHT\n1.5000\n2.2500\n.5000\n1.0000\n12.1250\n"), std::string::npos) << output;
}

// Code page 1252 text as PSPP writes it out: UTF-8 (these letters lie where 1252 and Latin-1 agree).
std::string utf8(const std::string& text) {
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      out += char(0xC0 | (b >> 6));
      out += char(0x80 | (b & 0x3F));
    }
  }
  return out;
}

// Names in code page 1252 with accented letters (one fills its columns), a number after them, and a
// text key whose accented code has a value label.
TEST_F(Pspp, AccentedTextValuesAreReadWholeInTheirColumns) {
  const std::vector<std::string> names = {"Fran\xe7ois", "Jos\xe9 M\xfcller", "Ren\xe9" "e Strau\xdf", "Bj\xf8rn \xc6rs\xf8",
                                          "Plain"};
  const std::vector<std::string> towns = {"Troms\xf8", "Oslo"};
  mkset::Set s;
  s.name = "NAMES";
  mkset::Dat d;
  d.name = "PEOPLE";
  d.fields = {survey::field("ID", 1, 3, 2), survey::field("NAME", 4, 12, 1, false), survey::field("N", 16, 2, 2),
              survey::field("TOWN", 18, 6, 1)};
  d.fields[3].values = {{towns[0], "Arctic town"}, {towns[1], "Capital"}};
  d.records.emplace();
  for (int id = 1; id <= 10; ++id) {
    char head[8];
    std::snprintf(head, sizeof head, "%3d", id);
    std::string name = names[size_t(id) % names.size()], town = towns[size_t(id) % 2];
    name.resize(12, ' ');
    town.resize(6, ' ');
    d.records->push_back(head + name + std::to_string(10 + id) + town);
  }
  s.dats = {d};
  exportSet(s, "PEOPLE", "ID,NAME,N,TOWN", dir.file("names.exp"), true);

  const std::string output = pspp(dir.file("names.sps"), "SET TVARS=NAMES TNUMBERS=VALUES.\nLIST VARIABLES=ID NAME N.\n"
                             "SET TNUMBERS=LABELS.\nFREQUENCIES VARIABLES=TOWN.\n");
  for (int id = 1; id <= 10; ++id) {
    // PSPP lists a text without its trailing blanks.
    const std::string row =
        "\n" + std::to_string(id) + "," + utf8(names[size_t(id) % names.size()]) + "," + std::to_string(10 + id) + "\n";
    EXPECT_NE(output.find(row), std::string::npos) << row << output;
  }
  // Both codes found their labels: five records each.
  for (const char* label : {"Arctic town,5,", "Capital,5,"}) EXPECT_NE(output.find(label), std::string::npos) << label << output;
}

// A real whose values print with an exponent (1e-05) is a number in the program too, its records
// written with an exponent read as the engine reads them, and a labelled whole-number code of a real
// with implied decimals names the value the engine lists (1500.00, not 15.00).
TEST_F(Pspp, ARealWithExponentValuesIsANumberAndItsLabelsNameTheValuesListed) {
  mkset::Set s;
  s.name = "REALS";
  mkset::Dat d;
  d.name = "P";
  d.fields = {survey::field("X", 1, 6, 3), survey::field("Y", 7, 8, 3)};
  for (mkset::Field& f : d.fields) f.key = f.indexed = true;
  d.fields[0].implied = 5;
  d.fields[1].implied = 2;
  d.fields[1].values = {{"150000", "Fifteen hundred"}, {"1234", "Twelve"}};
  d.records = std::vector<std::string>{"     1  150000", "100000    1234", " 50000  150000", "   1E3     700"};
  s.dats = {d};
  exportSet(s, "P", "X,Y", dir.file("reals.exp"), true);
  const std::string output =
      pspp(dir.file("reals.sps"), "SET TVARS=NAMES TNUMBERS=VALUES.\nLIST.\nSET TNUMBERS=LABELS.\nFREQUENCIES VARIABLES=Y.\n");
  EXPECT_NE(output.find("X,Y\n.00001,1500.00\n1.00000,12.34\n.50000,1500.00\n.01000,7.00\n"), std::string::npos) << output;
  for (const char* label : {"Fifteen hundred,2,", "Twelve,1,"}) EXPECT_NE(output.find(label), std::string::npos) << label << output;
}

}  // namespace
