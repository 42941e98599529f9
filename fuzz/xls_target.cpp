// The .xls reader's target: the input is a whole file, read as our own BIFF4 stream or compound
// file. A damaged file must end in xls::Error, never a crash, a hang or a read out of bounds.
#include "fuzz.h"
#include "xls.h"

#include <cstdlib>
#include <utility>

namespace nolkfuzz {
namespace {

int runXls(const uint8_t* data, size_t size) {
  try {
    xls::Sheet sheet = xls::decode(std::string(reinterpret_cast<const char*>(data), size));
    for (const xls::Cell& c : sheet.cells)
      if (c.style >= sheet.styles.size()) std::abort();
  } catch (const xls::Error&) {
  }
  return 0;
}

void xlsSeeds(const std::string& directory) {
  xls::Sheet sheet;
  xls::Style style;
  style.format = "\"*\"#0.00";
  style.font.bold = true;
  style.align = xls::Align::Right;
  sheet.styles.push_back(style);
  for (uint16_t r = 0; r < 30; ++r) {
    sheet.cells.push_back({r, 0, true, 0, "row", 0});
    sheet.cells.push_back({r, 1, false, r * 2.5, {}, 1});
  }
  sheet.widths = {{1, 3000}};
  for (auto [name, version] : {std::pair{"xls-biff4", xls::Version::Biff4}, std::pair{"xls-biff5", xls::Version::Biff5}}) {
    std::string bytes = xls::encode(sheet, version);
    writeFile(directory + "/" + name, bytes.data(), bytes.size());
  }
}

}  // namespace

Target xlsTarget() { return {"xls", runXls, xlsSeeds}; }

}  // namespace nolkfuzz
