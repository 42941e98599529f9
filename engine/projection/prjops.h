// The projection interpreter's operators, inline for the dispatch loop (included by prjrun.cpp
// alone, as prjmachine.h is): the texts and numbers of values, arithmetic and comparisons, the
// math routines, the references (fields, labels, constants, variables) loaded as values,
// assignments, and the pieces of the output record. Each checks what it is given first and stops
// the run with its message where it is wrong: a value of the wrong type, a field or occurrence
// that does not exist, a text or an output that would grow past its room.
#pragma once

#include <cfloat>
#include <charconv>

#include "projection/prjmachine.h"

namespace nolk {

// ---- Values -----------------------------------------------------------------------------------

inline void Run::textForm(const PrjValue& v, std::string& out) const {
  // Sixty-four bytes is enough for any "%g" text of a double and for the digits and sign of a
  // 32-bit integer.
  char buffer[64];
  switch (v.type) {
    case vReal:
      fundo2::formatReal(buffer, sizeof buffer, "%g", v.r);
      out += buffer;
      return;
    case vInteger: {
      // std::to_chars writes no terminator, so the text's length is taken from the end pointer it
      // returns. For example, -42 ends at buffer + 3.
      auto end = std::to_chars(buffer, buffer + sizeof buffer, v.i).ptr;
      out.append(buffer, size_t(end - buffer));
      return;
    }
    case vText:
      out += v.text;
      return;
    default:
      // A reference such as a field or variable is not a value yet. It stops the run here, so
      // callers must load it first.
      fail(13776);
  }
}
inline std::string Run::textOf(const PrjValue& v, size_t cut) const {
  std::string s;
  textForm(v, s);
  // The cut counts bytes. With a cut of 255, a 300-byte text keeps only its first 255 bytes.
  if (s.size() > cut) s.resize(cut);
  return s;
}
// A math routine's error: a warning with the routine's name and the values, and the run goes on.
inline double Run::checked(const char* name, double a, double b, double result, bool zeroIsError) {
  // A NaN or infinite result counts as an error only where the arguments were not already NaN or
  // infinite. So sqrt(-1) or log(0) warns, but a NaN argument passing through does not. A zero
  // result warns only when zeroIsError is set, as when exp(-1000) underflows.
  bool error = (std::isnan(result) && !std::isnan(a) && !std::isnan(b)) ||
               (std::isinf(result) && std::isfinite(a) && std::isfinite(b)) ||
               (zeroIsError && result == 0);
  if (!error) return result;
  std::string text = name;
  // Each "%g" in the loaded format is filled in turn by a, b and the result, three at most. Every
  // other character is copied as it is, after the routine's name.
  const char* format = fundo2::loadstat(module(), 14416);
  const double values[3] = {a, b, result};
  int k = 0;
  for (const char* c = format; *c; ++c) {
    if (c[0] == '%' && c[1] == 'g' && k < 3) {
      char buffer[64];
      fundo2::formatReal(buffer, sizeof buffer, "%g", values[k++]);
      text += buffer;
      // Steps past the 'g' of the "%g" just filled.
      ++c;
    } else {
      text += *c;
    }
  }
  // This is only a warning. The NaN, infinite or zero result is returned unchanged and the run
  // goes on with it.
  fundo2::w(0, text.c_str());
  return result;
}

// The top is replaced in place by a real. An op number not in the switch leaves r at 0, and fabs
// is never checked.
inline void Run::math(int32_t op) {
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

inline void Run::arithmetic(int32_t op) {
  PrjValue& right = top();
  // The result is written over the left operand below the top, and the top is then dropped, so the
  // stack shrinks by one.
  PrjValue& left = below();
  numeric(left);
  // A real left operand takes the real path, except for ops 14, 57 and 80, which always truncate
  // both sides to integers. The result's type follows the left operand: an integer left turns a
  // real right into an integer with toInteger.
  if (left.type == vReal && op != 14 && op != 57 && op != 80) {
    double x = left.r, y = toReal(right);
    switch (op) {
      case 13: setReal(left, x + y); break;
      case 72: setReal(left, x - y); break;
      case 52: setReal(left, x * y); break;
      case 28:
        // Division by zero stops the run on both paths, so a real division never yields an
        // infinity here.
        if (y == 0) fail(13856);
        setReal(left, x / y);
        break;
      // A zero power warns only for a nonzero base. For example, pow(2, -2000) underflowing to 0
      // warns, while pow(0, 3) does not.
      case 59: setReal(left, checked("pow", x, y, std::pow(x, y), x != 0)); break;
      // Real comparisons leave 1.0 or 0.0 as a real.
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
      // Sums, differences, products and quotients are taken in 64 bits and then passed to wrap.
      // Even INT32_MIN / -1 gives 2^31 here instead of overflowing 32 bits.
      case 13: setInteger(left, wrap(int64_t(x) + y)); break;
      case 72: setInteger(left, wrap(int64_t(x) - y)); break;
      case 52: setInteger(left, wrap(int64_t(x) * y)); break;
      case 28:
        if (y == 0) fail(13856);
        setInteger(left, wrap(int64_t(x) / y));
        break;
      case 59:
        // The integer power is computed and checked as a double, then truncated back to an
        // integer.
        setInteger(left, truncate(checked("pow", x, y, std::pow(double(x), double(y)), x != 0)));
        break;
      case 30: setInteger(left, x == y); break;
      case 53: setInteger(left, x != y); break;
      case 45: setInteger(left, x > y); break;
      case 44: setInteger(left, x >= y); break;
      case 51: setInteger(left, x < y); break;
      case 49: setInteger(left, x <= y); break;
      // && and || give 0 or 1, while ^ is bitwise. So 2 && 3 is 1 and 2 ^ 3 is 1, but 6 ^ 3 is 5.
      case 14: setInteger(left, x && y); break;
      case 57: setInteger(left, x || y); break;
      case 80: setInteger(left, x ^ y); break;
    }
  }
  drop();
}

inline void Run::stringCompare(int32_t op) {
  // The subject is the value below the top and the pattern is the top. Each is turned into text
  // and cut to 255 bytes.
  std::string subject = textOf(below(), 255), pattern = textOf(top(), 255);
  bool yes = false;
  switch (op) {
    // Each fundo2 matcher counts as a match when it returns 0.
    case 66: yes = fundo2::lstregexp(pattern.c_str(), subject.c_str()) == 0; break;
    case 67: yes = subject == pattern; break;
    case 68: yes = fundo2::sameIgnoringCase(subject, pattern); break;
    case 76: yes = fundo2::lstrwcrd(pattern.c_str(), subject.c_str()) == 0; break;
    case 77: yes = fundo2::lstriwcrd(pattern.c_str(), subject.c_str()) == 0; break;
    // An unknown op stops the run before anything is dropped.
    default: fail(14368);
  }
  drop();
  // The subject's slot becomes the integer 1 or 0.
  setInteger(top(), yes);
}
// ---- References -------------------------------------------------------------------------------

inline void Run::fieldByNumber(PrjValue& v, int32_t field) {
  const PrjFieldInfo& f = fieldInfo(field);
  v.type = vFieldByNumber;
  v.i = field;
  // An occurrence of 0 marks the whole field. The start and length in w2 and w3 are the columns
  // that load reads.
  v.w1 = 0;
  v.w2 = f.start;
  v.w3 = f.length;
}
inline int32_t Run::numberOf(const PrjValue& v, int id) const {
  if (v.type == vReal) return truncate(v.r);
  if (v.type == vInteger) return v.i;
  fail(id);
}
// Operation 41 on a reference to the field: the occurrence s of a repeating field.
inline void Run::occurrence(PrjValue& ref, int32_t s) {
  const PrjFieldInfo& f = fieldInfo(ref.i);
  // A field whose group is 0 has no occurrences. Occurrences run from 1 to last + 1. With last = 3
  // and stride 10, occurrence 4 starts at start + 30.
  if (f.group == 0) fail(14528);
  if (s < 1 || s > f.last + 1) fail(14544);
  ref.type = vFieldByNumber;
  ref.w1 = s;
  ref.w2 = f.start + (s - 1) * f.stride;
  ref.w3 = f.length;
}

inline void Run::codeLabel(int32_t field, int16_t subscript, int32_t start, int32_t length, PrjValue& v) {
  std::string code;
  columns(start, length, code);
  const char* label = nullptr;
  NolkField* handle = NOLKIthFieldOpen(dat_, int16_t(field), subscript, 0);
  if (handle) label = NOLKCodeLabel(handle, code.c_str());
  // The label is copied into v.text before the handle is closed. A missing handle or label gives
  // the text "(null)".
  v.text = label ? label : "(null)";
  NOLKFieldClose(handle);
  v.type = vText;
}

inline void Run::load() {
  PrjValue& v = top();
  switch (v.type) {
    case vReal:
    case vInteger:
    case vText:
      return;  // already a value (a field's label or name, a repeat count)
    case vField: {
      const PrjSymbol& s = symbol(v.i, tFieldName);
      // A field named by its symbol takes its columns from the symbol's c (start) and d (length).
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
      // A missing field label loads as empty text, unlike a missing code label.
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
      // A string constant's length b counts a terminator that is not loaded. With a = 100 and b =
      // 4, the text is the three bytes from 100 to 102.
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
      // A variable's record is three 32-bit words: two data words, then the type. The type is a
      // compiled t*Type or a v* type written by store.
      const int32_t w0 = get32(r), w1 = get32(r + 4), type = get32(r + 8);
      switch (type) {
        case tRealType:
        case vReal: setReal(v, realOf(w0, w1)); return;
        case tIntegerType:
        case vInteger: setInteger(v, w0); return;
        // Texts assigned in the entry block live in p_.memory, while later texts live in the held
        // slot w0.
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
inline void Run::loaded() {
  const int32_t type = top().type;
  if (type != vReal && type != vInteger && type != vText) load();
}

inline void Run::assign() {
  PrjValue& ref = top();
  // The stack holds the value with the variable's reference above it. The reference is dropped,
  // and the value stays on top as the assignment's own result.
  if (ref.type != vVariable) fail(13776);
  const int32_t symbol = ref.i;
  drop();
  loaded();
  store(symbol, top());
}

inline void Run::store(int32_t symbol, const PrjValue& v) {
  uint8_t* r = variableRecord(symbol);
  uint64_t bits;
  switch (v.type) {
    case vReal:
      std::memcpy(&bits, &v.r, 8);
      // The double's bits are split into low and high words, which load puts back together with
      // realOf.
      writeRecord(r, int32_t(uint32_t(bits)), int32_t(uint32_t(bits >> 32)), vReal);
      return;
    case vInteger:
      writeRecord(r, v.i, 0, vInteger);
      return;
    case vText: {
      // The stored length counts a terminator, matching the b - 1 that load uses. For example,
      // "abc" is stored with length 4.
      const int32_t length = int32_t(std::min<size_t>(v.text.size(), INT32_MAX - 1)) + 1;
      if (inEntry_) {
        // What the entry block assigns is kept in the memory area for every later record.
        if (p_.memory.size() + size_t(length) > kMaxMemory) fail(kMemoryFull);
        const int32_t at = int32_t(p_.memory.size());
        p_.memory.append(v.text.c_str(), size_t(length));
        // The record is looked up again after p_.memory has grown, instead of reusing r.
        r = variableRecord(symbol);
        writeRecord(r, at, length, vStringConst);
        return;
      }
      // A variable that already holds a text reuses its held slot. Otherwise a new slot is
      // appended, and heldBy_ records which symbol owns it.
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

inline void Run::increment(int32_t op) {
  PrjValue& v = top();
  if (v.type != vVariable) fail(13776);
  const int32_t symbol = v.i;
  uint8_t* r = variableRecord(symbol);
  const int32_t type = get32(r + 8);
  // Ops 47 and 74 add one, and the others subtract one. With 26 and 47 the top shows the new
  // value, and otherwise the old one. For example, x = 5 under op 74 stores 6 and leaves 5 on top.
  const bool up = op == 47 || op == 74, before = op == 26 || op == 47;
  if (type == vReal || type == tRealType) {
    double old = realOf(get32(r), get32(r + 4)), now = old + (up ? 1.0 : -1.0);
    // The reference on top becomes the value, so the symbol is saved beforehand for store.
    setReal(v, now);
    store(symbol, v);
    if (!before) v.r = old;
  } else if (type == vInteger || type == tIntegerType) {
    int32_t old = get32(r), now = wrap(int64_t(old) + (up ? 1 : -1));
    setInteger(v, now);
    store(symbol, v);
    if (!before) v.i = old;
  } else {
    // A text variable, or any other type, cannot be incremented.
    fail(14096);
  }
}
// ---- Output -----------------------------------------------------------------------------------

inline void Run::room(size_t more) {
  if (!out_.fits(more)) fail(13840);
}
inline void Run::appendDelimiter() {
  // When counting, each item is one piece, and a delimiter after it is a second. An empty
  // delimiter adds nothing.
  if (counting) ++pieces;
  if (!delimiterSize()) return;
  room(delimiter_.size());
  out_.append(delimiter_);
  if (counting) ++pieces;
}
inline void Run::textPiece() {
  const PrjValue& v = top();
  if (v.type == vText) {
    room(v.text.size());
    out_.append(v.text);
  } else {
    // A non-text value is turned into text first, which fails for any reference left unloaded.
    std::string s = textOf(v);
    room(s.size());
    out_.append(s);
  }
  appendDelimiter();
}
template <typename T>
inline void Run::appendBytes(T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));  // this processor's order is little-endian
  room(sizeof(T));
  out_.append(bytes, sizeof(T));
}
inline float Run::toFloat(double x) {
  // Doubles beyond the float range become infinities instead of an undefined conversion. For
  // example, 1e39 becomes +inf. A NaN fails both tests and converts as NaN.
  if (x > FLT_MAX) return HUGE_VALF;
  if (x < -FLT_MAX) return -HUGE_VALF;
  return float(x);
}
inline void Run::binaryItem() {
  if (p_.format < 0) fail(14608);
  const PrjSymbol& s = symbol(p_.format, tString);
  // The format needs at least one letter besides its terminator.
  if (s.a < 0 || s.b < 2 || size_t(s.a) + size_t(s.b) > p_.memory.size()) fail(14608);
  // The letters are used in a cycle. With the format "dfi" (b = 4), the positions go 0, 1, 2, 0,
  // and so on.
  if (p_.formatPosition < 0 || p_.formatPosition >= s.b - 1) p_.formatPosition = 0;
  const char letter = p_.memory[size_t(s.a + p_.formatPosition)];
  p_.formatPosition = (p_.formatPosition + 1) % (s.b - 1);
  const PrjValue& v = top();
  switch (letter) {
    case 'b':
      room(1);
      // For a text, 'b' puts out its first byte, or a zero byte when the text is empty. For a
      // number it puts out the low eight bits, so 300 gives 44.
      out_.push_back(v.type == vText ? (v.text.empty() ? '\0' : v.text[0])
                                     : char(uint8_t(uint32_t(toInteger(v)))));
      break;
    case 'd': appendBytes<double>(toReal(v)); break;
    case 'f': appendBytes<float>(toFloat(toReal(v))); break;
    case 'i':
    case 'l': appendBytes<int32_t>(toInteger(v)); break;
    case 's': {
      // The 's' text goes out with no terminator or length before it.
      std::string t = textOf(v);
      room(t.size());
      out_.append(t);
      break;
    }
    // An unknown letter stops the run after the format position has already moved on.
    default: fail(14608);
  }
  appendDelimiter();
}

}  // namespace nolk
