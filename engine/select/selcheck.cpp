// What the selection language checks and compiles while a rule is reduced: the field is a key
// field, a subscript names one of its occurrences, a count or sample size lies within the dat's
// records, each code list suits its field and operator; each rule that passes appends its words
// to the postfix program, which is bounded (a longer text is a warning). Also the code lists that
// field conditions share with the language: split at '|' and '&', shaped for a string field and
// checked against the field. A refusal is a warning and a false return, never more.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "prompt.h"
#include "select/language.h"

namespace nolk {
namespace language {

namespace {

constexpr int kProgramWords = 2000;
constexpr uint8_t kMissingFlag = 0x20;  // the field has a missing code

using fundo2::isDigit;

// The message texts read their numbers as %ld.
std::string format(const char* pattern, int32_t a, int32_t b = 0) {
  char buffer[320];
  std::snprintf(buffer, sizeof buffer, pattern, long(a), long(b));
  return buffer;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Compilation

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
  // A numeric field the value index does not hold is answered from its numbers; a text field
  // without the index has no other way to be selected on.
  field->scanned = r && !(r[44] & 0x10) && (r[36] == 2 || r[36] == 3);
  if (!r || (!(r[44] & 0x10) && !field->scanned)) {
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
  // An amount written with its decimal point is that amount: its point moves over the field's
  // implied decimals to give the text a record holds for it ("5000.00" with two is "500000").
  if (type == 3 && int8_t(r[19]) > 0)
    for (CodeItem& item : code->items) item.text = amountAsRecorded(item.text, int8_t(r[19]));
  noteAmount(field, r, op);
  return true;
}

void Evaluation::noteAmount(const SelectionName* field, const uint8_t* r, int op) {
  if (op == kStepEq || (r[36] != 2 && r[36] != 3) || !(r[20] & kMissingFlag)) return;
  for (const Amount& a : amounts_)
    if (a.field == field->field && a.subscript == field->subscript) return;
  amounts_.push_back({field->field, field->subscript, !field->scanned});
}

}  // namespace language

std::string amountAsRecorded(const std::string& code, int implied) {
  size_t i = code.size() && (code[0] == '-' || code[0] == '+') ? 1 : 0;
  const size_t digitsFrom = i;
  while (i < code.size() && fundo2::isDigit(code[i])) ++i;
  if (i >= code.size() || code[i] != '.') return code;
  const std::string whole = code.substr(digitsFrom, i - digitsFrom);
  const size_t pointAt = i++;
  const size_t fractionFrom = i;
  while (i < code.size() && fundo2::isDigit(code[i])) ++i;
  std::string fraction = code.substr(fractionFrom, i - fractionFrom);
  const std::string rest = code.substr(i);  // an exponent, or what no number holds
  if ((whole.empty() && fraction.empty()) || rest.find('.') != std::string::npos) return code;
  if (!rest.empty() && !(rest.size() > 1 && std::strchr("eEdD", rest[0]))) return code;
  fraction.resize(std::max(fraction.size(), size_t(implied)), '0');
  std::string out = code.substr(0, pointAt - whole.size()) + (whole.empty() ? "0" : whole) +
                    fraction.substr(0, size_t(implied));
  if (fraction.size() > size_t(implied)) out += "." + fraction.substr(size_t(implied));
  return out + rest;
}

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

}  // namespace nolk
