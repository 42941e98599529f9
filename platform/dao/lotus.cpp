// Lotus worksheet files: records of a 16-bit type and a 16-bit length. A table is a header row of
// field names over rows of cells. In a .wk1 file (BOF version 0x0404 to 0x0406) the tables lie side
// by side on the one sheet, each a named range (NAME record: 16-byte name, then start and end
// column and row); in a .wk3 file (BOF version 0x1000) each table is a sheet of its own, named in
// a sheet-name format record (0x1B, subtype 0x36B0), its header in the first row. Cells are
// written as left-aligned labels, numbers of numeric fields as numbers; a column whose cells are
// all numbers reads back as a number column. Only named tables are read: the cells of an ordinary
// worksheet are no table of this driver. A table holds the rows of its range that hold cells, so
// reading costs what the file holds (grid.cpp). A .wk3 file's texts are in the format's multi-byte
// set (a character of code page 850 as its byte, any other as group 0x14 and its UTF-16 code, big
// end first; a control byte but tab, line feed and carriage return as group 0x0F and its code plus
// 0x20), so other programs read its letters right and every byte of a text comes back; a .wk1
// file's are Windows-1252. Numbers are read as the shortest text that gives back every bit of them.
// A file read is written back changed only where its tables were: the records of cells edited, of
// rows deleted (their cells in the table's columns) and of rows added (below the table's last row;
// a .wk1 range grows over them, refused where it would take in cells below it); every other record
// stays as it was (cells beside a range, other sheets, formulas, widths, every number's bits). A cell
// given a new value is a number where it was one (or its column is a number column) and the value
// is one; a letter a .wk3 text cannot hold (a byte Windows-1252 leaves undefined) is refused, naming
// the field and the row. A table written anew has each cell nobody edited as its record.
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "internal.h"

namespace dao {
namespace {

constexpr size_t kMaxLabel = 239;  // a label's text, after its prefix character
constexpr uint32_t kRows = 8192, kColumns = 256;

// The multi-byte set of .wk3 texts: bytes below 0x80 are ASCII, bytes from 0x80 characters of code
// page 850 (the default group); a group byte before a character names its code page (0x01 850,
// 0x14 UTF-16 in the next two bytes; the other single-byte groups by their pages).
const char* groupPage(unsigned char group) {
  switch (group) {
    case 0x01: return "CP850";
    case 0x02: return "CP851";
    case 0x03: return "CP1255";
    case 0x04: return "CP1256";
    case 0x05: return "CP1251";
    case 0x06: return "CP852";
    case 0x08: return "CP1254";
    case 0x0B: return "CP874";
    default: return nullptr;
  }
}

std::string fromMultiByte(const std::string& bytes) {
  const char32_t* cp850 = codePage("CP850");
  std::string out;
  // A character 1252 lacks is "?".
  auto put = [&](char32_t c) {
    int b = c < 0x80 ? static_cast<int>(c) : cp1252Of(c);
    out += b < 0 ? '?' : static_cast<char>(b);
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char b = bytes[i];
    if (b >= 0x80) {
      put(cp850 ? cp850[b] : b);
    } else if (b == 0x14 && i + 2 < bytes.size()) {
      put((char32_t(static_cast<unsigned char>(bytes[i + 1])) << 8) | static_cast<unsigned char>(bytes[i + 2]));
      i += 2;
    } else if (b == 0x0F && i + 1 < bytes.size()) {
      // The control group: a C0 control (NUL too) as its code plus 0x20, a C1 control as itself.
      const unsigned char c = static_cast<unsigned char>(bytes[++i]);
      put(c < 0x80 ? static_cast<char32_t>(c >= 0x20 ? c - 0x20 : c) : static_cast<char32_t>(c));
    } else if (b >= 0x10 && b <= 0x13 && i + 2 < bytes.size()) {
      out += '?';  // a double-byte character of an East Asian group
      i += 2;
    } else if (const char* page = b < 0x20 && i + 1 < bytes.size() ? groupPage(b) : nullptr) {
      const char32_t* table = codePage(page);
      const char32_t c = table ? table[static_cast<unsigned char>(bytes[++i])] : 0;
      if (c) put(c);
      else out += '?';
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

// `lacking`, where given, gets the place of the first byte whose character the set lacks (a byte
// Windows-1252 leaves undefined), written "?"; npos when there is none.
std::string toMultiByte(const std::string& text, size_t* lacking = nullptr) {
  const char32_t* cp850 = codePage("CP850");
  std::map<char32_t, unsigned char> bytes850;
  std::string out;
  if (lacking) *lacking = std::string::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    // A byte below 0x20 would begin a group: the other controls than tab, line feed and carriage
    // return (NUL too, which would end the label) go in the control group, so each reads back.
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') {
      out += '\x0F';
      out += static_cast<char>(b + 0x20);
      continue;
    }
    if (b < 0x80) {
      out += static_cast<char>(b);
      continue;
    }
    char32_t c = unicodeOf(b);
    if (cp850 && bytes850.empty())
      for (int k = 0x80; k < 0x100; ++k) bytes850.emplace(cp850[k], static_cast<unsigned char>(k));
    auto at = bytes850.find(c);
    if (at != bytes850.end()) {
      out += static_cast<char>(at->second);
    } else if (c < 0x100) {
      out += '?';  // a byte 1252 leaves undefined
      if (lacking && *lacking == std::string::npos) *lacking = i;
    } else {
      out += '\x14';
      out += static_cast<char>(c >> 8);
      out += static_cast<char>(c & 0xFF);
    }
  }
  return out;
}

double fromExtended(const std::string& b, size_t at) {
  uint64_t mantissa = static_cast<uint64_t>(u32at(b, at)) | (static_cast<uint64_t>(u32at(b, at + 4)) << 32);
  uint32_t se = u16at(b, at + 8);
  int e = static_cast<int>(se & 0x7FFF);
  if (e == 0x7FFF) return NAN;
  if (mantissa == 0) return 0;
  double v = std::ldexp(static_cast<double>(mantissa), e - 16383 - 63);
  return (se & 0x8000) ? -v : v;
}

void putExtended(std::string& out, double v) {
  if (v == 0) {
    put32(out, 0);
    put32(out, 0);
    put16(out, 0);
    return;
  }
  int e = 0;
  double m = std::frexp(std::fabs(v), &e);  // m in [0.5, 1)
  uint64_t mantissa = static_cast<uint64_t>(std::ldexp(m, 64));
  put32(out, static_cast<uint32_t>(mantissa));
  put32(out, static_cast<uint32_t>(mantissa >> 32));
  put16(out, static_cast<uint32_t>(e - 1 + 16383) | (v < 0 ? 0x8000u : 0u));
}

// A text up to its terminating zero (or the record's end).
std::string zeroText(const std::string& b, size_t from, size_t end) {
  size_t stop = from;
  while (stop < end && b[stop] != '\0') ++stop;
  return b.substr(from, stop - from);
}

// A label's text without its alignment prefix.
std::string labelText(const std::string& b, size_t from, size_t end) {
  std::string t = zeroText(b, from, end);
  if (!t.empty() && std::strchr("'\"^\\|", t[0])) t.erase(0, 1);
  return t;
}

// A value as a message shows it: each control byte as \xNN.
std::string printable(const std::string& v) {
  std::string out;
  for (unsigned char c : v) {
    if (c >= 0x20) {
      out += static_cast<char>(c);
      continue;
    }
    static const char digits[] = "0123456789ABCDEF";
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

void record(std::string& out, uint32_t type, const std::string& body) {
  put16(out, type);
  put16(out, static_cast<uint32_t>(body.size()));
  out += body;
}

class LotusDriver : public Driver {
 public:
  explicit LotusDriver(int version) : version_(version) {}
  bool folder() const override { return false; }
  std::vector<std::string> extensions() const override { return {version_ == 1 ? "wk1" : "wk3"}; }
  size_t maxTables() const override { return version_ == 1 ? 0 : 256; }
  size_t maxNameLength() const override { return version_ == 1 ? 15 : 0; }
  size_t maxRows() const override { return kRows; }

  std::vector<Table> read(const std::string& path) const override {
    const std::string b = readWhole(path);
    const Refuse bad{path};
    if (b.size() < 6 || u16at(b, 0) != 0 || u16at(b, 2) < 2) bad("no beginning-of-file record");
    uint32_t fileVersion = u16at(b, 4);
    bool wk1 = fileVersion >= 0x0404 && fileVersion <= 0x0406;
    if (version_ == 1 ? !wk1 : fileVersion != 0x1000) bad("file version " + std::to_string(fileVersion));
    Contents file;
    size_t at = 0;
    bool ended = false;
    while (at + 4 <= b.size()) {
      uint32_t type = u16at(b, at), len = u16at(b, at + 2);
      size_t body = at + 4, end = body + len;
      if (end > b.size()) bad("a record runs past the end of the file");
      at = end;
      if (type == 0x01) {
        ended = true;
        break;
      }
      const Record r{b, type, body, end};
      if (wk1) wk1Record(r, file, bad);
      else wk3Record(r, file, bad);
    }
    if (!ended) bad("no end-of-file record");
    // A worksheet holds 8192 rows: cells below them are none of a table's.
    for (auto& [sheet, g] : file.cells) g.erase(g.lower_bound({kRows, 0}), g.end());
    for (auto& [sheet, g] : file.forms) g.erase(g.lower_bound({kRows, 0}), g.end());
    if (!wk1) nameSheets(file);
    return tablesOf(file, wk1, b, bad);
  }

  void write(const std::string& path, const std::vector<const Table*>& tables) const override {
    for (const Table* t : tables) {
      if (t->rows.size() + 1 > kRows) fail(kErrFieldTooSmall, "A worksheet holds at most 8192 rows; table " + t->name + " has more.");
      if (version_ == 1 && t->name.size() > 15)
        fail(kErrInvalidName, "'" + t->name + "' is too long for a worksheet range name (15 characters).");
    }
    if (version_ != 1 && tables.size() > 256) fail(kErrFieldTooSmall, "A worksheet file holds at most 256 sheets.");
    // A file read is changed only where its tables were edited.
    const std::vector<std::string_view> first = tables.empty() ? std::vector<std::string_view>() : keptCells(tables[0]->rest);
    if (first.size() == 3) {
      writeWhole(path, patched(std::string(first[2]), tables));
      return;
    }
    std::string out;
    uint32_t maxRow = 0, maxCol = 0, nextCol = 0;
    std::vector<uint32_t> starts;
    for (const Table* t : tables) {
      uint32_t start = version_ == 1 ? nextCol : 0;
      uint32_t width = static_cast<uint32_t>(std::max<size_t>(t->columns.size(), 1));
      if (start + width > kColumns) fail(kErrFieldTooSmall, "A worksheet holds at most 256 columns.");
      starts.push_back(start);
      nextCol = start + width + 1;
      maxCol = std::max(maxCol, start + width - 1);
      maxRow = std::max(maxRow, static_cast<uint32_t>(t->rows.size()));
    }
    std::string bof;
    if (version_ == 1) {
      put16(bof, 0x0406);
      record(out, 0x00, bof);
      std::string range;
      put16(range, 0);
      put16(range, 0);
      put16(range, maxCol);
      put16(range, maxRow);
      record(out, 0x06, range);
    } else {
      put16(bof, 0x1000);
      put16(bof, 0x0004);
      put32(bof, 0);
      put16(bof, maxRow);
      put8(bof, static_cast<uint32_t>(tables.size() ? tables.size() - 1 : 0));
      put8(bof, maxCol);
      put16(bof, 0);
      put16(bof, 0);
      put8(bof, 1);
      put8(bof, 2);
      put32(bof, 0);
      put32(bof, 0);
      record(out, 0x00, bof);
      for (size_t s = 0; s < tables.size(); ++s) out += sheetName(static_cast<uint32_t>(s), tables[s]->name);
    }
    for (size_t s = 0; s < tables.size(); ++s) {
      const Table& t = *tables[s];
      uint32_t sheet = version_ == 1 ? 0 : static_cast<uint32_t>(s);
      const std::vector<std::string_view> head = keptCells(t.head);
      for (size_t c = 0; c < t.columns.size(); ++c) {
        const uint32_t col = starts[s] + static_cast<uint32_t>(c);
        const std::string kept = head.size() == t.columns.size() ? keptRecord(sheet, 0, col, head[c]) : std::string();
        out += kept.empty() ? cellRecord(sheet, 0, col, t.columns[c].name, false, 0xFF, headerOf(t, c)) : kept;
      }
      for (size_t r = 0; r < t.rows.size(); ++r) {
        const uint32_t row = static_cast<uint32_t>(r + 1);
        for (size_t c = 0; c < t.columns.size() && c < t.rows[r].size(); ++c)
          out += rowCell(t, r, c, sheet, row, starts[s] + static_cast<uint32_t>(c));
      }
    }
    if (version_ == 1)
      for (size_t s = 0; s < tables.size(); ++s)
        out += rangeName(tables[s]->name, starts[s], 0, starts[s] + static_cast<uint32_t>(std::max<size_t>(tables[s]->columns.size(), 1)) - 1,
                         static_cast<uint32_t>(tables[s]->rows.size()));
    record(out, 0x01, {});
    writeWhole(path, out);
  }

 private:
  // A .wk3 sheet-name record.
  static std::string sheetName(uint32_t sheet, const std::string& name) {
    std::string body, out;
    put16(body, 0x36B0);
    put16(body, sheet);
    body += toMultiByte(name);
    put8(body, 0);
    record(out, 0x1B, body);
    return out;
  }
  // A .wk1 named range.
  static std::string rangeName(const std::string& name, uint32_t c0, uint32_t r0, uint32_t c1, uint32_t r1) {
    std::string body = name, out;
    body.resize(16, '\0');
    put16(body, c0);
    put16(body, r0);
    put16(body, c1);
    put16(body, r1);
    record(out, 0x0B, body);
    return out;
  }
  static std::string headerOf(const Table& t, size_t c) { return "the header of field " + t.columns[c].name; }

  // A cell's place (after a .wk1 cell's format byte: 0xFF, the worksheet's default format).
  void cellHead(std::string& body, uint32_t sheet, uint32_t row, uint32_t col, uint32_t format = 0xFF) const {
    if (version_ == 1) {
      put8(body, format);
      put16(body, col);
      put16(body, row);
    } else {
      put16(body, row);
      put8(body, sheet);
      put8(body, col);
    }
  }
  // A kept cell's record as it was read, at its place now; "" for "" (no cell).
  std::string keptRecord(uint32_t sheet, uint32_t row, uint32_t col, std::string_view form) const {
    const size_t place = version_ == 1 ? 3 : 2;
    if (form.size() < place) return {};
    std::string body, out;
    cellHead(body, sheet, row, col, version_ == 1 ? u8at(form, 2) : 0);
    body += form.substr(place);
    record(out, u16at(form, 0), body);
    return out;
  }
  // The record of a cell given value `v`: a number where `numeric` and the value is one, else a
  // left-aligned label (an empty value an empty label, so a row of empty values keeps its place).
  // A label too long, or holding what the file's texts cannot, is refused naming `where`.
  std::string cellRecord(uint32_t sheet, uint32_t row, uint32_t col, const std::string& v, bool numeric, uint32_t format,
                         const std::string& where) const {
    std::string body, out;
    cellHead(body, sheet, row, col, format);
    double d;
    if (numeric && parseNumber(v, d)) {
      if (version_ == 1) {
        char raw[8];
        std::memcpy(raw, &d, 8);
        body.append(raw, 8);
        record(out, 0x0E, body);
      } else {
        putExtended(body, d);
        record(out, 0x17, body);
      }
      return out;
    }
    size_t lacking = std::string::npos;
    const std::string label = version_ == 1 ? v : toMultiByte(v, &lacking);
    if (lacking != std::string::npos)
      fail(kErrFieldTooSmall, "The text of " + where + " holds a letter that a .wk3 worksheet cannot hold (byte " +
                                  printable(v.substr(lacking, 1)) + "): '" + printable(v.substr(0, 40)) + "'.");
    // A .wk1 label ends at its first zero byte, which a .wk3 label writes in its control group.
    if (label.find('\0') != std::string::npos)
      fail(kErrFieldTooSmall, "A cell of a .wk1 worksheet cannot hold a zero byte: '" + printable(v.substr(0, 40)) + "'.");
    if (label.size() > kMaxLabel)
      fail(kErrFieldTooSmall, "A worksheet cell holds at most " + std::to_string(kMaxLabel) + " bytes" +
                                  (version_ == 1 ? "" : " (a letter outside code page 850 takes 3, a control 2)") +
                                  ": '" + printable(v.substr(0, 40)) + "...'.");
    body += '\'';
    body += label;
    put8(body, 0);
    record(out, version_ == 1 ? 0x0F : 0x16, body);
    return out;
  }
  // Cell `c` of row `r` of a table at its place: as read where nobody edited it; else none for an
  // empty value given since, and a number where it held one (or its column is a number column).
  std::string rowCell(const Table& t, size_t r, size_t c, uint32_t sheet, uint32_t row, uint32_t col) const {
    const std::vector<KeptCell> kept = keptRow(t, r);
    const KeptCell& k = kept[c];
    if (k.asRead()) return keptRecord(sheet, row, col, k.bytes);
    const std::string& v = c < t.rows[r].size() ? t.rows[r][c] : std::string();
    if (k.kept && v.empty()) return {};
    const uint32_t type = k.bytes.size() >= 2 ? u16at(k.bytes, 0) : 0;
    const bool wasNumber = type != 0 && type != 0x0F && type != 0x16;
    const uint32_t format = version_ == 1 && k.bytes.size() >= 3 ? u8at(k.bytes, 2) : 0xFF;
    return cellRecord(sheet, row, col, v, t.columns[c].type == 'N' || wasNumber, format,
                      "field " + t.columns[c].name + " in row " + std::to_string(r + 1));
  }

  // Whether a record is a cell of the version, and its place.
  bool cellAt(std::string_view b, size_t at, uint32_t& sheet, uint32_t& row, uint32_t& col) const {
    const uint32_t type = u16at(b, at), len = u16at(b, at + 2);
    const size_t body = at + 4;
    if (version_ == 1) {
      if (len < 5 || !(type == 0x0C || type == 0x0D || type == 0x0E || type == 0x0F || type == 0x10 || type == 0x33)) return false;
      sheet = 0;
      col = u16at(b, body + 1);
      row = u16at(b, body + 3);
      return true;
    }
    if (len < 4 || !((type >= 0x16 && type <= 0x19) || type == 0x25 || type == 0x27)) return false;
    row = u16at(b, body);
    sheet = u8at(b, body + 2);
    col = u8at(b, body + 3);
    return true;
  }

  // The file read, changed only where its tables were: cells edited, rows deleted (their cells in
  // the table's columns) and added (below the table's last row), tables added (a sheet or a range of
  // their own); every other record as it was, the file's extent and a range grown to hold its rows.
  std::string patched(const std::string& b, const std::vector<const Table*>& tables) const {
    using Place = std::tuple<uint32_t, uint32_t, uint32_t>;
    // The cells there are, and the records: each record's start, up to the end-of-file record.
    std::set<Place> cells;
    std::vector<size_t> starts;
    uint32_t sheets = 0, lastCol = 0;
    size_t eof = b.size();
    for (size_t at = 0; at + 4 <= b.size(); at += 4 + u16at(b, at + 2)) {
      if (at + 4 + u16at(b, at + 2) > b.size()) break;
      starts.push_back(at);
      if (u16at(b, at) == 0x01) {
        eof = at;
        break;
      }
      uint32_t sheet, row, col;
      if (cellAt(b, at, sheet, row, col)) {
        cells.insert({sheet, row, col});
        sheets = std::max(sheets, sheet + 1);
        lastCol = std::max(lastCol, col);
      } else if (version_ != 1 && u16at(b, at) == 0x1B && u16at(b, at + 2) >= 4 && u16at(b, at + 4) == 0x36B0) {
        sheets = std::max(sheets, u16at(b, at + 6) + 1);
      }
    }
    std::map<Place, std::string> changes;  // a cell's new record; "" removes it
    std::map<size_t, std::string> ranges;  // a grown range's record, by the start of the old
    std::string names;                     // of tables added
    uint32_t maxRow = 0, maxCol = 0, nextCol = lastCol + 2;
    for (const Table* table : tables) {
      const Table& t = *table;
      const std::vector<std::string_view> rest = keptCells(t.rest);
      const uint32_t cols = static_cast<uint32_t>(t.columns.size());
      if (rest.size() < 2 || rest[0].size() != 20) {
        // A table added: a sheet of its own, or a range beside the rest.
        const uint32_t sheet = version_ == 1 ? 0 : sheets++, c0 = version_ == 1 ? nextCol : 0;
        const uint32_t width = std::max<uint32_t>(cols, 1);
        if (c0 + width > kColumns) fail(kErrFieldTooSmall, "A worksheet holds at most 256 columns.");
        if (sheet >= 256) fail(kErrFieldTooSmall, "A worksheet file holds at most 256 sheets.");
        nextCol = c0 + width + 1;
        for (uint32_t c = 0; c < cols; ++c)
          changes[{sheet, 0, c0 + c}] = cellRecord(sheet, 0, c0 + c, t.columns[c].name, false, 0xFF, headerOf(t, c));
        for (size_t r = 0; r < t.rows.size(); ++r)
          for (uint32_t c = 0; c < cols && c < t.rows[r].size(); ++c)
            changes[{sheet, static_cast<uint32_t>(r + 1), c0 + c}] = rowCell(t, r, c, sheet, static_cast<uint32_t>(r + 1), c0 + c);
        names += version_ == 1 ? rangeName(t.name, c0, 0, c0 + width - 1, static_cast<uint32_t>(t.rows.size())) : sheetName(sheet, t.name);
        maxRow = std::max(maxRow, static_cast<uint32_t>(t.rows.size()));
        maxCol = std::max(maxCol, c0 + width - 1);
        continue;
      }
      const uint32_t sheet = u32at(rest[0], 0), c0 = u32at(rest[0], 4), r0 = u32at(rest[0], 8), r1 = u32at(rest[0], 12);
      const uint32_t nameAt = u32at(rest[0], 16);
      const RowPlaces places = rowPlaces(t, rest[1], r0 + 1);
      uint32_t last = r0;
      for (size_t r = 0; r < t.rows.size(); ++r) {
        const bool wasRead = r < t.kept.size() && t.kept[r].extra.size() == 4;
        const uint32_t row = places.rows[r];
        if (row >= kRows) fail(kErrFieldTooSmall, "A worksheet holds at most 8192 rows; table " + t.name + " has more.");
        last = std::max(last, row);
        const std::vector<KeptCell> k = keptRow(t, r);
        for (uint32_t c = 0; c < cols && c < t.rows[r].size(); ++c)
          if (!wasRead || k[c].edited) changes[{sheet, row, c0 + c}] = rowCell(t, r, c, sheet, row, c0 + c);
      }
      // A row deleted takes its cells in the table's columns with it.
      for (uint32_t row : places.gone)
        for (uint32_t c = 0; c < cols; ++c) changes[{sheet, row, c0 + c}];
      for (size_t i = 0; i + 4 <= rest[1].size(); i += 4) last = std::max(last, u32at(rest[1], i));
      if (version_ == 1 && last > r1) {
        // The range grows over the rows added; cells of other tables or notes below it would join it.
        for (auto it = cells.lower_bound({0, r1 + 1, 0}); it != cells.end() && std::get<1>(*it) <= last; ++it)
          if (std::get<2>(*it) >= c0 && std::get<2>(*it) < c0 + cols)
            fail(kErrCannotOpen, "Rows cannot be added to range " + t.name + ": the cell in column " +
                                     std::to_string(std::get<2>(*it) + 1) + ", row " + std::to_string(std::get<1>(*it) + 1) +
                                     " below it would become part of the table.");
        if (nameAt + 28 <= b.size() && u16at(b, nameAt) == 0x0B)
          ranges[nameAt] = rangeName(std::string(b, nameAt + 4, 16), c0, r0, u16at(b, nameAt + 24), last);
      }
      maxRow = std::max(maxRow, last);
      maxCol = std::max(maxCol, c0 + std::max<uint32_t>(cols, 1) - 1);
    }
    std::string out;
    out.reserve(b.size() + names.size());
    std::set<Place> done;
    for (size_t at : starts) {
      const size_t end = at + 4 + u16at(b, at + 2);
      const uint32_t type = u16at(b, at);
      uint32_t sheet, row, col;
      if (at == eof) {
        // Cells given to places that held none, and the names of tables added, before the end.
        for (const auto& [place, rec] : changes)
          if (!done.count(place)) out += rec;
        out += names;
        out.append(b, at, std::string::npos);  // the end, and whatever follows it
        return out;
      }
      if (cellAt(b, at, sheet, row, col) && changes.count({sheet, row, col})) {
        // The first record of an edited place gives way to its new one, any later one goes.
        if (done.insert({sheet, row, col}).second) out += changes[{sheet, row, col}];
        continue;
      }
      if (ranges.count(at)) {
        out += ranges[at];
        continue;
      }
      std::string rec(b, at, end - at);
      if (version_ == 1 && type == 0x06 && rec.size() >= 12) {
        // The sheet's extent holds every cell.
        put16at(rec, 8, std::max(u16at(rec, 8), maxCol));
        put16at(rec, 10, std::max(u16at(rec, 10), maxRow));
      } else if (version_ != 1 && type == 0x00 && rec.size() >= 16) {
        put16at(rec, 12, std::max(u16at(rec, 12), maxRow));
        rec[14] = static_cast<char>(std::max(u8at(rec, 14), sheets ? sheets - 1 : 0));
        rec[15] = static_cast<char>(std::max(u8at(rec, 15), std::min<uint32_t>(maxCol, 255)));
      }
      out += rec;
    }
    // No end-of-file record (the reader refuses such a file): nothing to keep in order.
    fail(kErrCannotOpen, "The worksheet file has no end-of-file record.");
  }

  // What a file's records hold, before its tables are made of them.
  struct Named {
    std::string name;
    uint32_t sheet, c0, r0, c1, r1;
    uint32_t at = UINT32_MAX;  // where a .wk1 range's record starts
  };
  struct Contents {
    std::map<uint32_t, Grid> cells;  // per sheet
    // Per sheet, each cell as kept: its record type and its record after the cell's place (a .wk1
    // cell's format byte first); a formula's as a number.
    std::map<uint32_t, Grid> forms;
    std::vector<Named> names;
    std::map<uint32_t, std::string> sheetNames;
    std::set<std::tuple<uint32_t, uint32_t, uint32_t>> numbers;  // the cells that hold numbers
  };
  // One record: its type and the bounds of its body in the file's bytes.
  struct Record {
    const std::string& b;
    uint32_t type;
    size_t body, end;
    size_t size() const { return end - body; }
  };
  // The refusal of a file this driver does not read, naming it and why.
  struct Refuse {
    const std::string& path;
    [[noreturn]] void operator()(const std::string& why) const {
      fail(kErrUnrecognizedFormat, "'" + path + "' is not a worksheet this driver reads: " + why + ".");
    }
  };

  // A record of a .wk1 file: cells (labels, integers, numbers, formula results) and named ranges.
  static void wk1Record(const Record& r, Contents& file, const Refuse& bad) {
    const std::string& b = r.b;
    const uint32_t type = r.type;
    const size_t len = r.size(), body = r.body, end = r.end;
    if (len < 5 && (type == 0x0D || type == 0x0E || type == 0x0F || type == 0x10 || type == 0x33)) bad("a short cell");
    uint32_t col = len >= 5 ? u16at(b, body + 1) : 0, row = len >= 5 ? u16at(b, body + 3) : 0;
    auto keep = [&](uint32_t as, std::string_view rest) {
      std::string& form = file.forms[0][{row, col}];
      form.clear();
      put16(form, as);
      form += b[body];
      form += rest;
    };
    switch (type) {
      case 0x0F:
        file.cells[0][{row, col}] = labelText(b, body + 5, end);
        keep(0x0F, std::string_view(b).substr(body + 5, end - body - 5));
        break;
      case 0x33:
        file.cells[0][{row, col}] = labelText(b, body + 5, end);
        keep(0x0F, "'" + zeroText(b, body + 5, end) + std::string(1, '\0'));
        break;
      case 0x0D:
        if (len < 7) bad("a short cell");
        file.cells[0][{row, col}] = exactNumberText(static_cast<int16_t>(u16at(b, body + 5)));
        keep(0x0D, std::string_view(b).substr(body + 5, 2));
        break;
      case 0x0E: case 0x10: {
        if (len < 13) bad("a short cell");
        double v;
        std::memcpy(&v, b.data() + body + 5, 8);  // IEEE little-endian, as this machine's
        file.cells[0][{row, col}] = exactNumberText(v);
        keep(0x0E, std::string_view(b).substr(body + 5, 8));
        break;
      }
      case 0x0B:
        if (len < 24) bad("a short name");
        file.names.push_back({labelText(b, body, body + 16), 0, u16at(b, body + 16), u16at(b, body + 18),
                              u16at(b, body + 20), u16at(b, body + 22), static_cast<uint32_t>(body - 4)});
        break;
      default: break;
    }
    if (type == 0x0D || type == 0x0E || type == 0x10) file.numbers.insert({0, row, col});
    else if (type == 0x0F || type == 0x33) file.numbers.erase({0, row, col});
  }

  // A record of a .wk3 file: cells of any sheet (labels, numbers of four encodings, formula
  // results) and sheet names.
  static void wk3Record(const Record& r, Contents& file, const Refuse& bad) {
    const std::string& b = r.b;
    const uint32_t type = r.type;
    const size_t len = r.size(), body = r.body, end = r.end;
    if ((type >= 0x16 && type <= 0x19) || type == 0x25 || type == 0x27) {
      if (len < 4) bad("a short cell");
      uint32_t row = u16at(b, body), sheet = u8at(b, body + 2), col = u8at(b, body + 3);
      auto need = [&](size_t n) {
        if (len < n) bad("a short cell");
      };
      std::string& cell = file.cells[sheet][{row, col}];
      std::string& form = file.forms[sheet][{row, col}];
      auto keep = [&](uint32_t as, size_t bytes) {
        form.clear();
        put16(form, as);
        form.append(b, body + 4, bytes);
      };
      switch (type) {
        case 0x16:
          cell = fromMultiByte(labelText(b, body + 4, end));
          keep(0x16, len - 4);
          break;
        case 0x17: case 0x19: need(14); cell = exactNumberText(fromExtended(b, body + 4)); keep(0x17, 10); break;
        case 0x18: {
          need(6);
          int32_t raw = static_cast<int16_t>(u16at(b, body + 4));
          static const double scale[] = {5000, 500, 0.05, 0.005, 0.0005, 0.00005, 0.0625, 0.015625};
          double v = (raw & 1) ? (raw >> 4) * scale[(raw >> 1) & 7] : (raw >> 1);
          cell = exactNumberText(v);
          keep(0x18, 2);
          break;
        }
        case 0x25: need(8); cell = exactNumberText(static_cast<int32_t>(u32at(b, body + 4)) >> 6); keep(0x25, 4); break;
        case 0x27: {
          need(12);
          double v;
          std::memcpy(&v, b.data() + body + 4, 8);
          cell = exactNumberText(v);
          keep(0x27, 8);
          break;
        }
      }
      if (type == 0x16) file.numbers.erase({sheet, row, col});
      else file.numbers.insert({sheet, row, col});
    } else if (type == 0x1B && len >= 4 && u16at(b, body) == 0x36B0) {
      // A sheet name has no alignment prefix: "'" may begin the name itself.
      file.sheetNames[u16at(b, body + 2)] = fromMultiByte(zeroText(b, body + 4, end));
    }
  }

  // A .wk3 file's tables are its named sheets that hold cells, each from its first cell to its last.
  static void nameSheets(Contents& file) {
    for (const auto& [sheet, name] : file.sheetNames) {
      auto it = file.cells.find(sheet);
      if (it == file.cells.end() || it->second.empty()) continue;
      const Grid& g = it->second;
      uint32_t lastCol = 0;
      for (const auto& [key, v] : g) lastCol = std::max(lastCol, key.second);
      file.names.push_back({name, sheet, 0, 0, lastCol, g.rbegin()->first.first});
    }
  }

  // The table of each named range: its header row, the rows below that hold cells, and a number
  // column where every cell below the header holds a number. Ranges that cover the same cells many
  // times over, or rows of a few cells far apart, would cost far more than the file holds: such a
  // file is refused.
  static std::vector<Table> tablesOf(Contents& file, bool wk1, const std::string& bytes, const Refuse& bad) {
    static const Grid none;
    auto sheetCells = [&](uint32_t sheet) -> const Grid& {
      auto it = file.cells.find(sheet);
      return it == file.cells.end() ? none : it->second;
    };
    auto sheetForms = [&](uint32_t sheet) -> const Grid& {
      auto it = file.forms.find(sheet);
      return it == file.forms.end() ? none : it->second;
    };
    size_t work = 0, keptWork = 0;  // what is kept of the cells costs what their texts cost: counted apart
    const size_t budget = gridBudget(bytes.size());
    std::vector<Table> tables;
    for (Named& n : file.names) {
      if (n.c1 < n.c0 || n.r1 < n.r0 || n.c1 - n.c0 >= kColumns || n.r0 >= kRows) continue;
      n.r1 = std::min(n.r1, kRows - 1);
      const Grid& g = sheetCells(n.sheet);
      Table t;
      t.name = n.name;
      const Grid& forms = sheetForms(n.sheet);
      std::vector<std::vector<std::string>> head = gridRows(g, n.r0, n.r0, n.c0, n.c1, work, budget);
      const std::vector<std::string> header = head.empty() ? std::vector<std::string>() : std::move(head[0]);
      head = gridRows(forms, n.r0, n.r0, n.c0, n.c1, keptWork, 8 * budget);
      const std::vector<std::string> headForms = head.empty() ? std::vector<std::string>() : std::move(head[0]);
      // A sheet's table ends at its first empty header cell; a named range spans its columns.
      const uint32_t cols = n.c1 - n.c0 + 1;
      for (uint32_t c = 0; c < cols; ++c) {
        std::string h = c < header.size() ? header[c] : std::string();
        if (h.empty()) {
          if (!wk1) break;
          h = std::string("F").append(std::to_string(c + 1));
        }
        t.columns.push_back(Column{h, 'C', 0, 0});
        keepCell(t.head, c < headForms.size() ? headForms[c] : std::string());
        ++work;
      }
      // Where the table lies, and each row's place, so that the file is changed only where the
      // table is; the file itself goes with the first table.
      std::string place, places;
      for (uint32_t v : {n.sheet, n.c0, n.r0, n.r1, n.at}) put32(place, v);
      if (n.r1 > n.r0 && !t.columns.empty()) {
        const uint32_t last = n.c0 + static_cast<uint32_t>(t.columns.size()) - 1;
        t.rows = gridRows(g, n.r0 + 1, n.r1, n.c0, last, work, budget);
        std::vector<uint32_t> rows;
        for (std::vector<std::string>& row : gridRows(forms, n.r0 + 1, n.r1, n.c0, last, keptWork, 8 * budget, &rows)) {
          KeptRow& kept = t.kept.emplace_back();
          row.resize(t.columns.size());  // no cell after its last one
          keptWork += row.size();
          if (keptWork > 8 * budget) break;  // a range over the same cells again and again
          for (const std::string& form : row) keepCell(kept.cells, form);
          put32(kept.extra, rows[t.kept.size() - 1]);
          put32(places, rows[t.kept.size() - 1]);
        }
        // A column whose cells are all numbers is a number column.
        std::vector<int> kinds(t.columns.size(), 0);  // 1: numbers seen, -1: a text seen
        for (auto it = g.lower_bound({n.r0 + 1, 0}); it != g.end() && it->first.first <= n.r1 && work <= budget; ++it) {
          ++work;
          const uint32_t c = it->first.second;
          if (c < n.c0 || c > last) continue;
          int& kind = kinds[c - n.c0];
          if (file.numbers.count({n.sheet, it->first.first, c})) kind = kind < 0 ? -1 : 1;
          else if (!it->second.empty()) kind = -1;
        }
        for (size_t c = 0; c < kinds.size(); ++c)
          if (kinds[c] > 0) t.columns[c].type = 'N';
      }
      if (work > budget || keptWork > 8 * budget) bad("its named ranges cost far more than the cells it holds");
      keepCell(t.rest, place);
      keepCell(t.rest, places);
      if (tables.empty()) keepCell(t.rest, bytes);
      tables.push_back(std::move(t));
    }
    return tables;
  }

  int version_;
};

}  // namespace

std::shared_ptr<Driver> makeLotusDriver(int version) { return std::make_shared<LotusDriver>(version); }

}  // namespace dao
