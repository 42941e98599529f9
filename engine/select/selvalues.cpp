// Selection of records by field values, answered from the value index without reading a record:
// each comparison finds its entries among those of one field and subscript (contiguous and in
// value order) and adds each entry's records (a single record, a record map of the set's .MAP
// united page by page, or a record list of the .AUX) into a new result in the current slot.
//
// Version 2 keeps every entry in the .idr. Version 1 keeps a Few field's entries in the .IDF, each
// leading to a record map, and the others in the .IDR, where a value with several records has a
// count entry and a location entry side by side, in either order.
//
// Everything taken from the files is checked before use: a damaged index, an entry pair that
// does not match, a record list or map outside its file give the routine's warning and 0, never
// the end of the process. Record numbers outside the dat are never set.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "index/index.h"
#include "maps/maps.h"
#include "select/select.h"

namespace nolk {

namespace {

constexpr uint8_t kFixed = 0x08, kFew = 0x40;

// A routine's messages: index lookup failed (version 2 and version-1 Few fields; other version-1
// fields), a record list or map could not be read, an entry pair that does not match.
struct Ids {
  int lookup, lookupIdr, list, pair;
};
constexpr Ids kExactIds{1344, 1376, 1392, 1424}, kRangeIds{1456, 1488, 1504, 1536},
    kAboveIds{1568, 1600, 1616, 1648}, kAtMostIds{1680, 1712, 1728, 1760},
    kBelowIds{1792, 1824, 1840, 1872};

enum class Failure { Lookup, List, Pair };

// One run of a routine.
struct Run {
  NolkDat* dat = nullptr;
  Ids ids{};
  IndexFile* index = nullptr;
  uint8_t field[kFieldSize] = {};
  Entry key;         // index number, item, subscript, type; the value when it has one
  bool hasValue = false;
  int errors = 0;    // the index's damage reports before the run
  bool haveLast = false;
  Entry last;        // the value added last, so that a value met twice is added once
  MapResult* out = nullptr;
  // The bits found so far, page by page of the pages the dat's maps cover (`span`): the entries
  // of a walk spread over every page, and holding their bits here writes each page of the result
  // once, at the end, however few pages the map file's cache holds. The memory is kept from run to
  // run (a run often takes more than the C library gives back to the system at once, so it would
  // be taken and faulted in anew every time) and is all zeros between runs: a run clears the pages
  // it touched when it ends. One a thread, for threads that select side by side.
  static std::vector<uint32_t>& arena() {
    thread_local std::vector<uint32_t> bits;
    return bits;
  }
  std::vector<uint8_t> touched;  // by page of the span
  // The record maps found (their bases in the set's map file), which never pass through the
  // arena: at the end each page of the result is made from the same page of every map and the
  // arena's, read once (the common case of a key whose values keep maps).
  std::vector<int32_t> maps;
  // With `into` the run lays out no result of its own: its records are and-ed into that result,
  // as SelectAnd of it with the run's result would leave it; `found` counts the run's records.
  MapResult* into = nullptr;
  int64_t found = 0;
  int32_t perPage = 0;
  PageSpan span{}, within{};  // the pages and the records that the dat's maps cover now

  Run() = default;
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() {
    for (size_t k = 0; k < touched.size(); ++k)
      if (touched[k]) std::fill_n(arena().begin() + ptrdiff_t(k) * (perPage / 32), perPage / 32, 0u);
  }
  bool holds(int32_t k) const { return touched[size_t(k - span.first)] != 0; }
  // The bits of page k (a page of the span); null when memory runs out.
  uint32_t* bitsOf(int32_t k) {
    const size_t words = size_t(perPage / 32), at = size_t(k - span.first) * words;
    if (arena().size() < at + words) {
      try {
        arena().resize(touched.size() * words, 0u);
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
    }
    touched[size_t(k - span.first)] = 1;
    return arena().data() + at;
  }
  // The page that took the last record: the records of a list or value mostly share a page
  // with the one before, so the page is found without a division for each.
  uint32_t* pageBits = nullptr;
  int32_t pageFirst = 0, pageEnd = 0;  // record numbers from 0: [pageFirst, pageEnd)

  // Record r, when it lies in the dat (and in the window of pages that a count covers).
  bool add(int32_t r) {
    if (r < within.first || r > within.last) return true;
    const int32_t at = r - 1;
    if (at < pageFirst || at >= pageEnd || !pageBits) {
      const int32_t k = at / perPage;
      pageBits = bitsOf(k + 1);
      if (!pageBits) return false;
      pageFirst = k * perPage;
      pageEnd = pageFirst + perPage;
    }
    const int32_t b = at - pageFirst;
    pageBits[b >> 5] |= 1u << (b & 31);
    return true;
  }

  bool v1() const { return isV1(dat->set); }
  bool repeats() const { return field[46] != 0; }

  // Reports a failure with the routine's message; the result is then empty.
  int fail(Failure kind) {
    int id = ids.lookup;
    if (v1() && index && index->kind == IndexKind::Idr)
      id = kind == Failure::Lookup ? ids.lookupIdr : kind == Failure::List ? ids.list : ids.pair;
    else if (v1() && kind != Failure::Lookup)
      id = kind == Failure::List ? ids.list : ids.pair;
    fundo2::w(0, fundo2::loadstat(module(), id));
    *out = MapResult{};
    return 0;
  }

  bool damaged() const { return index->errors != errors; }

  // Whether an entry belongs to the condition's field and subscript.
  bool inRun(const Entry& e) const {
    return e.indexNumber == key.indexNumber && e.itemNumber == key.itemNumber &&
           e.subscript == key.subscript && e.type == key.type;
  }
};

// Prepares a run: the field's record and index file, the key and a new result. False after a
// warning (or, without result maps, without one).
bool start(Run& run, NolkDat* dat, int16_t field, int16_t subscript, const char* code,
           const Ids& ids, MapResult& out) {
  out = MapResult{};
  run.out = &out;
  run.dat = dat;
  run.ids = ids;
  if (!dat || !dat->set || !dat->set->ext) return false;
  const uint8_t* record = fieldRecord(dat, field);
  if (!record || subscript < 0 || subscript > 255) return run.fail(Failure::Lookup);
  std::memcpy(run.field, record, kFieldSize);
  const bool few = (run.field[44] & kFew) != 0;
  run.index = setIndexFile(dat->set, run.v1() && !few ? 1 : 0);
  if (!run.index) return run.fail(Failure::Lookup);
  run.errors = run.index->errors;
  run.key.indexNumber = get16(dat->record + 48);
  run.key.itemNumber = int16_t(field + 1);
  run.key.type = run.field[36];
  run.key.typed = 1;
  run.key.subscript = uint8_t(subscript);
  run.hasValue = code && storedForm(run.field, code, run.key.value);
  if (!run.into && !NewResult(dat, out)) return false;
  run.perPage = pageRecords(run.v1());
  run.span = pageSpan(dat);
  run.within = recordSpan(dat);
  run.touched.assign(size_t(std::max(0, run.span.last - run.span.first + 1)), 0);
  return true;
}

// Adds the records of a list in the .AUX: `count` record numbers at `offset`.
bool addList(Run& run, int32_t offset, int32_t count) {
  fylo2::File* aux = run.dat->set->ext->aux;
  if (!aux || count < 1 || offset < 0 || int64_t(offset) + 4 * int64_t(count) > fylo2::wfilelength(aux))
    return false;
  uint8_t bytes[4096];
  for (int32_t done = 0; done < count;) {
    int32_t n = std::min<int32_t>(count - done, 1024);
    if (!readAt(aux, int64_t(offset) + 4 * int64_t(done), bytes, 4 * n)) return false;
    for (int32_t k = 0; k < n; ++k)
      if (!run.add(get32(bytes + 4 * k))) return false;
    done += n;
  }
  return true;
}

// Whether the map at `base` lies wholly inside the set's map file.
bool mapFits(const NolkMapFile* map, int32_t base, int32_t pages) {
  const int64_t page = map->v1 ? kStoredPageBytes1 : kPageBytes2;
  const int64_t stride = map->v1 && map->writable ? kPageBytes1 : page;
  if (base < 0 || base % stride != 0) return false;
  if (map->compressed) return (base / page + pages) * 4 <= fylo2::wfilelength(map->file);
  return base + pages * stride <= fylo2::wfilelength(map->file);
}

// Adds the record map at `base` of the set's map file, taken page by page when the run ends.
bool addMap(Run& run, int32_t base) {
  NolkMapFile* maps = run.dat->set->ext->maps;
  if (!maps || !mapFits(maps, base, mapPages(run.dat))) return false;
  run.maps.push_back(base);
  return true;
}

// Where the walk stands, so that a look at an entry's neighbours can be undone.
struct Place {
  std::array<IndexFile::Level, kLevelsV2> path;
  int depth;
  int64_t steps;
};
Place placeOf(const IndexFile& f) { return {f.path, f.depth, f.steps}; }
void restore(IndexFile& f, const Place& p) {
  f.path = p.path;
  f.depth = p.depth;
  f.steps = p.steps;
}

// Adds the records of the value of entry `e`, on which the walk stands; the walk stands there
// again afterwards. False after the routine's warning.
bool addValue(Run& run, const Entry& e) {
  if (run.haveLast && compareKeys(e, run.last, run.index->kind) == 0) return true;
  run.haveLast = true;
  run.last = e;
  if (run.index->kind != IndexKind::Idr || (e.flags & 1)) {
    bool ok;
    if (run.index->kind == IndexKind::Idf || (e.flags & 8 && !(e.flags & 1)))
      ok = addMap(run, e.location);
    else if (e.flags & 1)
      ok = run.add(e.location);
    else
      ok = addList(run, e.location, e.count);
    return ok || run.fail(Failure::List);
  }
  // A version-1 .IDR value of several records: the entry and the one after it are its count and
  // location entries, or else the one before it and the entry.
  const Place here = placeOf(*run.index);
  Entry a = e, b;
  bool paired = walkNext(*run.index, b) && pairCheck(a, b) == 0;
  restore(*run.index, here);
  if (!paired) {
    Entry before;
    b = e;
    paired = walkPrev(*run.index, before) && pairCheck(before, b) == 0;
    if (paired) a = before;
    restore(*run.index, here);
  }
  if (!paired) return run.fail(e.flags & 8 ? Failure::Pair : Failure::List);
  // a is the count entry, b the location entry.
  bool ok = b.flags & 8 ? addMap(run, b.location) : addList(run, b.location, a.count);
  return ok || run.fail(Failure::List);
}

// Makes page k of the run's own result in `page` (a page of memory outside every cache, with the
// highest valid bit the page would have): from the arena's and the maps' same page, with first,
// last and count; all clear when there is nothing on the page. False when a map's page cannot be
// read.
bool makePage(Run& run, int32_t k, const PageRef& page) {
  NolkMapFile* maps = run.dat->set->ext->maps;
  const bool inArena = run.holds(k);
  const size_t sources = run.maps.size() + (inArena ? 1 : 0);
  if (sources == 0) {
    std::memset(page.bits(), 0, size_t(page.records() / 8));
    page.setSetCount(0);
    return true;
  }
  size_t taken = 0;
  auto take = [&](const uint32_t* bits) {
    ++taken;
    if (sources == 1) CopyBits(page, bits);
    else if (taken == 1) SetBits(page, bits);
    else if (taken < sources) OrBits(page, bits);
    else UniteBits(page, bits);
  };
  if (k < run.span.last)
    for (int32_t base : run.maps) prefetchPage(maps, base, k + 1);
  if (inArena) take(run.bitsOf(k));
  for (int32_t base : run.maps) {
    maps->base = base;
    maps->page = k;
    uint32_t* from = fetchPage(maps);
    if (!from) return false;
    take(PageRef{from, maps->v1}.bits());
  }
  return true;
}

// Ends a run: the bits found go into the result's pages, each page's first, last and count made
// from them. Each page of the result is made in one pass from the same page of the arena (when it
// holds records of that page) and of every map found. A page keeps its own highest valid bit, so a
// damaged map adds nothing beyond it.
int finishInto(Run& run);

int finish(Run& run) {
  if (run.damaged()) return run.fail(Failure::Lookup);
  if (run.into) return finishInto(run);
  NolkMapFile* map = run.out->file;
  int32_t count = 0;
  for (int32_t k = run.span.first; k <= run.span.last; ++k) {
    if (run.maps.empty() && !run.holds(k)) continue;
    // The result's page first: taking it may take a page of the set's maps' cache, whose pages
    // are then fetched one at a time and used at once.
    map->base = run.out->base;
    map->page = k;
    int i = fetchSlot(map);
    if (i < 0) return run.fail(Failure::List);
    PageRef p = slotPage(map, i);
    if (!makePage(run, k, p)) return run.fail(Failure::List);
    count += p.setCount();
    map->cache.slots[i].dirty = true;
  }
  run.out->count = count;
  return 1;
}

// Ends a run whose records go into another result: each of its pages is and-ed with the page the
// run would have made, page by page as MapAndInto does (a page empty in both stays empty), so that
// the run's own result is never laid out, written and read again.
int finishInto(Run& run) {
  MapResult& into = *run.into;
  NolkMapFile* map = into.file;
  const int32_t pages = mapPages(run.dat), records = mapRecords(run.dat);
  std::array<uint32_t, kPageWords> scratch{};
  const PageRef made{scratch.data(), map->v1};
  int32_t count = 0;
  for (int32_t k = run.span.first; k <= run.span.last; ++k) {
    const bool nothing = run.maps.empty() && !run.holds(k);
    if (nothing && emptyPage(map, into.base, k) != PageForm::Stored) {
      setEmptyPage(map, into.base, k, PageForm::Computed);
      continue;
    }
    map->base = into.base;
    map->page = k;
    const int i = fetchSlot(map);
    if (i < 0) return run.fail(Failure::List);
    // The highest valid bit of the run's own page, as a result laid out for the dat has it.
    made.setHighest(k < pages ? run.perPage - 1 : (records - 1) % run.perPage);
    if (!makePage(run, k, made)) return run.fail(Failure::List);
    run.found += made.setCount();
    const PageRef t = slotPage(map, i);
    CombinePage(kAnd, t, t, made);
    count += t.setCount();
    map->cache.slots[i].dirty = true;
  }
  into.count = count;
  return 1;
}

// Walks forward from the code (the equal entry, or the next greater one) while the entries belong
// to the field and, with `to`, are not above it; `skipEqual` passes over entries equal to the code.
int walkUp(Run& run, const Entry* to, bool skipEqual) {
  if (!run.hasValue) return finish(run);
  Entry e;
  bool greater = false;
  int found = seek(*run.index, run.key, e, &greater);
  if (!found && !greater) return finish(run);
  do {
    if (!run.inRun(e) || (to && compareKeys(e, *to, run.index->kind) > 0)) break;
    if (skipEqual && compareKeys(e, run.key, run.index->kind) == 0) continue;
    if (!addValue(run, e)) return 0;
  } while (walkNext(*run.index, e));
  return finish(run);
}

// Walks backward from the code: from the equal entry (with `withEqual`) or the next smaller one,
// while the entries belong to the field.
int walkDown(Run& run, bool withEqual) {
  if (!run.hasValue) return finish(run);
  Entry e;
  bool greater = false;
  int found = seek(*run.index, run.key, e, &greater);
  if (!(found && withEqual) && !walkPrev(*run.index, e)) return finish(run);
  do {
    if (!run.inRun(e)) break;
    if (!withEqual && compareKeys(e, run.key, run.index->kind) == 0) continue;
    if (!addValue(run, e)) return 0;
  } while (walkPrev(*run.index, e));
  return finish(run);
}

// Wildcard (kind 1) or regular expression (kind 2) over every value of the field.
int walkPattern(Run& run, const char* code, int kind) {
  if (run.field[36] != 1 || !code) return finish(run);
  const std::string lowered = fundo2::lower(code);
  Entry first = run.key;
  first.setText("");
  Entry e;
  bool greater = false;
  if (!seek(*run.index, first, e, &greater) && !greater) return finish(run);
  do {
    if (!run.inRun(e)) break;
    char text[17] = {};
    std::memcpy(text, e.value, 16);
    // Both sides in lower case: the language lower-cases a string code, and stored values are
    // often upper case.
    fundo2::memlwr(text, 16);
    bool match = kind == 2 ? fundo2::lstregexp(lowered.c_str(), text) == 0
                           : fundo2::striwcrd(lowered.c_str(), text) == 0;
    if (match && !addValue(run, e)) return 0;
  } while (walkNext(*run.index, e));
  return finish(run);
}

}  // namespace

namespace {

int exact(Run& run, NolkDat* dat, int16_t field, int16_t subscript, const char* code, MapResult& out) {
  if (!start(run, dat, field, subscript, code, kExactIds, out)) return 0;
  Entry e;
  if (run.hasValue && seek(*run.index, run.key, e) == 1 && !addValue(run, e)) return 0;
  return finish(run);
}

}  // namespace

int SelectExact(NolkDat* dat, int16_t field, int16_t subscript, const char* code, MapResult& out) {
  Run run;
  return exact(run, dat, field, subscript, code, out);
}

int SelectExactAnd(NolkDat* dat, int16_t field, int16_t subscript, const char* code, MapResult& left) {
  Run run;
  run.into = &left;
  MapResult own;
  const int ok = exact(run, dat, field, subscript, code, own);
  // As the language takes an exact value that selects nothing for an empty result.
  if (!ok || run.found == 0) left = MapResult{};
  return ok;
}

int SelectWildcard(NolkDat* dat, int16_t field, int16_t subscript, const char* code,
                   MapResult& out) {
  Run run;
  if (!start(run, dat, field, subscript, nullptr, kExactIds, out)) return 0;
  return walkPattern(run, code, 1);
}

int SelectRegExp(NolkDat* dat, int16_t field, int16_t subscript, const char* code,
                 MapResult& out) {
  Run run;
  if (!start(run, dat, field, subscript, nullptr, kExactIds, out)) return 0;
  return walkPattern(run, code, 2);
}

namespace {

int range(NolkDat* dat, int16_t field, int16_t subscript, const char* code, const char* code2,
          const Ids& ids, MapResult& out, MapResult* into = nullptr) {
  Run run;
  run.into = into;
  if (!start(run, dat, field, subscript, code, ids, out)) return 0;
  if (!code2) return walkUp(run, nullptr, false);
  Entry to = run.key;
  // A second code without a value of the field's type bounds nothing: nothing is selected.
  if (!storedForm(run.field, code2, to.value)) return finish(run);
  return walkUp(run, &to, false);
}

int above(NolkDat* dat, int16_t field, int16_t subscript, const char* code, const Ids& ids,
          MapResult& out) {
  Run run;
  if (!start(run, dat, field, subscript, code, ids, out)) return 0;
  return walkUp(run, nullptr, true);
}

// At most (with the equal value) and below: on a field that does not repeat the complement of
// above and of at-or-above; on a repeating field a walk down the index.
int downward(NolkDat* dat, int16_t field, int16_t subscript, const char* code, bool withEqual,
             const Ids& ids, MapResult& out) {
  const uint8_t* record = dat ? fieldRecord(dat, field) : nullptr;
  if (record && record[46] == 0) {
    int ok = withEqual ? above(dat, field, subscript, code, ids, out)
                       : range(dat, field, subscript, code, nullptr, ids, out);
    return ok && SelectComplement(dat, out, out);
  }
  Run run;
  if (!start(run, dat, field, subscript, code, ids, out)) return 0;
  return walkDown(run, withEqual);
}

}  // namespace

int SelectRange(NolkDat* dat, int16_t field, int16_t subscript, const char* code,
                const char* code2, MapResult& out) {
  return range(dat, field, subscript, code, code2, kRangeIds, out);
}

int SelectRangeAnd(NolkDat* dat, int16_t field, int16_t subscript, const char* code,
                   const char* code2, MapResult& left) {
  MapResult own;
  const int ok = range(dat, field, subscript, code, code2, kRangeIds, own, &left);
  if (!ok) left = MapResult{};
  return ok;
}

int SelectAbove(NolkDat* dat, int16_t field, int16_t subscript, const char* code, MapResult& out) {
  return above(dat, field, subscript, code, kAboveIds, out);
}

int SelectAtMost(NolkDat* dat, int16_t field, int16_t subscript, const char* code,
                 MapResult& out) {
  return downward(dat, field, subscript, code, true, kAtMostIds, out);
}

int SelectBelow(NolkDat* dat, int16_t field, int16_t subscript, const char* code, MapResult& out) {
  return downward(dat, field, subscript, code, false, kBelowIds, out);
}

int SelectNotEqual(NolkDat* dat, int16_t field, int16_t subscript, const char* code,
                   MapResult& out) {
  return SelectExact(dat, field, subscript, code, out) && SelectComplement(dat, out, out);
}

bool ExactRecords(NolkDat* dat, int16_t field, int16_t subscript, const char* code,
                  std::vector<int32_t>& records) {
  records.clear();
  ExactPlace place;
  if (!ExactPlaceOf(dat, field, subscript, code, place)) return false;
  if (place.kind == ExactPlace::None) return true;
  if (place.kind == ExactPlace::Map) return false;
  const PageSpan within = recordSpan(dat);
  auto keep = [&](int32_t r) {
    if (r >= within.first && r <= within.last) records.push_back(r);
  };
  if (place.kind == ExactPlace::Record) {
    keep(place.location);
    return true;
  }
  fylo2::File* aux = dat->set->ext->aux;
  uint8_t bytes[4096];
  for (int32_t done = 0; done < place.count;) {
    const int32_t n = std::min<int32_t>(place.count - done, 1024);
    if (!readAt(aux, int64_t(place.location) + 4 * int64_t(done), bytes, 4 * n)) return false;
    for (int32_t k = 0; k < n; ++k) keep(get32(bytes + 4 * k));
    done += n;
  }
  if (!std::is_sorted(records.begin(), records.end())) std::sort(records.begin(), records.end());
  records.erase(std::unique(records.begin(), records.end()), records.end());
  return true;
}

bool ExactPlaceOf(NolkDat* dat, int16_t field, int16_t subscript, const char* code, ExactPlace& out) {
  out = ExactPlace{};
  if (!dat || !dat->set || !dat->set->ext || !code || isV1(dat->set) || subscript < 0 || subscript > 255)
    return false;
  const uint8_t* record = fieldRecord(dat, field);
  if (!record) return false;
  IndexFile* index = setIndexFile(dat->set, 0);
  if (!index || index->kind != IndexKind::V2) return false;
  Entry key;
  key.indexNumber = get16(dat->record + 48);
  key.itemNumber = int16_t(field + 1);
  key.type = record[36];
  key.typed = 1;
  key.subscript = uint8_t(subscript);
  // A code without a value of the field's type selects nothing, as the exact walk finds.
  if (!storedForm(record, code, key.value)) return true;
  const int errors = index->errors;
  Entry e;
  const int found = seek(*index, key, e);
  if (index->errors != errors) return false;
  if (found != 1) return true;
  if (e.flags & 1) {
    out.kind = ExactPlace::Record;
    out.location = e.location;
    return true;
  }
  if (e.flags & 8) {
    // The map must lie in the set's map file, as the exact walk checks before it takes it.
    NolkMapFile* maps = dat->set->ext->maps;
    if (!maps || !mapFits(maps, e.location, mapPages(dat))) return false;
    out.kind = ExactPlace::Map;
    out.location = e.location;
    return true;
  }
  fylo2::File* aux = dat->set->ext->aux;
  if (!aux || e.count < 1 || e.location < 0 ||
      int64_t(e.location) + 4 * int64_t(e.count) > fylo2::wfilelength(aux))
    return false;
  out.kind = ExactPlace::List;
  out.location = e.location;
  out.count = e.count;
  return true;
}

CodeOrder::CodeOrder(NolkDat* dat, int16_t field, int16_t subscript) {
  if (!dat || !dat->set || !dat->set->ext || subscript < 0 || subscript > 255) return;
  record_ = fieldRecord(dat, field);
  if (!record_ || record_[36] > 3) return;
  const bool few = (record_[44] & kFew) != 0;
  const IndexFile* index = setIndexFile(dat->set, isV1(dat->set) && !few ? 1 : 0);
  if (!index) return;
  kind_ = int(index->kind);
  indexNumber_ = get16(dat->record + 48);
  field_ = field;
  subscript_ = uint8_t(subscript);
}

int CodeOrder::key(const char* code, Key& out) const {
  if (kind_ < 0 || !code) return -1;
  Entry e;
  if (!storedForm(record_, code, e.value)) return 0;
  if (record_[36] == 3 && e.doubleValue() != e.doubleValue()) return -1;
  std::memcpy(out.data(), e.value, out.size());
  return 1;
}

int CodeOrder::compare(const Key& a, const Key& b) const {
  // The keys as a run's start makes them, so they compare as its walk compares entries.
  Entry x;
  x.indexNumber = indexNumber_;
  x.itemNumber = int16_t(field_ + 1);
  x.type = record_[36];
  x.typed = 1;
  x.subscript = subscript_;
  Entry y = x;
  std::memcpy(x.value, a.data(), a.size());
  std::memcpy(y.value, b.data(), b.size());
  const int c = compareKeys(x, y, IndexKind(kind_));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace nolk
