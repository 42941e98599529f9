// A detailed real field crossed with a recode of four ranges of the same field ("#+F,#+R"), built
// by the Tab control: every code of the field a row, its total and its four ranges the columns.
// Measured on the demo's households (HHINCOME, 8,000 records, about 7,500 codes) and on a dat of
// 1,000,000 records of 7,500 income codes. Beside each, the same cells counted in one plain
// pass over the same records: the records' text read with read() in pieces of 128 KiB, each
// record's code looked up in a hash table and its row's total and range counted, and the cells
// then handed over one by one, in the table's order, as the control hands its cells to a handler.
// Every cell of the control must equal the plain pass's.
//
// The two sides take turns, round after round, each timed by this process's processor time; the
// medians of the rounds count. The last line gives, for each set, the control's time over the
// plain pass's (goal: at most 5).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "automation.h"
#include "common.h"
#include "mkset.h"
#include "nolk32.h"
#include "prompt.h"
#include "ratio.h"
#include "tabctl.h"

namespace {

using namespace benchratio;

ScratchDir& scratch() {
  static ScratchDir dir("bench_rangecross");
  return dir;
}

// The four ranges, in cents, both ends included: the recode states them as the records hold them
// (the income's text is in cents, with two implied decimals).
constexpr std::array<std::array<int64_t, 2>, 4> kRanges = {
    {{0, 199999}, {200000, 499999}, {500000, 1499999}, {1500000, 999999999}}};

std::string recodeText(const char* field) {
  std::string text = std::string("#recode INCGRP \"Income group\"\r\n   on ") + field;
  const char* labels[] = {"Under 2,000", "2,000 to 4,999", "5,000 to 14,999", "15,000 and over"};
  for (size_t k = 0; k < kRanges.size(); ++k) {
    char piece[160];
    std::snprintf(piece, sizeof piece, "%s :%lld to %lld \"%s\"", k ? "," : "",
                  static_cast<long long>(kRanges[k][0]), static_cast<long long>(kRanges[k][1]), labels[k]);
    text += piece;
  }
  return text + ";\r\n";
}

// One set measured: its set file, the dat, the field, where the field stands in a record, and a
// file of the records' text, one line each.
struct Case {
  std::string name, setPath, dat, field, recodeFile, textFile;
  size_t start = 0, length = 0, lineLength = 0;
  int32_t records = 0;
  bool ok = false;
};

void writeText(Case& c, const std::function<std::string(int32_t)>& record) {
  c.textFile = scratch().path() + "/" + c.name + ".txt";
  std::ofstream out(c.textFile, std::ios::binary);
  for (int32_t n = 1; n <= c.records; ++n) out << record(n) << '\n';
  c.lineLength = record(1).size() + 1;
}

Case demoCase() {
  Case c;
  c.name = "demo";
  std::ifstream in(NOLK_DEMO_DESCRIPTION);
  std::stringstream text;
  text << in.rdbuf();
  mkset::Set set = mkset::parse(text.str());
  const std::string dir = scratch().path() + "/demo";
  c.setPath = mkset::write(set, dir).setPath;
  c.dat = "HOUSEHLD";
  c.field = "HHINCOME";
  for (const mkset::Dat& d : set.dats) {
    if (d.name != c.dat) continue;
    for (const mkset::Field& f : d.fields)
      if (f.name == c.field) c.start = size_t(f.start - 1), c.length = size_t(f.length);
    const std::vector<std::string>& records = *d.records;
    c.records = int32_t(records.size());
    writeText(c, [&](int32_t n) {
      std::string r = records[size_t(n - 1)];
      r.resize(size_t(d.recordLength ? d.recordLength : r.size()), ' ');
      return r;
    });
  }
  c.ok = !c.setPath.empty() && cacheAsReadFromDisk(dir) && c.length > 0;
  return c;
}

// 1,000,000 records "IIIIIIIRCCCCCCCCC": a record number, a region and an income in cents drawn
// from 7,500 codes (4.00 apart, from 0 to 29,996).
std::string millionRecord(int32_t n) {
  const uint32_t h = uint32_t(n) * 2654435761u;
  const int64_t cents = int64_t((h >> 8) % 7500u) * 400;
  char text[32];
  std::snprintf(text, sizeof text, "%7d%1d%9lld", n, 1 + int(h % 5), static_cast<long long>(cents));
  return text;
}

Case millionCase() {
  Case c;
  c.name = "million";
  c.records = 1000000;
  mkset::Set set;
  set.name = "INCOMES";
  mkset::Dat d;
  d.name = "HH";
  d.recordCount = c.records;
  mkset::Field income = field("INCOME", 9, 9, 3);
  income.implied = 2;
  income.key = income.indexed = income.fixed = true;
  d.fields = {field("ID", 1, 7, 2), mappedKey(field("REGION", 8, 1, 2)), income};
  d.recordMaker = millionRecord;
  set.dats.push_back(std::move(d));
  const std::string dir = scratch().path() + "/million";
  c.setPath = mkset::write(set, dir).setPath;
  c.dat = "HH";
  c.field = "INCOME";
  c.start = 8;
  c.length = 9;
  writeText(c, millionRecord);
  c.ok = !c.setPath.empty() && cacheAsReadFromDisk(dir);
  return c;
}

// A table's cells by (row, column) of the sheet.
using Cells = std::map<std::pair<int32_t, int32_t>, double>;

// The plain pass: counts, then the cells in the table's order (a total row, then the codes in
// ascending order; the columns total and the four ranges) to `cell`, at the places the control
// puts them. False when the records cannot be read.
bool plainPass(const Case& c, const std::function<void(int32_t, int32_t, double)>& cell) {
  constexpr size_t kPiece = 128 * 1024;
  std::vector<char> buffer(kPiece + c.lineLength);
  std::unordered_map<int64_t, int32_t> rowOf;
  rowOf.reserve(16384);
  std::vector<std::array<double, 5>> counts;
  std::array<double, 5> total{};
  const int fd = ::open(c.textFile.c_str(), O_RDONLY);
  if (fd < 0) return false;
  size_t held = 0;
  ssize_t n;
  while ((n = ::read(fd, buffer.data() + held, kPiece)) > 0) {
    held += size_t(n);
    size_t at = 0;
    for (; at + c.lineLength <= held; at += c.lineLength) {
      const char* f = buffer.data() + at + c.start;
      int64_t v = 0;
      for (size_t k = 0; k < c.length; ++k)
        if (f[k] >= '0' && f[k] <= '9') v = v * 10 + (f[k] - '0');
      auto [it, added] = rowOf.try_emplace(v, int32_t(counts.size()));
      if (added) counts.push_back({});
      std::array<double, 5>& row = counts[size_t(it->second)];
      row[0] += 1;
      total[0] += 1;
      for (size_t g = 0; g < kRanges.size(); ++g)
        if (v >= kRanges[g][0] && v <= kRanges[g][1]) {
          row[g + 1] += 1;
          total[g + 1] += 1;
        }
    }
    held -= at;
    std::memmove(buffer.data(), buffer.data() + at, held);
  }
  ::close(fd);
  std::vector<std::pair<int64_t, int32_t>> order(rowOf.begin(), rowOf.end());
  std::sort(order.begin(), order.end());
  // "#+F,#+R" at (1, 1): two heading rows, the total row at row 4, the data from column 3.
  for (int32_t j = 0; j < 5; ++j) cell(4, 3 + j, total[size_t(j)]);
  for (size_t i = 0; i < order.size(); ++i)
    for (int32_t j = 0; j < 5; ++j)
      cell(5 + int32_t(i), 3 + j, counts[size_t(order[i].second)][size_t(j)]);
  return true;
}

struct Side {
  std::vector<double> control, plain;
  bool same = true;
  std::string error;
};
std::map<std::string, Side> sides;
const int kRounds = std::getenv("RANGECROSS_ROUNDS") ? std::atoi(std::getenv("RANGECROSS_ROUNDS")) : 5;

void BM_RangeCross(benchmark::State& state, Case (*make)()) {
  const Case c = make();
  Side& side = sides[c.name];
  if (!c.ok) {
    state.SkipWithError("the set could not be written");
    return;
  }
  const std::string recodes = scratch().path() + "/" + c.name + ".rcd";
  std::ofstream(recodes, std::ios::binary) << recodeText(c.field.c_str());
  NolkSet* set = NOLKOpen(c.setPath.c_str(), "SrFrIrArMrR", 0, 0);
  const int32_t usage = automation::registerUsage(automation::HandleKind::Set, set);
  {
    auto tab = tabctl::makeTab();
    Cells got;
    QObject::connect(tab.get(), &tabctl::Tab::NumberCell,
                     [&](int32_t r, int32_t col, double v, const std::string&) { got[{r, col}] = v; });
    try {
      tab->Use(usage, c.dat);
      if (!tab->AttachRecodes(recodes, false)) side.error = "the recode is refused: " + tab->RecodeErrorText();
    } catch (const automation::ComError& e) {
      side.error = e.description();
    }
    for (auto _ : state) {
      for (int round = 0; round < kRounds && side.error.empty(); ++round) {
        Cells expected;
        auto plain = [&] {
          expected.clear();
          const double start = processSeconds();
          if (!plainPass(c, [&](int32_t r, int32_t col, double v) { expected[{r, col}] = v; }))
            side.error = "the records' text cannot be read";
          side.plain.push_back(processSeconds() - start);
        };
        auto control = [&] {
          got.clear();
          const double start = processSeconds();
          if (!tab->Build("#+" + c.field + ",#+INCGRP", 1, 1)) side.error = "the table is not built";
          side.control.push_back(processSeconds() - start);
        };
        if (round % 2) plain(), control();
        else control(), plain();
        if (got != expected) {
          side.same = false;
          if (std::getenv("RANGECROSS_SHOW")) {
            int shown = 0;
            for (const auto& [at, v] : expected) {
              auto it = got.find(at);
              if ((it == got.end() || it->second != v) && shown++ < 12)
                std::fprintf(stderr, "(%d,%d) plain %g control %g\n", at.first, at.second, v,
                             it == got.end() ? -1.0 : it->second);
            }
            std::fprintf(stderr, "cells %zu / %zu\n", got.size(), expected.size());
          }
        }
      }
      state.SetIterationTime(median(side.control));
    }
    tab->Unbind();
  }
  automation::unregisterUsage(usage);
  NOLKClose(set);
  if (!side.error.empty()) state.SkipWithError(side.error.c_str());
  else if (!side.same) state.SkipWithError("the control's cells differ from the plain pass's");
  state.counters["plain_ms"] = median(side.plain) * 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  prompt::QuietScope quiet;
  benchmark::RegisterBenchmark("range_cross/demo", BM_RangeCross, demoCase)
      ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("range_cross/1M", BM_RangeCross, millionCase)
      ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  if (!runAll(argc, argv, [] {})) return 1;
  std::string line = "control / plain pass (goal at most 5):";
  for (const char* name : {"demo", "million"}) {
    const Side& s = sides[name];
    const double control = median(s.control), plain = median(s.plain);
    char piece[200];
    std::snprintf(piece, sizeof piece, " %s %.1f (%.1f ms / %.2f ms%s)", name,
                  plain > 0 && s.same && s.error.empty() ? control / plain : 0.0, control * 1e3,
                  plain * 1e3, s.same ? "" : ", cells differ");
    line += piece;
  }
  std::printf("%s\n", line.c_str());
  return 0;
}
