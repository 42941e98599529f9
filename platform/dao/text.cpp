// Text tables: one comma-separated file per table, a header row of field names, texts in double
// quotes with a quote inside doubled, numbers bare (with their column's decimals), CR LF after every
// row. Reading takes CR LF, LF or CR line ends, quoted or bare fields, and line breaks inside
// quotes; a column whose values are all bare numbers (or empty) is a number column, shown as the
// file writes its numbers (a text has no decimals of a column). A table read is written back with
// each value nobody edited as the file held it ("007", "3" beside "-2.5", a quoted "12"), and a
// value given to a field that was bare is written bare where it is a number. A zero byte marks a
// file as binary, so a value holding one is refused when writing: what is written reads back.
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
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> kept;   // per record: its fields as the file writes them
    std::vector<bool> quotedFields;  // per column: some value of it was quoted
    std::vector<std::string> record;
    std::string field, raw;
    bool any = false, quoted = false;
    size_t i = 0, start = 0;
    auto endField = [&] {
      if (!records.empty()) {
        if (quotedFields.size() <= record.size()) quotedFields.resize(record.size() + 1);
        if (quoted) quotedFields[record.size()] = true;
      }
      quoted = false;
      keepCell(raw, std::string_view(b).substr(start, i - start));
      record.push_back(std::move(field));
      field.clear();
    };
    auto endRecord = [&] {
      endField();
      records.push_back(std::move(record));
      kept.push_back(std::move(raw));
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
        endRecord();
        if (c == '\r' && i + 1 < b.size() && b[i + 1] == '\n') ++i;
        start = i + 1;
      } else {
        field += c;
        any = true;
      }
      ++i;
    }
    if (any || !field.empty()) endRecord();
    if (records.empty()) fail(kErrUnrecognizedFormat, "'" + path + "' has no header row.");
    Table t;
    for (std::string& name : records.front()) t.columns.push_back(Column{std::move(name), 'C', 0, 0});
    t.head = std::move(kept.front());
    for (size_t r = 1; r < records.size(); ++r) {
      // A line short of fields ends with empty ones, as the file would write them.
      for (size_t k = records[r].size(); k < t.columns.size(); ++k) keepCell(kept[r], {});
      records[r].resize(t.columns.size());
      t.rows.push_back(std::move(records[r]));
      t.kept.push_back(KeptRow{std::move(kept[r]), {}});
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
    std::string out;
    const std::vector<std::string_view> head = keptCells(t.head);
    for (size_t i = 0; i < t.columns.size(); ++i) {
      if (i) out += ',';
      out += head.size() == t.columns.size() ? std::string(head[i]) : quoted(t.columns[i].name);
    }
    out += "\r\n";
    for (size_t r = 0; r < t.rows.size(); ++r) {
      const auto& row = t.rows[r];
      const std::vector<KeptCell> kept = keptRow(t, r);
      for (size_t i = 0; i < t.columns.size(); ++i) {
        const Column& c = t.columns[i];
        if (i) out += ',';
        const std::string where = "field " + c.name + " in row " + std::to_string(r + 1);
        if (kept[i].asRead()) {
          refuseZero(kept[i].bytes, where);
          out += kept[i].bytes;
          continue;
        }
        std::string v = i < row.size() ? row[i] : std::string();
        refuseZero(v, where);
        if (c.type == 'N' && c.decimals > 0) v = fixedText(v, c.decimals);
        double number;
        // A number column's number bare, an empty value empty, and so a value given to a field that
        // was bare; anything else is a quoted text.
        const bool wasBare = kept[i].kept && (kept[i].bytes.empty() || kept[i].bytes[0] != '"');
        const bool bare = (c.type == 'N' || wasBare) && (v.empty() || parseNumber(v, number));
        out += bare ? v : quoted(v);
      }
      out += "\r\n";
    }
    writeWhole(path, out);
  }
};

}  // namespace

std::shared_ptr<Driver> makeTextDriver() { return std::make_shared<TextDriver>(); }

}  // namespace dao
