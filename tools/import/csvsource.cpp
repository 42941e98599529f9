// A CSV file as a source: the first record names the columns; a first pass over the file finds the
// separator's records, the encoding (UTF-8 when every byte is, with or without a byte order mark;
// else Windows-1252) and which columns hold numbers only. A dictionary CSV may give field labels
// ("field,label") and value labels ("field,code,label"). Opened for its types from the rows, it reads
// the names only and leaves the rest to the first pass over the rows, which hands over each cell as
// the file holds it (see Header::typedByRows): the file is then parsed once.
#include <cerrno>
#include <cstring>
#include <map>

#include "csv.h"
#include "fundo2.h"
#include "sources.h"

namespace nolkimport {

namespace {

// Closes the stream when its owning FilePtr goes out of scope, so each early return in open, rows
// and readDictionary releases the file. A null stream is skipped.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Wraps one CSV file as a Source, in one of two modes fixed at construction. In the untyped mode,
// open makes a full pass for encoding, kinds, decimals and widths, and rows parses the file again.
// In the typed mode, open reads only the names, and the first call of rows gathers those figures
// while it hands the cells over. numeric_, any_, decimals_, width_ and characters_ hold one entry
// per column between these steps.
class CsvSource : public Source {
 public:
  CsvSource(std::string path, std::string labels, bool typesFromRows)
      : path_(std::move(path)), labelsPath_(std::move(labels)), typed_(typesFromRows) {}

  // The first 64 KiB decide the byte order mark and the separator. Both are kept for every later
  // reader, and each later reader starts again at offset 0.
  bool open(std::string& error) override {
    FilePtr f(std::fopen(path_.c_str(), "rb"));
    if (!f) return fail(error, path_ + ": " + std::strerror(errno));
    std::fseek(f.get(), 0, SEEK_END);
    // The size is at least 1 so that progress can divide by it, even for an empty file.
    size_ = std::max<int64_t>(1, int64_t(::ftello(f.get())));
    std::fseek(f.get(), 0, SEEK_SET);
    char start[65536];
    size_t n = std::fread(start, 1, sizeof start, f.get());
    std::string_view head(start, n);
    bom_ = utf8Bom(head) > 0;
    separator_ = CsvReader::guessSeparator(head.substr(utf8Bom(head)));
    if (typed_) return openNames(f.get(), error);
    // The whole file once: UTF-8 or not, and every record's field count.
    std::string carry;
    utf8_ = true;
    // The check runs over successive blocks of the same buffer, starting with the head already
    // read. carry holds a sequence cut by a block's end so that the next block completes it. Once
    // a block fails, later blocks are still read but no longer checked.
    for (std::string_view block = head;; ) {
      if (utf8_ && !validUtf8(block, carry)) utf8_ = false;
      n = std::fread(start, 1, sizeof start, f.get());
      if (n == 0) break;
      block = std::string_view(start, n);
    }
    // Bytes left in carry mean the file ends inside a sequence, so it is not taken as UTF-8.
    if (!carry.empty()) utf8_ = false;
    // A byte order mark makes the file UTF-8 whatever the check found.
    utf8_ = utf8_ || bom_;
    std::fseek(f.get(), 0, SEEK_SET);
    CsvReader reader(f.get());
    reader.setSeparator(separator_);
    std::vector<std::string> fields;
    // An empty reader error means next found no record at all. Otherwise the reader's own message,
    // which names the line, is passed on.
    if (!reader.next(fields)) return fail(error, where(reader.error().empty() ? "the file is empty" : reader.error()));
    header_.format = "CSV file";
    for (std::string& name : fields) {
      Column c;
      // utf8_ is already settled at this point, so text converts the names when the file is UTF-8.
      c.name = text(fundo2::trimmed(name));
      header_.columns.push_back(c);
    }
    // Every column starts as numeric and stays so until csvNumber rejects one of its non-blank
    // cells. any_ records that at least one number was seen, so a column of blanks alone ends as
    // Text.
    numeric_.assign(fields.size(), true);
    any_.assign(fields.size(), false);
    decimals_.assign(fields.size(), 0);
    width_.assign(fields.size(), 0);
    int64_t rows = 0;
    while (reader.next(fields)) {
      if (fields.size() != header_.columns.size())
        return fail(error, where("line " + std::to_string(reader.line()) + " has " + std::to_string(fields.size()) +
                                 " fields where the first line names " + std::to_string(header_.columns.size())));
      for (size_t k = 0; k < fields.size(); ++k) {
        const std::string& cell = fields[k];
        // Width is measured on the value as stored: the length after text for a UTF-8 file, the
        // raw byte count otherwise.
        width_[k] = std::max(width_[k], int(utf8_ ? text(cell).size() : cell.size()));
        // Blank cells neither confirm nor spoil a number column. Once a column is text, its cells
        // are no longer parsed.
        if (!numeric_[k] || fundo2::trimmed(cell).empty()) continue;
        double v;
        int d;
        if (csvNumber(cell, v, d)) {
          any_[k] = true;
          decimals_[k] = std::max(decimals_[k], d);
        } else {
          numeric_[k] = false;
        }
      }
      ++rows;
    }
    // next returns false both at the end and on an error; only a non-empty error tells them apart.
    if (!reader.error().empty()) return fail(error, where(reader.error()));
    header_.rows = rows;
    for (size_t k = 0; k < header_.columns.size(); ++k) {
      Column& c = header_.columns[k];
      // Decimals are capped at 15 whatever the file held.
      c.kind = numeric_[k] && any_[k] ? Kind::Number : Kind::Text;
      c.decimals = std::min(decimals_[k], 15);
      c.textWidth = width_[k];
    }
    // The dictionary is read only after the kinds are known, because a numeric field's codes must
    // parse as numbers.
    if (!labelsPath_.empty() && !readDictionary(error)) return false;
    return true;
  }

  const Header& header() const override { return header_; }

  // In the untyped mode the file is reopened and parsed a second time against the header open
  // built. A number column gets csvNumber's value, or System when the cell does not parse, a blank
  // included. A text column gets the converted text, or System when that is empty.
  bool rows(const RowSink& sink, std::string& error) override {
    if (typed_) return typedRows(sink, error);
    FilePtr f(std::fopen(path_.c_str(), "rb"));
    if (!f) return fail(error, path_ + ": " + std::strerror(errno));
    CsvReader reader(f.get());
    reader.setSeparator(separator_);
    // reader_ points at this local reader only while the loop runs, so progress reports the bytes
    // of this pass. Every return below clears it before the reader is destroyed.
    reader_ = &reader;
    std::vector<std::string> fields, texts(header_.columns.size());
    std::vector<Cell> row(header_.columns.size());
    // open already checked the names record, so its result is ignored here.
    reader.next(fields);  // the names
    bool ok = true;
    while (reader.next(fields)) {
      if (fields.size() != row.size()) {
        reader_ = nullptr;
        return fail(error, where("line " + std::to_string(reader.line()) + " has " + std::to_string(fields.size()) +
                                 " fields where the first line names " + std::to_string(row.size())));
      }
      for (size_t k = 0; k < row.size(); ++k) {
        Cell& cell = row[k];
        if (header_.columns[k].kind == Kind::Number) {
          int d;
          cell.type = csvNumber(fields[k], cell.number, d) ? Cell::Number : Cell::System;
        } else {
          texts[k] = text(fields[k]);
          cell.type = texts[k].empty() ? Cell::System : Cell::Text;
          cell.text = texts[k];
        }
      }
      if (!sink(row)) {
        ok = false;
        break;
      }
    }
    reader_ = nullptr;
    if (!reader.error().empty()) return fail(error, where(reader.error()));
    // A sink that stops the pass is not an error of the source. error is cleared so the caller can
    // tell a stop from a failure.
    if (!ok) error.clear();
    return ok;
  }

  double progress() const override {
    // Reports the fraction of the file consumed by the running pass, and 0 when no pass is
    // running.
    return reader_ ? double(reader_->bytesRead()) / double(size_) : 0.0;
  }

 private:
  static bool fail(std::string& error, const std::string& what) {
    error = what;
    return false;
  }
  std::string where(const std::string& what) const { return path_ + ", " + what; }

  // The typed mode's open reads only the first record. It is kept raw in rawNames_ because the
  // encoding is not yet known. Until a first pass over the rows completes, the header's names are
  // only trimmed bytes.
  bool openNames(std::FILE* f, std::string& error) {
    std::fseek(f, 0, SEEK_SET);
    CsvReader reader(f);
    reader.setSeparator(separator_);
    std::vector<std::string> fields;
    if (!reader.next(fields)) return fail(error, where(reader.error().empty() ? "the file is empty" : reader.error()));
    header_.format = "CSV file";
    header_.typedByRows = true;
    rawNames_ = fields;
    for (std::string& name : fields) {
      Column c;
      c.name = std::string(fundo2::trimmed(name));
      header_.columns.push_back(c);
    }
    return true;
  }

  // Every cell as the file holds it, and on the first pass the columns' kinds, decimals, widths
  // and the encoding, which make the header whole at its end.
  bool typedRows(const RowSink& sink, std::string& error) {
    FilePtr f(std::fopen(path_.c_str(), "rb"));
    if (!f) return fail(error, path_ + ": " + std::strerror(errno));
    CsvReader reader(f.get());
    reader.setSeparator(separator_);
    reader_ = &reader;
    const size_t columns = header_.columns.size();
    // Only a first call collects figures. typedDone_ is set only after a pass that neither failed
    // nor was stopped, so a stopped first pass collects again on the next call.
    const bool first = !typedDone_;
    if (first) {
      numeric_.assign(columns, true);
      any_.assign(columns, false);
      decimals_.assign(columns, 0);
      width_.assign(columns, 0);
      characters_.assign(columns, 0);
      utf8_ = true;
      std::string carry;
      // The names count toward the encoding: ASCII names are skipped, and each other name must be
      // complete UTF-8 on its own.
      for (const std::string& name : rawNames_)
        if (utf8_ && !fundo2::isAscii(name) && (!validUtf8(name, carry) || !carry.empty())) utf8_ = false;
    }
    std::vector<std::string> fields;
    std::vector<Cell> row(columns);
    reader.next(fields);  // the names
    int64_t rows = 0;
    bool ok = true;
    std::string carry;
    while (reader.next(fields)) {
      if (fields.size() != columns) {
        reader_ = nullptr;
        return fail(error, where("line " + std::to_string(reader.line()) + " has " + std::to_string(fields.size()) +
                                 " fields where the first line names " + std::to_string(columns)));
      }
      for (size_t k = 0; k < columns; ++k) {
        const std::string& raw = fields[k];
        Cell& cell = row[k];
        // Every cell starts with no decimals and no count of significant digits; only a parsed
        // number sets them.
        cell.decimals = cell.significant = -1;
        // Every cell, number or text, carries the raw field, so the consumer sees the value as the
        // file holds it.
        cell.text = raw;
        if (raw.empty()) {
          cell.type = Cell::System;
          continue;
        }
        int d, significant;
        // Once numeric_ is false for a column, its later cells are Text even when they would
        // parse. On later calls numeric_ keeps the values the first pass left.
        if (numeric_[k] && csvNumber(raw, cell.number, d, &significant)) {
          cell.type = Cell::Number;
          cell.decimals = int16_t(d);
          cell.significant = int16_t(significant);
          if (first) {
            any_[k] = true;
            decimals_[k] = std::max(decimals_[k], d);
            // A number's byte count is used for both the width and the character count.
            width_[k] = std::max(width_[k], int(raw.size()));
            characters_[k] = std::max(characters_[k], int(raw.size()));
          }
          continue;
        }
        cell.type = Cell::Text;
        if (!first) continue;
        if (numeric_[k] && !fundo2::trimmed(raw).empty()) numeric_[k] = false;
        width_[k] = std::max(width_[k], int(raw.size()));
        if (fundo2::isAscii(raw)) {
          characters_[k] = std::max(characters_[k], int(raw.size()));
          continue;
        }
        // Each non-ASCII cell is checked on its own and carry is cleared after it, so a sequence
        // cannot run from one cell into the next.
        if (utf8_ && (!validUtf8(raw, carry) || !carry.empty())) utf8_ = false;
        carry.clear();
        int n = 0;
        // Counts the bytes that are not continuation bytes (10xxxxxx), one per character in UTF-8.
        // For example, "né" as 6E C3 A9 gives 2.
        for (char c : raw) n += (uint8_t(c) & 0xC0) != 0x80;
        characters_[k] = std::max(characters_[k], n);
      }
      ++rows;
      if (!sink(row)) {
        ok = false;
        break;
      }
    }
    reader_ = nullptr;
    if (!reader.error().empty()) return fail(error, where(reader.error()));
    if (!ok) {
      error.clear();
      return false;
    }
    // A complete first pass makes the header whole: names converted now that the encoding is
    // known, kinds, decimals capped at 15, and the width in characters for UTF-8 or in bytes
    // otherwise.
    if (first) {
      typedDone_ = true;
      utf8_ = utf8_ || bom_;
      header_.utf8Texts = utf8_;
      header_.rows = rows;
      for (size_t k = 0; k < columns; ++k) {
        Column& c = header_.columns[k];
        c.name = text(fundo2::trimmed(rawNames_[k]));
        c.kind = numeric_[k] && any_[k] ? Kind::Number : Kind::Text;
        c.decimals = std::min(decimals_[k], 15);
        c.textWidth = utf8_ ? characters_[k] : width_[k];
      }
      if (!labelsPath_.empty() && !readDictionary(error)) return false;
    }
    return true;
  }
  // Converts only when the source is taken as UTF-8, so utf8_ must be settled before any name or
  // cell goes through here.
  std::string text(std::string_view bytes) const {
    return utf8_ ? fundo2::utf8ToCp1252(bytes) : std::string(bytes);
  }

  // Labels come from a second CSV with its own encoding and its own separator, both judged from
  // its first 4 KiB. Field names match regardless of case through fundo2::upper. A record of one
  // blank field is skipped, two fields set a column's label, and three add a value label. Any
  // other count is an error.
  bool readDictionary(std::string& error) {
    FilePtr f(std::fopen(labelsPath_.c_str(), "rb"));
    if (!f) return fail(error, labelsPath_ + ": " + std::strerror(errno));
    char start[4096];
    size_t n = std::fread(start, 1, sizeof start, f.get());
    std::string_view head(start, n);
    std::string carry;
    // The dictionary is taken as UTF-8 when its first block has a byte order mark or is valid
    // UTF-8.
    const bool utf8 = utf8Bom(head) || validUtf8(head, carry);
    std::fseek(f.get(), 0, SEEK_SET);
    CsvReader reader(f.get());
    reader.setSeparator(CsvReader::guessSeparator(head.substr(utf8Bom(head))));
    std::map<std::string, size_t> byName;
    for (size_t k = 0; k < header_.columns.size(); ++k) byName[fundo2::upper(header_.columns[k].name)] = k;
    std::vector<std::string> fields;
    while (reader.next(fields)) {
      auto conv = [&](const std::string& s) {
        return utf8 ? fundo2::utf8ToCp1252(fundo2::trimmed(s)) : std::string(fundo2::trimmed(s));
      };
      if (fields.size() == 1 && fundo2::trimmed(fields[0]).empty()) continue;
      if (fields.size() != 2 && fields.size() != 3)
        return fail(error, labelsPath_ + ", line " + std::to_string(reader.line()) +
                               ": a line gives field and label, or field, code and label");
      auto it = byName.find(fundo2::upper(conv(fields[0])));
      if (it == byName.end()) {
        // The usual heading line of such a file names no field.
        if (reader.line() == 1) continue;
        return fail(error, labelsPath_ + ", line " + std::to_string(reader.line()) + ": no field " +
                               conv(fields[0]) + " in " + path_);
      }
      Column& c = header_.columns[it->second];
      if (fields.size() == 2) {
        c.label = conv(fields[1]);
        continue;
      }
      ValueLabel v;
      v.label = conv(fields[2]);
      v.text = conv(fields[1]);
      int d;
      // For a numeric column the code must parse with csvNumber and yields v.number. v.text keeps
      // the code's converted text for either kind.
      if (c.kind == Kind::Number && !csvNumber(fields[1], v.number, d))
        return fail(error, labelsPath_ + ", line " + std::to_string(reader.line()) + ": the code " + v.text +
                               " of the numeric field " + c.name + " is no number");
      c.labels.push_back(v);
    }
    if (!reader.error().empty()) return fail(error, labelsPath_ + ", " + reader.error());
    return true;
  }

  std::string path_, labelsPath_;
  Header header_;
  int64_t size_ = 1;
  bool bom_ = false, utf8_ = true;
  char separator_ = ',';
  std::vector<bool> numeric_, any_;
  std::vector<int> decimals_, width_, characters_;
  const CsvReader* reader_ = nullptr;
  bool typed_ = false, typedDone_ = false;
  std::vector<std::string> rawNames_;
};

}  // namespace

// The returned source reads nothing until open is called.
std::unique_ptr<Source> csvSource(const std::string& path, const std::string& labels, bool typesFromRows) {
  return std::make_unique<CsvSource>(path, labels, typesFromRows);
}

}  // namespace nolkimport
