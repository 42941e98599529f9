// Running a selection program: its postfix words on a bounded stack of record maps (a deeper
// program is a warning), each condition answered by the steps of select.h (the map algebra and
// the selection by field values) in the current slot's map file, a condition that an "and"
// follows and-ed straight into the result below it where that gives the same records. A
// population name is neutral; the result left on the stack is the program's.
#include <vector>

#include "select/language.h"

namespace nolk::language {

namespace {

constexpr int kStackEntries = 128;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Running the program

bool Evaluation::equal(const SelectionName* field, const SelectionName* code, MapResult& out) {
  SelectCodes(dat_, field->field, field->subscript, code->items, 1, out);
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
  if (field->scanned) return scanned(step, field, code, code2, out);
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

bool Evaluation::scanned(int step, const SelectionName* field, const SelectionName* code,
                         const SelectionName* code2, MapResult& out) {
  NumberStep by = NumberStep::Equal;
  switch (step) {
    case kStepEq: by = NumberStep::Equal; break;
    case kStepNe: by = NumberStep::NotEqual; break;
    case kStepLt: by = NumberStep::Below; break;
    case kStepLe: by = NumberStep::AtMost; break;
    case kStepGt: by = NumberStep::Above; break;
    case kStepGe: by = NumberStep::AtLeast; break;
    case kStepIn: by = NumberStep::Within; break;
    default: by = NumberStep::Outside; break;
  }
  return SelectByNumbers(dat_, field->field, field->subscript, by, code->items, code2 ? &code2->items : nullptr,
                         out) != 0;
}

// "left and the condition" for the conditions whose records can be and-ed into a result page by
// page (an exact code, at or above a code, a range of codes), when left is a result of the
// current slot that is neither neutral nor empty: true when done, left then holding what
// SelectAnd of it with the condition's result would hold.
bool Evaluation::conditionAnd(int step, SelectionName* field, SelectionName* code,
                              SelectionName* code2, Entry& left) {
  MapResult& l = left.result;
  if (left.literal || l.neutral || !l.file || l.file != dat_->resultMaps[dat_->currentSlot & 1] ||
      field->kind != kField || field->scanned)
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

}  // namespace nolk::language
