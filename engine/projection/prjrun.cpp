// The projection interpreter: runs a dat's compiled projection for one record on a stack of typed
// values and builds the output record, text pieces with delimiters and a record end or binary items
// laid out by a format. Nothing in the code or the symbols is trusted (a loaded file may be stale or
// damaged): every code address, symbol, memory offset, stack position and frame is checked before
// use, and whatever fails stops the run with a warning and the output built so far. This file holds
// a run's start and end, calls, loops and the dispatch loop; the machine's state and checks are in
// prjmachine.h, its operators in prjops.h, and programs that run without it in prjplan.cpp.
#include <utility>

#include "projection/prjops.h"

namespace nolk {

namespace {

int64_t stepLimit = 100000000;  // operations in one run

}  // namespace

// Step 1 of every run: the record, the key slots, an empty output, the memory area cut back.
inline bool Run::start(int32_t record) {
  // The stack is given its full size once and then kept across runs; the frames get their room at
  // the same time, so pushing up to kFrameCount frames never grows the vector during a run.
  if (p_.stack.size() != size_t(kStackSize)) {
    p_.stack.resize(kStackSize);
    p_.frames.reserve(kFrameCount);
  }
  // A run stopped by an error can leave frames behind, so every run starts with none.
  p_.frames.clear();
  const char* text = recordBytes(dat_, record);
  // A record that cannot be read ends the run before anything else changes, and both callers then
  // return null.
  if (!text) return false;
  record_ = text;
  recordLength_ = uint16_t(get16(dat_->record + 52));
  recordNumber_ = record;
  noteKeyValues(dat_, record, text);
  // Fused statements are searched for only once per program, on its first run, with this record's
  // length.
  if (!p_.fusedFound) findFused(dat_, p_, recordLength_);
  out_.clear();
  // Memory past initialLength was added by statements of an earlier run. Cutting back to it keeps
  // only what the entry and exit blocks left, so variables those blocks set survive from run to
  // run.
  if (p_.memory.size() > size_t(p_.initialLength)) p_.memory.resize(size_t(p_.initialLength));
  // A flag left set by a stopped run would make runCode return at once.
  returning_ = breaking_ = continuing_ = false;
  delimiterOn_ = recordEndOn_ = false;
  return true;
}

// Runs one part of a run (the entry block, the program, the exit block): a run-time error stops
// it with its message as a warning; false then.
inline bool Run::guarded(void (Run::*body)()) {
  try {
    (this->*body)();
    return true;
  } catch (const RunError& e) {
    fundo2::w(0, fundo2::loadstat(module(), e.id));
    return false;
  }
}

inline void Run::entry() {
  // The entry block runs on the first run only. entryPending is cleared before it runs, so an
  // entry block that fails is not tried again.
  if (!p_.entryPending) return;
  p_.entryPending = false;
  inEntry_ = true;
  runCode(p_.entryAddress);
  inEntry_ = false;
  // The memory the entry block leaves becomes the length that start cuts every later run back to.
  p_.initialLength = p_.afterEntryLength = int32_t(p_.memory.size());
  // The flags are cleared and the stack is emptied so that the program starts clean, whatever the
  // entry block left.
  returning_ = breaking_ = continuing_ = false;
  sp_ = 0;
}
// The program proper starts at code address 0 and ends at an operation word of -1.
inline void Run::main() { runCode(0); }
inline void Run::exitBlock() {
  if (!p_.exitPending) return;
  p_.exitPending = false;
  inEntry_ = true;  // what the exit block keeps stays, as for the entry block
  runCode(p_.exitAddress);
  inEntry_ = false;
  // As after the entry block, what the exit block leaves becomes the memory kept for later runs.
  p_.initialLength = int32_t(p_.memory.size());
}

inline void Run::procedure(const char* name, const char* arguments) {
  int32_t symbol = -1;
  // The first procedure or function whose name matches, ignoring case, is taken. A null name is
  // compared as an empty one.
  for (const PrjSymbol& s : p_.symbols)
    if ((s.kind == tProcedure || s.kind == tFunction) && fundo2::sameIgnoringCase(s.name, name ? name : "")) {
      symbol = s.index;
      break;
    }
  // The index held by the matching symbol is checked again before it is used to index the table.
  if (symbol < 0 || symbol >= int32_t(p_.symbols.size())) fail(14624);
  int16_t count = 0;
  if (arguments) {
    std::string words = arguments;
    size_t k = 0;
    // Arguments are split at spaces, and runs of spaces are skipped. Each word is pushed as a
    // text, so "a  bc" pushes "a" and "bc" and gives a count of 2.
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
  // The number of words pushed must equal the symbol's b.
  if (count != s.b) fail(14240);
  if (p_.frames.size() >= size_t(kFrameCount)) fail(14256);
  // The frame's return address is 0 and its last argument is the stack top. With no arguments,
  // lastArgument is sp_ - 1, so popFrame cuts the stack back to where it was.
  p_.frames.push_back({symbol, 0, sp_ - 1, count});
  runCode(s.a);
}

// The end of every run: texts held by variables are let go (such a variable reads as "(null)"
// afterwards), the stack is emptied, and the output gets its end.
inline void Run::release() {
  for (int32_t symbol : heldBy_) {
    uint8_t* r = variableRecord(symbol, false);
    // A variable whose record still says vText is rewritten as a string constant, so no text
    // outlives the run.
    if (r && get32(r + 8) == vText) writeRecord(r, 0, 7, vStringConst);
  }
  heldBy_.clear();
  p_.held.clear();
  sp_ = 0;
  p_.frames.clear();
}

inline void Run::finish() {
  // Only the trailing delimiter is removed. With fields "a" and "b" and delimiter ";", the output
  // "a;b;" becomes "a;b", and pieces loses the one it had counted.
  if (delimiterSize() && out_.endsWith(delimiter_)) {
    out_.shorten(out_.size() - delimiter_.size());
    if (counting) --pieces;
  }
  if (recordEndOn_ && !recordEnd_.empty()) {
    // The record end is cut so that the output never passes kMaxOutput.
    out_.append(recordEnd_.data(),
                std::min(recordEnd_.size(), size_t(kMaxOutput) - out_.size()));
    if (counting) ++pieces;
  }
  delimiterOn_ = recordEndOn_ = false;
}

// ---- Calls ------------------------------------------------------------------------------------

inline int32_t Run::argumentPosition(int32_t n) {
  if (p_.frames.empty()) fail(14240);
  const PrjFrame& f = p_.frames.back();
  if (n < 1 || n > f.count) fail(14240);
  // The arguments sit just below lastArgument. With 3 arguments and lastArgument 9, argument 1 is
  // at 7 and argument 3 is at 9.
  int32_t at = f.lastArgument - (f.count - n);
  if (at < 0 || at >= sp_) fail(kBadCode);
  return at;
}

inline void Run::call(int32_t f, int32_t k) {
  const PrjSymbol& s = p_.symbols[size_t(f)];
  if (p_.frames.size() >= size_t(kFrameCount)) fail(14256);
  // The k values already on the stack become the call's arguments.
  if (k < 0 || k > sp_) fail(kBadCode);
  // pc_ already points past the call's two words, so the return continues after the call.
  p_.frames.push_back({f, pc_, sp_ - 1, int16_t(k)});
  runCode(s.a);
  // popFrame set returning_ to end the body's runCode. It is cleared here so that the caller's
  // runCode goes on from the restored pc_.
  returning_ = false;
}

inline void Run::popFrame() {
  if (p_.frames.empty()) fail(14384);
  PrjFrame f = p_.frames.back();
  p_.frames.pop_back();
  // With lastArgument 9 and count 3, the stack is cut back to 7. This drops the arguments and
  // whatever the body left.
  int32_t first = f.lastArgument - f.count + 1;
  if (first < 0 || first > sp_) fail(kBadCode);
  sp_ = first;
  pc_ = f.returnAddress;
  returning_ = true;
}
inline int32_t Run::frameKind() {
  if (p_.frames.empty()) fail(14384);
  int32_t s = p_.frames.back().symbol;
  // A frame whose symbol lies outside the table reads as kind 0, which is neither a procedure nor
  // a function.
  return s >= 0 && size_t(s) < p_.symbols.size() ? p_.symbols[size_t(s)].kind : 0;
}

// ---- The machine ------------------------------------------------------------------------------

inline void Run::runCode(int32_t address, int32_t stop) {
  // The guard counts runCode's depth and fails past kMaxNesting. Its destructor undoes the count
  // even when fail throws, so an error leaves the depth right.
  struct Nesting {
    explicit Nesting(int& d) : d_(d) {
      if (++d_ > kMaxNesting) fail(14256);
    }
    ~Nesting() { --d_; }
    int& d_;
  } guard(nesting_);
  pc_ = address;
  for (;;) {
    // stop lets a caller run a piece of code that has no -1 at its end, such as a for's first
    // expression, which runs up to its condition.
    if (pc_ == stop) return;
    const int32_t op = word();
    if (op == -1) return;
    if (++steps_ > stepLimit) fail(kTooManySteps);
    // Fused statements can only start at operations 40, 71 and 56. fusedAt is indexed by the
    // address of the operation just read, and a negative entry means it runs normally.
    if (op == 40 || op == 71 || op == 56) {
      const int32_t f = p_.fusedAt[size_t(pc_ - 1)];
      if (f >= 0) {
        runFused(f);
        continue;
      }
    }
    execute(op);
    // Any of these flags ends this runCode, so that the loop, the if or the call that started it
    // can act on it.
    if (returning_ || breaking_ || continuing_) return;
  }
}

inline void Run::setText(std::string& text, const PrjFused& f) {
  const char* from = p_.memory.data() + f.start;
  const size_t n = size_t(f.length);
  bool same = text.size() == n;
  // Comparing first leaves the string untouched when the text in memory is the one it already
  // holds, as it usually is from run to run.
  for (size_t k = 0; same && k < n; ++k) same = text[k] == from[k];
  if (!same) text.assign(from, n);
}

// Runs the statement found at the operation just read, and the fields put out after it.
inline void Run::runFused(int32_t index) {
  const PrjFused* f = &p_.fused[size_t(index)];
  // A delimiter or record end read from memory is set and switched on. Its 3 steps, plus the 1
  // that runCode counted, stand for the operations it replaces.
  if (f->kind != PrjStep::Field) {
    const bool delimiter = f->kind == PrjStep::Delimiter;
    setText(delimiter ? delimiter_ : recordEnd_, *f);
    (delimiter ? delimiterOn_ : recordEndOn_) = true;
    pc_ = f->next;
    steps_ += 3;
    return;
  }
  const size_t d = delimiterSize();
  // The fields of a chain lie one after another in fused. Each copies its piece of the record,
  // then the delimiter when one is set.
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
    // The first field's operation was already counted in runCode. A chain of two fields of 4
    // operations each adds 3 + 4, for 8 in all.
    steps_ += k ? f->operations : f->operations - 1;
  }
}

inline void Run::loop(int32_t kind) {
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
  // The for's first expression is the code from at + 4 up to the condition's address.
  if (kind == 42) runCode(first, cond);  // the first expression once, its value dropped
  for (bool firstPass = true;; firstPass = false) {
    // A do loop skips the condition on its first pass, so its body runs at least once.
    if (kind != 29 || !firstPass) {
      runCode(cond);
      if (!condition()) break;
    }
    runCode(body);
    if (returning_ || breaking_) break;
    // continue only ends the body early; a for's step and the condition still follow.
    continuing_ = false;
    if (kind == 42) {
      runCode(step);
      drop();
    }
  }
  // break is cleared so that it does not also end the enclosing code. On a return, pc_ keeps what
  // popFrame set.
  breaking_ = false;
  if (!returning_) pc_ = end;
}

inline void Run::execute(int32_t op) {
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
      // The argument is copied, so changes to the pushed value leave the argument alone.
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
      // The format position goes back to 0 only when another format is chosen. Choosing the same
      // one again continues where it left off.
      if (v.i != p_.format) p_.formatPosition = 0;  // a new format starts at its first letter
      p_.format = v.i;
      return;
    }
    case 19: binaryItem(); return;
    case 20: breaking_ = true; return;
    case 21: {
      int32_t f = word(), k = word();
      // The symbol index and its kind are checked before call uses the index.
      if (f < 0 || size_t(f) >= p_.symbols.size()) fail(kBadCode);
      const int32_t kind = p_.symbols[size_t(f)].kind;
      if (kind != tFunction && kind != tProcedure) fail(kBadCode);
      call(f, k);
      return;
    }
    case 22: {
      std::string right = textOf(top());
      // A number on the left becomes its text first. The joined text may not pass kMaxText.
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
      // The subscript is on top and the field number is below it; the subscript is dropped before
      // the field is looked up.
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
      // The value is moved out before popFrame cuts the stack. It is then pushed where the first
      // argument was.
      PrjValue value = std::move(top());
      drop();
      popFrame();
      push(0) = std::move(value);
      return;
    }
    case 46: {
      const int32_t at = pc_;
      // The layout is then, else and end, with the condition at at + 3. An else address of -1
      // means there is no else.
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
      // A length past INT32_MAX is held at INT32_MAX.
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
      // For a text on the left, the first occurrence of the right's text is removed, so "abcb"
      // minus "b" gives "acb". An empty text removes nothing. Anything else is subtracted as in
      // operation 72.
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
      // Operation 70 takes a count from the top, then a position; 69 takes only the position and
      // keeps the rest. Negative values count as 0.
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
      // Positions start at 0: "hello" at 1 for 3 gives "ell". A position at or past the end gives
      // an empty text.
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

// Returns the limit that was in force, so a caller can put it back.
int64_t setProjectionStepLimit(int64_t limit) { return std::exchange(stepLimit, limit); }

// A run through the interpreter.
[[gnu::noinline]] const char* runInterpreted(NolkDat* dat, PrjState& state, int32_t record,
                                             bool counting, int32_t& length, int32_t& pieces) {
  PrjProgram* p = state.program.get();
  Run run(dat, *p, state.output);
  if (!run.start(record)) return nullptr;
  run.counting = counting;
  // The program runs only when the entry block succeeded. release and finish always run, so the
  // output built before an error is returned.
  if (run.guarded(&Run::entry)) run.guarded(&Run::main);
  run.release();
  run.finish();
  length = int32_t(state.output.size());
  pieces = run.pieces;
  return state.output.c_str();
}

const char* RunProjectionProcedure(NolkDat* dat, const char* name, const char* arguments,
                                   int32_t record, int32_t& length) {
  PrjState& state = projectionState(dat);
  // There is no run without a program, or when its program is marked failed.
  if (!state.program || state.program->failed) return nullptr;
  Run run(dat, *state.program, state.output);
  if (!run.start(record)) return nullptr;
  if (run.guarded(&Run::entry)) {
    // An error in the procedure is reported here, because it runs outside guarded.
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
  // Only the exit block runs. It does nothing after its first run, since exitPending is cleared.
  run.guarded(&Run::exitBlock);
  run.release();
  run.finish();
  length = int32_t(state.output.size());
  return state.output.c_str();
}

}  // namespace nolk
