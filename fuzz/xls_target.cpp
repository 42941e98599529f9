// The .xls reader's target: the input is a whole file, read as a workbook of any version (single
// stream or compound file, the stream in the regular or the small sector area). A damaged file
// must end in xls::Error, never a crash, a hang, a read out of bounds or memory out of proportion.
// The seeds are our own files of all three versions (several sheets, row heights, defined names,
// DIMENSIONS) and files as other programs write them (RK and MULRK, shared strings over CONTINUE,
// formulas, a chart inside a sheet, a compound file whose sector chain loops).
#include "fuzz.h"
#include "records.h"
#include "xls.h"

#include <cstdlib>
#include <utility>

namespace nolkfuzz {
namespace {

int runXls(const uint8_t* data, size_t size) {
  try {
    xls::Book book = xls::decodeBook(std::string(reinterpret_cast<const char*>(data), size));
    for (const xls::Sheet& sheet : book.sheets)
      for (const xls::Cell& c : sheet.cells)
        if (c.style >= sheet.styles.size() || c.row >= xls::maxRowsOfBiff(book.biff) || c.col >= xls::kMaxCols) std::abort();
  } catch (const xls::Error&) {
  }
  return 0;
}

void put(const std::string& directory, const std::string& name, const std::string& bytes) {
  writeFile(directory + "/" + name, bytes.data(), bytes.size());
}

void xlsSeeds(const std::string& directory) {
  std::vector<xls::Sheet> sheets(2);
  for (size_t k = 0; k < 2; ++k) {
    xls::Sheet& sheet = sheets[k];
    sheet.name = k ? "Second" : "First";
    xls::Style style;
    style.format = "\"*\"#0.00";
    style.font.bold = true;
    style.align = xls::Align::Right;
    sheet.styles.push_back(style);
    for (uint16_t r = 0; r < 30; ++r) {
      sheet.cells.push_back({r, 0, true, 0, r % 3 ? "row" : "\x80 wide", 0});
      sheet.cells.push_back({r, 1, false, r * 2.5, {}, 1});
    }
    sheet.widths = {{1, 3000}};
    sheet.heights = {{2, 400}};
    sheet.names = {{"Head", 0, 0, 0, 1}, {k ? "Second" : "First", 1, 0, 29, 1}};
  }
  put(directory, "xls-biff4", xls::encode(sheets[0], xls::Version::Biff4));
  put(directory, "xls-biff5", xls::encode(sheets, xls::Version::Biff5));
  put(directory, "xls-biff8", xls::encode(sheets, xls::Version::Biff8));
  using biff::Body;
  using biff::record;
  std::string cells = record(0x0200, Body().d(0).d(65536).w(0).w(256).w(0)) +
                      record(0x027E, Body().w(1).w(0).w(0).d(biff::rkInt(1234, true))) +
                      record(0x00BD, Body().w(2).w(1).w(0).d(biff::rkInt(5, false)).w(0).d(biff::rkDouble(0.5, true)).w(2)) +
                      record(0x00FD, Body().w(3).w(0).w(0).d(0)) + record(0x00FD, Body().w(3).w(1).w(0).d(1)) +
                      record(0x0809, Body().w(0x0600).w(0x20).w(0).w(0)) + record(0x000A, {}) +
                      record(0x0006, Body().w(4).w(0).w(0).w(0).d(0).w(0xFFFF).w(0).d(0).w(0)) +
                      record(0x0207, Body().w(2).byte(0).s("ok")) + record(0x0208, Body().w(4).w(0).w(1).w(300).w(0).w(0).d(0x140));
  std::string sst = record(0x00FC, Body().d(3).d(2).w(6).byte(0).s("abc")) + record(0x003C, Body().byte(1).w(0x20AC).w('d').w('e')) +
                    record(0x003C, Body().w(2).byte(8).w(1).s("xy").d(0));
  std::string names = record(0x01AE, Body().w(1).w(0x0401)) + record(0x0017, Body().w(1).w(0).w(0).w(0)) +
                      record(0x0018, Body().w(0).byte(0).byte(4).w(11).w(0).w(0).d(0).byte(0).s("Name").byte(0x3B).w(0)
                                         .w(1).w(3).w(0).w(1));
  const std::string foreign = biff::workbook(0x0600, {{"Other", cells}}, sst + names);
  put(directory, "xls-foreign-biff8", biff::compound(foreign, "Workbook"));
  // The same in the regular sectors, its chain made to loop back to its first sector.
  std::string big = foreign + std::string(5000 - foreign.size() % 512, '\0');
  uint32_t first = 0;
  std::string looping = biff::compound(big, "Workbook", &first);
  if (!looping.empty()) {
    size_t last = first + (big.size() + 511) / 512 - 1;
    biff::set32(looping, biff::fatOffset(looping) + 4 * last, first);
    put(directory, "xls-looping-chain", looping);
  }
  put(directory, "xls-biff2", record(0x0009, Body().w(2).w(0x10)) + record(0x0002, Body().w(0).w(0).byte(0).byte(0).byte(0).w(7)) +
                                  record(0x0004, Body().w(1).w(0).byte(0).byte(0).byte(0).byte(2).s("hi")) + record(0x000A, {}));
}

}  // namespace

Target xlsTarget() { return {"xls", runXls, xlsSeeds}; }

}  // namespace nolkfuzz
