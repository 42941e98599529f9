// The projection interpreter: runs a dat's compiled projection for one record on a stack of typed
// values and builds the output record, text pieces with delimiters and a record end or binary items
// laid out by a format. Nothing in the code or the symbols is trusted (a loaded file may be stale or
// damaged): every code address, symbol, memory offset, stack position and frame is checked before
// use, and whatever fails stops the run with a warning and the output built so far.
#include <algorithm>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <utility>

#include "projection/prj.h"

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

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

int64_t stepLimit = 100000000;  // operations in one run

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

  // Step 1 of every run: the record, the key slots, an empty output, the memory area cut back.
  bool start(int32_t record) {
    if (p_.stack.size() != size_t(kStackSize)) {
      p_.stack.resize(kStackSize);
      p_.frames.reserve(kFrameCount);
    }
    p_.frames.clear();
    const char* text = recordBytes(dat_, record);
    if (!text) return false;
    record_ = text;
    recordLength_ = uint16_t(get16(dat_->record + 52));
    recordNumber_ = record;
    noteKeyValues(dat_, record, text);
    if (!p_.fusedFound) findFused();
    out_.clear();
    if (p_.memory.size() > size_t(p_.initialLength)) p_.memory.resize(size_t(p_.initialLength));
    returning_ = breaking_ = continuing_ = false;
    delimiterOn_ = recordEndOn_ = false;
    return true;
  }

  // Runs one part of a run (the entry block, the program, the exit block): a run-time error stops
  // it with its message as a warning; false then.
  bool guarded(void (Run::*body)()) {
    try {
      (this->*body)();
      return true;
    } catch (const RunError& e) {
      fundo2::w(0, fundo2::loadstat(module(), e.id));
      return false;
    }
  }

  void entry() {
    if (!p_.entryPending) return;
    p_.entryPending = false;
    inEntry_ = true;
    runCode(p_.entryAddress);
    inEntry_ = false;
    p_.initialLength = p_.afterEntryLength = int32_t(p_.memory.size());
    returning_ = breaking_ = continuing_ = false;
    sp_ = 0;
  }
  void main() { runCode(0); }
  void exitBlock() {
    if (!p_.exitPending) return;
    p_.exitPending = false;
    inEntry_ = true;  // what the exit block keeps stays, as for the entry block
    runCode(p_.exitAddress);
    inEntry_ = false;
    p_.initialLength = int32_t(p_.memory.size());
  }

  void procedure(const char* name, const char* arguments) {
    int32_t symbol = -1;
    for (const PrjSymbol& s : p_.symbols)
      if ((s.kind == tProcedure || s.kind == tFunction) && fundo2::sameIgnoringCase(s.name, name ? name : "")) {
        symbol = s.index;
        break;
      }
    if (symbol < 0 || symbol >= int32_t(p_.symbols.size())) fail(14624);
    int16_t count = 0;
    if (arguments) {
      std::string words = arguments;
      size_t k = 0;
      while (k < words.size()) {
        while (k < words.size() && words[k] == ' ') ++k;
        size_t end = words.find(' ', k);
        if (end == std::string::npos) end = words.size();
        if (end > k) {
          PrjValue& v = push(vText);
          v.text.assign(words, k, end - k);
          ++count;
        }
        k = end;
      }
    }
    const PrjSymbol& s = p_.symbols[size_t(symbol)];
    if (count != s.b) fail(14240);
    if (p_.frames.size() >= size_t(kFrameCount)) fail(14256);
    p_.frames.push_back({symbol, 0, sp_ - 1, count});
    runCode(s.a);
  }

  // The end of every run: texts held by variables are let go (such a variable reads as "(null)"
  // afterwards), the stack is emptied, and the output gets its end.
  void release() {
    for (int32_t symbol : heldBy_) {
      uint8_t* r = variableRecord(symbol, false);
      if (r && get32(r + 8) == vText) writeRecord(r, 0, 7, vStringConst);
    }
    heldBy_.clear();
    p_.held.clear();
    sp_ = 0;
    p_.frames.clear();
  }

  void finish() {
    if (delimiterSize() && out_.endsWith(delimiter_)) {
      out_.shorten(out_.size() - delimiter_.size());
      if (counting) --pieces;
    }
    if (recordEndOn_ && !recordEnd_.empty()) {
      out_.append(recordEnd_.data(),
                  std::min(recordEnd_.size(), size_t(kMaxOutput) - out_.size()));
      if (counting) ++pieces;
    }
    delimiterOn_ = recordEndOn_ = false;
  }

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
    readFieldInfo();
    if (field < 0 || size_t(field) >= p_.fields.size()) fail(kFieldOutOfRange);
    return p_.fields[size_t(field)];
  }
  void readFieldInfo() {
    if (!p_.fieldsRead) {
      const int16_t count = get16(dat_->record + 64);
      p_.fields.assign(size_t(std::max<int16_t>(count, 0)), PrjFieldInfo{});
      for (int16_t f = 0; f < count; ++f) {
        const uint8_t* r = fieldRecord(dat_, f);
        if (!r) continue;
        p_.fields[size_t(f)] = {get16(r + 32) - 1, get16(r + 34), r[46], r[47], get16(r + 48)};
      }
      p_.fieldsRead = true;
    }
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

  void textForm(const PrjValue& v, std::string& out) const {
    char buffer[64];
    switch (v.type) {
      case vReal:
        fundo2::formatReal(buffer, sizeof buffer, "%g", v.r);
        out += buffer;
        return;
      case vInteger: {
        auto end = std::to_chars(buffer, buffer + sizeof buffer, v.i).ptr;
        out.append(buffer, size_t(end - buffer));
        return;
      }
      case vText:
        out += v.text;
        return;
      default:
        fail(13776);
    }
  }
  std::string textOf(const PrjValue& v, size_t cut = std::string::npos) const {
    std::string s;
    textForm(v, s);
    if (s.size() > cut) s.resize(cut);
    return s;
  }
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

  // A math routine's error: a warning with the routine's name and the values, and the run goes on.
  double checked(const char* name, double a, double b, double result, bool zeroIsError = false) {
    bool error = (std::isnan(result) && !std::isnan(a) && !std::isnan(b)) ||
                 (std::isinf(result) && std::isfinite(a) && std::isfinite(b)) ||
                 (zeroIsError && result == 0);
    if (!error) return result;
    std::string text = name;
    const char* format = fundo2::loadstat(module(), 14416);
    const double values[3] = {a, b, result};
    int k = 0;
    for (const char* c = format; *c; ++c) {
      if (c[0] == '%' && c[1] == 'g' && k < 3) {
        char buffer[64];
        fundo2::formatReal(buffer, sizeof buffer, "%g", values[k++]);
        text += buffer;
        ++c;
      } else {
        text += *c;
      }
    }
    fundo2::w(0, text.c_str());
    return result;
  }

  void math(int32_t op) {
    PrjValue& v = top();
    double x = toReal(v), r = 0;
    switch (op) {
      case 0: r = std::fabs(x); break;
      case 1: r = checked("atan", x, 0, std::atan(x)); break;
      case 2: r = checked("cos", x, 0, std::cos(x)); break;
      case 5: r = checked("exp", x, 0, std::exp(x), true); break;
      case 7: r = checked("log", x, 0, std::log(x)); break;
      case 8: r = checked("log10", x, 0, std::log10(x)); break;
      case 11: r = checked("sin", x, 0, std::sin(x)); break;
      case 12: r = checked("sqrt", x, 0, std::sqrt(x)); break;
    }
    setReal(v, r);
  }

  void arithmetic(int32_t op) {
    PrjValue& right = top();
    PrjValue& left = below();
    numeric(left);
    if (left.type == vReal && op != 14 && op != 57 && op != 80) {
      double x = left.r, y = toReal(right);
      switch (op) {
        case 13: setReal(left, x + y); break;
        case 72: setReal(left, x - y); break;
        case 52: setReal(left, x * y); break;
        case 28:
          if (y == 0) fail(13856);
          setReal(left, x / y);
          break;
        case 59: setReal(left, checked("pow", x, y, std::pow(x, y), x != 0)); break;
        case 30: setReal(left, x == y); break;
        case 53: setReal(left, x != y); break;
        case 45: setReal(left, x > y); break;
        case 44: setReal(left, x >= y); break;
        case 51: setReal(left, x < y); break;
        case 49: setReal(left, x <= y); break;
      }
    } else {
      int32_t x = left.type == vReal ? truncate(left.r) : left.i;
      int32_t y = toInteger(right);
      switch (op) {
        case 13: setInteger(left, wrap(int64_t(x) + y)); break;
        case 72: setInteger(left, wrap(int64_t(x) - y)); break;
        case 52: setInteger(left, wrap(int64_t(x) * y)); break;
        case 28:
          if (y == 0) fail(13856);
          setInteger(left, wrap(int64_t(x) / y));
          break;
        case 59:
          setInteger(left, truncate(checked("pow", x, y, std::pow(double(x), double(y)), x != 0)));
          break;
        case 30: setInteger(left, x == y); break;
        case 53: setInteger(left, x != y); break;
        case 45: setInteger(left, x > y); break;
        case 44: setInteger(left, x >= y); break;
        case 51: setInteger(left, x < y); break;
        case 49: setInteger(left, x <= y); break;
        case 14: setInteger(left, x && y); break;
        case 57: setInteger(left, x || y); break;
        case 80: setInteger(left, x ^ y); break;
      }
    }
    drop();
  }

  void stringCompare(int32_t op) {
    std::string subject = textOf(below(), 255), pattern = textOf(top(), 255);
    bool yes = false;
    switch (op) {
      case 66: yes = fundo2::lstregexp(pattern.c_str(), subject.c_str()) == 0; break;
      case 67: yes = subject == pattern; break;
      case 68: yes = fundo2::sameIgnoringCase(subject, pattern); break;
      case 76: yes = fundo2::lstrwcrd(pattern.c_str(), subject.c_str()) == 0; break;
      case 77: yes = fundo2::lstriwcrd(pattern.c_str(), subject.c_str()) == 0; break;
      default: fail(14368);
    }
    drop();
    setInteger(top(), yes);
  }

  // ---- References -------------------------------------------------------------------------------

  void fieldByNumber(PrjValue& v, int32_t field) {
    const PrjFieldInfo& f = fieldInfo(field);
    v.type = vFieldByNumber;
    v.i = field;
    v.w1 = 0;
    v.w2 = f.start;
    v.w3 = f.length;
  }
  int32_t numberOf(const PrjValue& v, int id) const {
    if (v.type == vReal) return truncate(v.r);
    if (v.type == vInteger) return v.i;
    fail(id);
  }
  // Operation 41 on a reference to the field: the occurrence s of a repeating field.
  void occurrence(PrjValue& ref, int32_t s) {
    const PrjFieldInfo& f = fieldInfo(ref.i);
    if (f.group == 0) fail(14528);
    if (s < 1 || s > f.last + 1) fail(14544);
    ref.type = vFieldByNumber;
    ref.w1 = s;
    ref.w2 = f.start + (s - 1) * f.stride;
    ref.w3 = f.length;
  }

  void codeLabel(int32_t field, int16_t subscript, int32_t start, int32_t length, PrjValue& v) {
    std::string code;
    columns(start, length, code);
    const char* label = nullptr;
    NolkField* handle = NOLKIthFieldOpen(dat_, int16_t(field), subscript, 0);
    if (handle) label = NOLKCodeLabel(handle, code.c_str());
    v.text = label ? label : "(null)";
    NOLKFieldClose(handle);
    v.type = vText;
  }

  void load() {
    PrjValue& v = top();
    switch (v.type) {
      case vReal:
      case vInteger:
      case vText:
        return;  // already a value (a field's label or name, a repeat count)
      case vField: {
        const PrjSymbol& s = symbol(v.i, tFieldName);
        columns(s.c, s.d, v.text);
        v.type = vText;
        return;
      }
      case vFieldByNumber:
        columns(v.w2, v.w3, v.text);
        v.type = vText;
        return;
      case vLabel: {
        const char* label = NOLKIthFieldLabel(dat_, int16_t(symbol(v.i, tFieldName).a));
        v.text = label ? label : "";
        v.type = vText;
        return;
      }
      case vCodeLabel: {
        const PrjSymbol& s = symbol(v.i, tFieldName);
        codeLabel(s.a, 0, s.c, s.d, v);
        return;
      }
      case vCodeLabelByNumber:
        codeLabel(v.i, int16_t(v.w1), v.w2, v.w3, v);
        return;
      case vStringConst: {
        const PrjSymbol& s = symbol(v.i, tString);
        if (s.a < 0 || s.b < 1 || size_t(s.a) + size_t(s.b) > p_.memory.size()) fail(kBadCode);
        v.text.assign(p_.memory, size_t(s.a), size_t(s.b - 1));
        v.type = vText;
        return;
      }
      case vNumberConst: {
        const PrjSymbol& s = symbol(v.i, tNumber);
        if (s.c == tRealType) setReal(v, realOf(s.a, s.b));
        else if (s.c == tIntegerType) setInteger(v, s.a);
        else fail(13824);
        return;
      }
      case vVariable: {
        const uint8_t* r = variableRecord(v.i);
        const int32_t w0 = get32(r), w1 = get32(r + 4), type = get32(r + 8);
        switch (type) {
          case tRealType:
          case vReal: setReal(v, realOf(w0, w1)); return;
          case tIntegerType:
          case vInteger: setInteger(v, w0); return;
          case vStringConst:
            if (w0 < 0 || w1 < 1 || size_t(w0) + size_t(w1) > p_.memory.size()) fail(kBadCode);
            v.text.assign(p_.memory, size_t(w0), size_t(w1 - 1));
            v.type = vText;
            return;
          case vText:
            if (w0 < 0 || size_t(w0) >= p_.held.size()) fail(kBadCode);
            v.text = p_.held[size_t(w0)];
            v.type = vText;
            return;
          default: fail(13808);
        }
      }
      default: fail(13776);
    }
  }

  // The top made a loaded value when it is still a reference.
  void loaded() {
    const int32_t type = top().type;
    if (type != vReal && type != vInteger && type != vText) load();
  }

  void assign() {
    PrjValue& ref = top();
    if (ref.type != vVariable) fail(13776);
    const int32_t symbol = ref.i;
    drop();
    loaded();
    store(symbol, top());
  }

  void store(int32_t symbol, const PrjValue& v) {
    uint8_t* r = variableRecord(symbol);
    uint64_t bits;
    switch (v.type) {
      case vReal:
        std::memcpy(&bits, &v.r, 8);
        writeRecord(r, int32_t(uint32_t(bits)), int32_t(uint32_t(bits >> 32)), vReal);
        return;
      case vInteger:
        writeRecord(r, v.i, 0, vInteger);
        return;
      case vText: {
        const int32_t length = int32_t(std::min<size_t>(v.text.size(), INT32_MAX - 1)) + 1;
        if (inEntry_) {
          // What the entry block assigns is kept in the memory area for every later record.
          if (p_.memory.size() + size_t(length) > kMaxMemory) fail(kMemoryFull);
          const int32_t at = int32_t(p_.memory.size());
          p_.memory.append(v.text.c_str(), size_t(length));
          r = variableRecord(symbol);
          writeRecord(r, at, length, vStringConst);
          return;
        }
        int32_t slot = get32(r + 8) == vText ? get32(r) : -1;
        if (slot < 0 || size_t(slot) >= p_.held.size()) {
          slot = int32_t(p_.held.size());
          p_.held.emplace_back();
          heldBy_.push_back(symbol);
        }
        p_.held[size_t(slot)] = v.text;
        writeRecord(r, slot, length, vText);
        return;
      }
      default: fail(13776);
    }
  }

  void increment(int32_t op) {
    PrjValue& v = top();
    if (v.type != vVariable) fail(13776);
    const int32_t symbol = v.i;
    uint8_t* r = variableRecord(symbol);
    const int32_t type = get32(r + 8);
    const bool up = op == 47 || op == 74, before = op == 26 || op == 47;
    if (type == vReal || type == tRealType) {
      double old = realOf(get32(r), get32(r + 4)), now = old + (up ? 1.0 : -1.0);
      setReal(v, now);
      store(symbol, v);
      if (!before) v.r = old;
    } else if (type == vInteger || type == tIntegerType) {
      int32_t old = get32(r), now = wrap(int64_t(old) + (up ? 1 : -1));
      setInteger(v, now);
      store(symbol, v);
      if (!before) v.i = old;
    } else {
      fail(14096);
    }
  }

  // ---- Calls ------------------------------------------------------------------------------------

  int32_t argumentPosition(int32_t n) {
    if (p_.frames.empty()) fail(14240);
    const PrjFrame& f = p_.frames.back();
    if (n < 1 || n > f.count) fail(14240);
    int32_t at = f.lastArgument - (f.count - n);
    if (at < 0 || at >= sp_) fail(kBadCode);
    return at;
  }

  void call(int32_t f, int32_t k) {
    const PrjSymbol& s = p_.symbols[size_t(f)];
    if (p_.frames.size() >= size_t(kFrameCount)) fail(14256);
    if (k < 0 || k > sp_) fail(kBadCode);
    p_.frames.push_back({f, pc_, sp_ - 1, int16_t(k)});
    runCode(s.a);
    returning_ = false;
  }

  void popFrame() {
    if (p_.frames.empty()) fail(14384);
    PrjFrame f = p_.frames.back();
    p_.frames.pop_back();
    int32_t first = f.lastArgument - f.count + 1;
    if (first < 0 || first > sp_) fail(kBadCode);
    sp_ = first;
    pc_ = f.returnAddress;
    returning_ = true;
  }
  int32_t frameKind() {
    if (p_.frames.empty()) fail(14384);
    int32_t s = p_.frames.back().symbol;
    return s >= 0 && size_t(s) < p_.symbols.size() ? p_.symbols[size_t(s)].kind : 0;
  }

  // ---- Output -----------------------------------------------------------------------------------

  void room(size_t more) {
    if (!out_.fits(more)) fail(13840);
  }
  void appendDelimiter() {
    if (counting) ++pieces;
    if (!delimiterSize()) return;
    room(delimiter_.size());
    out_.append(delimiter_);
    if (counting) ++pieces;
  }
  void textPiece() {
    const PrjValue& v = top();
    if (v.type == vText) {
      room(v.text.size());
      out_.append(v.text);
    } else {
      std::string s = textOf(v);
      room(s.size());
      out_.append(s);
    }
    appendDelimiter();
  }
  template <typename T>
  void appendBytes(T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));  // this processor's order is little-endian
    room(sizeof(T));
    out_.append(bytes, sizeof(T));
  }
  static float toFloat(double x) {
    if (x > FLT_MAX) return HUGE_VALF;
    if (x < -FLT_MAX) return -HUGE_VALF;
    return float(x);
  }
  void binaryItem() {
    if (p_.format < 0) fail(14608);
    const PrjSymbol& s = symbol(p_.format, tString);
    if (s.a < 0 || s.b < 2 || size_t(s.a) + size_t(s.b) > p_.memory.size()) fail(14608);
    if (p_.formatPosition < 0 || p_.formatPosition >= s.b - 1) p_.formatPosition = 0;
    const char letter = p_.memory[size_t(s.a + p_.formatPosition)];
    p_.formatPosition = (p_.formatPosition + 1) % (s.b - 1);
    const PrjValue& v = top();
    switch (letter) {
      case 'b':
        room(1);
        out_.push_back(v.type == vText ? (v.text.empty() ? '\0' : v.text[0])
                                       : char(uint8_t(uint32_t(toInteger(v)))));
        break;
      case 'd': appendBytes<double>(toReal(v)); break;
      case 'f': appendBytes<float>(toFloat(toReal(v))); break;
      case 'i':
      case 'l': appendBytes<int32_t>(toInteger(v)); break;
      case 's': {
        std::string t = textOf(v);
        room(t.size());
        out_.append(t);
        break;
      }
      default: fail(14608);
    }
    appendDelimiter();
  }

  // ---- The machine ------------------------------------------------------------------------------

  void runCode(int32_t address, int32_t stop = kNoStop) {
    struct Nesting {
      explicit Nesting(int& d) : d_(d) {
        if (++d_ > kMaxNesting) fail(14256);
      }
      ~Nesting() { --d_; }
      int& d_;
    } guard(nesting_);
    pc_ = address;
    for (;;) {
      if (pc_ == stop) return;
      const int32_t op = word();
      if (op == -1) return;
      if (++steps_ > stepLimit) fail(kTooManySteps);
      if (op == 40 || op == 71 || op == 56) {
        const int32_t f = p_.fusedAt[size_t(pc_ - 1)];
        if (f >= 0) {
          runFused(f);
          continue;
        }
      }
      execute(op);
      if (returning_ || breaking_ || continuing_) return;
    }
  }

  // The whole number a number constant's symbol holds, or -1.
  int32_t wholeConstant(int32_t i) const {
    if (i < 0 || size_t(i) >= p_.symbols.size()) return -1;
    const PrjSymbol& s = p_.symbols[size_t(i)];
    return s.kind == tNumber && s.c == tIntegerType && s.a >= 0 ? s.a : -1;
  }

  // A field's step, its columns cut to the record (none when they start past its end).
  PrjFused fieldStep(size_t next, int32_t start, int32_t length, int32_t operations) const {
    PrjFused f{PrjStep::Field, int32_t(next), 0, 0, 1, false, operations};
    if (start >= 0 && length > 0 && start < recordLength_) {
      f.start = start;
      f.length = std::min(length, recordLength_ - start);
      f.wide = f.length <= 16 && f.start + 16 <= recordLength_;
    }
    return f;
  }

  // A field put out by its number, "_field(n)" (56 n 31 33 31 79 58, six operations) or one
  // occurrence of it, "_field(n)[m]" (56 n 31 56 m 31 37 31 79 58, eight), with constants that name
  // a field and an occurrence it has, as one step into `f`; false otherwise, and the interpreter
  // runs it (and reports what is wrong with it).
  bool fieldByNumberStep(size_t at, PrjFused& f) {
    const std::vector<int32_t>& code = p_.code;
    auto is = [&](size_t k, int32_t op) { return at + k < code.size() && code[at + k] == op; };
    if (!is(0, 56) || !is(2, 31)) return false;
    const int32_t field = wholeConstant(code[at + 1]);
    readFieldInfo();
    if (field < 0 || size_t(field) >= p_.fields.size()) return false;
    const PrjFieldInfo& info = p_.fields[size_t(field)];
    if (is(3, 33) && is(4, 31) && is(5, 79) && is(6, 58)) {
      f = fieldStep(at + 7, info.start, info.length, 6);
      return true;
    }
    if (is(3, 56) && is(5, 31) && is(6, 37) && is(7, 31) && is(8, 79) && is(9, 58)) {
      const int32_t sub = wholeConstant(code[at + 4]);
      if (info.group == 0 || sub < 1 || sub > info.last + 1) return false;
      f = fieldStep(at + 10, info.start + (sub - 1) * info.stride, info.length, 8);
      return true;
    }
    return false;
  }

  // The statement at `at` as one step into `f`, when it is one the interpreter runs in one.
  bool oneStep(size_t at, PrjFused& f) {
    const std::vector<int32_t>& code = p_.code;
    if (code[at] == 56) return fieldByNumberStep(at, f);
    const int32_t op = code[at], i = code[at + 1], third = code[at + 3];
    if ((op != 40 && op != 71) || code[at + 2] != 31 || code[at + 4] != 58) return false;
    if (i < 0 || size_t(i) >= p_.symbols.size()) return false;
    const PrjSymbol& s = p_.symbols[size_t(i)];
    if (op == 40 && third == 79 && s.kind == tFieldName) {
      f = fieldStep(at + 5, s.c, s.d, 4);
      return true;
    }
    if (op == 71 && (third == 27 || third == 61) && s.kind == tString && s.a >= 0 && s.b >= 1 &&
        size_t(s.a) + size_t(s.b) <= size_t(p_.compiledLength)) {
      f = PrjFused{third == 27 ? PrjStep::Delimiter : PrjStep::RecordEnd, int32_t(at + 5), s.a, s.b - 1, 1, false, 4};
      return true;
    }
    return false;
  }

  // Finds the statements the interpreter runs in one step. Whatever address it starts from, an
  // entry means exactly its operations, so it holds wherever the code jumps.
  void findFused() {
    const std::vector<int32_t>& code = p_.code;
    p_.fusedAt.assign(code.size(), -1);
    for (size_t at = 0; at + 5 <= code.size(); ++at) {
      PrjFused f{};
      if (!oneStep(at, f)) continue;
      p_.fusedAt[at] = int32_t(p_.fused.size());
      p_.fused.push_back(f);
    }
    for (size_t k = p_.fused.size(); k-- > 1;) {
      PrjFused &f = p_.fused[k - 1], &g = p_.fused[k];
      if (f.kind == PrjStep::Field && g.kind == PrjStep::Field &&
          p_.fusedAt[size_t(f.next)] == int32_t(k))
        f.chain = g.chain + 1;
    }
    // The plan of a straight main program, with the longest output it can make.
    size_t pc = 0, longest = 0, delimiter = 0, recordEnd = 0;
    while (pc < code.size() && code[pc] != -1 && p_.fusedAt[pc] >= 0) {
      const PrjFused& f = p_.fused[size_t(p_.fusedAt[pc])];
      if (f.kind == PrjStep::Field) longest += size_t(f.length) + delimiter;
      else (f.kind == PrjStep::Delimiter ? delimiter : recordEnd) = size_t(f.length);
      p_.plan.push_back(f);
      pc = size_t(f.next);
    }
    p_.straight = pc < code.size() && code[pc] == -1 && longest + recordEnd <= size_t(kMaxOutput);
    p_.fusedFound = true;
  }

  void setText(std::string& text, const PrjFused& f) {
    const char* from = p_.memory.data() + f.start;
    const size_t n = size_t(f.length);
    bool same = text.size() == n;
    for (size_t k = 0; same && k < n; ++k) same = text[k] == from[k];
    if (!same) text.assign(from, n);
  }

  // Runs the statement found at the operation just read, and the fields put out after it.
  void runFused(int32_t index) {
    const PrjFused* f = &p_.fused[size_t(index)];
    if (f->kind != PrjStep::Field) {
      const bool delimiter = f->kind == PrjStep::Delimiter;
      setText(delimiter ? delimiter_ : recordEnd_, *f);
      (delimiter ? delimiterOn_ : recordEndOn_) = true;
      pc_ = f->next;
      steps_ += 3;
      return;
    }
    const size_t d = delimiterSize();
    for (int32_t k = 0, n = f->chain; k < n; ++k, ++f) {
      room(size_t(f->length));
      out_.append(record_ + f->start, size_t(f->length));
      if (counting) ++pieces;
      if (d) {
        room(d);
        out_.append(delimiter_);
        if (counting) ++pieces;
      }
      pc_ = f->next;
      steps_ += k ? f->operations : f->operations - 1;
    }
  }

  void loop(int32_t kind) {
    const int32_t at = pc_;
    int32_t cond, step = 0, body, end, first = 0;
    if (kind == 78) {  // while: body, end, then the condition
      body = wordAt(at);
      end = wordAt(at + 1);
      cond = at + 2;
    } else if (kind == 29) {  // do: condition, end, then the body
      cond = wordAt(at);
      end = wordAt(at + 1);
      body = at + 2;
    } else {  // for: condition, step, body, end, then the first expression
      cond = wordAt(at);
      step = wordAt(at + 1);
      body = wordAt(at + 2);
      end = wordAt(at + 3);
      first = at + 4;
    }
    breaking_ = continuing_ = false;
    if (kind == 42) runCode(first, cond);  // the first expression once, its value dropped
    for (bool firstPass = true;; firstPass = false) {
      if (kind != 29 || !firstPass) {
        runCode(cond);
        if (!condition()) break;
      }
      runCode(body);
      if (returning_ || breaking_) break;
      continuing_ = false;
      if (kind == 42) {
        runCode(step);
        drop();
      }
    }
    breaking_ = false;
    if (!returning_) pc_ = end;
  }

  void execute(int32_t op) {
    switch (op) {
      case 0: case 1: case 2: case 5: case 7: case 8: case 11: case 12:
        math(op);
        return;
      case 3: setReal(push(vReal), 57.295779513082); return;
      case 4: setReal(push(vReal), 2.718281828459); return;
      case 6: setReal(push(vReal), 0.5772156649015); return;
      case 9: setReal(push(vReal), 1.6180339887498); return;
      case 10: setReal(push(vReal), 3.1415926535897); return;
      case 13: case 72: case 52: case 28: case 59: case 14: case 57: case 80:
      case 30: case 53: case 45: case 44: case 51: case 49:
        arithmetic(op);
        return;
      case 15: {
        int32_t at = argumentPosition(word());
        PrjValue& v = push(0);
        v = p_.stack[size_t(at)];
        return;
      }
      case 16: {
        // An assignment to an argument changes the call's own copy of it.
        int32_t at = argumentPosition(word());
        loaded();
        p_.stack[size_t(at)] = top();
        return;
      }
      case 17: assign(); return;
      case 18: {
        const PrjValue& v = top();
        if (v.type != vStringConst) fail(14592);
        symbol(v.i, tString);
        if (v.i != p_.format) p_.formatPosition = 0;  // a new format starts at its first letter
        p_.format = v.i;
        return;
      }
      case 19: binaryItem(); return;
      case 20: breaking_ = true; return;
      case 21: {
        int32_t f = word(), k = word();
        if (f < 0 || size_t(f) >= p_.symbols.size()) fail(kBadCode);
        const int32_t kind = p_.symbols[size_t(f)].kind;
        if (kind != tFunction && kind != tProcedure) fail(kBadCode);
        call(f, k);
        return;
      }
      case 22: {
        std::string right = textOf(top());
        PrjValue& left = below();
        if (left.type != vText) {
          left.text = textOf(left);
          left.type = vText;
        }
        if (left.text.size() + right.size() > kMaxText) fail(kTextTooLong);
        left.text += right;
        drop();
        return;
      }
      case 23: {
        int32_t f = word();
        PrjValue& v = push(vCodeLabel);
        v.i = f;
        return;
      }
      case 24: {
        const PrjSymbol& s = symbol(word(), tFieldName);
        int32_t sub = numberOf(top(), 14512);
        PrjValue& v = top();
        v.i = s.a;
        occurrence(v, sub);
        v.type = vCodeLabelByNumber;
        return;
      }
      case 25: continuing_ = true; return;
      case 26: case 47: case 73: case 74: increment(op); return;
      case 27:
      case 61: {
        const PrjValue& v = top();
        if (v.type != vText) fail(op == 27 ? 14304 : 14320);
        (op == 27 ? delimiter_ : recordEnd_) = v.text;
        (op == 27 ? delimiterOn_ : recordEndOn_) = true;
        return;
      }
      case 29: case 42: case 78: loop(op); return;
      case 31: load(); return;
      case 32: setInteger(push(vInteger), get16(dat_->record + 64)); return;
      case 33: case 34: case 35: case 36: case 64: {
        PrjValue& v = top();
        fieldByNumber(v, numberOf(v, 14112));
        if (op == 34) {
          v.type = vCodeLabelByNumber;
        } else if (op == 35) {
          const char* label = NOLKIthFieldLabel(dat_, int16_t(v.i));
          v.text = label ? label : "";
          v.type = vText;
        } else if (op == 36) {
          const char* name = NOLKIthFieldName(dat_, int16_t(v.i));
          v.text = name ? name : "";
          v.type = vText;
        } else if (op == 64) {
          const PrjFieldInfo& f = fieldInfo(v.i);
          setInteger(v, f.group ? f.last : 0);
        }
        return;
      }
      case 37: case 38: {
        int32_t sub = numberOf(top(), 14512);
        drop();
        PrjValue& v = top();
        fieldByNumber(v, numberOf(v, 14112));
        occurrence(v, sub);
        if (op == 38) v.type = vCodeLabelByNumber;
        return;
      }
      case 39: case 40: {
        int32_t f = word();
        symbol(f, tFieldName);
        PrjValue& v = push(op == 39 ? vLabel : vField);
        v.i = f;
        return;
      }
      case 41: {
        const PrjSymbol& s = symbol(word(), tFieldName);
        int32_t sub = numberOf(top(), 14512);
        PrjValue& v = top();
        v.i = s.a;
        occurrence(v, sub);
        return;
      }
      case 43: {
        if (frameKind() == tProcedure) fail(14272);
        loaded();
        PrjValue value = std::move(top());
        drop();
        popFrame();
        push(0) = std::move(value);
        return;
      }
      case 46: {
        const int32_t at = pc_;
        const int32_t thenAt = wordAt(at), elseAt = wordAt(at + 1), end = wordAt(at + 2);
        runCode(at + 3);
        if (condition()) runCode(thenAt);
        else if (elseAt != -1) runCode(elseAt);
        if (!returning_) pc_ = end;
        return;
      }
      case 48: pc_ = word(); return;
      case 50: {
        PrjValue& v = top();
        int32_t n = int32_t(std::min<size_t>(textOf(v).size(), INT32_MAX));
        setInteger(v, n);
        return;
      }
      case 54: {
        PrjValue& v = top();
        numeric(v);
        if (v.type == vReal) v.r = -v.r;
        else if (v.type == vInteger) v.i = wrap(-int64_t(v.i));
        else fail(13776);
        return;
      }
      case 55: {
        // Not: 1 for a zero number, 0 for any other number and for a text (a text is true).
        PrjValue& v = top();
        bool truth = v.type == vReal ? v.r != 0 : v.type == vInteger ? v.i != 0 : true;
        setInteger(v, !truth);
        return;
      }
      case 56: {
        int32_t s = word();
        push(vNumberConst).i = s;
        return;
      }
      case 58: drop(); return;
      case 60:
        if (frameKind() == tFunction) fail(14288);
        popFrame();
        return;
      case 62: setInteger(push(vInteger), recordNumber_); return;
      case 63: {
        if (below().type == vText) {
          std::string cut = textOf(top());
          PrjValue& left = below();
          size_t at = cut.empty() ? std::string::npos : left.text.find(cut);
          if (at != std::string::npos) left.text.erase(at, cut.size());
          drop();
        } else {
          arithmetic(72);
        }
        return;
      }
      case 65: {
        const PrjSymbol& s = symbol(word(), tFieldName);
        const PrjFieldInfo& f = fieldInfo(s.a);
        setInteger(push(vInteger), f.group ? f.last : 0);
        return;
      }
      case 66: case 67: case 68: case 76: case 77: stringCompare(op); return;
      case 69: case 70: {
        int32_t n = INT32_MAX;
        auto argument = [&](const PrjValue& v) {
          if (v.type == vText) return textToInteger(v.text);
          return numberOf(v, 14336);
        };
        if (op == 70) {
          n = std::max(argument(top()), 0);
          drop();
        }
        int32_t p = std::max(argument(top()), 0);
        drop();
        PrjValue& t = top();
        std::string s = textOf(t, 255);
        t.text = size_t(p) < s.size() ? s.substr(size_t(p), size_t(n)) : std::string();
        t.type = vText;
        return;
      }
      case 71: {
        int32_t s = word();
        push(vStringConst).i = s;
        return;
      }
      case 75: {
        int32_t s = word();
        push(vVariable).i = s;
        return;
      }
      case 79: textPiece(); return;
      default: fail(kBadCode);
    }
  }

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

int64_t setProjectionStepLimit(int64_t limit) { return std::exchange(stepLimit, limit); }

namespace {

// Where key level k lies in the record: its start and its length (at most 15), 0 for none.
void keyColumn(NolkDat* dat, int k, int32_t& start, int32_t& n) {
  const int32_t length = uint16_t(get16(dat->record + 52));
  start = 0;
  n = 0;
  const uint8_t* r = fieldRecord(dat, get16(dat->record + 32 + 2 * k));
  if (!r) return;
  start = get16(r + 32) - 1;
  n = std::min<int32_t>({int32_t(get16(r + 34)), 15, length - start});
  if (start < 0 || n <= 0) start = n = 0;
}

}  // namespace

void copyKeyValues(NolkDat* dat, const char* record) {
  const int levels = std::min<int>(dat->record[56], 8);
  // Fields opened for writing may change between two records; otherwise the columns are read
  // once (a change of the dat's keys forgets them), not from the field file for every record.
  const bool fixed = dat->fields && !dat->fields->writable;
  if (fixed && !dat->keyColumnsRead) {
    for (int k = 0; k < levels; ++k) {
      int32_t start, n;
      keyColumn(dat, k, start, n);
      dat->keyStart[k] = int16_t(start);
      dat->keyLength[k] = int16_t(n);
    }
    dat->keyColumnsRead = true;
  }
  const int32_t length = uint16_t(get16(dat->record + 52));
  for (int k = 0; k < levels; ++k) {
    char* slot = dat->keys[k];
    int32_t start, n;
    if (fixed) {
      start = dat->keyStart[k];
      n = dat->keyLength[k];
      // Where 16 bytes of the record follow the key's start, the slot is those bytes with the
      // ones after the key made zeros: two words moved and masked, no call for each record.
      if (start + 16 <= length) {
        static constexpr unsigned char kTake[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        uint64_t low, high, takeLow, takeHigh;
        std::memcpy(&low, record + start, 8);
        std::memcpy(&high, record + start + 8, 8);
        std::memcpy(&takeLow, kTake + 16 - n, 8);
        std::memcpy(&takeHigh, kTake + 24 - n, 8);
        low &= takeLow;
        high &= takeHigh;
        std::memcpy(slot, &low, 8);
        std::memcpy(slot + 8, &high, 8);
        continue;
      }
    } else {
      keyColumn(dat, k, start, n);
    }
    std::memset(slot, 0, sizeof dat->keys[k]);
    if (n > 0) std::memcpy(slot, record + start, size_t(n));
  }
}

namespace {

bool shuffles() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
#else
  return false;
#endif
}

// The filled plan's fields cut into the parts of a byte shuffle (PrjProgram::shuffled): each field
// cut where the output's 16-byte chunks end, each cut taken from a 16-byte window of the record
// that holds it, and a cut that lies in the window of the part before it in the same chunk shuffled
// in with it. False where the processor does not shuffle bytes, or records are shorter than a
// window.
bool shufflePlan(PrjProgram& p, int32_t recordLength) {
  p.parts.clear();
  p.twoParts = false;
  if (!shuffles() || recordLength < 16) return false;
  const int32_t chunks = (p.filledLength + 15) / 16;
  p.base.assign(p.filling, 0, size_t(chunks) * 16);
  p.base.append(16, 0);
  auto addPart = [&](int32_t chunk, int32_t window) -> PrjPart& {
    p.parts.push_back(PrjPart{window, chunk, 16 * chunk, false, {}});
    std::fill_n(p.parts.back().control, 16, 0x80);
    return p.parts.back();
  };
  // Chunks before `chunk` that no field reaches take a part that takes nothing.
  auto emptyBefore = [&](int32_t chunk) {
    for (int32_t c = p.parts.empty() ? 0 : p.parts.back().chunk + 1; c < chunk; ++c) addPart(c, 0);
  };
  for (const PrjPiece& piece : p.pieces) {
    if (piece.from < 0 || piece.length < 0 || piece.from + piece.length > recordLength) return false;
    for (int32_t done = 0; done < piece.length;) {
      const int32_t to = piece.to + done, from = piece.from + done;
      const int32_t n = std::min(piece.length - done, 16 - to % 16);
      PrjPart* part = p.parts.empty() ? nullptr : &p.parts.back();
      if (!part || part->chunk != to / 16 || from < part->window || from + n > part->window + 16) {
        emptyBefore(to / 16);
        part = &addPart(to / 16, std::min(from, recordLength - 16));
      }
      for (int32_t k = 0; k < n; ++k) {
        part->control[(to + k) % 16] = static_cast<unsigned char>(from + k - part->window);
        p.base[size_t(to + k)] = 0;
      }
      done += n;
    }
  }
  emptyBefore(chunks);
  for (size_t k = 0; k < p.parts.size(); ++k)
    p.parts[k].last = k + 1 == p.parts.size() || p.parts[k + 1].chunk != p.parts[k].chunk;
  p.twoParts = chunks == 1 && p.parts.size() <= 2;
  std::memcpy(p.chunk, p.base.data(), sizeof p.chunk);
  for (size_t k = 0; k < 2; ++k) {
    p.windows[k] = k < p.parts.size() ? p.parts[k].window : 0;
    if (k < p.parts.size()) std::memcpy(p.controls[k], p.parts[k].control, 16);
    else std::fill_n(p.controls[k], 16, 0x80);  // takes nothing
  }
  return true;
}

}  // namespace

#if defined(__x86_64__) || defined(__i386__)
namespace {

// The shuffled plan's output for a record's bytes, written 16 bytes at a time from `to`.
__attribute__((target("ssse3"))) inline void shuffleLine(const PrjProgram& p, char* to, const char* text) {
  const char* base = p.base.data();
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base));
  for (const PrjPart& part : p.parts) {
    const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + part.window));
    const __m128i control = _mm_load_si128(reinterpret_cast<const __m128i*>(part.control));
    bytes = _mm_or_si128(bytes, _mm_shuffle_epi8(window, control));
    if (part.last) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + part.at), bytes);
      bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + part.at + 16));
    }
  }
}

}  // namespace

__attribute__((target("ssse3"))) void fillShuffled(const PrjProgram& p, char* to, const char* text) {
  shuffleLine(p, to, text);
}

__attribute__((target("ssse3"))) const char* RunShuffled(NolkDat* dat, PrjState& state, int32_t record,
                                                        int16_t* length, bool counting, int16_t* pieces) {
  // Nothing here calls out, so that a record of the block held costs no more than its moves.
  const char* text = heldRecord(dat, record);
  if (!text || (dat->record[56] && dat->keysWanted))
    return RunFilledRead(dat, record, length, counting, pieces);
  if (dat->record[56]) dat->keysRecord = record;
  const PrjProgram& p = *state.program;
  PrjOutput& out = state.output;
  char* to = out.start();
  if (p.twoParts) {
    const __m128i first = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p.windows[0])),
                                           _mm_load_si128(reinterpret_cast<const __m128i*>(p.controls[0])));
    const __m128i second = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p.windows[1])),
                                            _mm_load_si128(reinterpret_cast<const __m128i*>(p.controls[1])));
    const __m128i chunk = _mm_load_si128(reinterpret_cast<const __m128i*>(p.chunk));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_or_si128(chunk, _mm_or_si128(first, second)));
  } else {
    shuffleLine(p, to, text);
  }
  if (length) *length = int16_t(p.filledLength);
  if (counting && pieces) *pieces = int16_t(p.filledPieces);
  return out.written(size_t(p.filledLength));
}
#else
void fillShuffled(const PrjProgram&, char*, const char*) {}
const char* RunShuffled(NolkDat* dat, PrjState&, int32_t record, int16_t* length, bool counting, int16_t* pieces) {
  return RunFilled(dat, record, length, counting, pieces);
}
#endif

namespace {

// The filling and fields of the straight plan's output, when every record's output has the same
// length and the same bytes between its fields (see PrjProgram::filled); false when some output's
// end depends on its fields' bytes. The constants are taken from the memory area as it is now.
bool fillPlan(PrjProgram& p, int32_t recordLength) {
  p.pieces.clear();
  p.shuffled = false;
  std::string out;
  std::vector<bool> constant;  // for each byte of `out`
  const char* memory = p.memory.data();
  const char *delimiter = nullptr, *recordEnd = nullptr;
  size_t d = 0, e = 0;
  int32_t counted = 0;
  for (const PrjFused& f : p.plan) {
    if (f.kind != PrjStep::Field) {
      if (size_t(f.start) + size_t(f.length) > p.memory.size()) return false;
      (f.kind == PrjStep::Delimiter ? delimiter : recordEnd) = memory + f.start;
      (f.kind == PrjStep::Delimiter ? d : e) = size_t(f.length);
      continue;
    }
    if (f.length > 0) {
      PrjPiece piece{f.start, int32_t(out.size()), f.length, f.wide, {}};
      std::fill_n(piece.mask, std::min(f.length, 16), 0xFF);
      p.pieces.push_back(piece);
      out.append(size_t(f.length), ' ');
      constant.insert(constant.end(), size_t(f.length), false);
    }
    ++counted;
    if (d) {
      out.append(delimiter, d);
      constant.insert(constant.end(), d, true);
      ++counted;
    }
  }
  if (d && out.size() >= d) {
    const size_t tail = out.size() - d;
    for (size_t k = tail; k < out.size(); ++k)
      if (!constant[k]) return false;
    if (out.compare(tail, d, delimiter, d) == 0) {
      out.resize(tail);
      --counted;
    }
  }
  if (e) {
    out.append(recordEnd, e);
    ++counted;
  }
  p.filledLength = int32_t(out.size());
  p.filledPieces = counted;
  p.filling = out;
  p.filling.append(16, ' ');
  p.shuffled = shufflePlan(p, recordLength);
  return true;
}

// A straight main program (its plan found at its first run) on one record: no stack, no variable,
// no error is possible, and its output cannot outgrow its room, so nothing is checked on the way.
// The output is what the operations would have built, to the byte and the piece.
const char* runStraight(NolkDat* dat, PrjProgram& p, PrjOutput& out, int32_t record,
                        bool counting, int32_t& length, int32_t& pieces) {
  const char* text = recordBytes(dat, record);
  if (!text) return nullptr;
  noteKeyValues(dat, record, text);
  if (p.memory.size() > size_t(p.initialLength)) p.memory.resize(size_t(p.initialLength));
  out.clear();
  if (!p.filled) p.filled = fillPlan(p, int32_t(get16(dat->record + 52)));
  if (p.filled) {
    fillOutput(p, out, text);
    length = p.filledLength;
    pieces = counting ? p.filledPieces : 0;
    return out.c_str();
  }
  const char* memory = p.memory.data();
  const char *delimiter = nullptr, *recordEnd = nullptr;
  size_t d = 0, e = 0;
  char* to = out.end();
  char* const begin = to;
  int32_t counted = 0;
  for (const PrjFused& f : p.plan) {
    if (f.kind == PrjStep::Field) {
      // 16 bytes moved at once where the record has them; only the field's length counts.
      if (f.wide) std::memcpy(to, text + f.start, 16);
      else copyShort(to, text + f.start, size_t(f.length));
      to += f.length;
      ++counted;
      if (d) {
        if (d == 1) *to = *delimiter;
        else copyShort(to, delimiter, d);
        to += d;
        ++counted;
      }
    } else if (f.kind == PrjStep::Delimiter) {
      delimiter = memory + f.start;
      d = size_t(f.length);
    } else {
      recordEnd = memory + f.start;
      e = size_t(f.length);
    }
  }
  // The end of the output: one delimiter at its end taken off, the record end put on.
  if (d && size_t(to - begin) >= d) {
    bool ends = true;
    const char* tail = to - d;
    for (size_t k = 0; ends && k < d; ++k) ends = tail[k] == delimiter[k];
    if (ends) {
      to -= d;
      --counted;
    }
  }
  if (e) {
    copyShort(to, recordEnd, e);
    to += e;
    ++counted;
  }
  out.grow(size_t(to - begin));
  length = int32_t(out.size());
  pieces = counting ? counted : 0;
  return out.c_str();
}

}  // namespace

// Not inlined into RunShuffled, whose common path then calls nothing.
[[gnu::noinline]] const char* RunFilledRead(NolkDat* dat, int32_t record, int16_t* length,
                                            bool counting, int16_t* pieces) {
  const char* text = recordBytes(dat, record);
  return text ? filledOutput(dat, record, text, length, counting, pieces) : nullptr;
}

namespace {

// A run through the interpreter.
[[gnu::noinline]] const char* runInterpreted(NolkDat* dat, PrjState& state, int32_t record,
                                             bool counting, int32_t& length, int32_t& pieces) {
  PrjProgram* p = state.program.get();
  Run run(dat, *p, state.output);
  if (!run.start(record)) return nullptr;
  run.counting = counting;
  if (run.guarded(&Run::entry)) run.guarded(&Run::main);
  run.release();
  run.finish();
  length = int32_t(state.output.size());
  pieces = run.pieces;
  return state.output.c_str();
}

}  // namespace

const char* RunProjection(NolkDat* dat, int32_t record, bool counting, int32_t& length,
                          int32_t& pieces) {
  PrjState& state = projectionState(dat);
  PrjProgram* p = state.program.get();
  if (!p || p->failed) return nullptr;  // incomplete code never runs
  if (p->straight && !p->entryPending)
    return runStraight(dat, *p, state.output, record, counting, length, pieces);
  return runInterpreted(dat, state, record, counting, length, pieces);
}

const char* RunProjectionProcedure(NolkDat* dat, const char* name, const char* arguments,
                                   int32_t record, int32_t& length) {
  PrjState& state = projectionState(dat);
  if (!state.program || state.program->failed) return nullptr;
  Run run(dat, *state.program, state.output);
  if (!run.start(record)) return nullptr;
  if (run.guarded(&Run::entry)) {
    try {
      run.procedure(name, arguments);
    } catch (const RunError& e) {
      fundo2::w(0, fundo2::loadstat(module(), e.id));
    }
  }
  run.release();
  run.finish();
  length = int32_t(state.output.size());
  return state.output.c_str();
}

const char* RunProjectionExit(NolkDat* dat, int32_t record, int32_t& length) {
  PrjState& state = projectionState(dat);
  if (!state.program || state.program->failed) return nullptr;
  Run run(dat, *state.program, state.output);
  if (!run.start(record)) return nullptr;
  run.guarded(&Run::exitBlock);
  run.release();
  run.finish();
  length = int32_t(state.output.size());
  return state.output.c_str();
}

}  // namespace nolk
