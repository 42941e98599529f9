// Ledrix run as a child process: golden SAS programs for /b, /b /l and /d; what SAS needs of them
// (every format named is defined with the variables' type, one semicolon per VALUE statement,
// character variables kept out of LENGTH); labels and names from the set that cannot end a string
// or a comment; the name translation; the refusal to write over Ravlo's data file.
#include <filesystem>
#include <regex>
#include <set>

#include "child.h"
#include "mkset.h"
#include "set_fields.h"

namespace {

namespace fs = std::filesystem;

using harness::field;

mkset::Field repeated(mkset::Field f, uint8_t occurrences, uint8_t group) {
  f.lastOccurrence = uint8_t(occurrences - 1);
  f.group = group;
  f.stride = f.length;
  return f;
}

const char kIncomeLabel[] = "Income \"gross\"; it's */ X 'INJECTED'; /* and the rest of it */";
const char kRegionNorth[] = "North's \"big\" %sysexec(INJECTED) region";

// One dat with every case of the translation and of the formats.
mkset::Set survey() {
  mkset::Set s;
  s.name = "LEDX";
  s.label = "Ledrix test";
  mkset::Dat d;
  d.name = "SURVEY";
  mkset::Field age = field("AGE", 1, 3, 2, "Age in completed years", true);
  age.values = {{"0", "Under one year"}, {"99", "99 years or more"}};
  mkset::Field sex = field("SEX", 4, 1, 1, "Sex", true);
  sex.values = {{"M", "Male"}, {"F", "Female, as given in the respondent's own words"}};
  mkset::Field note = field("NOTE", 11, 5, 1, "Note code");
  note.values = {{"A", "Alpha"}};
  mkset::Field region = field("REGION", 30, 1, 1, "Region", true);
  region.values = {{"1", kRegionNorth}, {"2", "South"}, {"3", ""}};
  mkset::Field age2 = field("AGE2", 31, 3, 2, "Age of the partner", true);
  age2.values = age.values;
  d.fields = {age,
              sex,
              field("INCOME", 5, 6, 2, kIncomeLabel, true),
              note,
              repeated(field("INC", 16, 2, 2, "Income of a month"), 3, 1),
              repeated(field("LONGFIELDNAMEXY", 22, 1, 1, "Long name"), 2, 2),
              field("blank", 24, 1, 1, "Blank one"),
              field("BLANK", 25, 1, 1, "Blank two"),
              field("Blank", 26, 1, 1, "Blank three"),
              field("X_1", 27, 1, 1, "X one"),
              repeated(field("X", 28, 1, 1, "X repeated"), 2, 3),
              region,
              age2};
  d.records = std::vector<std::string>{
      " 25M001000A    010203ynabcqrs1 25",
      " 99F002000B    040506nydefwtu2  0",
      "  0M000500A    070809yyghievw1 99",
  };
  s.dats = {d};
  return s;
}

// The groups of every match of `pattern` in `text`.
std::vector<std::vector<std::string>> matches(const std::string& text, const char* pattern) {
  std::vector<std::vector<std::string>> out;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    std::vector<std::string> groups;
    for (const auto& g : *it) groups.push_back(g.str());
    out.push_back(groups);
  }
  return out;
}

class Ledrix : public ::testing::Test {
 protected:
  harness::ScriptedSink sink;
  harness::TempDir dir;
  std::string setPath;
  void SetUp() override {
    mkset::Placement p = mkset::write(survey(), dir.file("set"));
    setPath = p.setPath;
    // AGE2 shares AGE's value labels: one value location for both.
    const auto& fields = p.dats[0].fields;
    mkset::putInt32(p.fdcPath, fields[12].record + mkset::offsets(mkset::Version::V2).fieldValueLocation,
                    fields[0].valueLocation);
    fs::create_directory(dir.file("out"));
  }
  child::Result ledrix(std::vector<std::string> options, const std::string& out) {
    options.insert(options.begin(), {"/wb", "/n"});
    options.insert(options.end(), {"//", setPath, "SURVEY", out});
    return child::run(LEDRIX, options);
  }
  // The file with the temporary directory's path written as @DIR@.
  std::string masked(const std::string& path) {
    std::string text = harness::readFile(path);
    for (std::size_t at; (at = text.find(dir.str())) != std::string::npos;)
      text.replace(at, dir.str().size(), "@DIR@");
    return text;
  }
  std::string golden(const std::string& name) {
    return harness::readFile(std::string(GOLDEN_DIR) + "/ledrix/" + name);
  }
};

TEST_F(Ledrix, GoldenPrograms) {
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::pair<std::string, std::string>> files;  // written file, golden file
  } rows[] = {
      {"labels", {"/b"}, {{"SURVEY.sas", "b.sas"}}},
      {"labels as library", {"/b", "/l"}, {{"SURVEY.sas", "bl.sas"}, {"SURVEYf.sas", "blf.sas"}}},
      {"limited names", {"/d"}, {{"SURVEY.sas", "d.sas"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(dir.file("out"));
    fs::create_directory(dir.file("out"));
    child::Result r = ledrix(row.options, dir.file("out"));
    ASSERT_EQ(r.code, 0) << r.err;
    std::set<std::string> written;
    for (const auto& e : fs::directory_iterator(dir.file("out"))) written.insert(e.path().filename());
    std::set<std::string> expected;
    for (const auto& [file, gold] : row.files) {
      expected.insert(file);
      // After a deliberate change of the output: UPDATE_GOLDEN=1 rewrites the golden files, to be
      // read line by line before they are committed.
      if (std::getenv("UPDATE_GOLDEN"))
        harness::writeFile(std::string(GOLDEN_DIR) + "/ledrix/" + gold, masked(dir.file("out/" + file)));
      EXPECT_EQ(masked(dir.file("out/" + file)), golden(gold)) << file;
    }
    EXPECT_EQ(written, expected);  // no temporary file left
    EXPECT_NE(r.err.find("Extracting: labels: "), std::string::npos);
  }
}

// Splits a SAS program into code and the insides of its strings and comments, as SAS reads it.
struct Lexed {
  std::string code;                  // outside strings and comments
  std::vector<std::string> strings;  // with doubled quotes made single
  std::vector<std::string> comments;
  bool closed = true;                // no string or comment runs to the end of the file
};

Lexed lex(const std::string& text) {
  Lexed out;
  for (std::size_t k = 0; k < text.size();) {
    if (text.compare(k, 2, "/*") == 0) {
      std::size_t end = text.find("*/", k + 2);
      if (end == std::string::npos) {
        out.closed = false;
        break;
      }
      out.comments.push_back(text.substr(k + 2, end - k - 2));
      k = end + 2;
    } else if (text[k] == '\'' || text[k] == '"') {
      const char q = text[k];
      std::string s;
      std::size_t j = k + 1;
      for (;; ++j) {
        if (j >= text.size()) {
          out.closed = false;
          return out;
        }
        if (text[j] == q) {
          if (j + 1 < text.size() && text[j + 1] == q) {
            s += q;
            ++j;
            continue;
          }
          break;
        }
        s += text[j];
      }
      out.strings.push_back(s);
      out.code += q;  // a placeholder: one token
      k = j + 1;
    } else {
      out.code += text[k++];
    }
  }
  return out;
}

TEST_F(Ledrix, LabelsCannotEndTheirStringOrComment) {
  for (const char* option : {"/b", "/d"}) {
    SCOPED_TRACE(option);
    child::Result r = ledrix({option}, dir.file("out"));
    ASSERT_EQ(r.code, 0) << r.err;
    Lexed sas = lex(harness::readFile(dir.file("out/SURVEY.sas")));
    EXPECT_TRUE(sas.closed);
    EXPECT_EQ(sas.code.find("INJECTED"), std::string::npos) << sas.code;
    // The income label: its first 36 characters and "..." in one string, the rest in a comment.
    const std::string income = kIncomeLabel;
    EXPECT_NE(std::find(sas.strings.begin(), sas.strings.end(), income.substr(0, 36) + "..."),
              sas.strings.end());
    EXPECT_TRUE(std::any_of(sas.comments.begin(), sas.comments.end(), [&](const std::string& c) {
      return c == "; /* and the rest of it * /";
    }));
    // A label with a quote and a macro call stays between apostrophes, where no macro runs.
    if (std::string(option) == "/b") {
      std::string text = harness::readFile(dir.file("out/SURVEY.sas"));
      EXPECT_NE(text.find("'North''s \"big\" %sysexec(INJECTED) region'"), std::string::npos);
    }
  }
}

TEST_F(Ledrix, EveryFormatNamedIsDefinedWithItsTypeAndEachValueStatementEnds) {
  for (const auto& options : {std::vector<std::string>{"/b"}, {"/b", "/l"}}) {
    fs::remove_all(dir.file("out"));
    fs::create_directory(dir.file("out"));
    ASSERT_EQ(ledrix(options, dir.file("out")).code, 0);
    std::string program = harness::readFile(dir.file("out/SURVEY.sas"));
    std::string formats = options.size() > 1 ? harness::readFile(dir.file("out/SURVEYf.sas")) : program;
    std::smatch m;
    std::set<std::string> defined;
    const auto valueStatements = matches(formats, R"(VALUE (\$?P\d+L))");
    for (const auto& v : valueStatements) defined.insert(v[1]);
    // Each VALUE statement is closed before the next one begins and before the DATA step.
    EXPECT_EQ(matches(formats, R"(VALUE [^;]*;)").size(), valueStatements.size());
    EXPECT_EQ(valueStatements.size(), 3u);  // AGE and AGE2 share one; SEX; REGION. NOTE has no key.
    // Character variables ($CHAR) never appear in LENGTH, which would make them numbers.
    std::set<std::string> character;
    for (const auto& v : matches(program, R"(@\d+ (\w+) \$CHAR)")) character.insert(v[1]);
    ASSERT_TRUE(std::regex_search(program, m, std::regex(R"(LENGTH\r\n((?:   \w+\r\n)*))")));
    for (const auto& v : matches(m[1].str(), R"(\w+)")) EXPECT_FALSE(character.count(v[0])) << v[0];
    // FORMAT names defined formats only, '$' formats for character variables only.
    ASSERT_TRUE(std::regex_search(program, m, std::regex(R"(FORMAT\r\n([^;]*);)")));
    const auto associations = matches(m[1].str(), R"((\w+) (\$?P\d+L)\.)");
    for (const auto& a : associations) {
      EXPECT_TRUE(defined.count(a[2])) << a[2];
      EXPECT_EQ(a[2][0] == '$', character.count(a[1]) == 1) << a[1];
    }
    EXPECT_EQ(associations.size(), 4u);  // AGE, SEX, REGION, AGE2
    EXPECT_NE(program.find("   LENGTH\r\n   INCOME\r\n   8\r\n   DEFAULT=3;"), std::string::npos);
  }
}

TEST_F(Ledrix, NameTranslation) {
  const struct {
    const char* option;
    std::vector<std::string> names;
  } rows[] = {
      {"/b", {"AGE", "SEX", "INCOME", "NOTE", "INC_1", "INC_2", "INC_3", "LONGFIELDNAMEXY_1",
              "LONGFIELDNAMEXY_2", "BLANK_1", "BLANK_2", "BLANK_3", "X_1", "Xa1", "X_2", "REGION",
              "AGE2"}},
      {"/d", {"AGE", "SEX", "INCOME", "NOTE", "INC_1", "INC_2", "INC_3", "LONGFI_1", "LONGFI_2",
              "BLANK_1", "BLANK_2", "BLANK_3", "X_1", "Xa1", "X_2", "REGION", "AGE2"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.option);
    ASSERT_EQ(ledrix({row.option}, dir.file("out")).code, 0);
    std::string program = harness::readFile(dir.file("out/SURVEY.sas"));
    std::vector<std::string> names;
    for (const auto& v : matches(program, R"(@\d+ (\w+) )")) names.push_back(v[1]);
    EXPECT_EQ(names, row.names);
  }
}

TEST_F(Ledrix, NamesHoldOnlyLettersDigitsAndUnderscores) {
  mkset::Set s;
  s.name = "ODD";
  mkset::Dat d;
  d.name = "ODD";
  d.fields = {field("A-B", 1, 1, 1, "a"), field("A_B", 2, 1, 1, "b"), field("2X", 3, 1, 1, "c"),
              field("X;Y", 4, 1, 1, "d")};
  d.records = std::vector<std::string>{"abcd"};
  s.dats = {d};
  const std::string odd = mkset::write(s, dir.file("odd")).setPath;
  child::Result r = child::run(LEDRIX, {"/wb", "/n", "//", odd, "ODD", dir.file("out")});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string program = harness::readFile(dir.file("out/ODD.sas"));
  std::vector<std::string> names;
  for (const auto& v : matches(program, R"(@\d+ (\S+) )")) names.push_back(v[1]);
  EXPECT_EQ(names, (std::vector<std::string>{"A_B", "AaB", "_2X", "X_Y"}));
}

TEST_F(Ledrix, RefusesToWriteOverTheDataFileOfTheSameExtraction) {
  const std::string data = dir.file("out/X.sas");
  harness::writeFile(data, "records");
  child::Result r = ledrix({"/f"}, data);
  EXPECT_EQ(r.code, 255);
  EXPECT_NE(r.err.find(data + " is the data file of this extraction"), std::string::npos) << r.err;
  EXPECT_EQ(harness::readFile(data), "records");
  // Another name is fine, and the INFILE names the data file as given.
  r = ledrix({"/f"}, dir.file("out/X.dat"));
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(harness::readFile(dir.file("out/X.sas")).find("INFILE '" + dir.file("out/X.dat") + "'"),
            std::string::npos);
}

TEST_F(Ledrix, ALibraryRunThatFailsLeavesNeitherFile) {
  child::Result r = ledrix({"/b", "/l"}, dir.file("out"));
  ASSERT_EQ(r.code, 0) << r.err;
  const auto program = fs::file_size(dir.file("out/SURVEY.sas")), library = fs::file_size(dir.file("out/SURVEYf.sas"));
  ASSERT_GT(program, library);
  // A disk with room for the format library but not for the program.
  fs::create_directory(dir.file("full"));
  {
    harness::FileSizeLimit limit((program + library) / 2);
    r = ledrix({"/b", "/l"}, dir.file("full"));
  }
  EXPECT_EQ(r.code, 255) << r.err;
  EXPECT_TRUE(fs::is_empty(dir.file("full")));
  // The message names the file that did not fit and why.
  EXPECT_NE(r.err.find("unable to write " + dir.file("full/SURVEY.sas") + ": " + std::strerror(EFBIG)), std::string::npos)
      << r.err;
}

TEST_F(Ledrix, Refusals) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string message;
    int code;
  } rows[] = {
      {"two operands", {"/wb", "/n", "//", setPath, "SURVEY"}, "Not enough parameters.\nUsage:\nledrix [options] [//] set-file dat-name output-directory\n", 255},
      {"missing set", {"/wb", "/n", "//", dir.file("no.set"), "SURVEY", dir.file("out")},
       dir.file("no.set") + ", the set, cannot be found.", 255},
      {"unknown dat", {"/wb", "/n", "//", setPath, "NOPE", dir.file("out")}, "Unable to open NOPE\n", 255},
      {"help", {"/wb", "/?", "//", setPath, "SURVEY", dir.file("out")}, "ledrix [options]", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    child::Result r = child::run(LEDRIX, row.args);
    EXPECT_EQ(r.code, row.code);
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(dir.file("out")));
  }
}

TEST_F(Ledrix, ReadsAVersionOneSet) {
  mkset::Set s = survey();
  s.dats[0].fields.erase(s.dats[0].fields.begin() + 5);  // the long name does not fit version 1
  std::string v1 = mkset::write(s, dir.file("v1"), {mkset::Version::V1}).setPath;
  child::Result r = child::run(LEDRIX, {"/wb", "/n", "/b", "//", v1, "SURVEY", dir.file("out")});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string program = harness::readFile(dir.file("out/SURVEY.sas"));
  EXPECT_NE(program.find("   VALUE $P2L (default=40)\r\n       'M'='Male'\r\n"), std::string::npos);
  EXPECT_NE(program.find("@4 SEX $CHAR1.\r\n"), std::string::npos);
}

}  // namespace
