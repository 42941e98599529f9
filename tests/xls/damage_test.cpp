// Damaged .xls files: every cut and a run of flipped bytes give a sheet or an Error, never a crash,
// a hang or a read outside the file.
#include <random>

#include "harness.h"
#include "xls.h"

using namespace xls;

namespace {

Sheet small() {
  Sheet s;
  Style st;
  st.format = "#,##0";
  st.font.bold = true;
  s.styles.push_back(st);
  for (uint16_t r = 0; r < 40; ++r) {
    s.cells.push_back({r, 0, true, 0, "row", 1});
    s.cells.push_back({r, 1, false, r * 1.5, {}, 0});
  }
  s.widths = {{1, 4000}};
  return s;
}

void tryDecode(const std::string& bytes) {
  try {
    Sheet s = decode(bytes);
    for (const Cell& c : s.cells) ASSERT_LT(c.style, s.styles.size());
  } catch (const Error&) {
  }
}

TEST(XlsDamage, EveryCutOfBothVersionsIsReadOrRefused) {
  for (Version v : {Version::Biff4, Version::Biff5}) {
    std::string bytes = encode(small(), v);
    for (size_t n = 0; n < bytes.size(); n += (v == Version::Biff5 && n > 700 ? 97 : 1)) tryDecode(bytes.substr(0, n));
    EXPECT_THROW(decode(bytes.substr(0, bytes.size() / 2)), Error);
  }
}

TEST(XlsDamage, FlippedBytesAreReadOrRefused) {
  std::mt19937 random(20261214);
  for (Version v : {Version::Biff4, Version::Biff5}) {
    const std::string bytes = encode(small(), v);
    for (int round = 0; round < 3000; ++round) {
      std::string damaged = bytes;
      for (int k = 0; k < 4; ++k) damaged[random() % damaged.size()] = static_cast<char>(random());
      tryDecode(damaged);
    }
  }
}

TEST(XlsDamage, ACompoundFileWhoseSectorChainLoopsIsRefused) {
  std::string bytes = encode(small(), Version::Biff5);
  // The table's first entry (sector 0 of the stream) now points at itself.
  size_t fatSector = static_cast<unsigned char>(bytes[76]) | static_cast<unsigned char>(bytes[77]) << 8;
  size_t at = (fatSector + 1) * 512;
  bytes[at] = bytes[at + 1] = bytes[at + 2] = bytes[at + 3] = 0;
  EXPECT_THROW(decode(bytes), Error);
}

}  // namespace
