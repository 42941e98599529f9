// The statistical files of an export (see statfiles.h), through ReadStat's writer.
#include "statfiles.h"

#include <readstat.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <set>

#include "fundo2.h"
#include "newfile.h"
#include "sas.h"

namespace statfiles {

const char* Extension(Format format) {
  switch (format) {
    case Format::Sav: return ".sav";
    case Format::Zsav: return ".zsav";
    case Format::Dta: return ".dta";
    default: return ".xpt";
  }
}

const char* FormatName(Format format) {
  switch (format) {
    case Format::Sav: return "SPSS system file";
    case Format::Zsav: return "compressed SPSS system file";
    case Format::Dta: return "Stata file";
    case Format::Xpt: return "SAS transport file";
    default: return "SAS transport file (version 5)";
  }
}

namespace {

bool isSpss(Format f) { return f == Format::Sav || f == Format::Zsav; }
bool isXpt(Format f) { return f == Format::Xpt || f == Format::Xpt5; }

// The limits of each format, in bytes of its encoding (a Stata 118 file counts letters).
struct Limits {
  size_t name, fieldLabel, valueLabel, fileLabel;
  bool countLetters;
};
Limits limitsOf(Format f) {
  switch (f) {
    case Format::Sav:
    case Format::Zsav: return {64, 255, 120, 64, false};
    case Format::Dta: return {32, 80, 32000, 80, true};
    case Format::Xpt: return {32, 256, 0, 40, false};
    default: return {8, 40, 0, 40, false};
  }
}

bool spssReserved(const std::string& name) {
  static const std::set<std::string> words = {"all", "and", "by", "eq", "ge", "gt", "le",
                                              "lt",  "ne",  "not", "or", "to", "with"};
  return words.count(fundo2::lower(name)) > 0;
}

bool stataReserved(const std::string& name) {
  static const std::set<std::string> words = {"_all", "_b",     "byte",  "_coef", "_cons", "double", "float",
                                              "if",   "in",     "int",   "long",  "_n",    "_N",     "_pi",
                                              "_pred", "_rc",   "_skip", "strL",  "using", "with"};
  if (words.count(name)) return true;
  // str1 ... str2045 name string types.
  if (name.size() > 3 && name.compare(0, 3, "str") == 0 &&
      std::all_of(name.begin() + 3, name.end(), [](char c) { return fundo2::isDigit(c); }))
    return true;
  return false;
}

// A text from the set in the file's encoding.
std::string encoded(std::string_view text, Format f) {
  if (f == Format::Xpt5 || fundo2::isAscii(text)) return std::string(text);
  return fundo2::cp1252ToUtf8(text);
}

// `text` cut to at most `room` bytes, or letters when `letters`, never inside a UTF-8 sequence;
// `cut` tells whether anything was left out.
std::string fitted(const std::string& text, size_t room, bool letters, bool utf8, bool* cut) {
  size_t at = 0, count = 0;
  while (at < text.size()) {
    size_t next = at + 1;
    if (utf8)
      while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    if ((letters ? count + 1 : next) > room) break;
    at = next;
    ++count;
  }
  if (cut) *cut = at < text.size();
  return text.substr(0, at);
}

// The double nearest a decimal text. Most values are a few digits with a point: their digits as a
// whole number below 2^53 divided by a power of ten up to 10^22 is the nearest double already (both
// are exact, and the division is rounded once); any other text goes to from_chars.
bool readNumber(const std::string& text, double& out) {
  static const double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin < end && *begin == '+') ++begin;
  {
    const char* p = begin;
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    uint64_t digits = 0;
    int count = 0, decimals = -1;
    for (; p < end && count <= 15; ++p) {
      if (*p >= '0' && *p <= '9') {
        digits = digits * 10 + uint64_t(*p - '0');
        ++count;
        if (decimals >= 0) ++decimals;
      } else if (*p == '.' && decimals < 0) {
        decimals = 0;
      } else {
        break;
      }
    }
    if (p == end && count > 0 && count <= 15) {
      const double value = double(digits) / powers[decimals < 0 ? 0 : decimals];
      out = negative ? -value : value;
      return true;
    }
  }
  const auto [p, ec] = std::from_chars(begin, end, out);
  return ec == std::errc() && p == end && std::isfinite(out);
}

std::string quotedName(const std::string& name) { return "\"" + name + "\""; }

// A number's piece of a record read as expctl::scaledValue reads it, in one pass without a call for
// the pieces most fields hold: at most 15 characters (so at most 15 digits) whose value is their
// digits divided by a power of ten up to 10^22 (exact numbers, one rounding). Any other piece is
// left to scaledValue (Piece::Other).
inline Piece scanPiece(const char* p, size_t n, int implied, double& out) {
  static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (n > 15) return Piece::Other;
  size_t k = 0;
  bool tab = false;
  for (; k < n && (p[k] == ' ' || p[k] == '\t'); ++k) tab = tab || p[k] == '\t';
  // Spaces alone are a blank; scaledValue takes tabs around a number as blanks, but not for a blank.
  if (k == n) return tab ? Piece::Junk : Piece::Blank;
  const bool negative = p[k] == '-';
  if (p[k] == '-' || p[k] == '+') ++k;
  uint64_t digits = 0;
  int count = 0, point = -1;  // the digits before the point, -1 without one
  for (; k < n; ++k) {
    const unsigned d = unsigned(static_cast<unsigned char>(p[k])) - unsigned('0');
    if (d < 10) {
      digits = digits * 10 + d;
      ++count;
    } else if (p[k] == '.' && point < 0) {
      point = count;
    } else {
      break;
    }
  }
  for (; k < n; ++k)
    if (p[k] != ' ' && p[k] != '\t') return Piece::Junk;
  if (count == 0) return Piece::Junk;
  const int exponent = -(point < 0 ? 0 : count - point) - implied;
  if (exponent > 0 || exponent < -22) return Piece::Other;
  // A whole number needs no division (the slowest step, waited for by the value's writing).
  const double value = exponent == 0 ? double(digits) : double(digits) / powers[-exponent];
  out = negative && digits ? -value : value;
  return Piece::Number;
}

}  // namespace

Piece readPiece(const char* p, size_t n, int implied, double& out) { return scanPiece(p, n, implied, out); }

struct Writer::State {
  Format format;
  Limits limits;
  bool utf8;
  readstat_writer_t* writer = nullptr;
  exportfiles::NewFile file;
  std::string path, error;
  std::vector<std::string> notes;
  std::string table;  // a transport file's member name (ReadStat keeps a pointer to it)
  int64_t rows = 0, written = 0;
  bool prepared = false, begun = false, failed = false;

  struct Column {
    readstat_variable_t* variable = nullptr;
    std::string field, name;
    bool numeric = false;
    bool hasMissing = false;
    std::string missing;  // the missing code's value, as a record's value would be written
    std::string missingText;  // a text code as the file holds it (ReadStat keeps a pointer to it)
    size_t width = 0;     // a text's bytes
    double missingNumber = 0;
    int32_t start = 0, length = 0;  // the field's columns in a record (from 0)
    int implied = 0;
    bool fixed = false;  // a fixed real: its trailing blanks are zeros
    bool junkNoted = false;
    std::string text;     // room reused by each record's text
    std::vector<char> room;  // the same for a text handed as it stands
  };
  std::vector<Column> columns;

  explicit State(Format f) : format(f), limits(limitsOf(f)), utf8(f != Format::Xpt5) {}
  ~State() {
    if (writer) readstat_writer_free(writer);
  }

  std::string fit(const std::string& setText, size_t room, const std::string& what) {
    bool cut = false;
    std::string out = fitted(encoded(setText, format), room, limits.countLetters, utf8, &cut);
    if (cut) notes.push_back(what + " is cut to " + std::to_string(room) + (limits.countLetters ? " letters." : " bytes."));
    return out;
  }

  bool fail(const std::string& message) {
    if (error.empty()) error = message;
    failed = true;
    return false;
  }
  bool readstatFailed(readstat_error_t e) {
    if (!file.cause().empty()) return fail(exportfiles::unableToWrite(path, file.cause()));
    return fail("Unable to write " + path + ": " + readstat_error_message(e));
  }

  readstat_error_t putNumber(Column& c, bool blank, bool readable, double number, bool missing);
  bool putText(Column& c, std::string_view value, readstat_error_t& rc);

  // ReadStat hands a row at a time: they go to the file in large writes.
  std::vector<char> pending;
  static constexpr size_t kPending = size_t(1) << 20;
  bool flush() {
    const bool ok = pending.empty() || file.write(pending.data(), pending.size());
    pending.clear();
    return ok;
  }
  static ssize_t put(const void* data, size_t n, void* context) {
    auto* self = static_cast<State*>(context);
    const char* bytes = static_cast<const char*>(data);
    if (self->pending.size() + n > kPending && !self->flush()) return -1;
    if (n >= kPending) return self->file.write(bytes, n) ? ssize_t(n) : -1;
    self->pending.insert(self->pending.end(), bytes, bytes + n);
    return ssize_t(n);
  }

  void valueLabels(expctl::ExpFields& e, int32_t i, Column& c) {
    if (!e.FieldLabelsExist(i) && !c.hasMissing) return;
    const int32_t count = e.FieldLabelsExist(i) ? e.FieldValueCount(i) : 0;
    if (isXpt(format)) {
      if (count > 0) notes.push_back("The value labels of " + c.name + " are left out: a SAS transport file holds none.");
      return;
    }
    if (format == Format::Dta && !c.numeric) {
      if (count > 0) notes.push_back("The value labels of " + c.name + " are left out: Stata labels only whole numbers.");
      return;
    }
    const readstat_type_t type = !c.numeric ? READSTAT_TYPE_STRING
                                 : format == Format::Dta ? READSTAT_TYPE_INT32
                                                         : READSTAT_TYPE_DOUBLE;
    readstat_label_set_t* set = nullptr;
    auto labels = [&] {
      if (!set) set = readstat_add_label_set(writer, type, c.name.c_str());
      return set;
    };
    const int implied = e.FieldImplied(i);
    size_t left = 0;
    std::string missingLabel;
    for (int32_t j = 0; j < count; ++j) {
      const std::string label = fit(e.FieldValueLabel(i, j), limits.valueLabel,
                                    "A value label of " + c.name);
      const std::string code = e.FieldValue(i, j);
      if (!c.numeric) {
        const std::string value = encoded(fundo2::trimmedRight(code), format);
        readstat_label_string_value(labels(), value.c_str(), label.c_str());
        continue;
      }
      // A labelled code that writes its own point is the value as it stands (the engine lists the
      // codes of a fixed real so); digits alone take the implied decimals, as a record's text does.
      std::string scaled;
      double number = 0;
      const bool point = code.find('.') != std::string::npos;
      if (!expctl::scaledNumber(code, point ? 0 : implied, scaled) || !readNumber(scaled, number)) {
        ++left;
        continue;
      }
      if (c.hasMissing && scaled == c.missing) {
        missingLabel = label;
        if (format == Format::Dta) continue;
      }
      if (format == Format::Dta) {
        // Stata's long holds -2,147,483,647 to 2,147,483,620; above are its missing values.
        if (number != std::floor(number) || number < -2147483647.0 || number > 2147483620.0) {
          ++left;
          continue;
        }
        readstat_label_int32_value(labels(), int32_t(number), label.c_str());
      } else {
        readstat_label_double_value(labels(), number, label.c_str());
      }
    }
    if (format == Format::Dta && c.numeric && c.hasMissing)
      readstat_label_tagged_value(labels(), 'a', (missingLabel.empty() ? encoded(c.missing, format) : missingLabel).c_str());
    if (left)
      notes.push_back(std::to_string(left) + (left == 1 ? " value label of " : " value labels of ") + c.name +
                      (left == 1 ? " is left out: " : " are left out: ") +
                      (format == Format::Dta ? "Stata labels only whole numbers."
                                             : left == 1 ? "its code is no number." : "their codes are no numbers."));
    if (set) readstat_variable_set_label_set(c.variable, set);
  }
};

Writer::Writer(Format format) : s_(std::make_unique<State>(format)) {}
Writer::~Writer() { discard(); }

const std::string& Writer::error() const { return s_->error; }
const std::vector<std::string>& Writer::notes() const { return s_->notes; }
const std::string& Writer::path() const { return s_->path; }
const char* Writer::formatName() const { return FormatName(s_->format); }

bool Writer::begin(const std::string& path, const nolkascx::ExportWindow& window, int64_t rows,
                   exportfiles::FileGroup* group) {
  return prepare(path, window) && start(rows, group);
}

void Writer::note(const std::string& text) { s_->notes.push_back(text); }

bool Writer::prepare(const std::string& path, const nolkascx::ExportWindow& window) {
  State& s = *s_;
  if (s.writer) return s.fail("Unable to write " + path + ": the file is described already.");
  s.path = path;
  expctl::ExpFields& e = *window.exp;
  s.writer = readstat_writer_init();
  readstat_set_data_writer(s.writer, &State::put);

  std::function<bool(const std::string&)> reserved;
  if (isSpss(s.format)) reserved = spssReserved;
  if (s.format == Format::Dta) reserved = stataReserved;
  const auto names = nolkascx::VariableNames({window}, s.limits.name, reserved).front();

  const readstat_variable_t* weight = nullptr;
  s.columns.resize(size_t(e.FieldCount()));
  for (int32_t i = 0; i < e.FieldCount(); ++i) {
    State::Column& c = s.columns[size_t(i)];
    c.field = e.FieldName(i);
    c.name = names[size_t(i)];
    c.numeric = size_t(i) < window.FINCol.size() ? bool(window.FINCol[size_t(i)]) : e.FieldIsNumeric(i);
    if (c.name != c.field) s.notes.push_back(c.field + " is named " + c.name + ".");
    c.start = std::max<int32_t>(e.FieldStart(i) - 1, 0);
    c.length = std::max<int32_t>(e.FieldLen(i), 0);
    c.implied = e.FieldImplied(i);
    c.fixed = c.numeric && e.FieldIsFixed(i);
    if (e.FieldHasMissingB(i)) {
      const std::string code = e.FieldMissingValue(i);
      if (c.numeric) {
        c.hasMissing = expctl::scaledNumber(code, e.FieldImplied(i), c.missing) &&
                       expctl::scaledValue(code, e.FieldImplied(i), c.missingNumber);
      } else {
        c.missing = std::string(fundo2::trimmedRight(code));
        c.hasMissing = !c.missing.empty();
      }
    }
    if (c.numeric) {
      c.variable = readstat_add_variable(s.writer, c.name.c_str(), READSTAT_TYPE_DOUBLE, 8);
      const int32_t decimals = std::clamp<int32_t>(e.FieldDecimals(i), 0, 16);
      const int32_t width = std::clamp<int32_t>(e.FieldValueWidth(i), decimals + (decimals ? 2 : 1), 40);
      const std::string shape = std::to_string(width) + "." + std::to_string(decimals);
      const std::string format = s.format == Format::Dta ? "%" + shape + "f" : "F" + shape;
      readstat_variable_set_format(c.variable, format.c_str());
      readstat_variable_set_display_width(c.variable, width);
      readstat_variable_set_measure(c.variable, e.FieldLabelsExist(i) ? READSTAT_MEASURE_NOMINAL : READSTAT_MEASURE_SCALE);
      if (!weight && e.FieldIsWeight(i)) weight = c.variable;
    } else {
      c.width = size_t(std::max<int32_t>(1, s.utf8 ? e.FieldTextBytes(i) : e.FieldLen(i)));
      if (s.format == Format::Dta) c.width = std::min<size_t>(c.width, 2045);
      c.variable = readstat_add_variable(s.writer, c.name.c_str(), READSTAT_TYPE_STRING, c.width);
      // A string's format is as wide as its room: SPSS readers refuse any other.
      readstat_variable_set_display_width(c.variable, int(c.width));
      readstat_variable_set_measure(c.variable, READSTAT_MEASURE_NOMINAL);
    }
    readstat_variable_set_alignment(c.variable, c.numeric ? READSTAT_ALIGNMENT_RIGHT : READSTAT_ALIGNMENT_LEFT);
    const std::string label = s.fit(e.FieldLabel(i), s.limits.fieldLabel, "The label of " + c.name);
    readstat_variable_set_label(c.variable, label.c_str());
    if (c.hasMissing && isSpss(s.format)) {
      if (c.numeric) {
        double number = 0;
        if (readNumber(c.missing, number)) readstat_variable_add_missing_double_value(c.variable, number);
      } else if ((c.missingText = encoded(c.missing, s.format)).size() <= 8) {
        readstat_variable_add_missing_string_value(c.variable, c.missingText.c_str());
      } else {
        s.notes.push_back("The missing code of " + c.name + " is kept as a text: SPSS holds missing texts of at most 8 bytes.");
      }
    } else if (c.hasMissing && !c.numeric) {
      s.notes.push_back("The missing code of " + c.name + " is kept as a text: " + FormatName(s.format) +
                        "s hold no missing texts.");
    }
    s.valueLabels(e, i, c);
  }
  if (weight && isSpss(s.format)) {
    readstat_writer_set_fweight_variable(s.writer, weight);
  } else if (weight) {
    s.notes.push_back(std::string("The weight ") + weight->name + " is a variable like the others: a " +
                      FormatName(s.format) + " names no weight.");
  }

  std::string fileLabel = e.SetLabel();
  const std::string datLabel = e.DatLabel();
  if (!datLabel.empty()) fileLabel += (fileLabel.empty() ? "" : ": ") + datLabel;
  readstat_writer_set_file_label(s.writer, s.fit(fileLabel, s.limits.fileLabel, "The file label").c_str());
  switch (s.format) {
    case Format::Sav:
    case Format::Zsav:
      readstat_writer_set_compression(s.writer, s.format == Format::Zsav ? READSTAT_COMPRESS_BINARY : READSTAT_COMPRESS_ROWS);
      break;
    case Format::Dta: readstat_writer_set_file_format_version(s.writer, 118); break;
    case Format::Xpt:
    case Format::Xpt5: {
      readstat_writer_set_file_format_version(s.writer, s.format == Format::Xpt ? 8 : 5);
      s.table = sas::plainName(e.DatName());
      s.table.resize(std::min(s.table.size(), s.format == Format::Xpt ? size_t(32) : size_t(8)));
      readstat_writer_set_table_name(s.writer, s.table.c_str());
      break;
    }
  }
  s.prepared = true;
  return true;
}

bool Writer::start(int64_t rows, exportfiles::FileGroup* group) {
  State& s = *s_;
  if (!s.prepared || s.begun || s.failed) return false;
  const std::string& path = s.path;
  s.rows = rows;
  if (!s.file.open(path, group)) return s.fail("Unable to open " + path + ".");
  s.pending.reserve(State::kPending);
  readstat_error_t rc = READSTAT_OK;
  switch (s.format) {
    case Format::Sav:
    case Format::Zsav: rc = readstat_begin_writing_sav(s.writer, &s, long(rows)); break;
    case Format::Dta: rc = readstat_begin_writing_dta(s.writer, &s, long(rows)); break;
    case Format::Xpt:
    case Format::Xpt5: rc = readstat_begin_writing_xport(s.writer, &s, long(rows)); break;
  }
  if (rc == READSTAT_OK) rc = readstat_validate_metadata(s.writer);
  for (size_t k = 0; rc == READSTAT_OK && k < s.columns.size(); ++k) {
    rc = readstat_validate_variable(s.writer, s.columns[k].variable);
    if (rc != READSTAT_OK)
      return s.fail("Unable to write " + path + ": " + quotedName(s.columns[k].name) + ": " + readstat_error_message(rc));
  }
  if (rc != READSTAT_OK) return s.readstatFailed(rc);
  s.begun = true;
  return true;
}

// One number of a record: none (a blank), no number (`readable` false) or `number`, the missing
// code when `missing`.
readstat_error_t Writer::State::putNumber(Column& c, bool blank, bool readable, double number, bool missing) {
  if (blank) return readstat_insert_missing_value(writer, c.variable);
  if (!readable) {
    if (!c.junkNoted)
      notes.push_back("Values of " + c.name + " that are no number are written as missing (the first in record " +
                      std::to_string(written + 1) + ").");
    c.junkNoted = true;
    return readstat_insert_missing_value(writer, c.variable);
  }
  if (missing && !isSpss(format))
    return readstat_insert_tagged_missing_value(writer, c.variable, format == Format::Dta ? 'a' : 'A');
  return readstat_insert_double_value(writer, c.variable, number);
}

// One text of a record, without its trailing blanks, in the file's encoding.
bool Writer::State::putText(Column& c, std::string_view value, readstat_error_t& rc) {
  // Bytes 1 to 127 are the same in every encoding the files take, and hold no NUL to blank: they
  // are handed as they stand (a piece no wider than the column, ended by a NUL in room kept for it).
  bool plain = true;
  {
    const char* p = value.data();
    size_t n = value.size();
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    for (; n >= 8 && plain; p += 8, n -= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      plain = !(w & highs) && !((w - ones) & ~w & highs);  // no byte above 127, none zero
    }
    for (; n > 0; ++p, --n) plain &= unsigned(static_cast<unsigned char>(*p)) - 1u < 0x7Fu;
  }
  const char* text = nullptr;
  size_t size = value.size();
  if (plain && size <= c.width) {
    if (c.room.size() < c.width + 1) c.room.resize(c.width + 1);
    std::memcpy(c.room.data(), value.data(), size);
    c.room[size] = '\0';
    text = c.room.data();
  } else {
    if (utf8 && !fundo2::isAscii(value)) c.text = fundo2::cp1252ToUtf8(value);
    else c.text.assign(value.data(), value.size());
    std::replace(c.text.begin(), c.text.end(), '\0', ' ');
    text = c.text.c_str();
    size = c.text.size();
  }
  if (size > c.width)
    return fail("The value of " + c.field + " in record " + std::to_string(written + 1) + " does not fit in " +
                std::to_string(c.width) + " bytes of a " + FormatName(format) + ".");
  rc = readstat_insert_string_value(writer, c.variable, text);
  return true;
}

bool Writer::row(const std::vector<std::string>& values) {
  State& s = *s_;
  if (!s.begun || s.failed) return false;
  readstat_error_t rc = readstat_begin_row(s.writer);
  static const std::string none;
  for (size_t k = 0; rc == READSTAT_OK && k < s.columns.size(); ++k) {
    State::Column& c = s.columns[k];
    const std::string& v = k < values.size() ? values[k] : none;
    if (c.numeric) {
      double number = 0;
      const bool readable = !v.empty() && readNumber(v, number);
      rc = s.putNumber(c, v.empty(), readable, number, readable && c.hasMissing && v == c.missing);
    } else if (!s.putText(c, v, rc)) {
      return false;
    }
  }
  if (rc == READSTAT_OK) rc = readstat_end_row(s.writer);
  if (rc != READSTAT_OK) return s.readstatFailed(rc);
  ++s.written;
  return true;
}

bool Writer::record(const char* text, size_t length) {
  State& s = *s_;
  if (!s.begun || s.failed) return false;
  readstat_error_t rc = readstat_begin_row(s.writer);
  for (size_t k = 0; rc == READSTAT_OK && k < s.columns.size(); ++k) {
    State::Column& c = s.columns[k];
    const size_t start = std::min(size_t(c.start), length);
    std::string_view piece(text + start, std::min(size_t(c.length), length - start));
    if (c.fixed) {
      // Its number as the engine reads it: the trailing blanks up to the field's length are zeros.
      c.text.assign(piece);
      c.text.resize(std::max(size_t(c.length), piece.size()), ' ');
      if (expctl::numberAsRead(c.text.data(), c.text.size(), 0, true)) piece = c.text;
    }
    if (c.numeric) {
      double number = 0;
      bool readable = false, blank = false;
      switch (scanPiece(piece.data(), piece.size(), c.implied, number)) {
        case Piece::Number: readable = true; break;
        case Piece::Blank: blank = true; break;
        case Piece::Junk: break;
        case Piece::Other:
          readable = expctl::scaledValue(piece, c.implied, number);
          blank = !readable && piece.find_first_not_of(' ') == std::string_view::npos;
          break;
      }
      rc = s.putNumber(c, blank, readable, number, readable && c.hasMissing && number == c.missingNumber);
    } else {
      size_t n = piece.size();
      while (n > 0 && piece[n - 1] == ' ') --n;
      if (!s.putText(c, piece.substr(0, n), rc)) return false;
    }
  }
  if (rc == READSTAT_OK) rc = readstat_end_row(s.writer);
  if (rc != READSTAT_OK) return s.readstatFailed(rc);
  ++s.written;
  return true;
}

bool Writer::commit() {
  State& s = *s_;
  if (!s.begun || s.failed) return false;
  s.begun = false;
  if (s.written != s.rows)
    return s.fail("Unable to write " + s.path + ": " + std::to_string(s.written) + " records came of " +
                  std::to_string(s.rows) + ".");
  const readstat_error_t rc = readstat_end_writing(s.writer);
  if (rc != READSTAT_OK) return s.readstatFailed(rc);
  if (!s.flush() || !s.file.commit()) return s.fail(exportfiles::unableToWrite(s.path, s.file.cause()));
  return true;
}

void Writer::discard() {
  s_->begun = false;
  s_->pending = {};
  s_->file.discard();
}

}  // namespace statfiles
