// The LALR(1) driver shared by both languages. Each language instantiates it with its own reader,
// actions and error reporter, so each gets its own stacks and state, one set a thread (tables are
// parsed on several threads at once).
#pragma once

#include <cstdint>

namespace gramox {

// Seven arrays of an automaton, in their stored order, with their lengths.
struct ParserTables {
  const int16_t* array[7];
  int length[7];
};

enum TableArray { kDefault, kException, kAction, kActionIndex, kGoto, kGotoIndex, kRuleLength };

// The compiled-in automata; null when they cannot be had (tests take them away).
const ParserTables* recodeTables();
const ParserTables* tableTables();

enum class Outcome { Continue, Accept, Error, Abort };

constexpr int kStackDepth = 150;   // entries 1..150; entry 0 is the bottom mark
constexpr int kErrorToken = 256;
constexpr int kReaderAbort = -2;   // the reader reported its own error; the parse fails

// Lang provides:
//   using Value = ...;
//   static constexpr int defaultStates, actionStates, reduceOffset, startState, highestAction;
//   static int read(Value& value);   // next token, or kReaderAbort
//   static Outcome action(int rule, Value* rhs, Value& result);  // rhs[0] is the first symbol
//   static void report(const char* message);
template <class Lang>
class Driver {
 public:
  using Value = typename Lang::Value;

  // 0 success, 1 failure.
  static int parse(const ParserTables* tables) {
    if (!tables) return 1;
    t_ = tables;
    int result = run();
    t_ = nullptr;
    return result;
  }

  // Whether the parse holds a look-ahead token other than the end of input.
  static bool holdsToken() { return lookahead_ > 0; }

  // An action's way to end error recovery.
  static void leaveRecovery() { recovery_ = 0; }

 private:
  static inline thread_local const ParserTables* t_ = nullptr;
  static inline thread_local int16_t states_[kStackDepth + 2];  // one spare: an empty rule reads the slot above the top
  static inline thread_local Value values_[kStackDepth + 2];
  static inline thread_local int lookahead_ = -1;
  static inline thread_local Value lookValue_{};
  static inline thread_local Value result_{};
  static inline thread_local int errors_ = 0;
  static inline thread_local int recovery_ = 0;

  // Reads an entry; an index outside the array reads as an end mark, so a damaged table can only
  // fail the parse.
  static int at(TableArray a, int i) {
    if (i < 0 || i >= t_->length[a]) return -1;
    return t_->array[a][i];
  }

  // Fills the look-ahead when there is none; false when the reader aborted.
  static bool fetch() {
    if (lookahead_ >= 0) return true;
    Value v{};
    int token = Lang::read(v);
    if (token == kReaderAbort) return false;
    lookahead_ = token < 0 ? 0 : token;
    lookValue_ = v;
    return true;
  }

  // The target of `token` in the shift list of `state`, or -1.
  static int shiftTarget(int state, int token) {
    int start = at(kActionIndex, state);
    int p = start;
    while (token < at(kAction, p)) ++p;
    if (at(kAction, p) != token) return -1;
    int target = ~at(kAction, start - 1 - (p - start));
    return target;
  }

  static int run() {
    enum Step { Push, Choose, Error, Recover };
    lookahead_ = -1;
    errors_ = 0;
    recovery_ = 0;
    result_ = Value{};
    int state = Lang::startState;
    int sp = 0;
    states_[0] = static_cast<int16_t>(state);
    Step step = Push;
    int rule = 0;

    for (;;) {
      switch (step) {
        case Push:
          if (sp + 1 > kStackDepth) {
            Lang::report("Parser stack overflow");
            return 1;
          }
          ++sp;
          states_[sp] = static_cast<int16_t>(state);
          values_[sp] = result_;
          step = Choose;
          continue;

        case Choose: {
          if (state >= Lang::actionStates) {
            rule = state - Lang::reduceOffset;
          } else {
            if (at(kAction, at(kActionIndex, state)) >= 0) {
              if (!fetch()) return 1;
              int target = shiftTarget(state, lookahead_);
              if (target >= 0) {
                state = target;
                result_ = lookValue_;
                lookahead_ = -1;
                if (recovery_ > 0) --recovery_;
                step = Push;
                continue;
              }
            }
            if (state >= Lang::defaultStates) {
              step = Error;
              continue;
            }
            int d = at(kDefault, state);
            if (d >= 0) {
              rule = d;
            } else {
              if (!fetch()) return 1;
              int i = ~d;
              while (at(kException, i) >= 0 && at(kException, i) != lookahead_) i += 2;
              rule = at(kException, i + 1);
            }
          }

          // Reduce.
          if (rule < 0 || rule >= t_->length[kRuleLength]) return 1;
          int n = at(kRuleLength, rule);
          if (n < 0 || n > sp) return 1;
          sp -= n;
          result_ = values_[sp + 1];
          if (rule <= Lang::highestAction) {
            if (rule == 0) return 0;
            if (rule == 1) {
              step = Error;
              continue;
            }
            Outcome o = Lang::action(rule, &values_[sp + 1], result_);
            if (o == Outcome::Accept) return 0;
            if (o == Outcome::Abort) return 1;
            if (o == Outcome::Error) {
              recovery_ = 1;
              step = Recover;
              continue;
            }
          }
          // Goto: the target listed for the state now on top, else the rule's default.
          int q = at(kGotoIndex, rule);
          int top = states_[sp];
          int k = 0;
          while (top < at(kGoto, q + 1 + k)) ++k;
          state = at(kGoto, q + 1 + k) == top ? ~at(kGoto, q - 1 - k) : ~at(kGoto, q);
          if (state < 0) return 1;
          step = Push;
          continue;
        }

        case Error:
          if (recovery_ == 0) {
            ++errors_;
            int before = lookahead_;
            Lang::report("Syntax error");
            if (lookahead_ != before) {
              recovery_ = 1;
              step = Choose;
              continue;
            }
          }
          step = Recover;
          continue;

        case Recover:
          if (recovery_ <= 2) {
            recovery_ = 3;
            // Find the nearest state that shifts the error token.
            bool found = false;
            while (sp >= 1) {
              int s = states_[sp];
              if (s < Lang::actionStates) {
                int start = at(kActionIndex, s);
                int p = start;
                while (at(kAction, p) > kErrorToken) ++p;
                if (at(kAction, p) == kErrorToken) {
                  state = ~at(kAction, start - 1 - (p - start));
                  found = state >= 0;
                  break;
                }
              }
              --sp;
            }
            if (!found) return 1;
            step = Push;
            continue;
          }
          if (recovery_ == 3) {
            if (lookahead_ == 0) return 1;
            lookahead_ = -1;
            state = states_[sp];
            step = Choose;
            continue;
          }
          return 1;
      }
    }
  }
};

}  // namespace gramox
