// Selection by a field's numbers: a comparison or range on a numeric field that the value index
// does not hold is answered by reading the field's text in every record as a number, the one way
// a record's number is read everywhere (fundo2::fieldNumber: the field's implied decimals, a fixed
// real's trailing blanks as zeros). The field's missing code is a code like any other here: a
// record holding it is compared as the number it states, and what the selection takes in of such
// records is told afterwards (MissingTaken). The records are read in runs on the one pass's crew,
// each run's numbers in their records' places, so a selection is the same on any number of threads.
//
// A field's numbers are kept with the dat for the next selection while the set's memory budget
// has room for them (they share the quarter that the cross counts' kept numberings take); else
// they are read for the one condition and let go. Codes are read as the value index reads them
// (storedForm), so that a field selects the same records whether or not it is key.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "fieldnumber.h"
#include "index/index.h"
#include "maps/maps.h"
#include "records/recordrun.h"
#include "select/query.h"
#include "select/select.h"
#include "tables/crew.h"
#include "threads.h"

namespace nolk {

namespace {

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// A field's numbers, record r's at [r - 1]; NaN where its text states none. The room is taken as
// the one pass takes its areas (in huge pages where the system has them) and not filled
// beforehand: the threads that read the numbers write every one, and are the first to touch its
// pages (fresh memory filled on one thread first would cost that thread a fault for each 4 KB).
struct Numbers {
  tables::Area<double> at;
  size_t size = 0;
  const double* data() const { return at.data(); }
};

// One occurrence's numbers of a field.
struct FieldNumbers {
  int16_t field = -1, subscript = 0;
  Numbers values;
  int64_t bytes = 0;  // as the set's memory budget counts them
};

}  // namespace

// What the selection language keeps with a dat: the numbers of the fields it read, and what the
// last selection of each result slot took in of records holding a compared field's missing code.
struct SelectKept {
  std::vector<std::unique_ptr<FieldNumbers>> numbers;
  std::shared_ptr<MemoryBudget> budget;  // the set's, which counts what `numbers` take
  std::vector<MissingTaken> taken[2];
  ~SelectKept() {
    for (const auto& n : numbers)
      if (budget) budget->numbered -= n->bytes;
  }
};

void freeSelectKept(SelectKept* kept) { delete kept; }

namespace {

SelectKept& keptOf(NolkDat* dat) {
  if (!dat->selectKept) {
    dat->selectKept = new SelectKept;
    dat->selectKept->budget = dat->set->ext->budget;
  }
  return *dat->selectKept;
}

// Where one occurrence of a field lies in the records and how its text reads.
struct Place {
  size_t from = 0, length = 0;
  fundo2::NumberRule rule;
};

Place placeOf(NolkDat* dat, int16_t field, int16_t subscript) {
  Place p;
  int32_t start = NOLKIthFieldStart(dat, field);
  for (int16_t i = 0, n = int16_t(NOLKLayOutCount(dat)); i < n; ++i)
    if (NOLKIthLayOutFieldI(dat, i) == field && (subscript == 0 || NOLKIthLayOutSubscript(dat, i) == subscript)) {
      start = NOLKIthLayOutStart(dat, i);
      break;
    }
  p.from = size_t(std::max<int32_t>(start - 1, 0));
  p.length = size_t(std::max<int16_t>(NOLKIthFieldLen(dat, field), 0));
  const bool real = NOLKIthFieldType(dat, field) == 3;
  p.rule.implied = real ? NOLKIthFieldImplied(dat, field) : 0;
  p.rule.fixed = real && NOLKIthFieldFixedB(dat, field) != 0;
  return p;
}

// A record's number of the field from its bytes up to the field's end (`have` of them before its
// terminator): a variable-length record ends where its text does, and a field past it is blanks.
inline double numberIn(const char* record, size_t have, const Place& p) {
  if (p.from >= have) return kNone;
  return fundo2::fieldNumber(std::string_view(record + p.from, std::min(have, p.from + p.length) - p.from), p.rule);
}

// Records a run read by one of the crew's threads: a multiple of a variable-length or compressed
// block's 20 records, so that each run starts where reading front to back starts a block.
constexpr int32_t kRun = 20 * 512;

// Reads the numbers in runs of kRun records side by side on the one pass's crew (every core the
// pass may use), each run's numbers written where its records' belong: the same numbers whatever
// thread reads which run. Each record's bytes are read from its start to the field's end, so that
// a terminator before the field's end reads as it does one record at a time. False when a run
// cannot be read so (a record the reader would complain of, a field past the record length):
// the caller then reads every record one at a time, which says why.
bool readRunsOnCrew(NolkDat* dat, const Place& p, int32_t records, Numbers& out) {
  const size_t end = p.from + p.length;
  if (p.length == 0 || records <= 0 || end > size_t(std::max<int16_t>(NOLKDatRecLen(dat), 0))) return false;
  const int32_t runs = int32_t((int64_t(records) + kRun - 1) / kRun);
  const int threads = int(std::clamp<int64_t>(fundo2::passThreads(), 1, runs));
  auto job = [&](int, int32_t j) {
    const int32_t first = j * kRun + 1, n = std::min(kRun, records - first + 1);
    char* texts = nullptr;
    try {
      texts = runTexts(size_t(n) * end);
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (!recordRun(dat, first, n, 0, int32_t(end), texts)) return false;
    double* to = out.at.data() + (first - 1);
    for (int32_t k = 0; k < n; ++k) {
      const char* record = texts + size_t(k) * end;
      to[k] = numberIn(record, strnlen(record, end), p);
    }
    return true;
  };
  tables::Crew* crew = tables::datCrew(dat, threads);
  if (!crew) {
    for (int32_t j = 0; j < runs; ++j)
      if (!job(0, j)) return false;
    return true;
  }
  return crew->run(runs, job, [] { return true; }, threads);
}

// Reads occurrence `subscript` (1 for a field that does not repeat) of the field in every record.
// False after a warning when a record cannot be read or memory is short.
bool readNumbers(NolkDat* dat, int16_t field, int16_t subscript, Numbers& out) {
  const Place p = placeOf(dat, field, subscript);
  const int32_t records = std::max<int32_t>(mapRecords(dat), 0);
  out.size = 0;
  if (!out.at.reserve(size_t(records) + 1, true)) {
    fundo2::w(0, fundo2::loadstat(module(), 2304));
    return false;
  }
  out.size = size_t(records);
  if (readRunsOnCrew(dat, p, records, out)) return true;
  // Reading on one record at a time loads the blocks that reading front to back loads.
  forgetBlock(dat);
  const size_t end = p.from + p.length;
  for (int32_t r = 1; r <= records; ++r) {
    const char* record = NOLKDatRecordAZ(dat, r);
    if (!record) return false;  // the reader has said why
    out.at.data()[r - 1] = numberIn(record, strnlen(record, end), p);
  }
  return true;
}

// The numbers of one occurrence, kept or read anew into `own`; null after a warning.
const Numbers* numbersOf(NolkDat* dat, int16_t field, int16_t subscript, Numbers& own) {
  SelectKept& kept = keptOf(dat);
  for (const auto& n : kept.numbers)
    if (n->field == field && n->subscript == subscript) return &n->values;
  if (!readNumbers(dat, field, subscript, own)) return nullptr;
  const int64_t bytes = int64_t(own.size * sizeof(double));
  MemoryBudget* budget = kept.budget.get();
  if (!budget || budget->numbered + bytes > budget->limit / 4) return &own;
  auto n = std::make_unique<FieldNumbers>();
  n->field = field;
  n->subscript = subscript;
  n->values = std::move(own);
  n->bytes = bytes;
  budget->numbered += bytes;
  kept.numbers.push_back(std::move(n));
  return &kept.numbers.back()->values;
}

// A code's number as the value index reads it for the field; false when it has none of the
// field's type (it then meets no comparison).
bool codeNumber(const uint8_t* record, const std::string& code, double& out) {
  uint8_t value[16] = {};
  if (!storedForm(record, code.c_str(), value)) return false;
  Entry e;
  std::memcpy(e.value, value, sizeof value);
  out = record[36] == 2 ? double(e.longValue()) : e.doubleValue();
  return out == out;
}

// What one occurrence's number meets of a test by its own: the codes (several for "="), at or
// above, above, or the range.
struct Test {
  enum Kind { Equal, AtLeast, Above, Between } kind = Equal;
  std::vector<double> codes;  // Between: its two bounds
  bool holds(double x) const {
    switch (kind) {
      case Equal:
        for (double c : codes)
          if (x == c) return true;
        return false;
      case AtLeast: return !codes.empty() && x >= codes[0];
      case Above: return !codes.empty() && x > codes[0];
      case Between: return codes.size() == 2 && x >= codes[0] && x <= codes[1];
    }
    return false;
  }
};

// Sets bit r % 32 of words[r / 32] for each record index r in [from, to) (from a multiple of 32)
// whose number meets the test, a word at a time, with the test's kind chosen once.
void meetWords(const Test& t, const double* x, size_t from, size_t to, uint32_t* words) {
  auto fill = [&](auto holds) {
    for (size_t base = from; base < to; base += 32) {
      uint32_t word = 0;
      const size_t end = std::min(to, base + 32);
      for (size_t r = base; r < end; ++r) word |= uint32_t(holds(x[r])) << (r - base);
      words[base / 32] |= word;
    }
  };
  if (t.kind == Test::Equal && t.codes.size() == 1) {
    const double c = t.codes[0];
    fill([c](double v) { return v == c; });
  } else if (t.kind == Test::AtLeast && !t.codes.empty()) {
    const double c = t.codes[0];
    fill([c](double v) { return v >= c; });
  } else if (t.kind == Test::Above && !t.codes.empty()) {
    const double c = t.codes[0];
    fill([c](double v) { return v > c; });
  } else if (t.kind == Test::Between && t.codes.size() == 2) {
    const double a = t.codes[0], b = t.codes[1];
    fill([a, b](double v) { return v >= a && v <= b; });
  } else if (t.kind == Test::Equal && t.codes.size() > 1) {
    fill([&t](double v) { return t.holds(v); });
  }
}

// Records a job of the crew tests at a time (a multiple of 32).
constexpr size_t kTestRecords = size_t(1) << 16;

// Or-s into `met` the records whose number meets the test, stretches of records side by side on
// the one pass's crew, each writing its own words: the same bits on any number of threads.
void meetAll(NolkDat* dat, const Test& t, const Numbers& numbers, std::vector<uint32_t>& met) {
  const size_t n = numbers.size;
  const int32_t jobs = int32_t((n + kTestRecords - 1) / kTestRecords);
  auto job = [&](int, int32_t j) {
    const size_t from = size_t(j) * kTestRecords;
    meetWords(t, numbers.data(), from, std::min(n, from + kTestRecords), met.data());
    return true;
  };
  const int threads = int(std::clamp<int64_t>(fundo2::passThreads(), 1, std::max(jobs, 1)));
  tables::Crew* crew = tables::datCrew(dat, threads);
  if (crew && crew->run(jobs, job, [] { return true; }, threads)) return;
  for (int32_t j = 0; j < jobs; ++j) job(0, j);
}

}  // namespace

int SelectByNumbers(NolkDat* dat, int16_t field, int16_t subscript, NumberStep step,
                    const std::vector<CodeItem>& codes, const std::vector<CodeItem>* codes2, MapResult& out) {
  out = MapResult{};
  const uint8_t* record = fieldRecord(dat, field);
  if (!record || !NewResult(dat, out)) return 0;
  // "<", "<=", "!=" and "!:" select what their opposite leaves, as the walks of the index do.
  Test test;
  bool opposite = false;
  switch (step) {
    case NumberStep::Equal: test.kind = Test::Equal; break;
    case NumberStep::NotEqual: test.kind = Test::Equal, opposite = true; break;
    case NumberStep::AtLeast: test.kind = Test::AtLeast; break;
    case NumberStep::Above: test.kind = Test::Above; break;
    case NumberStep::Below: test.kind = Test::AtLeast, opposite = true; break;
    case NumberStep::AtMost: test.kind = Test::Above, opposite = true; break;
    case NumberStep::Within: test.kind = Test::Between; break;
    case NumberStep::Outside: test.kind = Test::Between, opposite = true; break;
  }
  double x = 0;
  for (const CodeItem& c : codes)
    if (codeNumber(record, c.text, x)) test.codes.push_back(x);
  if (test.kind == Test::Between) {
    // A bound without a value bounds nothing: nothing lies between.
    const bool both = test.codes.size() == 1 && codes2 && !codes2->empty() && codeNumber(record, (*codes2)[0].text, x);
    if (both) test.codes.push_back(x);
    else test.codes.clear();
  }
  // A repeating field named without a subscript meets the test when one of its occurrences does:
  // bit r % 32 of word r / 32 is set for record index r where one does.
  const int occurrences = subscript == 0 && record[46] != 0 ? record[46] + 1 : 1;
  const PageSpan within = recordSpan(dat);
  const int32_t records = std::max<int32_t>(mapRecords(dat), 0);
  std::vector<uint32_t> met(size_t(records) / 32 + 1, 0);
  Numbers own;
  for (int k = 1; k <= occurrences; ++k) {
    const Numbers* numbers = numbersOf(dat, field, occurrences > 1 ? int16_t(k) : subscript, own);
    if (!numbers) {
      out = MapResult{};
      return 0;
    }
    meetAll(dat, test, *numbers, met);
  }
  // The result a page at a time: each page's bits from the words of its records that meet the test
  // (or, for the opposite, do not), given with their first, last and count at once; a page none
  // meets stays empty as laid out.
  NolkMapFile* map = out.file;
  const int32_t perPage = pageRecords(map->v1), words = perPage / 32;
  const int32_t from = std::max<int32_t>(within.first, 1), to = std::min(records, within.last);
  std::array<uint32_t, kPageWords> bits{};
  int32_t count = 0;
  for (int32_t k = 1; int64_t(k - 1) * perPage < int64_t(to); ++k) {
    const int32_t first = (k - 1) * perPage;  // record index of the page's first bit
    if (first + perPage < from) continue;
    uint32_t any = 0;
    for (int32_t w = 0; w < words; ++w) {
      const int32_t r = first + w * 32;  // record index of the word's first bit
      uint32_t word = r < records ? met[size_t(r / 32)] : 0;
      if (opposite) word = ~word;
      // Only records within the dat's span: record index i is record i + 1.
      if (r + 1 < from || r + 32 > to)
        for (int32_t b = 0; b < 32 && word; ++b)
          if (r + b + 1 < from || r + b + 1 > to) word &= ~(uint32_t(1) << b);
      bits[size_t(w)] = word;
      any |= word;
    }
    if (!any) continue;
    map->base = out.base;
    map->page = k;
    const int i = fetchSlot(map);
    if (i < 0) {
      fundo2::w(0, fundo2::loadstat(module(), 33));
      out = MapResult{};
      return 0;
    }
    const PageRef page = slotPage(map, i);
    CopyBits(page, bits.data());
    count += page.setCount();
    map->cache.slots[i].dirty = true;
  }
  out.count = count;
  return 1;
}

int SelectMissingCode(NolkDat* dat, int16_t field, int16_t subscript, bool key, MapResult& out) {
  out = MapResult{};
  const char* code = NOLKIthFieldMissingB(dat, field) ? NOLKIthFieldMissingValue(dat, field) : nullptr;
  if (!code) return 0;
  const std::string trimmed(fundo2::trimmed(std::string_view(code)));
  if (trimmed.empty()) return 0;
  if (key) return SelectExact(dat, field, subscript, trimmed.c_str(), out);
  return SelectByNumbers(dat, field, subscript, NumberStep::Equal, {CodeItem{0, 0, trimmed}}, nullptr, out);
}

void NoteMissingTaken(NolkDat* dat, int slot, std::vector<MissingTaken> taken) {
  if (!dat || (slot != 0 && slot != 1) || (taken.empty() && !dat->selectKept)) return;
  keptOf(dat).taken[slot] = std::move(taken);
}

const std::vector<MissingTaken>* MissingTakenOf(NolkDat* dat, int slot) {
  if (!dat || !dat->selectKept || (slot != 0 && slot != 1)) return nullptr;
  return &dat->selectKept->taken[slot];
}

}  // namespace nolk
