// The conditions of a selection program told from codes alone, without a walk of the index: the
// test a condition on one field makes of a code, whether a code's records meet it, the folding
// of "F=x and <condition on F>" into "F=x" or into nothing, a program's key (two programs of one
// dat with the same key select the same records) and NOLKQueryCodesMeet. A condition that codes
// cannot answer (another field or subscript, a repeating field, several codes, a pattern, a code
// whose order is not known) is left to the walk: nothing is folded that the walk would answer
// otherwise.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "select/language.h"

namespace nolk {
namespace language {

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
  // A field read from its records compares numbers, not the index's codes: left to its reading.
  if (field->scanned || other->scanned) return t;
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

bool Evaluation::repeatable() const {
  return std::none_of(program_.begin(), program_.end(), [](const Word& w) { return w.step == kStepRandom; });
}

bool Evaluation::singleExact(int16_t& field, int16_t& subscript, std::string& code) const {
  if (program_.size() != 3 || program_[2].step != kStepEq || conditionStart(2) != 0) return false;
  const SelectionName* c = program_[1].name;
  if (c->items.size() != 1 || c->items[0].kind != 0 || program_[0].name->scanned) return false;
  field = program_[0].name->field;
  subscript = program_[0].name->subscript;
  code = c->items[0].text;
  return true;
}

Evaluation::CodeTest Evaluation::codeTest(const CodeOrder& order, int16_t field, int16_t subscript) const {
  if (program_.empty() || conditionStart(program_.size() - 1) != 0) return {};
  SelectionName name;
  name.kind = kField;
  name.field = field;
  name.subscript = subscript;
  return codeTest(order, &name, 0, program_.size() - 1);
}

}  // namespace language

using language::Evaluation;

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
      if (!readGoesOn()) return 0;
      if (!record || !codes[i]) continue;
      // The code as an exact condition takes it: one plain code.
      CodeItem item;
      int items = soleCode(codes[i], record[36] == 1, item);
      if (items < 0) {
        std::vector<CodeItem> all = splitCodes(codes[i], record[36] == 1);
        items = int(all.size());
        if (items == 1) item = all[0];
      }
      // An amount written with its point is the amount it states, as the parse reads it.
      if (items == 1 && record[36] == 3 && int8_t(record[19]) > 0) item.text = amountAsRecorded(item.text, int8_t(record[19]));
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

}  // namespace nolk
