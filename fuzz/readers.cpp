// The other targets: the LZW expanders, a saved B-tree loaded and walked, and Gramox's recode
// statements and table expressions parsed for a dat of the fuzz set. The table of every target.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "surveydesign.h"
#include "arbo2.h"
#include "fuzz.h"
#include "fylo2.h"
#include "gramox.h"
#include "kompak2.h"
#include "memra2.h"
#include "nolk32.h"
#include "prompt.h"

namespace nolkfuzz {

// Targets and the shared dat defined in the other files of the fuzz programs; the table at the end
// lists them all.
Target setTarget();
Target projectionTextTarget();
Target projectionFileTarget();  // projection_target.cpp
Target daoTablesTarget();       // dao_target.cpp
Target xlsTarget();             // xls_target.cpp
// Returned untyped; callers cast it to NolkDat*. It is null for an index outside the set's dats.
void* fuzzDat(int k);  // set_target.cpp

namespace {

namespace fs = std::filesystem;

// ---- LZW: the input is a compressed stream, read by all three expanders.

constexpr int32_t kCapacity = 70000;

// One input is expanded three ways: file to memory, memory to memory, and file to file. The output
// buffer is static and reused by every run, so each expansion is given kCapacity bytes or less.
int runLzw(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> out(kCapacity);
  const std::string in = scratch() + "/lzw.in", expanded = scratch() + "/lzw.out";
  writeFile(in, data, size);
  if (kompak2::Coder* c = kompak2::LZWOpen(fylo2::wfiodef(nullptr), kompak2::kExpand)) {
    fylo2::File* f = fylo2::wfopenb(in.c_str(), "r", 512);
    kompak2::LZWExpandFileToMem(c, f, 0, out.data(), kCapacity);
    // A second stream read from further in, as the engine reads one block of many.
    if (size > 8) kompak2::LZWExpandFileToMem(c, f, int32_t(data[0] % 8), out.data(), 4000);
    fylo2::wfclose(f);
    kompak2::LZWClose(c);
  }
  // A copy of the memory I/O table whose address the coder keeps. The coder is closed before this
  // local goes out of scope.
  IoTable memory = *memra2::wmiodef(nullptr);
  if (kompak2::Coder* c = kompak2::LZWOpen(&memory, kompak2::kBoth)) {
    // One byte more than the input, so an empty input still asks for a non-empty memory file.
    memra2::MemFile* m = memra2::wmopenb(nullptr, "w", int32_t(size) + 1);
    if (m) {
      memra2::wmwrites(m, data, int32_t(size), 0);
      // Back to the start, so the expander reads what was just written.
      memra2::wmseek(m, 0, 0);
      kompak2::LZWExpandMemToMem(c, m, out.data(), kCapacity);
      memra2::wmclose(m);
    }
    kompak2::LZWClose(c);
  }
  // The expanded file is unlinked at once, so nothing of one run is kept for the next.
  kompak2::LZWExpandFileToFile(in.c_str(), expanded.c_str(), 64, 64);
  ::unlink(expanded.c_str());
  return 0;
}

// Seeds are real compressed streams: the text goes to a .raw file beside the target path, is
// compressed by the project's own coder, and the .raw file is removed.
void compressTo(const std::string& path, const std::string& text) {
  const std::string plain = path + ".raw";
  writeFile(plain, text.data(), text.size());
  kompak2::LZWCompressFileToFile(plain.c_str(), path.c_str());
  ::unlink(plain.c_str());
}

void lzwSeeds(const std::string& directory) {
  std::string words;
  // Letters of "abcabd" cycled with k modulo 17; for example k = 7 appends "b7". The repeats keep
  // the coder's dictionary growing.
  for (int k = 0; k < 400; ++k) words += "abcabd"[k % 6] + std::to_string(k % 17);
  std::string random;
  // A fixed seed, so the random seed is the same on every build; char() keeps the low byte of each
  // draw.
  std::mt19937 rng(5);
  for (int k = 0; k < 3000; ++k) random += char(rng());
  compressTo(directory + "/lzw-empty", "");
  compressTo(directory + "/lzw-abc", "abc");
  compressTo(directory + "/lzw-words", words);
  compressTo(directory + "/lzw-run", std::string(5000, 'z'));
  compressTo(directory + "/lzw-random", random);
}

// ---- B-tree: the input is a saved tree (header and node image) at offset 0.

int runBtLoad(const uint8_t* data, size_t size) {
  // A 64 KiB buffer shared by every run, which receives each entry read.
  static std::vector<char> entry(1 << 16);
  const std::string file = scratch() + "/tree.bt";
  writeFile(file, data, size);
  arbo2::Tree* t = arbo2::BTLoad(file.c_str(), 0);
  if (!t) return 0;
  int32_t count = arbo2::BTCount(t);
  // Both walks stop after 2000 steps, so a damaged tree whose links loop cannot hang the run.
  if (arbo2::BTFirst(t))
    for (int k = 0; k < 2000 && arbo2::BTNext(t, entry.data()); ++k) {
    }
  if (arbo2::BTLast(t))
    for (int k = 0; k < 2000 && arbo2::BTPrev(t, entry.data()); ++k) {
    }
  // The first 50 entries by position are each looked up again by value. The loop stops at the
  // first position that cannot be read.
  for (int32_t i = 0; i < count && i < 50; ++i) {
    if (!arbo2::BTGetIth(t, i, entry.data())) break;
    arbo2::BTFind(t, entry.data());
    arbo2::BTIndex(t, entry.data());
    arbo2::BTCountMatches(t, entry.data());
  }
  int32_t usage[31];
  arbo2::BTSpaceUsage(t, usage);
  arbo2::BTClose(t);
  return 0;
}

void btSeeds(const std::string& directory) {
  struct Shape {
    const char* name;
    const char* format;
    const char* order;
    int duplicates, nodeSize, entries;
  };
  const Shape shapes[] = {{"bt-longs", "Rll", "1", 0, 128, 300},
                          {"bt-texts", "Rls", "-2", 1, 256, 200},
                          {"bt-small", "Rs", "1", 0, 128, 3}};
  for (const Shape& s : shapes) {
    arbo2::Tree* t = arbo2::BTCreate(s.name, s.duplicates, s.nodeSize, s.format, s.order);
    for (int k = 0; k < s.entries; ++k) {
      std::string e(4, '\0');
      // The entry is four zero bytes, then a 4-byte number when the format's second letter is 'l',
      // then either a second number or text. For bt-longs at k = 3: a = 23757 % 997 = 826 and b =
      // 3.
      if (s.format[1] == 'l') {
        int32_t a = (k * 7919) % 997, b = k;
        e.append(reinterpret_cast<const char*>(&a), 4);
        if (s.format[2] == 'l') e.append(reinterpret_cast<const char*>(&b), 4);
        else e += "Word" + std::to_string(k % 37) + std::string(size_t(k % 9), 'q') + '\0';
      } else {
        e += "w" + std::to_string(k) + '\0';
      }
      arbo2::BTAdd(t, e.data());
    }
    arbo2::BTSave(t, (directory + "/" + s.name).c_str(), -1);
    arbo2::BTClose(t);
  }
}

// ---- Gramox: recode statements from a table-definition file, and table expressions.

int runRecode(const uint8_t* data, size_t size) {
  const std::string file = scratch() + "/table.def";
  writeFile(file, data, size);
  // Parsed for the first dat of the fuzz set; the seeds name that dat's fields REGION, SIZE and
  // INCOME.
  TABLEPreprocessor(fuzzDat(0), file.c_str(), 1);
  // The error text is built from whatever state the parse left, whether or not it failed.
  TABLEPreprocessorErrorString();
  return 0;
}

int runTable(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);  // ends with a terminator
  TableRecord* t = TABLEOpen(fuzzDat(0), text.c_str());
  // Called whether or not the open succeeded, so the error path runs as well.
  TABLEError();
  if (t) TABLEClose(t);
  return 0;
}

// ---- The design file: read, checked against a dat's fields, written back and read again the same.

int runDesign(const uint8_t* data, size_t size) {
  std::vector<survey::Design> designs;
  std::string error;
  // Text that does not parse is a refusal, not a finding.
  if (!survey::parseDesigns(std::string(reinterpret_cast<const char*>(data), size), designs, error)) return 0;
  std::vector<survey::FieldInfo> fields = {{"W", true, true}, {"R1", true, false}, {"R2", true, false},
                                           {"R3", true, false}, {"S", true, false}, {"NAME", false, false}};
  for (survey::Design& d : designs) {
    survey::designInWords(d);
    survey::designFormula(d);
    // constant() runs only for designs that pass the check against the field list.
    if (survey::checkDesign(d, fields, error)) d.constant();
  }
  std::vector<survey::Design> again;
  // The round trip compares text, not structures: the written text must parse and must write
  // exactly the same text again.
  if (!survey::parseDesigns(survey::designsText(designs), again, error) ||
      survey::designsText(again) != survey::designsText(designs))
    std::abort();  // what we write must read back the same
  return 0;
}

void designSeeds(const std::string& directory);

// Files are named prefix plus a running index, such as recode-0.
void writeSeeds(const std::string& directory, const char* prefix,
                std::initializer_list<const char*> texts) {
  int k = 0;
  for (const char* t : texts)
    writeFile(directory + "/" + prefix + std::to_string(k++), t, std::strlen(t));
}

void recodeSeeds(const std::string& directory) {
  // The seeds cover labels, several statements, uppercase keywords, CRLF line ends with a tab, and
  // a line that starts with ';'.
  writeSeeds(directory, "recode-",
             {"#recode A on SIZE <2 \"small\", =2 to 3;\nREGION by A\n",
              "#recode B \"Income groups\" on INCOME <100, >=100 \"more\";\n#recode C on REGION "
              "='1' \"N\", !: 2;\n",
              "#RECODE D On SIZE @ SIZE>=2\r\n\tand REGION=1 , @,x \"odd\";",
              ";REGION by SIZE\n"});
}

void tableSeeds(const std::string& directory) {
  writeSeeds(directory, "table-",
             {"REGION by SIZE", "HHID then REGION by SIZE / labels zeros",
              "? diagnostics REGION * (SIZE + Total) percent", "REGION mask \"9.9\" by SIZE rate per 1000",
              "REGION by (SIZE then HHID by REGION); no Total", "\"REGION\" $ x @ y # % ,"});
}

void designSeeds(const std::string& directory) {
  writeSeeds(directory, "design-",
             {"design D\nweight W\nreplicates R1-R3 sdr\nconfidence 90\n",
              "# two\ndesign D\nreplicates R1 R2 R3 fay 0.5\ncentre mean\ndesign E\nstrata S\ncluster S\nfpc W\n"
              "lonely average\n",
              "design D\nreplicates W-R3 scale 0.25 # range by position\n", "weight W\n"});
}

// ---- The selection language: the input (after its first byte, which picks the dat) is a record
// expression, used as a query, a view selection and the categories of a recode.

int runSelection(const uint8_t* data, size_t size) {
  // An empty input is refused. Otherwise the first byte modulo 3 picks dat 0, 1 or 2.
  if (size < 1) return 0;
  auto* dat = static_cast<NolkDat*>(fuzzDat(data[0] % 3));
  if (!dat) return 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // The expression is opened twice on the same dat, once with each flag value, before the walks.
  // The walks stop after 100 records or at the first result that is not positive.
  if (NOLKQueryOpen(dat, text.c_str(), 1)) {
    NOLKQueryOpen(dat, text.c_str(), 0);
    NOLKQueryCount(dat);
    NOLKQueryCountWeighted(dat);
    for (int32_t r = NOLKQueryFirst(dat), n = 0; r > 0 && n < 100; ++n) r = NOLKQueryNext(dat);
    NOLKQueryLast(dat);
    NOLKQueryPrev(dat);
    NOLKQueryMod(dat, text.c_str(), 10);
    NOLKQueryClose(dat);
  }
  if (NOLKViewSelOpen(dat, text.c_str())) {
    NOLKViewSelCount(dat);
    NOLKViewSelFields(dat);
    for (int32_t r = NOLKViewSelFirst(dat), n = 0; r > 0 && n < 100; ++n) r = NOLKViewSelNext(dat);
    NOLKViewSelLast(dat);
    NOLKViewSelPrev(dat);
    NOLKViewSelMod(dat, text.c_str(), 9);
    NOLKViewSelClose(dat);
  }
  // The fourth argument runs from 1 to 6: a first byte of 0x07 gives 2. A close follows so no
  // selection outlives the run.
  NOLKViewSelIthFC(dat, 1, 0, 1 + data[0] % 6, text.c_str(), 0);
  NOLKViewSelClose(dat);
  // The text becomes the categories of a recode on the dat's field 1, and at most 50 labels are
  // read. All recodes are deleted afterwards, so the next run starts with none.
  if (NOLKRecodeAdd(dat, "FZREC", "Fuzz recode", NOLKIthFieldName(dat, 1), text.c_str())) {
    if (NolkRecode* r = NOLKRecodeFind(dat, "FZREC"))
      for (int32_t i = 0; i < NOLKRecodeCategoryCount(r) && i < 50; ++i) NOLKRecodeIthLabel(r, i);
  }
  NOLKRecodeDeleteAll(dat);
  return 0;
}

void selectionSeeds(const std::string& directory) {
  const struct {
    char dat;
    const char* text;
  } seeds[] = {{0, "REGION = 1"},
               {0, "SIZE >= 2 and INCOME < 500 or REGION != 2"},
               {0, "count : 3 to 7 xor every 2"},
               {0, "random 5 or all"},
               {1, "AGE = 10|20 and SEX = 'M' or PNUM!:1 to 2"},
               {1, "HHID:1 to 4 and AGE>=30"},
               {2, "MODE = 1* or LEG[2] > 5 and NOTE = \"a b\""},
               {2, "LEG[1]=1&2 or MODE = [0-9]?"}};
  int k = 0;
  for (const auto& seed : seeds) {
    std::string input = std::string(1, seed.dat) + seed.text;
    writeFile(directory + "/selection-" + std::to_string(k++), input.data(), input.size());
  }
}

// ---- Shared.

class QuietSink : public prompt::Sink {
 public:
  // Declines every box: No for yes/no questions, Cancel where Cancel is offered, and OK for any
  // other set of buttons.
  prompt::Answer ask(const prompt::Prompt& p) override {
    prompt::Answer a;
    switch (p.buttons) {
      case prompt::Buttons::YesNo:
      case prompt::Buttons::YesNoCancel:
        a.button = prompt::No;
        break;
      case prompt::Buttons::OKCancel:
      case prompt::Buttons::RetryCancel:
        a.button = prompt::Cancel;
        break;
      default:
        a.button = prompt::OK;
    }
    return a;
  }
};

}  // namespace

// The sink is static, so it outlives every prompt. The media check reports no media for every
// path.
void quietPrompts() {
  static QuietSink sink;
  prompt::setSink(&sink);
  fylo2::setMediaCheck([](const char*) { return false; });
}

// Made once per process with mkdtemp; a failure aborts, since no target can run without it.
const std::string& scratch() {
  static const std::string dir = [] {
    std::string base = fs::temp_directory_path().string() + "/nolkfuzz-XXXXXX";
    // mkdtemp rewrites the X's in place, so it needs a writable, zero-terminated copy.
    std::vector<char> name(base.begin(), base.end());
    name.push_back(0);
    if (!::mkdtemp(name.data())) std::abort();
    std::string made = name.data();
    // Its destructor runs at normal exit and removes the whole directory tree, ignoring errors.
    static struct Remove {
      std::string path;
      ~Remove() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
      }
    } remove{made};
    return made;
  }();
  return dir;
}

// Writes over the old bytes and cuts the file to its new length afterwards: a file emptied and
// written again is flushed to disk on close by ext4, which would cost every run a disk write.
void writeFile(const std::string& path, const void* data, size_t size) {
  // Opened without O_TRUNC. Every byte is written at its own offset, with a loop for short writes,
  // and any failure aborts because the run cannot continue.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  const char* bytes = static_cast<const char*>(data);
  for (size_t done = 0; done < size;) {
    ssize_t n = ::pwrite(fd, bytes + done, size - done, off_t(done));
    if (n <= 0) std::abort();
    done += size_t(n);
  }
  // Cuts off any longer old content: a 100-byte file written with 40 bytes ends at 40.
  if (::ftruncate(fd, off_t(size)) != 0) std::abort();
  ::close(fd);
}

// Returns an empty string when the file cannot be opened.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::vector<Target>& targets() {
  // Built once on first use. target() returns the first entry whose name matches.
  static const std::vector<Target> all = {
      setTarget(),
      {"lzw", runLzw, lzwSeeds},
      {"btload", runBtLoad, btSeeds},
      {"gramox-recode", runRecode, recodeSeeds},
      {"gramox-table", runTable, tableSeeds},
      {"design", runDesign, designSeeds},
      {"selection", runSelection, selectionSeeds},
      projectionTextTarget(),
      projectionFileTarget(),
      daoTablesTarget(),
      xlsTarget(),
  };
  return all;
}

// A linear search. It returns null for an unknown name, which the libFuzzer set-up and fuzz_seeds
// both treat as an error.
const Target* target(const std::string& name) {
  for (const Target& t : targets())
    if (name == t.name) return &t;
  return nullptr;
}

}  // namespace nolkfuzz
