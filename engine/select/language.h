// Inside the selection language: a record expression as one evaluation reads it, checks it,
// compiles it into a postfix program and runs it. The parts are apart by job (selparse.cpp the
// lexer and parse driver, selcheck.cpp the checks and compilation done while a rule is reduced,
// selfold.cpp the conditions told from codes alone, selrun.cpp running the program), and all of
// them work on the one Evaluation declared here; selection.cpp holds the entry points of query.h.
//
// An evaluation owns every name it reads until it is destroyed: the program's words point into
// them. Nothing here ends the process: every refusal is a warning and a false return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "select/query.h"
#include "select/select.h"

namespace nolk::language {

// Tokens, numbered as the parse tables know them.
enum : int {
  kEnd = 0, kAll = 257, kCount = 258, kEvery = 259, kField = 260, kIn = 262, kPopName = 263,
  kNot = 264, kNumber = 265, kRandom = 266, kCode = 267, kTo = 268, kStray = 269, kXor = 270,
  kOr = 271, kAnd = 272, kGt = 273, kGe = 274, kLt = 275, kLe = 276, kEq = 277, kNe = 278,
  kLexFailed = -2  // the lexer has shown an unrecoverable error
};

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
  bool scanned = false;  // a numeric field the value index does not hold: answered from its numbers
  std::vector<CodeItem> items;
  int32_t number = 0;
};

struct Word {
  int step;
  SelectionName* name;  // for kLiteral
};

// One record expression of a dat, read for result slot `slot`.
class Evaluation {
 public:
  Evaluation(NolkDat* dat, int slot, const char* text);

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
  // The numeric fields with a missing code that a comparison or range other than "=" names (their
  // index, subscript and whether the value index holds them), each once.
  struct Amount {
    int16_t field, subscript;
    bool key;
  };
  const std::vector<Amount>& amounts() const { return amounts_; }
  // The program as text: two programs of one dat with the same key select the same records.
  std::string key() const;
  // Whether the program selects the same records every time it runs (none drawn at random).
  bool repeatable() const;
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
  bool singleExact(int16_t& field, int16_t& subscript, std::string& code) const;
  // The same for a program of one condition, on the codes of the field with its subscript.
  CodeTest codeTest(const CodeOrder& order, int16_t field, int16_t subscript) const;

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

  // The lexer and the parse driver (selparse.cpp).
  int lex(SelectionName*& value);
  int lexWord(SelectionName*& value);
  // Reads a run of the characters that `accept` takes: true with the run's start; else false with
  // the token to give instead (kStray for no such character, kLexFailed after the message for a
  // run longer than a word may be).
  bool lexRun(bool (*accept)(char), const char*& start, int& other);
  int lexOperator();
  int lexCode(SelectionName*& value);

  bool reduce(int rule, std::vector<int>& states, std::vector<Value>& values);
  bool push(std::vector<int>& states, std::vector<Value>& values, int state, Value value) const;

  // What a reduced rule checks and compiles (selcheck.cpp).
  bool action(int rule, Value* v, Value& result, const std::vector<Value>& values);

  bool keyCheck(SelectionName* field);
  bool subscriptCheck(SelectionName* field, const SelectionName* number);
  bool numberCheck(SelectionName* code, bool count);
  bool codeCheck(const SelectionName* field, SelectionName* code, int op);
  void noteAmount(const SelectionName* field, const uint8_t* fieldRecord, int op);
  bool emit(int step, SelectionName* name = nullptr);

  // Running the program (selrun.cpp).
  bool condition(int step, SelectionName* field, SelectionName* code, SelectionName* code2,
                 MapResult& out);
  bool conditionAnd(int step, SelectionName* field, SelectionName* code, SelectionName* code2,
                    Entry& left);
  bool equal(const SelectionName* field, const SelectionName* code, MapResult& out);
  // A condition on a field the value index does not hold, from its numbers.
  bool scanned(int step, const SelectionName* field, const SelectionName* code, const SelectionName* code2,
               MapResult& out);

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
  std::vector<Amount> amounts_;
};

}  // namespace nolk::language
