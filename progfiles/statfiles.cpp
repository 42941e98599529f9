// The statistical files of an export (see statfiles.h), through ReadStat's writer.
#include "statfiles.h"

#include <cxxabi.h>
#include <pthread.h>
#include <readstat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "fieldnumber.h"
#include "fundo2.h"
#include "threads.h"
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
  // str1 ... str2045 name string types, and ReadStat refuses every name that begins with one
  // ("str80_2", "str007x").
  if (name.compare(0, 3, "str") != 0) return false;
  size_t at = 3;
  long number = 0;
  for (; at < name.size() && fundo2::isDigit(name[at]) && number <= 2045; ++at) number = number * 10 + (name[at] - '0');
  return at > 3 && number >= 1 && number <= 2045;
}

// A letter of Windows-1252 as ASCII: its letter without the accent ("\xE9" is "e", "\xDF" "ss"),
// a sign as its nearest ASCII ("\x96" is "-"); "?" where none is near.
std::string asciiOf(unsigned char c) {
  if (c < 0x80) return std::string(1, char(c));
  static const char* const high[128] = {
      "EUR", "?", ",", "f", ",,", "...", "+", "++", "^", "%o", "S", "<", "OE", "?", "Z", "?",
      "?", "'", "'", "\"", "\"", "*", "-", "-", "~", "TM", "s", ">", "oe", "?", "z", "Y",
      " ", "!", "c", "L", "?", "Y", "|", "S", "\"", "(c)", "a", "<<", "-", "-", "(R)", "-",
      "o", "+-", "2", "3", "'", "u", "P", ".", ",", "1", "o", ">>", "1/4", "1/2", "3/4", "?",
      "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",
      "D", "N", "O", "O", "O", "O", "O", "x", "O", "U", "U", "U", "U", "Y", "Th", "ss",
      "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
      "d", "n", "o", "o", "o", "o", "o", "/", "o", "u", "u", "u", "u", "y", "th", "y"};
  return high[c - 0x80];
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

// The number a value's text states (a value the Exp control hands, or a code), read as a record's
// number is read everywhere; false when it states none a file can hold.
bool readNumber(std::string_view text, double& out) {
  const double x = fundo2::fieldNumber(text, fundo2::NumberRule{});
  if (!std::isfinite(x)) return false;
  out = x == 0 ? 0.0 : x;  // a zero without its sign, as a table shows it
  return true;
}

// The most bytes a text of `length` bytes takes in the file, and the NUL after it.
size_t textRoom(size_t length, bool utf8) { return (utf8 ? 3 : 1) * length + 1; }

// A record's text (without its trailing blanks) as the file holds it, put at `to` (textRoom bytes)
// with a NUL after it: in UTF-8 unless `utf8` is false, a NUL inside it as a blank. The bytes it
// takes, without the NUL.
size_t readyText(std::string_view value, bool utf8, char* to) {
  // Bytes 1 to 127 are the same in every encoding the files take, and hold no NUL to blank: they
  // go as they stand.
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
  size_t n = value.size();
  if (plain || !utf8 || fundo2::isAscii(value)) {
    if (n) std::memcpy(to, value.data(), n);
  } else {
    const std::string converted = fundo2::cp1252ToUtf8(value);
    n = converted.size();
    std::memcpy(to, converted.data(), n);
  }
  if (!plain) std::replace(to, to + n, '\0', ' ');
  to[n] = '\0';
  return n;
}

std::string quotedName(const std::string& name) { return "\"" + name + "\""; }

bool onlyBlanks(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

}  // namespace

struct Writer::State {
  Format format;
  Limits limits;
  bool utf8;
  readstat_writer_t* writer = nullptr;
  exportfiles::NewFile file;
  std::string path, error;
  std::vector<std::string> notes;
  std::string table;  // a transport file's member name (ReadStat keeps a pointer to it)
  int64_t rows = 0;
  bool prepared = false, begun = false;
  std::atomic<bool> failed = false;  // set by the thread that feeds ReadStat too

  struct Column {
    readstat_variable_t* variable = nullptr;
    std::string field, name;
    bool numeric = false;
    bool hasMissing = false;
    std::string missing;  // the missing code's value, as a record's value would be written
    std::string missingText;  // a text code as the file holds it (ReadStat keeps a pointer to it)
    size_t width = 0;     // a text's bytes
    double missingNumber = 0;  // a numeric field's missing code as its records' numbers are read
    int32_t start = 0, length = 0;  // the field's columns in a record (from 0)
    int implied = 0;
    bool fixed = false;  // a fixed real: its trailing blanks are zeros
    bool junkNoted = false, hugeNoted = false;
    std::string text;     // room reused by each record's text
    std::vector<char> room;  // the same for a text handed as it stands
  };
  std::vector<Column> columns;

  // Records on their way to the file, a batch at a time: copied as the dat holds them by the
  // caller, read into the values ReadStat takes by a decoding thread, and handed to ReadStat in
  // their order by the feeding thread, so that the export's reading of the dat, the reading of
  // each record's values and ReadStat's work overlap. The batches in use are few: memory stays
  // flat in the number of records.
  enum class Kind : uint8_t { Number, Missing, Blank, Junk, Text, TooWide };
  struct Cell {
    double number = 0;
    uint32_t at = 0;  // a text's first byte in the batch's texts (a NUL after it)
    Kind kind = Kind::Blank;
  };
  static constexpr size_t kNone = SIZE_MAX;
  // Each on cache lines of its own: one thread fills a batch while others read theirs.
  struct alignas(64) Batch {
    std::vector<char> records;
    std::vector<size_t> ends;  // where each record ends in `records`
    std::vector<Cell> cells;   // each record's values, a column after the other
    std::vector<char> texts;
    // Made by a decoding thread's twin (see Twin): ReadStat's bytes of each record, each row
    // `rowLength` bytes; the first record (in the batch) whose text does not fit and its column;
    // a column's first record with no number, or with a number the format cannot hold.
    std::vector<char> rows;
    size_t rowLength = 0, failAt = kNone, failColumn = 0;
    std::vector<size_t> firstJunk, firstHuge;
    bool decoded = false;
  };
  static constexpr size_t kBatch = 1024, kPad = 16;

  // A writer of ReadStat's own for a decoding thread, described as the file's writer is, that
  // makes the rows of a Stata file (whose rows ReadStat writes as they stand, a write each): the
  // file's writer then writes those bytes in place of each row of its own, so that ReadStat's work
  // on the values is spread over the decoding threads too.
  struct alignas(64) Twin {
    readstat_writer_t* writer = nullptr;
    std::vector<readstat_variable_t*> variables;
    std::vector<char>* rows = nullptr;  // where ReadStat's row goes; null: its header, dropped
    ~Twin() {
      if (writer) readstat_writer_free(writer);
    }
    static ssize_t put(const void* data, size_t n, void* context) {
      auto* t = static_cast<Twin*>(context);
      if (t->rows) t->rows->insert(t->rows->end(), static_cast<const char*>(data), static_cast<const char*>(data) + n);
      return ssize_t(n);
    }
  };
  std::vector<std::unique_ptr<Twin>> twins;  // one a decoding thread, for a Stata file

  int decoders = 0;  // none: each batch is read and handed on by the caller
  size_t recordTextRoom = 0;  // the most bytes a record's texts take ready for ReadStat
  std::vector<std::unique_ptr<Batch>> batches;
  Batch* filling = nullptr;
  std::mutex crewLock, failLock;
  std::condition_variable changed;
  std::vector<Batch*> spare;
  std::deque<Batch*> toDecode, toFeed;  // toFeed in the records' order
  bool stopping = false;
  std::vector<std::thread> crew;

  readstat_error_t insert(readstat_writer_t* w, readstat_variable_t* v, const Cell& cell, const char* texts, bool& huge) const;
  bool makeTwins();
  bool decode(Batch& b, Twin* twin) const;
  bool feed(const Batch& b);
  bool feedRows(const Batch& b);
  void noteValues(Column& c, bool huge, int64_t record);
  Batch* nextBatch();
  bool send();
  bool drain();
  void stopCrew();
  void decodeLoop(size_t index);
  void feedLoop();
  struct Watch;

  explicit State(Format f) : format(f), limits(limitsOf(f)), utf8(f != Format::Xpt5) {}
  ~State() {
    stopCrew();
    if (writer) readstat_writer_free(writer);
  }

  std::string fit(std::string setText, size_t room, const std::string& what) {
    // ReadStat takes a label up to its first NUL: the rest is kept after a blank.
    if (setText.find('\0') != std::string::npos) {
      std::replace(setText.begin(), setText.end(), '\0', ' ');
      notes.push_back(what + " holds a NUL byte, written as a blank.");
    }
    bool cut = false;
    std::string out = fitted(encoded(setText, format), room, limits.countLetters, utf8, &cut);
    if (cut) notes.push_back(what + " is cut to " + std::to_string(room) + (limits.countLetters ? " letters." : " bytes."));
    return out;
  }

  bool fail(const std::string& message) {
    std::lock_guard<std::mutex> hold(failLock);
    if (error.empty()) error = message;
    failed = true;
    return false;
  }
  bool readstatFailed(readstat_error_t e) {
    if (!file.cause().empty()) return fail(exportfiles::unableToWrite(path, file.cause()));
    return fail("Unable to write " + path + ": " + readstat_error_message(e));
  }

  bool putText(Column& c, std::string_view value, readstat_error_t& rc);
  bool tooWide(const Column& c) {
    return fail("The value of " + c.field + " in record " + std::to_string(written + 1) + " does not fit in " +
                std::to_string(c.width) + " bytes of a " + FormatName(format) + ".");
  }

  static constexpr size_t kPending = size_t(1) << 20, kWriteback = size_t(16) << 20;
  bool flush() {
    const bool ok = pending.empty() || file.write(pending.data(), pending.size());
    // The disk writes the file while it grows, not all of it when it is put in place.
    if (ok && (flushed += pending.size()) >= kWriteback) {
      file.startWriteback();
      flushed = 0;
    }
    pending.clear();
    return ok;
  }
  static ssize_t put(const void* data, size_t n, void* context) {
    auto* self = static_cast<State*>(context);
    const char* bytes = static_cast<const char*>(data);
    if (self->splice) {
      // A row its twin made: ReadStat hands this row whole, as long as the twin's.
      if (n != self->spliceLength) return -1;
      bytes = self->splice;
      self->splice = nullptr;
    }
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
      std::string value;
      double number = 0;
      if (!expctl::labelledValue(e, i, code, value) || !readNumber(value, number)) {
        ++left;
        continue;
      }
      if (c.hasMissing && number == c.missingNumber) {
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

  // What the feeding thread changes at every record, on cache lines of its own: the decoding
  // threads read the members above as often.
  alignas(64) int64_t written = 0;
  // The records at the end of a transport file of texts alone that hold only blanks: its readers
  // (ReadStat, haven, pandas) cannot tell them from the blanks that pad the file's last line.
  int64_t blankRecords = 0;
  bool countBlanks = false;  // a transport file whose fields are all texts
  const char* splice = nullptr;  // the row the file's writer writes in place of its own
  size_t spliceLength = 0;
  std::vector<char> pending;  // ReadStat hands a row at a time: they go to the file in large writes
  size_t flushed = 0;         // bytes written since the disk was last asked to write them
  alignas(64) char end = 0;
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
        // The code stands for the number its records are read as.
        c.missingNumber = fundo2::missingNumber(code, c.implied);
        c.hasMissing = std::isfinite(c.missingNumber);
        if (c.hasMissing && !expctl::scaledNumber(code, c.implied, c.missing)) c.missing = std::string(fundo2::trimmed(code));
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
      s.recordTextRoom += textRoom(size_t(c.length), s.utf8);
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
        readstat_variable_add_missing_double_value(c.variable, c.missingNumber);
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
  s.countBlanks = isXpt(s.format) && std::none_of(s.columns.begin(), s.columns.end(), [](const State::Column& c) { return c.numeric; });
  if (weight && isSpss(s.format)) {
    readstat_writer_set_fweight_variable(s.writer, weight);
  } else if (weight) {
    s.notes.push_back(std::string("The weight ") + weight->name + " is a variable like the others: a " +
                      FormatName(s.format) + " names no weight.");
  }

  std::string fileLabel = e.SetLabel();
  const std::string datLabel = e.DatLabel();
  if (!datLabel.empty()) fileLabel += (fileLabel.empty() ? "" : ": ") + datLabel;
  if (s.format == Format::Xpt5 && !fundo2::isAscii(fileLabel)) {
    // Readers of a version 5 file (pandas) read its headers as ASCII and refuse other bytes.
    std::string ascii;
    for (char c : fileLabel) ascii += asciiOf(static_cast<unsigned char>(c));
    fileLabel = ascii;
    s.notes.push_back("The file label is written in ASCII, as readers of a version 5 transport file read it: \"" +
                      sas::oneLine(ascii) + "\".");
  }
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
  // A thread feeds ReadStat and one to four read the records' values for it, when the machine
  // has the cores; with one, the caller does both.
  const int threads = fundo2::passThreads();
  s.decoders = threads < 2 ? 0 : std::clamp(threads - 2, 1, 4);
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
  if (!s.makeTwins()) return false;
  s.begun = true;
  return true;
}

// One value of a record into the row of `w` (the file's writer or a twin): a number the format
// cannot hold goes as missing, `huge` set.
inline readstat_error_t Writer::State::insert(readstat_writer_t* w, readstat_variable_t* v, const Cell& cell,
                                              const char* texts, bool& huge) const {
  switch (cell.kind) {
    case Kind::Number: {
      // A transport file's IBM doubles end below 16^63 (ReadStat would write them as infinite).
      if (isXpt(format) && std::fabs(cell.number) >= 0x1p252) {
        huge = true;
        return readstat_insert_missing_value(w, v);
      }
      const readstat_error_t rc = readstat_insert_double_value(w, v, cell.number);
      if (rc != READSTAT_ERROR_NUMERIC_VALUE_IS_OUT_OF_RANGE) return rc;
      huge = true;
      return readstat_insert_missing_value(w, v);
    }
    case Kind::Missing:
      if (isSpss(format)) return readstat_insert_double_value(w, v, cell.number);
      return readstat_insert_tagged_missing_value(w, v, format == Format::Dta ? 'a' : 'A');
    case Kind::Text: return readstat_insert_string_value(w, v, texts + cell.at);
    default: return readstat_insert_missing_value(w, v);
  }
}

// Says once for a column that its values with no number (or, `huge`, a number the format cannot
// hold) are written as missing, from the record they first come in.
void Writer::State::noteValues(Column& c, bool huge, int64_t record) {
  bool& noted = huge ? c.hugeNoted : c.junkNoted;
  if (noted) return;
  noted = true;
  notes.push_back("Values of " + c.name + (huge ? std::string(" too large for a ") + FormatName(format) : " that are no number") +
                  " are written as missing (the first in record " + std::to_string(record) + ").");
}

// One text of a record, without its trailing blanks, in the file's encoding.
bool Writer::State::putText(Column& c, std::string_view value, readstat_error_t& rc) {
  c.room.resize(textRoom(value.size(), utf8));
  if (readyText(value, utf8, c.room.data()) > c.width) return tooWide(c);
  rc = readstat_insert_string_value(writer, c.variable, c.room.data());
  return true;
}

// Reads the batch's records: each record's values as cells, or, with a twin, straight into the
// twin's row (ReadStat's bytes of the record). Each value's reading is inlined: this runs for every
// value of every record.
[[gnu::flatten]] bool Writer::State::decode(Batch& b, Twin* twin) const {
  const size_t count = b.ends.size(), width = columns.size();
  const Column* const first = columns.data();
  const bool toUtf8 = utf8;
  // Room for every text of a record (of the batch, without a twin), written in place.
  const size_t room = twin ? recordTextRoom : count * recordTextRoom;
  if (b.texts.size() < room) b.texts.resize(room);
  size_t at = 0;
  if (twin) {
    b.rows.clear();
    b.rowLength = 0;
    b.failAt = kNone;
    b.firstJunk.assign(width, kNone);
    b.firstHuge.assign(width, kNone);
  } else {
    b.cells.resize(count * width);
  }
  std::string padded;
  Cell* cell = b.cells.data();
  size_t from = kPad;  // the room before the first record
  for (size_t r = 0; r < count; ++r) {
    const char* text = b.records.data() + from;
    const size_t length = b.ends[r] - from;
    from = b.ends[r];
    readstat_error_t rc = READSTAT_OK;
    if (twin) {
      rc = readstat_begin_row(twin->writer);
      at = 0;
    }
    for (size_t k = 0; k < width; ++k) {
      const Column& c = first[k];
      Cell one;
      Cell& out = twin ? one : *cell++;
      const size_t start = std::min(size_t(c.start), length);
      std::string_view piece(text + start, std::min(size_t(c.length), length - start));
      if (c.numeric) {
        const fundo2::NumberRule rule{c.implied, c.fixed};
        double x;
        if (c.fixed && piece.size() < size_t(c.length)) {
          // Columns past a short record's end are blanks: a fixed real's zeros.
          padded.assign(piece);
          padded.resize(size_t(c.length), ' ');
          x = fundo2::fieldNumber(padded, rule);
          piece = padded;
        } else if (!fundo2::usualFieldNumber(piece.data(), piece.size(), rule, x)) {
          x = fundo2::fieldNumber(piece, rule);  // the quick reading takes the usual texts only
        }
        if (std::isfinite(x)) {
          out.number = x == 0 ? 0.0 : x;  // a zero without its sign, as a table shows it
          out.kind = c.hasMissing && x == c.missingNumber ? Kind::Missing : Kind::Number;
        } else {
          // Past a double's range is no number a file holds either.
          out.kind = std::isnan(x) && piece.find_first_not_of(' ') == std::string_view::npos ? Kind::Blank : Kind::Junk;
        }
      } else {
        size_t n = piece.size();
        while (n > 0 && piece[n - 1] == ' ') --n;
        out.at = uint32_t(at);
        const size_t bytes = readyText(piece.substr(0, n), toUtf8, b.texts.data() + at);
        at += bytes + 1;
        out.kind = bytes <= c.width ? Kind::Text : Kind::TooWide;
      }
      if (!twin) continue;
      if (out.kind == Kind::TooWide) {
        b.failAt = r;
        b.failColumn = k;
        return true;
      }
      bool huge = false;
      if (rc == READSTAT_OK) rc = insert(twin->writer, twin->variables[k], out, b.texts.data(), huge);
      if (huge && b.firstHuge[k] == kNone) b.firstHuge[k] = r;
      if (out.kind == Kind::Junk && b.firstJunk[k] == kNone) b.firstJunk[k] = r;
    }
    if (!twin) continue;
    const size_t before = b.rows.size();
    twin->rows = &b.rows;
    if (rc == READSTAT_OK) rc = readstat_end_row(twin->writer);
    twin->rows = nullptr;
    if (rc != READSTAT_OK) return false;
    if (r == 0) b.rowLength = b.rows.size() - before;
    if (b.rows.size() - before != b.rowLength) return false;
  }
  return true;
}

bool Writer::State::feed(const Batch& b) {
  const Cell* cell = b.cells.data();
  for (size_t r = 0; r < b.ends.size(); ++r) {
    readstat_error_t rc = readstat_begin_row(writer);
    for (Column& c : columns) {
      const Cell& v = *cell++;
      if (rc != READSTAT_OK) continue;
      if (v.kind == Kind::TooWide) return tooWide(c);
      bool huge = false;
      rc = insert(writer, c.variable, v, b.texts.data(), huge);
      if (huge || v.kind == Kind::Junk) noteValues(c, huge, written + 1);
    }
    if (rc == READSTAT_OK) rc = readstat_end_row(writer);
    if (rc != READSTAT_OK) return readstatFailed(rc);
    if (countBlanks) {
      bool blank = true;
      for (const Cell* v = cell - columns.size(); v < cell && blank; ++v) blank = onlyBlanks(b.texts.data() + v->at);
      blankRecords = blank ? blankRecords + 1 : 0;
    }
    ++written;
  }
  return true;
}

// A twin for each decoding thread, for a Stata file.
bool Writer::State::makeTwins() {
  if (decoders == 0 || format != Format::Dta) return true;
  for (int k = 0; k < decoders; ++k) {
    auto t = std::make_unique<Twin>();
    t->writer = readstat_writer_init();
    readstat_set_data_writer(t->writer, &Twin::put);
    for (const Column& c : columns)
      t->variables.push_back(readstat_add_variable(t->writer, c.name.c_str(),
                                                   c.numeric ? READSTAT_TYPE_DOUBLE : READSTAT_TYPE_STRING,
                                                   c.numeric ? 8 : c.width));
    readstat_writer_set_file_format_version(t->writer, 118);
    const readstat_error_t rc = readstat_begin_writing_dta(t->writer, t.get(), long(rows));
    if (rc != READSTAT_OK) return readstatFailed(rc);
    twins.push_back(std::move(t));
  }
  return true;
}

// A batch whose rows its twin made: each is the file writer's row in turn.
bool Writer::State::feedRows(const Batch& b) {
  const size_t count = std::min(b.ends.size(), b.failAt);
  for (size_t k = 0; k < columns.size(); ++k) {
    if (b.firstJunk[k] < count) noteValues(columns[k], false, written + int64_t(b.firstJunk[k]) + 1);
    if (b.firstHuge[k] < count) noteValues(columns[k], true, written + int64_t(b.firstHuge[k]) + 1);
  }
  for (size_t r = 0; r < count; ++r) {
    readstat_error_t rc = readstat_begin_row(writer);
    splice = b.rows.data() + r * b.rowLength;
    spliceLength = b.rowLength;
    if (rc == READSTAT_OK) rc = readstat_end_row(writer);
    const bool spliced = splice == nullptr;
    splice = nullptr;
    if (rc == READSTAT_OK && !spliced) return fail("Unable to write " + path + ": a record was not written whole.");
    if (rc != READSTAT_OK) return readstatFailed(rc);
    ++written;
  }
  if (count < b.ends.size()) return tooWide(columns[b.failColumn]);
  return true;
}

// The batch the caller fills next; null once the crew stopped on a failure.
Writer::State::Batch* Writer::State::nextBatch() {
  if (filling) return filling;
  std::unique_lock<std::mutex> hold(crewLock);
  if (spare.empty() && batches.size() < 4 * size_t(decoders) + 4) {
    batches.push_back(std::make_unique<Batch>());
    filling = batches.back().get();
    filling->records.reserve(kBatch * 128);
    filling->ends.reserve(kBatch);
    return filling;
  }
  changed.wait(hold, [&] { return stopping || !spare.empty(); });
  if (stopping) return nullptr;
  filling = spare.back();
  spare.pop_back();
  return filling;
}

// Hands the batch filled on: to the crew, or read and written at once without one.
bool Writer::State::send() {
  Batch* b = filling;
  if (!b || b->ends.empty()) return !failed;
  b->records.insert(b->records.end(), kPad, ' ');
  if (decoders == 0) {
    decode(*b, nullptr);
    const bool ok = feed(*b);
    b->records.clear();
    b->ends.clear();
    return ok;
  }
  filling = nullptr;
  std::lock_guard<std::mutex> hold(crewLock);
  if (crew.empty() && !stopping) {
    crew.emplace_back(&State::feedLoop, this);
    for (int k = 0; k < decoders; ++k) crew.emplace_back(&State::decodeLoop, this, size_t(k));
  }
  b->decoded = false;
  toDecode.push_back(b);
  toFeed.push_back(b);
  changed.notify_all();
  return !stopping && !failed;
}

// Every record handed so far in the file (as far as ReadStat takes it), the crew stopped.
bool Writer::State::drain() {
  bool ok = send();
  if (!crew.empty()) {
    std::unique_lock<std::mutex> hold(crewLock);
    changed.wait(hold, [&] { return stopping || toFeed.empty(); });
    hold.unlock();
    stopCrew();
  }
  return ok && !failed;
}

void Writer::State::stopCrew() {
  {
    std::lock_guard<std::mutex> hold(crewLock);
    stopping = true;
    changed.notify_all();
  }
  for (std::thread& t : crew) t.join();
  crew.clear();
  for (Batch* b : toFeed) {
    b->records.clear();
    b->ends.clear();
    spare.push_back(b);
  }
  toFeed.clear();
  toDecode.clear();
  stopping = false;
}

// Whatever ends a thread of the crew that was not asked to stop (an exception of no known kind,
// the thread cancelled) fails the file and wakes the others and the caller: the export ends with a
// message, never waits for ever on a thread that is gone.
struct Writer::State::Watch {
  State& s;
  Watch(State& state, const char* name) : s(state) { pthread_setname_np(pthread_self(), name); }
  ~Watch() {
    std::lock_guard<std::mutex> hold(s.crewLock);
    if (s.stopping) return;
    s.fail("Unable to write " + s.path + ": a thread of the writer stopped.");
    s.stopping = true;
    s.changed.notify_all();
  }
};

void Writer::State::decodeLoop(size_t index) {
  Twin* twin = index < twins.size() ? twins[index].get() : nullptr;
  Watch watch(*this, "statfile read");
  std::unique_lock<std::mutex> hold(crewLock);
  for (;;) {
    changed.wait(hold, [&] { return stopping || !toDecode.empty(); });
    if (stopping) return;
    Batch* b = toDecode.front();
    toDecode.pop_front();
    hold.unlock();
    bool ok = true;
    try {
      if (!decode(*b, twin)) ok = fail("Unable to write " + path + ": ReadStat did not make a record's row.");
    } catch (const std::exception& e) {
      ok = fail("Unable to write " + path + ": " + e.what());
    } catch (const abi::__forced_unwind&) {
      throw;  // a cancelled thread ends (Watch says so)
    } catch (...) {
      ok = fail("Unable to write " + path + ": a thread of the writer stopped.");
    }
    hold.lock();
    b->decoded = true;
    if (!ok) stopping = true;
    changed.notify_all();
  }
}

void Writer::State::feedLoop() {
  Watch watch(*this, "statfile feed");
  std::unique_lock<std::mutex> hold(crewLock);
  for (;;) {
    changed.wait(hold, [&] { return stopping || (!toFeed.empty() && toFeed.front()->decoded); });
    if (stopping) return;
    Batch* b = toFeed.front();
    hold.unlock();
    bool ok = false;
    try {
      ok = twins.empty() ? feed(*b) : feedRows(*b);
    } catch (const std::exception& e) {
      ok = fail("Unable to write " + path + ": " + e.what());
    } catch (const abi::__forced_unwind&) {
      throw;
    } catch (...) {
      ok = fail("Unable to write " + path + ": a thread of the writer stopped.");
    }
    b->records.clear();
    b->ends.clear();
    hold.lock();
    toFeed.pop_front();
    spare.push_back(b);
    if (!ok) stopping = true;
    changed.notify_all();
  }
}

bool Writer::row(const std::vector<std::string>& values) {
  State& s = *s_;
  if (!s.begun || s.failed || !s.drain()) return false;
  readstat_error_t rc = readstat_begin_row(s.writer);
  static const std::string none;
  for (size_t k = 0; rc == READSTAT_OK && k < s.columns.size(); ++k) {
    State::Column& c = s.columns[k];
    const std::string& v = k < values.size() ? values[k] : none;
    if (c.numeric) {
      State::Cell cell;
      cell.kind = v.empty() ? State::Kind::Blank : State::Kind::Junk;
      if (!v.empty() && readNumber(v, cell.number))
        cell.kind = c.hasMissing && cell.number == c.missingNumber ? State::Kind::Missing : State::Kind::Number;
      bool huge = false;
      rc = s.insert(s.writer, c.variable, cell, nullptr, huge);
      if (huge || cell.kind == State::Kind::Junk) s.noteValues(c, huge, s.written + 1);
    } else if (!s.putText(c, v, rc)) {
      return false;
    }
  }
  if (rc == READSTAT_OK) rc = readstat_end_row(s.writer);
  if (rc != READSTAT_OK) return s.readstatFailed(rc);
  if (s.countBlanks) {
    bool blank = true;
    for (const State::Column& c : s.columns) blank = blank && onlyBlanks(c.room.data());
    s.blankRecords = blank ? s.blankRecords + 1 : 0;
  }
  ++s.written;
  return true;
}

bool Writer::record(const char* text, size_t length) {
  State& s = *s_;
  if (!s.begun || s.failed) return false;
  State::Batch* b = s.nextBatch();
  if (!b) return false;
  // A number's quick reading takes bytes before and after its field: the records have room around.
  if (b->records.empty()) b->records.assign(State::kPad, ' ');
  b->records.insert(b->records.end(), text, text + length);
  b->ends.push_back(b->records.size());
  return b->ends.size() < State::kBatch || s.send();
}

bool Writer::commit() {
  State& s = *s_;
  if (!s.begun || s.failed || !s.drain()) return false;
  s.begun = false;
  if (s.written != s.rows)
    return s.fail("Unable to write " + s.path + ": " + std::to_string(s.written) + " records came of " +
                  std::to_string(s.rows) + ".");
  const readstat_error_t rc = readstat_end_writing(s.writer);
  if (rc != READSTAT_OK) return s.readstatFailed(rc);
  if (s.blankRecords > 0) {
    const bool one = s.blankRecords == 1;
    s.notes.push_back(std::string(one ? "The last record holds" : "The last " + std::to_string(s.blankRecords) + " records hold") +
                      " only blank texts: readers of SAS transport files take " + (one ? "it" : "them") +
                      " for the blanks that end the file and read " + std::to_string(s.blankRecords) +
                      (one ? " record" : " records") + " fewer than the " + std::to_string(s.rows) + " it holds.");
  }
  if (!s.flush() || !s.file.commit()) return s.fail(exportfiles::unableToWrite(s.path, s.file.cause()));
  return true;
}

void Writer::discard() {
  s_->stopCrew();
  s_->filling = nullptr;
  s_->batches.clear();
  s_->spare.clear();
  s_->twins.clear();
  s_->begun = false;
  s_->pending = {};
  s_->file.discard();
}

}  // namespace statfiles
