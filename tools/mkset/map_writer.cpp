// Writes record maps: for each map, one page per 32576 records (version 1: 48608) with the page's
// highest valid bit, first and last set bit, set count and own offset before the bits. Plainly in
// the .MAP, or each page as one LZW stream in the .cpm with its offset in the .cmc.
#include <filesystem>
#include <fstream>

#include "kompak2.h"
#include "mkset.h"
#include "string_sink.h"

namespace mkset {

namespace {

namespace fs = std::filesystem;

// MapWriter collects every record map into one growing image: add lays out a map's pages, sets its
// bits, fills each page header and returns the map's byte offset, which index entries keep as
// their map base. write must come after every add. Offsets always refer to the uncompressed image,
// so in compressed form a base divided by the page size is the .cmc slot of the map's first page.
// Any version other than V2 uses the 6144-byte layout with 16-bit header fields.
void need(bool ok, const std::string& what) {
  if (!ok) throw Error(what);
}

void put16(std::string& s, size_t at, int32_t v) {
  s[at] = char(uint32_t(v) & 0xFF);
  s[at + 1] = char((uint32_t(v) >> 8) & 0xFF);
}
void put32(std::string& s, size_t at, int32_t v) {
  for (int k = 0; k < 4; ++k) s[at + size_t(k)] = char((uint32_t(v) >> (8 * k)) & 0xFF);
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  need(bool(out), "cannot create " + path);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  need(bool(out), "cannot write " + path);
}


}  // namespace

MapWriter::MapWriter(Version version) : v1_(version != Version::V2) {}

// For version 2 the bits fill the page after a 24-byte header: 4072 * 8 = 32576. For version 1
// they take 6076 bytes after 14.
int32_t MapWriter::recordsPerPage() const { return v1_ ? 48608 : 32576; }
int32_t MapWriter::pageSize() const { return v1_ ? 6144 : 4096; }

int32_t MapWriter::add(int32_t recordCount, const std::vector<int32_t>& records) {
  const int32_t perPage = recordsPerPage();
  // A dat of 70000 records needs 3 version 2 pages; zero records still get one page.
  const int32_t pages = recordCount > 0 ? (recordCount - 1) / perPage + 1 : 1;
  const int32_t base = int32_t(image_.size());
  std::string map(size_t(pages) * size_t(pageSize()), '\0');
  std::vector<int32_t> first(size_t(pages), -1), last(size_t(pages), -1), count(size_t(pages), 0);
  const size_t bits = v1_ ? 14 : 24;
  for (int32_t r : records) {
    need(r >= 1 && r <= recordCount, "map record " + std::to_string(r) + " outside its dat");
    // Record 32580 lands on page 1 at bit 3, the low bits of byte 24 of that page.
    int32_t p = (r - 1) / perPage, b = (r - 1) % perPage;
    char& byte = map[size_t(p) * size_t(pageSize()) + bits + size_t(b / 8)];
    // A repeated record is skipped, so the count holds distinct records.
    if (byte & (1 << (b % 8))) continue;
    byte = char(byte | (1 << (b % 8)));
    if (first[size_t(p)] < 0 || b < first[size_t(p)]) first[size_t(p)] = b;
    if (b > last[size_t(p)]) last[size_t(p)] = b;
    ++count[size_t(p)];
  }
  for (int32_t p = 0; p < pages; ++p) {
    size_t at = size_t(p) * size_t(pageSize());
    // A full page's highest bit is perPage - 1; the last page of 70000 records gets 69999 % 32576
    // = 4847, and zero records give -1.
    int32_t highest = p + 1 < pages ? perPage - 1 : (recordCount - 1) % perPage;
    int32_t own = base + p * pageSize();
    // Empty pages mark first and last as 65535 in version 1, and as -1 and 0 in version 2.
    if (v1_) {
      put16(map, at + 2, highest);
      put16(map, at + 4, first[size_t(p)] < 0 ? 65535 : first[size_t(p)]);
      put16(map, at + 6, last[size_t(p)] < 0 ? 65535 : last[size_t(p)]);
      put16(map, at + 8, count[size_t(p)]);
      put32(map, at + 10, own);
    } else {
      put32(map, at + 4, highest);
      put32(map, at + 8, first[size_t(p)]);
      put32(map, at + 12, last[size_t(p)] < 0 ? 0 : last[size_t(p)]);
      put32(map, at + 16, count[size_t(p)]);
      put32(map, at + 20, own);
    }
  }
  image_ += map;
  return base;
}

void MapWriter::write(const std::string& setPath, bool compressed, bool upperCase,
                      Placement& p) const {
  // The plain map file always takes an upper-case extension.
  if (!compressed) {
    p.mapPath = replaceExtension(setPath, ".MAP");
    writeFile(p.mapPath, image_);
    return;
  }
  p.cmcPath = replaceExtension(setPath, upperCase ? ".CMC" : ".cmc");
  p.cpmPath = replaceExtension(setPath, upperCase ? ".CPM" : ".cpm");
  IoTable table = stringSinkTable();
  kompak2::Coder* coder = kompak2::LZWOpen(&table, kompak2::kCompress);
  need(coder != nullptr, "no memory for the compressor");
  std::string cmc, cpm, stream;
  // Each page is compressed alone, and the .cmc gets one 4-byte offset into the .cpm per page, in
  // image order.
  for (size_t at = 0; at < image_.size(); at += size_t(pageSize())) {
    stream.clear();
    kompak2::LZWCompressMemToFile(coder, image_.data() + at, pageSize(), &stream, kompak2::kWhole);
    std::string offset(4, '\0');
    put32(offset, 0, int32_t(cpm.size()));
    cmc += offset;
    cpm += stream;
  }
  kompak2::LZWClose(coder);
  writeFile(p.cmcPath, cmc);
  writeFile(p.cpmPath, cpm);
}

}  // namespace mkset
