// 1,000,000 numbers set cell by cell through the worksheet's members (active cell, number, format)
// and saved as an Excel 5.0 file, beside the same numbers written as tab-delimited text by a plain
// loop. The last line gives how many times the text loop's time the worksheet takes (the goal: at
// most 3).
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ratio.h"
#include "worksheet.h"

namespace {

constexpr int kRows = 15625;
constexpr int kCols = 64;  // 15,625 x 64 = 1,000,000 cells

const benchratio::ScratchDir& scratch() {
  static benchratio::ScratchDir dir("bench_worksheet");
  return dir;
}

double value(int r, int c) { return r * 64.0 + c + 0.25 * (c % 4); }

void SetThroughTheWorksheetAndSaveAsXls(benchmark::State& state) {
  const std::string path = scratch().path() + "/sheet.xls";
  for (auto _ : state) {
    worksheet::Worksheet ws;
    ws.setRepaint(false);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        ws.setActiveCell(r, c);
        ws.setNumber(value(r, c));
        ws.setNumberFormat(c % 2 ? "#,##0" : "#0.00");
      }
    ws.setRepaint(true);
    ws.write(path, worksheet::kExcel5);
  }
}
BENCHMARK(SetThroughTheWorksheetAndSaveAsXls)->Iterations(3)->Unit(benchmark::kMillisecond);

void WriteTabDelimitedTextInAPlainLoop(benchmark::State& state) {
  const std::string path = scratch().path() + "/sheet.txt";
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
      state.SkipWithError("cannot write");
      return;
    }
    char buf[32];
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        int n = std::snprintf(buf, sizeof buf, c < kCols ? "%.15g\t" : "%.15g\r\n", value(r, c));
        std::fwrite(buf, 1, static_cast<size_t>(n), f);
      }
    }
    std::fclose(f);
  }
}
BENCHMARK(WriteTabDelimitedTextInAPlainLoop)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchratio::offscreenQt(scratch());
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchratio::Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  std::printf("1,000,000 cells set through the worksheet and saved as .xls take %.2f times as long as "
              "writing them as tab-delimited text in a plain loop (goal: at most 3)\n",
              recorder.times("SetThroughTheWorksheetAndSaveAsXls/iterations:3",
                             "WriteTabDelimitedTextInAPlainLoop/iterations:3"));
  return 0;
}
