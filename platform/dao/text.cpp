// Text tables: one comma-separated file per table, a header row of field names, texts in double
// quotes with a quote inside doubled, numbers bare (with their column's decimals), CR LF after every
// row. Reading takes CR LF, LF or CR line ends, quoted or bare fields, and line breaks inside
// quotes; a column whose values are all bare numbers (or empty) is a number column, shown as the
// file writes its numbers (a text has no decimals of a column). A file in UTF-8 (one with its mark,
// or whose bytes above 0x7F all form UTF-8) is shown in Windows-1252 and written in UTF-8.
//
// A table read is written back as the file held it but where it was edited: each value nobody
// edited as the file held it ("007", "3" beside "-2.5", a quoted "12"), a line nobody edited whole
// (a blank line, a short one, fields past the header's), each line with its own end, the last one
// without an end where it had none, and the file's encoding; a value given to a field that was bare
// is written bare where it is a number. A zero byte marks a file as binary, so a value holding one
// is refused when writing: what is written reads back.
#include <algorithm>

#include "internal.h"

namespace dao {
namespace {

class TextDriver : public Driver {
 public:
  bool folder() const override { return true; }
  std::vector<std::string> extensions() const override { return {"txt", "csv"}; }

  std::vector<Table> read(const std::string& path) const override {
    std::string b = readWhole(path);
    if (b.find('\0') != std::string::npos)
      fail(kErrUnrecognizedFormat, "'" + path + "' is not a text table: it holds binary bytes.");
    const bool mark = b.compare(0, 3, "\xEF\xBB\xBF") == 0;
    const bool utf8 = mark || isUtf8(b);
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> kept;   // per record: its fields as the file writes them
    std::vector<std::string> ends;   // per record: its line end as the file writes it
    std::vector<bool> quotedFields;  // per column: some value of it was quoted
    std::vector<std::string> record;
    std::string field, raw;
    bool any = false, quoted = false;
    size_t i = mark ? 3 : 0, start = i;
    auto endField = [&] {
      if (!records.empty()) {
        if (quotedFields.size() <= record.size()) quotedFields.resize(record.size() + 1);
        if (quoted) quotedFields[record.size()] = true;
      }
      quoted = false;
      keepCell(raw, std::string_view(b).substr(start, i - start));
      record.push_back(utf8 ? fundo2::utf8ToCp1252(field) : std::move(field));
      field.clear();
    };
    auto endRecord = [&](std::string_view end) {
      endField();
      records.push_back(std::move(record));
      kept.push_back(std::move(raw));
      ends.emplace_back(end);
      record.clear();
      raw.clear();
      any = false;
    };
    while (i < b.size()) {
      char c = b[i];
      if (c == '"' && field.empty()) {
        size_t j = i + 1;
        for (;; ++j) {
          if (j >= b.size()) fail(kErrUnrecognizedFormat, "'" + path + "' ends inside a quoted field.");
          if (b[j] == '"') {
            if (j + 1 < b.size() && b[j + 1] == '"') {
              field += '"';
              ++j;
              continue;
            }
            break;
          }
          field += b[j];
        }
        i = j + 1;
        any = quoted = true;
        continue;
      }
      if (c == ',') {
        endField();
        any = true;
        start = i + 1;
      } else if (c == '\r' || c == '\n') {
        const size_t n = c == '\r' && i + 1 < b.size() && b[i + 1] == '\n' ? 2 : 1;
        endRecord(std::string_view(b).substr(i, n));
        i += n - 1;
        start = i + 1;
      } else {
        field += c;
        any = true;
      }
      ++i;
    }
    if (any || !field.empty()) endRecord({});
    if (records.empty()) fail(kErrUnrecognizedFormat, "'" + path + "' has no header row.");
    Table t;
    for (std::string& name : records.front()) t.columns.push_back(Column{std::move(name), 'C', 0, 0});
    t.head = std::move(kept.front());
    // The file's encoding, its mark, and the line end of its header (which new lines take).
    keepCell(t.rest, utf8 ? "UTF-8" : "");
    keepCell(t.rest, mark ? "\xEF\xBB\xBF" : "");
    keepCell(t.rest, ends.front());
    for (size_t r = 1; r < records.size(); ++r) {
      records[r].resize(t.columns.size());
      t.rows.push_back(std::move(records[r]));
      t.kept.push_back(KeptRow{std::move(kept[r]), {}, std::move(ends[r])});
    }
    for (size_t c = 0; c < t.columns.size(); ++c) {
      if (c < quotedFields.size() && quotedFields[c]) continue;
      bool number = false, all = true;
      double v;
      for (const auto& row : t.rows) {
        if (row[c].empty()) continue;
        number = true;
        all = all && parseNumber(row[c], v);
      }
      if (number && all) t.columns[c].type = 'N';
    }
    return {t};
  }

  void write(const std::string& path, const std::vector<const Table*>& tables) const override {
    const Table& t = *tables.at(0);
    auto quoted = [](const std::string& v) {
      std::string q = "\"";
      for (char c : v) {
        if (c == '"') q += '"';
        q += c;
      }
      return q + "\"";
    };
    auto refuseZero = [&](std::string_view v, const std::string& where) {
      if (v.find('\0') != std::string::npos)
        fail(kErrCannotOpen, "A text table cannot hold a zero byte: " + where + " of table '" + t.name + "' has one.");
    };
    const std::vector<std::string_view> rest = keptCells(t.rest);
    const bool utf8 = rest.size() == 3 && rest[0] == "UTF-8";
    const std::string lineEnd = rest.size() == 3 && !rest[2].empty() ? std::string(rest[2]) : "\r\n";
    // A value as the file writes its texts.
    auto encoded = [&](const std::string& v) { return utf8 ? fundo2::cp1252ToUtf8(v) : v; };
    std::string out = rest.size() == 3 ? std::string(rest[1]) : std::string();
    const std::vector<std::string_view> head = keptCells(t.head);
    for (size_t i = 0; i < t.columns.size(); ++i) {
      if (i) out += ',';
      out += head.size() == t.columns.size() ? std::string(head[i]) : encoded(quoted(t.columns[i].name));
    }
    // Each line ends as it did; one that had no end (the file's last) gets one when a line follows.
    std::string end = rest.size() == 3 ? std::string(rest[2]) : lineEnd;
    for (size_t r = 0; r < t.rows.size(); ++r) {
      out += end.empty() ? lineEnd : end;
      const auto& row = t.rows[r];
      const KeptRow* line = r < t.kept.size() && !t.kept[r].cells.empty() ? &t.kept[r] : nullptr;
      const std::vector<std::string_view> cells = line ? keptCells(line->cells) : std::vector<std::string_view>();
      // A line keeps its own fields, those past the header's too; it gains fields only up to the
      // last one given a value.
      size_t fields = line ? cells.size() : t.columns.size();
      if (line)
        for (size_t i = 0; i < line->edited.size() && i < t.columns.size(); ++i)
          if (line->edited[i]) fields = std::max(fields, i + 1);
      for (size_t i = 0; i < fields; ++i) {
        if (i) out += ',';
        const bool edited = line && i < line->edited.size() && line->edited[i];
        const std::string where = "field " + (i < t.columns.size() ? t.columns[i].name : std::to_string(i + 1)) +
                                  " in row " + std::to_string(r + 1);
        if (i < cells.size() && (!edited || i >= t.columns.size())) {
          refuseZero(cells[i], where);
          out += cells[i];
          continue;
        }
        const Column& c = t.columns[i];
        std::string v = i < row.size() ? row[i] : std::string();
        refuseZero(v, where);
        if (c.type == 'N' && c.decimals > 0) v = fixedText(v, c.decimals);
        double number;
        // A number column's number bare, an empty value empty, and so a value given to a field that
        // was bare; anything else is a quoted text.
        const bool wasBare = line && (i >= cells.size() || cells[i].empty() || cells[i][0] != '"');
        const bool bare = (c.type == 'N' || wasBare) && (v.empty() || parseNumber(v, number));
        out += bare ? v : encoded(quoted(v));
      }
      end = line ? line->extra : lineEnd;
    }
    out += end;
    writeWhole(path, out);
  }

 private:
  // Whether bytes above 0x7F are there and all form UTF-8.
  static bool isUtf8(std::string_view b) {
    if (fundo2::isAscii(b)) return false;
    for (size_t i = 0; i < b.size();)
      if (fundo2::utf8Next(b, i) == fundo2::kNoCharacter) return false;
    return true;
  }
};

}  // namespace

std::shared_ptr<Driver> makeTextDriver() { return std::make_shared<TextDriver>(); }

}  // namespace dao
