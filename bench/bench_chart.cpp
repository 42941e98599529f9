// Charts of a table drawn whole, from the cells to the picture: the cells read (headings, data,
// error cells), the chart built and rendered at 1,000 x 700. A 10 x 20 table (ten categories,
// twenty series with an SE column beside each) against a goal of 50 ms; a table of 1,000 categories
// against 500 ms; and the redraw after the table was built again (the cells changed, the same
// chart). The last line gives the largest ratio of time to goal (at most 1 meets every goal).
#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <string>

#include "chart.h"
#include "ratio.h"
#include "worksheet.h"

namespace {

const benchratio::ScratchDir& scratch() {
  static benchratio::ScratchDir dir("bench_chart");
  return dir;
}

// A table as the control writes it: one heading row of estimates and their SEs, a stub of
// category names, counts in "#,##0".
void fill(worksheet::CellModel& m, int categories, int estimates, int round) {
  xls::Style style;
  style.format = "#,##0";
  for (int e = 0; e < estimates; ++e) {
    m.setText(0, 1 + 2 * e, "E" + std::to_string(e));
    m.setText(0, 2 + 2 * e, "SE of E" + std::to_string(e));
  }
  for (int c = 0; c < categories; ++c) {
    m.setText(1 + c, 0, "Category " + std::to_string(c));
    for (int e = 0; e < estimates; ++e) {
      m.setNumber(1 + c, 1 + 2 * e, 100 + (c * 37 + e * 11 + round * 7) % 900);
      m.setStyle(1 + c, 1 + 2 * e, style);
      m.setNumber(1 + c, 2 + 2 * e, 5 + (c + e + round) % 20);
    }
  }
}

chart::Spec whole() {
  chart::Spec s;
  s.wholeTable = true;
  s.r1 = s.r2 = 2, s.c1 = s.c2 = 2;
  s.title = "Benchmark";
  return s;
}

void draw(chart::Picture& picture, const worksheet::CellModel& m) {
  const chart::Spec s = whole();
  picture.show(chart::extract(m, s), s);
  benchmark::DoNotOptimize(picture.image(QSize(1000, 700)).constBits());
}

void Table10x20(benchmark::State& state) {
  worksheet::CellModel m;
  fill(m, 10, 20, 0);
  for (auto _ : state) {
    chart::Picture picture;
    draw(picture, m);
  }
}
BENCHMARK(Table10x20)->Iterations(20)->Unit(benchmark::kMillisecond);

void Categories1000(benchmark::State& state) {
  worksheet::CellModel m;
  fill(m, 1000, 1, 0);
  for (auto _ : state) {
    chart::Picture picture;
    draw(picture, m);
  }
}
BENCHMARK(Categories1000)->Iterations(5)->Unit(benchmark::kMillisecond);

// The chart is there; its table is built again with other numbers and the chart redrawn.
void RedrawAfterRebuild(benchmark::State& state) {
  worksheet::CellModel m;
  fill(m, 10, 20, 0);
  chart::Picture picture;
  draw(picture, m);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fill(m, 10, 20, ++round);
    state.ResumeTiming();
    draw(picture, m);
  }
}
BENCHMARK(RedrawAfterRebuild)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchratio::offscreenQt(scratch());
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchratio::Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  const auto ratio = [&](const char* run, double goal) {
    auto it = recorder.seconds.find(run);
    return it == recorder.seconds.end() ? 0.0 : it->second / goal;
  };
  const double small = ratio("Table10x20/iterations:20", 0.050), large = ratio("Categories1000/iterations:5", 0.500),
               redraw = ratio("RedrawAfterRebuild/iterations:20", 0.050);
  std::printf("10 x 20 table: %.2f of its 50 ms; 1,000 categories: %.2f of their 500 ms; redraw after a rebuild: "
              "%.2f of 50 ms\n",
              small, large, redraw);
  std::printf("chart drawn in %.2f of its goal's time at worst (goal: at most 1)\n", std::max({small, large, redraw}));
  return 0;
}
