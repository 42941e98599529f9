// The other targets: the LZW expanders, a saved B-tree loaded and walked, and Gramox's recode
// statements and table expressions parsed for a dat of the fuzz set. The table of every target.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "arbo2.h"
#include "fuzz.h"
#include "fylo2.h"
#include "gramox.h"
#include "kompak2.h"
#include "memra2.h"
#include "prompt.h"

namespace nolkfuzz {

Target setTarget();
Target projectionTextTarget();
Target projectionFileTarget();  // projection_target.cpp
void* fuzzDat();  // set_target.cpp

namespace {

namespace fs = std::filesystem;

// ---- LZW: the input is a compressed stream, read by all three expanders.

constexpr int32_t kCapacity = 70000;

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
  IoTable memory = *memra2::wmiodef(nullptr);
  if (kompak2::Coder* c = kompak2::LZWOpen(&memory, kompak2::kBoth)) {
    memra2::MemFile* m = memra2::wmopenb(nullptr, "w", int32_t(size) + 1);
    if (m) {
      memra2::wmwrites(m, data, int32_t(size), 0);
      memra2::wmseek(m, 0, 0);
      kompak2::LZWExpandMemToMem(c, m, out.data(), kCapacity);
      memra2::wmclose(m);
    }
    kompak2::LZWClose(c);
  }
  kompak2::LZWExpandFileToFile(in.c_str(), expanded.c_str(), 64, 64);
  ::unlink(expanded.c_str());
  return 0;
}

void compressTo(const std::string& path, const std::string& text) {
  const std::string plain = path + ".raw";
  writeFile(plain, text.data(), text.size());
  kompak2::LZWCompressFileToFile(plain.c_str(), path.c_str());
  ::unlink(plain.c_str());
}

void lzwSeeds(const std::string& directory) {
  std::string words;
  for (int k = 0; k < 400; ++k) words += "abcabd"[k % 6] + std::to_string(k % 17);
  std::string random;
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
  static std::vector<char> entry(1 << 16);
  const std::string file = scratch() + "/tree.bt";
  writeFile(file, data, size);
  arbo2::Tree* t = arbo2::BTLoad(file.c_str(), 0);
  if (!t) return 0;
  int32_t count = arbo2::BTCount(t);
  if (arbo2::BTFirst(t))
    for (int k = 0; k < 2000 && arbo2::BTNext(t, entry.data()); ++k) {
    }
  if (arbo2::BTLast(t))
    for (int k = 0; k < 2000 && arbo2::BTPrev(t, entry.data()); ++k) {
    }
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
  TABLEPreprocessor(fuzzDat(), file.c_str(), 1);
  TABLEPreprocessorErrorString();
  return 0;
}

int runTable(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);  // ends with a terminator
  TableRecord* t = TABLEOpen(fuzzDat(), text.c_str());
  TABLEError();
  if (t) TABLEClose(t);
  return 0;
}

void writeSeeds(const std::string& directory, const char* prefix,
                std::initializer_list<const char*> texts) {
  int k = 0;
  for (const char* t : texts)
    writeFile(directory + "/" + prefix + std::to_string(k++), t, std::strlen(t));
}

void recodeSeeds(const std::string& directory) {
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

// ---- Shared.

class QuietSink : public prompt::Sink {
 public:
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

void quietPrompts() {
  static QuietSink sink;
  prompt::setSink(&sink);
  fylo2::setMediaCheck([](const char*) { return false; });
}

const std::string& scratch() {
  static const std::string dir = [] {
    std::string base = fs::temp_directory_path().string() + "/nolkfuzz-XXXXXX";
    std::vector<char> name(base.begin(), base.end());
    name.push_back(0);
    if (!::mkdtemp(name.data())) std::abort();
    std::string made = name.data();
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

void writeFile(const std::string& path, const void* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::vector<Target>& targets() {
  static const std::vector<Target> all = {
      setTarget(),
      {"lzw", runLzw, lzwSeeds},
      {"btload", runBtLoad, btSeeds},
      {"gramox-recode", runRecode, recodeSeeds},
      {"gramox-table", runTable, tableSeeds},
      projectionTextTarget(),
      projectionFileTarget(),
  };
  return all;
}

const Target* target(const std::string& name) {
  for (const Target& t : targets())
    if (name == t.name) return &t;
  return nullptr;
}

}  // namespace nolkfuzz
