// Sets for the record and value-label tests, written by mkset, and an I/O table that counts what
// the engine reads from each file.
#pragma once

#include <map>
#include <string>

#include "engine.h"
#include "fylo2.h"
#include "harness.h"
#include "mkset.h"
#include "nolk32.h"

namespace sets {

inline mkset::Field field(const std::string& name, int16_t start, int16_t length, uint8_t type) {
  mkset::Field f;
  f.name = name;
  f.start = start;
  f.length = length;
  f.type = type;
  f.label = "Label of " + name;
  return f;
}

// Record n of the 45-record dat: trailing blanks on some, full length on others, an all-blank one.
inline std::string record45(int n) {
  if (n == 33) return std::string(12, ' ');
  char text[32];
  std::snprintf(text, sizeof text, "%05d%c%c", n * 37, 'A' + n % 26, 'a' + n % 23);
  std::string r = text;
  if (n % 3 == 0) r += "xyz12";  // twelve characters: the whole record
  else if (n % 3 == 1) r += "q";
  return r;
}

// One dat "PEOPLE" of 45 records of 12 characters (ID at 1 len 5, NAME at 6 len 2, REST at 8 len
// 5), stored as asked.
enum class Storage { Fixed, Variable, VariableCrlf, Compressed };

inline mkset::Set people(Storage storage, int count = 45, const std::string& datName = "PEOPLE") {
  mkset::Set s;
  s.name = "PEOP";
  s.label = "Records test";
  mkset::Dat d;
  d.name = datName;
  d.label = "People";
  d.recordLength = 12;
  d.variable = storage == Storage::Variable || storage == Storage::VariableCrlf;
  d.crlf = storage == Storage::VariableCrlf;
  d.compressed = storage == Storage::Compressed;
  d.fields = {field("ID", 1, 5, 2), field("NAME", 6, 2, 1), field("REST", 8, 5, 1)};
  d.records.emplace();
  for (int n = 1; n <= count; ++n) d.records->push_back(record45(n));
  s.dats = {d};
  return s;
}

inline std::string padded(std::string r, size_t length) {
  r.resize(length, ' ');
  return r;
}

// Counts reads, getc and seek calls of the engine's I/O table by the name of the file read.
class CountingIo {
 public:
  CountingIo() {
    saved_ = nolk::io();
    self_ = this;
    nolk::io().reads = reads;
    nolk::io().getc = getc;
    nolk::io().seek = seek;
  }
  ~CountingIo() {
    nolk::io() = saved_;
    self_ = nullptr;
  }
  // Calls on the files whose names end in `suffix`.
  int readsOf(const std::string& suffix) const { return count(reads_, suffix); }
  int seeksOf(const std::string& suffix) const { return count(seeks_, suffix); }
  void clear() {
    reads_.clear();
    seeks_.clear();
  }

 private:
  static int count(const std::map<std::string, int>& m, const std::string& suffix) {
    int n = 0;
    for (const auto& [name, k] : m)
      if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        n += k;
    return n;
  }
  static std::string name(void* h) { return static_cast<fylo2::File*>(h)->path; }
  static int32_t reads(void* h, void* b, int32_t length, int32_t position) {
    ++self_->reads_[name(h)];
    return self_->saved_.reads(h, b, length, position);
  }
  static int getc(void* h) { return self_->saved_.getc(h); }
  static int seek(void* h, int32_t offset, int origin) {
    ++self_->seeks_[name(h)];
    return self_->saved_.seek(h, offset, origin);
  }
  IoTable saved_;
  std::map<std::string, int> reads_, seeks_;
  static inline CountingIo* self_ = nullptr;
};

}  // namespace sets
