// The statistical files of sets the set writer makes, exported through the Exp control as the export
// run does (each record handed as the dat holds it) and read back by PSPP and by ReadStat's reader:
// a real field stays a number whatever its codes print as (1e-05, 1e+20), every value is the
// record's value, and every value label lands on the value its code names.
#include <gtest/gtest.h>

#include <readstat.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <random>

#include "expctl.h"
#include "harness.h"
#include "mkset.h"
#include "nolk32.h"
#include "set_fields.h"
#include "statfiles.h"

namespace {

using statfiles::Format;

// What ReadStat's reader finds in a file: each variable's name and type, each record's numbers
// (NaN for a missing value) and each variable's value labels by value.
struct Contents {
  std::vector<std::string> names;
  std::vector<bool> numeric;
  std::vector<std::string> labelSets;  // each variable's label set
  std::map<std::string, std::map<double, std::string>> labels;
  std::vector<std::vector<double>> rows;
};

Contents readFile(const std::string& path, Format format) {
  Contents c;
  readstat_parser_t* parser = readstat_parser_init();
  readstat_set_variable_handler(parser, [](int, readstat_variable_t* v, const char* labels, void* context) {
    auto& c = *static_cast<Contents*>(context);
    c.names.push_back(readstat_variable_get_name(v));
    c.numeric.push_back(readstat_variable_get_type_class(v) == READSTAT_TYPE_CLASS_NUMERIC);
    c.labelSets.push_back(labels ? labels : "");
    return int(READSTAT_HANDLER_OK);
  });
  readstat_set_value_label_handler(parser, [](const char* set, readstat_value_t value, const char* label, void* context) {
    if (!readstat_value_is_missing(value, nullptr))
      static_cast<Contents*>(context)->labels[set][readstat_double_value(value)] = label;
    return int(READSTAT_HANDLER_OK);
  });
  readstat_set_value_handler(parser, [](int obs, readstat_variable_t* v, readstat_value_t value, void* context) {
    auto& c = *static_cast<Contents*>(context);
    if (size_t(obs) >= c.rows.size()) c.rows.resize(size_t(obs) + 1, std::vector<double>(c.names.size(), NAN));
    if (readstat_value_type_class(value) == READSTAT_TYPE_CLASS_NUMERIC && !readstat_value_is_missing(value, nullptr))
      c.rows[size_t(obs)][size_t(readstat_variable_get_index(v))] = readstat_double_value(value);
    return int(READSTAT_HANDLER_OK);
  });
  readstat_error_t rc = READSTAT_OK;
  switch (format) {
    case Format::Sav:
    case Format::Zsav: rc = readstat_parse_sav(parser, path.c_str(), &c); break;
    case Format::Dta: rc = readstat_parse_dta(parser, path.c_str(), &c); break;
    default: rc = readstat_parse_xport(parser, path.c_str(), &c); break;
  }
  readstat_parser_free(parser);
  EXPECT_EQ(rc, READSTAT_OK) << path << ": " << readstat_error_message(rc);
  return c;
}

// A set written by the set writer, open, with its dat P exported to statistical files through the
// Exp control, each record handed as the dat holds it.
class SetFiles : public ::testing::Test {
 protected:
  harness::ScriptedSink sink;
  harness::TempDir dir;
  NolkSet* set = nullptr;
  int32_t usage = 0;

  void open(const mkset::Set& s) {
    set = NOLKOpen(mkset::write(s, dir.file("set")).setPath.c_str(), "SrFrIrArMrR", 0, 0);
    ASSERT_NE(set, nullptr);
    usage = automation::registerUsage(automation::HandleKind::Set, set);
  }
  void TearDown() override {
    if (!set) return;
    automation::unregisterUsage(usage);
    NOLKClose(set);
  }
  // The file of `fields` ("X,Y") of dat P; its notes.
  std::vector<std::string> write(Format format, const std::string& fields, const std::string& path) {
    expctl::Exp exp;
    exp.Use(usage, "P");
    exp.setProjection(" << " + fields + ";");
    nolkascx::ExportWindow window;
    window.exp = &exp;
    nolkascx::BuildColumnLayout(window);
    NolkDat* dat = NOLKDatOpen(set, "P");
    EXPECT_NE(dat, nullptr);
    if (!dat) return {};
    const int32_t count = NOLKDatRecordCount(dat);
    statfiles::Writer w(format);
    bool ok = w.begin(path, window, count);
    for (int32_t r = 1; ok && r <= count; ++r) {
      const char* record = NOLKDatRecord(dat, r);
      ok = record && w.record(record, size_t(NOLKDatRecLen(dat)));
    }
    EXPECT_TRUE(ok && w.commit()) << w.error();
    NOLKDatClose(dat);
    return w.notes();
  }
};

// X's values print with an exponent (1e-05); Y's labelled codes are a whole number (1500.00) and one
// with a point (12.34), both with two implied decimals.
mkset::Set exponentsAndLabels() {
  mkset::Set s;
  s.name = "REALS";
  mkset::Dat d;
  d.name = "P";
  d.fields = {harness::field("X", 1, 6, 3, "Share", true), harness::field("Y", 7, 8, 3, "Amount", true)};
  d.fields[0].implied = 5;
  d.fields[1].implied = 2;
  d.fields[1].values = {{"150000", "Fifteen hundred"}, {"1234", "Twelve"}};
  d.records = std::vector<std::string>{"     1  150000", "100000    1234", " 50000  150000", "     1     700"};
  s.dats = {d};
  return s;
}

TEST_F(SetFiles, PsppReadsARealWithExponentValuesAsANumberAndEachLabelOnItsValue) {
  open(exponentsAndLabels());
  const std::string path = dir.file("reals.sav");
  write(Format::Sav, "X,Y", path);
  const std::string syntax = dir.file("read.sps"), output = dir.file("out.csv");
  harness::writeFile(syntax, "GET FILE='" + path + "'.\nSET TNUMBERS=VALUES.\nDISPLAY DICTIONARY.\nLIST.\n"
                             "DESCRIPTIVES /VARIABLES=X Y /STATISTICS=MEAN.\n");
  int status = -1;
  harness::runProgram({"pspp", "-O", "format=csv", "-o", output, syntax}, &status);
  const std::string csv = harness::readFile(output);
  ASSERT_EQ(status, 0) << csv;
  EXPECT_EQ(csv.find("arning"), std::string::npos) << csv;
  // X a number of five decimals, every value the record's; both means over the four records.
  EXPECT_NE(csv.find("\nX,1,Share,Scale,Input,8,Right,F8.5,F8.5\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("Table: Data List\nX,Y\n.00001,1500.00\n1.00000,12.34\n.50000,1500.00\n.00001,7.00\n"),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find("\nShare,4,.38\nAmount,4,754.84\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\nAmount,12.34,Twelve\n,1500.00,Fifteen hundred\n"), std::string::npos) << csv;
}

TEST_F(SetFiles, EveryFileKeepsARealWithExponentValuesANumberAndLabelsWhereItsCodesName) {
  open(exponentsAndLabels());
  const std::map<double, std::string> both = {{1500, "Fifteen hundred"}, {12.34, "Twelve"}};
  struct Case {
    Format format;
    std::map<double, std::string> labels;  // Stata labels whole numbers only
  } cases[] = {{Format::Sav, both}, {Format::Zsav, both}, {Format::Dta, {{1500, "Fifteen hundred"}}},
               {Format::Xpt, {}}, {Format::Xpt5, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(statfiles::FormatName(c.format));
    const std::string path = dir.file(std::string("reals") + statfiles::Extension(c.format));
    write(c.format, "X,Y", path);
    const Contents back = readFile(path, c.format);
    EXPECT_EQ(back.numeric, std::vector<bool>({true, true}));
    EXPECT_EQ(back.rows, (std::vector<std::vector<double>>{{1e-05, 1500}, {1, 12.34}, {0.5, 1500}, {1e-05, 7}}));
    const auto found = back.labels.find(back.labelSets.at(1));
    EXPECT_EQ((found == back.labels.end() ? std::map<double, std::string>() : found->second), c.labels);
  }
}

// Generated sets of real key fields with 0 to 9 implied decimals whose records hold tiny and huge
// numbers (written with an exponent or as digits that the implied decimals make tiny), negative
// ones, whole numbers and numbers with a point, with value labels on codes of each kind. Each file
// keeps every field a number, every value the record's (as strtod reads the decimal it states) and
// every label on the value its code names. NOLK_SEED gives the first seed, NOLK_STATFILE_SETS the
// number of sets (2 by default).
TEST_F(SetFiles, GeneratedRealsStayNumbersWithTheirValuesAndLabelsInEveryFile) {
  const char* seedText = std::getenv("NOLK_SEED");
  const char* setsText = std::getenv("NOLK_STATFILE_SETS");
  const uint32_t firstSeed = seedText ? uint32_t(std::strtoul(seedText, nullptr, 10)) : 35;
  const int sets = setsText ? std::max(1, std::atoi(setsText)) : 2;
  for (int round = 0; round < sets; ++round) {
    const uint32_t seed = firstSeed + uint32_t(round);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    // A record's text of a field of `length` columns and the decimal it states (digits e power),
    // the implied decimals applied: the oracle strtod reads.
    struct Drawn {
      std::string text, decimal;
    };
    auto drawOnce = [&](int implied) {
      const std::string sign = pick(0, 3) == 0 ? "-" : "";
      std::string digits = std::to_string(pick(1, 999999)).substr(0, size_t(pick(1, 6)));
      Drawn d;
      int power = -implied;
      switch (pick(0, 4)) {
        case 0:  // an exponent form, tiny or huge
        case 1: {
          const int exponent = pick(0, 1) ? pick(-45, -5) : pick(15, 45);
          std::string mantissa = digits;
          if (digits.size() > 1 && pick(0, 1)) {
            mantissa.insert(1, ".");
            power -= int(digits.size()) - 1;
          }
          d.text = sign + mantissa + (pick(0, 1) ? "E" : "e") + std::to_string(exponent);
          power += exponent;
          break;
        }
        case 2: {  // a point of its own
          const size_t at = size_t(pick(0, int(digits.size())));
          d.text = sign + digits.substr(0, at) + "." + digits.substr(at);
          power -= int(digits.size() - at);
          break;
        }
        default:  // digits alone: tiny with many implied decimals
          d.text = sign + digits;
      }
      d.decimal = sign + digits + "e" + std::to_string(power);
      return d;
    };
    auto draw = [&](int length, int implied) {
      Drawn d = drawOnce(implied);
      while (int(d.text.size()) > length) d = drawOnce(implied);
      d.text.insert(0, size_t(length) - d.text.size(), ' ');
      return d;
    };

    mkset::Set s;
    s.name = "GEN";
    mkset::Dat dat;
    dat.name = "P";
    const int fieldCount = pick(3, 5);
    std::vector<std::vector<Drawn>> columns(static_cast<size_t>(fieldCount));
    std::vector<std::map<double, std::string>> labels(static_cast<size_t>(fieldCount));  // by the value each names
    int16_t at = 1;
    std::string list;
    for (int k = 0; k < fieldCount; ++k) {
      const int16_t length = int16_t(pick(10, 14));
      mkset::Field f = harness::field("X" + std::to_string(k + 1), at, length, 3, "Field " + std::to_string(k + 1), true);
      f.implied = int8_t(k == 0 ? 9 : pick(0, 9));
      at = int16_t(at + length);
      // Twenty distinct values, every record one of them; some of them labelled.
      std::map<double, Drawn> values;
      while (values.size() < 20) {
        const Drawn d = draw(length, f.implied);
        values.emplace(std::strtod(d.decimal.c_str(), nullptr), d);
      }
      std::vector<Drawn> pool;
      for (const auto& [value, d] : values) {
        pool.push_back(d);
        if (pick(0, 2) == 0) continue;
        const std::string label = "Value " + std::to_string(pool.size()) + " of " + f.name;
        f.values.push_back({d.text.substr(d.text.find_first_not_of(' ')), label});
        labels[size_t(k)][value] = label;
      }
      for (int r = 0; r < 150; ++r) columns[size_t(k)].push_back(pool[size_t(pick(0, int(pool.size()) - 1))]);
      dat.fields.push_back(f);
      list += (k ? "," : "") + f.name;
    }
    dat.records.emplace();
    for (int r = 0; r < 150; ++r) {
      std::string record;
      for (const auto& c : columns) record += c[size_t(r)].text;
      dat.records->push_back(record);
    }
    s.dats = {dat};
    open(s);
    for (Format format : {Format::Sav, Format::Dta, Format::Xpt}) {
      SCOPED_TRACE(statfiles::FormatName(format));
      const std::string path = dir.file(std::to_string(seed) + statfiles::Extension(format));
      write(format, list, path);
      const Contents back = readFile(path, format);
      ASSERT_EQ(back.numeric, std::vector<bool>(size_t(fieldCount), true));
      ASSERT_EQ(back.rows.size(), 150u);
      for (int r = 0; r < 150; ++r)
        for (int k = 0; k < fieldCount; ++k) {
          const Drawn& d = columns[size_t(k)][size_t(r)];
          EXPECT_EQ(back.rows[size_t(r)][size_t(k)], std::strtod(d.decimal.c_str(), nullptr))
              << "record " << r + 1 << " X" << k + 1 << " \"" << d.text << "\"";
        }
      for (int k = 0; k < fieldCount && format != Format::Xpt; ++k) {
        std::map<double, std::string> want;
        for (const auto& [value, label] : labels[size_t(k)])
          if (format != Format::Dta || (value == std::floor(value) && std::fabs(value) <= 2147483620.0))
            want[value] = label;
        const auto found = back.labels.find(back.labelSets[size_t(k)]);
        EXPECT_EQ((found == back.labels.end() ? std::map<double, std::string>() : found->second), want) << "X" << k + 1;
      }
    }
    TearDown();
    set = nullptr;
  }
}

}  // namespace
