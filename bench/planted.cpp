// What a file planted in a folder under a journal's name costs the next open of a file there
// (fylo2::recoverFolderOf, which every reader calls before it reads), the first time it is met
// (and, for a folder of 2,100 planted names and one of 64 journals at the limits, every time after):
// a file of the largest size a journal may have, shaped as one but wrongly sealed, an unsealed journal listing 80,000 names, a
// record of 2,000 folders, a journal of an earlier form with 1,000,000 entries, a 64 GiB sparse
// file, and a journal of this user's own naming a 64 GiB sparse file in place of its target. Each
// open's processor time and the most memory it held at once (counted by the allocator) are
// reported; the last lines give the worst of them against the limits (100 ms, 16 MB) and, last,
// the open beside the longest file over reading that file's bytes (the least any look at it costs).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "fylo2.h"
#include "fylo2_testing.h"
#include "journal.h"
#include "seal.h"
#include "ratio.h"

// Every allocation counted: the bytes held now and the most held since the mark.
namespace {
std::atomic<long long> held{0}, most{0};
void counted(void* p) {
  if (!p) return;
  const long long now = held += (long long)malloc_usable_size(p);
  long long m = most.load();
  while (now > m && !most.compare_exchange_weak(m, now)) {
  }
}
}  // namespace

// (The allocator below pairs malloc with free: the compiler's warning about new and free is moot.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  counted(p);
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  if (p) held -= (long long)malloc_usable_size(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

namespace fs = std::filesystem;
namespace journal = fylo2::journal;

benchratio::ScratchDir scratch("nolk-planted");
constexpr off_t kCap = off_t(1) << 22;  // the largest a journal may be
constexpr off_t kSparse = off_t(64) << 30;

std::string folderFor(const std::string& name) {
  const std::string f = scratch.path() + "/" + name;
  fs::create_directories(f);
  std::FILE* out = std::fopen((f + "/t.dat").c_str(), "wb");
  std::fputs("the user's table", out);
  std::fclose(out);
  return f;
}

void writeText(const std::string& path, const std::string& text) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
}

void sparse(const std::string& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::ftruncate(fd, size) != 0) std::abort();
  ::close(fd);
}

// The planted folders, made once.
struct Planted {
  std::string name, folder, file;
};
const std::vector<Planted>& planted() {
  static const std::vector<Planted> all = [] {
    std::vector<Planted> out;
    {
      const std::string f = folderFor("cap");
      // Head and end as a journal has them, so that its whole length is hashed before it is refused.
      const std::string head = "nolk journal 3\n", end = "end 1 " + std::string(64, '0') + "\n";
      std::string junk(std::size_t(kCap) - head.size() - end.size(), 'x');
      for (std::size_t k = 99; k < junk.size(); k += 100) junk[k] = '\n';
      junk.back() = '\n';
      writeText(f + "/.nolk~00000001~journal", head + junk + end);
      out.push_back({"a file as long as a journal may be, sealed wrongly", f, f + "/.nolk~00000001~journal"});
    }
    {
      const std::string f = folderFor("names");
      std::string text = "nolk journal 3\ntoken 0123456789abcdef\nstate pending\n";
      for (int k = 0; k < 80000; ++k) text += "new name" + std::to_string(k) + ".dat 3 0000000000000000\n";
      text += "end 80003 " + std::string(64, '0') + "\n";
      writeText(f + "/.nolk~00000002~journal", text);
      out.push_back({"an unsealed journal of 80,000 names", f, f + "/.nolk~00000002~journal"});
    }
    {
      const std::string f = folderFor("members");
      std::string text = "nolk journal 3\ntoken 0123456789abcdef\nstate pending\n";
      for (int k = 0; k < 2000; ++k) {
        char id[9];
        std::snprintf(id, sizeof id, "%08x", k);
        text += std::string("member ") + id + " ./../m" + std::to_string(k) + " /" + std::to_string(k) + "\n";
      }
      text += "end 2003 " + std::string(64, '0') + "\n";
      writeText(f + "/.nolk~00000003~journal", text);
      out.push_back({"a record of 2,000 folders", f, f + "/.nolk~00000003~journal"});
    }
    {
      const std::string f = folderFor("earlier");
      std::string text = "nolk journal 2\n";
      for (int k = 0; k < 1000000; ++k) text += "new n" + std::to_string(k) + " 3 0000000000000000\n";
      text += "end 1000000 0000000000000000\n";
      writeText(f + "/.nolk~journal", text);
      out.push_back({"an earlier form of 1,000,000 entries", f, f + "/.nolk~journal"});
    }
    {
      const std::string f = folderFor("sparse");
      sparse(f + "/.nolk~00000004~journal", kSparse);
      out.push_back({"a 64 GiB sparse file", f, f + "/.nolk~00000004~journal"});
    }
    return out;
  }();
  return all;
}

// A journal of this user's own, naming a target that is now a 64 GiB sparse file.
std::string ownFolder() {
  static const std::string f = [] {
    const std::string folder = folderFor("own");
    sparse(folder + "/big.dat", kSparse);
    return folder;
  }();
  return f;
}

void plantOwn() {
  journal::Record r;
  r.token = "0123456789abcdef";
  r.state = journal::State::Pending;
  r.entries.push_back({"big.dat", "", {3, 0x1234}, {}});
  if (!journal::writeRecord(ownFolder(), "00000005", r)) std::abort();
}

// A shared folder with 2,100 empty files under journals' names, and a folder with 64 journals of
// this user's at the limits (20,000 files each), waiting for a home folder that is not there.
std::string manyFolder() {
  static const std::string f = [] {
    const std::string folder = folderFor("many");
    for (int k = 0; k < 2100; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "/.nolk~%08x~journal", 0x100000 + k);
      writeText(folder + name, "");
    }
    return folder;
  }();
  return f;
}

std::string capsFolder() {
  static const std::string f = [] {
    const std::string folder = folderFor("caps");
    for (int k = 0; k < 64; ++k) {
      journal::Record r;
      r.token = "0123456789abcdef";
      r.state = journal::State::Member;
      r.home = {"0000000a", std::string(), "/nolk-no-such-folder/h"};
      for (std::size_t e = 0; e < journal::kMaxEntries; ++e)
        r.entries.push_back({"n" + std::to_string(e) + ".dat", "", {3, e, e}, {e + 1, 1}});
      char id[9];
      std::snprintf(id, sizeof id, "%08x", 0x200000 + k);
      if (!journal::writeRecord(folder, id, r)) std::abort();
    }
    return folder;
  }();
  return f;
}

std::vector<double> againMs(2, 0), againMb(2, 0);

// Opens after the first: what was told is not told again, and the cost stays small.
void OpenAgain(benchmark::State& state) {
  const std::size_t which = std::size_t(state.range(0));
  const std::string folder = which == 0 ? manyFolder() : capsFolder();
  fylo2::recoverFolderOf(folder + "/t.dat");
  for (auto _ : state) {
    const long long before = held.load();
    most = before;
    const double start = benchratio::processSeconds();
    fylo2::recoverFolderOf(folder + "/t.dat");
    state.PauseTiming();
    againMs[which] = std::max(againMs[which], (benchratio::processSeconds() - start) * 1000);
    againMb[which] = std::max(againMb[which], double(most.load() - before) / (1 << 20));
    state.ResumeTiming();
  }
  state.SetLabel(which == 0 ? "2,100 empty files under journals' names"
                            : "64 journals of this user's at the limits, waiting");
  state.counters["MB held"] = againMb[which];
}
BENCHMARK(OpenAgain)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// The notices already given are forgotten, so that every open meets the file for the first time.
void forget() {
  fylo2::testing::forgetNotices();
  std::error_code ignored;
  fs::remove(scratch.path() + "/keys/journal.told", ignored);
}

std::vector<double> worstMs(7, 0), worstMb(7, 0);

void Open(benchmark::State& state) {
  const std::size_t which = std::size_t(state.range(0));
  const bool own = which == planted().size();
  const std::string folder = own ? ownFolder() : planted()[which].folder;
  for (auto _ : state) {
    state.PauseTiming();
    forget();
    if (own) plantOwn();
    const long long before = held.load();
    most = before;
    const double start = benchratio::processSeconds();
    state.ResumeTiming();
    fylo2::recoverFolderOf(folder + "/t.dat");
    state.PauseTiming();
    worstMs[which] = std::max(worstMs[which], (benchratio::processSeconds() - start) * 1000);
    worstMb[which] = std::max(worstMb[which], double(most.load() - before) / (1 << 20));
    state.ResumeTiming();
  }
  state.SetLabel(own ? "this user's journal naming a 64 GiB sparse file" : planted()[which].name);
  state.counters["MB held"] = worstMb[which];
}
BENCHMARK(Open)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// The floor: reading the largest planted file's bytes once.
void ReadTheBytes(benchmark::State& state) {
  std::vector<unsigned char> buffer(static_cast<std::size_t>(kCap));
  for (auto _ : state) {
    const int fd = ::open(planted()[0].file.c_str(), O_RDONLY);
    const long n = fylo2::readAllAt(fd, buffer.data(), long(buffer.size()), 0);
    ::close(fd);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(ReadTheBytes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  fs::create_directories(scratch.path() + "/keys");
  fylo2::testing::setKeyFolder(scratch.path() + "/keys");
  std::string key;  // the user has one once a first group was written: every journal's seal is then checked
  if (!fylo2::seal::key(true, key)) std::abort();
  fylo2::setNoticeHandler([](const std::string&) {});
  benchmark::Initialize(&argc, argv);
  benchratio::Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  std::size_t worst = 0;
  for (std::size_t k = 0; k < worstMs.size(); ++k)
    if (worstMs[k] > worstMs[worst]) worst = k;
  double mb = 0;
  for (double m : worstMb) mb = std::max(mb, m);
  std::printf("Worst planted file: %.1f ms and %.1f MB an open (limits 100 ms, 16 MB)\n", worstMs[worst], mb);
  std::printf("Opens after the first: %.1f ms and %.1f MB beside 2,100 planted names, %.1f ms and %.1f MB beside "
              "64 journals at the limits (limits 100 ms, 16 MB)\n",
              againMs[0], againMb[0], againMs[1], againMb[1]);
  std::printf("Open beside a file as long as a journal may be / reading that file's bytes: %.2f\n",
              recorder.times("Open/0", "ReadTheBytes"));
  return 0;
}
