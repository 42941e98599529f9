// Ravlo: copies the records of one dat of a set into a text file: all of them or a range, every
// record or every n-th, back to back or one per line (CR LF), optionally without trailing blanks.
// Each record is written whole, at the dat's record length, with any CR, LF or NUL inside it as a
// blank: a record stays one line of its width, and the columns of a program that reads the file
// stay where they are. The output replaces its target only when it is complete.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

#include "console.h"
#include "fundo2.h"
#include "fylo2.h"
#include "nolk32.h"
#include "ravlo_range.h"

using namespace console;

namespace {

NOLK_STRING_TABLE(kRavloStrings, "ravlo",
                  {1025, "Ravlo, the record extractor of the Nolk survey data system."});

#define RAVLO_USAGE                                             \
  "ravlo [options] [//] set-file dat-name output-directory\n" \
  "ravlo [options] /f [//] set-file dat-name output-file"
const char kUsage[] = "Usage:\n" RAVLO_USAGE;

const char kHelp[] =
    "Ravlo copies the records of a dat into a text file.\n"
    "\n" RAVLO_USAGE "\n"
    "\n"
    "  /afile   log file (a name ending in + appends)\n"
    "  /bn      first record (0: the first)\n"
    "  /en      last record (0: the last)\n"
    "  /nn      every n-th record from the first (default 1)\n"
    "  /v       one record per line\n"
    "  /t       with /v: trailing blanks cut\n"
    "  /f       the third operand is the output file itself\n"
    "  /s       no audit run at the end\n"
    "  /wflags  window: h hold, n shown normally, p paced, u no hold, b no window\n"
    "  //       ends the options\n"
    "\n"
    "Without /f the output is the directory's file named after the dat with the extension .dat.";

// Numbers are read as strtol reads them: blanks, a sign, digits up to the first other character;
// held in 32 bits.
int32_t number(const char* text) {
  errno = 0;
  long v = std::strtol(text ? text : "", nullptr, 10);
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  return int32_t(v);
}

std::string commandLine(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
  return line;
}

std::string cut(const char* text, std::size_t n) { return std::string(text).substr(0, n); }

int ravloMain(int argc, char** argv) {
  c_set_about(1025);
  c_set_help("ravlo.hlp");
  int32_t first = 0, last = 0, interval = 1;
  bool lines = false, trim = false, toFile = false, endRun = true;
  for (int c; (c = fundo2::getopt(argc, argv, "x:a:w:d:b:e:n:vtfs")) != -1;) {
    switch (c) {
      case 'a': c_open_log(fundo2::getopt_arg()); break;
      case 'b':
        first = number(fundo2::getopt_arg());
        // A last record given before must not lie below the first.
        if (first < 0 || (last > 0 && first > last)) c_fatal("\n bad begin record.\n");
        break;
      case 'e':
        last = number(fundo2::getopt_arg());
        // 0 means the last record, which no first record exceeds.
        if (last < 0 || (last > 0 && last < first)) c_fatal("\n bad end record.\n");
        break;
      case 'n':
        interval = number(fundo2::getopt_arg());
        if (interval <= 0) c_fatal("\n bad interval.\n");
        break;
      case 'v': lines = true; break;
      case 't': trim = true; break;
      case 'f': toFile = true; break;
      case 's': endRun = false; break;
      case 'w': case 'd': case 'x': break;
      default:
        c_help();
        return 0;
    }
  }
  const int at = fundo2::getopt_ind();
  if (argc - at < 3) c_fatal("Not enough parameters.\n%s\n", kUsage);
  const std::string setPath = cut(argv[at], fylo2::kPathMax);
  const std::string datName = argv[at + 1];
  if (!fylo2::wfexists(setPath.c_str())) c_fatal("%s, the set, cannot be found.", setPath.c_str());

  std::string outPath, location;
  if (toFile) {
    outPath = location = argv[at + 2];
  } else {
    location = argv[at + 2];
    if (location.empty() || location.back() != '/') location += '/';
    std::string name = fylo2::wfsplitpath(datName.c_str())->fname;
    fylo2::SplitPath parts = *fylo2::wfsplitpath(location.c_str());
    std::snprintf(parts.fname, sizeof parts.fname, "%s", name.c_str());
    std::snprintf(parts.ext, sizeof parts.ext, ".dat");
    outPath = fylo2::wfmakepath(&parts);
  }

  NolkSet* set = NOLKOpen(setPath.c_str(), "SrFrR", 0, 0);
  // A set that does not open is a failed run, not a quiet success.
  if (!set) c_fatal("%s, the set, cannot be opened.\n", setPath.c_str());

  std::time_t clock = now();
  c_print("NOLK Forgekit Version %1d.%02d\n", 2, 0);
  c_print("Start %s: %s", argv[0], timeText(clock).c_str());
  c_print("Command line: %s\n", commandLine(argc, argv).c_str());
  c_print("Extracting the data of set %s\n", setPath.c_str());
  c_print("for file %s.\n", datName.c_str());

  OutputFile out;
  if (!out.open(outPath)) c_fatal("\nunable to open %s\n", outPath.c_str());
  NolkDat* dat = NOLKDatOpen(set, datName.c_str());
  if (!dat) c_fatal("Unable to open %s\n", datName.c_str());

  if (first == 0) first = 1;
  if (last == 0) last = NOLKDatRecordCount(dat);
  // A first record past the data would extract nothing: refused before anything is written.
  if (const int32_t count = NOLKDatRecordCount(dat); count > 0 && first > count)
    c_fatal("\n bad begin record.\n%s has %" PRId32 " records.\n", datName.c_str(), count);
  const std::time_t start = now();
  const int32_t total = ravlo::recordsAsked(first, last, interval);
  int32_t mark = 256, written = 0, r = first;
  // Where each record ends in the file, for the records whose bytes may not have reached it yet:
  // a failed write names the first record that is not whole in the file.
  std::deque<std::pair<int64_t, int32_t>> unsure;
  auto badWrite = [&](int32_t otherwise) {
    while (!unsure.empty() && unsure.front().first <= out.written()) unsure.pop_front();
    c_fatal("\nBad write for record #%" PRId32 "\n", unsure.empty() ? otherwise : unsure.front().second);
  };
  int32_t lastWritten = 0;
  const std::size_t recordLength = std::size_t(std::max<int32_t>(NOLKDatRecLen(dat), 0));
  std::string text;
  for (; r <= last; r += interval) {
    const char* record = NOLKDatRecordAZ(dat, r);
    if (!record && r <= NOLKDatRecordCount(dat)) {
      // A record of the data that cannot be read (a damaged data file, or one cut while the set
      // is open) fails the run: an extract with records missing never replaces the target.
      c_fatal("\nBad read for record #%" PRId32 "\n", r);
    }
    if (!record) {
      c_print("\n Last record extracted was %" PRId32 ".\n", r - interval);
      break;
    }
    text.assign(record, recordLength);
    for (char& c : text)
      if (c == '\r' || c == '\n' || c == 0) c = ' ';
    const std::size_t n = lines && trim ? fundo2::trimmedRight(text).size() : text.size();
    if (!out.write(text.data(), n) || (lines && !out.write("\n", 1))) badWrite(r);
    unsure.emplace_back(out.size(), r);
    while (!unsure.empty() && unsure.front().first <= out.written()) unsure.pop_front();
    lastWritten = r;
    if (++written == mark) {
      mark += 256;
      c_progress(10, written, total, start, "records", location.c_str());
    }
    if (c_kbhit() && c_ask("\nStop?\n")) break;
    if (r > INT32_MAX - interval) break;
  }
  NOLKDatClose(dat);
  // An extract of nothing (the user stopped before the first record) never replaces an earlier one.
  if (written == 0 && fylo2::wfexists(outPath.c_str())) {
    c_print("\nNo records were extracted; %s was left as it was.\n", outPath.c_str());
  } else {
    if (!out.commit()) {
      c_print("\nUnable to write %s. %s\n", outPath.c_str(), out.cause().c_str());
      badWrite(lastWritten);
    }
    c_print("\n%" PRId32 " records written to %s.\n", written, outPath.c_str());
  }
  NOLKClose(set);

  c_print("\nCompleted: %s\n", timeText(now()).c_str());
  if (endRun) c_end_run(0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  static const Program program{"ravlo", &kRavloStrings, kHelp, ravloMain};
  return runUtility(program, argc, argv);
}
