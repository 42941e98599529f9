// Opening each selection and label-search dialog on a large dat: a dat of 2,000 fields and a key
// field of 10,000 codes with value labels. A run builds the dialog, loads it (the search it runs
// included) and shows it with its list laid out; the goal is under 100 ms for each. The baseline is
// a bare report list filled with the same 10,000 code rows. The set is written into a temporary
// directory at start and removed at exit.
#include <QApplication>
#include <QTreeWidget>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "Usage.h"
#include "dialogs.h"
#include "forms.h"
#include "mkset.h"
#include "nolk.h"
#include "ratio.h"
#include "shell.h"

namespace {

// Each field of the wide dat is one character wide, so a record holds exactly kFields characters.
constexpr int kFields = 2000;
constexpr int kCodes = 10000;

const benchratio::ScratchDir& scratch() {
  static benchratio::ScratchDir dir("bench_dialogs");
  return dir;
}
const std::string& root() { return scratch().path(); }

// Left-pads the decimal form of k with zeros up to width, and never cuts a longer number:
// padded(7, 4) gives "0007", while padded(12345, 4) stays "12345".
std::string padded(int k, int width) {
  std::string s = std::to_string(k);
  return std::string(size_t(std::max<int>(0, width - int(s.size()))), '0') + s;
}

// Builds two dats, WIDE and CODES, in that order, so the wide dat is index 0 and the codes dat is
// index 1 in open().
std::string writeSet() {
  mkset::Set set;
  set.name = "BENCH";
  set.label = "Dialog benchmark";
  set.wordIndex = true;
  mkset::Dat wide;
  wide.name = "WIDE";
  wide.label = "A wide dat";
  wide.hierLevel = 1;
  for (int k = 1; k <= kFields; ++k) {
    mkset::Field f;
    f.name = "F" + padded(k, 4);
    f.label = "Field number " + std::to_string(k) + " of the wide dat";
    f.start = int16_t(k);
    // Only every 40th field (40, 80, ..., 2000) is key and indexed and gets the two value labels,
    // which makes 50 such fields out of 2,000.
    f.key = f.indexed = k % 40 == 0;
    if (f.key) f.values = {{"1", "present"}, {"2", "absent"}};
    wide.fields.push_back(f);
  }
  // The wide dat's single record is 2,000 '1' characters, so every field reads "1", the value
  // labelled "present".
  wide.records = std::vector<std::string>{std::string(kFields, '1')};
  mkset::Dat codes;
  codes.name = "CODES";
  codes.label = "Many codes";
  codes.hierLevel = 1;
  mkset::Field code;
  code.name = "CODE";
  code.label = "A code of many";
  code.length = 5;
  code.type = 2;
  code.key = code.indexed = true;
  for (int k = 1; k <= kCodes; ++k)
    code.values.push_back({std::to_string(k), "Code " + std::to_string(k) + " in group g" + std::to_string(k % 1000)});
  codes.fields.push_back(code);
  codes.recordCount = kCodes;
  // Each record is the record number padded to the field's length of 5: record 42 reads "00042".
  codes.recordMaker = [](int32_t n) { return padded(n, 5); };
  set.dats = {wide, codes};
  return mkset::write(set, root()).setPath;
}

// Holds the handles as shared pointers, so that main can release them one by one in a chosen
// order. ok is set only when the wide dat's fields-and-labels list holds all kFields entries.
struct Open {
  std::shared_ptr<nolk::Nolk> set = std::make_shared<nolk::Nolk>();
  std::shared_ptr<nolk::Dat> wide = std::make_shared<nolk::Dat>(), codes = std::make_shared<nolk::Dat>();
  std::shared_ptr<nolk::Fld> code = std::make_shared<nolk::Fld>();
  nolk::Collection items = std::make_shared<automation::Collection>();
  bool ok = false;
};

// The set is written and opened once, on the first call. If the set yields no usage, the Open is
// returned with ok still false, and every dialog benchmark then skips.
Open& open() {
  static Open o = [] {
    Open o;
    o.set->Use(writeSet(), 0);
    if (!o.set->Usage()) return o;
    o.wide->Use(o.set->Usage(), 0);
    o.codes->Use(o.set->Usage(), 1);
    o.code->Use(o.codes->Usage(), 0);
    nolk::Usage().GetFieldsAndLabels(o.wide->Usage(), "a", o.items);
    o.ok = o.items->Count() == kFields;
    return o;
  }();
  return o;
}

// Shows the loaded dialog with its list laid out, then closes it.
void present(QDialog& d) {
  // Processing events after show lets the show and layout events run, so the timing includes
  // laying out the list before the dialog is hidden.
  d.show();
  QCoreApplication::processEvents();
  d.hide();
}

// The time of each iteration covers building the dialog, load() and present(). The unique_ptr
// destroys the dialog at the end of each iteration, so its destruction falls inside the timed loop
// too.
template <class Make>
void run(benchmark::State& state, Make make) {
  if (!open().ok) {
    state.SkipWithError("the benchmark set does not open");
    return;
  }
  for (auto _ : state) {
    auto d = make();
    d->load();
    present(*d);
  }
}

void BM_SelFlds(benchmark::State& state) {
  run(state, [] {
    auto d = std::make_unique<nolk::SelFlds>();
    d->DatUsage = open().wide->Usage();
    d->FieldsAndLabels = open().items;
    return d;
  });
}
void BM_SelFldsCLS(benchmark::State& state) {
  run(state, [] {
    auto d = std::make_unique<nolk::SelFldsCLS>();
    d->DatUsage = open().wide->Usage();
    d->FieldsAndLabels = open().items;
    d->SearchString = "present";
    return d;
  });
}
void BM_SelCodes(benchmark::State& state) {
  run(state, [] {
    auto d = std::make_unique<nolk::SelCodes>();
    d->DatUsage = open().codes->Usage();
    d->fieldUsage = open().code->Usage();
    return d;
  });
}
void BM_SelCodesCLS(benchmark::State& state) {
  run(state, [] {
    auto d = std::make_unique<nolk::SelCodesCLS>();
    d->DatUsage = open().codes->Usage();
    d->fieldUsage = open().code->Usage();
    d->SearchString = "g7";  // ten codes, each counted
    return d;
  });
}
void BM_SelDat(benchmark::State& state) {
  run(state, [] {
    auto d = std::make_unique<nolk::SelDat>(false);
    d->SetUsage = open().set->Usage();
    return d;
  });
}
void BM_SelDatH(benchmark::State& state) {
  run(state, [] {
    auto d = std::make_unique<nolk::SelDat>(true);
    d->SetUsage = open().set->Usage();
    d->setIntArrayBounds(1);
    d->IntArray[0] = 2;
    return d;
  });
}
void BM_FlbSrch(benchmark::State& state) {
  // The search text is set before the timed loop, so setting it is not timed and every iteration
  // starts from the same text.
  nolk::dialogState().LastSearch = "wide";  // every field
  run(state, [] {
    auto d = std::make_unique<nolk::LabelSearch>(false);
    d->DatUsage = open().wide->Usage();
    return d;
  });
}
void BM_ClbSrch(benchmark::State& state) {
  nolk::dialogState().LastSearch = "present";
  run(state, [] {
    auto d = std::make_unique<nolk::LabelSearch>(true);
    d->DatUsage = open().wide->Usage();
    return d;
  });
}
void BM_GFlbSrch(benchmark::State& state) {
  run(state, [] {
    auto d = std::make_unique<nolk::GlobalSearch>(false);
    d->SetUsage = open().set->Usage();
    d->Search = "wide";
    return d;
  });
}
void BM_GClbSrch(benchmark::State& state) {
  run(state, [] {
    auto d = std::make_unique<nolk::GlobalSearch>(true);
    d->SetUsage = open().set->Usage();
    d->Search = "g7";
    return d;
  });
}

// The same 10,000 code rows in a bare report list.
void BM_BareList(benchmark::State& state) {
  // The list is a local made inside the loop, and its rows are handed to it in one
  // addTopLevelItems call. Since the QTreeWidget owns its items, they are deleted with it at the
  // end of each iteration.
  for (auto _ : state) {
    QTreeWidget list;
    list.setColumnCount(2);
    QList<QTreeWidgetItem*> rows;
    for (int k = 1; k <= kCodes; ++k)
      rows.append(new QTreeWidgetItem(
          QStringList{QString::number(k), QString("Code %1 in group g%2").arg(k).arg(k % 1000)}));
    list.addTopLevelItems(rows);
    list.show();
    QCoreApplication::processEvents();
  }
}

// Only the ten dialog benchmarks are listed here. BM_BareList is left out, so it is never reported
// as the slowest dialog.
const char* const kDialogs[] = {"BM_SelFlds", "BM_SelFldsCLS", "BM_SelCodes", "BM_SelCodesCLS",
                                "BM_SelDat",  "BM_SelDatH",    "BM_FlbSrch",  "BM_ClbSrch",
                                "BM_GFlbSrch", "BM_GClbSrch"};

BENCHMARK(BM_SelFlds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelFldsCLS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelCodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelCodesCLS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelDat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelDatH)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlbSrch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClbSrch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GFlbSrch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GClbSrch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareList)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The last argument 0 keeps any QT_LOGGING_RULES value already in the environment. The call
  // comes before the QApplication is made.
  setenv("QT_LOGGING_RULES", "qt.qpa.*=false", 0);  // the offscreen platform's size-hint notes
  benchratio::offscreenQt(scratch());
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchratio::Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  std::string slowest;
  double worst = 0;
  for (const char* name : kDialogs) {
    double s = recorder.seconds[name];
    // name + 3 skips the "BM_" prefix, so "BM_SelFlds" prints as "SelFlds".
    std::printf("%-15s %7.2f ms\n", name + 3, s * 1e3);
    // The test is >= rather than >, so on a tie the later dialog in kDialogs is named. If every
    // time is 0, the last one, GClbSrch, is named.
    if (s >= worst) worst = s, slowest = name + 3;
  }
  // Every handle closed before the set's directory goes; the set last, since what was opened
  // from it closes through it.
  Open& o = open();
  o.items.reset();
  o.code.reset();
  o.codes.reset();
  o.wide.reset();
  o.set.reset();
  // The last figure is the slowest dialog's time over 100 ms: a worst time of 80 ms prints 0.800,
  // and anything above 1 misses the goal.
  std::printf("SelCodes / bare list of the same rows: %.2f; slowest dialog %s %.2f ms: ratio to the 100 ms goal %.3f\n",
              recorder.times("BM_SelCodes", "BM_BareList"), slowest.c_str(), worst * 1e3, worst / 0.1);
  return 0;
}
