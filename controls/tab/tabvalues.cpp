// The numbers a statistic takes from a numeric field: each record's value of the field (or of one
// occurrence of a repeating field), read from the record's text as the engine reads a code (a
// real's implied decimals applied, the trailing blanks of a fixed real read as zeros), with the
// field's missing code and the texts that state no number (blanks, letters) left out.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine.h"
#include "fieldnumber.h"
#include "fundo2.h"
#include "nolk32.h"
#include "prompt.h"
#include "set/readfail.h"
#include "records/recordrun.h"
#include "tabinternal.h"
#include "threads.h"

namespace tabctl {

bool keepNumbersNarrow = true;

namespace {

constexpr double kLeftOut = std::numeric_limits<double>::quiet_NaN();

// Bit k % 32 of word k / 32 of `bits` set for each of the n numbers that counts (is no NaN), whole
// words written (bits past n clear): a word at a time, which the compiler makes a few
// instructions for many numbers.
void countedBits(const double* v, int32_t n, uint32_t* bits) {
  const int32_t whole = n / 32;
  for (int32_t w = 0; w < whole; ++w, v += 32) {
    uint32_t word = 0;
    for (uint32_t b = 0; b < 32; ++b) word |= uint32_t(v[b] == v[b]) << b;
    bits[w] = word;
  }
  if (n % 32) {
    uint32_t word = 0;
    for (int32_t b = 0; b < n % 32; ++b) word |= uint32_t(v[b] == v[b]) << b;
    bits[whole] = word;
  }
}

// Where the numbers read go: doubles (`wide`) or four bytes each (`narrow`, under `scale`), and
// the bits of those that count unless `counted` is null.
struct Room {
  double* wide = nullptr;
  int32_t* narrow = nullptr;
  uint32_t* counted = nullptr;
  double scale = 1;
};

// Records a run: a multiple of a variable-length or compressed block's 20 records, so that runs
// start where reading front to back starts a block; a run's texts stay in the processor's cache
// while they are read as numbers.
constexpr int32_t kRun = 20 * 512;

// Bytes kept before and after the texts read as numbers, which the usual numbers' reading reads.
constexpr size_t kTextPad = 16;

// Reads the numbers of records 1 .. records into `out` in runs of kRun, a thread of the pass's
// threads taking the next run until none is left, each writing its runs' numbers where they
// belong; the calling thread reads runs too and asks `stopped` between them (and every 20 ms while
// it waits for the others). Numbers kept in four bytes are first read as doubles into the thread's
// own room: a run's number that does not fit sets `misfit`, after which no run is begun. The first
// record of the first run that could not be read (records + 1 when every run was read); 0 when
// stopped.
template <class Number, class Stopped>
int32_t readRuns(NolkDat* dat, int32_t records, int32_t from, int32_t width, const Room& out, const Number& number,
                 const Stopped& stopped, std::atomic<bool>& misfit) {
  const int32_t runs = int32_t((int64_t(records) + kRun - 1) / kRun);
  std::atomic<int32_t> next{0}, firstFailed{runs};
  std::atomic<bool> stop{false};
  // One run read and its numbers put in place, or noted as one that could not be read; `wide` is
  // room for a run's doubles where the numbers are kept in four bytes.
  auto readRun = [&](int32_t j, std::vector<char>& buffer, double* wide) {
    const int32_t first = j * kRun + 1, n = std::min(kRun, records - first + 1);
    char* const texts = buffer.data() + kTextPad;
    if (!nolk::recordRun(dat, first, n, from, width, texts)) {
      for (int32_t f = firstFailed.load(); j < f && !firstFailed.compare_exchange_weak(f, j);) {
      }
      return;
    }
    double* to = out.narrow ? wide : out.wide + (first - 1);
    for (int32_t k = 0; k < n; ++k) to[k] = number(texts + size_t(k) * size_t(width));
    if (out.counted) countedBits(to, n, out.counted + (first - 1) / 32);
    if (out.narrow && !fundo2::narrowNumbers(to, n, out.scale, out.narrow + (first - 1))) misfit = true;
  };
  const size_t wideRoom = out.narrow ? size_t(kRun) : 0;
  // The next run to read, or -1: none left, or runs after one that could not be read (those are
  // read one record at a time).
  auto take = [&] {
    if (stop.load(std::memory_order_relaxed) || misfit.load(std::memory_order_relaxed)) return -1;
    const int32_t j = next.fetch_add(1);
    return j < runs && j < firstFailed.load() ? j : -1;
  };
  const size_t runBytes = size_t(kRun) * size_t(width) + 2 * kTextPad;
  std::vector<char> texts;
  std::vector<double> wide;
  try {
    texts.resize(runBytes);
    wide.resize(wideRoom);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  std::mutex lock;
  std::condition_variable ended;
  int32_t working = 0;
  std::vector<std::thread> crew;
  const int32_t helpers = std::min(fundo2::passThreads(), runs) - 1;
  try {
    for (int32_t t = 0; t < helpers; ++t) {
      {
        std::lock_guard<std::mutex> hold(lock);
        ++working;
      }
      crew.emplace_back([&] {
        try {
          std::vector<char> texts(runBytes);
          std::vector<double> wide(wideRoom);
          for (int32_t j; (j = take()) >= 0;) readRun(j, texts, wide.data());
        } catch (const std::bad_alloc&) {
          // Its runs are left to the others.
        }
        std::lock_guard<std::mutex> hold(lock);
        --working;
        ended.notify_all();
      });
    }
  } catch (const std::system_error&) {
    // No more threads: the runs are read by those there are.
    std::lock_guard<std::mutex> hold(lock);
    working = int32_t(crew.size());
  }
  bool halted = false;
  for (int32_t j; !halted && (j = take()) >= 0;) {
    readRun(j, texts, wide.data());
    if (stopped()) halted = true;
  }
  if (halted) stop = true;
  std::unique_lock<std::mutex> hold(lock);
  while (working > 0) {
    ended.wait_for(hold, std::chrono::milliseconds(20));
    if (!halted && working > 0) {
      hold.unlock();
      if (stopped()) {
        halted = true;
        stop = true;
      }
      hold.lock();
    }
  }
  hold.unlock();
  for (std::thread& t : crew) t.join();
  if (halted) return 0;
  return firstFailed.load() < runs ? firstFailed.load() * kRun + 1 : records + 1;
}

// The number of a field's text of `length` bytes (kTextPad bytes readable before and after it),
// NaN where it states none or its number is the field's missing code.
double numberOf(const char* text, size_t length, const NumberRule& rule, double missing) {
  double x;
  if (!fundo2::usualFieldNumber(text, length, rule, x)) x = fieldNumber(std::string_view(text, length), rule);
  return x == missing ? kLeftOut : x;
}

// Where a field's text lies in the records and how it reads as a number.
struct FieldPlace {
  size_t from = 0, length = 0;  // its bytes in a record
  bool within = false;          // within the record length
  NumberRule rule;
  // The missing code, read as a code is (the blanks that pad it to the field's length are not
  // part of it): a record holding its number is left out (one that is no number is left out as
  // every text that states no number is).
  double missing = kLeftOut;

  FieldPlace(NolkDat* dat, int16_t field, int16_t subscript) {
    int32_t start = NOLKIthFieldStart(dat, field);
    for (int32_t i = 0, n = NOLKLayOutCount(dat); i < n; ++i)
      if (NOLKIthLayOutFieldI(dat, int16_t(i)) == field &&
          (subscript == 0 || NOLKIthLayOutSubscript(dat, int16_t(i)) == subscript)) {
        start = NOLKIthLayOutStart(dat, int16_t(i));
        break;
      }
    length = size_t(std::max<int32_t>(NOLKIthFieldLen(dat, field), 0));
    const int16_t type = NOLKIthFieldType(dat, field);
    rule.implied = type == 3 ? NOLKIthFieldImplied(dat, field) : 0;
    rule.fixed = type == 3 && NOLKIthFieldFixedB(dat, field) != 0;
    if (NOLKIthFieldMissingB(dat, field))
      if (const char* m = NOLKIthFieldMissingValue(dat, field)) missing = fundo2::missingNumber(m, rule.implied);
    from = size_t(std::max<int32_t>(start - 1, 0));
    within = from + length <= size_t(std::max<int16_t>(NOLKDatRecLen(dat), 0));
  }
  // The decimals of numbers kept in four bytes, or -1 where they are kept as doubles.
  int narrowDecimals() const {
    return keepNumbersNarrow && rule.implied >= 0 && rule.implied <= fundo2::kNarrowMostDecimals ? rule.implied : -1;
  }
  // The number of `text`, which has kTextPad bytes before it and after its field's bytes.
  double number(const char* text) const { return numberOf(text, length, rule, missing); }
};

// The numbers of the field into the room that room(records, decimals) gives (a Room: doubles, or
// with decimals from 0 to 9 four bytes each if it so chooses, and bits of those that count or
// null), every number written; after a failure or a stop, drop() empties it. Room for four bytes a
// number is asked for with a real's implied decimals where they are 0 to 9; should a number not
// fit, the field is read again into room for doubles (decimals -1).
template <class MakeRoom, class Drop>
bool readField(NolkDat* dat, int16_t field, int16_t subscript, const MakeRoom& room, const Drop& drop,
               std::string& failed, const std::function<bool()>& goOn) {
  failed.clear();
  const FieldPlace place(dat, field, subscript);
  const int32_t records = std::max<int32_t>(NOLKDatRecordCount(dat), 0);
  const size_t from = place.from, width = from + place.length;
  const bool within = place.within;
  prompt::QuietScope quiet;
  const size_t L = place.length;
  auto number = [&place](const char* text) { return place.number(text); };
  // Reading a large set's records takes seconds: the caller is asked now and then whether to go
  // on, so that a stop is heard at once.
  auto asked = std::chrono::steady_clock::now();
  auto stopped = [&] {
    if (!goOn || std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(20)) return false;
    asked = std::chrono::steady_clock::now();
    return !goOn();
  };
  for (int decimals = place.narrowDecimals();; decimals = -1) {
    const Room out = room(size_t(records), decimals);
    NOLKClearReadFailure();
    std::atomic<bool> misfit{false};
    // First the records are read in runs, side by side on the machine's cores, each run's field
    // texts read and then their numbers; what the runs cannot read as the reader gives the records
    // front to back (a damaged file, a field past the record length) is read below, one record at
    // a time from the first run that could not be read.
    int32_t plainFrom = 1;
    if (within && L > 0 && records > 0) {
      plainFrom = readRuns(dat, records, int32_t(from), int32_t(L), out, number, stopped, misfit);
      if (plainFrom == 0 && !misfit) {
        drop();
        return false;
      }
      // Reading on from a run's start loads its block as reading front to back would (a block held
      // from before may start elsewhere); a block that holds record 1 is the one reading from the
      // start uses.
      if (plainFrom > 1 && plainFrom <= records) nolk::forgetBlock(dat);
    }
    std::vector<char> bytes(L + 2 * kTextPad, ' ');
    char* const text = bytes.data() + kTextPad;
    for (int32_t r = plainFrom; r <= records && !misfit; ++r) {
      if ((r & 4095) == 0 && stopped()) {
        drop();
        return false;
      }
      const char* record = NOLKDatRecordAZ(dat, r);
      if (!record) {
        failed = *NOLKReadFailure() ? std::string(NOLKReadFailure()) + " could not be read."
                 : quiet.swallowed().empty() ? "record " + std::to_string(r) + " could not be read."
                                             : quiet.swallowed().back().text;
        drop();
        return false;
      }
      if (within) {
        std::memcpy(text, record + from, L);
      } else {
        // Every record the reader gives holds the record length's bytes (a variable-length one
        // padded with blanks); a field that reaches past them is taken up to the record's end.
        const size_t have = strnlen(record, width);
        std::memset(text, ' ', L);
        if (from < have) std::memcpy(text, record + from, have - from);
      }
      const double x = number(text);
      if (out.narrow) {
        if (!fundo2::narrowNumbers(&x, 1, out.scale, out.narrow + (r - 1))) misfit = true;
      } else {
        out.wide[size_t(r - 1)] = x;
      }
      // Runs start at a multiple of 32 records: so does the first record read here.
      if (out.counted) {
        uint32_t& word = out.counted[size_t(r - 1) / 32];
        if ((r - 1) % 32 == 0) word = 0;
        word |= uint32_t(x == x) << ((r - 1) % 32);
      }
    }
    if (!misfit) return true;
    // A number that four bytes do not hold: the field's numbers are read again, as doubles.
  }
}

// A field's numbers that the memory cannot hold end the build with why, not the program.
template <class MakeRoom, class Drop>
bool readFieldOrSayWhy(NolkDat* dat, int16_t field, int16_t subscript, const MakeRoom& room, const Drop& drop,
                       std::string& failed, const std::function<bool()>& goOn) {
  try {
    return readField(dat, field, subscript, room, drop, failed, goOn);
  } catch (const std::bad_alloc&) {
    drop();
    const char* name = NOLKIthFieldName(dat, field);
    failed = "there is not memory enough for the numbers of " + std::string(name ? name : "the field") + " in " +
             std::to_string(std::max<int32_t>(NOLKDatRecordCount(dat), 0)) + " records.";
    return false;
  }
}

}  // namespace

bool fieldValues(NolkDat* dat, int16_t field, int16_t subscript, std::vector<double>& out, std::string& failed,
                 const std::function<bool()>& goOn) {
  out.clear();
  auto room = [&](size_t records, int) {
    out.resize(records);
    return Room{out.data(), nullptr, nullptr};
  };
  return readFieldOrSayWhy(dat, field, subscript, room, [&] { out.clear(); }, failed, goOn);
}

bool fieldValues(NolkDat* dat, int16_t field, int16_t subscript, NumberArray& out, std::string& failed,
                 const std::function<bool()>& goOn) {
  out.clear();
  auto room = [&](size_t records, int decimals) {
    if (!out.allocate(records, decimals)) throw std::bad_alloc();
    const int d = out.decimals();
    return Room{out.data(), out.narrow(), out.counted(), d >= 0 ? fundo2::narrowScale(d) : 1.0};
  };
  return readFieldOrSayWhy(dat, field, subscript, room, [&] { out.clear(); }, failed, goOn);
}

NumberArray::NumberArray(NumberArray&& o) noexcept { *this = std::move(o); }

NumberArray& NumberArray::operator=(NumberArray&& o) noexcept {
  std::swap(values_, o.values_);
  std::swap(n_, o.n_);
  std::swap(decimals_, o.decimals_);
  return *this;
}

NumberArray::~NumberArray() { clear(); }

void NumberArray::clear() {
  nolk::bigFree(values_, bytes());
  values_ = nullptr;
  n_ = 0;
  decimals_ = -1;
}

bool NumberArray::allocate(size_t n, int decimals) {
  clear();
  if (n == 0) return true;
  const int d = decimals >= 0 && decimals <= fundo2::kNarrowMostDecimals ? decimals : -1;
  const size_t each = d < 0 ? sizeof(double) : sizeof(int32_t);
  // Not made present: the reading threads take the pages they write.
  void* p = nolk::bigAllocAsWritten(n * each + (n + 31) / 32 * sizeof(uint32_t));
  if (!p) return false;
  values_ = p;
  n_ = n;
  decimals_ = d;
  return true;
}

std::unique_ptr<PassNumbers> PassNumbers::start(NolkDat* dat, int16_t field, int16_t subscript) {
  // Runs of records of one length start anywhere; those of varying length or compressed start
  // only where a block of them does, which a pass's pages do not.
  if (!dat || NOLKDatIsVariableB(dat) || NOLKDatCompressedB(dat)) return nullptr;
  const FieldPlace place(dat, field, subscript);
  const int32_t records = std::max<int32_t>(NOLKDatRecordCount(dat), 0);
  if (!place.within || place.length == 0 || records == 0) return nullptr;
  auto p = std::make_unique<PassNumbers>();
  p->dat_ = dat;
  p->records_ = records;
  p->from_ = int32_t(place.from);
  p->width_ = int32_t(place.length);
  p->rule_ = place.rule;
  p->missing_ = place.missing;
  try {
    if (!p->values_.allocate(size_t(records), place.narrowDecimals())) return nullptr;
    const size_t words = (size_t(records) + 31) / 32;
    p->asked_ = std::make_unique<std::atomic<uint64_t>[]>((words + 63) / 64);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (p->values_.decimals() >= 0) {
    p->scale_ = fundo2::narrowScale(p->values_.decimals());
    // The missing code as four bytes keep it: the number of a record is the missing code's
    // exactly where their four bytes are the same (a zero of either sign is the other's).
    int32_t m;
    if (p->missing_ == 0) {
      p->missingNarrow_ = 0;
    } else if (p->missing_ == p->missing_ && fundo2::narrowNumber(p->missing_, p->scale_, m)) {
      p->missingNarrow_ = m;
    }
  }
  return p;
}

// The records a page's texts are read in at a time: each thread's room for them stays small (a
// few dozen kilobytes, little fresh memory to fault in on a first table) and in the processor's
// caches while their numbers are read.
constexpr int32_t kPieceRecords = 4096;

bool PassNumbers::page(int32_t first, int32_t count, const uint32_t* wanted, double* values, uint32_t* used) {
  if (first < 1 || count < 1 || (first - 1) % 32 != 0 || int64_t(first) - 1 + count > records_) return false;
  const size_t L = size_t(width_);
  const size_t bytes = size_t(std::min(count, kPieceRecords)) * L + 2 * kTextPad;
  char* texts = nullptr;
  try {
    // Each thread's room for a piece's texts, kept from page to page.
    texts = nolk::runTexts(bytes) + kTextPad;
  } catch (const std::bad_alloc&) {
    return false;
  }
  const size_t at = size_t(first - 1);
  int32_t* const narrow = values_.narrow();
  for (int32_t k = 0; k < count; k += kPieceRecords) {
    const int32_t n = std::min(kPieceRecords, count - k);
    if (!nolk::recordRun(dat_, first + k, n, from_, width_, texts)) return false;
    double* x = values + k;
    if (narrow && narrowPiece(texts, n, narrow + at + k)) {
      // The kept numbers give the pass its own, divided together.
      const int32_t* m = narrow + at + k;
      for (int32_t j = 0; j < n; ++j) x[j] = fundo2::wideNumber(m[j], scale_);
      continue;
    }
    for (int32_t j = 0; j < n; ++j) x[j] = numberOf(texts + size_t(j) * L, L, rule_, missing_);
    if (!narrow) {
      std::memcpy(values_.data() + at + size_t(k), x, size_t(n) * sizeof(double));
    } else if (!misfit_.load(std::memory_order_relaxed) && !fundo2::narrowNumbers(x, n, scale_, narrow + at + k)) {
      misfit_.store(true, std::memory_order_relaxed);
    }
  }
  uint32_t* counted = values_.counted() + at / 32;
  countedBits(values, count, counted);
  const int32_t words = (count + 31) / 32;
  for (int32_t w = 0; w < words; ++w) used[w] = wanted[w] & counted[w];
  markAsked(at / 32, size_t(words));
  return true;
}

bool PassNumbers::narrowPiece(const char* texts, int32_t n, int32_t* to) const {
  if (misfit_.load(std::memory_order_relaxed)) return false;
  const size_t L = size_t(width_);
  for (int32_t j = 0; j < n; ++j) {
    const char* text = texts + size_t(j) * L;
    int32_t m;
    if (fundo2::usualNarrowNumber(text, L, rule_, m)) {
      to[j] = m == missingNarrow_ ? fundo2::kNarrowLeftOut : m;
      continue;
    }
    // Any other text as every text is read; a number four bytes do not keep ends the kept
    // numbers, and the piece is read again for the pass as doubles.
    const double x = numberOf(text, L, rule_, missing_);
    m = fundo2::kNarrowLeftOut;
    if (x == x && !fundo2::narrowNumber(x, scale_, m)) return false;
    to[j] = m;
  }
  return true;
}

void PassNumbers::markAsked(size_t word, size_t words) {
  // Pages' words meet inside a word of these bits: each is set by an atomic or.
  while (words > 0) {
    const size_t bit = word % 64, take = std::min<size_t>(words, 64 - bit);
    const uint64_t mask = take == 64 ? ~uint64_t(0) : ((uint64_t(1) << take) - 1) << bit;
    asked_[word / 64].fetch_or(mask, std::memory_order_relaxed);
    word += take;
    words -= take;
  }
}

bool PassNumbers::finish(NumberArray& out) {
  const size_t words = (size_t(records_) + 31) / 32;
  for (size_t k = 0; k < words / 64; ++k)
    if (~asked_[k].load(std::memory_order_relaxed) != 0) return false;
  if (words % 64 != 0 && asked_[words / 64].load(std::memory_order_relaxed) != (uint64_t(1) << (words % 64)) - 1)
    return false;
  if (misfit_.load()) return false;
  out = std::move(values_);
  return true;
}

bool fieldRows(NolkDat* dat, const std::vector<int16_t>& fields, int32_t block,
               const std::function<void(int32_t, int32_t, int32_t, const double*)>& each,
               const std::function<bool()>& goOn, std::vector<NumberArray>* keep) {
  const int32_t records = NOLKDatRecordCount(dat);
  if (fields.empty() || records <= 0 || block <= 0) return true;
  if (keep && block % 32 != 0) return false;
  std::vector<FieldPlace> places;
  size_t from = SIZE_MAX, to = 0;
  for (int16_t f : fields) {
    places.emplace_back(dat, f, int16_t(0));
    if (!places.back().within) return false;
    from = std::min(from, places.back().from);
    to = std::max(to, places.back().from + places.back().length);
  }
  const int32_t width = int32_t(to - from);
  // The numbers of n records whose texts are at `texts`, numbers[k * fields + f] field f's of the
  // k-th of them.
  auto numbersOf = [&](const char* texts, int32_t n, double* numbers) {
    for (int32_t k = 0; k < n; ++k) {
      const char* text = texts + size_t(k) * size_t(width);
      for (size_t f = 0; f < places.size(); ++f)
        numbers[size_t(k) * fields.size() + f] = places[f].number(text + (places[f].from - from));
    }
  };
  auto readRun = [&](int32_t first, int32_t n, char* texts, double* numbers) {
    if (!nolk::recordRun(dat, first, n, int32_t(from), width, texts)) return false;
    numbersOf(texts, n, numbers);
    return true;
  };
  // Room for the numbers kept: four bytes each, under the fewest decimals that keep every number
  // of the first run to the bit (a number written with its decimal point has no implied decimals
  // to go by); should a later number not fit them, none is kept.
  std::atomic<bool> misfit{keep == nullptr};
  if (keep) {
    keep->clear();
    keep->resize(fields.size());
    const int32_t n = std::min(kRun, records);
    std::vector<char> buffer(size_t(n) * size_t(width) + 2 * kTextPad);
    std::vector<double> numbers(size_t(n) * fields.size());
    std::vector<double> column(static_cast<size_t>(n));
    std::vector<int32_t> narrow(static_cast<size_t>(n));
    if (!readRun(1, n, buffer.data() + kTextPad, numbers.data())) misfit = true;
    for (size_t f = 0; f < places.size() && !misfit; ++f) {
      for (int32_t k = 0; k < n; ++k) column[size_t(k)] = numbers[size_t(k) * fields.size() + f];
      int d = std::max(places[f].rule.implied, 0);
      while (d <= fundo2::kNarrowMostDecimals && !fundo2::narrowNumbers(column.data(), n, fundo2::narrowScale(d), narrow.data()))
        ++d;
      if (d > fundo2::kNarrowMostDecimals || !keepNumbersNarrow || !(*keep)[f].allocate(size_t(records), d)) misfit = true;
    }
  }
  // A run's numbers of each field into the room kept for them: runs start at a multiple of 32
  // records (blocks and runs are multiples of 32 records), so each run writes words of its own.
  auto keepRun = [&](int32_t first, int32_t n, const double* numbers, std::vector<double>& column) {
    const size_t F = places.size();
    column.resize(size_t(n));
    for (size_t f = 0; f < F && !misfit.load(std::memory_order_relaxed); ++f) {
      NumberArray& a = (*keep)[f];
      for (int32_t k = 0; k < n; ++k) column[size_t(k)] = numbers[size_t(k) * F + f];
      countedBits(column.data(), n, a.counted() + (first - 1) / 32);
      if (!fundo2::narrowNumbers(column.data(), n, fundo2::narrowScale(a.decimals()), a.narrow() + (first - 1)))
        misfit = true;
    }
  };
  const int32_t blocks = int32_t((int64_t(records) + block - 1) / block);
  std::atomic<int32_t> next{0};
  std::atomic<bool> failed{false}, stopped{false};
  // The calling thread asks whether to go on before each block it takes.
  // A run's records are given in pieces whose numbers stay in the processor's cache while they
  // are added and kept (a multiple of 32 records: each piece keeps words of bits of its own).
  constexpr int32_t kPiece = 256;
  auto work = [&](bool caller) {
    std::vector<char> buffer(size_t(kRun) * size_t(width) + 2 * kTextPad);
    std::vector<double> numbers(size_t(kPiece) * fields.size()), column;
    char* const texts = buffer.data() + kTextPad;
    for (int32_t b; !failed && !stopped && (b = next.fetch_add(1)) < blocks;) {
      if (caller && goOn && !goOn()) {
        stopped = true;
        break;
      }
      const int32_t end = int32_t(std::min<int64_t>(int64_t(b + 1) * block, records));
      for (int32_t first = b * block + 1; first <= end && !failed; first += kRun) {
        const int32_t n = std::min(kRun, end - first + 1);
        if (!nolk::recordRun(dat, first, n, int32_t(from), width, texts)) {
          failed = true;
          break;
        }
        for (int32_t at = 0; at < n; at += kPiece) {
          const int32_t m = std::min(kPiece, n - at);
          numbersOf(texts + size_t(at) * size_t(width), m, numbers.data());
          each(b, first + at, m, numbers.data());
          if (!misfit.load(std::memory_order_relaxed)) keepRun(first + at, m, numbers.data(), column);
        }
      }
    }
  };
  std::vector<std::thread> crew;
  const int32_t helpers = std::min(fundo2::passThreads(), blocks) - 1;
  for (int32_t t = 0; t < helpers; ++t) crew.emplace_back(work, false);
  work(true);
  for (std::thread& t : crew) t.join();
  if (keep && (misfit || failed || stopped)) keep->clear();
  return !failed && !stopped;
}

}  // namespace tabctl
