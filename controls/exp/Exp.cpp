// The Exp control's members, keeping what expctl.h promises: binding to one dat, the selection and
// the projection, exports to a file (written under a temporary name and renamed when complete) or
// to one event per record, and the join of a lower-level record through an index on a second handle
// of the dat. The item list and key values are read here, byte by byte and whatever the locale:
// items split at commas outside parentheses and brackets, quoted texts skipped, column names made
// unique ignoring the case of A-Z.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "dao.h"
#include "expctl.h"
#include "fundo2.h"
#include "newfile.h"
#include "nolk32.h"
#include "sas.h"

namespace expctl {

using automation::ComError;

namespace {

const automation::ClassRegistration registration("EXPLib.Exp", [] { return std::make_shared<Exp>(); });

ComError failure(const std::string& text) { return ComError(automation::kFail, "Exp", text); }

// What the lists and names given to the control may carry around their words.
constexpr std::string_view kBlanksAndLineEnds = " \t\r\n";

std::string cstr(const char* p) { return p ? std::string(p) : std::string(); }

// The text of the last output statement's item list ("<< list;"), with quoted texts skipped;
// empty when the program has none.
std::string lastOutputList(const std::string& text) {
  size_t listStart = std::string::npos, listEnd = std::string::npos;
  char quote = 0;
  for (size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if (quote) {
      if (c == '\\' && k + 1 < text.size()) ++k;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '<' && k + 1 < text.size() && text[k + 1] == '<') {
      listStart = k + 2;
      listEnd = std::string::npos;
      ++k;
    } else if (c == ';' && listStart != std::string::npos && listEnd == std::string::npos) {
      listEnd = k;
    }
  }
  if (listStart == std::string::npos) return {};
  return text.substr(listStart, (listEnd == std::string::npos ? text.size() : listEnd) - listStart);
}

// Items separated by commas outside parentheses and brackets.
std::vector<std::string> splitItems(const std::string& list) {
  std::vector<std::string> items;
  std::string current;
  int depth = 0;
  for (char c : list) {
    if (c == '(' || c == '[') ++depth;
    if (c == ')' || c == ']') --depth;
    if (c == ',' && depth == 0) {
      items.push_back(fundo2::trim(current, kBlanksAndLineEnds));
      current.clear();
    } else {
      current += c;
    }
  }
  items.push_back(fundo2::trim(current, kBlanksAndLineEnds));
  return items;
}

// A whole non-negative number, or -1.
int32_t wholeNumber(const std::string& text) {
  const std::string t = fundo2::trim(text, kBlanksAndLineEnds);
  if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos) return -1;
  return int32_t(std::atol(t.c_str()));
}

// A key value as the join compares it: trimmed, and a number written as its number (a whole
// number without its leading zeros, others in their shortest exact form).
void appendNormalKey(std::string& out, const char* text, size_t n) {
  const std::string_view key = fundo2::trimmed(std::string_view(text, n), " \t");
  if (key.empty()) return;
  const size_t e = key.size();
  size_t d = key[0] == '-' || key[0] == '+' ? 1 : 0;
  bool whole = d < e;
  for (size_t k = d; k < e && whole; ++k) whole = fundo2::isDigit(key[k]);
  if (whole) {
    while (d + 1 < e && key[d] == '0') ++d;
    if (key[0] == '-' && !(e - d == 1 && key[d] == '0')) out += '-';
    out.append(key.substr(d));
    return;
  }
  const std::string t(key);
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (end && *end) {
    out += t;
    return;
  }
  char number[40];
  std::snprintf(number, sizeof number, "%.17g", v);
  out += number;
}

// Key values each followed by a tab, normalised one by one into `out`.
void normaliseKeys(const char* text, size_t n, std::string& out) {
  out.clear();
  for (size_t at = 0; at < n;) {
    const char* tab = static_cast<const char*>(std::memchr(text + at, '\t', n - at));
    const size_t end = tab ? size_t(tab - text) : n;
    appendNormalKey(out, text + at, end - at);
    out += '\t';
    at = end + 1;
  }
}

}  // namespace

void blankLineEnds(char* text, size_t n) {
  for (size_t k = 0; k < n; ++k)
    if (text[k] == '\r' || text[k] == '\n' || text[k] == 0) text[k] = ' ';
}

Exp::Exp() = default;

Exp::~Exp() {
  if (twin_) NOLKDatClose(twin_);
  if (dat_) {
    automation::unregisterUsage(datUsage_);
    NOLKDatClose(dat_);
  }
}

void Exp::requireBound() const {
  if (!dat_) throw failure("The control is not bound to a dat.");
}

// ---------------------------------------------------------------------------------------------
// Binding

void Exp::Use(int32_t SetUsage, const std::string& DatName) {
  if (dat_) throw failure("The control is already bound to " + datName_ + ".");
  NolkSet* set = automation::handleOf<NolkSet>(SetUsage, automation::HandleKind::Set);
  if (!set) throw failure("The set is not open.");
  bind(set, DatName);
}

void Exp::bind(NolkSet* set, const std::string& DatName) {
  NolkDat* dat = NOLKDatOpen(set, DatName.c_str());
  if (!dat) throw failure("Unable to open " + DatName + ".");
  set_ = set;
  dat_ = dat;
  datName_ = cstr(NOLKDatName(dat));
  datUsage_ = automation::registerUsage(automation::HandleKind::Dat, dat);
}

std::unique_ptr<Exp> Exp::Bound() const {
  requireBound();
  auto other = std::make_unique<Exp>();
  other->bind(set_, datName_);
  return other;
}

const char* Exp::RecordAt(int32_t r, size_t& length) {
  length = 0;
  if (!dat_ || r < 1) return nullptr;
  const char* record = NOLKDatRecord(dat_, r);
  if (record) length = size_t(std::max<int32_t>(NOLKDatRecLen(dat_), 0));
  return record;
}

int32_t Exp::KeyFieldNum(int16_t i) const { return dat_ ? NOLKDatKeyField(dat_, i) : -1; }

std::string Exp::KeyFieldName(int16_t i) const {
  const int32_t f = KeyFieldNum(i);
  return f < 0 ? std::string() : cstr(NOLKIthFieldName(dat_, int16_t(f)));
}

int16_t Exp::HierLevel() const { return dat_ ? NOLKDatHierLevel(dat_) : 0; }
bool Exp::IsPopFile() const { return dat_ && NOLKDatIsPopFileB(dat_); }
int32_t Exp::DatNum() { return dat_ ? NOLKDatIndexNumber(dat_) : 0; }
double Exp::TotalRecords() const { return dat_ ? NOLKDatRecordCount(dat_) : 0; }

int32_t Exp::ExportSize() {
  int32_t size = 0;
  for (int32_t i = 0; i < FieldCount(); ++i) size += FieldLen(i);
  return size;
}

// ---------------------------------------------------------------------------------------------
// Records

void Exp::setSelection(const std::string& text) {
  requireBound();
  selection_ = text;
  if (fundo2::trim(text, kBlanksAndLineEnds).empty()) {
    selected_ = 0;
    return;
  }
  selected_ = NOLKViewSelOpen(dat_, text.c_str()) ? NOLKViewSelCount(dat_) : 0;
}

double Exp::SelectedCount() const {
  if (!dat_) return 0;
  return fundo2::trim(selection_, kBlanksAndLineEnds).empty() ? double(NOLKDatRecordCount(dat_)) : double(selected_);
}

// ---------------------------------------------------------------------------------------------
// Fields

bool Exp::resolve(const std::string& text, Item& out) const {
  const int16_t count = NOLKDatFieldCount(dat_);
  std::string rest;
  int32_t field = -1;
  if (text.size() > 7 && fundo2::startsWithIgnoringCase(text, "_field(")) {
    size_t close = text.find(')');
    if (close == std::string::npos) return false;
    field = wholeNumber(text.substr(7, close - 7));
    rest = fundo2::trim(text.substr(close + 1), kBlanksAndLineEnds);
  } else {
    size_t open = text.find('[');
    // Any name of the dat's fields, even one that is no name in a program (blanks, "-", "$").
    std::string name = fundo2::trim(text.substr(0, open), kBlanksAndLineEnds);
    if (name.empty() || name.size() > 15) return false;
    int16_t ignored = 0;
    field = NOLKFieldNameI(dat_, name.c_str(), &ignored);
    if (open != std::string::npos) rest = text.substr(open);
  }
  if (field < 0 || field >= count) return false;
  int32_t subscript = 0;
  if (!rest.empty()) {
    if (rest.front() != '[' || rest.back() != ']') return false;
    subscript = wholeNumber(rest.substr(1, rest.size() - 2));
    const auto f = int16_t(field);
    if (!NOLKIthFieldRepeatsB(dat_, f) || subscript < 1 || subscript > NOLKIthFieldRepeat(dat_, f) + 1)
      return false;
  }
  const auto f = int16_t(field);
  out.field = f;
  out.subscript = int16_t(subscript);
  out.length = NOLKIthFieldLen(dat_, f);
  out.start = NOLKIthFieldStart(dat_, f) + (subscript > 0 ? (subscript - 1) * NOLKIthFieldRepeatLen(dat_, f) : 0);
  out.name = cstr(NOLKIthFieldName(dat_, f));
  out.implied = NOLKIthFieldImplied(dat_, f);
  out.fixed = NOLKIthFieldType(dat_, f) == 3 && NOLKIthFieldFixedB(dat_, f);
  if (subscript > 0) out.name.append("[").append(std::to_string(subscript)).append("]");
  return true;
}

Exp::Item& Exp::item(int32_t i) {
  if (i < 0 || i >= FieldCount()) throw ComError(automation::kSubscriptOutOfRange, "Exp", "Field number out of range.");
  return items_[size_t(i)];
}

std::string Exp::FieldName(int32_t i) { return item(i).name; }
std::string Exp::FieldLabel(int32_t i) { return cstr(NOLKIthFieldLabel(dat_, item(i).field)); }
int32_t Exp::FieldLen(int32_t i) { return item(i).length; }
int32_t Exp::FieldStart(int32_t i) { return item(i).start; }
int32_t Exp::FieldNum(int32_t i) { return item(i).field; }

std::string Exp::FieldType(int32_t i) {
  switch (NOLKIthFieldType(dat_, item(i).field)) {
    case 2: return "l";
    case 3: return "d";
    default: return "s";
  }
}

bool Exp::FieldIsNumeric(int32_t i) {
  Item& it = item(i);
  if (it.numeric < 0) it.numeric = sas::numericField(dat_, it.field, it.subscript) ? 1 : 0;
  return it.numeric == 1;
}

int16_t Exp::FieldImplied(int32_t i) { return NOLKIthFieldImplied(dat_, item(i).field); }
bool Exp::FieldIgnoreBlanksB(int32_t i) { return NOLKIthFieldIgnoreB(dat_, item(i).field); }
bool Exp::FieldHasMissingB(int32_t i) { return NOLKIthFieldAltMissB(dat_, item(i).field); }
std::string Exp::FieldMissingValue(int32_t i) {
  Item& it = item(i);
  return NOLKIthFieldAltMissB(dat_, it.field) ? cstr(NOLKIthFieldMissingValue(dat_, it.field)) : std::string();
}
bool Exp::FieldLabelsExist(int32_t i) { return NOLKIthFieldValuesExistB(dat_, item(i).field); }
int32_t Exp::FieldValueLocation(int32_t i) { return NOLKIthFieldValueLocation(dat_, item(i).field); }

// The value list is read once per field, in one pass.
void Exp::readValues(Item& it) {
  if (it.valuesRead) return;
  it.valuesRead = true;
  if (!NOLKIthFieldValuesExistB(dat_, it.field)) return;
  const bool text = NOLKIthFieldType(dat_, it.field) == 1;
  NOLKIthFieldValueList(
      dat_, it.field,
      [](void* context, int32_t, const char* code, const char* label) {
        auto* self = static_cast<Item*>(context);
        self->codes.push_back(code ? code : "");
        self->labels.push_back(label ? label : "");
      },
      &it);
  // A number's display form is padded to 15; the value itself is the number.
  if (!text)
    for (std::string& code : it.codes) code = fundo2::trim(code, kBlanksAndLineEnds);
}

int32_t Exp::FieldValueCount(int32_t i) {
  Item& it = item(i);
  readValues(it);
  return int32_t(it.codes.size());
}

std::string Exp::FieldValue(int32_t i, int32_t j) {
  Item& it = item(i);
  readValues(it);
  if (j < 0 || j >= int32_t(it.codes.size()))
    throw ComError(automation::kSubscriptOutOfRange, "Exp", "Value number out of range.");
  return it.codes[size_t(j)];
}

std::string Exp::FieldValueLabel(int32_t i, int32_t j) {
  FieldValue(i, j);
  return items_[size_t(i)].labels[size_t(j)];
}

// The shape of each item's values. Whole-number texts give it by their length and implied
// decimals: long fields, and doubles with implied decimals (their texts are digits). A double
// without implied decimals may write a point of its own ("  1.5000"): its values are read, every
// record of the dat in one pass for all such items. A text key field that counts as numeric has
// its codes, each value once.
void Exp::readShapes() {
  struct Shape {
    size_t whole = 1, decimals = 0;
    bool negative = false;
    void add(const std::string& value) {
      const size_t dot = value.find('.'), sign = value[0] == '-' ? 1 : 0;
      negative = negative || sign;
      whole = std::max(whole, (dot == std::string::npos ? value.size() : dot) - sign);
      if (dot != std::string::npos) decimals = std::max(decimals, value.size() - dot - 1);
    }
    void put(Item& it) const {
      it.decimals = int32_t(decimals);
      it.width = int32_t(whole + (decimals ? decimals + 1 : 0) + (negative ? 1 : 0));
    }
  };
  std::vector<size_t> scan;
  std::string value;
  for (size_t k = 0; k < items_.size(); ++k) {
    Item& it = items_[k];
    if (it.decimals >= 0) continue;
    const bool numeric = FieldIsNumeric(int32_t(k));
    it.decimals = numeric ? std::max<int32_t>(it.implied, 0) : 0;
    it.width = numeric ? valueWidth(it.length, it.implied) : it.length;
    const int16_t type = NOLKIthFieldType(dat_, it.field);
    if (!numeric || type == 2 || (type == 3 && it.implied != 0)) continue;
    if (type == 3) {
      scan.push_back(k);
      continue;
    }
    NolkField* f = NOLKIthFieldOpen(dat_, it.field, it.subscript, 1);
    if (!f) continue;
    Shape shape;
    for (int32_t c = 0, n = NOLKFieldCodeCount(f); c < n; ++c) {
      const char* code = NOLKIthCode(f, c);
      if (!code) break;
      if (scaledNumber(code, it.implied, value)) shape.add(value);
    }
    NOLKFieldClose(f);
    shape.put(it);
  }
  if (scan.empty()) return;
  std::vector<Shape> shapes(scan.size());
  const int32_t count = NOLKDatRecordCount(dat_), recordLength = NOLKDatRecLen(dat_);
  // These texts are read as they stand (no implied decimals): the digits before and after the point
  // give the shape, without writing the value out.
  for (int32_t r = 1; r <= count; ++r) {
    const char* record = NOLKDatRecord(dat_, r);
    if (!record) continue;
    for (size_t s = 0; s < scan.size(); ++s) {
      const Item& it = items_[scan[s]];
      const int32_t start = it.start - 1;
      if (start >= recordLength) continue;
      const std::string_view field = fundo2::trimmed(std::string_view(record + start, size_t(std::min(it.length, recordLength - start))));
      const char* p = field.data();
      const char* end = p + field.size();
      const bool minus = p < end && *p == '-';
      if (p < end && (*p == '-' || *p == '+')) ++p;
      while (p + 1 < end && *p == '0' && p[1] != '.') ++p;  // leading zeros
      size_t whole = 0, decimals = 0, points = 0;
      bool digits = false, other = false, nonzero = false;
      for (const char* q = p; q < end; ++q) {
        if (*q == '.') {
          ++points;
        } else if (fundo2::isDigit(*q)) {
          digits = true;
          nonzero = nonzero || *q != '0';
          ++(points ? decimals : whole);
        } else {
          other = true;
        }
      }
      if (!digits || other || points > 1) continue;
      Shape& shape = shapes[s];
      shape.negative = shape.negative || (minus && nonzero);
      shape.whole = std::max(shape.whole, whole);
      shape.decimals = std::max(shape.decimals, decimals);
    }
  }
  for (size_t s = 0; s < scan.size(); ++s) shapes[s].put(items_[scan[s]]);
}

int32_t Exp::FieldDecimals(int32_t i) {
  Item& it = item(i);
  if (it.decimals < 0) readShapes();
  return it.decimals;
}

int32_t Exp::FieldValueWidth(int32_t i) {
  Item& it = item(i);
  if (it.decimals < 0) readShapes();
  return it.width;
}

// Labels are kept padded to their room in the set.
std::string Exp::SetLabel() { return set_ ? std::string(fundo2::trimmedRight(cstr(NOLKLabel(set_)))) : std::string(); }
std::string Exp::DatLabel() { return dat_ ? std::string(fundo2::trimmedRight(cstr(NOLKDatLabel(dat_)))) : std::string(); }
bool Exp::FieldIsWeight(int32_t i) { return NOLKIthFieldWeightedB(dat_, item(i).field) != 0; }
bool Exp::FieldIsFixed(int32_t i) { return item(i).fixed; }

int32_t Exp::FieldTextBytes(int32_t i) {
  Item& it = item(i);
  if (it.textBytes < 0) readTextBytes();
  return it.textBytes;
}

// The UTF-8 length of every text item's values, all of them in one pass over the dat's records:
// a file that holds UTF-8 texts gives each text variable the room its longest value needs.
void Exp::readTextBytes() {
  static const auto bytesOf = [] {
    std::array<uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
      const char16_t c = fundo2::cp1252Char(static_cast<unsigned char>(b));
      table[size_t(b)] = c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    }
    return table;
  }();
  std::vector<size_t> scan;
  for (size_t k = 0; k < items_.size(); ++k) {
    if (items_[k].textBytes >= 0) continue;
    items_[k].textBytes = items_[k].length;
    scan.push_back(k);
  }
  if (scan.empty()) return;
  const int32_t count = NOLKDatRecordCount(dat_), recordLength = NOLKDatRecLen(dat_);
  // The columns of every scanned item: a record whose bytes there are all ASCII (the most) is
  // passed over after one look at them, eight bytes at a time.
  int32_t from = recordLength, to = 0;
  for (size_t k : scan) {
    from = std::min(from, std::max(items_[k].start - 1, 0));
    to = std::max(to, std::min(items_[k].start - 1 + items_[k].length, int32_t(recordLength)));
  }
  for (int32_t r = 1; r <= count; ++r) {
    const char* record = NOLKDatRecord(dat_, r);
    if (!record) continue;
    uint64_t high = 0;
    int32_t at = from;
    for (; at + 8 <= to; at += 8) {
      uint64_t word;
      std::memcpy(&word, record + at, 8);
      high |= word;
    }
    for (; at < to; ++at) high |= static_cast<unsigned char>(record[at]);
    if (!(high & 0x8080808080808080ull)) continue;
    for (size_t k : scan) {
      Item& it = items_[k];
      const int32_t start = it.start - 1;
      if (start >= recordLength) continue;
      const std::string_view value(record + start, size_t(std::min(it.length, recordLength - start)));
      // A value of ASCII letters fits in the field's own length, which the count starts from.
      if (std::all_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        continue;
      int32_t bytes = 0;
      for (char c : fundo2::trimmedRight(value)) bytes += bytesOf[static_cast<unsigned char>(c)];
      it.textBytes = std::max(it.textBytes, bytes);
    }
  }
}

void Exp::valueOf(Item& it, const char* piece, size_t length, std::string& out) {
  if (it.numeric == 1) {
    std::string_view text(piece, length);
    std::string zeros;
    if (it.fixed) {
      // A fixed real is written without its trailing zeros: its trailing blanks (up to the field's
      // length) are zeros, as every reader of a record's number reads them; a text with a point or
      // an exponent takes none.
      zeros.assign(text);
      zeros.resize(size_t(std::max<int32_t>(it.length, int32_t(length))), ' ');
      const size_t last = zeros.find_last_not_of(' ');
      if (last != std::string::npos && zeros.find_first_of(".eEdD") == std::string::npos) {
        std::fill(zeros.begin() + std::ptrdiff_t(last + 1), zeros.end(), '0');
        text = zeros;
      }
    }
    if (scaledNumber(text, it.implied, out)) return;
    // A blank is no value; any other text that is no number is kept as it stands.
    out = fundo2::trimmed(std::string_view(piece, length));
    return;
  }
  out = fundo2::trimmedRight(std::string_view(piece, length));
}

void Exp::numbersAsRead(char* line, size_t n) {
  size_t at = 0;
  for (size_t k = 0; k < items_.size() && at < n; ++k) {
    Item& it = items_[k];
    const size_t len = std::min(size_t(std::max<int32_t>(it.length, 0)), n - at);
    // Only a fixed real or a field with implied decimals can be read otherwise by a column reader.
    if ((it.fixed || it.implied > 0) && FieldIsNumeric(int32_t(k))) numberAsRead(line + at, len, it.implied, it.fixed);
    at += len;
  }
}

// ---------------------------------------------------------------------------------------------
// Export

bool Exp::ParseFieldList(const std::string& list) {
  if (!dat_ || fundo2::trim(list, kBlanksAndLineEnds).empty()) return false;
  for (const std::string& name : splitItems(list)) {
    Item it;
    // Only names here: a field list never holds the by-number form.
    if (name.empty() || name[0] == '_' || !resolve(name, it)) return false;
  }
  return true;
}

void Exp::setProjection(const std::string& text) {
  requireBound();
  std::vector<Item> items;
  const std::string list = lastOutputList(text);
  if (fundo2::trim(list, kBlanksAndLineEnds).empty()) throw failure("The projection exports no field.");
  for (const std::string& name : splitItems(list)) {
    Item it;
    if (!resolve(name, it)) throw failure("Only fields can be exported: " + name);
    items.push_back(std::move(it));
  }
  if (!NOLKViewPrjOpen(dat_, text.c_str())) throw failure(cstr(NOLKDatError(dat_)));
  projection_ = text;
  items_ = std::move(items);
  valuesProjection_.clear();
  twinProjection_ = nullptr;  // the twin compiles it again at its next join
}

std::string Exp::ProjectionList(const std::vector<std::string>& entries) const {
  std::string list;
  for (const std::string& entry : entries) {
    if (!list.empty()) list += ",";
    Item it;
    const std::string base = fundo2::trim(entry.substr(0, entry.find('[')), kBlanksAndLineEnds);
    bool plain = !base.empty() && (fundo2::isLetter(base[0]) || base[0] == '_');
    for (char c : base) plain = plain && (fundo2::isLetterOrDigit(c) || c == '_');
    if (plain || !dat_ || !resolve(entry, it)) {
      list += entry;
      continue;
    }
    list += "_field(" + std::to_string(it.field) + ")";
    if (it.subscript > 0) list += "[" + std::to_string(it.subscript) + "]";
  }
  return list;
}

void Exp::setNotifyInterval(int32_t n) { interval_ = n > 0 ? n : 1; }

bool Exp::Export(const std::string& target, const std::string&) {
  requireBound();
  const bool toEvents = target == "*";
  exportfiles::NewFile file;
  if (!toEvents && !file.open(target, FilesTogether)) throw failure("Unable to open " + target + ".");
  const bool all = fundo2::trim(selection_, kBlanksAndLineEnds).empty();
  if (!all && selected_ > 0 && !NOLKViewSelIsOpen(dat_)) NOLKViewSelOpen(dat_, selection_.c_str());
  const int32_t count = NOLKDatRecordCount(dat_);
  total_ = SelectedCount();
  done_ = 0;
  if (Started) Started();
  std::vector<std::string> values(items_.size());
  if (toEvents && RecordValues)
    for (size_t k = 0; k < items_.size(); ++k) FieldIsNumeric(int32_t(k));
  const int32_t recordLength = NOLKDatRecLen(dat_);
  size_t itemsWidth = 0;
  for (const Item& it : items_) itemsWidth += size_t(std::max(it.length, 0));
  // The line with CR, LF and NUL in its items as blanks: a copy only when there is one.
  auto blanked = [this](const char* text, size_t n, size_t width) -> const char* {
    width = std::min(width, n);
    if (!std::memchr(text, '\r', width) && !std::memchr(text, '\n', width) && !std::memchr(text, 0, width)) return text;
    lineText_.assign(text, n);
    blankLineEnds(lineText_.data(), width);
    return lineText_.data();
  };
  auto finish = [&](bool stopped) {
    if (stopped) {
      if (Stopped) Stopped();
    } else if (Ended) {
      Ended();
    }
  };
  int32_t r = all ? (count > 0 ? 1 : -1) : (selected_ > 0 ? NOLKViewSelFirst(dat_) : -1);
  int32_t sinceProgress = 0;
  for (; r > 0; r = all ? (r < count ? r + 1 : -1) : NOLKViewSelNext(dat_)) {
    if (stop_) break;
    int16_t length = 0;
    const char* line = NOLKViewPrj(dat_, r, &length, 0, nullptr);
    if (!line) {
      finish(true);
      throw failure("Unable to read record " + std::to_string(r) + " of " + datName_ + ".");
    }
    if (toEvents) {
      if (RecordText) {
        const char* record = NOLKDatRecord(dat_, r);
        RecordText(record ? record : "", record ? size_t(recordLength) : 0);
      }
      if (RecordValues) {
        const char* record = NOLKDatRecord(dat_, r);
        const int32_t available = record ? recordLength : 0;
        for (size_t k = 0; k < items_.size(); ++k) {
          const int32_t start = items_[k].start - 1, len = items_[k].length;
          if (start < available) valueOf(items_[k], record + start, size_t(std::min(len, available - start)), values[k]);
          else values[k].clear();
        }
      }
      lineText_.assign(line, size_t(length));
      if (NumbersAsRead) numbersAsRead(lineText_.data(), lineText_.size());
      if (RecordLine) RecordLine(lineText_, values);
    } else {
      const char* text = line;
      if (NumbersAsRead) {
        lineText_.assign(line, size_t(length));
        numbersAsRead(lineText_.data(), lineText_.size());
        if (BlankLineEnds) blankLineEnds(lineText_.data(), std::min(itemsWidth, lineText_.size()));
        text = lineText_.data();
      } else if (BlankLineEnds) {
        text = blanked(line, size_t(length), itemsWidth);
      }
      if (!file.write(text, size_t(length))) {
        finish(true);
        throw failure(exportfiles::unableToWrite(target, file.cause()));
      }
    }
    ++done_;
    if (++sinceProgress >= interval_) {
      sinceProgress = 0;
      if (Progress) Progress();
    }
  }
  if (stop_) {
    finish(true);  // the target keeps what it held
    return true;
  }
  if (!toEvents && !file.commit()) {
    finish(true);
    throw failure(exportfiles::unableToWrite(target, file.cause()));
  }
  finish(false);
  return true;
}

void Exp::appendKeyValue(int16_t i, std::string& out) const {
  if (!dat_ || i < 0 || i >= NOLKDatHierLevel(dat_)) return;
  if (const char* key = NOLKViewPrjHierKey(dat_, i)) out += key;
}

std::string Exp::KeyValue(int16_t i) const {
  if (!dat_ || i < 0 || i >= HierLevel()) return {};
  return cstr(NOLKViewPrjHierKey(dat_, i));
}

// Projects record `r` of the twin and keeps its line; with `key`, also its key values as the
// record writes them, each followed by a tab.
bool Exp::projectTwin(int32_t r, std::string* key) {
  int16_t length = 0;
  const char* line = NOLKViewPrj(twin_, r, &length, 0, nullptr);
  if (!line) {
    lineRecord_ = 0;
    return false;
  }
  twinLine_.assign(line, size_t(std::max<int16_t>(length, 0)));
  lineRecord_ = r;
  if (key) {
    key->clear();
    for (int16_t k = 0; k < keyLevel_; ++k) {
      if (const char* v = NOLKViewPrjHierKey(twin_, k)) *key += v;
      *key += '\t';
    }
  }
  return true;
}

// The key values of each record are those the projection leaves in the dat's key slots.
void Exp::buildKeyIndex() {
  keyIndexBuilt_ = true;
  keyIndex_.clear();
  keyIndex_.reserve(size_t(twinCount_));
  keysByRecord_.assign(size_t(twinCount_), std::string());
  for (int32_t r = 1; r <= twinCount_; ++r) {
    if (!projectTwin(r, &scanKey_)) continue;
    std::string& key = keysByRecord_[size_t(r - 1)];
    normaliseKeys(scanKey_.data(), scanKey_.size(), key);
    keyIndex_.emplace(key, r);
  }
}

NolkDat* Exp::twinWith(const std::string& projection) {
  requireBound();
  if (!twin_) {
    twin_ = NOLKDatTwinOpen(dat_);
    if (!twin_) throw failure("Unable to open " + datName_ + " a second time.");
  }
  // Each join asks for one of two members' projections: which one the twin has is enough to know.
  if (twinProjection_ != &projection) {
    if (!projection.empty() && !NOLKViewPrjOpen(twin_, projection.c_str())) throw failure(cstr(NOLKDatError(twin_)));
    twinProjection_ = &projection;
    lineRecord_ = 0;
  }
  return twin_;
}

// The record of this dat whose keys are the base record's (`keys`: each followed by a tab, this
// dat's level of them decide); 0 when there is none.
int32_t Exp::joinRecord(const std::string& keys) {
  if (!joinStarted_) {
    joinStarted_ = true;
    keyLevel_ = NOLKDatHierLevel(twin_);
    twinCount_ = std::max(NOLKDatRecordCount(twin_), 0);
  }
  if (keyLevel_ <= 0) return 0;
  // The keys as given, up to this dat's level: the same text as the last join's finds the same
  // record (the persons of one household one after the other).
  size_t end = 0;
  for (int k = 0; k < keyLevel_; ++k) {
    const size_t tab = keys.find('\t', end);
    if (tab == std::string::npos) return 0;
    end = tab + 1;
  }
  if (lastJoined_ > 0 && lastGiven_.size() == end && keys.compare(0, end, lastGiven_) == 0) return lastJoined_;
  // Base records mostly come in the order of this dat's records. Until a join misses, the record
  // joined last and the few after it are read in turn and no index is made; the first miss indexes
  // every record's keys (the index gives the first record of a key; reading in turn finds the same
  // one while keys come in order, as a set's do).
  int32_t found = 0;
  if (keyIndexBuilt_) {
    normaliseKeys(keys.data(), end, joinKey_);
  } else {
    found = joinInTurn(std::string_view(keys.data(), end));
    if (found == 0) buildKeyIndex();
  }
  if (found == 0) found = joinIndexed(joinKey_);
  if (found > 0) lastGiven_.assign(keys, 0, end);
  return found;
}

// The record joined last or one of the few after it with the keys `given` (as the base record
// writes them), or 0 with joinKey_ holding `given` normalised. Keys written alike need no
// normalising: the next record is tried that way first.
int32_t Exp::joinInTurn(std::string_view given) {
  if (lastJoined_ > 0 && lastRaw_ == given) return lastJoined_;
  const int32_t next = lastJoined_ + 1;
  if (next <= twinCount_ && projectTwin(next, &scanKey_) && scanKey_ == given) {
    lastRaw_.swap(scanKey_);
    return lastJoined_ = next;
  }
  // Keys written otherwise (other widths, leading zeros): compared as the index compares them.
  normaliseKeys(given.data(), given.size(), joinKey_);
  if (lastJoined_ > 0) {
    normaliseKeys(lastRaw_.data(), lastRaw_.size(), compared_);
    if (compared_ == joinKey_) return lastJoined_;
  }
  constexpr int32_t kLookAhead = 8;
  for (int32_t r = next; r <= std::min(twinCount_, lastJoined_ + kLookAhead); ++r) {
    if (!projectTwin(r, &scanKey_)) continue;
    normaliseKeys(scanKey_.data(), scanKey_.size(), compared_);
    if (compared_ == joinKey_) {
      lastRaw_.swap(scanKey_);
      return lastJoined_ = r;
    }
  }
  return 0;
}

int32_t Exp::joinIndexed(const std::string& key) {
  for (int32_t r : {lastJoined_, lastJoined_ + 1})
    if (r >= 1 && r <= int32_t(keysByRecord_.size()) && keysByRecord_[size_t(r - 1)] == key &&
        (r == 1 || keysByRecord_[size_t(r - 2)] != key))
      return lastJoined_ = r;
  auto found = keyIndex_.find(key);
  if (found == keyIndex_.end()) return 0;
  return lastJoined_ = found->second;
}

// The line of the record joined for `keys` under `projection`; nullptr when there is none. A
// record joined twice in a row (the persons of one household) is projected once.
const std::string* Exp::joinedLine(const std::string& keys, const std::string& projection) {
  twinWith(projection);
  const int32_t record = joinRecord(keys);
  if (record == 0) return nullptr;
  if (record != lineRecord_ && !projectTwin(record, nullptr)) return nullptr;
  return &twinLine_;
}

std::string Exp::HierGet(const std::string& keys) {
  const std::string* line = joinedLine(keys, projection_);
  return line ? *line : std::string();
}

bool Exp::appendHierLine(const std::string& keys, std::string& out) {
  const std::string* line = joinedLine(keys, projection_);
  if (!line || line->empty()) return false;
  const size_t from = out.size();
  out += *line;
  if (NumbersAsRead) numbersAsRead(out.data() + from, out.size() - from);
  return true;
}

std::vector<std::string> Exp::HierValues(const std::string& keys) {
  if (items_.empty()) return {};
  // Without a delimiter each item's piece is exactly its field's width.
  if (valuesProjection_.empty()) valuesProjection_ = " << " + ZeroBasedFieldList() + ";";
  const std::string* line = joinedLine(keys, valuesProjection_);
  if (!line) return {};
  const char* out = line->data();
  const size_t size = line->size();
  for (size_t k = 0; k < items_.size(); ++k) FieldIsNumeric(int32_t(k));
  std::vector<std::string> values(items_.size());
  size_t at = 0;
  for (size_t k = 0; k < items_.size(); ++k) {
    const size_t len = size_t(std::max<int32_t>(items_[k].length, 0));
    if (at < size) valueOf(items_[k], out + at, std::min(len, size - at), values[k]);
    at += len;
  }
  return values;
}

std::string Exp::ZeroBasedFieldList() const {
  std::string list;
  for (const Item& it : items_) {
    if (!list.empty()) list += ",";
    list.append("_field(").append(std::to_string(it.field)).append(")");
    if (it.subscript > 0) list.append("[").append(std::to_string(it.subscript)).append("]");
  }
  return list;
}

// Column names: the item names with "[n]" written "_n"; a name met before (ignoring case) gets
// "_2", "_3", ... until it is new.
std::vector<std::string> Exp::columnNames() const {
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (const Item& it : items_) {
    // The names the program files give the fields, so a name no database takes is exported too.
    const std::string base = sas::plainName(it.name);
    std::string name = base;
    for (int n = 2; taken.count(fundo2::lower(name)); ++n) name = base + "_" + std::to_string(n);
    taken.insert(fundo2::lower(name));
    names.push_back(name);
  }
  return names;
}

std::string Exp::NonRepeatIndexedFieldList() const {
  std::string list;
  for (const std::string& name : columnNames()) list += (list.empty() ? "" : ", ") + dao::quoteIdentifier(name);
  return list;
}

std::string Exp::CreateTableStatement(const std::string& name) {
  const std::vector<std::string> names = columnNames();
  std::string text = "CREATE TABLE " + dao::quoteIdentifier(name) + " (";
  for (size_t k = 0; k < names.size(); ++k) {
    if (k) text += ", ";
    const int32_t i = int32_t(k);
    text += dao::quoteIdentifier(names[k]);
    if (FieldIsNumeric(i))
      text += " NUMERIC(" + std::to_string(FieldValueWidth(i)) + "," + std::to_string(FieldDecimals(i)) + ")";
    else
      text += " TEXT(" + std::to_string(items_[k].length) + ")";
  }
  return text + ")";
}

// ---------------------------------------------------------------------------------------------
// Late binding

const automation::DispatchTable& Exp::dispatch() const {
  using automation::Args;
  using automation::Variant;
  static const automation::DispatchTable table =
      automation::DispatchTable::of<Exp>()
          .method("Use", [](Exp& e, Args& a) { e.Use(a.lng(0), a.str(1)); return Variant(); })
          .get("DatUsage", [](Exp& e, Args&) { return Variant(e.DatUsage()); })
          .get("DisplayName", [](Exp& e, Args&) { return Variant(e.DisplayName()); })
          .get("HierLevel", [](Exp& e, Args&) { return Variant(e.HierLevel()); })
          .get("IsPopFile", [](Exp& e, Args&) { return Variant(e.IsPopFile()); })
          .get("DatName", [](Exp& e, Args&) { return Variant(e.DatName()); })
          .get("DatNum", [](Exp& e, Args&) { return Variant(e.DatNum()); })
          .get("DatHierLevel", [](Exp& e, Args&) { return Variant(e.DatHierLevel()); })
          .get("DatSelCount", [](Exp& e, Args&) { return Variant(e.DatSelCount()); })
          .get("ExportSize", [](Exp& e, Args&) { return Variant(e.ExportSize()); })
          .get("Selection", [](Exp& e, Args&) { return Variant(e.Selection()); })
          .put("Selection", [](Exp& e, Args& a) { e.setSelection(a.value().toString()); return Variant(); })
          .get("SelectedCount", [](Exp& e, Args&) { return Variant(e.SelectedCount()); })
          .get("SelectedRecords", [](Exp& e, Args&) { return Variant(e.SelectedRecords()); })
          .get("TotalRecords", [](Exp& e, Args&) { return Variant(e.TotalRecords()); })
          .get("RecordsDone", [](Exp& e, Args&) { return Variant(e.RecordsDone()); })
          .get("RecordTotal", [](Exp& e, Args&) { return Variant(e.RecordTotal()); })
          .get("FieldCount", [](Exp& e, Args&) { return Variant(e.FieldCount()); })
          .get("FieldName", [](Exp& e, Args& a) { return Variant(e.FieldName(a.lng(0))); })
          .get("FieldLabel", [](Exp& e, Args& a) { return Variant(e.FieldLabel(a.lng(0))); })
          .get("FieldLen", [](Exp& e, Args& a) { return Variant(e.FieldLen(a.lng(0))); })
          .get("FieldStart", [](Exp& e, Args& a) { return Variant(e.FieldStart(a.lng(0))); })
          .get("FieldNum", [](Exp& e, Args& a) { return Variant(e.FieldNum(a.lng(0))); })
          .get("FieldType", [](Exp& e, Args& a) { return Variant(e.FieldType(a.lng(0))); })
          .get("FieldIsNumeric", [](Exp& e, Args& a) { return Variant(e.FieldIsNumeric(a.lng(0))); })
          .get("FieldImplied", [](Exp& e, Args& a) { return Variant(e.FieldImplied(a.lng(0))); })
          .get("FieldIgnoreBlanksB", [](Exp& e, Args& a) { return Variant(e.FieldIgnoreBlanksB(a.lng(0))); })
          .get("FieldHasMissingB", [](Exp& e, Args& a) { return Variant(e.FieldHasMissingB(a.lng(0))); })
          .get("FieldMissingValue", [](Exp& e, Args& a) { return Variant(e.FieldMissingValue(a.lng(0))); })
          .get("FieldLabelsExist", [](Exp& e, Args& a) { return Variant(e.FieldLabelsExist(a.lng(0))); })
          .get("FieldValueLocation", [](Exp& e, Args& a) { return Variant(e.FieldValueLocation(a.lng(0))); })
          .get("FieldValueCount", [](Exp& e, Args& a) { return Variant(e.FieldValueCount(a.lng(0))); })
          .get("FieldValue", [](Exp& e, Args& a) { return Variant(e.FieldValue(a.lng(0), a.lng(1))); })
          .get("FieldValueLabel", [](Exp& e, Args& a) { return Variant(e.FieldValueLabel(a.lng(0), a.lng(1))); })
          .method("ParseFieldList", [](Exp& e, Args& a) { return Variant(e.ParseFieldList(a.str(0))); })
          .get("Projection", [](Exp& e, Args&) { return Variant(e.Projection()); })
          .put("Projection", [](Exp& e, Args& a) { e.setProjection(a.value().toString()); return Variant(); })
          .get("ExportSource", [](Exp& e, Args&) { return Variant(e.ExportSource()); })
          .get("NotifyInterval", [](Exp& e, Args&) { return Variant(e.NotifyInterval()); })
          .put("NotifyInterval", [](Exp& e, Args& a) { e.setNotifyInterval(a.value().toLong()); return Variant(); })
          .get("StopExport", [](Exp& e, Args&) { return Variant(e.StopExport()); })
          .put("StopExport", [](Exp& e, Args& a) { e.setStopExport(a.value().toBool()); return Variant(); })
          .method("Export", [](Exp& e, Args& a) { return Variant(e.Export(a.str(0), a.has(1) ? a.str(1) : "")); })
          .get("KeyValue", [](Exp& e, Args& a) { return Variant(e.KeyValue(a.integer(0))); })
          .method("HierGet", [](Exp& e, Args& a) { return Variant(e.HierGet(a.str(0))); })
          .get("ZeroBasedFieldList", [](Exp& e, Args&) { return Variant(e.ZeroBasedFieldList()); })
          .get("NonRepeatIndexedFieldList", [](Exp& e, Args&) { return Variant(e.NonRepeatIndexedFieldList()); })
          .method("CreateTableStatement", [](Exp& e, Args& a) { return Variant(e.CreateTableStatement(a.str(0))); });
  return table;
}

}  // namespace expctl
