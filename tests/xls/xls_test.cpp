// The .xls writer and reader: what one writes the other reads back in all three versions, one
// sheet or several; python3-xlrd reads the same values, texts, formats, widths, heights, names and
// sheets from our files; the files of other programs (records our writer never makes, the oldest
// versions, the small stream area) read as xlrd reads them; replacing a file is safe.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <tuple>

#include "fundo2.h"
#include "harness.h"
#include "records.h"
#include "xls.h"

using namespace xls;

namespace {

// A small sheet with every kind of thing the writer keeps: numbers at the edges of what a double
// shows, texts with code-page bytes, the number formats of the tables, fonts, alignments, widths,
// row heights and defined names.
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
  s.heights = {{0, 480}, {5, 20}, {16383, 8180}};  // a row with cells, one without, the last row
  s.names = {{"Corner", 16383, 255, 16383, 255}, {"Values", 1, 2, 6, 2}, {"_all.of_it", 0, 0, 16383, 255}};
  return s;
}

// A cell with its style spelled out, for comparing sheets whose style tables differ in order.
using Flat = std::tuple<uint16_t, uint16_t, bool, double, std::string, std::string, std::string, uint16_t, bool,
                        bool, int>;
using FlatCells = std::map<std::pair<uint16_t, uint16_t>, Flat>;
FlatCells flatten(const Sheet& s) {
  FlatCells out;
  for (const Cell& c : s.cells) {
    const Style& st = s.styles.at(c.style);
    out[{c.row, c.col}] = Flat{c.row, c.col, c.isText, c.number, c.text, st.format, st.font.name, st.font.twips,
                               st.font.bold, st.font.italic, static_cast<int>(st.align)};
  }
  return out;
}

// What xlrd reads, in the same shapes: per sheet its name, cells, widths and heights; the names
// with their sheet's name.
struct Seen {
  struct SheetSeen {
    std::string name;
    FlatCells cells;
    std::vector<ColumnWidth> widths;
    std::vector<RowHeight> heights;
  };
  std::vector<SheetSeen> sheets;
  std::vector<std::pair<std::string, Name>> names;
};

Seen xlrdReads(const std::string& path) {
  int status = -1;
  // The system's python3 is the one the Debian package installs xlrd for.
  std::string out = harness::runProgram({"/usr/bin/python3", XLRD_DUMP, path}, &status);
  EXPECT_EQ(status, 0) << out;
  Seen seen;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    auto n = [&](size_t i) { return static_cast<uint16_t>(std::stoi(f.at(i))); };
    if (f.at(0) == "sheet") {
      seen.sheets.push_back({fundo2::utf8ToCp1252(f.size() > 1 ? f[1] : ""), {}, {}, {}});
    } else if (f[0] == "width") {
      seen.sheets.back().widths.push_back({n(1), n(2)});
    } else if (f[0] == "height") {
      seen.sheets.back().heights.push_back({n(1), n(2)});
    } else if (f[0] == "name") {
      seen.names.push_back({fundo2::utf8ToCp1252(f.at(2)), Name{f.at(1), n(3), n(5), n(4), n(6)}});
    } else {
      EXPECT_EQ(f.size(), 10u) << line;
      uint16_t r = n(0), c = n(1);
      bool text = f[2] == "t";
      seen.sheets.back().cells[{r, c}] =
          Flat{r, c, text, text ? 0 : std::strtod(f[3].c_str(), nullptr), text ? fundo2::utf8ToCp1252(f[3]) : "", f[4], f[6], n(7),
               f[8] == "1", f[9] == "1", std::stoi(f[5])};
    }
  }
  return seen;
}

class Versions : public ::testing::TestWithParam<Version> {};

TEST_P(Versions, WhatIsWrittenReadsBackWithItsFormatsFontsAlignmentWidthsHeightsAndNames) {
  harness::TempDir dir;
  Sheet s = sampleSheet();
  std::string path = dir.file("t.xls");
  write(path, s, GetParam());
  Book book = readBook(path);
  ASSERT_EQ(book.sheets.size(), 1u);
  const Sheet& back = book.sheets[0];
  EXPECT_EQ(flatten(back), flatten(s));
  EXPECT_EQ(back.widths, s.widths);
  EXPECT_EQ(back.heights, s.heights);
  EXPECT_EQ(back.names, s.names);
  EXPECT_EQ(back.name, GetParam() == Version::Biff4 ? "Sheet1" : "Table");  // a BIFF4 sheet has no name
  EXPECT_EQ(book.biff, GetParam() == Version::Biff4 ? 4 : GetParam() == Version::Biff5 ? 5 : 8);
  EXPECT_EQ(book.compound, GetParam() != Version::Biff4);
}

TEST_P(Versions, TheLastOfTwoCellsAtOnePlaceWinsAndLongTextsAreCut) {
  const size_t longest = kMaxText(GetParam());
  Sheet s;
  s.cells.push_back({5, 5, false, 1, {}, 0});
  s.cells.push_back({0, 0, true, 0, std::string(40000, 'x'), 0});
  s.cells.push_back({5, 5, true, 0, "second", 0});
  Sheet back = decode(encode(s, GetParam()));
  ASSERT_EQ(back.cells.size(), 2u);
  EXPECT_EQ(back.cells[0].text, std::string(longest, 'x'));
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

TEST_P(Versions, CellsRowsAndNamesOutsideTheSheetOrWithAnUnknownStyleAreRefused) {
  std::vector<Sheet> bad(6);
  bad[0].cells.push_back({0, 0, false, 1, {}, 7});
  bad[1].cells.push_back({0, 256, false, 1, {}, 0});
  bad[2].names.push_back({"Up", 5, 0, 4, 0});  // ends above its start
  bad[3].names.push_back({"Wide", 0, 0, 0, 256});
  // Rows beyond the older versions' 16,384 (a BIFF8 sheet has them all).
  bad[4].cells.push_back({16384, 0, false, 1, {}, 0});
  bad[5].heights.push_back({16384, 300});
  for (size_t k = 0; k < bad.size(); ++k) {
    if (k >= 4 && GetParam() == Version::Biff8) EXPECT_NO_THROW(encode(bad[k], GetParam())) << k;
    else EXPECT_THROW(encode(bad[k], GetParam()), Error) << k;
  }
}

// The last row of each version, written, read back by us and by xlrd, with a row shut to no height;
// a file of another program whose sheet goes beyond its version's rows is refused whole, naming
// the file and the limit.
TEST_P(Versions, ASheetHoldsEveryRowOfItsVersionAndAFileBeyondIsRefusedWhole) {
  const uint32_t rows = maxRows(GetParam());
  EXPECT_EQ(rows, GetParam() == Version::Biff8 ? 65536u : 16384u);
  Sheet s;
  s.cells.push_back({0, 0, true, 0, "top", 0});
  s.cells.push_back({static_cast<uint16_t>(rows - 1), 255, false, 42, {}, 0});
  s.heights = {{1, 0}, {2, 300}};
  harness::TempDir dir;
  const std::string path = dir.file("last.xls");
  write(path, s, GetParam());
  const Sheet back = read(path);
  EXPECT_EQ(flatten(back), flatten(s));
  EXPECT_EQ(back.heights, s.heights);
  const Seen seen = xlrdReads(path);
  EXPECT_EQ(seen.sheets.at(0).cells, flatten(s));
  EXPECT_EQ(seen.sheets.at(0).heights, s.heights);
  if (GetParam() == Version::Biff8) return;  // a BIFF8 row number cannot go beyond
  // The number cell's row moved one past the last: its NUMBER record is the only one of its kind.
  std::string bytes = encode(s, GetParam());
  const std::string head("\x03\x02\x0E\x00", 4);
  const size_t at = bytes.find(head + std::string("\xFF\x3F", 2));
  ASSERT_NE(at, std::string::npos);
  bytes[at + 4] = 0x00;
  bytes[at + 5] = 0x40;
  harness::writeFile(path, bytes);
  try {
    read(path);
    ADD_FAILURE() << "a sheet beyond its rows was read";
  } catch (const LimitError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    EXPECT_NE(e.detail().find("rows beyond 16384"), std::string::npos) << e.detail();
  }
}

TEST_P(Versions, Python3XlrdReadsTheSameValuesTextsFormatsFontsWidthsHeightsAndNames) {
  harness::TempDir dir;
  Sheet s = sampleSheet();
  std::string path = dir.file("t.xls");
  write(path, s, GetParam());
  Seen seen = xlrdReads(path);
  ASSERT_EQ(seen.sheets.size(), 1u);
  FlatCells expected = flatten(s);
  expected.erase({0, 1});  // xlrd reports an empty text as an empty cell in the older versions
  seen.sheets[0].cells.erase({0, 1});
  EXPECT_EQ(seen.sheets[0].cells, expected);
  EXPECT_EQ(seen.sheets[0].widths, s.widths);
  EXPECT_EQ(seen.sheets[0].heights, s.heights);
  // xlrd reads the defined names of workbooks only.
  std::vector<std::pair<std::string, Name>> names;
  if (GetParam() != Version::Biff4)
    for (const Name& n : s.names) names.push_back({s.name, n});
  EXPECT_EQ(seen.names, names);
}

INSTANTIATE_TEST_SUITE_P(Xls, Versions, ::testing::Values(Version::Biff4, Version::Biff5, Version::Biff8),
                         [](const auto& info) {
                           return info.param == Version::Biff4 ? "Excel4" : info.param == Version::Biff5 ? "Excel5" : "Excel8";
                         });

// Three sheets with styles of their own, a name used on two of them and one on one.
std::vector<Sheet> threeSheets() {
  std::vector<Sheet> sheets(3);
  const char* names[] = {"Households", "Persons", "Trip \x80"};
  for (uint16_t k = 0; k < 3; ++k) {
    Sheet& s = sheets[k];
    s.name = names[k];
    Style st;
    st.format = k == 1 ? "#0.00" : "#,##0";
    st.font.bold = k == 2;
    s.styles.push_back(st);
    for (uint16_t r = 0; r < 5 + k; ++r) {
      s.cells.push_back({r, 0, true, 0, std::string(names[k]) + " " + std::to_string(r), 0});
      s.cells.push_back({r, 1, false, r * (k + 1.5), {}, 1});
    }
    s.widths = {{1, static_cast<uint16_t>(2000 + k)}};
    s.heights = {{static_cast<uint16_t>(k), static_cast<uint16_t>(300 + k)}};
    s.names = {{"Header", 0, 0, 0, 1}};
  }
  sheets[1].names.push_back({"Numbers", 1, 1, 5, 1});
  sheets[2].names.clear();
  return sheets;
}

class Workbooks : public ::testing::TestWithParam<Version> {};

TEST_P(Workbooks, SeveralSheetsReadBackInOrderWithTheirOwnCellsStylesWidthsHeightsAndNames) {
  std::vector<Sheet> sheets = threeSheets();
  Book book = decodeBook(encode(sheets, GetParam()));
  ASSERT_EQ(book.sheets.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(book.sheets[k].name, sheets[k].name);
    EXPECT_EQ(flatten(book.sheets[k]), flatten(sheets[k]));
    EXPECT_EQ(book.sheets[k].widths, sheets[k].widths);
    EXPECT_EQ(book.sheets[k].heights, sheets[k].heights);
    EXPECT_EQ(book.sheets[k].names, sheets[k].names);
  }
  // The first sheet is the one a single-sheet reader takes.
  EXPECT_EQ(flatten(decode(encode(sheets, GetParam()))), flatten(sheets[0]));
}

TEST_P(Workbooks, Python3XlrdReadsEverySheetAndEveryName) {
  harness::TempDir dir;
  std::vector<Sheet> sheets = threeSheets();
  write(dir.file("w.xls"), sheets, GetParam());
  Seen seen = xlrdReads(dir.file("w.xls"));
  ASSERT_EQ(seen.sheets.size(), 3u);
  std::vector<std::pair<std::string, Name>> names;
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(seen.sheets[k].name, sheets[k].name);
    EXPECT_EQ(seen.sheets[k].cells, flatten(sheets[k]));
    EXPECT_EQ(seen.sheets[k].widths, sheets[k].widths);
    EXPECT_EQ(seen.sheets[k].heights, sheets[k].heights);
    for (const Name& n : sheets[k].names) names.push_back({sheets[k].name, n});
  }
  EXPECT_EQ(seen.names, names);
}

TEST_P(Workbooks, SheetsNeedNamesThatDifferIgnoringCase) {
  std::vector<Sheet> sheets(2);
  sheets[0].name = "Data";
  sheets[1].name = "DATA";
  EXPECT_THROW(encode(sheets, GetParam()), Error);
  sheets[1].name = "";  // a sheet without a name is numbered
  EXPECT_EQ(decodeBook(encode(sheets, GetParam())).sheets[1].name, "Sheet2");
}

// LibreOffice, where the machine has it, reads every sheet of both workbook versions with the same
// texts and numbers (each sheet converted to a CSV file of UTF-8).
TEST_P(Workbooks, LibreOfficeReadsEverySheetWhereTheMachineHasIt) {
  if (!std::filesystem::exists("/usr/bin/soffice")) GTEST_SKIP() << "LibreOffice is not installed";
  harness::TempDir dir;
  std::vector<Sheet> sheets = threeSheets();
  write(dir.file("w.xls"), sheets, GetParam());
  int status = -1;
  std::string log = harness::runProgram(
      {"/usr/bin/soffice", "-env:UserInstallation=file://" + dir.file("profile"), "--headless", "--convert-to",
       "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1", "--outdir", dir.file("out"),
       dir.file("w.xls")},
      &status);
  ASSERT_EQ(status, 0) << log;
  for (const Sheet& sheet : sheets) {
    SCOPED_TRACE(sheet.name);
    std::string want;
    std::map<uint16_t, std::string> rows;
    for (const Cell& c : sheet.cells) {
      char number[40];
      std::snprintf(number, sizeof number, "%.15g", c.number);
      rows[c.row] += (c.col ? "," : "") + (c.isText ? fundo2::cp1252ToUtf8(c.text) : std::string(number));
    }
    for (const auto& [row, line] : rows) want += line + "\n";
    EXPECT_EQ(harness::readFile(dir.file("out/w-" + fundo2::cp1252ToUtf8(sheet.name) + ".csv")), want);
  }
}

INSTANTIATE_TEST_SUITE_P(Xls, Workbooks, ::testing::Values(Version::Biff5, Version::Biff8),
                         [](const auto& info) { return info.param == Version::Biff5 ? "Excel5" : "Excel8"; });

// A 64-bit FNV-1a digest of a file's bytes.
uint64_t digest(const std::string& bytes) {
  uint64_t h = 0xCBF29CE484222325u;
  for (unsigned char b : bytes) h = (h ^ b) * 0x100000001B3u;
  return h;
}

// Each version writes the same bytes as the writer always has: the sample sheet, and the three
// sheets with cells given out of order, twice at one place and with texts past a record.
TEST(Xls, EveryVersionKeepsEveryByte) {
  std::vector<Sheet> sheets = threeSheets();
  std::reverse(sheets[1].cells.begin(), sheets[1].cells.end());
  sheets[2].cells.push_back({1, 1, true, 0, std::string(9000, 'w') + "\x80", 0});
  sheets[2].cells.push_back({0, 0, false, -2.5, {}, 1});
  const std::tuple<Version, bool, uint64_t> files[] = {
      {Version::Biff4, false, 0x9E7A273FAEE12BB4u}, {Version::Biff5, false, 0x9C368978CE3715E0u},
      {Version::Biff8, false, 0x60354F309825A770u}, {Version::Biff5, true, 0x10D4A46A09C9FA5Cu},
      {Version::Biff8, true, 0x88D0A088EA24E9ABu}};
  for (auto [version, book, want] : files) {
    SCOPED_TRACE(static_cast<int>(version) * 2 + book);
    const std::string bytes = book ? encode(sheets, version) : encode(sampleSheet(), version);
    EXPECT_EQ(digest(bytes), want);
  }
}

// A book's record stream replaced in its compound file: one in the small stream area moves to
// regular sectors, one grows past what one table sector covers, and one shrinks; each reads back as
// the new stream (a short one padded after its records), xlrd reads the grown book, and a file
// whose table does not cover its sectors is an error.
TEST(Xls, AStreamReplacedInItsCompoundFileReadsBackWhetherItGrowsOrShrinks) {
  auto book = [](size_t rows) {
    std::string cells;
    for (size_t r = 0; r < rows; ++r)
      cells += biff::record(0x0203, biff::Body().w(static_cast<uint32_t>(r)).w(0).w(0).x(r * 0.5));
    return biff::workbook(0x0500, {{"S", cells}});
  };
  const std::string small = biff::compound(book(1), "Book");
  ASSERT_FALSE(small.empty());
  const std::string grown = replaceStream(small, book(8000));
  EXPECT_EQ(streamOf(grown), book(8000));
  harness::TempDir dir;
  harness::writeFile(dir.file("g.xls"), grown);
  Seen seen = xlrdReads(dir.file("g.xls"));
  ASSERT_EQ(seen.sheets.size(), 1u);
  EXPECT_EQ(seen.sheets[0].cells.size(), 8000u);
  const std::string shrunk = replaceStream(grown, book(2));
  std::string padded = book(2);
  padded.resize(4096, '\0');
  EXPECT_EQ(streamOf(shrunk), padded);
  EXPECT_EQ(decode(shrunk).cells.size(), 2u);
  // Sectors past what the table covers.
  std::string damaged = small + std::string(512 * 200, '\0');
  EXPECT_THROW(replaceStream(damaged, book(3)), Error);
}

TEST(Xls, AnExcel4FileHoldsOneSheet) { EXPECT_THROW(encode(threeSheets(), Version::Biff4), Error); }

TEST(Xls, Excel8TextsBeyondOneRecordAndOneByteACharacterGoOnInContinueRecords) {
  harness::TempDir dir;
  Sheet s;
  // Texts that end exactly at, and run across, the record limit; wide ones (the euro sign and the
  // dashes are not in the first 256 characters of UTF-16) and narrow ones; one used twice.
  for (uint16_t r = 0; r < 40; ++r) {
    std::string t = std::string(500 + r * 37, static_cast<char>('a' + r % 26));
    if (r % 3 == 0) t += "\x80\x96\xE9";
    s.cells.push_back({r, 0, true, 0, t, 0});
  }
  s.cells.push_back({40, 0, true, 0, std::string(20000, '\x80'), 0});
  s.cells.push_back({41, 0, true, 0, s.cells[3].text, 0});
  s.cells.push_back({42, 1, true, 0, "", 0});
  const std::string path = dir.file("long.xls");
  write(path, s, Version::Biff8);
  EXPECT_EQ(flatten(read(path)), flatten(s));
  Seen seen = xlrdReads(path);
  ASSERT_EQ(seen.sheets.size(), 1u);
  EXPECT_EQ(seen.sheets[0].cells, flatten(s));
}

// Files of other programs, made record by record, and what they hold. Each is read by our reader
// and by xlrd, which must agree.
struct Foreign {
  const char* name;
  std::string bytes;
  std::vector<Cell> cells;  // style 0
};

std::vector<Foreign> foreignFiles() {
  using biff::Body;
  using biff::record;
  std::vector<Foreign> files;
  // RK values: integers and the top halves of doubles, each with and without the hundredths flag;
  // a MULRK of three more in one row.
  std::string rk = record(0x027E, Body().w(1).w(0).w(0).d(biff::rkInt(1234, true))) +
                   record(0x027E, Body().w(1).w(1).w(0).d(biff::rkInt(-7, false))) +
                   record(0x027E, Body().w(1).w(2).w(0).d(biff::rkDouble(0.5, false))) +
                   record(0x027E, Body().w(1).w(3).w(0).d(biff::rkDouble(1234.5, true))) +
                   record(0x00BD, Body().w(2).w(1).w(0).d(biff::rkInt(5, false)).w(0).d(biff::rkInt(250, true))
                                      .w(0).d(biff::rkDouble(-3.25, false)).w(3));
  std::vector<Cell> rkCells = {{1, 0, false, 12.34, {}, 0}, {1, 1, false, -7, {}, 0}, {1, 2, false, 0.5, {}, 0},
                               {1, 3, false, 12.345, {}, 0}, {2, 1, false, 5, {}, 0}, {2, 2, false, 2.5, {}, 0},
                               {2, 3, false, -3.25, {}, 0}};
  // A small BIFF5 workbook lies in the compound file's small stream area.
  files.push_back({"Biff5RkAndMulrk", biff::compound(biff::workbook(0x0500, {{"Rk", rk}}), "Book"), rkCells});
  std::string biff4 = record(0x0409, Body().w(0).w(0x10).w(0)) +
                      record(0x027E, Body().w(1).w(0).w(0).d(biff::rkInt(1234, true))) +
                      record(0x027E, Body().w(1).w(3).w(0).d(biff::rkDouble(1234.5, true))) + record(0x000A, {});
  files.push_back({"Biff4Rk", biff4, {{1, 0, false, 12.34, {}, 0}, {1, 3, false, 12.345, {}, 0}}});
  // BIFF8 shared strings: a text of one byte a character that goes on wide in a CONTINUE record,
  // one with formatting runs and phonetic bytes that both run into the next CONTINUE, and a plain
  // one after them; DIMENSIONS that claim the whole sheet; a chart inside the sheet; formulas.
  std::string sst = Body().d(4).d(3).w(10).byte(0).s("abcdef");
  std::string cont1 = Body().byte(1).w(0x20AC).w('g').w('h').w('i');  // "ghi" after a euro sign
  cont1 += Body().w(3).byte(0x0C).w(2).d(6).s("xyz").d(0x00010000);  // flags: runs and phonetic
  std::string cont2 = Body().d(0x00020001).s("PHONET").w(5).byte(0).s("plain");
  std::string sheet8 = record(0x0200, Body().d(0).d(65536).w(0).w(256).w(0)) +
                       record(0x00FD, Body().w(0).w(0).w(0).d(0)) + record(0x00FD, Body().w(0).w(1).w(0).d(1)) +
                       record(0x0809, Body().w(0x0600).w(0x20).w(0).w(0).d(0).d(0)) +
                       record(0x0203, Body().w(9).w(9).w(0).x(99)) + record(0x000A, {}) +
                       record(0x00FD, Body().w(1).w(0).w(0).d(2)) +
                       record(0x0006, Body().w(2).w(0).w(0).x(42.5).w(0).d(0).w(0)) +
                       record(0x0006, Body().w(2).w(1).w(0).w(0).d(0).w(0xFFFF).w(0).d(0).w(0)) +
                       record(0x0207, Body().w(3).byte(0).s("out")) +
                       record(0x0006, Body().w(2).w(2).w(0).w(1).w(1).w(0).w(0xFFFF).w(0).d(0).w(0)) +
                       record(0x0205, Body().w(3).w(0).w(0).byte(1).byte(0)) +
                       record(0x0205, Body().w(3).w(1).w(0).byte(7).byte(1));  // an error value: no cell
  std::string globals8 = record(0x00FC, sst) + record(0x003C, cont1) + record(0x003C, cont2);
  files.push_back({"Biff8SharedStringsFormulasAndAChart",
                   biff::compound(biff::workbook(0x0600, {{"S", sheet8}}, globals8), "Workbook"),
                   {{0, 0, true, 0, "abcdef\x80ghi", 0},
                    {0, 1, true, 0, "xyz", 0},
                    {1, 0, true, 0, "plain", 0},
                    {2, 0, false, 42.5, {}, 0},
                    {2, 1, true, 0, "out", 0},
                    {2, 2, false, 1, {}, 0},
                    {3, 0, false, 1, {}, 0}}});
  // A BIFF5 file in code page 850: its letters become those of Windows-1252.
  std::string cp850 = record(0x0204, Body().w(0).w(0).w(0).w(3).s("\x82t\x82")) +  // "été" in 850
                      record(0x0203, Body().w(0).w(1).w(0).x(-1.5));
  files.push_back({"Biff5CodePage850",
                   biff::compound(biff::workbook(0x0500, {{"Cp", cp850}}, record(0x0042, Body().w(850))), "Book"),
                   {{0, 0, true, 0, "\xE9t\xE9", 0}, {0, 1, false, -1.5, {}, 0}}});
  // BIFF2 and BIFF3 worksheets: integers, numbers and labels of the oldest records.
  std::string biff2 = record(0x0009, Body().w(2).w(0x10)) +
                      record(0x0002, Body().w(0).w(0).byte(0).byte(0).byte(0).w(17)) +
                      record(0x0003, Body().w(0).w(1).byte(0).byte(0).byte(0).x(2.25)) +
                      record(0x0004, Body().w(1).w(0).byte(0).byte(0).byte(0).byte(3).s("old")) + record(0x000A, {});
  files.push_back({"Biff2", biff2, {{0, 0, false, 17, {}, 0}, {0, 1, false, 2.25, {}, 0}, {1, 0, true, 0, "old", 0}}});
  std::string biff3 = record(0x0209, Body().w(0).w(0x10).w(0)) +
                      record(0x0204, Body().w(4).w(2).w(0).w(5).s("three")) + record(0x000A, {});
  files.push_back({"Biff3", biff3, {{4, 2, true, 0, "three", 0}}});
  return files;
}

void PrintTo(const Foreign& f, std::ostream* os) { *os << f.name; }

class OtherPrograms : public ::testing::TestWithParam<Foreign> {};

TEST_P(OtherPrograms, FilesReadAsXlrdReadsThem) {
  const Foreign& f = GetParam();
  Sheet sheet = decode(f.bytes);
  std::map<std::pair<uint16_t, uint16_t>, std::tuple<bool, double, std::string>> got, want;
  for (const Cell& c : sheet.cells) got[{c.row, c.col}] = {c.isText, c.number, c.text};
  for (const Cell& c : f.cells) want[{c.row, c.col}] = {c.isText, c.number, c.text};
  EXPECT_EQ(got, want);
  // xlrd reads these versions too (not the oldest), and finds the same.
  if (std::string(f.name).rfind("Biff2", 0) == 0) return;
  harness::TempDir dir;
  harness::writeFile(dir.file("f.xls"), f.bytes);
  Seen seen = xlrdReads(dir.file("f.xls"));
  ASSERT_EQ(seen.sheets.size(), 1u);
  std::map<std::pair<uint16_t, uint16_t>, std::tuple<bool, double, std::string>> theirs;
  for (const auto& [at, flat] : seen.sheets[0].cells) theirs[at] = {std::get<2>(flat), std::get<3>(flat), std::get<4>(flat)};
  EXPECT_EQ(theirs, want);
}

INSTANTIATE_TEST_SUITE_P(Xls, OtherPrograms, ::testing::ValuesIn(foreignFiles()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Xls, APasswordProtectedFileIsAnError) {
  std::string stream = biff::workbook(0x0600, {{"S", ""}}, biff::record(0x002F, biff::Body().w(0)));
  EXPECT_THROW(decode(biff::compound(stream, "Workbook")), Error);
}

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

// Cells kept by their owner: the cells of each reading in turn, the last reading repeated.
class Readings : public CellSource {
 public:
  explicit Readings(std::vector<std::vector<Cell>> readings) : readings_(std::move(readings)) {}
  void cells(CellSink& sink) const override {
    for (const Cell& c : readings_[std::min(read_++, readings_.size() - 1)]) {
      if (c.isText) sink.text(c.row, c.col, c.style, c.text);
      else sink.number(c.row, c.col, c.style, c.number);
    }
  }

 private:
  std::vector<std::vector<Cell>> readings_;
  mutable size_t read_ = 0;
};

TEST(Xls, CellsTakenFromTheirOwnerAreWrittenAsASheetsOwnAndRefusedOutOfOrderOrChanged) {
  harness::TempDir dir;
  const std::string path = dir.file("keep.xls");
  Sheet sheet = sampleSheet();
  std::vector<Cell> ordered = sheet.cells;
  std::sort(ordered.begin(), ordered.end(), [](const Cell& a, const Cell& b) { return std::tie(a.row, a.col) < std::tie(b.row, b.col); });
  for (Version v : {Version::Biff4, Version::Biff5, Version::Biff8}) {
    write(path, sheet, Readings({ordered}), v);
    EXPECT_TRUE(harness::readFile(path) == encode(sheet, v));
  }
  const Cell a{0, 0, false, 1, {}, 0}, b{0, 1, true, 0, "b", 0}, c{1, 0, false, 3, {}, 0};
  const std::vector<std::vector<std::vector<Cell>>> bad = {
      {{a, c, b}},           // a row goes back
      {{a, b, b}},           // one place twice
      {{a, b}, {a, c}},      // a text, then a number of another size
      {{a, b}, {a}},         // a cell less the second time
      {{a, b, c}, {b, a, c}}};  // the same kinds the second time, at other places
  harness::writeFile(path, "old");
  for (size_t i = 0; i < bad.size(); ++i)
    for (Version v : {Version::Biff4, Version::Biff8}) {
      SCOPED_TRACE(i);
      EXPECT_THROW(write(path, sheet, Readings(bad[i]), v), Error);
      EXPECT_EQ(harness::readFile(path), "old");
      EXPECT_EQ(dir.names(), std::vector<std::string>{"keep.xls"});
    }
}

TEST(Xls, CodePageTextsGoToUtf8AndUtf16AndBack) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(fundo2::utf8ToCp1252(fundo2::cp1252ToUtf8(all)), all);
  EXPECT_EQ(fundo2::utf16ToCp1252(fundo2::cp1252ToUtf16(all)), all);
  EXPECT_EQ(fundo2::cp1252ToUtf8("\x80\xE9"), "\u20AC\u00E9");
  EXPECT_EQ(fundo2::cp1252ToUtf16("\x80\xE9"), u"\u20AC\u00E9");
  EXPECT_EQ(fundo2::utf8ToCp1252("\u4E2D\xC3"), "??");
  EXPECT_EQ(fundo2::utf16ToCp1252(u"\u4E2D\U0001F600x"), "??x");  // a surrogate pair is one character
  EXPECT_EQ(codePageToCp1252("\x82\x9C", 850), "\xE9\xA3");  // é and £
  EXPECT_EQ(codePageToCp1252("\x8E", 10000), "\xE9");
  EXPECT_EQ(codePageToCp1252("\x80", 1252), "\x80");
}

// What another program's file holds that Windows-1252 cannot say is kept: an empty number format
// stays a format of its own in every version, and from one version to another; a text with a
// letter 1252 lacks reads in full from a BIFF8 file (or a BIFF5 one in another code page), is
// written back whole in BIFF8 (xlrd reads it), and refused by the versions whose texts are 1252.
TEST(Xls, AnEmptyFormatAndAFullTextAreKeptAsTheFileHadThem) {
  Sheet s;
  Style empty;
  empty.format = "";
  s.styles.push_back(empty);
  s.cells = {{0, 0, false, 1.5, {}, 1, {}}, {0, 1, true, 0, "?mega", 0, u"\u03A9mega"}, {0, 2, true, 0, "plain", 0, {}}};
  Sheet narrow = s;
  narrow.cells.pop_back();
  narrow.cells.pop_back();
  for (Version v : {Version::Biff4, Version::Biff5, Version::Biff8}) {
    SCOPED_TRACE(static_cast<int>(v));
    const Sheet back = decode(encode(narrow, v));
    ASSERT_EQ(back.cells.size(), 1u);
    EXPECT_EQ(back.styles.at(back.cells[0].style).format, "");
    const Sheet eight = decode(encode(back, Version::Biff8));
    EXPECT_EQ(eight.styles.at(eight.cells.at(0).style).format, "");
    if (v != Version::Biff8) EXPECT_THROW(encode(s, v), Error);
  }
  harness::TempDir dir;
  write(dir.file("full.xls"), s, Version::Biff8);
  const Sheet back = read(dir.file("full.xls"));
  ASSERT_EQ(back.cells.size(), 3u);
  EXPECT_EQ(back.cells[1].text, "?mega");
  EXPECT_EQ(back.cells[1].wide, u"\u03A9mega");
  EXPECT_TRUE(back.cells[2].wide.empty());
  const Seen seen = xlrdReads(dir.file("full.xls"));
  ASSERT_EQ(seen.sheets.size(), 1u);
  EXPECT_EQ(std::get<5>(seen.sheets[0].cells.at({0, 0})), "");
  int status = -1;
  EXPECT_EQ(harness::runProgram({"/usr/bin/python3", "-c",
                                 "import sys, xlrd\nsys.stdout.buffer.write(xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)"
                                 ".cell_value(0, 1).encode('utf-8'))",
                                 dir.file("full.xls")},
                                &status),
            "\xCE\xA9mega");
  // A BIFF5 book of code page 1253 (Greek): its omega read in full.
  const std::string greek = biff::workbook(
      0x0500, {{"G", biff::record(0x0204, biff::Body().w(0).w(0).w(15).w(4).s("\xD9mga"))}},
      biff::record(0x0042, biff::Body().w(1253)));
  const Sheet g = decode(biff::compound(greek, "Book"));
  ASSERT_EQ(g.cells.size(), 1u);
  EXPECT_EQ(g.cells[0].text, "?mga");
  EXPECT_EQ(g.cells[0].wide, u"\u03A9mga");
}

TEST(Xls, AFileThatIsNoSpreadsheetIsAnError) {
  harness::TempDir dir;
  EXPECT_THROW(read(dir.file("missing.xls")), Error);
  harness::writeFile(dir.file("text.xls"), "just some text, no records at all");
  EXPECT_THROW(read(dir.file("text.xls")), Error);
  // A workbook whose only sheet is a chart holds no worksheet.
  std::string chart = biff::record(0x0809, biff::Body().w(0x0600).w(5).w(0).w(0)) + biff::record(0x000A, {}) +
                      biff::record(0x0809, biff::Body().w(0x0600).w(0x20).w(0).w(0)) + biff::record(0x000A, {});
  EXPECT_THROW(decode(biff::compound(chart, "Workbook")), Error);
  // A compound file without a workbook stream.
  EXPECT_THROW(decode(biff::compound(std::string(5000, 'x'), "Other")), Error);
}

}  // namespace
