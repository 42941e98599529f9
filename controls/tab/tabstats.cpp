// Statistics: the numbers of a statistic's field (kept between builds within the set's memory
// budget, read whole when no pass reads them), the mean, sum, minimum, maximum or number of the
// records of a condition computed by the engine in batches, and a statistic's cell, which shows
// the unavailable mark, never 0, when it uses no record.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <unordered_set>

#include "prompt.h"
#include "set/readfail.h"
#include "tabrunner.h"

namespace tabctl::build {

namespace {

// A number in a note, thousands set apart, to `decimals` places.
std::string noteNumber(double v, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
  std::string text = buffer;
  const size_t point = std::min(text.find('.'), text.size());
  const size_t first = text[0] == '-' ? 1 : 0;
  for (size_t at = point; at > first + 3; at -= 3) text.insert(at - 3, ",");
  return text;
}

// The places of a mask's first section after its decimal point, as a count shown in it has.
int placesOf(const std::string& mask) {
  int places = 0;
  bool after = false, quoted = false;
  for (char c : mask) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == ';') break;
    if (c == '.') after = true;
    else if (after && (c == '0' || c == '#')) ++places;
  }
  return places;
}

const char* statisticWord(int statistic) {
  static const char* const words[] = {"", "mean", "sum", "min", "max", "n"};
  return statistic >= 1 && statistic <= 5 ? words[statistic] : "";
}

}  // namespace

// What a statistic's cell computes: its field and its condition.
std::string Runner::statPrefix(const Leaf& l) {
  return std::to_string(l.field) + "[" + std::to_string(l.subscript) + "]\x1f";
}

Tab::State::Numbers* Runner::column(int16_t field, int16_t subscript, std::string& failed) {
  const auto key = std::make_pair(field, subscript);
  used.insert(key);
  Tab::State::Numbers* partly = nullptr;  // an entry a pass was to read, to be read whole
  if (auto it = s.numbers.find(key); it != s.numbers.end()) {
    if (!it->second.filling && !it->second.unread) return &it->second;
    partly = &it->second;
    partly->filling.reset();
    partly->values.clear();
    partly->unread = true;
  }
  Tab::State::Numbers kept;
  auto goOn = [this] {
    s.counting();
    return !s.stop;
  };
  if (!fieldValues(s.dat, field, subscript, kept.values, failed, goOn)) {
    if (failed.empty()) return nullptr;  // stopped
    s.buildError = "The table is incomplete: " + failed;
    s.stop = true;
    return nullptr;
  }
  // Numbers this build does not use make room for it.
  size_t held = bytesOf(kept);
  for (auto it = s.numbers.begin(); it != s.numbers.end();) {
    held += bytesOf(it->second);
    if (held > s.keptLimit() && !used.count(it->first)) {
      held -= bytesOf(it->second);
      it = s.numbers.erase(it);
    } else {
      ++it;
    }
  }
  if (partly) {
    partly->values = std::move(kept.values);
    partly->unread = false;
    return partly;
  }
  return &s.numbers.emplace(key, std::move(kept)).first->second;
}

// After the build: no more numbers kept than the limit allows.
void Runner::keepNumbers() {
  size_t held = 0;
  for (auto it = s.numbers.begin(); it != s.numbers.end();) {
    held += bytesOf(it->second);
    // Numbers a pass did not read whole are not kept.
    if (held > s.keptLimit() || it->second.filling || it->second.unread) {
      held -= bytesOf(it->second);
      it = s.numbers.erase(it);
    } else {
      ++it;
    }
  }
}

// The statistics of the field of `l` over a condition's records: from the cache, else computed
// by the engine with those the cells after the one being built will ask for.
Runner::Stats Runner::stat(const Leaf& l, const std::string& cond) {
  const std::string prefix = statPrefix(l), key = prefix + keyOf(cond);
  if (auto it = statCache.find(key); it != statCache.end()) return it->second;
  Stats none;
  if (s.stop && s.buildError.empty()) {
    none.refused = true;
    return none;
  }
  const Tab::State::Numbers* numbers = column(l, none.failed);
  const NumberArray* values = numbers ? &numbers->values : nullptr;
  if (!values) {
    none.refused = true;
    return none;
  }
  std::vector<std::string> batch = {key};
  std::unordered_set<std::string> inBatch = {key};
  if (st_) {
    const int64_t ncols = int64_t(st_->cols.paths.size()), end = combos_ * ncols;
    std::vector<std::string> needs[3];
    for (int64_t at = cellAt_; at < end && at < cellAt_ + int64_t(kLookAhead) && batch.size() < kBatch; ++at) {
      Cell cell = rowCell(at / ncols);
      cell.paths.back() = &st_->cols.paths[size_t(at % ncols)];
      for (auto& n : needs) n.clear();
      foresee(cell, *dims_, needs);
      for (const std::string& k : needs[2])
        if (k.compare(0, prefix.size(), prefix) == 0 && !statCache.count(k) && inBatch.insert(k).second)
          batch.push_back(k);
    }
  }
  std::vector<const char*> texts;
  for (const std::string& k : batch) texts.push_back(k.c_str() + prefix.size());
  std::vector<NolkCellStats> got(batch.size());
  std::string failed;
  s.counting();
  {
    prompt::QuietScope quiet;
    NOLKClearReadFailure();
    const int done = values->narrow() ? NOLKQueryStatBatchNarrow(s.dat, int32_t(texts.size()), texts.data(),
                                                                 values->narrow(), values->decimals(),
                                                                 int32_t(values->size()), got.data())
                                      : NOLKQueryStatBatch(s.dat, int32_t(texts.size()), texts.data(), values->data(),
                                                           int32_t(values->size()), got.data());
    if (!done)
      failed = quiet.swallowed().empty() ? "the engine computed nothing." : quiet.swallowed().back().text;
  }
  if (*NOLKReadFailure()) {
    s.buildError = "The table is incomplete: " + std::string(NOLKReadFailure()) + " could not be read.";
    s.stop = true;
  }
  for (size_t k = 0; k < batch.size(); ++k) {
    Stats one;
    if (!failed.empty()) {
      one.refused = true;
      one.failed = failed;
    } else if (got[k].used < 0) {
      one.refused = true;
    } else {
      one.v = got[k];
    }
    statCache.emplace(batch[k], std::move(one));
  }
  return statCache[key];
}

// A statistic's cell: the mean, sum, minimum, maximum or number of the records used (those whose
// field states a number other than its missing code). A cell that uses no record has no mean,
// sum, minimum or maximum: it shows the unavailable mark, never 0.
Runner::Outcome Runner::statisticCell(int32_t r, int32_t c, const Cell& cell, Place P) {
  Outcome o;
  const Leaf& l = leaf((*cell.paths[size_t(P.dim)])[size_t(P.pos)]);
  // A category that meets none of the records of a code in the cell leaves no record to use.
  bool none = false;
  const std::vector<const Item*> items = itemsOf(cell, &none);
  std::optional<Stats> crossedStats = none ? std::nullopt : crossStat(items, l);
  const Stats st = none ? Stats{} : crossedStats ? *crossedStats : stat(l, countKey(cell, {}).text);
  if (s.stop && s.buildError.empty()) return o;
  ++s.cellsDone;
  if (!st.failed.empty()) {
    markNotCounted(r, c, st.failed, o);
    return o;
  }
  const NolkCellStats& v = st.v;
  o.zero = st.refused || v.used == 0 || v.weights == 0;
  bool unavailable = st.refused || (l.statistic != TABLE_STAT_N && v.used == 0);
  double value = 0;
  switch (l.statistic) {
    case TABLE_STAT_MEAN:
      if (v.weights == 0) unavailable = true;
      else value = v.weighted / v.weights;
      break;
    case TABLE_STAT_SUM: value = v.weighted; break;
    case TABLE_STAT_MIN: value = v.least; break;
    case TABLE_STAT_MAX: value = v.greatest; break;
    default: value = v.used; break;
  }
  // An infinite weight leaves no mean or sum, as it leaves no count.
  if (!std::isfinite(value)) unavailable = true;
  if (unavailable) {
    o.unavailable = true;
    o.mark = kDU;
    s.text(r, c, ids[kDU], "r");
    return o;
  }
  if (l.statistic == TABLE_STAT_N && v.used == 0 && !ids[kQZ].empty()) {
    o.mark = kQZ;
    s.number(r, c, 0, "\"" + ids[kQZ] + "\"");
    return o;
  }
  s.number(r, c, value, maskFor(cell, Kind::Statistic, P));
  return o;
}

// A mean, sum, minimum or maximum uses only the records that state its field, while the counts
// beside it take in every record: when some records counted do not state the field, a note under
// the table says how many do, over all the records the table counts (weighted where a weight is
// chosen). One note a field, naming its statistics in the statement.
std::vector<std::string> Runner::statisticNotes(const Statement& st) {
  struct Field {
    const Leaf* leaf;
    std::vector<std::string> words;
  };
  std::vector<Field> fields;
  auto take = [&](const Dimension& d) {
    for (const Path& p : d.paths)
      for (const Item& it : p) {
        const Leaf& l = leaf(it);
        if (l.kind != Kind::Statistic || l.statistic == TABLE_STAT_N) continue;
        const std::string word = std::string(statisticWord(l.statistic)) + "(" + l.name + ")";
        auto same = std::find_if(fields.begin(), fields.end(), [&](const Field& f) {
          return f.leaf->field == l.field && f.leaf->subscript == l.subscript;
        });
        if (same == fields.end()) fields.push_back({&l, {word}});
        else if (std::find(same->words.begin(), same->words.end(), word) == same->words.end()) same->words.push_back(word);
      }
  };
  for (const Dimension& d : st.pages) take(d);
  take(st.rows);
  take(st.cols);

  std::vector<std::string> lines;
  const std::string all = selection.empty() ? std::string() : selectionPart;
  for (const Field& f : fields) {
    const std::string key = selection + '\x1f' + weight + '\x1f' + std::to_string(f.leaf->field) + ':' +
                            std::to_string(f.leaf->subscript);
    Counts counted;
    Stats used;
    if (auto kept = s.noteTotals.find(key); kept != s.noteTotals.end()) {
      counted.n = kept->second.n;
      counted.num = kept->second.num;
      used.v = kept->second.v;
    } else {
      // Every record selected, crossed by a pass where one may take it (on every core, the numbers
      // and weights held), else counted one by one. (The statement is the pass's to look ahead in,
      // with no cell left to look at.)
      const Statement* before = std::exchange(st_, &st);
      const int64_t combos = std::exchange(combos_, 0);
      const std::optional<Counts> crossedCount = crossCount(nullptr, 0);
      const std::optional<Stats> crossedStats = crossStat({}, *f.leaf);
      st_ = before;
      combos_ = combos;
      counted = crossedCount ? *crossedCount : count(0, all);
      used = crossedStats ? *crossedStats : stat(*f.leaf, all);
      if (counted.refused || used.refused || !counted.failed.empty() || !used.failed.empty()) continue;
      if (!s.stop) s.noteTotals[key] = Tab::State::NoteTotals{counted.n, counted.num, used.v};
    }
    // An infinite weight leaves the records' number alone to tell.
    const bool weighted = !weight.empty() && std::isfinite(used.v.weights) && std::isfinite(counted.num);
    // Weighted, the numbers are shown as the table shows its counts.
    const int places = weighted ? placesOf(masks[0]) : 0;
    if (double(used.v.used) >= counted.n) continue;  // every record counted states the field
    std::string line;
    for (size_t k = 0; k < f.words.size(); ++k)
      line += (k == 0 ? "" : k + 1 == f.words.size() ? " and " : ", ") + f.words[k];
    line += f.words.size() == 1 ? " uses" : " use";
    line += " only the records that state " + f.leaf->name + ": " +
            noteNumber(weighted ? used.v.weights : double(used.v.used), places) + " of the " +
            noteNumber(weighted ? counted.num : counted.n, places) + " counted";
    if (weighted)
      line += ", weighted (" + noteNumber(used.v.used, 0) + " of " + noteNumber(counted.n, 0) + " records)";
    lines.push_back(line + ".");
  }
  return lines;
}

}  // namespace tabctl::build
