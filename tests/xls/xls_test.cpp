// The .xls writer and reader: what one writes the other reads back, python3-xlrd and FreeXL read
// the same values, texts and formats from our files, and replacing a file is safe.

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <tuple>

#include "harness.h"
#include "xls.h"

using namespace xls;

namespace {

// A small sheet with every kind of thing the writer keeps: numbers at the edges of what a double
// shows, texts with code-page bytes, the number formats of the tables, fonts, alignments, widths.
Sheet sampleSheet() {
  Sheet s;
  s.name = "Table";
  Style bold;
  bold.font.bold = true;
  bold.font.twips = 240;
  bold.align = Align::Left;
  s.styles.push_back(bold);
  const char* formats[] = {"#,##0", "##0.0", "#0.00", "General", "\"*\"#0.00", "\"-\""};
  for (const char* f : formats) {
    Style st;
    st.format = f;
    st.align = Align::Right;
    s.styles.push_back(st);
  }
  Style italic;
  italic.font.name = "Courier New";
  italic.font.italic = true;
  italic.align = Align::Center;
  s.styles.push_back(italic);
  s.cells.push_back({0, 0, true, 0, "Caf\xE9 \x80 \x93quoted\x94", 1});
  s.cells.push_back({0, 1, true, 0, "", 0});
  const double values[] = {1234567.891, -0.05, 0, 1e15, 123.456, -98765.4321};
  for (uint16_t i = 0; i < 6; ++i) s.cells.push_back({static_cast<uint16_t>(i + 1), 2, false, values[i], {}, i + 2u});
  s.cells.push_back({16383, 255, true, 0, "far corner", 8});
  s.cells.push_back({3, 0, false, 0.1 + 0.2, {}, 0});
  s.widths = {{0, 20 * 256}, {2, 3000}};
  return s;
}

// A cell with its style spelled out, for comparing sheets whose style tables differ in order.
using Flat = std::tuple<uint16_t, uint16_t, bool, double, std::string, std::string, std::string, uint16_t, bool,
                        bool, int>;
std::map<std::pair<uint16_t, uint16_t>, Flat> flatten(const Sheet& s) {
  std::map<std::pair<uint16_t, uint16_t>, Flat> out;
  for (const Cell& c : s.cells) {
    const Style& st = s.styles.at(c.style);
    out[{c.row, c.col}] = Flat{c.row, c.col, c.isText, c.number, c.text, st.format, st.font.name, st.font.twips,
                               st.font.bold, st.font.italic, static_cast<int>(st.align)};
  }
  return out;
}

class Versions : public ::testing::TestWithParam<Version> {};

TEST_P(Versions, WhatIsWrittenReadsBackWithItsFormatsFontsAlignmentAndWidths) {
  harness::TempDir dir;
  Sheet s = sampleSheet();
  std::string path = dir.file("t.xls");
  write(path, s, GetParam());
  Sheet back = read(path);
  EXPECT_EQ(flatten(back), flatten(s));
  EXPECT_EQ(back.widths, s.widths);
  if (GetParam() == Version::Biff5) {
    EXPECT_EQ(back.name, "Table");
  }
  EXPECT_EQ(harness::readFile(path).substr(0, 4) == std::string("\xD0\xCF\x11\xE0", 4), GetParam() == Version::Biff5);
}

TEST_P(Versions, TheLastOfTwoCellsAtOnePlaceWinsAndLongTextsAreCut) {
  Sheet s;
  s.cells.push_back({5, 5, false, 1, {}, 0});
  s.cells.push_back({0, 0, true, 0, std::string(300, 'x'), 0});
  s.cells.push_back({5, 5, true, 0, "second", 0});
  Sheet back = decode(encode(s, GetParam()));
  ASSERT_EQ(back.cells.size(), 2u);
  EXPECT_EQ(back.cells[0].text, std::string(255, 'x'));
  EXPECT_TRUE(back.cells[1].isText);
  EXPECT_EQ(back.cells[1].text, "second");
}

TEST_P(Versions, AnEmptySheetAndAStreamPastOneMegabyteBothReadBack) {
  Sheet empty;
  EXPECT_TRUE(decode(encode(empty, GetParam())).cells.empty());
  // 60,000 numbers need more than the 109 table sectors a compound file's header lists.
  Sheet big;
  for (uint32_t i = 0; i < 60000; ++i)
    big.cells.push_back({static_cast<uint16_t>(i / 8), static_cast<uint16_t>(i % 8), false, i * 0.5, {}, 0});
  Sheet back = decode(encode(big, GetParam()));
  ASSERT_EQ(back.cells.size(), big.cells.size());
  EXPECT_EQ(back.cells[59999].number, 59999 * 0.5);
  EXPECT_EQ(back.cells[59999].row, 7499);
}

TEST_P(Versions, CellsOutsideTheSheetOrWithAnUnknownStyleAreRefused) {
  Sheet s;
  s.cells.push_back({0, 0, false, 1, {}, 7});
  EXPECT_THROW(encode(s, GetParam()), Error);
  s.cells[0] = {16384, 0, false, 1, {}, 0};
  EXPECT_THROW(encode(s, GetParam()), Error);
}


TEST_P(Versions, Python3XlrdReadsTheSameValuesTextsFormatsAndFonts) {
  harness::TempDir dir;
  Sheet s = sampleSheet();
  std::string path = dir.file("t.xls");
  write(path, s, GetParam());
  int status = -1;
  // The system's python3 is the one the Debian package installs xlrd for.
  std::string out = harness::runProgram({"/usr/bin/python3", XLRD_DUMP, path}, &status);
  ASSERT_EQ(status, 0) << out;
  std::map<std::pair<uint16_t, uint16_t>, Flat> seen;
  std::vector<ColumnWidth> widths;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    if (f.size() == 3 && f[0] == "width") {
      widths.push_back({static_cast<uint16_t>(std::stoi(f[1])), static_cast<uint16_t>(std::stoi(f[2]))});
      continue;
    }
    ASSERT_EQ(f.size(), 10u) << line;
    uint16_t r = static_cast<uint16_t>(std::stoi(f[0])), c = static_cast<uint16_t>(std::stoi(f[1]));
    bool text = f[2] == "t";
    seen[{r, c}] = Flat{r, c, text, text ? 0 : std::strtod(f[3].c_str(), nullptr), text ? utf8ToCp1252(f[3]) : "",
                        f[4], f[6], static_cast<uint16_t>(std::stoi(f[7])), f[8] == "1", f[9] == "1",
                        std::stoi(f[5])};
  }
  std::map<std::pair<uint16_t, uint16_t>, Flat> expected = flatten(s);
  expected.erase({0, 1});  // xlrd reports an empty text as an empty cell
  seen.erase({0, 1});
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(widths, s.widths);
}

TEST(Xls, FreeXLReadsTheValuesOfOurExcel5Files) {
  harness::TempDir dir;
  Sheet s = sampleSheet();
  std::string path = dir.file("t.xls");
  write(path, s, Version::Biff5);
  Sheet values = readValues(path);
  std::map<std::pair<uint16_t, uint16_t>, std::tuple<bool, double, std::string>> got, want;
  for (const Cell& c : values.cells) got[{c.row, c.col}] = {c.isText, c.number, c.text};
  for (const Cell& c : s.cells) want[{c.row, c.col}] = {c.isText, c.number, c.text};
  got.erase({0, 1});
  want.erase({0, 1});
  EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Xls, Versions, ::testing::Values(Version::Biff4, Version::Biff5),
                         [](const auto& info) { return info.param == Version::Biff4 ? "Excel4" : "Excel5"; });

TEST(Xls, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  harness::TempDir dir;
  std::string path = dir.file("keep.xls");
  harness::writeFile(path, "old");
  Sheet bad;
  bad.cells.push_back({0, 0, false, 1, {}, 3});
  EXPECT_THROW(write(path, bad, Version::Biff4), Error);
  EXPECT_EQ(harness::readFile(path), "old");
  EXPECT_THROW(replaceFile(dir.file("no/such/folder/x.xls"), "x"), Error);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"keep.xls"});
  replaceFile(path, "new");
  EXPECT_EQ(harness::readFile(path), "new");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"keep.xls"});
}

TEST(Xls, CodePageTextsGoToUtf8AndBack) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(utf8ToCp1252(cp1252ToUtf8(all)), all);
  EXPECT_EQ(cp1252ToUtf8("\x80\xE9"), "\u20AC\u00E9");
  EXPECT_EQ(utf8ToCp1252("\u4E2D\xC3"), "??");
}

TEST(Xls, AFileThatIsNoSpreadsheetIsAnError) {
  harness::TempDir dir;
  EXPECT_THROW(read(dir.file("missing.xls")), Error);
  harness::writeFile(dir.file("text.xls"), "just some text, no records at all");
  EXPECT_THROW(read(dir.file("text.xls")), Error);
}

}  // namespace
