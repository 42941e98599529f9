// The projection compiler: a lexer and a hand-written parser with one token of lookahead, so that an
// error is noticed at the same token, line and character count as a table-driven parser would
// notice it. The parser accepts exactly the language's grammar and precedence and emits the code of
// each production as it is read; jumps are emitted with placeholders and patched when their target
// is known. Nesting is bounded (the parser's stack), so no text can exhaust the machine's stack.
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <unordered_map>

#include "projection/prj.h"

namespace nolk {

namespace {

// Each nested expression, unary operator and statement takes one entry through Depth, so a text
// nested deeper than this is refused with a message instead of recursing further.
constexpr int kMaxDepth = 320;  // parser stack entries
// A name or number longer than this raises tooLong as soon as the 256th character is added, while
// a string that long becomes the invalid token instead.
constexpr int kMaxToken = 255;  // characters of a name, number or string

struct Keyword {
  const char* name;
  int32_t token;
};

// In the order of their string ids: symbols 0 to 45.
constexpr Keyword kKeywords[kKeywordCount] = {
    {"_abs", 257},       {"_and", 331},    {"_atan", 259},      {"_binary", 261},
    {"_break", 262},     {"_code", 264},   {"_continue", 267},  {"_cos", 268},
    {"_delimiter", 270}, {"_do", 271},     {"_else", 272},      {"_entry", 273},
    {"_exit", 275},      {"_exp", 276},    {"_field", 277},     {"_fieldcount", 278},
    {"_for", 284},       {"_func", 285},   {"_if", 287},        {"_in", 288},
    {"_label", 291},     {"_len", 292},    {"_log", 293},       {"_log10", 294},
    {"_name", 297},      {"_not", 298},    {"_on", 300},        {"_or", 330},
    {"_out", 301},       {"_proc", 302},   {"_recordend", 304}, {"_recordnum", 305},
    {"_repeat", 307},    {"_return", 308}, {"_sin", 312},       {"_sqrt", 313},
    {"_str", 314},       {"_then", 317},   {"_to", 318},        {"_while", 322},
    {"_xor", 329},       {"_deg", 324},    {"_e", 325},         {"_gamma", 326},
    {"_phi", 327},       {"_pi", 328}};

// Tokens the grammar names.
enum : int32_t {
  kAbs = 257, kAnd = 331, kAtan = 259, kBreak = 262, kCode = 264, kContinue = 267, kCos = 268,
  kDelimiter = 270, kDo = 271, kElse = 272, kEntry = 273, kExit = 275, kExp = 276, kField = 277,
  kFieldCount = 278, kFor = 284, kFunc = 285, kIf = 287, kLabel = 291, kLen = 292, kLog = 293,
  kLog10 = 294, kName = 297, kNot = 298, kOn = 300, kOr = 330, kProc = 302, kRecordEnd = 304,
  kRecordNum = 305, kRepeat = 307, kReturn = 308, kSin = 312, kSqrt = 313, kStr = 314,
  kWhile = 322, kXor = 329, kDeg = 324, kE = 325, kGamma = 326, kPhi = 327, kPi = 328,
  kMinusMinus = 269, kPlusPlus = 290, kNotEqual = 337, kLess = 334, kLessEqual = 335,
  kEqual = 336, kGreaterEqual = 333, kGreater = 332, kConcat = 263, kMatch = 309, kWild = 321,
  kWildCase = 323, kSame = 310, kSameCase = 311, kRemove = 306, kColon = 288,
};

struct BinaryOp {
  int32_t token;
  int level;  // 2 loosest (after assignment) to 6; "^" is handled apart
  int32_t op;
};

// Searched linearly by binaryOp; a token missing here ends an expression, so unary operators and
// punctuation stop the operator loop.
constexpr BinaryOp kBinary[] = {
    {kOr, 2, 57},        {kXor, 2, 80},       {kAnd, 3, 14},        {kEqual, 4, 30},
    {kNotEqual, 4, 53},  {kGreater, 4, 45},   {kGreaterEqual, 4, 44}, {kLessEqual, 4, 49},
    {kLess, 4, 51},      {kMatch, 4, 66},     {kWild, 4, 76},       {kWildCase, 4, 77},
    {kSame, 4, 67},      {kSameCase, 4, 68},  {'+', 5, 13},         {'-', 5, 72},
    {kConcat, 5, 22},    {kRemove, 5, 63},    {'*', 6, 52},         {'/', 6, 28}};

const BinaryOp* binaryOp(int32_t token) {
  for (const BinaryOp& b : kBinary)
    if (b.token == token) return &b;
  return nullptr;
}

// A compile error: the text that goes into the dat's error text.
struct CompileError {
  std::string text;
};

using fundo2::lower;

// Reads the text through get/unget, keeps one token of lookahead in tok_/val_, and appends
// symbols, memory bytes and code words straight into the program it was given.
class Compiler {
 public:
  // The text must end with a zero byte: get stops there and never reads past it.
  Compiler(NolkDat* dat, PrjProgram& p, const char* text) : dat_(dat), p_(p), text_(text) {}

  void enterKeywords() {
    for (const Keyword& k : kKeywords) addSymbol(k.name, k.token);
  }

  void program() {
    advance();
    for (;;) {
      if (tok_ == tEnd) {
        emit(-1);
        return;
      }
      if (tok_ == ';') {
        advance();
      } else if (tok_ == kProc || tok_ == kFunc) {
        definition();
      } else if (tok_ == kOn) {
        handler();
      } else {
        statement();
      }
    }
  }

  // Read after a failed compile to report where the error was noticed.
  int32_t line() const { return line_; }
  int32_t count() const { return count_; }

 private:
  // ---- Lexer ------------------------------------------------------------------------------------

  int get() {
    // Read as unsigned, so a byte of 128 or more is never negative and never taken for the end.
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == 0) return 0;  // the end is read again and again, never past
    ++pos_;
    ++count_;
    return c;
  }
  // Callers give back only a character actually read; at the end get did not move, so they skip
  // the unget there.
  void unget() {
    --pos_;
    --count_;
  }

  // The symbol's index is its position in the table, and the lowered name goes into names_, so
  // later lookups ignore case; emplace keeps the first index when a name repeats.
  int32_t addSymbol(const char* name, int32_t kind) {
    PrjSymbol s;
    std::snprintf(s.name, sizeof s.name, "%s", name);
    s.index = int32_t(p_.symbols.size());
    s.kind = kind;
    p_.symbols.push_back(s);
    if (name[0] != '$') names_.emplace(lower(name), s.index);
    return s.index;
  }

  int32_t appendMemory(const void* bytes, size_t length) {
    int32_t at = int32_t(p_.memory.size());
    p_.memory.append(static_cast<const char*>(bytes), length);
    return at;
  }

  void tooLong() { throw CompileError{fundo2::loadstat(module(), 14144)}; }

  // Takes digits, points, D/E exponent marks and signs as one run; a sign left at the end is given
  // back, so "12-" yields the number "12" and leaves "-" to be read next.
  int32_t number(int first) {
    std::string run(1, char(first));
    for (;;) {
      int c = get();
      if (c && std::strchr("0123456789.DdEe+-", c)) {
        run += char(c);
        if (run.size() > size_t(kMaxToken)) tooLong();
        continue;
      }
      if (c) unget();
      break;
    }
    // Two ungets may happen here, one for the character that stopped the run and one for the sign,
    // which puts the position back on the sign.
    if (run.back() == '+' || run.back() == '-') {
      run.pop_back();
      unget();
    }
    PrjSymbol s;
    std::snprintf(s.name, sizeof s.name, "$N");
    // Any point or exponent mark makes a real, with D read as E: "1.5d3" becomes "1.5e3", which is
    // 1500.
    if (run.find_first_of(".eEdD") != std::string::npos) {
      std::string e = run;
      std::replace(e.begin(), e.end(), 'd', 'e');
      std::replace(e.begin(), e.end(), 'D', 'e');
      double v = fundo2::parseReal(e.c_str());
      uint64_t bits;
      std::memcpy(&bits, &v, 8);
      // The double's 64 bits are split, the low half into a and the high half into b.
      s.a = int32_t(uint32_t(bits));
      s.b = int32_t(uint32_t(bits >> 32));
      s.c = tRealType;
    } else {
      // A long of 32 bits: the conversion stops at the first character it cannot use and holds
      // at the largest value.
      long long v = 0;
      for (char c : run) {
        if (!fundo2::isDigit(c)) break;
        // Clamps instead of overflowing, so "99999999999" becomes 2147483647.
        v = std::min<long long>(v * 10 + (c - '0'), INT32_MAX);
      }
      s.a = int32_t(v);
      s.c = tIntegerType;
    }
    // d is the text's size with its zero byte, and e is where that text lies in the memory area.
    s.d = int32_t(run.size() + 1);
    s.e = appendMemory(run.c_str(), run.size() + 1);
    s.index = int32_t(p_.symbols.size());
    s.kind = tNumber;
    p_.symbols.push_back(s);
    return s.index;
  }

  // A string's symbol, or -1 for the invalid token.
  int32_t string(int quote) {
    std::string text;
    for (;;) {
      int c = get();
      // A line break or the end of the text before the closing quote makes the invalid token.
      if (c == 0 || c == '\r') return -1;
      if (c == quote) break;
      if (c == '\\') {
        c = get();
        if (c == 0 || c == '\r') return -1;
        switch (c) {
          case 'b': c = 8; break;
          case 'f': c = 12; break;
          case 'n': c = 10; break;
          case 'r': c = 13; break;
          case 't': c = 9; break;
          default: break;
        }
      }
      text += char(c);
      if (text.size() > size_t(kMaxToken)) return -1;
    }
    PrjSymbol s;
    std::snprintf(s.name, sizeof s.name, "$");
    // a is the text's offset in memory and b its size with the zero byte.
    s.a = appendMemory(text.c_str(), text.size() + 1);
    s.b = int32_t(text.size() + 1);
    s.index = int32_t(p_.symbols.size());
    s.kind = tString;
    p_.symbols.push_back(s);
    return s.index;
  }

  int32_t name(int first) {
    std::string text(1, char(first));
    for (;;) {
      int c = get();
      if (c == '_' || fundo2::isLetterOrDigit(c)) {
        text += char(c);
        if (text.size() > size_t(kMaxToken)) tooLong();
        continue;
      }
      if (c) unget();
      break;
    }
    // Keywords were entered first, so they win. The kind is read from the table, so a name that
    // definition() turned into a procedure or function lexes as one from then on.
    auto known = names_.find(lower(text.c_str()));
    if (known != names_.end()) {
      val_ = known->second;
      return p_.symbols[size_t(val_)].kind;
    }
    // A name that does not fit a symbol's name field would be cut into another name.
    if (text.size() > 15) tooLong();
    int16_t subscript = 0;
    int16_t field = NOLKFieldNameI(dat_, text.c_str(), &subscript);
    // A name that the dat knows as a field becomes a field symbol; any other new name becomes a
    // variable.
    const uint8_t* record = field >= 0 ? fieldRecord(dat_, field) : nullptr;
    if (record) {
      val_ = addSymbol(text.c_str(), tFieldName);
      PrjSymbol& s = p_.symbols[size_t(val_)];
      s.a = field;
      // c is the zero-based start column and d the length, read from the same field-record offsets
      // that readFieldInfo uses.
      s.c = get16(record + 32) - 1;
      s.d = get16(record + 34);
      return tFieldName;
    }
    val_ = addSymbol(text.c_str(), tVariable);
    // A new variable's record is zeros except for two words: 7 at offset 4 and vStringConst at
    // offset 8, the same values decode() writes back over a variable record that held a text.
    uint8_t value[16] = {};
    put32(value + 4, 7);
    put32(value + 8, vStringConst);
    p_.symbols[size_t(val_)].a = appendMemory(value, sizeof value);
    return tVariable;
  }

  int32_t lex() {
    int c;
    for (;;) {
      c = get();
      // Only '\r' advances the line count, so a text broken by '\n' alone counts as one line.
      if (c == '\r') ++line_;
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') continue;
      if (c == '/') {
        int d = get();
        if (d == '/') {
          while ((d = get()) != 0 && d != '\r') {
          }
          // The '\r' that ends a comment is given back, so the next pass through the loop counts
          // that line.
          if (d == '\r') unget();
          continue;
        }
        if (d) unget();
        return '/';
      }
      break;
    }
    val_ = 0;
    if (c == 0) return tEnd;
    // Peeks without consuming: ".5" starts a number, but a lone "." is returned as itself.
    if (fundo2::isDigit(c) || (c == '.' && fundo2::isDigit(text_[pos_]))) {
      val_ = number(c);
      return tNumber;
    }
    if (c == '$') {
      int32_t n = 0;
      int digits = 0;
      while (fundo2::isDigit(text_[pos_])) {
        // Capped at 99999, so "$007" is argument 7; "$" or "$0" gives the invalid token.
        n = std::min(n * 10 + (get() - '0'), 99999);
        if (++digits > kMaxToken) tooLong();
      }
      if (n == 0) return tInvalid;
      val_ = n;
      return tArgument;
    }
    if (c == '_' || fundo2::isLetter(c)) return name(c);
    if (c == '"' || c == '\'') {
      int32_t s = string(c);
      if (s < 0) return tInvalid;
      val_ = s;
      return tString;
    }
    int d = get();
    auto two = [&](int second, int32_t token) {
      if (d == second) return token;
      return int32_t(-1);
    };
    int32_t t = -1;
    switch (c) {
      // "!=" returns at once; a lone "!" is kNot, and the character after it is given back below.
      case '!': t = two('=', kNotEqual); if (t < 0) t = kNot; else return t; break;
      case '+': t = two('+', kPlusPlus); break;
      case '-': t = two('-', kMinusMinus); break;
      case ':': t = kColon; break;
      case '<':
        // "<<" starts an output statement and "<@" a binary one; both consume the second
        // character.
        if (d == '<') return tOut;
        if (d == '@') return tBinary;
        if (d == '=') return kLessEqual;
        t = kLess;
        break;
      case '=': t = two('=', kEqual); break;
      case '>': t = two('=', kGreaterEqual); if (t < 0) t = kGreater; else return t; break;
      // A '|' followed by any other character falls through and is returned as '|' itself.
      case '|':
        switch (d) {
          case '|': return kConcat;
          case '.': return kMatch;
          case '?': return kWild;
          case '*': return kWildCase;
          case '=': return kSame;
          case '~': return kSameCase;
          case '-': return kRemove;
          default: break;
        }
        break;
      default: break;
    }
    // These tokens used the second character, so it is not given back.
    if (t == kPlusPlus || t == kMinusMinus || t == kEqual) return t;
    if (d) unget();
    // Any other character is its own token; for example ';' is compared by the parser as ';'.
    return t >= 0 ? t : c;
  }

  // tok_ and val_ are the one token of lookahead; every parse step reads them before it advances.
  void advance() { tok_ = lex(); }

  // ---- Parser -----------------------------------------------------------------------------------

  [[noreturn]] void syntaxError() { throw CompileError{"Syntax error"}; }
  void expect(int32_t token) {
    if (tok_ != token) syntaxError();
    advance();
  }
  int32_t here() const { return int32_t(p_.code.size()); }
  // Returns the word's address, which is used later to patch a placeholder.
  int32_t emit(int32_t word) {
    p_.code.push_back(word);
    return here() - 1;
  }
  void emit(std::initializer_list<int32_t> words) {
    for (int32_t w : words) emit(w);
  }
  void patch(int32_t at, int32_t value) { p_.code[size_t(at)] = value; }

  // Also unwinds correctly when a CompileError propagates through it.
  struct Depth {
    explicit Depth(int& d) : d_(d) {
      if (++d_ > kMaxDepth) throw CompileError{"Parser stack overflow"};
    }
    ~Depth() { --d_; }
    int& d_;
  };

  // A call must pass exactly b arguments, b being the highest $n used in the body.
  void checkCount(int32_t symbol, int32_t count) {
    if (p_.symbols[size_t(symbol)].b != count) throw CompileError{fundo2::loadstat(module(), 14240)};
  }

  // An empty list counts 0 without parsing anything; otherwise the values are compiled left to
  // right.
  int32_t arguments() {
    if (tok_ == ')') return 0;
    int32_t n = 0;
    for (;;) {
      expression();
      ++n;
      if (tok_ != ',') return n;
      advance();
    }
  }

  void expression(int level = 2) {
    Depth guard(depth_);
    unary();
    for (;;) {
      const BinaryOp* b = binaryOp(tok_);
      // Stops at an operator looser than the level asked for. Because the right side is parsed at
      // level+1, "a - b - c" compiles as (a - b) - c.
      if (!b || b->level < level) return;
      advance();
      expression(b->level + 1);
      emit(b->op);
    }
  }

  // '^' is parsed after the primary with a unary right side, so "2^3^2" is 2^(3^2) and "-x^2" is
  // -(x^2).
  void unary() {
    if (tok_ == '-' || tok_ == kNot) {
      Depth guard(depth_);
      int32_t op = tok_ == '-' ? 54 : 55;
      advance();
      unary();
      emit(op);
      return;
    }
    primary();
    if (tok_ == '^') {
      Depth guard(depth_);
      advance();
      unary();
      emit(59);
    }
  }

  // "." `_code` "." `_label` after a field: true when it is there, a syntax error when it is only
  // begun.
  void codeLabel() {
    expect(kCode);
    expect('.');
    expect(kLabel);
  }

  void primary() {
    // Captured now, because advance overwrites tok_ and val_.
    const int32_t t = tok_, v = val_;
    switch (t) {
      case tFieldName:
        advance();
        if (tok_ == '[') {
          advance();
          expression();
          expect(']');
          if (tok_ == '.') {
            advance();
            codeLabel();
            // The subscript expression is compiled before these words, so its value is already on
            // the stack.
            emit({24, v, 31});
          } else {
            emit({41, v, 31});
          }
        } else if (tok_ == '.') {
          advance();
          if (tok_ == kRepeat) {
            advance();
            emit({65, v, 31});
          } else if (tok_ == kLabel) {
            advance();
            emit({39, v, 31});
          } else {
            codeLabel();
            emit({23, v, 31});
          }
        } else {
          emit({40, v, 31});
        }
        return;
      case kField:
        advance();
        expect('(');
        expression();
        expect(')');
        if (tok_ == '[') {
          advance();
          expression();
          expect(']');
          if (tok_ == '.') {
            advance();
            codeLabel();
            emit({38, 31});
          } else {
            emit({37, 31});
          }
        } else if (tok_ == '.') {
          advance();
          // Only field(n) allows .name; a field named directly does not.
          if (tok_ == kRepeat || tok_ == kLabel || tok_ == kName) {
            int32_t op = tok_ == kRepeat ? 64 : tok_ == kLabel ? 35 : 36;
            advance();
            emit({op, 31});
          } else {
            codeLabel();
            emit({34, 31});
          }
        } else {
          emit({33, 31});
        }
        return;
      case tVariable:
        advance();
        // The right side is a full expression, so "a = b = 1" assigns b and then a.
        if (tok_ == '=') {
          advance();
          expression();
          emit({75, v, 17});
        } else if (tok_ == kPlusPlus || tok_ == kMinusMinus) {
          // The operator is read from tok_ before advance moves past it.
          emit({75, v, tok_ == kPlusPlus ? 74 : 73});
          advance();
        } else {
          emit({75, v, 31});
        }
        return;
      case tArgument:
        // Only uses of $n inside a definition count toward the highest argument number.
        if (defining_) argMax_ = std::max(argMax_, v);
        advance();
        if (tok_ == '=') {
          advance();
          expression();
          emit({16, v});
        } else {
          emit({15, v});
        }
        return;
      case kDelimiter:
      case kRecordEnd:
        advance();
        expect('=');
        expression();
        emit(t == kDelimiter ? 27 : 61);
        return;
      case kPlusPlus:
      case kMinusMinus: {
        advance();
        // Taken before expect, which advances and replaces val_.
        int32_t variable = val_;
        expect(tVariable);
        emit({75, variable, t == kPlusPlus ? 47 : 26});
        return;
      }
      case '(':
        advance();
        expression();
        expect(')');
        return;
      case tFunction: {
        advance();
        expect('(');
        int32_t n = arguments();
        expect(')');
        checkCount(v, n);
        emit({21, v, n});
        return;
      }
      case kAbs: case kSqrt: case kExp: case kLog10: case kLog: case kAtan: case kCos: case kSin:
      case kLen: {
        // Its keys are exactly the case labels above, so at() always finds t.
        static const std::unordered_map<int32_t, int32_t> ops = {
            {kAbs, 0}, {kAtan, 1}, {kCos, 2}, {kExp, 5}, {kLog, 7},
            {kLog10, 8}, {kSin, 11}, {kSqrt, 12}, {kLen, 50}};
        advance();
        expect('(');
        expression();
        expect(')');
        emit(ops.at(t));
        return;
      }
      case kStr: {
        advance();
        expect('(');
        expression();
        expect(',');
        expression();
        int32_t op = 69;
        // A third argument is optional and selects a different operation word.
        if (tok_ == ',') {
          advance();
          expression();
          op = 70;
        }
        expect(')');
        emit(op);
        return;
      }
      case kDeg: advance(); emit(3); return;
      case kE: advance(); emit(4); return;
      case kGamma: advance(); emit(6); return;
      case kPhi: advance(); emit(9); return;
      case kPi: advance(); emit(10); return;
      case kFieldCount: advance(); emit(32); return;
      case kRecordNum: advance(); emit(62); return;
      case tNumber: advance(); emit({56, v, 31}); return;
      case tString: advance(); emit({71, v, 31}); return;
      // This also reports the end of the text and the invalid token, so an unclosed '{' or a bad
      // string ends as a syntax error.
      default: syntaxError();
    }
  }

  void statement() {
    Depth guard(depth_);
    const int32_t t = tok_, v = val_;
    switch (t) {
      case kIf: {
        advance();
        expect('(');
        // The if layout is [46, then, else, end], followed by the condition and -1. With at = 10,
        // the condition starts at 14, and word 12 stays -1 when there is no else.
        int32_t at = emit(46);
        emit({-1, -1, -1});
        expression();
        expect(')');
        emit(-1);
        patch(at + 1, here());
        statement();
        emit(-1);
        if (tok_ == kElse) {
          advance();
          patch(at + 2, here());
          statement();
          emit(-1);
        }
        patch(at + 3, here());
        return;
      }
      case kWhile: {
        advance();
        expect('(');
        // The while layout is [46-style header 78, body, end], then the condition, -1, the body
        // and -1.
        int32_t at = emit(78);
        emit({-1, -1});
        expression();
        expect(')');
        emit(-1);
        patch(at + 1, here());
        statement();
        emit(-1);
        patch(at + 2, here());
        return;
      }
      case kDo: {
        advance();
        // The body is emitted before the condition here; at+1 is patched to the condition's
        // address once "while (" has been read.
        int32_t at = emit(29);
        emit({-1, -1});
        statement();
        emit(-1);
        expect(kWhile);
        expect('(');
        patch(at + 1, here());
        expression();
        expect(')');
        emit({-1, -1});
        patch(at + 2, here());
        return;
      }
      case kFor: {
        advance();
        expect('(');
        // The for layout is [42, cond, step, body, end]. The first part ends with 58, the same
        // word an expression statement ends with.
        int32_t at = emit(42);
        emit({-1, -1, -1, -1});
        expression();
        emit(58);
        expect(';');
        patch(at + 1, here());
        expression();
        emit(-1);
        expect(';');
        patch(at + 2, here());
        expression();
        emit(-1);
        expect(')');
        patch(at + 3, here());
        statement();
        emit(-1);
        patch(at + 4, here());
        return;
      }
      case '{':
        advance();
        // Stray ';' inside a block are skipped.
        while (tok_ != '}') {
          if (tok_ == ';') advance();
          else statement();
        }
        advance();
        return;
      case tProcedure: {
        advance();
        expect('(');
        int32_t n = arguments();
        expect(')');
        expect(';');
        checkCount(v, n);
        emit({21, v, n});
        return;
      }
      case kReturn:
        advance();
        if (tok_ == ';') {
          advance();
          emit(60);
          return;
        }
        expression();
        expect(';');
        emit(43);
        return;
      case kContinue:
      case kBreak:
        advance();
        expect(';');
        emit(t == kBreak ? 20 : 25);
        return;
      // Each output item is followed by its own 79, 58.
      case tOut:
        advance();
        for (;;) {
          expression();
          emit({79, 58});
          if (tok_ != ',') break;
          advance();
        }
        expect(';');
        return;
      case tBinary: {
        advance();
        // The format string's symbol is taken before expect moves past it.
        int32_t format = val_;
        expect(tString);
        emit({71, format, 18, 58});
        expect(',');
        for (;;) {
          expression();
          emit({19, 58});
          if (tok_ != ',') break;
          advance();
        }
        expect(';');
        return;
      }
      default:
        expression();
        expect(';');
        emit(58);
        return;
    }
  }

  void definition() {
    // Any "proc" or "func" head may name a new name or redefine an earlier variable, procedure or
    // function; a keyword or a field name is a syntax error.
    const int32_t kind = tok_ == kProc ? tProcedure : tFunction;
    advance();
    if (tok_ != tVariable && tok_ != tFunction && tok_ != tProcedure) syntaxError();
    const int32_t symbol = val_;
    advance();
    expect('(');
    expect(')');
    // The kind changes before the body, so the name lexes as a procedure or function while its
    // body is read.
    p_.symbols[size_t(symbol)].kind = kind;
    defining_ = true;
    argMax_ = 0;
    // A jump over the body, patched at its end, lets the code around a definition skip the body.
    int32_t jump = emit(48);
    emit(-1);
    int32_t body = here();
    statement();
    // Running off the end of the body works like a bare "return;".
    emit(60);
    p_.symbols[size_t(symbol)].a = body;
    // The body's highest $n becomes the number of arguments a call must give.
    p_.symbols[size_t(symbol)].b = argMax_;
    patch(jump + 1, here());
    defining_ = false;
  }

  void handler() {
    advance();
    if (tok_ != kEntry && tok_ != kExit) syntaxError();
    const bool entry = tok_ == kEntry;
    advance();
    // The same jump over the body is used here, but the block ends with -1 instead of a return.
    int32_t jump = emit(48);
    emit(-1);
    int32_t start = here();
    statement();
    emit(-1);
    patch(jump + 1, here());
    if (entry) {
      // A later handler of the same kind replaces the address.
      p_.entryAddress = start;
      p_.entryPending = true;
    } else {
      p_.exitAddress = start;
      p_.exitPending = true;
    }
  }

  NolkDat* dat_;
  PrjProgram& p_;
  const char* text_;
  // The read position in text_; count_ counts the same characters and is reported as the error
  // offset.
  size_t pos_ = 0;
  int32_t count_ = 0;
  int32_t line_ = 1;
  int32_t tok_ = 0;
  int32_t val_ = 0;
  int32_t argMax_ = 0;
  bool defining_ = false;
  int depth_ = 0;
  // Lowered names to symbol indexes, covering keywords, fields and variables; numbers and strings
  // are never entered.
  std::unordered_map<std::string, int32_t> names_;
};

}  // namespace

int CompileProjection(NolkDat* dat, const char* text) {
  // A missing dat or text returns 0 without discarding the current projection.
  if (!dat || !text) return 0;
  DiscardProjection(dat);
  PrjState& state = projectionState(dat);
  state.program = std::make_unique<PrjProgram>();
  PrjProgram& p = *state.program;
  // The memory area begins with "(null)" and its zero byte, 7 bytes that decode() also requires at
  // the start of a loaded file.
  p.memory.assign("(null)", 7);
  Compiler compiler(dat, p, text);
  // The keywords are entered first, so they hold symbol ids 0 to 45 in table order.
  compiler.enterKeywords();
  try {
    compiler.program();
  } catch (const CompileError& e) {
    // The message is cut to fit dat->error.
    std::snprintf(dat->error, sizeof dat->error, "%s", e.text.c_str());
    dat->errorLine = compiler.line();
    dat->errorOffset = compiler.count();
    // The partly built program stays in place, but SaveProjection refuses to save it.
    p.failed = true;
    return 0;
  }
  // Both lengths record the memory size as compiled, counting variable records and texts.
  p.compiledLength = p.initialLength = int32_t(p.memory.size());
  return 1;
}

}  // namespace nolk
