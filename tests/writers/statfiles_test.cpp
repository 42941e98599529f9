// The statistical files read back by the programs analysts open them with: PSPP reads the SPSS
// files, pandas the Stata file and the version 5 transport file, and ReadStat's own reader the
// version 8 transport file and the special missing values pandas does not tell apart. Every value
// of every record is compared with the values the writer was given, and so are the labels, the
// missing codes, the weight and the names made valid for each format.
#include <gtest/gtest.h>

#include <readstat.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "fake_exp.h"
#include "fieldnumber.h"
#include "fundo2.h"
#include "harness.h"
#include "newfile.h"
#include "statfiles.h"

namespace {

using statfiles::Format;

// A person dat whose fields hold what each format has to keep: a whole number, a text with letters
// outside ASCII, an income with implied decimals, a missing code and labels (one of them for a code
// with a fraction, which Stata cannot label), a weight, a text code with labels and a missing code,
// and names that must change (an occurrence, a reserved word, names longer than 8).
fake::Exp personDat() {
  fake::Exp e;
  e.datName = "PERSONS";
  e.setLabel = "Household survey 2024";
  e.datLabel = "Persons";
  auto field = [&](const char* name, const char* label, int len, bool numeric, int16_t implied) {
    fake::Field f;
    f.name = name;
    f.label = label;
    f.len = len;
    f.numeric = numeric;
    f.implied = implied;
    f.type = numeric ? "d" : "s";
    e.fields.push_back(f);
    return &e.fields.back();
  };
  field("ID", "Person identifier", 6, true, 0)->type = "l";
  field("NAME", "Given name (\xE9" "crit)", 10, false, 0);
  fake::Field* inc = field("INCOME", "Monthly income, in cents", 8, true, 2);
  inc->hasMissing = true;
  inc->missing = "99999999";
  inc->location = 10;
  // A real's codes as the engine lists them: the values its records are read as (99999999 with two
  // implied decimals is 999999.99).
  inc->values = {{"0", "No income"}, {"999999.99", "Not stated"}, {"1.5", "One and a half"}, {"42000", "Forty-two thousand"}};
  fake::Field* region = field("REGION", "Region", 1, true, 0);
  region->location = 20;
  region->values = {{"1", "North"}, {"2", "South \x96 coast"}, {"3", "East"}};
  field("WT", "Person weight", 8, true, 4)->weight = true;
  fake::Field* tenure = field("TENURE", "Tenure", 2, false, 0);
  tenure->location = 30;
  tenure->hasMissing = true;
  tenure->missing = "X ";
  tenure->values = {{"A ", "Owner"}, {"B ", "Tenant"}, {"X ", "Not known"}};
  field("OCC[2]", "Second occupation", 2, true, 0);
  field("WITH", "A reserved word in SPSS and Stata", 1, true, 0);
  field("REGIONCODE1", "Long name one", 1, true, 0);
  field("REGIONCODE2", "Long name two", 1, true, 0);
  return e;
}

// Records as the Exp control hands them: numbers with the implied decimals applied, written
// exactly, "" when blank; texts without trailing blanks.
std::vector<std::vector<std::string>> personRecords(fake::Exp& e, int count) {
  uint32_t seed = 2024;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  const char* names[] = {"Ana", "Jos\xE9", "Fran\xE7ois", "", "B\xF6rk \x80 5", "Zo\xEB", "A\0B", "Lee"};
  const char* tenures[] = {"A", "B", "X", "", "C"};
  std::vector<std::vector<std::string>> rows;
  for (int r = 1; r <= count; ++r) {
    const int incomes[] = {0, 150, 99999999, 275050, -1250, 1, 4200000};
    std::vector<std::string> raw = {std::to_string(r),
                                    "",
                                    std::to_string(incomes[next() % 7]),
                                    std::to_string(next() % 4),  // 0 has no label
                                    std::to_string(4000 + next() % 26000),
                                    tenures[next() % 5],
                                    next() % 9 == 0 ? "" : std::to_string(next() % 40),
                                    std::to_string(next() % 10),
                                    std::to_string(next() % 10),
                                    next() % 13 == 0 ? "E1" : std::to_string(next() % 10)};  // no number
    const size_t n = next() % 8;
    raw[1] = n == 6 ? std::string("A\0B", 3) : names[n];
    std::vector<std::string> row(raw.size());
    for (size_t k = 0; k < raw.size(); ++k) {
      if (!e.fields[k].numeric || raw[k].empty() || !expctl::scaledNumber(raw[k], e.fields[k].implied, row[k]))
        row[k] = raw[k];
    }
    rows.push_back(row);
  }
  return rows;
}

struct Written {
  bool ok = false;
  std::string error;
  std::vector<std::string> notes;
};

Written writeFile(Format format, fake::Exp& e, const std::vector<std::vector<std::string>>& rows, const std::string& path) {
  nolkascx::ExportWindow window;
  window.exp = &e;
  nolkascx::BuildColumnLayout(window);
  statfiles::Writer w(format);
  Written out;
  out.ok = w.begin(path, window, int64_t(rows.size()));
  for (size_t r = 0; out.ok && r < rows.size(); ++r) out.ok = w.row(rows[r]);
  out.ok = out.ok && w.commit();
  out.error = w.error();
  out.notes = w.notes();
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == by) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

std::string utf8(const std::string& cp1252) { return fundo2::cp1252ToUtf8(cp1252); }

// What a reader should show for a record's value: a number as the writer was given it, "." for a
// blank or a text that is no number, `tag` for the missing code; a text in UTF-8, NUL as a blank.
std::string expected(const fake::Field& f, const std::string& value, const std::string& tag, bool toUtf8 = true) {
  if (!f.numeric) {
    std::string t = toUtf8 ? utf8(value) : value;
    std::replace(t.begin(), t.end(), '\0', ' ');
    return t;
  }
  char* end = nullptr;
  const double d = std::strtod(value.c_str(), &end);
  if (value.empty() || *end) return ".";
  std::string missing;
  if (f.hasMissing && expctl::scaledNumber(f.missing, f.implied, missing) && missing == value) return tag;
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", d);
  return text;
}

// A reader's number written as `expected` writes it.
std::string asNumber(const std::string& text) {
  char* end = nullptr;
  const double d = std::strtod(text.c_str(), &end);
  if (text.empty() || *end) return text;
  char out[64];
  std::snprintf(out, sizeof out, "%.17g", d);
  return out;
}

class StatFiles : public ::testing::Test {
 protected:
  harness::TempDir dir;
  fake::Exp dat = personDat();
  std::vector<std::vector<std::string>> rows = personRecords(dat, 300);
};

// ---------------------------------------------------------------------------------------------
// Stata, read by pandas

const char kReadStata[] = R"(
import sys
from pandas.io.stata import StataReader, StataMissingValue
with StataReader(sys.argv[1]) as r:
    df = r.read(convert_categoricals=False, convert_missing=True)
    print("label\t" + r.data_label)
    for name, label in r.variable_labels().items():
        print("var\t%s\t%s" % (name, label))
    for name, labels in r.value_labels().items():
        for code, label in sorted(labels.items()):
            print("value\t%s\t%d\t%s" % (name, code, label))
    for row in df.itertuples(index=False):
        cells = []
        for v in row:
            if isinstance(v, StataMissingValue): cells.append(v.string)
            elif isinstance(v, str): cells.append("S" + v)
            else: cells.append(repr(float(v)))
        print("row\t" + "\x1f".join(cells))
)";

TEST_F(StatFiles, PandasReadsEveryValueLabelAndMissingCodeOfTheStataFile) {
  const std::string path = dir.file("people.dta");
  const Written w = writeFile(Format::Dta, dat, rows, path);
  ASSERT_TRUE(w.ok) << w.error;
  int status = -1;
  const std::string out = harness::runProgram({"/usr/bin/python3", "-c", kReadStata, path}, &status);
  ASSERT_EQ(status, 0) << out;
  std::map<std::string, std::string> varLabels;
  std::map<std::string, std::map<long, std::string>> valueLabels;
  std::vector<std::vector<std::string>> read;
  std::string fileLabel;
  for (const std::string& l : lines(out)) {
    const auto cells = split(l, '\t');
    if (cells[0] == "label") fileLabel = cells.at(1);
    if (cells[0] == "var") varLabels[cells.at(1)] = cells.at(2);
    if (cells[0] == "value") valueLabels[cells.at(1)][std::stol(cells.at(2))] = cells.at(3);
    if (cells[0] == "row") read.push_back(split(cells.at(1), '\x1f'));
  }
  EXPECT_EQ(fileLabel, "Household survey 2024: Persons");
  const std::vector<std::string> names = {"ID", "NAME", "INCOME", "REGION", "WT", "TENURE", "OCC_2", "WITH",
                                          "REGIONCODE1", "REGIONCODE2"};
  ASSERT_EQ(varLabels.size(), names.size());
  for (size_t k = 0; k < names.size(); ++k) EXPECT_EQ(varLabels[names[k]], utf8(dat.fields[k].label)) << names[k];
  // Whole codes keep their labels; the missing code's label is .a's (Stata's 2147483622); 1.50 and
  // the text codes are left out, and the notes say so.
  EXPECT_EQ(valueLabels["INCOME"],
            (std::map<long, std::string>{{0, "No income"}, {42000, "Forty-two thousand"}, {2147483622, "Not stated"}}));
  EXPECT_EQ(valueLabels["REGION"], (std::map<long, std::string>{{1, "North"}, {2, utf8("South \x96 coast")}, {3, "East"}}));
  EXPECT_EQ(valueLabels.count("TENURE"), 0u);
  const std::string notes = ::testing::PrintToString(w.notes);
  EXPECT_NE(notes.find("1 value label of INCOME is left out"), std::string::npos) << notes;
  EXPECT_NE(notes.find("The value labels of TENURE are left out"), std::string::npos) << notes;
  EXPECT_NE(notes.find("OCC[2] is named OCC_2."), std::string::npos) << notes;

  ASSERT_EQ(read.size(), rows.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    ASSERT_EQ(read[r].size(), dat.fields.size());
    for (size_t k = 0; k < dat.fields.size(); ++k) {
      const std::string cell = read[r][k];
      const std::string got = dat.fields[k].numeric ? asNumber(cell) : cell.substr(1);
      EXPECT_EQ(got, expected(dat.fields[k], rows[r][k], ".a")) << "record " << r + 1 << " field " << names[k];
    }
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// SAS transport files, read by pandas (version 5) and by ReadStat's reader (both versions, with
// their special missing values)

const char kReadXport[] = R"(
import sys, math
from pandas.io.sas.sas_xport import XportReader
r = XportReader(sys.argv[1], encoding="cp1252")
print("label\t" + r.member_info["label"].strip())
for f in r.fields:
    print("var\t%s\t%s" % (f["name"].decode().strip(), f["label"].decode("cp1252").strip()))
for row in r.read().itertuples(index=False):
    cells = []
    for v in row:
        if isinstance(v, str): cells.append("S" + v)
        elif math.isnan(v): cells.append(".")
        elif v == 16.0 ** -65: cells.append("0.0")  # pandas 1.5 reads an IBM zero as 16 ** -65
        else: cells.append(repr(float(v)))
    print("row\t" + "\x1f".join(cells))
)";

struct ReadBack {
  std::string fileLabel;
  std::vector<std::string> names, labels;
  std::vector<std::vector<std::string>> rows;
};

// The file as ReadStat's reader sees it: a number as `expected` writes it, "." for a system missing
// value, ".A" for a special one; a text as it stands.
ReadBack readWithReadStat(const std::string& path) {
  ReadBack back;
  readstat_parser_t* parser = readstat_parser_init();
  readstat_set_metadata_handler(parser, [](readstat_metadata_t* m, void* context) {
    const char* label = readstat_get_file_label(m);
    static_cast<ReadBack*>(context)->fileLabel = label ? label : "";
    return int(READSTAT_HANDLER_OK);
  });
  readstat_set_variable_handler(parser, [](int, readstat_variable_t* v, const char*, void* context) {
    auto* b = static_cast<ReadBack*>(context);
    b->names.push_back(readstat_variable_get_name(v));
    const char* label = readstat_variable_get_label(v);
    b->labels.push_back(label ? label : "");
    return int(READSTAT_HANDLER_OK);
  });
  readstat_set_value_handler(parser, [](int obs, readstat_variable_t* v, readstat_value_t value, void* context) {
    auto* b = static_cast<ReadBack*>(context);
    if (size_t(obs) >= b->rows.size()) b->rows.resize(size_t(obs) + 1, std::vector<std::string>(b->names.size()));
    std::string& cell = b->rows[size_t(obs)][size_t(readstat_variable_get_index(v))];
    if (readstat_value_is_tagged_missing(value)) {
      cell = std::string(".") + readstat_value_tag(value);
    } else if (readstat_value_is_system_missing(value)) {
      cell = readstat_value_type(value) == READSTAT_TYPE_STRING ? "" : ".";
    } else if (readstat_value_type(value) == READSTAT_TYPE_STRING) {
      const char* s = readstat_string_value(value);
      cell = s ? s : "";
    } else {
      char text[64];
      std::snprintf(text, sizeof text, "%.17g", readstat_double_value(value));
      cell = text;
    }
    return int(READSTAT_HANDLER_OK);
  });
  const readstat_error_t rc = readstat_parse_xport(parser, path.c_str(), &back);
  readstat_parser_free(parser);
  EXPECT_EQ(rc, READSTAT_OK) << readstat_error_message(rc);
  return back;
}

TEST_F(StatFiles, TransportFilesHoldEveryValueWithItsSpecialMissingValue) {
  struct Case {
    Format format;
    std::vector<std::string> names;
  } cases[] = {
      {Format::Xpt5, {"ID", "NAME", "INCOME", "REGION", "WT", "TENURE", "OCC_2", "WITH", "REGIONCO", "REGION_2"}},
      {Format::Xpt, {"ID", "NAME", "INCOME", "REGION", "WT", "TENURE", "OCC_2", "WITH", "REGIONCODE1", "REGIONCODE2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(statfiles::FormatName(c.format));
    const bool v5 = c.format == Format::Xpt5;
    const std::string path = dir.file(v5 ? "v5.xpt" : "v8.xpt");
    const Written w = writeFile(c.format, dat, rows, path);
    ASSERT_TRUE(w.ok) << w.error;
    const std::string notes = ::testing::PrintToString(w.notes);
    EXPECT_NE(notes.find("The value labels of INCOME are left out: a SAS transport file holds none."), std::string::npos) << notes;
    EXPECT_NE(notes.find("The weight WT is a variable like the others"), std::string::npos) << notes;
    if (v5) {
      EXPECT_NE(notes.find("REGIONCODE2 is named REGION_2."), std::string::npos) << notes;
    }

    const ReadBack back = readWithReadStat(path);
    EXPECT_EQ(back.names, c.names);
    EXPECT_EQ(back.fileLabel, "Household survey 2024: Persons");
    for (size_t k = 0; k < dat.fields.size() && k < back.labels.size(); ++k)
      EXPECT_EQ(back.labels[k], v5 ? dat.fields[k].label : utf8(dat.fields[k].label));
    ASSERT_EQ(back.rows.size(), rows.size());
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t k = 0; k < dat.fields.size(); ++k)
        EXPECT_EQ(back.rows[r][k], expected(dat.fields[k], rows[r][k], ".A", !v5)) << "record " << r + 1 << " field " << k;

    if (!v5) continue;  // pandas reads version 5 only
    int status = -1;
    const std::string out = harness::runProgram({"/usr/bin/python3", "-c", kReadXport, path}, &status);
    ASSERT_EQ(status, 0) << out;
    std::vector<std::vector<std::string>> read;
    std::vector<std::string> names, labels;
    std::string fileLabel;
    for (const std::string& l : lines(out)) {
      const auto cells = split(l, '\t');
      if (cells[0] == "label") fileLabel = cells.at(1);
      if (cells[0] == "var") {
        names.push_back(cells.at(1));
        labels.push_back(cells.at(2));
      }
      if (cells[0] == "row") read.push_back(split(cells.at(1), '\x1f'));
    }
    EXPECT_EQ(fileLabel, "Household survey 2024: Persons");
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(labels[1], utf8(dat.fields[1].label));
    ASSERT_EQ(read.size(), rows.size());
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t k = 0; k < dat.fields.size(); ++k) {
        const std::string cell = read[r][k];
        const std::string want = expected(dat.fields[k], rows[r][k], ".");  // pandas reads .A as any missing value
        EXPECT_EQ(dat.fields[k].numeric ? asNumber(cell) : cell.substr(1), want) << "record " << r + 1 << " field " << k;
      }
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// SPSS system files, read by PSPP

// The cells of one line of PSPP's CSV output (quoted cells with doubled quotes).
std::vector<std::string> csvCells(const std::string& line) {
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      cells.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      cells.emplace_back();
    } else {
      cells.back() += c;
    }
  }
  return cells;
}

// Each table of PSPP's CSV output by its title, as rows of cells (the first row its heading).
std::map<std::string, std::vector<std::vector<std::string>>> tables(const std::string& csv) {
  std::map<std::string, std::vector<std::vector<std::string>>> out;
  std::vector<std::vector<std::string>>* current = nullptr;
  std::map<std::string, int> seen;
  for (std::string l : lines(csv)) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l.rfind("Table: ", 0) == 0) {
      std::string title = l.substr(7);
      if (const int n = seen[title]++) title += " " + std::to_string(n);
      current = &out[title];
    } else if (l.empty()) {
      current = nullptr;
    } else if (current) {
      current->push_back(csvCells(l));
    }
  }
  return out;
}

TEST_F(StatFiles, PsppReadsEveryValueLabelMissingValueAndTheWeightOfTheSpssFiles) {
  // The income's mean as PSPP should find it: its missing code and blanks left out, unweighted and
  // weighted by WT.
  double sum = 0, count = 0, weightedSum = 0, weights = 0;
  for (const auto& r : rows) {
    if (r[2].empty() || r[2] == "999999.99") continue;
    const double x = std::stod(r[2]), w = std::stod(r[4]);
    sum += x;
    count += 1;
    weightedSum += w * x;
    weights += w;
  }
  for (Format format : {Format::Sav, Format::Zsav}) {
    SCOPED_TRACE(statfiles::FormatName(format));
    const std::string path = dir.file(std::string("people") + statfiles::Extension(format));
    const Written w = writeFile(format, dat, rows, path);
    ASSERT_TRUE(w.ok) << w.error;
    const std::string syntax = dir.file("read.sps"), output = dir.file("out.csv");
    harness::writeFile(syntax, "SYSFILE INFO FILE='" + path + "'.\nGET FILE='" + path +
                                   "'.\nDISPLAY DICTIONARY.\nLIST.\nDESCRIPTIVES /VARIABLES=INCOME.\nWEIGHT OFF.\n"
                                   "DESCRIPTIVES /VARIABLES=INCOME.\n");
    int status = -1;
    harness::runProgram({"pspp", "-O", "format=csv", "-o", output, syntax}, &status);
    const std::string csv = harness::readFile(output);
    ASSERT_EQ(status, 0) << csv;
    EXPECT_EQ(csv.find("warning"), std::string::npos) << csv;
    EXPECT_EQ(csv.find("error"), std::string::npos) << csv;
    auto t = tables(csv);

    std::map<std::string, std::string> info;
    for (const auto& r : t["File Information"]) info[r.at(0)] = r.size() > 1 ? r[1] : "";
    EXPECT_EQ(info["Label"], "Household survey 2024: Persons");
    EXPECT_EQ(info["Weight"], "Person weight");
    EXPECT_EQ(info["Compression"], format == Format::Zsav ? "ZSAV" : "SAV");
    EXPECT_EQ(info["Cases"], std::to_string(rows.size()));

    // Names, labels, formats and missing values (the second dictionary is DISPLAY DICTIONARY's).
    const auto& vars = t["Variables 1"];
    const std::vector<std::string> names = {"ID", "NAME", "INCOME", "REGION", "WT", "TENURE", "OCC_2", "WITH_2",
                                            "REGIONCODE1", "REGIONCODE2"};
    const std::vector<std::string> formats = {"F6.0", "A30", "F9.2", "F1.0", "F9.4", "A6", "F2.0", "F1.0", "F1.0", "F1.0"};
    ASSERT_EQ(vars.size(), names.size() + 1);
    for (size_t k = 0; k < names.size(); ++k) {
      EXPECT_EQ(vars[k + 1].at(0), names[k]);
      EXPECT_EQ(vars[k + 1].at(2), utf8(dat.fields[k].label));
      EXPECT_EQ(vars[k + 1].at(7), formats[k]) << names[k];
    }
    EXPECT_EQ(vars[3].at(9), "999999.99");
    EXPECT_EQ(vars[6].at(9), "\"X     \"");
    std::vector<std::vector<std::string>> labels;
    for (const auto& r : t["Value Labels 1"])
      if (r.size() == 3) labels.push_back(r);  // not the footnote
    const std::vector<std::vector<std::string>> wanted = {
        {"Variable Value", "", "Label"},
        {"Monthly income, in cents", ".00", "No income"},
        {"", "1.50", "One and a half"},
        {"", "42000.00", "Forty-two thousand"},
        {"", "999999.99[a]", "Not stated"},
        {"Region", "1", "North"},
        {"", "2", utf8("South \x96 coast")},
        {"", "3", "East"},
        {"Tenure", "A", "Owner"},
        {"", "B", "Tenant"},
        {"", "X[a]", "Not known"}};
    EXPECT_EQ(labels, wanted);

    // Every value of every record.
    const auto& list = t["Data List"];
    ASSERT_EQ(list.size(), rows.size() + 1);
    EXPECT_EQ(list[0], names);
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t k = 0; k < names.size(); ++k) {
        const fake::Field& f = dat.fields[k];
        std::string want = expected(f, rows[r][k], "");
        if (f.numeric && want.empty()) want = expected(fake::Field{}, rows[r][k], "");  // user-missing: its value
        if (f.numeric && want != ".") want = asNumber(rows[r][k]);
        EXPECT_EQ(f.numeric ? asNumber(list[r + 1].at(k)) : list[r + 1].at(k), want)
            << "record " << r + 1 << " field " << names[k];
      }

    // The weighted mean, then the plain one.
    const auto& weighted = t["Descriptive Statistics"];
    const auto& plain = t["Descriptive Statistics 1"];
    ASSERT_GE(weighted.size(), 2u);
    ASSERT_GE(plain.size(), 2u);
    EXPECT_NEAR(std::stod(weighted[1].at(2)), weightedSum / weights, 0.005);
    EXPECT_NEAR(std::stod(weighted[1].at(1)), weights, 0.00005);
    EXPECT_NEAR(std::stod(plain[1].at(2)), sum / count, 0.005);
    EXPECT_EQ(plain[1].at(1), std::to_string(int(count)));
  }
}

}  // namespace

namespace {

// A file of an export that does not end well leaves the file that was there: stopped half way
// (dropped), short of the records it was begun with, or on a full disk, which it names.
TEST_F(StatFiles, AnUnfinishedFileLeavesTheOldOneAndSaysWhy) {
  nolkascx::ExportWindow window;
  window.exp = &dat;
  nolkascx::BuildColumnLayout(window);
  const std::string path = dir.file("old.dta");
  harness::writeFile(path, "old");
  {
    statfiles::Writer stopped(Format::Dta);
    ASSERT_TRUE(stopped.begin(path, window, int64_t(rows.size())));
    for (size_t r = 0; r < 10; ++r) ASSERT_TRUE(stopped.row(rows[r]));
    stopped.discard();
  }
  EXPECT_EQ(harness::readFile(path), "old");
  {
    statfiles::Writer shortOfRecords(Format::Sav);
    ASSERT_TRUE(shortOfRecords.begin(path, window, int64_t(rows.size())));
    ASSERT_TRUE(shortOfRecords.row(rows[0]));
    EXPECT_FALSE(shortOfRecords.commit());
    EXPECT_EQ(shortOfRecords.error(), "Unable to write " + path + ": 1 records came of 300.");
  }
  EXPECT_EQ(harness::readFile(path), "old");
  {
    harness::FileSizeLimit disk(20000);
    statfiles::Writer full(Format::Dta);
    bool ok = full.begin(path, window, int64_t(rows.size()));
    for (size_t r = 0; ok && r < rows.size(); ++r) ok = full.row(rows[r]);
    EXPECT_FALSE(ok && full.commit());
    EXPECT_EQ(full.error(), "Unable to write " + path + ". File too large.");
  }
  EXPECT_EQ(harness::readFile(path), "old");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"old.dta"});
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// Records as the dat holds them (the export run's way): each number read as a table reads it

// A record's number as a reader of the file shows it: fundo2::fieldNumber's reading, "." when it
// states none, `tag` for the missing code.
std::string tableReading(std::string_view piece, const fake::Field& f, const std::string& tag) {
  const double x = fundo2::fieldNumber(piece, {f.implied, f.fixed});
  if (!std::isfinite(x)) return ".";
  if (f.hasMissing && x == fundo2::missingNumber(f.missing, f.implied)) return tag;
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", x == 0 ? 0.0 : x);
  return text;
}

// Three numeric fields of six columns (plain, with 2 implied decimals and a fixed real with 2) and a
// text, the first with the missing code 99.
fake::Exp numbersDat() {
  fake::Exp e;
  e.datName = "NUMBERS";
  const char* names[] = {"PLAIN", "CENTS", "FIXED", "NOTE"};
  for (int k = 0; k < 4; ++k) {
    fake::Field f;
    f.name = f.label = names[k];
    f.len = 6;
    f.start = 1 + 6 * k;
    f.numeric = k < 3;
    f.type = f.numeric ? "d" : "s";
    f.implied = k == 1 || k == 2 ? 2 : 0;
    f.fixed = k == 2;
    e.fields.push_back(f);
  }
  e.fields[0].hasMissing = true;
  e.fields[0].missing = "99";
  return e;
}

TEST_F(StatFiles, EveryNumberOfARecordIsTheNumberATableReads) {
  // Exponent forms, signs, blanks around, points, a zero with a sign, the missing code written
  // otherwise, and texts that state no number, in every numeric field.
  const char* pieces[] = {"15E1", "1.5E1", "15e-1", "1D2", "-15E1", "1E+2", "+7", "-0", "  15  ", "15", "15 ",
                          "1.5", ".5", "5.", "000012", "99", "  99", "9.9E1", "990E-1", "\t5", "1.2.3",
                          "E1", "1E", "abc", "", "      ", "1 2", "-", "1E999", "9E307", "9E99"};
  fake::Exp e = numbersDat();
  std::vector<std::string> records;
  for (const char* p : pieces) {
    std::string piece(p);
    piece.resize(6, ' ');
    records.push_back(piece + piece + piece + "note");
  }
  nolkascx::ExportWindow window;
  window.exp = &e;
  nolkascx::BuildColumnLayout(window);
  const std::string path = dir.file("numbers.dta");
  statfiles::Writer w(Format::Dta);
  ASSERT_TRUE(w.begin(path, window, int64_t(records.size()))) << w.error();
  for (const std::string& r : records) ASSERT_TRUE(w.record(r.data(), r.size())) << w.error();
  ASSERT_TRUE(w.commit()) << w.error();

  int status = -1;
  const std::string out = harness::runProgram({"/usr/bin/python3", "-c", kReadStata, path}, &status);
  ASSERT_EQ(status, 0) << out;
  std::vector<std::vector<std::string>> read;
  for (const std::string& l : lines(out)) {
    const auto cells = split(l, '\t');
    if (cells[0] == "row") read.push_back(split(cells.at(1), '\x1f'));
  }
  ASSERT_EQ(read.size(), records.size());
  for (size_t r = 0; r < records.size(); ++r) {
    ASSERT_EQ(read[r].size(), 4u);
    for (size_t k = 0; k < 3; ++k) {
      const std::string got = read[r][k] == ".a" || read[r][k] == "." ? read[r][k] : asNumber(read[r][k]);
      // A number past Stata's largest (8.99e307) is missing there.
      const std::string_view piece = std::string_view(records[r]).substr(6 * k, 6);
      const bool huge = fundo2::fieldNumber(piece, {e.fields[k].implied, e.fields[k].fixed}) > 8.98846567431158e307;
      EXPECT_EQ(got, huge ? "." : tableReading(piece, e.fields[k], ".a")) << "\"" << pieces[r] << "\" in " << e.fields[k].name;
    }
    EXPECT_EQ(read[r][3], "Snote");
  }
  // The exponent forms are numbers, 9.9E1 the missing code, as a table reads them.
  EXPECT_EQ(read[0][0], "150.0");
  EXPECT_EQ(read[0][1], "1.5");
  EXPECT_EQ(read[17][0], ".a");
  const std::string notes = ::testing::PrintToString(w.notes());
  EXPECT_NE(notes.find("Values of PLAIN that are no number are written as missing (the first in record 20)."),
            std::string::npos)
      << notes;
  EXPECT_NE(notes.find("Values of PLAIN too large for a Stata file are written as missing (the first in record 30)."),
            std::string::npos)
      << notes;

  // The same records in a transport file, whose IBM doubles end below 16^63 (9E99 is missing there).
  const std::string xpt = dir.file("numbers.xpt");
  statfiles::Writer x(Format::Xpt);
  ASSERT_TRUE(x.begin(xpt, window, int64_t(records.size()))) << x.error();
  for (const std::string& r : records) ASSERT_TRUE(x.record(r.data(), r.size())) << x.error();
  ASSERT_TRUE(x.commit()) << x.error();
  const ReadBack back = readWithReadStat(xpt);
  ASSERT_EQ(back.rows.size(), records.size());
  for (size_t r = 0; r < records.size(); ++r)
    for (size_t k = 0; k < 3; ++k) {
      const std::string_view piece = std::string_view(records[r]).substr(6 * k, 6);
      const bool huge = std::fabs(fundo2::fieldNumber(piece, {e.fields[k].implied, e.fields[k].fixed})) >= 0x1p252;
      EXPECT_EQ(back.rows[r][k], huge ? "." : tableReading(piece, e.fields[k], ".A"))
          << "\"" << pieces[r] << "\" in " << e.fields[k].name;
    }
  EXPECT_NE(::testing::PrintToString(x.notes()).find("Values of PLAIN too large for a SAS transport file are written as "
                                                     "missing (the first in record 30)."),
            std::string::npos)
      << ::testing::PrintToString(x.notes());
}

// A .dta or .sav as ReadStat's reader sees it: each value as tableReading writes it (an SPSS
// missing value as its number), a text as it stands.
std::vector<std::vector<std::string>> readBack(const std::string& path, Format format) {
  std::vector<std::vector<std::string>> rows;
  readstat_parser_t* parser = readstat_parser_init();
  // ReadStat's reader hands the values only to a parser that takes the variables.
  readstat_set_variable_handler(parser, [](int, readstat_variable_t*, const char*, void*) { return int(READSTAT_HANDLER_OK); });
  readstat_set_value_handler(parser, [](int obs, readstat_variable_t* v, readstat_value_t value, void* context) {
    auto& rows = *static_cast<std::vector<std::vector<std::string>>*>(context);
    if (size_t(obs) >= rows.size()) rows.resize(size_t(obs) + 1);
    auto& row = rows[size_t(obs)];
    row.resize(std::max(row.size(), size_t(readstat_variable_get_index(v)) + 1));
    std::string& cell = row[size_t(readstat_variable_get_index(v))];
    if (readstat_value_is_tagged_missing(value)) {
      cell = std::string(".") + readstat_value_tag(value);
    } else if (readstat_value_type(value) == READSTAT_TYPE_STRING) {
      const char* s = readstat_string_value(value);
      cell = s ? s : "";
    } else if (readstat_value_is_system_missing(value)) {
      cell = ".";
    } else {
      char text[64];
      std::snprintf(text, sizeof text, "%.17g", readstat_double_value(value));
      cell = text;
    }
    return int(READSTAT_HANDLER_OK);
  });
  const readstat_error_t rc = format == Format::Dta ? readstat_parse_dta(parser, path.c_str(), &rows)
                                                   : readstat_parse_sav(parser, path.c_str(), &rows);
  readstat_parser_free(parser);
  EXPECT_EQ(rc, READSTAT_OK) << readstat_error_message(rc);
  return rows;
}

// Generated records of every shape (numbers with exponents, signs, blanks, tabs and junk; texts
// with letters outside ASCII, NULs and trailing blanks; records cut short) streamed through the
// writer's threads (a Stata file's rows made by its decoding threads, an SPSS file's by the one
// that feeds ReadStat), and through the caller alone (NOLK_THREADS=1), read back value for value
// as a table reads them. NOLK_STATFILE_RECORDS sets how many (200,000 by default), NOLK_SEED the seed.
TEST(StatFileRecords, StreamedRecordsReadBackAsATableReadsThem) {
  const char* count = std::getenv("NOLK_STATFILE_RECORDS");
  const char* seedText = std::getenv("NOLK_SEED");
  const long records = count ? std::max(1L, std::atol(count)) : 200000;
  uint64_t seed = seedText ? std::strtoull(seedText, nullptr, 10) : 83;
  auto next = [&](uint64_t n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % n;
  };
  fake::Exp e;
  e.datName = "MIXED";
  struct Shape {
    int len, implied;
    bool numeric, fixed;
    const char* missing;
  } shapes[] = {{7, 0, true, false, "-1"}, {5, 2, true, false, nullptr}, {6, 3, true, true, "999999"},
                {9, -1, true, false, nullptr}, {3, 0, false, false, nullptr}, {12, 0, false, false, nullptr},
                {4, 1, true, true, nullptr}};
  int at = 1;
  for (const Shape& sh : shapes) {
    fake::Field f;
    f.name = f.label = "F" + std::to_string(e.fields.size() + 1);
    f.len = sh.len;
    f.start = at;
    at += sh.len;
    f.numeric = sh.numeric;
    f.type = sh.numeric ? "d" : "s";
    f.implied = int16_t(sh.implied);
    f.fixed = sh.fixed;
    f.hasMissing = sh.missing != nullptr;
    f.missing = sh.missing ? sh.missing : "";
    e.fields.push_back(f);
  }
  const size_t length = size_t(at - 1);
  std::vector<std::string> dat;
  const char numberBytes[] = "0123456789000  ..--+eEdD\tx";
  const char textBytes[] = "abcXYZ 019 \xE9\xFC\x80\x96\x00";
  for (long r = 0; r < records; ++r) {
    std::string record;
    for (const fake::Field& f : e.fields) {
      std::string piece;
      const size_t shape = next(8);
      if (!f.numeric) {
        for (size_t k = next(size_t(f.len) + 1); k > 0; --k) piece += textBytes[next(sizeof textBytes - 1)];
      } else if (shape == 0) {
        for (size_t k = next(size_t(f.len) + 1); k > 0; --k) piece += numberBytes[next(sizeof numberBytes - 1)];
      } else if (shape == 1 && f.hasMissing) {
        piece = f.missing;
      } else {
        piece = std::to_string(long(next(2000000)) - 1000000).substr(0, size_t(f.len) - next(2));
        if (next(5) == 0 && piece.size() > 2) piece.insert(next(piece.size()), ".");
        if (next(6) == 0 && piece.size() + 2 <= size_t(f.len)) piece += "E" + std::to_string(next(4));
        if (piece.size() > size_t(f.len)) piece.resize(size_t(f.len));
        piece.insert(0, next(size_t(f.len) - piece.size() + 1), ' ');
      }
      piece.resize(size_t(f.len), ' ');
      record += piece;
    }
    if (next(50) == 0) record.resize(next(length));  // a record cut short
    dat.push_back(record);
  }
  nolkascx::ExportWindow window;
  window.exp = &e;
  nolkascx::BuildColumnLayout(window);
  harness::TempDir dir;
  const std::pair<Format, const char*> runs[] = {{Format::Dta, "8"}, {Format::Dta, "1"}, {Format::Sav, "4"}};
  for (const auto& [format, threads] : runs) {
    SCOPED_TRACE(std::string(statfiles::FormatName(format)) + ", NOLK_THREADS=" + threads);
    setenv("NOLK_THREADS", threads, 1);
    const std::string path = dir.file(std::string("mixed") + statfiles::Extension(format));
    statfiles::Writer w(format);
    ASSERT_TRUE(w.begin(path, window, int64_t(dat.size()))) << w.error();
    for (const std::string& r : dat) ASSERT_TRUE(w.record(r.data(), r.size())) << w.error();
    ASSERT_TRUE(w.commit()) << w.error();
    const auto read = readBack(path, format);
    ASSERT_EQ(read.size(), dat.size());
    for (size_t r = 0; r < dat.size(); ++r) {
      ASSERT_EQ(read[r].size(), e.fields.size());
      for (size_t k = 0; k < e.fields.size(); ++k) {
        const fake::Field& f = e.fields[k];
        std::string piece = dat[r].substr(std::min(dat[r].size(), size_t(f.start - 1)), size_t(f.len));
        piece.resize(size_t(f.len), ' ');
        std::string want;
        if (f.numeric) {
          fake::Field asRead = f;
          asRead.hasMissing = format == Format::Dta && f.hasMissing;  // SPSS keeps the missing code's number
          want = tableReading(piece, asRead, ".a");
        } else {
          // A NUL is written as a blank; ReadStat's reader leaves out trailing blanks.
          want = utf8(piece);
          std::replace(want.begin(), want.end(), '\0', ' ');
          want.erase(want.find_last_not_of(' ') + 1);
        }
        ASSERT_EQ(read[r][k], want) << "record " << r + 1 << " field " << f.name << " \"" << piece << "\"";
      }
    }
  }

  // A text that does not fit fails on its record, after thousands handed on: the error names it,
  // and the target keeps what it held.
  e.fields[4].textBytes = 3;
  const std::string path = dir.file("old.dta");
  harness::writeFile(path, "old");
  for (const char* threads : {"8", "1"}) {
    SCOPED_TRACE(std::string("NOLK_THREADS=") + threads);
    setenv("NOLK_THREADS", threads, 1);
    nolkascx::ExportWindow narrow;
    narrow.exp = &e;
    nolkascx::BuildColumnLayout(narrow);
    statfiles::Writer w(Format::Dta);
    ASSERT_TRUE(w.begin(path, narrow, 5000)) << w.error();
    std::string plain(length, ' '), wide = plain;
    wide.replace(size_t(e.fields[4].start - 1), 3, "\xE9\xE9\xE9");
    bool ok = true;
    for (int r = 1; r <= 5000 && ok; ++r) ok = r == 3001 ? w.record(wide.data(), wide.size()) : w.record(plain.data(), plain.size());
    EXPECT_FALSE(ok && w.commit());
    EXPECT_EQ(w.error(), "The value of F5 in record 3001 does not fit in 3 bytes of a Stata file.");
  }
  unsetenv("NOLK_THREADS");
  EXPECT_EQ(harness::readFile(path), "old");
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// What a reader would refuse or read otherwise: names, labels and records the formats keep apart

// One-column fields of `names`, numeric unless listed in `texts`, each in a column of its own.
fake::Exp fieldsNamed(const std::vector<std::string>& names, const std::set<std::string>& texts = {}) {
  fake::Exp e;
  e.datName = "ODD";
  for (const std::string& name : names) {
    fake::Field f;
    f.name = f.label = name;
    f.start = int32_t(e.fields.size()) + 1;
    f.numeric = !texts.count(name);
    f.type = f.numeric ? "d" : "s";
    e.fields.push_back(f);
  }
  return e;
}

// Each variable's name, label and missing texts as ReadStat's reader finds them, and the records.
struct Dictionary {
  std::vector<std::string> names, labels, missing;
  int records = 0;
};
Dictionary dictionaryOf(const std::string& path, Format format) {
  Dictionary d;
  readstat_parser_t* parser = readstat_parser_init();
  readstat_set_variable_handler(parser, [](int, readstat_variable_t* v, const char*, void* context) {
    auto& d = *static_cast<Dictionary*>(context);
    d.names.push_back(readstat_variable_get_name(v));
    d.labels.push_back(readstat_variable_get_label(v) ? readstat_variable_get_label(v) : "");
    std::string missing;
    for (int k = 0; k < readstat_variable_get_missing_ranges_count(v); ++k) {
      const readstat_value_t lo = readstat_variable_get_missing_range_lo(v, k);
      if (readstat_value_type(lo) == READSTAT_TYPE_STRING) missing += std::string(readstat_string_value(lo)) + ";";
    }
    d.missing.push_back(missing);
    return int(READSTAT_HANDLER_OK);
  });
  readstat_set_value_handler(parser, [](int obs, readstat_variable_t*, readstat_value_t, void* context) {
    auto& d = *static_cast<Dictionary*>(context);
    d.records = std::max(d.records, obs + 1);
    return int(READSTAT_HANDLER_OK);
  });
  const readstat_error_t rc = format == Format::Dta   ? readstat_parse_dta(parser, path.c_str(), &d)
                              : format == Format::Sav ? readstat_parse_sav(parser, path.c_str(), &d)
                                                      : readstat_parse_xport(parser, path.c_str(), &d);
  readstat_parser_free(parser);
  EXPECT_EQ(rc, READSTAT_OK) << readstat_error_message(rc);
  return d;
}

TEST(StatFileNames, EveryNameIsOneTheReaderTakesAndNoMadeNameTakesAFieldsOwn) {
  harness::TempDir dir;
  // A Stata string type as a name; two long names cut alike beside a field named as the second's
  // cut name would be; a label holding a NUL.
  fake::Exp e = fieldsNamed({"str80", "LONGNAME1", "LONGNAME2", "LONGNA_2", "str2045x"});
  e.fields[1].label = std::string("Before\0after", 12);
  std::vector<std::vector<std::string>> rows(3, {"1", "2", "3", "4", "5"});
  struct Case {
    Format format;
    std::vector<std::string> names;
  } cases[] = {{Format::Dta, {"Vstr80", "LONGNAME1", "LONGNAME2", "LONGNA_2", "Vstr2045x"}},
               {Format::Xpt5, {"str80", "LONGNAME", "LONGNA_3", "LONGNA_2", "str2045x"}},
               {Format::Sav, {"str80", "LONGNAME1", "LONGNAME2", "LONGNA_2", "str2045x"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(statfiles::FormatName(c.format));
    const std::string path = dir.file(std::string("odd") + statfiles::Extension(c.format));
    const Written w = writeFile(c.format, e, rows, path);
    ASSERT_TRUE(w.ok) << w.error;
    const Dictionary d = dictionaryOf(path, c.format);
    EXPECT_EQ(d.names, c.names);
    EXPECT_EQ(d.labels.at(1), "Before after");
    EXPECT_EQ(d.records, 3);
    const std::string notes = ::testing::PrintToString(w.notes);
    EXPECT_NE(notes.find("The label of " + c.names[1] + " holds a NUL byte, written as a blank."), std::string::npos) << notes;
  }
}

// Records that end in texts of blanks alone: readers of a transport file take them for the blanks
// that pad its last line. The file holds them; the notes say how many a reader will miss.
TEST(StatFileNames, TransportFilesSayWhenTheirLastRecordsHoldOnlyBlanks) {
  harness::TempDir dir;
  fake::Exp e = fieldsNamed({"A", "B"}, {"A", "B"});
  const std::vector<std::vector<std::string>> rows = {{"x", "y"}, {"", ""}, {"z", ""}, {"", ""}, {std::string(1, '\0'), ""}};
  for (Format format : {Format::Xpt, Format::Xpt5}) {
    SCOPED_TRACE(statfiles::FormatName(format));
    const std::string path = dir.file(format == Format::Xpt ? "v8.xpt" : "v5.xpt");
    const Written w = writeFile(format, e, rows, path);
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_EQ(dictionaryOf(path, format).records, 3);  // ReadStat's reader, as haven reads it
    const std::string notes = ::testing::PrintToString(w.notes);
    EXPECT_NE(notes.find("The last 2 records hold only blank texts: readers of SAS transport files take them for the "
                         "blanks that end the file and read 2 records fewer than the 5 it holds."),
              std::string::npos)
        << notes;
  }
  // A number in the record is never blank.
  fake::Exp mixed = fieldsNamed({"A", "N"}, {"A"});
  const Written w = writeFile(Format::Xpt, mixed, {{"x", "1"}, {"", ""}}, dir.file("mixed.xpt"));
  ASSERT_TRUE(w.ok) << w.error;
  EXPECT_EQ(dictionaryOf(dir.file("mixed.xpt"), Format::Xpt).records, 2);
  EXPECT_EQ(::testing::PrintToString(w.notes).find("blank texts"), std::string::npos);
}

// A version 5 transport file's label in ASCII, its letters without their accents: pandas reads the
// file's headers as ASCII.
TEST(StatFileNames, AVersion5TransportFileLabelIsAsciiThatPandasOpens) {
  harness::TempDir dir;
  fake::Exp e = fieldsNamed({"A"});
  e.setLabel = "Enqu\xEAte \xE0 Z\xFCrich \x96 Stra\xDF" "e";
  const std::string path = dir.file("v5.xpt");
  const Written w = writeFile(Format::Xpt5, e, {{"1"}}, path);
  ASSERT_TRUE(w.ok) << w.error;
  int status = -1;
  const std::string out = harness::runProgram({"/usr/bin/python3", "-c", kReadXport, path}, &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("label\tEnquete a Zurich - Strasse\n"), std::string::npos) << out;
  EXPECT_NE(::testing::PrintToString(w.notes).find("The file label is written in ASCII, as readers of a version 5 transport "
                                                   "file read it: \\\"Enquete a Zurich - Strasse\\\"."),
            std::string::npos)
      << ::testing::PrintToString(w.notes);
}

// A text missing code of at most 8 bytes in the file's encoding is SPSS's missing value; a longer
// one stays a text, and the notes say so.
TEST(StatFileNames, SpssDeclaresEveryTextMissingCodeOfAtMostEightBytes) {
  harness::TempDir dir;
  fake::Exp e = fieldsNamed({"EIGHT", "NINE", "ACCENT", "SHORT"}, {"EIGHT", "NINE", "ACCENT", "SHORT"});
  const char* codes[] = {"ABCDEFGH", "ABCDEFGHI", "\xE9" "ABCDEF", "Q "};
  for (size_t k = 0; k < 4; ++k) {
    e.fields[k].len = 9;
    e.fields[k].start = int32_t(9 * k + 1);
    e.fields[k].hasMissing = true;
    e.fields[k].missing = codes[k];
  }
  const std::string path = dir.file("codes.sav");
  const Written w = writeFile(Format::Sav, e, {{"ABCDEFGH", "ABCDEFGHI", "\xE9" "ABCDEF", "Q"}}, path);
  ASSERT_TRUE(w.ok) << w.error;
  EXPECT_EQ(dictionaryOf(path, Format::Sav).missing,
            (std::vector<std::string>{"ABCDEFGH;", "", utf8("\xE9" "ABCDEF;"), "Q;"}));
  EXPECT_EQ(w.notes, std::vector<std::string>{"The missing code of NINE is kept as a text: SPSS holds missing texts of at "
                                              "most 8 bytes."});
}

// A zero written with a minus is the zero a table shows: every file holds +0, whether its record
// is handed as values or as the dat holds it, on one thread or several.
TEST(StatFileNames, AZeroWithAMinusIsWrittenWithoutItsSign) {
  harness::TempDir dir;
  fake::Exp e = fieldsNamed({"Z"});
  e.fields[0].len = 6;
  e.fields[0].implied = 2;
  const std::vector<std::string> texts = {"-0", "-0.00", "-0E5", "-.0", "  -000", "1"};
  nolkascx::ExportWindow window;
  window.exp = &e;
  nolkascx::BuildColumnLayout(window);
  for (const char* threads : {"1", "4"})
    for (Format format : {Format::Sav, Format::Dta, Format::Xpt}) {
      SCOPED_TRACE(std::string(statfiles::FormatName(format)) + ", NOLK_THREADS=" + threads);
      setenv("NOLK_THREADS", threads, 1);
      for (bool asRecords : {false, true}) {
        const std::string path = dir.file(std::string("zero") + statfiles::Extension(format));
        statfiles::Writer w(format);
        ASSERT_TRUE(w.begin(path, window, int64_t(texts.size()))) << w.error();
        for (const std::string& t : texts) {
          std::string record = t;
          record.resize(6, ' ');
          ASSERT_TRUE(asRecords ? w.record(record.data(), record.size()) : w.row({t})) << w.error();
        }
        ASSERT_TRUE(w.commit()) << w.error();
        const auto read = format == Format::Xpt ? readWithReadStat(path).rows : readBack(path, format);
        ASSERT_EQ(read.size(), texts.size());
        for (size_t r = 0; r + 1 < texts.size(); ++r) EXPECT_EQ(read[r].at(0), "0") << texts[r] << (asRecords ? " as a record" : "");
        EXPECT_EQ(read.back().at(0), asRecords ? "0.01" : "1");
      }
    }
  unsetenv("NOLK_THREADS");
}

}  // namespace

namespace {

// The threads of this process named `name` (the writer names its own).
std::vector<pid_t> threadsNamed(const std::string& name) {
  std::vector<pid_t> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm = harness::readFile(task.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) out.push_back(pid_t(std::stol(task.path().filename())));
  }
  return out;
}

extern "C" void endThisThread(int) { pthread_exit(nullptr); }

// A thread of the writer that ends while the records stream (here cancelled by a signal while it
// waits for work) fails the file with a message; the caller never waits for it for ever.
TEST(StatFileThreads, AWriterThreadThatEndsUnaskedFailsTheFileWithAMessage) {
  harness::TempDir dir;
  fake::Exp e = numbersDat();
  nolkascx::ExportWindow window;
  window.exp = &e;
  nolkascx::BuildColumnLayout(window);
  const std::string record = "    12  1234  15  note";
  struct sigaction ending {}, before {};
  ending.sa_handler = endThisThread;
  sigaction(SIGUSR1, &ending, &before);
  setenv("NOLK_THREADS", "4", 1);
  for (const char* name : {"statfile feed", "statfile read"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.file("ended.dta");
    harness::writeFile(path, "old");
    statfiles::Writer w(Format::Dta);
    ASSERT_TRUE(w.begin(path, window, 100000)) << w.error();
    // Two batches handed on start the crew; it waits for more once they are written.
    for (int r = 0; r < 3000; ++r) ASSERT_TRUE(w.record(record.data(), record.size())) << w.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<pid_t> threads = threadsNamed(name);
    ASSERT_FALSE(threads.empty());
    syscall(SYS_tgkill, getpid(), threads.front(), SIGUSR1);
    for (int wait = 0; wait < 500 && threadsNamed(name).size() == threads.size(); ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::packaged_task<bool()> rest([&] {
      bool ok = true;
      for (int r = 3000; r < 100000 && ok; ++r) ok = w.record(record.data(), record.size());
      return ok && w.commit();
    });
    std::future<bool> done = rest.get_future();
    std::thread(std::move(rest)).detach();
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the export waits for ever on a thread that ended";
      std::_Exit(1);
    }
    EXPECT_FALSE(done.get());
    EXPECT_EQ(w.error(), "Unable to write " + path + ": a thread of the writer stopped.");
    w.discard();
    EXPECT_EQ(harness::readFile(path), "old");
  }
  unsetenv("NOLK_THREADS");
  sigaction(SIGUSR1, &before, nullptr);
}

}  // namespace
