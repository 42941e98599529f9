// Inside the projection interpreter: the machine that runs a compiled program for one record, Run,
// with its stack of typed values, its frames and the output it builds. Nothing in the code or the
// symbols is trusted: the small checks defined here (a stack position, a code address, a symbol of
// the kind wanted, a variable record inside the memory area) stop the run with their message
// (RunError) before anything is used. The interpreter's translation unit (prjrun.cpp, through
// prjops.h) is the only one to include this: the machine is internal to it, so the dispatch loop
// has every helper of an operation to inline, as a machine written in one file would.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "projection/prj.h"

namespace nolk {

namespace {

constexpr int kStackSize = 128;
constexpr int kFrameCount = 128;
constexpr int kMaxNesting = 1024;  // runs inside runs (loops, calls, conditions)
constexpr int32_t kNoStop = INT32_MIN;

// Messages of our own beside those of the language.
constexpr int kStackOverflow = 14081, kBadCode = 14082, kTooManySteps = 14083,
              kTextTooLong = 14084, kMemoryFull = 14085, kFieldOutOfRange = 14113;

// A program may grow its texts and, in its entry block, the memory area without end (a loop
// doubling a text): a text holds at most what an output record can, the memory area at most
// this, and a run that would pass either stops with its message.
constexpr size_t kMaxText = size_t(kMaxOutput);
constexpr size_t kMaxMemory = size_t(16) << 20;

struct RunError {
  int id;
};
[[noreturn]] void fail(int id) { throw RunError{id}; }

bool hasRealMark(const std::string& text) {
  return text.find_first_of(".eEdD") != std::string::npos;
}

double textToReal(const std::string& text) {
  std::string t = text.substr(0, 255);
  for (char& c : t)
    if (c == 'd' || c == 'D') c = 'e';
  return fundo2::parseReal(t.c_str());
}

// The standard text-to-long conversion on a 32-bit long: blanks, a sign, digits; it holds at the
// limits.
int32_t textToInteger(const std::string& text) {
  size_t k = 0;
  while (k < text.size() && fundo2::isSpace(text[k])) ++k;
  bool negative = false;
  if (k < text.size() && (text[k] == '+' || text[k] == '-')) negative = text[k++] == '-';
  long long v = 0;
  for (; k < text.size() && fundo2::isDigit(text[k]); ++k)
    v = std::min<long long>(v * 10 + (text[k] - '0'), 2147483648LL);
  v = negative ? -v : v;
  return int32_t(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// Truncation toward zero that holds at the limits instead of overflowing.
int32_t truncate(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return INT32_MAX;
  if (x <= -2147483648.0) return INT32_MIN;
  return int32_t(x);
}

int32_t wrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

class Run {
 public:
  // The interpreter may change the memory area, so a filled plan is made again after it.
  Run(NolkDat* dat, PrjProgram& p, PrjOutput& output) : dat_(dat), p_(p), out_(output) {
    p_.filled = false;
  }

  bool counting = false;
  int32_t pieces = 0;

  // A run's start and end, and the parts a run is made of (prjrun.cpp).
  bool start(int32_t record);
  bool guarded(void (Run::*body)());
  void entry();
  void main();
  void exitBlock();
  void procedure(const char* name, const char* arguments);
  void release();
  void finish();

 private:
  // ---- The stack --------------------------------------------------------------------------------

  PrjValue& push(int32_t type) {
    if (sp_ >= kStackSize) fail(kStackOverflow);
    PrjValue& v = p_.stack[size_t(sp_++)];
    v.type = type;
    return v;
  }
  PrjValue& top() {
    if (sp_ < 1) fail(14080);
    return p_.stack[size_t(sp_ - 1)];
  }
  PrjValue& below() {
    if (sp_ < 2) fail(14080);
    return p_.stack[size_t(sp_ - 2)];
  }
  void drop() {
    if (sp_ < 1) fail(14080);
    --sp_;
  }

  // ---- Code and symbols -------------------------------------------------------------------------

  int32_t word() {
    if (pc_ < 0 || size_t(pc_) >= p_.code.size()) fail(kBadCode);
    return p_.code[size_t(pc_++)];
  }
  int32_t wordAt(int32_t address) const {
    if (address < 0 || size_t(address) >= p_.code.size()) fail(kBadCode);
    return p_.code[size_t(address)];
  }
  const PrjSymbol& symbol(int32_t i, int32_t kind) const {
    if (i < 0 || size_t(i) >= p_.symbols.size() || p_.symbols[size_t(i)].kind != kind)
      fail(kBadCode);
    return p_.symbols[size_t(i)];
  }

  uint8_t* variableRecord(int32_t i, bool strict = true) {
    if (i < 0 || size_t(i) >= p_.symbols.size()) {
      if (strict) fail(kBadCode);
      return nullptr;
    }
    int32_t at = p_.symbols[size_t(i)].a;
    if (at < 0 || size_t(at) + 16 > p_.memory.size()) {
      if (strict) fail(kBadCode);
      return nullptr;
    }
    return reinterpret_cast<uint8_t*>(p_.memory.data()) + at;
  }
  static void writeRecord(uint8_t* r, int32_t w0, int32_t w1, int32_t type) {
    put32(r, w0);
    put32(r + 4, w1);
    put32(r + 8, type);
    put32(r + 12, 0);
  }
  static double realOf(int32_t low, int32_t high) {
    uint64_t bits = uint64_t(uint32_t(low)) | (uint64_t(uint32_t(high)) << 32);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
  }

  const PrjFieldInfo& fieldInfo(int32_t field) {
    if (!p_.fieldsRead) readFieldInfo(dat_, p_);
    if (field < 0 || size_t(field) >= p_.fields.size()) fail(kFieldOutOfRange);
    return p_.fields[size_t(field)];
  }

  // The record's text at a field's columns, cut at the record's end.
  void columns(int32_t start, int32_t length, std::string& out) const {
    if (start < 0 || length <= 0 || start >= recordLength_) {
      out.clear();
      return;
    }
    out.assign(record_ + start, size_t(std::min(length, recordLength_ - start)));
  }

  // ---- Values -----------------------------------------------------------------------------------

  double toReal(const PrjValue& v) const {
    switch (v.type) {
      case vReal: return v.r;
      case vInteger: return v.i;
      case vText: return textToReal(v.text);
      default: fail(13776);
    }
  }
  int32_t toInteger(const PrjValue& v) const {
    switch (v.type) {
      case vReal: return truncate(v.r);
      case vInteger: return v.i;
      case vText: return textToInteger(v.text);
      default: fail(13776);
    }
  }
  static void setReal(PrjValue& v, double x) {
    v.type = vReal;
    v.r = x;
  }
  static void setInteger(PrjValue& v, int32_t x) {
    v.type = vInteger;
    v.i = x;
  }
  // A text read as a number: real when it holds one of ". e E d D", else integer.
  void numeric(PrjValue& v) const {
    if (v.type != vText) return;
    if (hasRealMark(v.text)) setReal(v, textToReal(v.text));
    else setInteger(v, textToInteger(v.text));
  }
  bool condition() {
    const PrjValue& v = top();
    bool truth = v.type == vReal ? v.r != 0 : v.type == vInteger ? v.i != 0 : true;
    drop();
    return truth;
  }

  // ---- The operators (prjops.h) -----------------------------------------------------------------

  void textForm(const PrjValue& v, std::string& out) const;
  std::string textOf(const PrjValue& v, size_t cut = std::string::npos) const;
  double checked(const char* name, double a, double b, double result, bool zeroIsError = false);
  void math(int32_t op);
  void arithmetic(int32_t op);
  void stringCompare(int32_t op);
  void fieldByNumber(PrjValue& v, int32_t field);
  int32_t numberOf(const PrjValue& v, int id) const;
  void occurrence(PrjValue& ref, int32_t s);
  void codeLabel(int32_t field, int16_t subscript, int32_t start, int32_t length, PrjValue& v);
  void load();
  void loaded();
  void assign();
  void store(int32_t symbol, const PrjValue& v);
  void increment(int32_t op);
  void room(size_t more);
  void appendDelimiter();
  void textPiece();
  template <typename T>
  void appendBytes(T value);
  static float toFloat(double x);
  void binaryItem();

  // ---- The machine (prjrun.cpp) -----------------------------------------------------------------

  int32_t argumentPosition(int32_t n);
  void call(int32_t f, int32_t k);
  void popFrame();
  int32_t frameKind();
  void runCode(int32_t address, int32_t stop = kNoStop);
  void setText(std::string& text, const PrjFused& f);
  void runFused(int32_t index);
  void loop(int32_t kind);
  void execute(int32_t op);

  NolkDat* dat_;
  PrjProgram& p_;
  PrjOutput& out_;
  const char* record_ = nullptr;
  int32_t recordLength_ = 0;
  int32_t recordNumber_ = 0;
  int32_t pc_ = 0;
  int sp_ = 0;
  int nesting_ = 0;
  int64_t steps_ = 0;
  bool returning_ = false, breaking_ = false, continuing_ = false;
  bool inEntry_ = false;
  // The delimiter and the record end of this run: set or not, and their texts, kept in the
  // program so that a text set again record after record is neither freed nor copied.
  bool delimiterOn_ = false, recordEndOn_ = false;
  size_t delimiterSize() const { return delimiterOn_ ? delimiter_.size() : 0; }
  std::string& delimiter_ = p_.delimiter;
  std::string& recordEnd_ = p_.recordEnd;
  std::vector<int32_t>& heldBy_ = p_.heldBy;
};

}  // namespace

}  // namespace nolk
