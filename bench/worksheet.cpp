// The worksheet's save as an Excel 5.0 file of 1,000,000 numbers (set cell by cell through its
// members beforehand, two number formats), beside the fastest plain writer of the same numbers:
// std::to_chars into a buffer written out whenever it fills, tab-delimited. Setting the cells is
// timed too, on its own. The last line gives how many times the plain writer's time the save takes
// (the goal: at most 3). The save also syncs its file before putting it in place; the text writer
// does not.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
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

void fill(worksheet::Worksheet& ws) {
  ws.setRepaint(false);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      ws.setActiveCell(r, c);
      ws.setNumber(value(r, c));
      ws.setNumberFormat(c % 2 ? "#,##0" : "#0.00");
    }
  ws.setRepaint(true);
}

void SetThroughTheWorksheet(benchmark::State& state) {
  for (auto _ : state) {
    worksheet::Worksheet ws;
    fill(ws);
    benchmark::DoNotOptimize(ws.lastRow());
  }
}
BENCHMARK(SetThroughTheWorksheet)->Iterations(3)->Unit(benchmark::kMillisecond);

void SaveAsXls(benchmark::State& state) {
  const std::string path = scratch().path() + "/sheet.xls";
  worksheet::Worksheet ws;
  fill(ws);
  for (auto _ : state) ws.write(path, worksheet::kExcel5);
}
BENCHMARK(SaveAsXls)->Iterations(5)->Unit(benchmark::kMillisecond);

void WriteTextWithToChars(benchmark::State& state) {
  const std::string path = scratch().path() + "/sheet.txt";
  constexpr size_t kBuffer = size_t(1) << 16;
  auto buffer = std::make_unique<char[]>(kBuffer);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
      state.SkipWithError("cannot write");
      return;
    }
    char* at = buffer.get();
    char* const end = buffer.get() + kBuffer;
    bool written = true;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        if (end - at < 32) {
          written = written && ::write(fd, buffer.get(), size_t(at - buffer.get())) == at - buffer.get();
          at = buffer.get();
        }
        at = std::to_chars(at, end, value(r, c)).ptr;
        if (c < kCols) {
          *at++ = '\t';
        } else {
          *at++ = '\r';
          *at++ = '\n';
        }
      }
    written = written && ::write(fd, buffer.get(), size_t(at - buffer.get())) == at - buffer.get();
    ::close(fd);
    if (!written) state.SkipWithError("cannot write");
  }
}
BENCHMARK(WriteTextWithToChars)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchratio::offscreenQt(scratch());
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchratio::Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  std::printf("1,000,000 numbers of the worksheet saved as .xls take %.2f times as long as writing "
              "them as text with std::to_chars (goal: at most 3)\n",
              recorder.times("SaveAsXls/iterations:5", "WriteTextWithToChars/iterations:5"));
  return 0;
}
