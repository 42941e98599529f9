// Codes as the engine lists them, read back: every listed code of texts, longs and reals with -1 to
// 2 implied decimals (labelled or not, a Huge list among them) gets its value label in one pass,
// and the text a record holds for it finds the same label by code and selects exactly its
// records. Then the turning of a listed real into that text on its own.
#include <optional>

#include "sets.h"

namespace {

// Columns of the records: name, width, and whether the text is right-aligned.
struct Column {
  const char* name;
  size_t width;
};
const Column kColumns[] = {{"T", 3}, {"L", 3}, {"R0", 6}, {"R1", 4}, {"R2", 6}, {"RM", 3}, {"RH", 6}, {"U2", 4}};

const char* const kRecords[][8] = {
    {"A1", "150", "2.5", "25", "150", "12", "250", "150"},
    {"B2", "151", "7", "30", "999999", "-3", "-1", "225"},
    {"A1", "150", "2.5", "25", "300", "5", "250", "150"},
    {"A1", "151", "7", "25", "150", "12", "-1", "150"},
};

std::string description() {
  std::string d = R"set(
set LISTED label "Listed codes"
dat D label "Codes of every kind"
field T label "Text" start 1 len 3 type 1 key indexed
  value "A1" "text a one"
field L label "Long, two implied decimals it never reads" start 4 len 3 type 2 implied 2 key indexed
  value 150 "long one fifty"
field R0 label "Real" start 7 len 6 type 3 key indexed
  value 2.5 "two and a half"
field R1 label "Real, one implied decimal" start 13 len 4 type 3 implied 1 key indexed
  value 25 "two point five"
field R2 label "Real, two implied decimals" start 17 len 6 type 3 implied 2 key indexed fixed
  value 150 "one fifty"
  value 999999 "not stated"
field RM label "Real, tens" start 23 len 3 type 3 implied -1 key indexed
  value 12 "a hundred and twenty"
  value -3 "minus thirty"
field RH label "Real, Huge list" start 26 len 6 type 3 implied 2 key indexed huge
  value 250 "huge two and a half"
  value -1 "huge minus a hundredth"
field U2 label "Real without labels" start 32 len 4 type 3 implied 2 key indexed
)set";
  for (const auto& r : kRecords) {
    std::string line;
    for (size_t c = 0; c < std::size(kColumns); ++c) {
      std::string t = r[c];
      std::string blanks(kColumns[c].width - t.size(), ' ');
      line += c == 0 ? t + blanks : blanks + t;  // texts left-aligned, numbers right-aligned
    }
    d += "record \"" + line + "\"\n";
  }
  return d;
}

class Listed : public ::testing::TestWithParam<mkset::Version> {
 protected:
  void SetUp() override {
    placement = mkset::write(mkset::parse(description()), dir.str(), {GetParam()});
    set = NOLKOpen(placement.setPath.c_str(), "SrFrIrArMr", 0, 0);
    ASSERT_NE(set, nullptr);
    dat = NOLKIthDatOpen(set, 0);
    ASSERT_NE(dat, nullptr);
  }
  void TearDown() override {
    NOLKDatClose(dat);
    NOLKClose(set);
  }
  harness::ScriptedSink sink;
  harness::TempDir dir;
  mkset::Placement placement;
  NolkSet* set = nullptr;
  NolkDat* dat = nullptr;
};

std::string trim(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

TEST_P(Listed, EveryListedCodeFindsItsLabelAndItsRecords) {
  const struct Row {
    const char* field;
    const char* listed;  // as listed, without its blanks
    const char* text;    // as a record holds it
    const char* label;
    int32_t records;
  } rows[] = {
      {"T", "A1", "A1", "text a one", 3},
      {"T", "B2", "B2", nullptr, 1},
      {"L", "150", "150", "long one fifty", 2},  // longs are read as written
      {"L", "151", "151", nullptr, 2},
      {"R0", "2.5", "2.5", "two and a half", 2},
      {"R0", "7", "7", nullptr, 2},
      {"R1", "2.5", "25", "two point five", 3},
      {"R1", "3", "30", nullptr, 1},
      {"R2", "1.5", "150", "one fifty", 2},
      {"R2", "9999.99", "999999", "not stated", 1},
      {"R2", "3", "300", nullptr, 1},
      {"RM", "120", "12", "a hundred and twenty", 2},
      {"RM", "-30", "-3", "minus thirty", 1},
      {"RM", "50", "5", nullptr, 1},
      {"RH", "2.5", "250", "huge two and a half", 2},
      {"RH", "-0.01", "-1", "huge minus a hundredth", 2},
      {"U2", "1.5", "150", nullptr, 3},
      {"U2", "2.25", "225", nullptr, 1},
  };
  for (const Column& column : kColumns) {
    SCOPED_TRACE(column.name);
    const int16_t i = NOLKFieldNameI(dat, column.name, nullptr);
    NolkField* field = NOLKIthFieldOpen(dat, i, 0, 1);
    ASSERT_NE(field, nullptr);
    const int32_t n = NOLKFieldCodeCount(field);
    std::vector<std::optional<std::string>> labels(size_t(std::max(n, 0)));
    EXPECT_EQ(NOLKFieldCodeLabels(field, [](void* c, int32_t k, const char* label) {
      auto& out = *static_cast<std::vector<std::optional<std::string>>*>(c);
      if (label) out.at(size_t(k)) = label;
    }, &labels), n);
    int32_t described = 0;
    for (const Row& r : rows) described += std::string(r.field) == column.name;
    EXPECT_EQ(n, described);  // the table has a row for every listed code
    for (int32_t k = 0; k < n; ++k) {
      const std::string listed = trim(NOLKIthCode(field, k));
      SCOPED_TRACE(listed);
      const Row* row = nullptr;
      for (const Row& r : rows)
        if (r.field == std::string(column.name) && r.listed == listed) row = &r;
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(labels[size_t(k)].value_or("<none>"), row->label ? row->label : "<none>");
      // The text a record holds for the listed code, and what reading it back gives.
      std::string text = listed;
      if (NOLKIthFieldType(dat, i) == 3) {
        char buffer[256];
        ASSERT_GT(NOLKFloat2StrImage(NOLKIthCode(field, k), -NOLKIthFieldImplied(dat, i),
                                     NOLKIthFieldFixedB(dat, i), buffer, sizeof buffer), 0);
        text = buffer;
      }
      EXPECT_EQ(text, row->text);
      const char* label = NOLKCodeLabel(field, text.c_str());
      EXPECT_EQ(label ? label : "<none>", std::string(row->label ? row->label : "<none>"));
      ASSERT_EQ(NOLKQueryOpen(dat, (std::string(column.name) + "=" + text).c_str(), 0), 1);
      EXPECT_EQ(NOLKQueryCount(dat), row->records);
    }
    NOLKFieldClose(field);
  }
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
}

INSTANTIATE_TEST_SUITE_P(Versions, Listed, ::testing::Values(mkset::Version::V2, mkset::Version::V1),
                         [](const auto& info) { return info.param == mkset::Version::V2 ? "V2" : "V1"; });

TEST(ListedReal, TurnsIntoTheTextThatReadsBackExactly) {
  const struct {
    const char* shown;
    int32_t scale, fixed, size;
    const char* text;  // nullptr: none
  } cases[] = {
      {"            1.5", -2, 0, 256, "150"},  // as listed, right-aligned
      {"1.5", -1, 1, 256, "15"},
      {"1.5", 2, 0, 256, "0.015"},
      {"0.05", -2, 0, 256, "5"},
      {"120", 1, 0, 256, "12"},
      {"-30", 1, 0, 256, "-3"},
      {"-0.01", -2, 1, 256, "-1"},
      {"9999999.99", -2, 1, 256, "999999999"},
      {"0", -2, 0, 256, "0"},
      {"1e+020", -2, 0, 256, "10000000000000000000000"},
      {"1e+020", 0, 1, 256, "100000000000000000000"},  // a Fixed field reads no exponent
      {"1e-300", 0, 0, 256, "1e-300"},                  // too long written out
      {"1e-300", 0, 1, 256, nullptr},                   // and Fixed takes no exponent
      {"2.5e-07", -2, 0, 256, "0.000025"},
      {"150", 0, 0, 4, "150"},
      {"150", 0, 0, 3, nullptr},  // no room for the text and its end
      {"1.5x", 0, 0, 256, nullptr},
      {"abc", 0, 0, 256, nullptr},
      {"", 0, 0, 256, nullptr},
      {"1.5", 0, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.shown) + " scale " + std::to_string(c.scale));
    char buffer[256] = "unchanged";
    const int32_t n = NOLKFloat2StrImage(c.shown, c.scale, c.fixed, buffer, c.size);
    if (!c.text) {
      EXPECT_EQ(n, 0);
      continue;
    }
    EXPECT_EQ(std::string(buffer), c.text);
    EXPECT_EQ(n, int32_t(std::strlen(c.text)));
    // What the engine reads from it is the value shown.
    const char* form = NOLKStrImageFloat2SortForm(buffer, c.scale, c.fixed);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(NOLKSortForm2Float(form), std::strtod(c.shown, nullptr));
  }
  char buffer[8];
  EXPECT_EQ(NOLKFloat2StrImage(nullptr, 0, 0, buffer, sizeof buffer), 0);
  EXPECT_EQ(NOLKFloat2StrImage("1", 0, 0, nullptr, 8), 0);
}

}  // namespace
