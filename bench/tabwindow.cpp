// A table of 100,000 data cells (100 codes of A by 1,000 codes of B over 100,000 records) as a
// user gets it in the main program: typed into a table window, built by a real nolktab process and
// written cell by cell into the window's worksheet, which draws as it fills. Measured beside the
// Tab control building the same table alone in this process, its cells only kept, from the opening
// of the set as the server does it. Both are timed on the wall clock (the window's table runs in
// two processes) from the start of the table to its last cell; the window's time also holds the
// server's start.
//
// The two sides take turns, round after round (control first in even rounds, the window first in
// odd ones), and the medians of the rounds count: on a shared machine the load drifts, and turns
// give both sides the same drift, where a best of a few runs on each side would reward whichever
// side met a quiet moment. After every round the window's worksheet must hold exactly the cells
// the control made in its round: the same numbers (bit for bit), formats, texts and alignments,
// and nothing else but the typed expression. The last line prints the cells per second of both,
// their spread over the rounds, and the ratio of the medians.
//
// Run with QT_QPA_PLATFORM=xcb under xvfb-run for real drawing (offscreen by default);
// TABWINDOW_SHOW=1 prints each round's times.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Form.h"
#include "Globals.h"
#include "MDI.h"
#include "SetChild.h"
#include "SetSupport.h"
#include "TabChild.h"
#include "automation.h"
#include "common.h"
#include "mkset.h"
#include "nolk32.h"
#include "prompt.h"
#include "ratio.h"
#include "tabctl.h"
#include "worksheet.h"

namespace {

constexpr int32_t kRecords = 100000;
constexpr int kA = 100, kB = 1000;
constexpr const char* kExpression = "B,A/zeros";  // 1,000 rows of 100 columns
constexpr int kRounds = 9;

int aOf(int32_t n) { return 1 + int(n % kA); }
int bOf(int32_t n) { return 1 + int((n / kA) % kB); }

benchratio::ScratchDir& scratch() {
  static benchratio::ScratchDir dir("bench_tabwindow");
  return dir;
}

std::string record(int32_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "%3d%4d", aOf(n), bOf(n));
  return text;
}

const std::string& setPath() {
  static std::string path = [] {
    mkset::Set set;
    set.name = "CELLS";
    mkset::Dat d;
    d.name = "P";
    d.recordCount = kRecords;
    d.fields = {benchratio::mappedKey(benchratio::field("A", 1, 3, 2)),
                benchratio::mappedKey(benchratio::field("B", 4, 4, 2))};
    d.recordMaker = record;
    set.dats.push_back(d);
    return mkset::write(set, scratch().path()).setPath;
  }();
  return path;
}

// Every box says OK without a window; any but the window's "Table(s) are done." is printed.
class QuietSink : public prompt::Sink {
 public:
  prompt::Answer ask(const prompt::Prompt& p) override {
    if (p.text != "Table(s) are done.") std::printf("%s\n", p.text.c_str());
    return {prompt::OK, {}};
  }
};

// One event of the control, kept as it came ('N' number, 'T' text, 'D' deleted).
struct Event {
  char kind;
  int32_t row, col;
  double number;
  std::string text, format;  // text and alignment of a text cell; format of a number
};

// What the control's events leave in each cell, by (row, col); a deleted cell is left out.
std::map<std::pair<int, int>, Event> finalCells(const std::vector<Event>& events) {
  std::map<std::pair<int, int>, Event> cells;
  for (const Event& e : events) {
    if (e.kind == 'D') cells.erase({e.row, e.col});
    else cells[{e.row, e.col}] = e;
  }
  return cells;
}

std::string exact(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// "" when the sheet holds exactly the control's cells (and the typed expression at its cell,
// where the control wrote nothing); otherwise the first difference.
std::string compare(const worksheet::Worksheet& sheet, const std::vector<Event>& events) {
  const auto want = finalCells(events);
  const worksheet::CellModel& model = sheet.model();
  size_t held = 0;
  for (int r = 0; r < sheet.lastRow(); ++r)
    for (const worksheet::CellModel::Cell& c : model.row(r)) {
      if (c.kind == worksheet::CellModel::Cell::Empty) continue;
      ++held;
      const int row = r + 1, col = c.col + 1;
      const std::string at = "cell " + std::to_string(row) + "," + std::to_string(col) + ": ";
      auto it = want.find({row, col});
      if (it == want.end()) {
        if (row == 1 && col == 1 && c.kind == worksheet::CellModel::Cell::Text && c.text == kExpression) {
          --held;
          continue;
        }
        return at + "the sheet holds \"" + sheet.text(row, col) + "\", the control made nothing";
      }
      const Event& e = it->second;
      const xls::Style& style = model.style(r, c.col);
      if (e.kind == 'N') {
        const std::string format = e.format.empty() ? "General" : e.format;
        if (c.kind != worksheet::CellModel::Cell::Number || c.number != e.number || style.format != format)
          return at + "the sheet holds " + exact(c.number) + " (" + style.format + "), the control made " +
                 exact(e.number) + " (" + format + ")";
      } else {
        const int align = e.format == "r" ? 4 : e.format == "l" ? 2 : 1;
        if (c.kind != worksheet::CellModel::Cell::Text || c.text != e.text ||
            (align != 1 && sheet.hAlign(row, col) != align))
          return at + "the sheet holds \"" + sheet.text(row, col) + "\", the control made \"" + e.text + "\"";
      }
    }
  if (held != want.size())
    return "the sheet holds " + std::to_string(held) + " of the control's " + std::to_string(want.size()) + " cells";
  return {};
}

struct Sides {
  std::vector<double> control, window;  // seconds, by round
  int controlNumbers = 0;
  std::string error;
} sides;

// As the server does it: the set opened, a new control bound and the table built; its events kept.
double controlRound(std::vector<Event>& events) {
  events.clear();
  const auto start = std::chrono::steady_clock::now();
  NolkSet* set = NOLKOpen(setPath().c_str(), "SrFrIrArMrR", 0, 0);
  const int32_t usage = automation::registerUsage(automation::HandleKind::Set, set);
  {
    auto tab = tabctl::makeTab();
    QObject::connect(tab.get(), &tabctl::Tab::NumberCell, [&](int32_t r, int32_t c, double v, const std::string& f) {
      events.push_back({'N', r, c, v, {}, f});
    });
    QObject::connect(tab.get(), &tabctl::Tab::TextCell,
                     [&](int32_t r, int32_t c, const std::string& t, const std::string& a) {
                       events.push_back({'T', r, c, 0, t, a});
                     });
    QObject::connect(tab.get(), &tabctl::Tab::CellDeleted,
                     [&](int32_t r, int32_t c) { events.push_back({'D', r, c, 0, {}, {}}); });
    try {
      tab->Use(usage, "P");
      if (!tab->Build(kExpression, 1, 1)) sides.error = "the control does not build the table";
      tab->Unbind();
    } catch (const automation::ComError& e) {
      sides.error = e.description();
    }
  }
  automation::unregisterUsage(usage);
  NOLKClose(set);
  return benchratio::secondsSince(start);
}

// The table typed into the window, its cells coming in through the event loop as in the program.
double windowRound(nolk2::TabChild* w) {
  worksheet::Worksheet& sheet = *w->SS1();
  sheet.clearRange(1, 1, sheet.maxRow(), sheet.maxCol(), 1);
  QApplication::processEvents();  // the emptied sheet drawn before the clock starts
  const auto start = std::chrono::steady_clock::now();
  sheet.setActiveCell(1, 1);
  sheet.setText(kExpression);
  w->Tabulate(kExpression);
  while (w->IsConnected()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return benchratio::secondsSince(start);
}

void BM_TableWindowBesideControl(benchmark::State& state) {
  QuietSink quiet;
  prompt::Sink* before = prompt::setSink(&quiet);
  nolk2::MDI frame;
  frame.resize(1024, 768);
  frame.show();
  nolk2::HostForm = &frame;
  nolk2::OpenSet(setPath());
  if (nolk2::OpenSetWindows.empty()) {
    state.SkipWithError("the set does not open");
    prompt::setSink(before);
    return;
  }
  nolk2::SetChild* set = nolk2::OpenSetWindows.back().second;
  nolk2::TabChild* w = nolk2::TabSupport::OpenTabChild("P", set);
  QApplication::processEvents();
  std::vector<Event> events;
  events.reserve(size_t(kA + 2) * (kB + 3));
  for (auto _ : state) {
    for (int round = 0; round < kRounds && sides.error.empty(); ++round) {
      auto control = [&] { sides.control.push_back(controlRound(events)); };
      auto window = [&] { sides.window.push_back(windowRound(w)); };
      if (round % 2) window(), control();
      else control(), window();
      if (std::getenv("TABWINDOW_SHOW"))
        std::fprintf(stderr, "round %d: control %.0f ms, window %.0f ms\n", round + 1, sides.control.back() * 1e3,
                     sides.window.back() * 1e3);
      sides.controlNumbers = int(std::count_if(events.begin(), events.end(), [](const Event& e) { return e.kind == 'N'; }));
      if (const std::string diff = compare(*w->SS1(), events); !diff.empty())
        sides.error = "round " + std::to_string(round + 1) + ": the window's worksheet differs from the control: " + diff;
    }
    state.SetIterationTime(benchratio::median(sides.window));
  }
  if (!sides.error.empty()) state.SkipWithError(sides.error.c_str());
  state.counters["control_ms"] = benchratio::median(sides.control) * 1e3;
  // The measured tables go without the question about saving them.
  for (QWidget* form : nolk2::loadedForms())
    if (auto* f = qobject_cast<nolk2::Form*>(form)) f->dropUnsaved();
  for (QMdiSubWindow* sub : frame.area()->subWindowList())
    if (auto* s = qobject_cast<nolk2::SetChild*>(sub->widget())) s->setExiting(true);
  frame.area()->closeAllSubWindows();
  QApplication::processEvents();
  prompt::setSink(before);
}
BENCHMARK(BM_TableWindowBesideControl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchratio::offscreenQt(scratch());
  // The server's start timer waits no second here: the benchmark measures the cells, not the wait.
  setenv("NOLK_TEST_TABLE_START_MS", "0", 1);
  QApplication app(argc, argv);
  if (!benchratio::runAll(argc, argv, [] { setPath(); })) return 1;
  if (!sides.error.empty()) std::printf("%s\n", sides.error.c_str());
  if (sides.controlNumbers != kA * kB)
    std::printf("the control made %d data cells, not %d\n", sides.controlNumbers, kA * kB);
  const bool whole = sides.error.empty() && sides.controlNumbers == kA * kB;
  const double control = benchratio::median(sides.control), window = benchratio::median(sides.window);
  auto range = [](const std::vector<double>& v) {
    return v.empty() ? std::pair<double, double>{0, 0}
                     : std::pair<double, double>{*std::min_element(v.begin(), v.end()) * 1e3,
                                                 *std::max_element(v.begin(), v.end()) * 1e3};
  };
  const auto [cmin, cmax] = range(sides.control);
  const auto [wmin, wmax] = range(sides.window);
  std::printf("%s %zu interleaved rounds, medians: Tab control alone %.0f cells/s (%.0f ms, %.0f-%.0f), table window "
              "with its server %.0f cells/s (%.0f ms, %.0f-%.0f): ratio control / window %.2f (goal 2 or less)\n",
              whole ? "cells checked," : "CELLS WRONG,", sides.window.size(), control > 0 ? kA * kB / control : 0,
              control * 1e3, cmin, cmax, window > 0 ? kA * kB / window : 0, window * 1e3, wmin, wmax,
              whole && control > 0 ? window / control : 0.0);
  return 0;
}
