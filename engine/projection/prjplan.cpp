// Programs that run without the interpreter: the statements the interpreter runs in one step
// (a field put out, a delimiter or record end set), found once in a program's code, and a main
// program made of them alone (a straight plan), which runs with no stack and no check on the way
// because nothing in it can fail or outgrow its room. Where every record's output has the same
// length and the same bytes between its fields, the plan is made by moves alone (a filled plan),
// or 16 bytes at a time by a byte shuffle where the processor has one (a shuffled plan). Every
// such output is, to the byte and the piece, what the interpreter would have built.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "projection/prj.h"

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

namespace nolk {

namespace {

// Finds the statements of a program run in one step, for records of `recordLength_` bytes.
struct StepFinder {
  NolkDat* dat_;
  PrjProgram& p_;
  int32_t recordLength_;

  void readFieldInfo() { nolk::readFieldInfo(dat_, p_); }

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
};

}  // namespace

void findFused(NolkDat* dat, PrjProgram& p, int32_t recordLength) {
  StepFinder{dat, p, recordLength}.findFused();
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
const char* RunProjection(NolkDat* dat, int32_t record, bool counting, int32_t& length,
                          int32_t& pieces) {
  PrjState& state = projectionState(dat);
  PrjProgram* p = state.program.get();
  if (!p || p->failed) return nullptr;  // incomplete code never runs
  if (p->straight && !p->entryPending)
    return runStraight(dat, *p, state.output, record, counting, length, pieces);
  return runInterpreted(dat, state, record, counting, length, pieces);
}

}  // namespace nolk
