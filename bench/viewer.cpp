// Scrolling the dat grid over a 1,000,000-record dat from the first record to the last, one screen
// at a time (Page Down and a paint of the 600-pixel-high grid each), beside reading the same
// records through the engine one by one. The last line gives the time of one page (the goal: at
// most 1 ms) and the ratio of the scroll to the plain read of the same records.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "DatCtrl.h"
#include "automation.h"
#include "mkset.h"
#include "nolk32.h"
#include "ratio.h"

namespace {

constexpr int32_t kRecords = 1000000;
constexpr int32_t kLength = 60;

const benchratio::ScratchDir& scratch() {
  static benchratio::ScratchDir dir("bench_viewer");
  return dir;
}

const std::string& setPath() {
  static std::string path = [] {
    mkset::Set set;
    set.name = "BENCH";
    mkset::Dat d;
    d.name = "PERSONS";
    d.recordCount = kRecords;
    const struct {
      const char* name;
      int16_t start, length;
    } fields[] = {{"ID", 1, 7}, {"SEX", 8, 1}, {"AGE", 9, 3}, {"REGION", 12, 2}, {"NOTE", 14, 47}};
    for (const auto& f : fields) {
      mkset::Field x;
      x.name = f.name;
      x.start = f.start;
      x.length = f.length;
      d.fields.push_back(x);
    }
    d.recordMaker = [](int32_t n) {
      char b[96];  // room for any int; the record is its first kLength bytes
      std::snprintf(b, sizeof b, "%07d%d%03d%02d%-47s", n, n % 2 + 1, n % 100, n % 50, "a person of the survey");
      return std::string(b, kLength);
    };
    set.dats.push_back(d);
    return mkset::write(set, scratch().path()).setPath;
  }();
  return path;
}

int64_t pages = 0;

void ScrollPageByPage(benchmark::State& state) {
  NolkSet* set = NOLKOpen(setPath().c_str(), "SrDFrIrArMrR", 3, 3);
  automation::Usage usage = automation::registerUsage(automation::HandleKind::Set, set);
  {
    controls::DatCtrl grid;
    QFont font("DejaVu Sans Mono");
    font.setPixelSize(12);
    grid.setFont(font);
    grid.resize(800, 600);
    grid.show();
    grid.Use(usage, "PERSONS");
    QImage image(grid.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
      pages = 0;
      grid.MoveTop();
      for (;;) {
        grid.viewport()->render(&image);
        ++pages;
        if (grid.Rn() + grid.rowsShown() > kRecords) break;
        grid.MoveScreenDown();
      }
    }
  }
  automation::unregisterUsage(usage);
  NOLKClose(set);
}
BENCHMARK(ScrollPageByPage)->Iterations(1)->Unit(benchmark::kSecond);

void ReadRecordsThroughTheEngine(benchmark::State& state) {
  NolkSet* set = NOLKOpen(setPath().c_str(), "SrFrR", 0, 0);
  NolkDat* dat = set ? NOLKDatOpen(set, "PERSONS") : nullptr;
  for (auto _ : state) {
    size_t got = 0;
    for (int32_t n = 1; n <= kRecords; ++n) got += NOLKDatRecord(dat, n) ? 1 : 0;
    benchmark::DoNotOptimize(got);
  }
  NOLKDatClose(dat);
  NOLKClose(set);
}
BENCHMARK(ReadRecordsThroughTheEngine)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchratio::offscreenQt(scratch());
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchratio::Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  const double scroll = recorder.seconds["ScrollPageByPage/iterations:1"];
  const double read = recorder.seconds["ReadRecordsThroughTheEngine/iterations:3"];
  std::printf("scrolling %d records page by page: %lld pages, %.3f ms a page (goal: at most 1 ms); "
              "reading the same records through the engine: %.3f s, scrolling takes %.2f times as long\n",
              kRecords, (long long)pages, pages ? scroll * 1000 / double(pages) : 0.0, read,
              read > 0 ? scroll / read : 0.0);
  return 0;
}
