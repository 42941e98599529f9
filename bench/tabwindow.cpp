// A table of 100,000 data cells (100 codes of A by 1,000 codes of B over 100,000 records) as a
// user gets it in the main program: typed into a table window, built by a real nolktab process and
// written cell by cell into the window's worksheet. Measured beside the Tab control building the
// same table alone in this process, its cells only counted, from the opening of the set as the
// server does it. Both are timed on the wall clock (the window's table runs in two processes) from
// the start of the table to its last cell; the window's time also holds the server's start. The worksheet must hold every
// cell the control made. The last line prints the cells per second of both and their ratio.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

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

double controlCells = 0, windowCells = 0;
double controlSeconds = 0, windowSeconds = 0;
int controlNumbers = 0;
bool windowMatches = true;

void BM_TabControlAlone(benchmark::State& state) {
  // As the server does it: the set opened, a new control bound and the table built, each time.
  for (auto _ : state) {
    int cells = 0, numbers = 0;
    const auto start = std::chrono::steady_clock::now();
    NolkSet* set = NOLKOpen(setPath().c_str(), "SrFrIrArMrR", 0, 0);
    const int32_t usage = automation::registerUsage(automation::HandleKind::Set, set);
    {
      auto tab = tabctl::makeTab();
      QObject::connect(tab.get(), &tabctl::Tab::NumberCell, [&](int32_t, int32_t, double, const std::string&) {
        ++cells;
        ++numbers;
      });
      QObject::connect(tab.get(), &tabctl::Tab::TextCell,
                       [&](int32_t, int32_t, const std::string&, const std::string&) { ++cells; });
      try {
        tab->Use(usage, "P");
        if (!tab->Build(kExpression, 1, 1)) state.SkipWithError("the table is not built");
        tab->Unbind();
      } catch (const automation::ComError& e) {
        state.SkipWithError(e.description().c_str());
      }
    }
    automation::unregisterUsage(usage);
    NOLKClose(set);
    benchratio::keepBest(state, benchratio::secondsSince(start), controlSeconds);
    controlCells = cells;
    controlNumbers = numbers;
  }
}
BENCHMARK(BM_TabControlAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TableWindowWithServer(benchmark::State& state) {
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
  for (auto _ : state) {
    w->SS1()->clearRange(1, 1, w->SS1()->maxRow(), w->SS1()->maxCol(), 1);
    const auto start = std::chrono::steady_clock::now();
    w->SS1()->setActiveCell(1, 1);
    w->SS1()->setText(kExpression);
    w->Tabulate(kExpression);
    // The server's calls come in through the event loop, as in the program.
    while (w->IsConnected()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    benchratio::keepBest(state, benchratio::secondsSince(start), windowSeconds);
  }
  // Every data cell arrived: the last row and column hold the control's last cell.
  worksheet::Worksheet& sheet = *w->SS1();
  int numbers = 0;
  const int rows = sheet.lastRow(), cols = sheet.lastCol();
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c) numbers += sheet.isNumber(r, c) ? 1 : 0;
  windowMatches = numbers == kA * kB;
  windowCells = controlCells;
  // The measured tables go without the question about saving them.
  for (QWidget* form : nolk2::loadedForms())
    if (auto* f = qobject_cast<nolk2::Form*>(form)) f->dropUnsaved();
  for (QMdiSubWindow* sub : frame.area()->subWindowList())
    if (auto* s = qobject_cast<nolk2::SetChild*>(sub->widget())) s->setExiting(true);
  frame.area()->closeAllSubWindows();
  QApplication::processEvents();
  prompt::setSink(before);
}
BENCHMARK(BM_TableWindowWithServer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchratio::offscreenQt(scratch());
  // The server's start timer waits no second here: the benchmark measures the cells, not the wait.
  setenv("NOLK_TEST_TABLE_START_MS", "0", 1);
  QApplication app(argc, argv);
  benchratio::Recorder recorder;
  if (!benchratio::runAll(argc, argv, [] { setPath(); }, &recorder)) return 1;
  if (controlNumbers != kA * kB) std::printf("the control made %d data cells, not %d\n", controlNumbers, kA * kB);
  if (!windowMatches) std::printf("the window's worksheet does not hold every data cell\n");
  const double controlRate = controlSeconds > 0 ? controlCells / controlSeconds : 0;
  const double windowRate = windowSeconds > 0 ? controlCells / windowSeconds : 0;
  std::printf("Tab control alone %.0f cells/s (%.0f ms), table window with its server %.0f cells/s (%.0f ms): "
              "ratio control / window %.2f (goal 2 or less)\n",
              controlRate, controlSeconds * 1e3, windowRate, windowSeconds * 1e3,
              windowRate > 0 ? controlRate / windowRate : 0.0);
  return 0;
}
