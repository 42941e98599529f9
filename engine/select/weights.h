// Inside the room: where the chosen weights of a dat are read from for a weighted count. The .AUX
// holds them as doubles; a count that will read them again holds them in memory (as codes into a
// table of their distinct values where there are few, bit for bit the same doubles), or, when not
// even the codes fit, writes their codes once to a file of the engine's own and reads that a
// window at a time. Every form gives the same doubles as the .AUX; a form that cannot be had (no
// room in the memory budget, too many distinct weights, a full disk, a damaged file of codes)
// falls back to the next, ending with the .AUX itself.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "select/query.h"
#include "select/selected.h"

namespace nolk {

// Where the chosen weights of a dat lie: the .AUX, the offset of record 1's weight and the file's
// length. False (after message 2305) when the dat has no such weights.
struct WeightFile {
  fylo2::File* aux = nullptr;
  int64_t offset = 0, length = 0;
  bool open(NolkDat* dat) {
    if (find(dat)) return true;
    fundo2::w(0, fundo2::loadstat(module(), 2305));
    return false;
  }
  // The same without the message.
  bool find(NolkDat* dat) {
    const uint8_t* field = fieldRecord(dat, dat->weightField);
    aux = dat->set->ext->aux;
    if (!field || !aux) return false;
    offset = get32(field + 28);
    length = fylo2::wfilelength(aux);
    return true;
  }
  // Whether the .AUX holds the weights of all `records`.
  bool holds(int32_t records) const {
    return offset >= 0 && offset + int64_t(records) * 8 <= length;
  }
  // The weights of `count` records from record index `first` (from 0), as many as the file holds
  // (the others 0); the number read.
  int32_t read(int64_t first, int32_t count, double* out) const {
    const int64_t at = offset + first * 8;
    const int64_t have = std::clamp<int64_t>(length - at, 0, int64_t(count) * 8) / 8;
    if (have > 0 && !readLong(aux, at, out, have * 8)) return 0;
    if constexpr (std::endian::native != std::endian::little) {
      for (int64_t k = 0; k < have; ++k) {
        uint64_t bits = 0;
        const auto* b = reinterpret_cast<const uint8_t*>(out + k);
        for (int i = 0; i < 8; ++i) bits |= uint64_t(b[i]) << (8 * i);
        out[k] = std::bit_cast<double>(bits);
      }
    }
    return int32_t(have);
  }
};

// The chosen weight of every record, held in memory (read once): as codes while their distinct
// values are few enough (a fraction of the memory to take from the system and fill, which costs
// more than reading the weights), else as the doubles read straight into place. Null when they
// take more than the weights' share of the set's memory budget in every form that holds them
// exactly, or the .AUX does not hold them all.
const WeightCache* weightsInMemory(NolkDat* dat, const WeightFile& file);

// The cache holding the codes of the dat's weights in a file of the engine's own, written now
// when they are not yet; null when they have more than 256 distinct values, or the file could not
// be written or has been found damaged (the weights are then read from the .AUX).
WeightCache* weightsOnDisk(NolkDat* dat, const WeightFile& file);

// The map pages whose weights a window of a batch of counts holds: a quarter of the memory
// budget's worth, at least one page.
int32_t windowPages(const NolkDat* dat);

// Weights read from disk a run of records at a time: the codes of the dat's file of codes when it
// has one, checked as they are read, else the doubles of the .AUX (also when the file of codes
// turns out short or damaged: it is then dropped).
class DiskWeights {
 public:
  DiskWeights(const WeightFile& file, WeightCache* codes, MemoryBudget& budget)
      : file_(file), codes_(codes), budget_(budget) {}

  // Reads the weights of records [from, from + count) (record indexes from 0, `from` even); how
  // many of them it holds, from the first (a .AUX cut since the open holds fewer).
  int32_t load(int64_t from, int32_t count) {
    if (codes_ && loadCodes(from, count)) return count;
    drop();
    if (!reserve(count)) return 0;
    const int32_t got = file_.read(from, count, doubles_.get());
    // What a .AUX cut since the open no longer holds counts nothing.
    std::fill(doubles_.get() + got, doubles_.get() + count, 0.0);
    return got;
  }

  // Room for `count` weights read as doubles, when no file of codes is read; false when memory is
  // short.
  bool reserve(int32_t count) {
    if (codes_ || doubles_.size() >= size_t(count)) return true;
    budget_.weightsHold(int64_t(count) * 8);
    doubles_ = BigArray<double>(size_t(count));
    return bool(doubles_);
  }

  // Adds the weights of the loaded records at[0..n) (relative to record base from the first
  // loaded) to `sum` in order; true when one of them is -1.0.
  bool add(int64_t base, const int32_t* at, int32_t n, double& sum) const {
    if (codes_) return addWeights(CodeView{bytes_.data(), codes_->fileHalves, codes_->table.data()}, base, at, n, sum);
    return addWeights(doubles_.get(), base, at, n, sum);
  }

 private:
  // Reads the codes of records [from, from + count) from the file of codes: false when they cannot
  // be read or one of them names no weight of the table.
  bool loadCodes(int64_t from, int32_t count);
  // The file of codes is no longer used by anyone: the weights come from the .AUX.
  void drop();

  const WeightFile& file_;
  WeightCache* codes_;
  MemoryBudget& budget_;
  std::vector<uint8_t> bytes_;
  BigArray<double> doubles_;
};

}  // namespace nolk
