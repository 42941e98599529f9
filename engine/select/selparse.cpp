// The selection language's lexer and parse driver: a record expression read token by token by a
// lexer whose mode follows what the grammar expects next (a word, an operator, a subscript, a
// code), and an LR driver over the language's parse tables that hands every reduced rule to the
// checks and compilation of selcheck.cpp. The driver's stacks are bounded (a deeper text is a
// "Parser stack overflow" warning), every word, code and subscript is at most 255 characters, and
// no text is read past its end: a text that does not read is a warning and a false return.
//
// Also here, as it reads as the lexer reads: PlainExactReader, one "field=code" text without the
// parse.
#include <cstring>
#include <string>
#include <vector>

#include "select/language.h"

namespace nolk {
namespace language {

namespace {

// The parse tables: default reductions of states 0 to 3, their exception list, the action table,
// action starts of states 0 to 32, the goto table, goto starts of rules 0 to 32 and right-hand-side
// lengths of rules 0 to 33. Targets are stored complemented, to the left of their token lists.
constexpr int kDefaults = 0, kExceptions = 4, kActions = 8, kActionStarts = 119, kGotos = 152,
              kGotoStarts = 169, kLengths = 202;
const int16_t kTables[236] = {
    5, 4, -1, 3,
    0, 0, -1, 1,
    -32, -58, -28, -29, -2, -1, -27, -30, 266, 264, 263, 260, 259, 258, 257, 40, -26, 91, -25, 91,
    -22, -23, -42, -43, -40, -41, -44, -39, 278, 277, 276, 275, 274, 273, 264, 262, -50, 267, -51,
    267, -19, -20, -42, -43, -40, -41, -44, -39, 278, 277, 276, 275, 274, 273, 264, 262, -34, -35,
    -36, 272, 271, 270, -16, 265, -15, 265, -59, -34, -35, -36, 272, 271, 270, 41, -14, 262, -48,
    267, -49, 267, -13, 262, -55, 267, -56, 267, -37, 93, -38, 93, -46, 267, -53, 267, -9, 268, -7,
    268, -6, 268, -47, 267, -5, 268, -54, 267, -45, 267, -52, 267, -1,
    17, 19, 59, 59, 109, 107, 105, 103, 101, 99, 97, 95, 93, 91, 89, 87, 8, 85, 83, 81, 79, 77, 75,
    70, 65, 63, 8, 48, 39, 37, 28, 8, 8,
    -31, -18, -21, 27, -17, -4, -57, -24, -3, 31, 26, 16, -11, -8, -12, -10, -1,
    0, 0, 0, 8, 0, 0, 4, 4, 4, 0, 0, 2, 2, 2, 2, 2, 2, 8, 15, 8, 14, 8, 8, 8, 8, 13, 8, 12, 8, 8, 8,
    8, 0,
    0, 0, 0, 3, 1, 1, 1, 1, 1, 4, 4, 1, 1, 1, 1, 1, 1, 7, 0, 6, 0, 3, 2, 2, 7, 0, 6, 0, 3, 2, 1, 3,
    2, 0};
constexpr int kStartState = 32, kDepth = 150;
constexpr size_t kTextMax = 255;

// A keyword: its string id and token.
struct Keyword {
  int id;
  int token;
};
const Keyword kKeywords[] = {{12976, kAll},   {12977, kAnd}, {12978, kCount},  {12979, kEvery},
                             {12980, kIn},    {12981, kNot}, {12982, kOr},     {12983, kRandom},
                             {12984, kTo},    {13008, kXor}};

using fundo2::isDigit;
using fundo2::isSpace;
bool isWordChar(char c) { return fundo2::isLetterOrDigit(c) || c == '_'; }
bool isCodeChar(char c) {
  return isWordChar(c) || (c && std::strchr("*?.[]-^|&", c) != nullptr);
}

}  // namespace

Evaluation::Evaluation(NolkDat* dat, int slot, const char* text) : dat_(dat), slot_(slot), text_(text), pos_(text) {
  for (const Keyword& k : kKeywords) keywords_.push_back({fundo2::loadstat(module(), k.id), k.token});
}

// ---------------------------------------------------------------------------------------------
// Lexer

int Evaluation::lex(SelectionName*& value) {
  value = nullptr;
  while (isSpace(*pos_)) ++pos_;
  char c = *pos_;
  if (!c) return kEnd;
  if (c == '(' || c == ')') {
    ++pos_;
    return c;
  }
  switch (mode_) {
    case Mode::Word:
      return lexWord(value);
    case Mode::Operator:
      return lexOperator();
    case Mode::Subscript: {
      const char* start = nullptr;
      if (int other = 0; !lexRun(isDigit, start, other)) return other;
      value = newName(std::string(start, pos_), kNumber);
      mode_ = Mode::Operator;
      return kNumber;
    }
    case Mode::Code:
      return lexCode(value);
  }
  return kStray;
}

bool Evaluation::lexRun(bool (*accept)(char), const char*& start, int& other) {
  start = pos_;
  while (accept(*pos_)) ++pos_;
  if (pos_ == start) {
    ++pos_;
    other = kStray;
    return false;
  }
  if (size_t(pos_ - start) > kTextMax) {
    report(12864);
    other = kLexFailed;
    return false;
  }
  return true;
}

int Evaluation::lexWord(SelectionName*& value) {
  const char* start = nullptr;
  if (int other = 0; !lexRun(isWordChar, start, other)) return other;
  std::string word(start, pos_);
  for (const auto& [text, token] : keywords_) {
    if (!fundo2::sameIgnoringCase(text, word)) continue;
    switch (token) {
      case kIn:
      case kNot:
        return kStray;
      case kAll:
      case kTo:
      case kEvery:
      case kRandom:
        mode_ = Mode::Code;
        break;
      case kCount:
        mode_ = Mode::Operator;
        break;
      default:
        break;
    }
    value = newName(word, token);
    return token;
  }
  // Fields are looked up before anything read earlier, so a word used as a code before can still
  // name a field afterwards.
  int16_t field = NOLKFieldNameI(dat_, word.c_str(), nullptr);
  if (field >= 0) {
    value = newName(word, kField);
    value->field = field;
    mode_ = Mode::Operator;
    return kField;
  }
  if (NOLKDatIsPopFileB(dat_)) {
    value = newName(word, kPopName);
    mode_ = Mode::Operator;
    return kPopName;
  }
  return kStray;
}

int Evaluation::lexOperator() {
  char c = *pos_++;
  char next = *pos_;
  int token = c;
  switch (c) {
    case '>':
    case '<':
      token = c == '>' ? kGt : kLt;
      if (next == '=') {
        ++pos_;
        token = c == '>' ? kGe : kLe;
      }
      break;
    case '=':
      token = kEq;
      break;
    case ':':
      token = kIn;
      break;
    case '!':
      if (next != '=') return kNot;
      ++pos_;
      token = kNe;
      break;
    case '[':
      mode_ = Mode::Subscript;
      return '[';
    case ']':
      return ']';
    case '&':
    case '|':
      if (next == c) {
        ++pos_;
        token = c == '&' ? kAnd : kOr;
      }
      break;
    default:
      token = static_cast<unsigned char>(c);
      break;
  }
  mode_ = Mode::Code;
  return token;
}

int Evaluation::lexCode(SelectionName*& value) {
  const char* start = pos_;
  std::string code;
  for (;;) {
    char c = *pos_;
    if (c == '\'' || c == '"') {
      const char* close = pos_ + 1;
      while (*close && *close != '\n' && *close != c) ++close;
      if (*close != c) {
        pos_ = close;
        report(12896);
        return kLexFailed;
      }
      code.append(pos_ + 1, close);
      pos_ = close + 1;
    } else if (isCodeChar(c)) {
      code += c;
      ++pos_;
    } else {
      break;
    }
    if (code.size() > kTextMax) {
      report(12912);
      return kLexFailed;
    }
  }
  value = newName(std::move(code), kCode);
  value->at = int32_t(start - text_);
  value->length = int32_t(pos_ - start);
  mode_ = Mode::Word;
  return kCode;
}

// ---------------------------------------------------------------------------------------------
// Parser

bool Evaluation::parse() {
  std::vector<int> states;
  std::vector<Value> values;
  states.reserve(kDepth);
  values.reserve(kDepth);
  if (!push(states, values, kStartState, {})) return false;
  int token = -1;
  SelectionName* tokenValue = nullptr;
  for (;;) {
    int s = states.back();
    if (s > kStartState) {  // states without actions reduce at once
      if (!reduce(s - 27, states, values)) return false;
      continue;
    }
    if (token < 0) {
      token = lex(tokenValue);
      if (token == kLexFailed) return false;
    }
    const int16_t* a = kTables + kActions + kTables[kActionStarts + s];
    if (a[0] >= 0) {
      int k = 0;
      while (a[k] > token) ++k;
      if (a[k] == token) {
        if (!push(states, values, ~a[-1 - k], {tokenValue, kStepNone})) return false;
        token = -1;
        continue;
      }
    }
    if (s > 3) {
      report(0, "Syntax error");
      return false;
    }
    int rule = kTables[kDefaults + s];
    if (rule < 0) {
      for (const int16_t* e = kTables + kExceptions + ~rule;; e += 2) {
        if (e[0] < 0 || e[0] == token) {
          rule = e[1];
          break;
        }
      }
    }
    if (rule == 0) return true;
    if (rule == 1) {
      report(0, "Syntax error");
      return false;
    }
    if (!reduce(rule, states, values)) return false;
  }
}

bool Evaluation::reduce(int rule, std::vector<int>& states, std::vector<Value>& values) {
  int length = kTables[kLengths + rule];
  if (length >= int(states.size())) {  // the tables never ask for this; refuse rather than read past
    report(0, "Syntax error");
    return false;
  }
  Value* v = values.data() + values.size() - length;
  Value result = length ? v[0] : Value{};
  if (!action(rule, v, result, values)) return false;
  states.resize(states.size() - length);
  values.resize(values.size() - length);
  int top = states.back();
  const int16_t* g = kTables + kGotos + kTables[kGotoStarts + rule];
  int k = 1;
  while (g[k] > top) ++k;
  int target = g[k] == top ? ~g[-k] : ~g[0];
  return push(states, values, target, result);
}

bool Evaluation::push(std::vector<int>& states, std::vector<Value>& values, int state, Value value) const {
  if (states.size() >= size_t(kDepth)) {
    report(0, "Parser stack overflow");
    return false;
  }
  states.push_back(state);
  values.push_back(value);
  return true;
}

}  // namespace language

using language::isWordChar;
using language::Keyword;
using language::kKeywords;
using language::kTextMax;

PlainExactReader::PlainExactReader(NolkDat* dat) : dat_(dat) {
  for (const Keyword& k : kKeywords) keywords_.push_back(fundo2::loadstat(module(), k.id));
}

bool PlainExactReader::read(const char* text, int16_t& field, std::string& code) const {
  if (!dat_ || !text) return false;
  // The name, as the lexer reads a word: a keyword is never a field.
  const char* p = text;
  while (isWordChar(*p)) ++p;
  const size_t nameLength = size_t(p - text);
  if (!nameLength || nameLength > kTextMax || *p != '=') return false;
  // The texts of a batch mostly name one field: the last name's reading is kept.
  if (lastName_.compare(0, std::string::npos, text, nameLength) != 0) {
    lastName_.assign(text, nameLength);
    lastField_ = -1;
    bool keyword = false;
    for (const std::string& k : keywords_) keyword = keyword || fundo2::sameIgnoringCase(k, lastName_);
    if (!keyword) lastField_ = NOLKFieldNameI(dat_, lastName_.c_str(), nullptr);
  }
  const int16_t f = lastField_;
  if (f < 0) return false;
  // One bare code to the end: letters, digits, "_", "." and "-" only.
  const char* start = ++p;
  while (isWordChar(*p) || *p == '.' || *p == '-') ++p;
  if (p == start || *p || size_t(p - start) > kTextMax) return false;
  // What the parse checks of the field and its code (a key field; one code, plain, no wider than
  // the field unless it is a real, whose codes are taken as written); anything it would refuse is
  // left to it, with its message.
  const uint8_t* r = fieldRecord(dat_, f);
  if (!r || !(r[44] & 0x10)) return false;
  const int type = r[36];
  CodeItem item;
  if (soleCode(std::string(start, p).c_str(), type == 1, item) != 1) return false;
  if (type == 3) item.kind = 0;
  if (item.kind != 0 || (type != 3 && int(item.text.size()) > get16(r + 34))) return false;
  field = f;
  // An amount written with its point is the amount it states, as the parse reads it.
  code = type == 3 && int8_t(r[19]) > 0 ? amountAsRecorded(item.text, int8_t(r[19])) : std::move(item.text);
  return true;
}

}  // namespace nolk
