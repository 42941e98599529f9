// The Exp control on the three-level survey: binding, selections, the exported fields and what
// they say about themselves, export to a file and by events, the hierarchical join, stopping,
// progress and the database helpers. Expected lines are cut from the records written in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>

#include "expctl.h"
#include "fieldnumber.h"
#include "set_fields.h"
#include "survey.h"

namespace {

using automation::ComError;
using expctl::Exp;
using survey::persons;

// The expected piece of a person record: its columns `start` (from 1) and `length`.
std::string columns(const survey::Person& p, int start, int length) {
  return survey::personRecord(p).substr(size_t(start - 1), size_t(length));
}

// A value as RecordLine hands it: a number without its blanks, a text without trailing blanks.
std::string number(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  return s;
}
std::string text(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

class ExpTest : public survey::Fixture {
 protected:
  std::shared_ptr<Exp> bound(const std::string& dat, const std::string& projection = {}) {
    auto e = std::make_shared<Exp>();
    e->Use(setUsage, dat);
    if (!projection.empty()) e->setProjection(projection);
    return e;
  }
  // Every RecordLine of an Export("*"), with the key values read inside the event.
  struct Seen {
    std::vector<std::string> lines, keys;
    std::vector<std::vector<std::string>> values;
  };
  Seen exportToEvents(Exp& e) {
    Seen seen;
    e.RecordLine = [&](const std::string& line, const std::vector<std::string>& values) {
      seen.lines.push_back(line);
      seen.values.push_back(values);
      std::string keys;
      for (int16_t i = 0; i < e.HierLevel(); ++i) keys += e.KeyValue(i) + "\t";
      seen.keys.push_back(keys);
    };
    EXPECT_TRUE(e.Export("*", e.ExportSource()));
    return seen;
  }
};

TEST_F(ExpTest, BindingDescribesTheDatAndRegistersItsHandle) {
  auto e = bound("PERSON");
  EXPECT_EQ(e->DatName(), "PERSON");
  EXPECT_EQ(e->DatNum(), 2);
  EXPECT_EQ(e->HierLevel(), 2);
  EXPECT_EQ(e->DatHierLevel(), 2);
  EXPECT_FALSE(e->IsPopFile());
  EXPECT_EQ(e->TotalRecords(), 5);
  EXPECT_EQ(e->SelectedCount(), 5);
  EXPECT_NE(automation::handleOf(e->DatUsage(), automation::HandleKind::Dat), nullptr);
  const int32_t usage = e->DatUsage();
  e.reset();
  EXPECT_EQ(automation::handleOf(usage, automation::HandleKind::Dat), nullptr);  // closed with it

  Exp unbound;
  EXPECT_THROW(unbound.Use(setUsage, "NOSUCH"), ComError);
  EXPECT_THROW(unbound.Use(setUsage + 1000, "PERSON"), ComError);
  EXPECT_THROW(unbound.setProjection("<< HH;"), ComError);
  auto again = bound("HOUSE");
  EXPECT_THROW(again->Use(setUsage, "PERSON"), ComError);
}

TEST_F(ExpTest, ParseFieldListAcceptsOnlyItemsOfTheDat) {
  auto e = bound("PERSON");
  const std::vector<std::pair<std::string, bool>> cases = {
      {"HH,SEX", true},    {"hh, sex ,R[3]", true}, {"R[1]", true},       {"R", true},
      {"R[4]", false},     {"R[0]", false},         {"SEX[1]", false},    {"HH,NOPE", false},
      {"", false},         {"HH,,SEX", false},      {"_field(0)", false}, {"AGE+1", false}};
  for (const auto& [list, ok] : cases) EXPECT_EQ(e->ParseFieldList(list), ok) << list;
}

TEST_F(ExpTest, TheExportedFieldsDescribeThemselves) {
  auto e = bound("PERSON", "_recordend=\"\\r\\n\"; << HH,SEX,SPSEX,AGE,R[2],WT,CODE,LONGC,NOTE;");
  ASSERT_EQ(e->FieldCount(), 9);
  EXPECT_EQ(e->ExportSize(), 3 + 1 + 1 + 3 + 2 + 6 + 2 + 17 + 4);
  struct Row {
    const char* name;
    int len, start, num;
    const char* type;
    bool numeric;
    int implied;
    bool labels;
  };
  const std::vector<Row> rows = {
      {"HH", 3, 1, 0, "l", true, 0, false},      {"SEX", 1, 6, 2, "s", true, 0, true},
      {"SPSEX", 1, 7, 3, "s", true, 0, true},    {"AGE", 3, 8, 4, "l", true, 0, true},
      {"R[2]", 2, 13, 5, "l", true, 0, false},   {"WT", 6, 17, 6, "d", true, 2, false},
      {"CODE", 2, 23, 7, "s", false, 0, true},   {"LONGC", 17, 25, 8, "s", false, 0, true},
      {"NOTE", 4, 42, 9, "s", false, 0, false}};
  for (int32_t i = 0; i < 9; ++i) {
    const Row& r = rows[size_t(i)];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(e->FieldName(i), r.name);
    EXPECT_EQ(e->FieldLen(i), r.len);
    EXPECT_EQ(e->FieldStart(i), r.start);
    EXPECT_EQ(e->FieldNum(i), r.num);
    EXPECT_EQ(e->FieldType(i), r.type);
    EXPECT_EQ(e->FieldIsNumeric(i), r.numeric);
    EXPECT_EQ(e->FieldImplied(i), r.implied);
    EXPECT_EQ(e->FieldLabelsExist(i), r.labels);
  }
  EXPECT_EQ(e->FieldLabel(3), survey::label45());
  EXPECT_TRUE(e->FieldIgnoreBlanksB(8));
  EXPECT_FALSE(e->FieldIgnoreBlanksB(0));
  // Two fields sharing one value list share its location; another list lies elsewhere.
  EXPECT_EQ(e->FieldValueLocation(1), e->FieldValueLocation(2));
  EXPECT_NE(e->FieldValueLocation(1), e->FieldValueLocation(3));
  ASSERT_EQ(e->FieldValueCount(2), 2);
  EXPECT_EQ(e->FieldValueLabel(2, 1), "Female, or \"other\" */ as stated by the person");
  // A code longer than 15 characters comes whole; an empty label stays empty.
  ASSERT_EQ(e->FieldValueCount(7), 2);
  EXPECT_EQ(e->FieldValue(7, 0), "ABCDEFGHIJKLMNOPQ");
  EXPECT_EQ(e->FieldValueLabel(7, 1), "");
  EXPECT_EQ(e->FieldValueCount(0), 0);
  EXPECT_THROW(e->FieldName(9), ComError);
  EXPECT_THROW(e->FieldValue(2, 2), ComError);

  auto house = bound("HOUSE", " << HHINC,REGION;");
  EXPECT_TRUE(house->FieldHasMissingB(0));
  EXPECT_EQ(house->FieldMissingValue(0), "99999999");
  EXPECT_FALSE(house->FieldHasMissingB(1));
  EXPECT_EQ(house->FieldValue(0, 1), "999999.99");  // the engine's reading of the code, scaled
  EXPECT_EQ(house->FieldValueLabel(1, 1), survey::quotesLabel());
}

TEST_F(ExpTest, AProjectionThatExportsAnythingButFieldsIsRefused) {
  auto e = bound("PERSON");
  for (const char* text : {"<< HH, AGE + 1;", "_out HH;", "<< NOPE;", "<< R[7];", "<< HH"}) {
    sink.clear();
    EXPECT_THROW(e->setProjection(text), ComError) << text;
  }
  e->setProjection("<< _field(0),_field(5)[3];");
  EXPECT_EQ(e->FieldName(1), "R[3]");
  EXPECT_EQ(e->FieldStart(1), 15);
}

TEST_F(ExpTest, ExportToAFileWritesEachSelectedRecordsFieldsInFixedColumns) {
  auto e = bound("PERSON", "_recordend=\"\\r\\n\"; << HH,SEX,R[2],WT;");
  std::string expected;
  for (const auto& p : persons())
    expected += columns(p, 1, 3) + columns(p, 6, 1) + columns(p, 13, 2) + columns(p, 17, 6) + "\r\n";
  const std::string target = dir.file("out.exp");
  harness::writeFile(target, "old contents");
  int started = 0, ended = 0, stopped = 0;
  e->Started = [&] { ++started; };
  e->Ended = [&] { ++ended; };
  e->Stopped = [&] { ++stopped; };
  EXPECT_TRUE(e->Export(target, e->ExportSource()));
  EXPECT_EQ(harness::readFile(target), expected);
  EXPECT_EQ(std::vector<int>({started, ended, stopped}), std::vector<int>({1, 1, 0}));
  EXPECT_EQ(e->RecordsDone(), 5);

  // A selection exports only its records.
  e->setSelection("SEX=2");
  EXPECT_EQ(e->SelectedCount(), 2);
  EXPECT_TRUE(e->Export(target, e->ExportSource()));
  expected.clear();
  for (const auto& p : persons())
    if (std::string(p.sex) == "2")
      expected += columns(p, 1, 3) + columns(p, 6, 1) + columns(p, 13, 2) + columns(p, 17, 6) + "\r\n";
  EXPECT_EQ(harness::readFile(target), expected);
  // No temporary file is left beside the target.
  for (const std::string& name : dir.names()) EXPECT_EQ(name.find(".out.exp."), std::string::npos) << name;
}

TEST_F(ExpTest, SelectionsThatSelectNothingStaySetWithACountOfNone) {
  auto e = bound("PERSON", "<< HH;");
  e->setSelection("SEX=3");
  EXPECT_EQ(e->Selection(), "SEX=3");
  EXPECT_EQ(e->SelectedCount(), 0);
  EXPECT_EQ(e->SelectedRecords(), 0);
  EXPECT_TRUE(exportToEvents(*e).lines.empty());
  e->setSelection("");
  EXPECT_EQ(e->SelectedCount(), 5);
  EXPECT_EQ(exportToEvents(*e).lines.size(), 5u);
}

TEST_F(ExpTest, ExportToEventsGivesEachRecordsLineValuesAndKeys) {
  auto e = bound("PERSON", "_delimiter=\"', '\"; << PN,LONGC,NOTE;");
  e->setSelection("HH=1");
  const Seen seen = exportToEvents(*e);
  ASSERT_EQ(seen.lines.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    const auto& p = persons()[k];
    EXPECT_EQ(seen.values[k], std::vector<std::string>({number(columns(p, 4, 2)), text(columns(p, 25, 17)),
                                                        text(columns(p, 42, 4))}));
    EXPECT_EQ(seen.lines[k], columns(p, 4, 2) + "', '" + columns(p, 25, 17) + "', '" + columns(p, 42, 4));
    EXPECT_EQ(seen.keys[k], columns(p, 1, 3) + "\t" + columns(p, 4, 2) + "\t");
  }
}

TEST(ExpValues, NumbersAreWrittenAsTheEngineReadsThemExactly) {
  struct Case {
    const char* text;
    int implied;
    const char* value;  // nullptr: no number
  };
  const Case cases[] = {
      {"   81739", 2, "817.39"}, {"       5", 2, "0.05"},  {"-5", 3, "-0.005"},   {"   -12", -2, "-1200"},
      {"  1.5000", 0, "1.5000"}, {"007", 0, "7"},         {"0", 2, "0.00"},      {"-0", 0, "0"},
      {"+42", 1, "4.2"},         {".5", 0, "0.5"},        {"12.5", 2, "0.125"},  {"99999999", 2, "999999.99"},
      {"", 0, nullptr},          {"    ", 2, nullptr},    {"E1", 0, nullptr},    {"1.2.3", 0, nullptr},
      {"1 2", 0, nullptr},       {"-", 0, nullptr},       {".", 0, nullptr},     {"1e5", 0, nullptr},
  };
  for (const Case& c : cases) {
    std::string out = "before";
    EXPECT_EQ(expctl::scaledNumber(c.text, c.implied, out), c.value != nullptr) << c.text;
    EXPECT_EQ(out, c.value ? c.value : "before") << c.text << " " << c.implied;
  }
  // The widest value of texts without a point: 8 digits with 2 implied is "999999.99" or "-99999.99".
  EXPECT_EQ(expctl::valueWidth(8, 2), 9);
  EXPECT_EQ(expctl::valueWidth(2, 3), 6);   // "-0.005"
  EXPECT_EQ(expctl::valueWidth(3, -2), 5);  // "-1200"
  EXPECT_EQ(expctl::valueWidth(4, 0), 4);
}

// A record's text is the number every reader of the records reads it as: the exported value is
// the number the statistics and the value index take (a fixed real's trailing blanks as zeros,
// signs, points, implied decimals of either sign), and a text that states no number is none.
TEST(ExpValues, ExportedNumbersAreTheRecordsOneNumber) {
  const std::vector<std::string> texts = {"15    ", "  15  ", "    15", "1500  ", "150000", "-15   ", " -1.5 ",
                                          "1.5   ", "+7    ", "0     ", "    99", "2.50  ", "-0.001", "      ",
                                          "  AB  "};
  struct Rule {
    int implied;
    bool fixed;
  };
  for (const Rule rule : {Rule{2, true}, Rule{2, false}, Rule{0, true}, Rule{3, false}, Rule{-2, true}}) {
    SCOPED_TRACE("implied " + std::to_string(rule.implied) + " fixed " + std::to_string(rule.fixed));
    harness::TempDir dir;
    // Not a key field: its values are numbers whatever codes it has.
    mkset::Set set = harness::oneRealField(texts, rule.implied, rule.fixed);
    set.dats[0].fields[0].key = set.dats[0].fields[0].indexed = false;
    NolkSet* handle = NOLKOpen(mkset::write(set, dir.str()).setPath.c_str(), "SrFrIrArMrR", 0, 0);
    ASSERT_NE(handle, nullptr);
    const int32_t usage = automation::registerUsage(automation::HandleKind::Set, handle);
    harness::ScriptedSink sink;
    {
      Exp e;
      e.Use(usage, "P");
      e.setProjection(" << X;");
      std::vector<std::string> values;
      e.RecordLine = [&](const std::string&, const std::vector<std::string>& v) { values.push_back(v.at(0)); };
      ASSERT_TRUE(e.Export("*", e.ExportSource()));
      ASSERT_EQ(values.size(), texts.size());
      for (size_t r = 0; r < texts.size(); ++r) {
        SCOPED_TRACE("'" + texts[r] + "' exported as '" + values[r] + "'");
        const double read = fundo2::fieldNumber(texts[r], {rule.implied, rule.fixed});
        if (std::isnan(read)) {
          EXPECT_TRUE(std::isnan(fundo2::fieldNumber(values[r], {})));
        } else {
          EXPECT_DOUBLE_EQ(fundo2::fieldNumber(values[r], {}), read);
        }
      }
    }
    automation::unregisterUsage(usage);
    NOLKClose(handle);
  }
}

// What a reader of the data file's columns with the program files' informat (SAS w.d, SPSS
// DATA LIST (d)) takes from a piece: a written point as it stands, digits alone with the implied
// decimals, blanks around not counted; NaN for blanks and for a text that is no number.
double readAsColumns(const std::string& piece, int implied) {
  const size_t b = piece.find_first_not_of(' ');
  if (b == std::string::npos) return std::nan("");
  const std::string text = piece.substr(b, piece.find_last_not_of(' ') + 1 - b);
  char* end = nullptr;
  const double x = std::strtod(text.c_str(), &end);
  if (*end != '\0' || text.find_first_of("eEdDxXnN") != std::string::npos) return std::nan("");
  // Negative implied decimals are a scaling statement after the informat, taken by every value.
  if (text.find('.') != std::string::npos) return implied < 0 ? x * std::pow(10.0, -implied) : x;
  return x / std::pow(10.0, implied);
}

// The data line of a numeric field holds, in its own columns, the number our tables read from the
// record (a fixed real's trailing blanks as zeros, a written point scaled by implied decimals), so
// that a program file's reader takes the same number; blanks, texts and a missing code that reads
// as the code stay as they are.
TEST(ExpDataLines, ANumbersColumnsHoldTheNumberOurTablesRead) {
  struct Case {
    int implied;
    bool fixed;
    std::vector<std::pair<std::string, std::string>> lines;  // record's text, data line's piece
  };
  const std::vector<Case> cases = {
      {2, true, {{"15    ", "150000"}, {"  15  ", "  1500"}, {"    15", "    15"}, {"-15   ", "-15000"},
                 {"+7    ", "+70000"}, {"0     ", "000000"}, {"1.5   ", " 0.015"}, {"-0.01 ", "-.0001"},
                 {"2.50  ", "0.0250"}, {"      ", "      "}, {"  AB  ", "  AB  "}, {"1-5   ", "1-5   "},
                 {"    99", "    99"}, {"99    ", "990000"}}},
      {0, true, {{"15    ", "150000"}, {"1.5   ", "1.5   "}, {"-3    ", "-30000"}}},
      {-2, true, {{"15    ", "150000"}, {"1.5   ", "1.5   "}}},
      {2, false, {{"15    ", "15    "}, {"  1.5 ", " 0.015"}, {"-15   ", "-15   "}}},
      {3, false, {{"  1.5 ", "0.0015"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("implied " + std::to_string(c.implied) + " fixed " + std::to_string(c.fixed));
    std::vector<std::string> texts;
    for (const auto& l : c.lines) texts.push_back(l.first);
    harness::TempDir dir;
    mkset::Set set = harness::oneRealField(texts, c.implied, c.fixed);
    set.dats[0].fields[0].key = set.dats[0].fields[0].indexed = false;
    set.dats[0].fields[0].missing = "99    ";  // read as the code it is: 0.99 with 2 decimals
    NolkSet* handle = NOLKOpen(mkset::write(set, dir.str()).setPath.c_str(), "SrFrIrArMrR", 0, 0);
    ASSERT_NE(handle, nullptr);
    const int32_t usage = automation::registerUsage(automation::HandleKind::Set, handle);
    harness::ScriptedSink sink;
    std::vector<std::string> pieces;
    {
      Exp e;
      e.Use(usage, "P");
      e.NumbersAsRead = true;
      e.setProjection("_recordend=\"\\n\"; << X;");
      ASSERT_TRUE(e.FieldIsNumeric(0));
      ASSERT_TRUE(e.Export(dir.file("x.dat"), e.ExportSource()));
      std::istringstream in(harness::readFile(dir.file("x.dat")));
      for (std::string line; std::getline(in, line);) pieces.push_back(line);
    }
    automation::unregisterUsage(usage);
    NOLKClose(handle);
    ASSERT_EQ(pieces.size(), c.lines.size());
    const double missing = fundo2::missingNumber("99", c.implied);
    for (size_t r = 0; r < pieces.size(); ++r) {
      const std::string& text = c.lines[r].first;
      SCOPED_TRACE("'" + text + "' written '" + pieces[r] + "'");
      EXPECT_EQ(pieces[r], c.lines[r].second);
      const double ours = fundo2::fieldNumber(text, {c.implied, c.fixed});
      const double theirs = readAsColumns(pieces[r], c.implied);
      EXPECT_EQ(std::isnan(ours), std::isnan(theirs));
      if (!std::isnan(ours)) {
        EXPECT_DOUBLE_EQ(theirs, ours);
        // Left out of our statistics exactly when the program file's missing value takes it.
        EXPECT_EQ(ours == missing, theirs == fundo2::missingNumber("99", c.implied));
      }
    }
  }
}

TEST_F(ExpTest, RecordValuesHoldTheNumbersTheEngineReads) {
  auto e = bound("HOUSE", "_delimiter=\"', '\"; << HH,REGION,HHINC;");
  const Seen seen = exportToEvents(*e);
  EXPECT_EQ(seen.values, (std::vector<std::vector<std::string>>{
                             {"1", "1", "1500.00"}, {"2", "2", "999999.99"}, {"3", "1", "0.00"}}));
  EXPECT_EQ(seen.lines[0], "  1', '1', '  150000");  // the line keeps the record's texts
  EXPECT_EQ(e->FieldDecimals(2), 2);
  EXPECT_EQ(e->FieldValueWidth(2), 9);
  EXPECT_EQ(e->FieldDecimals(0), 0);
  EXPECT_EQ(e->FieldValueWidth(0), 3);
  EXPECT_EQ(e->CreateTableStatement("H"),
            "CREATE TABLE \"H\" (\"HH\" NUMERIC(3,0), \"REGION\" NUMERIC(1,0), \"HHINC\" NUMERIC(9,2))");
}

TEST_F(ExpTest, HierGetJoinsByKeysOnItsOwnHandleAndLeavesTheSelectionAlone) {
  auto house = bound("HOUSE", " << HH,REGION,HHINC;");
  house->setSelection("REGION=2");
  ASSERT_EQ(house->SelectedCount(), 1);
  const auto records = survey::householdRecords();
  struct Case {
    std::string keys, line;
  };
  const std::vector<Case> cases = {
      {"  1\t 1\t", records[0]},  // a person's keys: more than the household's level
      {"  3\t", records[2]},
      {"2\t", records[1]},
      {"  9\t 1\t", ""},  // the orphan's household is missing
      {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(house->HierGet(c.keys), c.line) << c.keys;
  // The window's own selection still selects what it did.
  EXPECT_EQ(house->SelectedCount(), 1);
  const Seen seen = exportToEvents(*house);
  EXPECT_EQ(seen.lines, std::vector<std::string>({records[1]}));

  // A person joined to its household, and a visit's keys finding its person.
  auto person = bound("PERSON", " << PN,SEX;");
  EXPECT_EQ(person->HierGet("  1\t 2\t 1\t"), " 22");
  EXPECT_EQ(person->HierGet("  1\t 3\t 1\t"), "");
  // A new projection is used by the next join.
  house->setProjection("_recordend=\"\\r\\n\"; << REGION;");
  EXPECT_EQ(house->HierGet("  3\t"), "1\r\n");
}

// Joins read the households in turn while the keys come in order and index them at the first miss;
// each answer must be the same whichever way it was found, and the line of the projection asked for.
TEST_F(ExpTest, JoinsFindTheSameRecordInOrderOutOfOrderAndAcrossProjections) {
  auto house = bound("HOUSE", "_delimiter=\",\"; << HH,REGION;");
  struct Case {
    std::string keys, line;
  };
  const std::vector<Case> cases = {
      {"  1\t 1\t", "  1,1"},
      {"  1\t 2\t", "  1,1"},  // the next person of the household
      {"001\t", "  1,1"},      // the same number written otherwise
      {"  3\t", "  3,1"},      // household 2 passed over
      {"  2\t", "  2,2"},      // back: found through the index
      {"  4\t", ""},
      {"  3\t", "  3,1"},
      {"3\t 1\t", "  3,1"}};
  for (const Case& c : cases) EXPECT_EQ(house->HierGet(c.keys), c.line) << c.keys;
  // The values and the line of one household asked in turn each come from their own projection.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(house->HierValues("  2\t"), std::vector<std::string>({"2", "2"}));
    EXPECT_EQ(house->HierGet("  2\t"), "  2,2");
  }
  std::string out = "x";
  EXPECT_TRUE(house->appendHierLine("1\t", out));
  EXPECT_FALSE(house->appendHierLine("8\t", out));
  EXPECT_EQ(out, "x  1,1");
}

TEST_F(ExpTest, HierValuesHandTheJoinedRecordsValuesWhateverTheDelimiter) {
  // The delimiter also occurs inside a value: the values are cut by the fields, not by it.
  auto person = bound("PERSON", "_delimiter=\"', '\"; << _field(0),_field(4),_field(5)[2],_field(8);");
  EXPECT_EQ(person->HierValues("  1\t 1\t 2\t"), std::vector<std::string>({"1", "34", "20", "ABCDEFGHIJKLMNOPQ"}));
  EXPECT_TRUE(person->HierValues("  1\t 7\t").empty());
  // HierGet still joins with the window's own projection.
  EXPECT_EQ(person->HierGet("  2\t 1\t"), "  2', '  0', '22', 'ABCDEFGHIJKLMNOPQ");
  EXPECT_EQ(person->HierValues("  2\t 1\t")[1], "0");
}

TEST_F(ExpTest, StopExportFromARecordLineEndsTheExportAfterThatRecord) {
  auto e = bound("PERSON", "<< HH;");
  std::vector<std::string> events;
  e->Started = [&] { events.push_back("Started"); };
  e->Ended = [&] { events.push_back("Ended"); };
  e->Stopped = [&] { events.push_back("Stopped"); };
  int lines = 0;
  e->RecordLine = [&](const std::string&, const std::vector<std::string>&) {
    if (++lines == 2) e->setStopExport(true);
  };
  EXPECT_TRUE(e->Export("*", ""));
  EXPECT_EQ(lines, 2);
  EXPECT_EQ(events, std::vector<std::string>({"Started", "Stopped"}));
  EXPECT_TRUE(e->StopExport());  // never reset by the control

  // Still set: the next export stops before its first record, and a file target keeps what it held.
  const std::string target = dir.file("kept.exp");
  harness::writeFile(target, "kept");
  EXPECT_TRUE(e->Export(target, ""));
  EXPECT_EQ(lines, 2);
  EXPECT_EQ(harness::readFile(target), "kept");
  EXPECT_EQ(events.back(), "Stopped");
}

TEST_F(ExpTest, ProgressComesEveryNotifyIntervalRecords) {
  auto e = bound("PERSON", "<< HH;");
  EXPECT_EQ(e->NotifyInterval(), 100);
  e->setNotifyInterval(2);
  std::vector<std::pair<double, double>> reports;
  e->Progress = [&] { reports.emplace_back(e->RecordsDone(), e->RecordTotal()); };
  exportToEvents(*e);
  EXPECT_EQ(reports, (std::vector<std::pair<double, double>>{{2, 5}, {4, 5}}));
  e->setSelection("HH=1");
  reports.clear();
  exportToEvents(*e);
  EXPECT_EQ(reports, (std::vector<std::pair<double, double>>{{2, 2}}));
}

TEST_F(ExpTest, ATargetThatCannotBeWrittenIsRefusedBeforeTheExportStarts) {
  auto e = bound("PERSON", "<< HH;");
  bool started = false;
  e->Started = [&] { started = true; };
  EXPECT_THROW(e->Export(dir.str(), ""), ComError);                  // a folder
  EXPECT_THROW(e->Export(dir.file("no/such/x.exp"), ""), ComError);  // a missing folder
  EXPECT_FALSE(started);
}

TEST_F(ExpTest, TheDatabaseHelpersNameTheSameColumnsInTheSameOrder) {
  auto e = bound("PERSON", "<< HH,R[2],hh,WT;");
  EXPECT_EQ(e->ZeroBasedFieldList(), "_field(0),_field(5)[2],_field(0),_field(6)");
  EXPECT_EQ(e->NonRepeatIndexedFieldList(), "\"HH\", \"R_2\", \"HH_2\", \"WT\"");
  // Numbers are numeric columns wide enough for every value (WT, six digits with two implied: up
  // to "9999.99" or "-999.99"), texts keep their length.
  EXPECT_EQ(e->CreateTableStatement("My \"T\""),
            "CREATE TABLE \"My \"\"T\"\"\" (\"HH\" NUMERIC(3,0), \"R_2\" NUMERIC(2,0), \"HH_2\" NUMERIC(3,0), "
            "\"WT\" NUMERIC(7,2))");
  auto texts = bound("PERSON", "<< CODE,NOTE;");
  EXPECT_EQ(texts->CreateTableStatement("T"), "CREATE TABLE \"T\" (\"CODE\" TEXT(2), \"NOTE\" TEXT(4))");
  // The by-number list is a projection that exports the same fields.
  auto twin = bound("PERSON", "_delimiter=\"', '\"; << " + e->ZeroBasedFieldList() + ";");
  ASSERT_EQ(twin->FieldCount(), 4);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(twin->FieldName(i), i == 2 ? "HH" : e->FieldName(i));
  const Seen seen = exportToEvents(*twin);
  const auto& p = persons()[0];
  EXPECT_EQ(seen.lines[0], columns(p, 1, 3) + "', '" + columns(p, 13, 2) + "', '" + columns(p, 1, 3) + "', '" +
                               columns(p, 17, 6));
}

TEST_F(ExpTest, LateBoundCallersReachEveryMemberByName) {
  automation::ObjectPtr o = automation::createObject("EXPLib.Exp");
  automation::call(o, "Use", setUsage, std::string("HOUSE"));
  automation::put(o, "Projection", std::string("_recordend=\"\\r\\n\"; << HH,REGION;"));
  automation::put(o, "Selection", std::string("REGION=1"));
  EXPECT_EQ(automation::get(o, "FieldCount").toLong(), 2);
  EXPECT_EQ(automation::get(o, "FieldName", 1).toString(), "REGION");
  EXPECT_EQ(automation::get(o, "SelectedCount").toDouble(), 2);
  EXPECT_EQ(automation::get(o, "ExportSize").toLong(), 4);
  automation::put(o, "NotifyInterval", 7);
  EXPECT_EQ(automation::get(o, "NotifyInterval").toLong(), 7);
  const std::string target = dir.file("late.exp");
  EXPECT_TRUE(automation::call(o, "Export", target, automation::get(o, "ExportSource")).toBool());
  EXPECT_EQ(harness::readFile(target), "  11\r\n  31\r\n");
  EXPECT_EQ(automation::call(o, "HierGet", std::string("2\t")).toString(), "  22\r\n");
  EXPECT_FALSE(automation::call(o, "ParseFieldList", std::string("HH,X")).toBool());
}

}  // namespace
