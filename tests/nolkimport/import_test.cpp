// Sets made from CSV files: the record reader on the cases RFC 4180 allows and the damage it must
// name; a set read back through the engine (records, types, labels, missing codes, the weight,
// counts by the value index against a plain count of the file); and the target folder, which is
// whole or untouched.
#include <gtest/gtest.h>
#include <readstat.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>

#include "csv.h"
#include "fundo2.h"
#include "harness.h"
#include "importer.h"
#include "nolk32.h"

namespace {

namespace fs = std::filesystem;
using nolkimport::CsvReader;

std::vector<std::vector<std::string>> readAll(const std::string& text, char separator, std::string* error = nullptr) {
  CsvReader r(text);
  r.setSeparator(separator);
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> fields;
  while (r.next(fields)) out.push_back(fields);
  if (error) *error = r.error();
  return out;
}

using Rows = std::vector<std::vector<std::string>>;

TEST(CsvReader, ReadsEveryFormTheStandardAllows) {
  struct Case {
    const char* name;
    std::string text;
    char separator;
    Rows want;
  };
  const std::vector<Case> cases = {
      {"plain, LF", "a,b\n1,2\n", ',', {{"a", "b"}, {"1", "2"}}},
      {"CR LF, no last line end", "a,b\r\n1,2", ',', {{"a", "b"}, {"1", "2"}}},
      {"CR alone", "a,b\r1,2\r", ',', {{"a", "b"}, {"1", "2"}}},
      {"quotes, doubled quote, separator inside", "\"x,y\",\"say \"\"hi\"\"\"\n", ',', {{"x,y", "say \"hi\""}}},
      {"line ends inside quotes", "\"one\r\ntwo\",\"3\n4\"\n5,6\n", ',', {{"one\r\ntwo", "3\n4"}, {"5", "6"}}},
      {"empty fields and an empty quoted one", ",,\"\"\n", ',', {{"", "", ""}}},
      {"semicolon", "a;b,c\n", ';', {{"a", "b,c"}}},
      {"tab", "a\tb\n", '\t', {{"a", "b"}}},
      {"byte order mark is no part of the first name", "\xEF\xBB\xBFid,x\n", ',', {{"id", "x"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(readAll(c.text, c.separator), c.want) << c.name;
  EXPECT_EQ(CsvReader::guessSeparator("a;b;\"c,d\"\n1,2,3"), ';');
  EXPECT_EQ(CsvReader::guessSeparator("a\tb\tc"), '\t');
  EXPECT_EQ(CsvReader::guessSeparator("\"a;b\",c"), ',');
}

TEST(CsvReader, DamageIsNamedWithItsLine) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a,b\n1,\"open\n2,3\n", "line 2, field 2: a quote is not closed before the end of the file"},
      {"a\n\"x\"y\n", "line 2, field 1: a character follows the closing quote"},
      {"a\n\"" + std::string(40000, 'x') + "\"\n", "line 2, field 1: a quoted field is longer than 32767 bytes"},
  };
  for (const Case& c : cases) {
    std::string error;
    readAll(c.text, ',', &error);
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.text.substr(0, 20);
  }
}

TEST(CsvReader, NumbersAndUtf8) {
  struct Case {
    const char* text;
    bool number;
    double value;
    int decimals;
  };
  for (const Case& c : std::vector<Case>{{" 12 ", true, 12, 0}, {"-1.250", true, -1.25, 3}, {"+.5", true, 0.5, 1},
                                          {"1e-300", true, 1e-300, 0}, {"1,5", false, 0, 0}, {"1e", false, 0, 0},
                                          {"nan", false, 0, 0}, {"1e999", false, 0, 0}, {"", false, 0, 0}}) {
    double v = 0;
    int d = 0;
    EXPECT_EQ(nolkimport::csvNumber(c.text, v, d), c.number) << c.text;
    if (c.number) {
      EXPECT_EQ(v, c.value) << c.text;
      EXPECT_EQ(d, c.decimals) << c.text;
    }
  }
  std::string carry;
  EXPECT_TRUE(nolkimport::validUtf8("caf\xC3", carry));  // cut by a block's end
  EXPECT_TRUE(nolkimport::validUtf8("\xA9 ok", carry));
  EXPECT_TRUE(carry.empty());
  EXPECT_FALSE(nolkimport::validUtf8("caf\xE9 au lait", carry));  // Windows-1252
}

struct OpenSet {
  NolkSet* set = nullptr;
  NolkDat* dat = nullptr;
  explicit OpenSet(const std::string& path) {
    set = NOLKOpen(path.c_str(), "SrFrIrArMrR", 0, 0);
    if (set) dat = NOLKIthDatOpen(set, 0);
  }
  ~OpenSet() {
    if (dat) NOLKDatClose(dat);
    if (set) NOLKClose(set);
  }
  int field(const std::string& name) const {
    for (int16_t i = 0; i < NOLKDatFieldCount(dat); ++i)
      if (name == NOLKIthFieldName(dat, i)) return i;
    return -1;
  }
  std::string value(int32_t record, const std::string& name) const {
    const int i = field(name);
    std::string r = NOLKDatRecordAZ(dat, record);
    return r.substr(size_t(NOLKIthFieldStart(dat, int16_t(i)) - 1), size_t(NOLKIthFieldLen(dat, int16_t(i))));
  }
  int32_t count(const std::string& selection) const {
    if (NOLKQueryOpen(dat, selection.c_str(), 0) != 1) return -1;
    return NOLKQueryCount(dat);
  }
};

// A survey as a spreadsheet program saves it: Windows-1252, semicolons, a quoted name with a
// separator and a line end, an empty age, two decimals of income, a weight.
const char* kSurvey =
    "id;sex;age;income;name;weight;first name\r\n"
    "1;1;34;1200,50;x;1.5;\"Smith; J\"\r\n"
    "2;2;;980.25;y;2;\"two\r\nlines\"\r\n"
    "3;1;70;-5;z;0.5;\xC9mile\r\n"
    "4;2;8;0.1;x;1;\r\n";

TEST(ImportCsv, SetReadsBackThroughTheEngine) {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  // "1200,50" is no number in a file separated by semicolons: income is a text field then; the
  // dictionary labels sex and its codes.
  harness::writeFile(dir.file("survey.csv"), kSurvey);
  harness::writeFile(dir.file("dict.csv"), "field,code,label\nsex,1,Male\nsex,2,Female\nsex,Sex of the person\n"
                                           "name,x,Ex \xC3\xA9t\xC3\xA9\n");
  nolkimport::ImportOptions o;
  o.labels = dir.file("dict.csv");
  o.weight = "weight";
  nolkimport::ImportResult r = nolkimport::importFile(dir.file("survey.csv"), dir.file("SURVEY"), o);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.records, 4);
  EXPECT_EQ(r.datName, "SURVEY");
  OpenSet s(r.setPath);
  ASSERT_NE(s.dat, nullptr) << sink.lastText();
  EXPECT_EQ(NOLKDatRecordCount(s.dat), 4);
  // Types: whole numbers long, a real with its decimals implied, texts; a name with a blank renamed.
  const std::map<std::string, int> types = {{"id", 2}, {"sex", 2}, {"age", 2}, {"income", 1},
                                            {"name", 1}, {"weight", 3}, {"first_name", 1}};
  for (const auto& [name, type] : types) {
    ASSERT_GE(s.field(name), 0) << name;
    EXPECT_EQ(NOLKIthFieldType(s.dat, int16_t(s.field(name))), type) << name;
  }
  EXPECT_EQ(NOLKIthFieldImplied(s.dat, int16_t(s.field("weight"))), 1);
  EXPECT_EQ(s.value(2, "age"), "  ");
  EXPECT_EQ(s.value(3, "age"), "70");
  EXPECT_EQ(s.value(1, "first_name"), "Smith; J  ");
  EXPECT_EQ(s.value(2, "first_name"), "two\r\nlines");
  EXPECT_EQ(s.value(3, "first_name"), "\xC9mile     ");  // kept in Windows-1252
  EXPECT_EQ(s.value(1, "weight"), "15");
  EXPECT_STREQ(NOLKIthFieldLabel(s.dat, int16_t(s.field("sex"))), "Sex of the person");
  EXPECT_STREQ(NOLKIthValueLabel(s.dat, int16_t(s.field("sex")), 1), "Female");
  EXPECT_STREQ(NOLKIthValueLabel(s.dat, int16_t(s.field("name")), 0), "Ex \xE9t\xE9");
  // Counts through the value index, and the weight.
  EXPECT_EQ(s.count("sex=1"), 2);
  EXPECT_EQ(s.count("name=\"x\""), 2);
  ASSERT_EQ(NOLKDatSetWeight(s.dat, int16_t(s.field("weight"))), 1) << sink.lastText();
  ASSERT_EQ(NOLKQueryOpen(s.dat, "sex=2", 0), 1);
  EXPECT_DOUBLE_EQ(NOLKQueryCountWeighted(s.dat), 3.0);
  EXPECT_NE(std::find(r.notes.begin(), r.notes.end(), "The field first name is named first_name in the set."),
            r.notes.end());
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

// The codebook is one of the set's documents: listed with its label, its lines read through a
// document handle, and found by a search of the document and of every document.
TEST(ImportCsv, CodebookIsASearchableDocumentOfTheSet) {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  harness::writeFile(dir.file("survey.csv"), kSurvey);
  harness::writeFile(dir.file("dict.csv"), "sex,1,Male\nsex,2,Female\nsex,Sex of the person\n");
  nolkimport::ImportOptions o;
  o.labels = dir.file("dict.csv");
  nolkimport::ImportResult r = nolkimport::importFile(dir.file("survey.csv"), dir.file("SURVEY"), o);
  ASSERT_TRUE(r.ok) << r.error;
  NolkSet* set = NOLKOpen(r.setPath.c_str(), "SrFrIrArMrD", 0, 0);
  ASSERT_NE(set, nullptr) << sink.lastText();
  ASSERT_EQ(NOLKDocCount(set), 1) << sink.lastText();
  EXPECT_STREQ(NOLKIthDocName(set, 0), "CODEBOOK.TXT");
  EXPECT_STREQ(NOLKIthDocLabel(set, 0), "Codebook of SURVEY");
  NolkDoc* doc = NOLKDocOpen(set, "CODEBOOK.TXT");
  ASSERT_NE(doc, nullptr) << sink.lastText();
  std::vector<std::string> lines;
  for (int32_t l = 1; l <= NOLKDocLineCount(doc); ++l) {
    std::string line = NOLKDocLine(doc, l);
    lines.push_back(line.substr(0, line.size() - 1));  // the blank every line is given
  }
  const std::vector<std::string> sex = {"sex  columns 2-2, whole number, indexed (2 codes)", "    Sex of the person",
                                        "    1 = Male", "    2 = Female"};
  auto at = std::search(lines.begin(), lines.end(), sex.begin(), sex.end());
  ASSERT_NE(at, lines.end()) << ::testing::PrintToString(lines);
  const int32_t female = int32_t(at - lines.begin()) + 4;
  ASSERT_EQ(NOLKDocSearch(doc, "female", 0, 0), 1) << sink.lastText();
  EXPECT_EQ(NOLKDocFirstLN(doc), female);
  // Every line that names the field "first name" as the file had it.
  const int32_t named = NOLKDocSearch(doc, "first", 0, 0);
  EXPECT_GE(named, 1);
  for (int32_t l = NOLKDocFirstLN(doc); l > 0; l = NOLKDocNextLN(doc))
    EXPECT_NE(lines[size_t(l - 1)].find("first"), std::string::npos) << lines[size_t(l - 1)];
  EXPECT_EQ(NOLKDocSearch(doc, "nowhere", 0, 0), 0);
  NOLKDocClose(doc);
  NolkDoc* all = NOLKGlobalDocOpen(set);
  ASSERT_NE(all, nullptr) << sink.lastText();
  EXPECT_EQ(NOLKGlobalDocSearch(all, "female"), 1);
  EXPECT_EQ(NOLKGlobalDocFirstI(all), 0);
  NOLKGlobalDocClose(all);
  NOLKClose(set);
  EXPECT_FALSE(fs::exists(dir.file("SURVEY/SURVEY_CODEBOOK.TXT")));
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

// Every value read back as the set holds it equals the file's number: whole numbers, implied
// decimals, and reals that only their shortest exact form states.
TEST(ImportCsv, EveryNumberReadsBackExactly) {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  const std::vector<std::string> texts = {"0.1", "-2.5", "1e-300", "1.7976931348623157e308", "123456789.123456789",
                                          "5e-324", "0.30000000000000004", "-0"};
  std::string csv = "x,y\n";
  for (size_t k = 0; k < texts.size(); ++k) csv += texts[k] + "," + std::to_string(k * 1000000007LL % 2147483647) + "\n";
  harness::writeFile(dir.file("n.csv"), csv);
  nolkimport::ImportResult r = nolkimport::importFile(dir.file("n.csv"), dir.file("N"), {});
  ASSERT_TRUE(r.ok) << r.error;
  OpenSet s(r.setPath);
  ASSERT_NE(s.dat, nullptr);
  const int16_t x = int16_t(s.field("x")), y = int16_t(s.field("y"));
  EXPECT_EQ(NOLKIthFieldType(s.dat, x), 3);
  EXPECT_EQ(NOLKIthFieldType(s.dat, y), 2);
  for (size_t k = 0; k < texts.size(); ++k) {
    const std::string text = s.value(int32_t(k + 1), "x");
    // The engine's one reading of a record's number (implied decimals applied).
    char* end = nullptr;
    const double want = std::strtod(texts[k].c_str(), &end);
    const double got = std::strtod(text.c_str(), nullptr) *
                       std::pow(10.0, -NOLKIthFieldImplied(s.dat, x));
    EXPECT_EQ(got, want) << texts[k] << " stored as " << text;
  }
}

TEST(ImportCsv, TargetIsWholeOrUntouched) {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  harness::writeFile(dir.file("good.csv"), "a,b\n1,2\n");
  harness::writeFile(dir.file("bad.csv"), "a,b\n1,2\n3,\"open\n");
  harness::writeFile(dir.file("short.csv"), "a,b\n1,2\n3\n");
  nolkimport::ImportResult bad = nolkimport::importFile(dir.file("bad.csv"), dir.file("S"), {});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find("bad.csv, line 3, field 2: a quote is not closed"), std::string::npos) << bad.error;
  nolkimport::ImportResult shortRow = nolkimport::importFile(dir.file("short.csv"), dir.file("S"), {});
  EXPECT_NE(shortRow.error.find("line 3 has 1 fields where the first line names 2"), std::string::npos) << shortRow.error;
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"bad.csv", "good.csv", "short.csv"}));  // nothing left behind

  ASSERT_TRUE(nolkimport::importFile(dir.file("good.csv"), dir.file("S"), {}).ok);
  const std::string before = harness::readFile(dir.file("S/S.SET"));
  nolkimport::ImportResult again = nolkimport::importFile(dir.file("good.csv"), dir.file("S"), {});
  EXPECT_FALSE(again.ok);
  EXPECT_NE(again.error.find("already holds a set"), std::string::npos) << again.error;
  nolkimport::ImportOptions replace;
  replace.replace = true;
  replace.dat = "OTHER";
  ASSERT_TRUE(nolkimport::importFile(dir.file("good.csv"), dir.file("S"), replace).ok);
  OpenSet s(dir.file("S/S.SET"));
  ASSERT_NE(s.set, nullptr);
  EXPECT_STREQ(NOLKIthDatName(s.set, 0), "OTHER");
  EXPECT_EQ(before.size(), harness::readFile(dir.file("S/S.SET")).size());
  // A folder of other files is never used.
  fs::create_directories(dir.file("mine"));
  harness::writeFile(dir.file("mine/notes.txt"), "mine");
  EXPECT_FALSE(nolkimport::importFile(dir.file("good.csv"), dir.file("mine"), replace).ok);
  EXPECT_EQ(harness::readFile(dir.file("mine/notes.txt")), "mine");
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

ssize_t toFile(const void* bytes, size_t length, void* context) {
  return ssize_t(std::fwrite(bytes, 1, length, static_cast<std::FILE*>(context)));
}

// A Stata file of x = 1, 2, .a, .b, . (with labels on 1 and .a) and an SPSS file of y = 1, 8, 9,
// 2 (8 and 9 its missing values), written by ReadStat.
void writeSpecialMissing(const std::string& path, bool stata) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  readstat_writer_t* w = readstat_writer_init();
  readstat_set_data_writer(w, toFile);
  readstat_label_set_t* labels = readstat_add_label_set(w, READSTAT_TYPE_DOUBLE, "lx");
  readstat_label_double_value(labels, 1, "One");
  if (stata) readstat_label_tagged_value(labels, 'a', "Not asked");
  readstat_variable_t* v = readstat_add_variable(w, stata ? "x" : "y", READSTAT_TYPE_DOUBLE, 0);
  readstat_variable_set_format(v, stata ? "%8.0g" : "F8.0");
  readstat_variable_set_label_set(v, labels);
  if (!stata) {
    readstat_variable_add_missing_double_value(v, 8);
    readstat_variable_add_missing_double_value(v, 9);
  }
  ASSERT_EQ(stata ? readstat_begin_writing_dta(w, f, 5) : readstat_begin_writing_sav(w, f, 4), READSTAT_OK);
  auto row = [&](auto insert) {
    readstat_begin_row(w);
    insert();
    readstat_end_row(w);
  };
  if (stata) {
    row([&] { readstat_insert_double_value(w, v, 1); });
    row([&] { readstat_insert_double_value(w, v, 2); });
    row([&] { readstat_insert_tagged_missing_value(w, v, 'a'); });
    row([&] { readstat_insert_tagged_missing_value(w, v, 'b'); });
    row([&] { readstat_insert_missing_value(w, v); });
  } else {
    for (double y : {1.0, 8.0, 9.0, 2.0}) row([&] { readstat_insert_double_value(w, v, y); });
  }
  ASSERT_EQ(readstat_end_writing(w), READSTAT_OK);
  readstat_writer_free(w);
  std::fclose(f);
}

// A set holds one missing code a field: Stata's .a and .b become one code beyond every value,
// labelled as .a was; SPSS's first missing value is the code and the other an ordinary value.
// Each fold is noted.
TEST(ImportStatFiles, SpecialMissingValuesFoldIntoTheFieldsOneCode) {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  writeSpecialMissing(dir.file("m.dta"), true);
  writeSpecialMissing(dir.file("m.sav"), false);
  nolkimport::ImportResult stata = nolkimport::importFile(dir.file("m.dta"), dir.file("MDTA"), {});
  ASSERT_TRUE(stata.ok) << stata.error;
  {
    OpenSet s(stata.setPath);
    ASSERT_NE(s.dat, nullptr);
    EXPECT_STREQ(NOLKIthFieldMissingValue(s.dat, 0), "9");
    std::vector<std::string> values;
    for (int32_t r = 1; r <= 5; ++r) values.push_back(s.value(r, "x"));
    EXPECT_EQ(values, (std::vector<std::string>{"1", "2", "9", "9", " "}));
    EXPECT_STREQ(NOLKIthValueLabel(s.dat, 0, 1), "Not asked");
    EXPECT_EQ(s.count("x=9"), 2);
  }
  EXPECT_NE(std::find(stata.notes.begin(), stata.notes.end(),
                      "The missing values .a .b of x are the field's missing code 9 in the set, one code for all of them."),
            stata.notes.end())
      << ::testing::PrintToString(stata.notes);
  nolkimport::ImportResult spss = nolkimport::importFile(dir.file("m.sav"), dir.file("MSAV"), {});
  ASSERT_TRUE(spss.ok) << spss.error;
  {
    OpenSet s(spss.setPath);
    ASSERT_NE(s.dat, nullptr);
    EXPECT_STREQ(NOLKIthFieldMissingValue(s.dat, 0), "8");
    EXPECT_EQ(s.value(3, "y"), "9");
  }
  EXPECT_NE(std::find(spss.notes.begin(), spss.notes.end(),
                      "The field y keeps 8 as its missing code; its other missing values are ordinary codes in the set."),
            spss.notes.end())
      << ::testing::PrintToString(spss.notes);
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

// Codes held by one record, by a few (a record list) and by many (a record map): every count
// through the value index equals a plain count of the file, for a seeded mix of codes.
TEST(ImportCsv, CountsByTheValueIndexEqualAPlainCountOfTheFile) {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  const uint32_t seed = 20261217;
  std::mt19937 random(seed);
  std::map<int, int32_t> counts;
  std::map<std::string, int32_t> words;
  std::string csv = "k,w\n";
  for (int n = 0; n < 40000; ++n) {
    // Code 0 in most records (a map), 1 to 30 in some (lists), 100 + n for a few single records.
    const int u = int(random() % 1000);
    const int k = u < 700 ? 0 : u < 990 ? 1 + u % 30 : 100 + n;
    const std::string w = "w" + std::to_string(u % 4);
    ++counts[k];
    ++words[w];
    csv += std::to_string(k) + "," + w + "\n";
  }
  harness::writeFile(dir.file("c.csv"), csv);
  nolkimport::ImportResult r = nolkimport::importFile(dir.file("c.csv"), dir.file("C"), {});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(r.fields[0].indexed);
  OpenSet s(r.setPath);
  ASSERT_NE(s.dat, nullptr);
  EXPECT_EQ(NOLKIthFieldCodeCount(s.dat, 0), int32_t(counts.size()));
  for (const auto& [k, n] : counts) ASSERT_EQ(s.count("k=" + std::to_string(k)), n) << "seed " << seed << ", k=" << k;
  for (const auto& [w, n] : words) EXPECT_EQ(s.count("w=\"" + w + "\""), n) << w;
  EXPECT_GT(fs::file_size(dir.file("C/C.MAP")), 0u);  // the common code's records are a map
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

// A design file is copied beside the set as <set>.dsn when its fields are the dat's (a plain scan:
// the design reader checks the rest); one that names a field the dat has not, or is no text, is
// refused with its line and leaves no set.
TEST(ImportCsv, DesignFileIsCheckedForItsFieldsAndCopied) {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  harness::writeFile(dir.file("d.csv"), "psu,str,w,r1,r2,r3\n1,1,2.5,1,1,1\n");
  struct Case {
    std::string text;
    std::string error;  // empty: the set is made
  };
  const std::vector<Case> cases = {
      {"# a design\ndesign D\nweight w\nstrata str\ncluster psu\nconfidence 95\n", ""},
      {"design D\nweight w\nreplicates r1-r3 jk1\n", ""},
      {"design D\nweight w\nstrata stratum\n", "design.dsn, line 3: the dat has no field stratum"},
      {"design OTHER\nweight w\n", "design.dsn, line 1: the design is for OTHER, the dat is D"},
      {std::string("weight w\n\0\n", 11), "design.dsn: not a text file"},
  };
  for (const Case& c : cases) {
    harness::writeFile(dir.file("design.dsn"), c.text);
    nolkimport::ImportOptions o;
    o.design = dir.file("design.dsn");
    o.replace = true;
    nolkimport::ImportResult r = nolkimport::importFile(dir.file("d.csv"), dir.file("D"), o);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok) << c.text << r.error;
      EXPECT_EQ(harness::readFile(dir.file("D/D.dsn")), harness::readFile(dir.file("design.dsn")));
    } else {
      EXPECT_FALSE(r.ok) << c.text;
      EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    }
  }
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

}  // namespace

// A generated CSV file read back value by value against the file's own texts: whole numbers, reals
// in plain, padded and exponent forms, a column that shows it is a text only near its end (the
// numbers before it stay as the file wrote them), UTF-8 words and blanks. Built on one thread and
// on three, the set's files are the same bytes. NOLK_SEED gives another file.
TEST(ImportCsv, GeneratedFileReadsBackAsWrittenOnAnyNumberOfThreads) {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  const char* given = std::getenv("NOLK_SEED");
  const uint32_t seed = given ? uint32_t(std::strtoul(given, nullptr, 10)) : 4417u;
  std::mt19937 random(seed);
  auto pick = [&](int n) { return int(random() % uint32_t(n)); };
  const int rows = 60000;  // more than one block of rows
  const std::vector<std::string> words = {"alpha", "\xC3\xA9t\xC3\xA9", "b c", "x"};
  std::vector<std::array<std::string, 6>> cells;
  std::string csv = "i,r,m,t,c,e\n";
  for (int n = 0; n < rows; ++n) {
    std::array<std::string, 6> row;
    row[0] = pick(20) == 0 ? "" : std::to_string(pick(2000001) - 1000000);
    char text[64];
    const int form = pick(6);
    const double v = double(pick(2000000) - 1000000) / 100;
    if (form == 0) std::snprintf(text, sizeof text, "%.2f", v);
    else if (form == 1) std::snprintf(text, sizeof text, "%.1f", double(pick(1000)) / 10);
    else if (form == 2) std::snprintf(text, sizeof text, "%d", pick(100));
    else if (form == 3) std::snprintf(text, sizeof text, "%.3e", v);
    else if (form == 4) std::snprintf(text, sizeof text, "00%d.5", pick(10));
    else std::snprintf(text, sizeof text, "-0.%03d", pick(1000));
    row[1] = text;
    const std::vector<std::string> mixed = {"12", "0.50", "-0", "1e3", "007", " 5", "3.25"};
    row[2] = n == rows - 10 ? "n/a" : mixed[size_t(pick(int(mixed.size())))];
    row[3] = pick(10) == 0 ? "" : words[size_t(pick(int(words.size())))];
    row[4] = std::to_string(1 + pick(5));
    row[5] = pick(3) == 0 ? "2.5E-3" : "1";
    csv += row[0] + "," + row[1] + "," + row[2] + "," + row[3] + "," + row[4] + "," + row[5] + "\n";
    cells.push_back(row);
  }
  harness::writeFile(dir.file("g.csv"), csv);
  fs::create_directories(dir.file("one"));
  fs::create_directories(dir.file("three"));
  nolkimport::ImportOptions o;
  o.threads = 1;
  nolkimport::ImportResult one = nolkimport::importFile(dir.file("g.csv"), dir.file("one/G"), o);
  ASSERT_TRUE(one.ok) << one.error;
  o.threads = 3;
  nolkimport::ImportResult three = nolkimport::importFile(dir.file("g.csv"), dir.file("three/G"), o);
  ASSERT_TRUE(three.ok) << three.error;
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir.file("one/G"))) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(harness::readFile(e.path().string()), harness::readFile(dir.file("three/G/" + name))) << name;
    ++files;
  }
  EXPECT_GE(files, 6);

  OpenSet s(one.setPath);
  ASSERT_NE(s.dat, nullptr) << sink.lastText();
  ASSERT_EQ(NOLKDatRecordCount(s.dat), rows);
  const std::vector<std::string> names = {"i", "r", "m", "t", "c", "e"};
  const std::vector<int> types = {2, 3, 1, 1, 2, 3};
  std::vector<int16_t> field;
  for (size_t k = 0; k < names.size(); ++k) {
    field.push_back(int16_t(s.field(names[k])));
    ASSERT_GE(field[k], 0) << names[k];
    EXPECT_EQ(NOLKIthFieldType(s.dat, field[k]), types[k]) << names[k];
  }
  auto rtrim = [](std::string t) {
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  };
  int wrong = 0;
  for (int n = 0; n < rows && wrong < 5; ++n) {
    for (size_t k = 0; k < names.size(); ++k) {
      const std::string& want = cells[size_t(n)][k];
      const std::string got = s.value(n + 1, names[k]);
      bool same;
      if (types[k] == 1) {
        same = rtrim(got) == fundo2::utf8ToCp1252(want);
      } else if (want.empty()) {
        same = rtrim(got).empty();
      } else {
        const double stored = std::strtod(got.c_str(), nullptr) * std::pow(10.0, -NOLKIthFieldImplied(s.dat, field[k]));
        same = stored == std::strtod(want.c_str(), nullptr);
      }
      if (!same) {
        ADD_FAILURE() << "record " << n + 1 << ", " << names[k] << ": \"" << got << "\" for \"" << want << "\"";
        ++wrong;
      }
    }
  }
  // The codes of c by the value index against a plain count.
  std::map<std::string, int32_t> counts;
  for (const auto& row : cells) ++counts[row[4]];
  for (const auto& [code, count] : counts) EXPECT_EQ(s.count("c=" + code), count) << code;
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

// Fields that identify records get a value index beyond the limit of codes: one found so (a value
// in every record, rising), one named as a key; a field of many codes that is neither gets none,
// nor does a rising field with a record that has no value.
TEST(ImportCsv, KeyFieldsAreIndexedWhateverTheirCodes) {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  std::mt19937 random(99);
  const int rows = 3000;
  std::vector<int> shuffled(rows);
  for (int n = 0; n < rows; ++n) shuffled[size_t(n)] = 5000 + n;
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  // word rises in UTF-8, but two of its values are one in Windows-1252 (a letter it lacks is "?").
  std::string csv = "id,hh,code,amount,gap,word\n";
  for (int n = 0; n < rows; ++n) {
    char hh[16], word[16];
    std::snprintf(hh, sizeof hh, "H%06d", n * 3);
    std::snprintf(word, sizeof word, "w%05d%s", n == 11 ? 10 : n, n == 10 ? "\xC4\x81" : n == 11 ? "\xC4\x93" : "");
    csv += std::to_string(n + 1) + "," + hh + "," + std::to_string(shuffled[size_t(n)]) + "," +
           std::to_string(random() % 100000) + "," + (n == 1500 ? std::string() : std::to_string(n)) + "," + word + "\n";
  }
  harness::writeFile(dir.file("k.csv"), csv);
  nolkimport::ImportOptions o;
  o.keys = {"CODE"};
  nolkimport::ImportResult r = nolkimport::importFile(dir.file("k.csv"), dir.file("K"), o);
  ASSERT_TRUE(r.ok) << r.error;
  OpenSet s(r.setPath);
  ASSERT_NE(s.dat, nullptr) << sink.lastText();
  const std::map<std::string, bool> keyed = {{"id", true},      {"hh", true},  {"code", true},
                                             {"amount", false}, {"gap", false}, {"word", false}};
  for (const auto& [name, key] : keyed) {
    const int16_t i = int16_t(s.field(name));
    EXPECT_EQ(NOLKIthFieldKeyB(s.dat, i) != 0, key) << name;
    if (key) EXPECT_EQ(NOLKIthFieldCodeCount(s.dat, i), rows) << name;
  }
  EXPECT_EQ(s.count("id=2999"), 1);
  EXPECT_EQ(s.count("id>=2991"), 10);
  EXPECT_EQ(s.count("hh=\"H000300\""), 1);
  EXPECT_EQ(s.count("hh=\"H000301\""), 0);
  const int32_t at = int32_t(std::find(shuffled.begin(), shuffled.end(), 6000) - shuffled.begin()) + 1;
  ASSERT_EQ(NOLKQueryOpen(s.dat, "code=6000", 0), 1);
  ASSERT_EQ(NOLKQueryCount(s.dat), 1);
  EXPECT_EQ(s.value(at, "code"), "6000");
  auto noted = [&](const std::string& start) {
    return std::any_of(r.notes.begin(), r.notes.end(), [&](const std::string& n) { return n.rfind(start, 0) == 0; });
  };
  EXPECT_TRUE(noted("The field id identifies the records"));
  EXPECT_FALSE(noted("The field gap identifies the records"));
  EXPECT_TRUE(noted("The field word has no value index: in the set's code page two of its values are the same."));
  EXPECT_EQ(s.value(11, "word"), "w00010?");
  EXPECT_EQ(s.value(12, "word"), "w00010?");
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}
