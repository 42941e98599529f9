// Where the chosen weights of a dat are held for a weighted count: in memory as codes into a table
// of their distinct weights (half a byte, a byte or two bytes a record) or as the doubles, in a
// file of codes of the engine's own when not even the codes fit, or read from the .AUX. The
// weights' memory is taken from the set's memory budget, and nothing is held that does not fit
// in it; every code names a weight of its table (a file of codes is checked as it is read, and
// dropped for the .AUX when it is short or damaged), so any form sums to the same doubles.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <vector>

#include "select/weights.h"

namespace nolk {

namespace {

// The distinct weights of a field, as they are met, each with its code: a table of open slots
// that starts small and doubles while it fills to half.
class Distinct {
 public:
  explicit Distinct(int most) : most_(most) { rehash(1024); }
  // The code of the weight with these bits; -1 when it would be one more than `most`.
  int codeOf(uint64_t bits) {
    if (bits == lastBits_ && !table_.empty()) return lastCode_;
    size_t i = slotOf(bits);
    if (!used_[i]) {
      if (int(table_.size()) == most_) return -1;
      if ((table_.size() + 1) * 2 > keys_.size()) {
        rehash(keys_.size() * 2);
        i = slotOf(bits);
      }
      used_[i] = 1;
      keys_[i] = bits;
      codes_[i] = uint16_t(table_.size());
      table_.push_back(std::bit_cast<double>(bits));
    }
    lastBits_ = bits;
    lastCode_ = codes_[i];
    return lastCode_;
  }
  std::vector<double>& table() { return table_; }

 private:
  // The slot that holds these bits, else the free one where they would go.
  size_t slotOf(uint64_t bits) const {
    size_t i = size_t((bits * 0x9E3779B97F4A7C15ull) >> shift_);
    while (used_[i] && keys_[i] != bits) i = (i + 1) & (keys_.size() - 1);
    return i;
  }
  void rehash(size_t slots) {
    std::vector<uint64_t> keys(slots);
    std::vector<uint16_t> codes(slots);
    std::vector<uint8_t> used(slots);
    keys.swap(keys_);
    codes.swap(codes_);
    used.swap(used_);
    shift_ = 64 - std::countr_zero(slots);
    for (size_t k = 0; k < used.size(); ++k)
      if (used[k]) {
        const size_t i = slotOf(keys[k]);
        used_[i] = 1;
        keys_[i] = keys[k];
        codes_[i] = codes[k];
      }
  }
  int most_;
  int shift_ = 64;
  std::vector<uint64_t> keys_;
  std::vector<uint16_t> codes_;
  std::vector<uint8_t> used_;
  std::vector<double> table_;
  uint64_t lastBits_ = 0;
  int lastCode_ = 0;
};

// Half-byte codes of `n` records (from an even record) spread to a byte each.
void widenHalves(const uint8_t* halves, int64_t n, uint8_t* bytes) {
  for (int64_t r = 0; r < n; ++r) bytes[r] = uint8_t((halves[r >> 1] >> ((r & 1) * 4)) & 15);
}

// Reads the field's weights as codes into the cache: of half a byte while there are at most 16
// distinct weights, of 1 byte up to 256, of 2 bytes after that when `widest` is 2; false (the cache
// holding none) when they have more distinct values than such codes name, when wider codes would
// take more than `room` bytes, or when they cannot be read. Codes are widened when the first
// weight that needs a wider one is met.
bool readCodes(WeightCache& c, const WeightFile& file, int32_t records, int widest, int64_t room) {
  Distinct distinct(widest == 1 ? 256 : 65536);
  BigArray<uint8_t> codes4{size_t(records / 2 + 1)};
  BigArray<uint8_t> codes8;
  BigArray<uint16_t> codes16;
  if (!codes4) return false;
  constexpr int32_t kPiece = 1 << 13;  // 64 KB of weights at a time
  std::vector<double> piece(size_t(std::min(records, kPiece)));
  for (int32_t from = 0; from < records; from += kPiece) {
    const int32_t count = std::min(kPiece, records - from);
    if (file.read(from, count, piece.data()) != count) return false;
    for (int32_t k = 0; k < count; ++k) {
      const int code = distinct.codeOf(std::bit_cast<uint64_t>(piece[size_t(k)]));
      if (code < 0) {
        c.distinctOver = widest;
        return false;
      }
      const size_t r = size_t(from + k);
      if (code > 15 && codes4) {
        // The 17th distinct weight: the codes so far take a byte each.
        c.over16 = true;
        if (records > room) return false;
        codes8 = BigArray<uint8_t>(size_t(records));
        if (!codes8) return false;
        widenHalves(codes4.get(), int64_t(r), codes8.get());
        codes4.reset();
      }
      if (code > 255 && !codes16) {
        // The 257th distinct weight: the codes so far are widened.
        codes16 = BigArray<uint16_t>(size_t(records));
        if (!codes16) return false;
        std::copy(codes8.get(), codes8.get() + r, codes16.get());
        codes8.reset();
      }
      if (codes16) codes16[r] = uint16_t(code);
      else if (codes8) codes8[r] = uint8_t(code);
      else if (r & 1) codes4[r >> 1] = uint8_t(codes4[r >> 1] | code << 4);
      else codes4[r >> 1] = uint8_t(code);
    }
  }
  c.width = codes16 ? 2 : 1;
  c.halves = bool(codes4);
  c.codes8 = codes4 ? std::move(codes4) : std::move(codes8);
  c.codes16 = std::move(codes16);
  c.table = std::move(distinct.table());
  return true;
}

// The bytes that the codes of a dat's weights take in memory: half a byte a record at least.
int64_t halfCodeBytes(int32_t records) { return int64_t(records) / 2 + 1; }

// Forgets what the cache holds (in memory and on disk), keeping what is known of the field.
void emptyCache(WeightCache& c) {
  c.field = -1;
  c.width = 0;
  c.halves = false;
  c.weights.reset();
  c.codes8.reset();
  c.codes16.reset();
  c.table.clear();
  if (c.codesFile >= 0) ::close(c.codesFile);
  c.codesFile = -1;
  c.fileHalves = false;
}

// The cache of the dat's weights, emptied when it was for another field.
WeightCache& cacheOf(NolkDat* dat) {
  WeightCache* cache = dat->weightCache;
  if (!cache) cache = dat->weightCache = new WeightCache;
  if (cache->lookedAt != dat->weightField) {
    emptyCache(*cache);
    cache->lookedAt = dat->weightField;
    cache->distinctOver = 0;
    cache->over16 = cache->fileFailed = false;
  }
  return *cache;
}

// All `length` bytes at `at` of the engine's own file; false on an error or at the file's end.
bool readAll(int fd, uint8_t* into, int64_t length, int64_t at) {
  return fylo2::readAllAt(fd, into, long(length), off_t(at)) == length;
}

int openScratch() {
  const char* name = fylo2::wffulltempname(nullptr, 1);
  if (!name) return -1;
  const int fd = ::open(name, O_RDWR | O_CLOEXEC);
  ::unlink(name);
  return fd;
}

// The codes written so far (`records` of them, half a byte each) spread to a byte each in a new
// file; its descriptor, or -1 (the old one closed either way).
int widenFile(int fd, int64_t records) {
  const int wide = scratchOpener();
  constexpr int64_t kStep = int64_t(1) << 20;  // records at a time
  std::vector<uint8_t> halves(size_t{kStep / 2}), bytes(size_t{kStep});
  for (int64_t from = 0; wide >= 0 && from < records; from += kStep) {
    const int64_t n = std::min(kStep, records - from);
    if (!readAll(fd, halves.data(), (n + 1) / 2, from / 2)) {
      ::close(wide);
      ::close(fd);
      return -1;
    }
    widenHalves(halves.data(), n, bytes.data());
    if (!fylo2::writeAllAt(wide, bytes.data(), long(n), off_t(from))) {
      ::close(wide);
      ::close(fd);
      return -1;
    }
  }
  ::close(fd);
  return wide;
}

// Writes the codes of all `records` weights of the field to a new file of the engine's own, in
// one pass over the .AUX: half a byte each while there are at most 16 distinct weights, then a
// byte each (the file written so far is widened). False when there are more than 256 distinct
// weights, or the .AUX or the file fails (a full disk): the cache then holds no file.
bool writeCodesFile(WeightCache& c, const WeightFile& file, int32_t records) {
  int fd = scratchOpener();
  if (fd < 0) return false;
  Distinct distinct(256);
  bool halves = true;
  constexpr int32_t kPiece = 1 << 13;  // 64 KB of weights at a time
  constexpr int32_t kFlush = 1 << 20;  // records whose codes are written together
  std::vector<double> piece(size_t(std::min(records, kPiece)));
  std::vector<uint8_t> pending;  // codes of records [pendingFrom, from), in the file's form
  pending.reserve(size_t(kFlush));
  int64_t pendingFrom = 0;
  auto flush = [&](int64_t to) {
    const int64_t bytes = halves ? (to - pendingFrom + 1) / 2 : to - pendingFrom;
    const bool ok = fylo2::writeAllAt(fd, pending.data(), long(bytes), off_t(halves ? pendingFrom / 2 : pendingFrom));
    pending.clear();
    pendingFrom = to;
    return ok;
  };
  bool ok = true;
  for (int32_t from = 0; ok && from < records; from += kPiece) {
    const int32_t count = std::min(kPiece, records - from);
    if (file.read(from, count, piece.data()) != count) {
      ok = false;
      break;
    }
    for (int32_t k = 0; k < count; ++k) {
      const int code = distinct.codeOf(std::bit_cast<uint64_t>(piece[size_t(k)]));
      if (code < 0) {
        c.distinctOver = 1;
        ok = false;
        break;
      }
      const int64_t r = int64_t(from) + k;
      if (code > 15 && halves) {
        // The 17th distinct weight: the codes so far take a byte each, in a new file.
        c.over16 = true;
        std::vector<uint8_t> wide(size_t(r - pendingFrom));
        widenHalves(pending.data(), r - pendingFrom, wide.data());
        pending.swap(wide);
        pending.reserve(size_t(kFlush));
        halves = false;
        fd = widenFile(fd, pendingFrom);
        if (fd < 0) {
          ok = false;
          break;
        }
      }
      if (!halves) pending.push_back(uint8_t(code));
      else if ((r - pendingFrom) & 1) pending.back() = uint8_t(pending.back() | code << 4);
      else pending.push_back(uint8_t(code));
    }
    // Pieces start at even records, so half-byte codes are written in whole bytes.
    if (ok && (int64_t(pending.size()) >= (halves ? kFlush / 2 : kFlush) || from + count == records))
      ok = flush(int64_t(from) + count);
  }
  if (!ok) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  c.codesFile = fd;
  c.fileHalves = halves;
  c.table = std::move(distinct.table());
  c.field = c.lookedAt;
  return true;
}

}  // namespace

ScratchOpener scratchOpener = openScratch;

const WeightCache* weightsInMemory(NolkDat* dat, const WeightFile& file) {
  const int32_t records = mapRecords(dat);
  const int64_t room = dat->set->ext->budget->weightsRoom();
  if (records <= 0 || halfCodeBytes(records) > room) return nullptr;
  WeightCache* cache = &cacheOf(dat);
  MemoryBudget& budget = *dat->set->ext->budget;
  auto bytesOf = [&] { return cache->halves ? halfCodeBytes(records) : int64_t(records) * cache->width; };
  if (cache->field == dat->weightField && cache->width > 0) {
    if (bytesOf() > room) return nullptr;
    budget.weightsHold(bytesOf());
    return cache;
  }
  // Codes on disk are there because they did not fit.
  if (cache->field == dat->weightField && cache->codesFile >= 0) return nullptr;
  if (records > room && cache->over16) return nullptr;
  emptyCache(*cache);
  if (!file.holds(records)) return nullptr;
  const int widest = int64_t(records) * 2 <= room ? 2 : 1;
  if (cache->distinctOver >= widest || !readCodes(*cache, file, records, widest, room)) {
    if (int64_t(records) * 8 > room) return nullptr;
    BigArray<double> weights{size_t(records)};
    if (!weights || file.read(0, records, weights.get()) != records) return nullptr;
    cache->weights = std::move(weights);
    cache->width = 8;
  }
  cache->field = dat->weightField;
  budget.weightsHold(bytesOf());
  return cache;
}

int32_t windowPages(const NolkDat* dat) {
  const int64_t pageWeights = int64_t(pageRecords(isV1(dat->set))) * 8;
  return int32_t(std::clamp<int64_t>(dat->set->ext->budget->limit / 4 / pageWeights, 1, INT32_MAX));
}

WeightCache* weightsOnDisk(NolkDat* dat, const WeightFile& file) {
  const int32_t records = mapRecords(dat);
  if (records <= 0) return nullptr;
  WeightCache& cache = cacheOf(dat);
  // What a window of the codes takes in memory.
  auto held = [&] {
    const int64_t window = int64_t(windowPages(dat)) * pageRecords(isV1(dat->set));
    dat->set->ext->budget->weightsHold(cache.fileHalves ? window / 2 + 1 : window);
    return &cache;
  };
  if (cache.field == dat->weightField && cache.codesFile >= 0) return held();
  if (cache.fileFailed || cache.distinctOver >= 1 || !file.holds(records)) return nullptr;
  emptyCache(cache);
  if (writeCodesFile(cache, file, records)) return held();
  cache.fileFailed = cache.distinctOver == 0;
  return nullptr;
}

bool DiskWeights::loadCodes(int64_t from, int32_t count) {
  const bool halves = codes_->fileHalves;
  if (halves && (from & 1)) return false;
  const int64_t bytes = halves ? (int64_t(count) + 1) / 2 : count;
  if (bytes_.size() < size_t(bytes)) bytes_.resize(size_t(bytes));
  if (!readAll(codes_->codesFile, bytes_.data(), bytes, halves ? from / 2 : from)) return false;
  // Every code must name a weight of the table.
  const size_t distinct = codes_->table.size();
  const uint8_t* b = bytes_.data();
  uint8_t highest = 0;
  if (halves) {
    const int64_t whole = count / 2;  // bytes both of whose halves are records of the run
    for (int64_t k = 0; k < whole; ++k) highest = std::max(highest, uint8_t(std::max(b[k] & 15, b[k] >> 4)));
    if (count & 1) highest = std::max(highest, uint8_t(b[whole] & 15));
  } else {
    for (int64_t k = 0; k < bytes; ++k) highest = std::max(highest, b[k]);
  }
  return highest < distinct;
}

void DiskWeights::drop() {
  if (!codes_) return;
  emptyCache(*codes_);
  codes_->fileFailed = true;
  codes_ = nullptr;
}

const WeightCache* HeldWeights(NolkDat* dat) {
  const WeightCache* c = dat ? dat->weightCache : nullptr;
  if (!c || dat->weightField < 0 || c->field != dat->weightField || c->width == 0) return nullptr;
  return c;
}

bool ChosenWeightsHeld(NolkDat* dat) {
  WeightFile file;
  return dat && dat->weightField >= 0 && file.find(dat) && file.holds(mapRecords(dat));
}

bool ReadChosenWeights(NolkDat* dat, int64_t first, int32_t count, double* out) {
  WeightFile file;
  return file.find(dat) && file.read(first, count, out) == count;
}

WeightCache::~WeightCache() {
  if (codesFile >= 0) ::close(codesFile);
}

}  // namespace nolk
