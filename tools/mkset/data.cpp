// Writes a dat's records in its storage: fixed-length records back to back; text lines with an
// offsets file (.rcf); or blocks of 20 records, each one LZW stream in the .CMP, indexed by the .CCF.
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "kompak2.h"
#include "mkset.h"
#include "string_sink.h"

namespace mkset {

namespace {

namespace fs = std::filesystem;

constexpr int32_t kBlock = 20;  // records per compressed block

void need(bool ok, const std::string& what) {
  if (!ok) throw Error(what);
}

// A set's files are read with 32-bit lengths and offsets: a file past 2 GB could be written but
// never read back, so it is refused here.
constexpr int64_t kMostBytes = INT32_MAX;

struct Out {
  std::ofstream file;
  std::string path;
  int64_t written = 0;
  explicit Out(const std::string& p) : file(p, std::ios::binary | std::ios::trunc), path(p) {
    need(bool(file), "cannot create " + p);
  }
  void put(const std::string& bytes) {
    written += int64_t(bytes.size());
    need(written <= kMostBytes, path + " would pass 2,147,483,647 bytes, the most a set's file can hold");
    file.write(bytes.data(), std::streamsize(bytes.size()));
    need(bool(file), "cannot write " + path);
  }
  void i32(int32_t v) {
    char b[4];
    for (int k = 0; k < 4; ++k) b[k] = char(uint32_t(v) >> (8 * k));
    put(std::string(b, 4));
  }
};


std::string rightAligned(const std::string& s, int width) {
  if (int(s.size()) >= width) return s.substr(0, size_t(width));
  return std::string(size_t(width) - s.size(), ' ') + s;
}

}  // namespace

std::string replaceExtension(const std::string& path, const std::string& extension) {
  size_t slash = path.rfind('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.find('.', start);
  return (dot == std::string::npos ? path : path.substr(0, dot)) + extension;
}

std::string randomRecord(const Dat& d, uint32_t seed, int32_t n) {
  std::string r(recordLength(d), ' ');
  uint32_t x = seed * 2654435761u ^ uint32_t(n) * 40503u;
  auto next = [&x]() {
    x = x * 1664525u + 1013904223u;
    return x >> 8;
  };
  for (const Field& f : d.fields) {
    for (int k = 0; k <= f.lastOccurrence; ++k) {
      int start = f.start - 1 + k * f.stride;
      if (start < 0 || f.length <= 0 || start + f.length > int(r.size())) continue;
      std::string text;
      if (!f.values.empty()) {
        text = rightAligned(f.values[next() % f.values.size()].code, f.length);
      } else {
        for (int c = 0; c < f.length; ++c)
          text += f.type == 1 ? char('A' + next() % 26) : char('0' + next() % 10);
      }
      r.replace(size_t(start), size_t(f.length), text);
    }
  }
  return r;
}

void writeData(const Dat& d, uint16_t length, const std::string& directory,
               Placement::DatPlace& place) {
  const fs::path dir(directory);
  const int32_t count = d.storedRecordCount();
  need(!d.records || int32_t(d.records->size()) >= count,
       "dat " + d.name + ": fewer records than its record count");
  auto record = [&](int32_t n) {  // n from 1, padded to the record length
    std::string r = d.records ? (*d.records)[size_t(n - 1)] : d.recordMaker(n);
    need(r.size() <= length, "dat " + d.name + ": record " + std::to_string(n) +
                                 " is longer than the record length");
    r.resize(length, ' ');
    return r;
  };

  if (d.compressed) {
    place.ccfPath = replaceExtension((dir / d.name).string(), ".CCF");
    place.cmpPath = replaceExtension((dir / d.name).string(), ".CMP");
    IoTable table = stringSinkTable();
    kompak2::Coder* coder = kompak2::LZWOpen(&table, kompak2::kCompress);
    need(coder != nullptr, "no memory for the compressor");
    Out ccf(place.ccfPath), cmp(place.cmpPath);
    std::string stream, block;
    int64_t offset = 0;
    for (int32_t first = 1; first <= count; first += kBlock) {
      block.clear();
      for (int32_t n = first; n < first + kBlock && n <= count; ++n) block += record(n);
      stream.clear();
      kompak2::LZWCompressMemToFile(coder, block.data(), int32_t(block.size()), &stream,
                                    kompak2::kWhole);
      ccf.i32(int32_t(offset));
      cmp.put(stream);
      offset += int64_t(stream.size());
    }
    kompak2::LZWClose(coder);
    return;
  }

  if (d.dataPath && fs::path(*d.dataPath).is_absolute())
    place.dataPath = *d.dataPath;
  else if (d.dataPath)  // its last component, also when the path is written with "\"
    place.dataPath =
        (dir / d.dataPath->substr(d.dataPath->find_last_of("/\\") + 1)).string();
  else
    place.dataPath = (dir / d.name).string();
  Out data(place.dataPath);
  if (!d.variable) {
    for (int32_t n = 1; n <= count; ++n) data.put(record(n));
    return;
  }
  // Variable length: one line a record, trailing blanks left off (the reader pads them back).
  place.rcfPath = replaceExtension(place.dataPath, ".rcf");
  Out rcf(place.rcfPath);
  int64_t offset = 0;
  for (int32_t n = 1; n <= count; ++n) {
    std::string line = record(n);
    size_t end = line.find_last_not_of(' ');
    line.resize(end == std::string::npos ? 0 : end + 1);
    line += d.crlf ? "\r\n" : "\n";
    rcf.i32(int32_t(offset));
    data.put(line);
    offset += int64_t(line.size());
  }
}

}  // namespace mkset
