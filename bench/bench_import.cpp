// Importing 1,000,000 records of 100 fields: a Stata file against ReadStat alone reading it (its
// callbacks doing nothing), and the same records as a CSV file against a plain program that splits
// the file into fields and reads every number. Each import and each baseline runs in a child
// process, timed by the wall clock, its peak memory taken from the kernel (the goal: at most 256 MB).
// A last line imports 10,000,000 records of a CSV file and checks its first table (the count of each
// code of one field, by the value index) against a count made while the file was written. The last
// line prints the two ratios (goal: at most 2) and the largest peak; everything made is removed.
#include <readstat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "importer.h"
#include "nolk32.h"
#include "ratio.h"

namespace {

int32_t kRecords = 1000000;  // --size=N for a profile of a smaller file; --keep=DIR keeps the files there
constexpr int kSmall = 40, kWide = 30, kReal = 20, kText = 10;  // 100 fields
const std::array<const char*, 20> kWords = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf",
                                            "hotel", "india", "juliet", "kilo", "lima", "mike", "november",
                                            "oscar", "papa", "quebec", "romeo", "sierra", "tango"};

uint32_t mix(uint32_t a, uint32_t b) {
  uint32_t x = a * 2654435761u ^ (b + 0x9E3779B9u) * 40503u;
  x ^= x >> 15;
  x *= 2246822519u;
  return x ^ (x >> 13);
}

// Field k of record n: small codes, wide whole numbers, reals of two decimals, words.
int32_t small(int32_t n, int k) { return int32_t(mix(uint32_t(n), uint32_t(k)) % 10); }
int32_t wide(int32_t n, int k) { return int32_t(mix(uint32_t(n), uint32_t(k + 100)) % 2000000000u) - 1000000000; }
double real(int32_t n, int k) { return double(int32_t(mix(uint32_t(n), uint32_t(k + 200)) % 10000000u)) / 100; }
const char* word(int32_t n, int k) { return kWords[mix(uint32_t(n), uint32_t(k + 300)) % kWords.size()]; }

// A column's name: its letter and number (built in steps: GCC 12 warns falsely on "s" + text).
std::string columnName(char letter, int k) {
  std::string name(1, letter);
  name += std::to_string(k);
  return name;
}

ssize_t toFile(const void* bytes, size_t length, void* context) {
  return ssize_t(std::fwrite(bytes, 1, length, static_cast<std::FILE*>(context)));
}

bool writeDta(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  readstat_writer_t* w = readstat_writer_init();
  readstat_set_data_writer(w, toFile);
  std::vector<readstat_variable_t*> v;
  auto add = [&](const std::string& name, readstat_type_t type, size_t width, const char* format) {
    readstat_variable_t* var = readstat_add_variable(w, name.c_str(), type, width);
    readstat_variable_set_format(var, format);
    v.push_back(var);
  };
  for (int k = 0; k < kSmall; ++k) add(columnName('s', k), READSTAT_TYPE_INT8, 0, "%8.0g");
  for (int k = 0; k < kWide; ++k) add(columnName('w', k), READSTAT_TYPE_INT32, 0, "%12.0g");
  for (int k = 0; k < kReal; ++k) add(columnName('r', k), READSTAT_TYPE_DOUBLE, 0, "%10.2f");
  for (int k = 0; k < kText; ++k) add(columnName('t', k), READSTAT_TYPE_STRING, 8, "%8s");
  bool ok = readstat_begin_writing_dta(w, f, kRecords) == READSTAT_OK;
  for (int32_t n = 1; ok && n <= kRecords; ++n) {
    ok = readstat_begin_row(w) == READSTAT_OK;
    size_t i = 0;
    for (int k = 0; k < kSmall; ++k) readstat_insert_int8_value(w, v[i++], int8_t(small(n, k)));
    for (int k = 0; k < kWide; ++k) readstat_insert_int32_value(w, v[i++], wide(n, k));
    for (int k = 0; k < kReal; ++k) readstat_insert_double_value(w, v[i++], real(n, k));
    for (int k = 0; k < kText; ++k) readstat_insert_string_value(w, v[i++], word(n, k));
    ok = ok && readstat_end_row(w) == READSTAT_OK;
  }
  ok = ok && readstat_end_writing(w) == READSTAT_OK;
  readstat_writer_free(w);
  return std::fclose(f) == 0 && ok;
}

bool writeCsv(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::string line;
  for (int k = 0; k < kSmall; ++k) line += columnName('s', k) + ',';
  for (int k = 0; k < kWide; ++k) line += columnName('w', k) + ',';
  for (int k = 0; k < kReal; ++k) line += columnName('r', k) + ',';
  for (int k = 0; k < kText; ++k) line += columnName('t', k) + (k + 1 < kText ? ',' : '\n');
  std::fwrite(line.data(), 1, line.size(), f);
  char number[32];
  for (int32_t n = 1; n <= kRecords; ++n) {
    line.clear();
    for (int k = 0; k < kSmall; ++k) line += char('0' + small(n, k)), line += ',';
    for (int k = 0; k < kWide; ++k) line.append(number, std::to_chars(number, number + 32, wide(n, k)).ptr), line += ',';
    for (int k = 0; k < kReal; ++k) {
      std::snprintf(number, sizeof number, "%.2f,", real(n, k));
      line += number;
    }
    for (int k = 0; k < kText; ++k) line += word(n, k), line += k + 1 < kText ? ',' : '\n';
    std::fwrite(line.data(), 1, line.size(), f);
  }
  return std::fclose(f) == 0;
}

struct Run {
  double seconds = 0;
  double peakMB = 0;
  int status = -1;
};

// Runs `work` in a child process: its wall time and peak memory.
Run inChild(const std::function<int()>& work) {
  Run r;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) _exit(work());
  int status = 0;
  rusage usage{};
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peakMB = double(usage.ru_maxrss) / 1024.0;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return r;
}

int readstatAlone(const std::string& path) {
  readstat_parser_t* p = readstat_parser_init();
  // ReadStat's value handler needs a variable handler beside it (without one it crashes).
  readstat_set_variable_handler(p, [](int, readstat_variable_t*, const char*, void*) { return 0; });
  readstat_set_value_handler(p, [](int, readstat_variable_t*, readstat_value_t, void*) { return 0; });
  readstat_error_t e = readstat_parse_dta(p, path.c_str(), nullptr);
  readstat_parser_free(p);
  if (e != READSTAT_OK) std::fprintf(stderr, "ReadStat: %s\n", readstat_error_message(e));
  return e == READSTAT_OK ? 0 : 1;
}

// Splits the CSV into fields and reads every number: the plain program a CSV import is held to.
int plainCsv(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 1;
  std::vector<char> block(1 << 20);
  std::string field;
  double sum = 0;
  size_t n;
  int column = 0;
  bool header = true;
  auto take = [&] {
    if (!header && column < kSmall + kWide + kReal) {
      double v = 0;
      std::from_chars(field.data(), field.data() + field.size(), v);
      sum += v;
    }
    field.clear();
  };
  while ((n = std::fread(block.data(), 1, block.size(), f)) > 0)
    for (size_t i = 0; i < n; ++i) {
      const char c = block[i];
      if (c == ',') {
        take();
        ++column;
      } else if (c == '\n') {
        take();
        column = 0;
        header = false;
      } else {
        field += c;
      }
    }
  std::fclose(f);
  return sum == 0.5 ? 2 : 0;  // the sum is used, so nothing is left out
}

int importInto(const std::string& file, const std::string& folder) {
  nolkimport::ImportResult r = nolkimport::importFile(file, folder, {});
  if (!r.ok) std::fprintf(stderr, "%s\n", r.error.c_str());
  return r.ok ? 0 : 1;
}

void line(const char* what, const Run& r) {
  std::printf("%-44s %8.2f s  peak %7.1f MB%s\n", what, r.seconds, r.peakMB, r.status ? "  FAILED" : "");
  std::fflush(stdout);
}

// 10,000,000 records of three fields; the count of each code of A, by the set's value index,
// against the counts made while the file was written.
bool tenMillion(const std::string& dir, Run& run) {
  constexpr int32_t kMany = 10000000;
  const std::string csv = dir + "/ten.csv";
  std::array<int64_t, 7> want{};
  {
    std::FILE* f = std::fopen(csv.c_str(), "wb");
    if (!f) return false;
    std::fputs("A,B,C\n", f);
    char text[64];
    for (int32_t n = 1; n <= kMany; ++n) {
      const int a = int(mix(uint32_t(n), 7) % 7);
      ++want[size_t(a)];
      int len = std::snprintf(text, sizeof text, "%d,%d,%d\n", a, n, int(mix(uint32_t(n), 8) % 100000));
      std::fwrite(text, 1, size_t(len), f);
    }
    std::fclose(f);
  }
  run = inChild([&] { return importInto(csv, dir + "/TEN"); });
  std::remove(csv.c_str());
  if (run.status) return false;
  NolkSet* set = NOLKOpen((dir + "/TEN/TEN.SET").c_str(), "SrFrIrArMrR", 0, 0);
  NolkDat* dat = set ? NOLKIthDatOpen(set, 0) : nullptr;
  bool same = dat && NOLKDatRecordCount(dat) == kMany;
  for (int a = 0; same && a < 7; ++a) {
    const std::string selection = "A=" + std::to_string(a);
    same = NOLKQueryOpen(dat, selection.c_str(), 0) == 1 && NOLKQueryCount(dat) == want[size_t(a)];
    if (!same) std::printf("A=%d: %d records, %lld counted\n", a, NOLKQueryCount(dat), static_cast<long long>(want[size_t(a)]));
  }
  if (dat) NOLKDatClose(dat);
  if (set) NOLKClose(set);
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  std::string keep;
  bool ten = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--without-10m") == 0) ten = false;
    if (std::strncmp(argv[i], "--size=", 7) == 0) kRecords = std::max(1, std::atoi(argv[i] + 7));
    if (std::strncmp(argv[i], "--keep=", 7) == 0) keep = argv[i] + 7;
  }
  benchratio::ScratchDir scratch("bench_import");
  const std::string dir = scratch.path();
  if (!keep.empty()) {
    // Only the two files, for profiling the import by hand.
    const bool ok = writeDta(keep + "/survey.dta") && writeCsv(keep + "/survey.csv");
    std::printf("%s\n", ok ? "written" : "not written");
    return ok ? 0 : 1;
  }
  const std::string dta = dir + "/survey.dta", csv = dir + "/survey.csv";
  if (!writeDta(dta) || !writeCsv(csv)) {
    std::printf("the files could not be written in %s\n", dir.c_str());
    return 1;
  }
  std::printf("%d records of 100 fields (40 small codes, 30 wide whole numbers, 20 reals, 10 words)\n", kRecords);
  const Run readstat = inChild([&] { return readstatAlone(dta); });
  line("ReadStat alone reading the Stata file", readstat);
  const Run importDta = inChild([&] { return importInto(dta, dir + "/DTA"); });
  line("importing the Stata file", importDta);
  const Run plain = inChild([&] { return plainCsv(csv); });
  line("a plain program splitting the CSV file", plain);
  const Run importCsv = inChild([&] { return importInto(csv, dir + "/CSV"); });
  line("importing the CSV file", importCsv);
  std::error_code ignored;
  std::filesystem::remove_all(dir + "/DTA", ignored);
  std::filesystem::remove_all(dir + "/CSV", ignored);
  std::remove(dta.c_str());
  std::remove(csv.c_str());
  Run tenRun;
  bool tenSame = true;
  if (ten) {
    tenSame = tenMillion(dir, tenRun);
    line("importing 10,000,000 records of a CSV file", tenRun);
    std::printf("first table of the 10,000,000 records (count of each code of A) %s the plain count\n",
                tenSame ? "equals" : "DIFFERS FROM");
  }
  const double peak = std::max({importDta.peakMB, importCsv.peakMB, tenRun.peakMB});
  std::printf("Stata import %.2f x ReadStat (goal 2), CSV import %.2f x plain split (goal 2), peak %.0f MB (goal 256)\n",
              readstat.seconds > 0 ? importDta.seconds / readstat.seconds : 0,
              plain.seconds > 0 ? importCsv.seconds / plain.seconds : 0, peak);
  return importDta.status || importCsv.status || !tenSame ? 1 : 0;
}
