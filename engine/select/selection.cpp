// The selection language: a record expression read by a mode-driven lexer and an LR driver over
// the language's parse tables, checked while it is reduced, compiled into a small postfix program
// and run on a stack of record maps into one of the dat's result slots.
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "prompt.h"
#include "select/query.h"
#include "select/select.h"

namespace nolk {

namespace {

// Tokens, numbered as the parse tables know them.
enum : int {
  kEnd = 0, kAll = 257, kCount = 258, kEvery = 259, kField = 260, kIn = 262, kPopName = 263,
  kNot = 264, kNumber = 265, kRandom = 266, kCode = 267, kTo = 268, kStray = 269, kXor = 270,
  kOr = 271, kAnd = 272, kGt = 273, kGe = 274, kLt = 275, kLe = 276, kEq = 277, kNe = 278,
  kLexFailed = -2  // the lexer has shown an unrecoverable error
};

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
constexpr int kStartState = 32, kDepth = 150, kProgramWords = 2000, kStackEntries = 128;
constexpr size_t kTextMax = 255;

// Evaluation steps of the program.
enum Step : int {
  kStepNone = 0, kLiteral, kStepEq, kStepNe, kStepLt, kStepLe, kStepGt, kStepGe, kStepIn,
  kStepNotIn, kStepEvery, kStepRandom, kStepAll, kStepAnd, kStepOr, kStepXor, kStepNegate,
  kStepRange,  // not a step: the "operator" of a range bound in the code check
  kStepNothing  // an empty result, left by simplify() where a condition can hold for no record
};

// One word, code or subscript as read. Every token gets its own entry, so that two references to
// the same field keep their own subscripts.
struct SelectionName {
  std::string text;
  int kind = kStray;
  int32_t at = -1, length = 0;  // a code: where it stands in the text, as written
  int16_t field = -1;
  int16_t subscript = 0;
  std::vector<CodeItem> items;
  int32_t number = 0;
};

struct Word {
  int step;
  SelectionName* name;  // for kLiteral
};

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

// The message texts read their numbers as %ld.
std::string format(const char* pattern, int32_t a, int32_t b = 0) {
  char buffer[320];
  std::snprintf(buffer, sizeof buffer, pattern, long(a), long(b));
  return buffer;
}

class Evaluation {
 public:
  Evaluation(NolkDat* dat, int slot, const char* text) : dat_(dat), slot_(slot), text_(text), pos_(text) {
    for (const Keyword& k : kKeywords) keywords_.push_back({fundo2::loadstat(module(), k.id), k.token});
  }

  bool parse();
  // Folds "F=x and <condition on F>" (either way round) on a field that does not repeat into
  // "F=x" or into nothing, as the code x meets the condition or not: every record that the first
  // selects holds x, so the second is answered by comparing codes rather than by walking every
  // value that it covers. Run after parse.
  void simplify();
  bool run(MapResult& result);
  const std::string& fieldList() const { return fields_; }
  // Where the code checks list each code they pass, with its field (none by default).
  void listCodes(std::vector<ComparedCode>* out) { compared_ = out; }
  // The program as text: two programs of one dat with the same key select the same records.
  std::string key() const;
  // The condition of the words [at, end] on the codes of `field`, ready to be tested on codes:
  // its step and its codes' keys (see CodeOrder::key for `has`); step 0 when it cannot be told
  // from the codes (another field or subscript, a repeating field, several codes or a pattern).
  struct CodeTest {
    int step = 0;
    int has[2] = {0, 0};
    CodeOrder::Key keys[2] = {};
  };
  CodeTest codeTest(const CodeOrder& order, const SelectionName* field, size_t at, size_t end) const;
  // Whether the records holding the code of key `x` (`has` as CodeOrder::key gives it) meet the
  // test: 1 they all do, 0 none does, -1 not known here.
  static int meets(const CodeOrder& order, const CodeTest& t, int has, const CodeOrder::Key& x);
  // For a program of one "=" condition of one plain code on a field: the field, its subscript
  // and the code.
  bool singleExact(int16_t& field, int16_t& subscript, std::string& code) const {
    if (program_.size() != 3 || program_[2].step != kStepEq || conditionStart(2) != 0) return false;
    const SelectionName* c = program_[1].name;
    if (c->items.size() != 1 || c->items[0].kind != 0) return false;
    field = program_[0].name->field;
    subscript = program_[0].name->subscript;
    code = c->items[0].text;
    return true;
  }
  // The same for a program of one condition, on the codes of the field with its subscript.
  CodeTest codeTest(const CodeOrder& order, int16_t field, int16_t subscript) const {
    if (program_.empty() || conditionStart(program_.size() - 1) != 0) return {};
    SelectionName name;
    name.kind = kField;
    name.field = field;
    name.subscript = subscript;
    return codeTest(order, &name, 0, program_.size() - 1);
  }

 private:
  enum class Mode { Word, Operator, Subscript, Code };
  struct Value {
    SelectionName* name = nullptr;
    int step = kStepNone;
  };
  struct Entry {
    MapResult result;
    SelectionName* literal = nullptr;
  };

  // Messages: a reported one shows the text read so far and the message; a warned one the
  // message alone. Both are warnings; `id` 0 is a literal text.
  void report(int id, const std::string& message) const {
    std::string text(text_, size_t(pos_ - text_));
    show(id, text + "\n....Error: " + message);
  }
  void report(int id) const { report(id, fundo2::loadstat(module(), id)); }
  static void show(int id, const std::string& text) { showWarning(id, text); }

  SelectionName* newName(std::string text, int kind) {
    names_.push_back(std::make_unique<SelectionName>());
    names_.back()->text = std::move(text);
    names_.back()->kind = kind;
    return names_.back().get();
  }

  int lex(SelectionName*& value);
  int lexWord(SelectionName*& value);
  int lexOperator();
  int lexCode(SelectionName*& value);

  bool reduce(int rule, std::vector<int>& states, std::vector<Value>& values);
  bool action(int rule, Value* v, Value& result, const std::vector<Value>& values);
  bool push(std::vector<int>& states, std::vector<Value>& values, int state, Value value) const {
    if (states.size() >= size_t(kDepth)) {
      report(0, "Parser stack overflow");
      return false;
    }
    states.push_back(state);
    values.push_back(value);
    return true;
  }

  bool keyCheck(SelectionName* field);
  bool subscriptCheck(SelectionName* field, const SelectionName* number);
  bool numberCheck(SelectionName* code, bool count);
  bool codeCheck(const SelectionName* field, SelectionName* code, int op);
  bool emit(int step, SelectionName* name = nullptr);

  bool condition(int step, SelectionName* field, SelectionName* code, SelectionName* code2,
                 MapResult& out);
  bool conditionAnd(int step, SelectionName* field, SelectionName* code, SelectionName* code2,
                    Entry& left);
  bool equal(const SelectionName* field, const SelectionName* code, MapResult& out);
  // The words of the condition that ends at word `end` (its literals and its step): its first
  // word, or -1 when word `end` is no condition on a field's codes.
  int conditionStart(size_t end) const;

  NolkDat* dat_;
  int slot_;
  const char* text_;
  const char* pos_;
  Mode mode_ = Mode::Word;
  int currentOp_ = kStepNone;
  std::vector<std::pair<std::string, int>> keywords_;
  std::vector<std::unique_ptr<SelectionName>> names_;
  std::vector<Word> program_;
  int programWords_ = 0;
  std::string fields_;
  std::vector<int16_t> seen_;
  std::vector<ComparedCode>* compared_ = nullptr;
};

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
      const char* start = pos_;
      while (isDigit(*pos_)) ++pos_;
      if (pos_ == start) {
        ++pos_;
        return kStray;
      }
      if (size_t(pos_ - start) > kTextMax) {
        report(12864);
        return kLexFailed;
      }
      value = newName(std::string(start, pos_), kNumber);
      mode_ = Mode::Operator;
      return kNumber;
    }
    case Mode::Code:
      return lexCode(value);
  }
  return kStray;
}

int Evaluation::lexWord(SelectionName*& value) {
  const char* start = pos_;
  while (isWordChar(*pos_)) ++pos_;
  if (pos_ == start) {
    ++pos_;
    return kStray;
  }
  if (size_t(pos_ - start) > kTextMax) {
    report(12864);
    return kLexFailed;
  }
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

bool Evaluation::action(int rule, Value* v, Value& result, const std::vector<Value>& values) {
  SelectionName* top = values.back().name;  // the code before a range's marker
  switch (rule) {
    case 3:
      return emit(v[1].step);
    case 4:
      return keyCheck(v[0].name);
    case 6:
      result.step = kStepXor;
      return true;
    case 7:
      result.step = kStepOr;
      return true;
    case 8:
      result.step = kStepAnd;
      return true;
    case 10:
      return keyCheck(v[0].name) && subscriptCheck(v[0].name, v[2].name);
    case 11: case 12: case 13: case 14: case 15: case 16: {
      static const int steps[] = {kStepNe, kStepLt, kStepLe, kStepGt, kStepGe, kStepEq};
      result.step = currentOp_ = steps[rule - 11];
      return true;
    }
    case 17:
    case 19: {
      int second = rule == 17 ? 6 : 5, first = rule == 17 ? 3 : 2;
      return codeCheck(v[0].name, v[second].name, kStepRange) && emit(kLiteral, v[0].name) &&
             emit(kLiteral, v[first].name) && emit(kLiteral, v[second].name) &&
             emit(rule == 17 ? kStepNotIn : kStepIn);
    }
    case 18:  // field "!" ":" code, then the marker
    case 20:  // field ":" code, then the marker
      return codeCheck(values[values.size() - (rule == 18 ? 4 : 3)].name, top, kStepRange);
    case 21:
      return codeCheck(v[0].name, v[2].name, currentOp_) && emit(kLiteral, v[0].name) &&
             emit(kLiteral, v[2].name) && emit(v[1].step);
    case 22:
    case 23:
      return numberCheck(v[1].name, false) && emit(kLiteral, v[1].name) &&
             emit(rule == 22 ? kStepRandom : kStepEvery);
    case 24:
    case 26: {
      int second = rule == 24 ? 6 : 5, first = rule == 24 ? 3 : 2;
      if (!numberCheck(v[second].name, true)) return false;
      if (v[first].name->number >= v[second].name->number) return false;  // no message
      return emit(kLiteral, v[0].name) && emit(kLiteral, v[first].name) &&
             emit(kLiteral, v[second].name) && emit(rule == 24 ? kStepNotIn : kStepIn);
    }
    case 25:
    case 27:
      return numberCheck(top, true);
    case 28:
      return numberCheck(v[2].name, true) && emit(kLiteral, v[0].name) &&
             emit(kLiteral, v[2].name) && emit(v[1].step);
    case 29:
      return emit(kStepNegate);
    case 30:
      return emit(kStepAll);
    default:  // 5, 9, 31: nothing to do
      return true;
  }
}

bool Evaluation::emit(int step, SelectionName* name) {
  int words = step == kLiteral ? 2 : 1;
  if (programWords_ + words > kProgramWords - 1) {  // the last word ends the program
    report(12928);
    return false;
  }
  programWords_ += words;
  program_.push_back({step, name});
  return true;
}

// ---------------------------------------------------------------------------------------------
// Checks

bool Evaluation::keyCheck(SelectionName* field) {
  const uint8_t* r = fieldRecord(dat_, field->field);
  if (!r || !(r[44] & 0x10)) {
    char buffer[320];
    std::snprintf(buffer, sizeof buffer, fundo2::loadstat(module(), 13072), field->text.c_str());
    report(13072, buffer);
    return false;
  }
  if (slot_ == 0) {
    bool seen = false;
    for (int16_t f : seen_) seen = seen || f == field->field;
    if (!seen) {
      seen_.push_back(field->field);
      if (!fields_.empty()) fields_ += ",";
      fields_ += field->text;
    }
  }
  return true;
}

bool Evaluation::subscriptCheck(SelectionName* field, const SelectionName* number) {
  const uint8_t* r = fieldRecord(dat_, field->field);
  if (!r) return false;
  if (!(r[20] & 0x02)) {
    show(13232, fundo2::loadstat(module(), 13232));
    return false;
  }
  int occurrences = r[46] + 1;
  int32_t value = 0;
  for (char c : number->text) value = value > 100000 ? value : value * 10 + (c - '0');
  if (value < 1 || value > occurrences) {
    char buffer[320];
    std::snprintf(buffer, sizeof buffer, fundo2::loadstat(module(), 13248), number->text.c_str(),
                  occurrences);
    show(13248, buffer);
    return false;
  }
  field->subscript = int16_t(value);
  return true;
}

bool Evaluation::numberCheck(SelectionName* code, bool count) {
  std::string allowed = fundo2::loadstat(module(), 13120);
  for (char c : code->text) {
    if (allowed.find(c) == std::string::npos) {
      report(13136);
      return false;
    }
  }
  // A signed number as strtol reads it, kept inside 32 bits.
  const char* p = code->text.c_str();
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t value = 0;
  while (isDigit(*p)) {
    value = value * 10 + (*p++ - '0');
    if (value > INT32_MAX) value = int64_t(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  value = std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, value));
  code->number = int32_t(value);
  const int32_t records = mapRecords(dat_);
  if (value <= 0) {
    int id = count ? 13152 : 13280;
    report(id, format(fundo2::loadstat(module(), id), int32_t(value)));
    return false;
  }
  if (value > records) {
    int id = count ? 13168 : 13296;
    report(id, format(fundo2::loadstat(module(), id), int32_t(value), records));
    return false;
  }
  return true;
}

bool Evaluation::codeCheck(const SelectionName* field, SelectionName* code, int op) {
  if (!field || field->kind != kField) return true;  // a population name passes
  const uint8_t* r = fieldRecord(dat_, field->field);
  if (!r) return false;
  int type = r[36];
  code->items = splitCodes(code->text, type == 1);
  if (code->items.empty()) {
    report(13104);
    return false;
  }
  if (!checkCodeItems(code->items, r, op == kStepEq || op == kStepNe, [this](int id) { report(id); }))
    return false;
  if (compared_) {
    // A code written as one plain item stands in the text as it reads; others have no place.
    const bool alone = code->items.size() == 1 && code->items[0].text == code->text &&
                       size_t(code->length) == code->text.size();
    for (const CodeItem& item : code->items)
      compared_->push_back({field->field, item.text, alone ? code->at : -1, alone ? code->length : 0});
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Running the program

bool Evaluation::equal(const SelectionName* field, const SelectionName* code, MapResult& out) {
  out = MapResult{};
  bool first = true;
  char separator = 0;
  for (const CodeItem& item : code->items) {
    MapResult r;
    const char* text = item.text.c_str();
    int ok = item.kind == 1   ? SelectWildcard(dat_, field->field, field->subscript, text, r)
             : item.kind == 2 ? SelectRegExp(dat_, field->field, field->subscript, text, r)
                              : SelectExact(dat_, field->field, field->subscript, text, r);
    if (!ok) break;
    if (first)
      out = r;
    else if (separator == '&')
      SelectAnd(dat_, out, r);
    else
      SelectOr(dat_, out, r);
    first = false;
    separator = item.separator;
  }
  if (out.count == 0) out = MapResult{};
  return true;
}

bool Evaluation::condition(int step, SelectionName* field, SelectionName* code,
                           SelectionName* code2, MapResult& out) {
  out = MapResult{};
  if (field->kind == kPopName) {
    out.neutral = 1;
    return true;
  }
  if (field->kind == kCount) {
    int32_t n = code->number;
    switch (step) {
      case kStepEq: return SelectPosition(dat_, Position::Equal, n, 0, out);
      case kStepNe: return SelectPosition(dat_, Position::NotEqual, n, 0, out);
      case kStepLt: return SelectPosition(dat_, Position::Below, n, 0, out);
      case kStepLe: return SelectPosition(dat_, Position::AtMost, n, 0, out);
      case kStepGt: return SelectPosition(dat_, Position::Above, n, 0, out);
      case kStepGe: return SelectPosition(dat_, Position::AtLeast, n, 0, out);
      case kStepIn: return SelectPosition(dat_, Position::InRange, n, code2->number, out);
      default: return SelectPosition(dat_, Position::NotInRange, n, code2->number, out);
    }
  }
  int16_t f = field->field, sub = field->subscript;
  const char* c = code->items.empty() ? "" : code->items[0].text.c_str();
  switch (step) {
    case kStepEq:
      return equal(field, code, out);
    case kStepNe:
      equal(field, code, out);
      return SelectComplement(dat_, out, out);
    case kStepLt: return SelectBelow(dat_, f, sub, c, out);
    case kStepLe: return SelectAtMost(dat_, f, sub, c, out);
    case kStepGt: return SelectAbove(dat_, f, sub, c, out);
    case kStepGe: return SelectRange(dat_, f, sub, c, nullptr, out);
    default: {
      const char* c2 = code2->items.empty() ? "" : code2->items[0].text.c_str();
      SelectRange(dat_, f, sub, c, c2, out);
      return step == kStepIn || SelectComplement(dat_, out, out);
    }
  }
}

// "left and the condition" for the conditions whose records can be and-ed into a result page by
// page (an exact code, at or above a code, a range of codes), when left is a result of the
// current slot that is neither neutral nor empty: true when done, left then holding what
// SelectAnd of it with the condition's result would hold.
bool Evaluation::conditionAnd(int step, SelectionName* field, SelectionName* code,
                              SelectionName* code2, Entry& left) {
  MapResult& l = left.result;
  if (left.literal || l.neutral || !l.file || l.file != dat_->resultMaps[dat_->currentSlot & 1] ||
      field->kind != kField)
    return false;
  const int16_t f = field->field, sub = field->subscript;
  const char* c = code->items.empty() ? "" : code->items[0].text.c_str();
  switch (step) {
    case kStepEq:
      if (code->items.size() != 1 || code->items[0].kind != 0) return false;
      SelectExactAnd(dat_, f, sub, c, l);
      return true;
    case kStepGe:
      SelectRangeAnd(dat_, f, sub, c, nullptr, l);
      return true;
    case kStepIn:
      SelectRangeAnd(dat_, f, sub, c, code2->items.empty() ? "" : code2->items[0].text.c_str(), l);
      return true;
    default:
      return false;
  }
}

int Evaluation::conditionStart(size_t end) const {
  const int step = program_[end].step;
  const size_t literals = step == kStepIn || step == kStepNotIn ? 3
                          : step >= kStepEq && step <= kStepGe  ? 2
                                                                 : 0;
  if (literals == 0 || end < literals) return -1;
  for (size_t k = end - literals; k < end; ++k)
    if (program_[k].step != kLiteral || !program_[k].name) return -1;
  const SelectionName* field = program_[end - literals].name;
  return field->kind == kField ? int(end - literals) : -1;
}

Evaluation::CodeTest Evaluation::codeTest(const CodeOrder& order, const SelectionName* field,
                                          size_t at, size_t end) const {
  CodeTest t;
  const SelectionName* other = program_[at].name;
  if (other->field != field->field || other->subscript != field->subscript) return t;
  const uint8_t* record = fieldRecord(dat_, field->field);
  if (!record || record[46] != 0) return t;  // a repeating field holds several codes a record
  const int step = program_[end].step;
  auto single = [](const SelectionName* code) {
    return code->items.size() == 1 && code->items[0].kind == 0 ? code->items[0].text.c_str() : nullptr;
  };
  const size_t codes = step == kStepIn || step == kStepNotIn ? 2 : 1;
  for (size_t k = 0; k < codes; ++k) {
    // Multiple codes, wildcards and patterns of "=" and "!=" are left to the walk.
    const char* c = single(program_[at + 1 + k].name);
    if (!c) return t;
    t.has[k] = order.key(c, t.keys[k]);
    if (t.has[k] < 0) return t;
  }
  if (codes == 1) t.has[1] = 1;
  t.step = step;
  return t;
}

int Evaluation::meets(const CodeOrder& order, const CodeTest& t, int has, const CodeOrder::Key& x) {
  if (t.step == 0 || has < 0) return -1;
  if (has == 0) return 0;  // the code selects nothing
  // As the walks answer them: a code without a value selects nothing, and "<", "<=", "!=" and
  // "!:" select what their opposite leaves.
  const bool known = t.has[0] == 1;
  const int first = known ? order.compare(x, t.keys[0]) : 0;
  bool holds = false;
  switch (t.step) {
    case kStepEq: holds = known && first == 0; break;
    case kStepNe: holds = !(known && first == 0); break;
    case kStepGe: holds = known && first >= 0; break;
    case kStepGt: holds = known && first > 0; break;
    case kStepLt: holds = !(known && first >= 0); break;
    case kStepLe: holds = !(known && first > 0); break;
    case kStepIn:
    case kStepNotIn: {
      const bool inside = known && t.has[1] == 1 && first >= 0 && order.compare(x, t.keys[1]) <= 0;
      holds = t.step == kStepIn ? inside : !inside;
      break;
    }
    default: return -1;
  }
  return holds ? 1 : 0;
}

void Evaluation::simplify() {
  for (size_t at = 0; at < program_.size(); ++at) {
    if (program_[at].step != kStepAnd || at < 2) continue;
    const int second = conditionStart(at - 1);
    if (second < 1) continue;
    const int first = conditionStart(size_t(second) - 1);
    if (first < 0) continue;
    // One of the two is "F=x" with a single plain code.
    const size_t bounds[2][2] = {{size_t(first), size_t(second) - 1}, {size_t(second), at - 1}};
    for (int which = 0; which < 2; ++which) {
      const size_t from = bounds[which][0], to = bounds[which][1];
      if (program_[to].step != kStepEq || to - from != 2) continue;
      const SelectionName* field = program_[from].name;
      const SelectionName* code = program_[from + 1].name;
      if (code->items.size() != 1 || code->items[0].kind != 0) continue;
      const CodeOrder order(dat_, field->field, field->subscript);
      const CodeTest test = codeTest(order, field, bounds[1 - which][0], bounds[1 - which][1]);
      CodeOrder::Key x;
      const int has = test.step ? order.key(code->items[0].text.c_str(), x) : -1;
      const int m = meets(order, test, has, x);
      if (m < 0) continue;
      std::vector<Word> kept;
      if (m == 1) kept.assign(program_.begin() + ptrdiff_t(from), program_.begin() + ptrdiff_t(to) + 1);
      else kept.push_back({kStepNothing, nullptr});
      program_.erase(program_.begin() + first, program_.begin() + ptrdiff_t(at) + 1);
      program_.insert(program_.begin() + first, kept.begin(), kept.end());
      at = size_t(first);  // an "and" further on may now fold this one's result in turn
      break;
    }
  }
}

std::string Evaluation::key() const {
  std::string out;
  for (const Word& w : program_) {
    out += std::to_string(w.step);
    if (w.step == kLiteral && w.name) {
      out += ':' + std::to_string(w.name->kind) + ':' + std::to_string(w.name->field) + ':' +
             std::to_string(w.name->subscript) + ':' + std::to_string(w.name->number) + ':' +
             std::to_string(w.name->text.size()) + ':' + w.name->text;
    }
    out += ' ';
  }
  return out;
}

bool Evaluation::run(MapResult& result) {
  std::vector<Entry> stack;
  stack.reserve(kStackEntries);
  auto pop = [&](Entry& e) {
    if (stack.empty()) {
      report(12960);
      return false;
    }
    e = stack.back();
    stack.pop_back();
    return true;
  };
  auto push = [&](const Entry& e) {
    if (stack.size() >= size_t(kStackEntries)) {
      report(12944);
      return false;
    }
    stack.push_back(e);
    return true;
  };
  for (size_t at = 0; at < program_.size(); ++at) {
    const Word& word = program_[at];
    // A condition that an "and" with the result below it follows may be and-ed into that result
    // at once (the "and" is then done).
    const bool andFollows = at + 1 < program_.size() && program_[at + 1].step == kStepAnd;
    Entry a, b, c;
    switch (word.step) {
      case kLiteral:
        if (!push({MapResult{}, word.name})) return false;
        break;
      case kStepIn:
      case kStepNotIn:
        if (!pop(c) || !pop(b) || !pop(a)) return false;
        if (andFollows && !stack.empty() &&
            conditionAnd(word.step, a.literal, b.literal, c.literal, stack.back())) {
          ++at;
          break;
        }
        condition(word.step, a.literal, b.literal, c.literal, a.result);
        if (!push({a.result, nullptr})) return false;
        break;
      case kStepEq: case kStepNe: case kStepLt: case kStepLe: case kStepGt: case kStepGe:
        if (!pop(b) || !pop(a)) return false;
        if (andFollows && !stack.empty() &&
            conditionAnd(word.step, a.literal, b.literal, nullptr, stack.back())) {
          ++at;
          break;
        }
        condition(word.step, a.literal, b.literal, nullptr, a.result);
        if (!push({a.result, nullptr})) return false;
        break;
      case kStepEvery:
      case kStepRandom:
        if (!pop(a)) return false;
        if (word.step == kStepEvery)
          SelectEvery(dat_, a.literal->number, a.result);
        else
          SelectRandom(dat_, a.literal->number, a.result);
        if (!push({a.result, nullptr})) return false;
        break;
      case kStepAll:
        SelectAll(dat_, a.result);
        if (!push({a.result, nullptr})) return false;
        break;
      case kStepNothing:
        if (!push({MapResult{}, nullptr})) return false;
        break;
      case kStepAnd:
      case kStepOr:
      case kStepXor:
        if (!pop(b) || !pop(a)) return false;
        if (word.step == kStepAnd)
          SelectAnd(dat_, a.result, b.result);
        else if (word.step == kStepOr)
          SelectOr(dat_, a.result, b.result);
        else
          SelectXor(dat_, a.result, b.result);
        if (!push({a.result, nullptr})) return false;
        break;
      case kStepNegate:
        if (!pop(a)) return false;
        if (!a.result.neutral) SelectComplement(dat_, a.result, a.result);
        if (!push({a.result, nullptr})) return false;
        break;
      default:
        break;
    }
  }
  Entry last;
  if (!pop(last)) return false;
  result = last.result;
  return true;
}

}  // namespace

void showWarning(int id, const std::string& text) {
  prompt::Prompt p;
  p.icon = prompt::Icon::Warning;
  p.buttons = prompt::Buttons::OK;
  p.text = text;
  if (id) {
    p.module = module();
    p.stringId = id;
  }
  prompt::ask(p);
}

bool checkCodeItems(std::vector<CodeItem>& items, const uint8_t* field, bool equality,
                    const std::function<void(int)>& refuse) {
  int type = field[36], length = get16(field + 34);
  auto refused = [&](int id) {
    refuse(id);
    return false;
  };
  if (items.size() > 1 && !equality) return refused(13264);
  if (type == 3) {
    for (CodeItem& item : items) item.kind = 0;  // reals take their codes as written
    return true;
  }
  auto wider = [&] {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, fundo2::loadstat(module(), 13200), length);
    showWarning(13200, buffer);
    return false;
  };
  for (const CodeItem& item : items) {
    if (item.kind == 1 && type != 1) return refused(13184);
    if (item.kind == 2) {
      if (type != 1) return refused(13088);
      int matched = fundo2::strxlen(item.text.c_str());
      if (matched < 0) {
        char buffer[96];
        showWarning(0, fundo2::strxerr(buffer));
        return false;
      }
      if (matched > length) return wider();
      if (!equality) return refused(13216);
    }
    if (item.kind == 0 && int(item.text.size()) > length) return wider();
  }
  return true;
}

namespace {

// A code of a list as the selection takes it: in lower case on a string field, classified, and a
// plain one longer than 15 characters made a wildcard on its first 13.
void shapeCode(CodeItem& item, bool stringField) {
  if (stringField) item.text = fundo2::lower(item.text);
  item.kind = fundo2::lstrtype(item.text.c_str());
  if (stringField && item.kind == 0 && item.text.size() > 15) {
    item.text = item.text.substr(0, 13) + "*";
    item.kind = 1;
  }
}

}  // namespace

int soleCode(const char* text, bool stringField, CodeItem& item) {
  if (std::strpbrk(text, "|&")) return -1;
  if (!*text) return 0;
  item.text = text;
  item.separator = 0;
  shapeCode(item, stringField);
  return 1;
}

std::vector<CodeItem> splitCodes(const std::string& text, bool stringField) {
  std::vector<CodeItem> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("|&", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      CodeItem item;
      item.text = text.substr(start, end - start);
      item.separator = end < text.size() ? text[end] : 0;
      shapeCode(item, stringField);
      items.push_back(std::move(item));
    } else if (!items.empty() && end < text.size()) {
      items.back().separator = text[end];  // "1||2": the last separator before the next item
    }
    start = end + 1;
  }
  return items;
}

void dropCursor(NolkDat* dat, int slot) {
  CursorFree(dat->cursors[slot]);
  dat->cursors[slot] = nullptr;
}

NolkMapFile* slotMap(NolkDat* dat, int slot) {
  if (!dat->resultMaps[slot] && dat->set->ext->maps) {
    dat->resultMaps[slot] = createMap(dat->set, nullptr);
    dat->results[slot] = MapResult{};
  }
  return dat->resultMaps[slot];
}

namespace {

// Runs a parsed program into the slot (emptied before: combine 0) by the combine code.
int runParsed(NolkDat* dat, int slot, int combine, Evaluation& e) {
  if (!slotMap(dat, slot)) {
    fundo2::w(0, fundo2::loadstat(module(), slot == 0 ? 12785 : 13504));
    return 0;
  }
  MapResult result;
  if (!e.run(result)) return 0;
  if (result.neutral && !SelectAll(dat, result)) return 0;
  if (!StoreResult(dat, slot, combine, result)) return 0;
  if (dat->results[slot].count != 0) {
    if (slot == 1) RestrictQuery(dat);
    dat->cursors[slot] = CursorCreate(dat, dat->results[slot]);
  }
  return 1;
}

// Readies the slot for a new evaluation.
void startSlot(NolkDat* dat, int slot, int combine) {
  dat->currentSlot = int16_t(slot);
  if (slot == 0) {
    std::free(dat->selectionFields);
    dat->selectionFields = nullptr;
  }
  if (combine == 0) {
    // The new result is laid out from the start of the map file: no descriptor may stay over it.
    if (dat->resultMaps[slot]) resetMap(dat->resultMaps[slot]);
    dat->results[slot] = MapResult{};
  }
  dropCursor(dat, slot);
}

int evaluate(NolkDat* dat, int slot, const char* text, int combine, int checkOnly) {
  Evaluation e(dat, slot, text);
  startSlot(dat, slot, combine);
  if (!e.parse()) return 0;
  if (slot == 0) dat->selectionFields = strdup(e.fieldList().c_str());
  if (checkOnly) return 1;
  e.simplify();
  return runParsed(dat, slot, combine, e);
}

}  // namespace

struct PreparedQuery {
  PreparedQuery(NolkDat* dat, const std::string& t) : text(t), e(dat, 1, text.c_str()) {}
  std::string text;
  Evaluation e;
  std::string key;
};

std::unique_ptr<PreparedQuery, void (*)(PreparedQuery*)> PrepareQuery(NolkDat* dat, const char* text) {
  std::unique_ptr<PreparedQuery, void (*)(PreparedQuery*)> q(nullptr, [](PreparedQuery* p) { delete p; });
  if (!dat || !text) return q;
  try {
    q.reset(new PreparedQuery(dat, text));
    dat->currentSlot = 1;
    if (!q->e.parse()) {
      q.reset();
      return q;
    }
    q->e.simplify();
    q->key = q->e.key();
  } catch (const std::bad_alloc&) {
    showWarning(12816, fundo2::loadstat(module(), 12816));
    q.reset();
  }
  return q;
}

const std::string& PreparedKey(const PreparedQuery& q) { return q.key; }

bool PreparedExact(const PreparedQuery& q, int16_t& field, int16_t& subscript, std::string& code) {
  return q.e.singleExact(field, subscript, code);
}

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
  code = std::move(item.text);
  return true;
}

int RunPrepared(NolkDat* dat, PreparedQuery& q) {
  try {
    startSlot(dat, 1, 0);
    return runParsed(dat, 1, 0, q.e);
  } catch (const std::bad_alloc&) {
    showWarning(12816, fundo2::loadstat(module(), 12816));
    return 0;
  }
}

int CodesMeet(NolkDat* dat, int16_t field, int16_t subscript, int32_t m, const char* const* texts,
              int32_t n, const char* const* codes, int8_t* met) {
  if (!dat || m < 0 || n < 0 || (m > 0 && !texts) || (m > 0 && n > 0 && (!codes || !met))) return 0;
  const uint8_t* record = fieldRecord(dat, field);
  try {
    // Each condition read once, each code's key made once.
    std::vector<std::unique_ptr<Evaluation>> conditions;
    for (int32_t j = 0; j < m; ++j) {
      conditions.push_back(std::make_unique<Evaluation>(dat, 1, texts[j] ? texts[j] : ""));
      if (!conditions.back()->parse()) return 0;
    }
    const CodeOrder order(dat, field, subscript);
    std::vector<CodeOrder::Key> keys(static_cast<size_t>(n));
    std::vector<int> has(size_t(n), -1);
    for (int32_t i = 0; i < n; ++i) {
      if (!record || !codes[i]) continue;
      // The code as an exact condition takes it: one plain code.
      CodeItem item;
      int items = soleCode(codes[i], record[36] == 1, item);
      if (items < 0) {
        std::vector<CodeItem> all = splitCodes(codes[i], record[36] == 1);
        items = int(all.size());
        if (items == 1) item = all[0];
      }
      if (items == 1 && item.kind == 0) has[size_t(i)] = order.key(item.text.c_str(), keys[size_t(i)]);
    }
    for (int32_t j = 0; j < m; ++j) {
      const auto test = conditions[size_t(j)]->codeTest(order, field, subscript);
      for (int32_t i = 0; i < n; ++i)
        met[size_t(j) * size_t(n) + size_t(i)] = int8_t(Evaluation::meets(order, test, has[size_t(i)], keys[size_t(i)]));
    }
  } catch (const std::bad_alloc&) {
    showWarning(12816, fundo2::loadstat(module(), 12816));
    return 0;
  }
  return 1;
}

bool ComparedCodes(NolkDat* dat, const char* text, std::vector<ComparedCode>& out) {
  out.clear();
  if (!dat || !text) return false;
  prompt::QuietScope quiet;
  try {
    // Parsed for the query slot, which a parse alone leaves as it is.
    Evaluation e(dat, 1, text);
    e.listCodes(&out);
    if (e.parse()) return true;
  } catch (const std::bad_alloc&) {
  }
  out.clear();
  return false;
}

int EvaluateSelection(NolkDat* dat, int slot, const char* text, int combine, int checkOnly) {
  if (!dat || !text || (slot != 0 && slot != 1)) return 0;
  try {
    return evaluate(dat, slot, text, combine, checkOnly);
  } catch (const std::bad_alloc&) {
    // No memory for the name table, program or stacks: a warning, never the end of the program.
    showWarning(12816, fundo2::loadstat(module(), 12816));
    return 0;
  }
}

}  // namespace nolk
