// A word search in a 50 MB document through the value index (NOLKDocSearch), beside `grep -c -w
// -i` of the same word over the same text file. Both count the lines holding the word, and the
// counts must agree. The document set is written into a temporary directory at start and removed
// at exit. grep's time is the child's wall time from its start to its end (the parent only
// waits, so its own processor time would leave grep's out). Prints the ratio of the two times at
// the end of the run.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mkset.h"
#include "ratio.h"
#include "nolk32.h"

extern char** environ;

namespace {

constexpr int64_t kBytes = 50LL * 1024 * 1024;
constexpr int kWords = 4000;

const std::string& root() {
  static benchratio::ScratchDir dir("bench_docsearch");
  return dir.path();
}

// Made-up lower-case words; word k is drawn about as often as 1 / (k + 10).
std::string vocabularyWord(uint32_t k) {
  static const char* syllables[] = {"qu", "or", "ab", "le", "ta", "ven", "mi", "sol", "ra", "de",
                                    "ni", "po", "ker", "lu", "sa", "tem"};
  std::string w;
  for (uint32_t x = k + 17;; x /= 16) {
    w += syllables[x % 16];
    if (x < 16) break;
  }
  return w;
}

// The word searched: one of the vocabulary's middle frequencies (about one line in 300).
const std::string& word() {
  static std::string w = vocabularyWord(150);
  return w;
}

struct Built {
  std::string setPath, textPath;
};

const Built& built() {
  static Built b = [] {
    mkset::Set set;
    set.name = "BENCH";
    set.label = "Document search benchmark";
    mkset::Dat d;
    d.name = "D";
    mkset::Field field;
    field.name = "X";
    d.fields.push_back(field);
    set.dats.push_back(d);
    mkset::Document doc;
    doc.name = "BIG.TXT";
    doc.label = "Fifty megabytes of text";
    uint32_t x = 12345;
    int64_t bytes = 0;
    std::vector<double> cumulative(kWords);
    double sum = 0;
    for (int k = 0; k < kWords; ++k) cumulative[size_t(k)] = sum += 1.0 / (k + 10);
    std::vector<std::string> page;
    while (bytes < kBytes) {
      std::string line;
      while (line.size() < 64) {
        x = x * 1664525u + 1013904223u;
        double u = double(x >> 8) / double(1u << 24) * sum;
        size_t k = size_t(std::lower_bound(cumulative.begin(), cumulative.end(), u) - cumulative.begin());
        if (!line.empty()) line += ' ';
        line += vocabularyWord(uint32_t(std::min<size_t>(k, kWords - 1)));
      }
      bytes += int64_t(line.size()) + 2;
      page.push_back(line);
      if (page.size() == 60) {
        doc.pages.push_back(page);
        page.clear();
      }
    }
    if (!page.empty()) doc.pages.push_back(page);
    set.documents.push_back(doc);
    mkset::Placement p = mkset::write(set, root());
    return Built{p.setPath, p.docPaths[0]};
  }();
  return b;
}

int32_t foundEngine = -1;
long foundGrep = -2;

void BM_DocSearch(benchmark::State& state) {
  NolkSet* set = NOLKOpen(built().setPath.c_str(), "SrFrArIrD", 0, 0);
  NolkDoc* doc = set ? NOLKIthDocOpen(set, 0) : nullptr;
  if (!doc) {
    state.SkipWithError("the document does not open");
    NOLKClose(set);
    return;
  }
  for (auto _ : state) foundEngine = NOLKDocSearch(doc, word().c_str(), 1, 0);
  NOLKDocClose(doc);
  NOLKClose(set);
}
BENCHMARK(BM_DocSearch)->Unit(benchmark::kMillisecond);

std::vector<double> grepSeconds;  // the wall time of each run of grep

// grep's count of the lines holding the word, read from its standard output.
long grepCount() {
  const auto start = std::chrono::steady_clock::now();
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string path = built().textPath;
  char* argv[] = {const_cast<char*>("grep"), const_cast<char*>("-c"), const_cast<char*>("-w"),
                  const_cast<char*>("-i"), const_cast<char*>(word().c_str()), path.data(), nullptr};
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, "grep", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  char text[64] = {};
  ssize_t n = spawned == 0 ? read(out[0], text, sizeof text - 1) : -1;
  close(out[0]);
  int status = 0;
  if (spawned == 0) waitpid(pid, &status, 0);
  grepSeconds.push_back(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return n > 0 ? std::strtol(text, nullptr, 10) : -1;
}

void BM_GrepCount(benchmark::State& state) {
  for (auto _ : state) {
    foundGrep = grepCount();
    state.SetIterationTime(grepSeconds.back());
  }
  if (foundGrep < 0) state.SkipWithError("grep did not run");
}
BENCHMARK(BM_GrepCount)->UseManualTime()->Unit(benchmark::kMillisecond);

using benchratio::median;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  auto start = std::chrono::steady_clock::now();
  built();
  std::printf("document set of %lld bytes written in %.1f s\n",
              static_cast<long long>(std::filesystem::file_size(built().textPath)),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  benchratio::Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  std::printf("lines holding \"%s\": value index %d, grep %ld%s\n", word().c_str(), foundEngine, foundGrep,
              foundEngine == foundGrep ? "" : " (THE COUNTS DIFFER)");
  const double engine = recorder.seconds["BM_DocSearch"], grep = median(grepSeconds);
  std::printf("word search %.3f ms, grep -c %.3f ms (median wall time of the child): ratio word "
              "search time / grep time %.4f\n",
              engine * 1e3, grep * 1e3, grep > 0 ? engine / grep : 0.0);
  return 0;
}
