// The dBase and FoxPro table files: a 32-byte header, 32-byte field descriptors ended by 0x0D, then
// fixed-length records, each with its deletion flag, and 0x1A at the end. Every driver reads the
// version bytes it knows: dBase III 0x03, and 0x83 with its memo file; dBase IV also 0x04; dBase
// 5.0 also 0x05; FoxPro 2.x 0x03 and 0x83. A new table is written 0x03 (a table without memo fields), with the
// language byte of code page 1252 of their kind (dBase's ANSI driver 0x57, FoxPro's Windows mark
// 0x03), so readers know the texts' code page; a file read says its own, and its texts are
// converted from it (a file without a mark is taken as 1252). Numbers are written right-aligned with
// exactly the field's decimals; one with more (-2.5 in an N(6,0) field of a table from elsewhere)
// keeps its text, never rounded, and one too long for its field is refused. The record count is
// written with the header once every record is there.
//
// A table read from a file is written back in that file's own form: its header and field
// descriptors as they were (with the date of this change, the new record count, and no longer
// claiming an index file, which nothing here keeps up to date), each field nobody edited as the
// bytes it held, and the fields given a new value in the file's code page; a letter that code page
// lacks is refused, naming the field and the row, rather than written as another. The records
// marked deleted stay where they stood, every other record keeps its flag byte (also one that is
// neither blank nor '*'), and whatever followed the records stays after them.
//
// Memo fields (type 'M') of a dBase III memo file (the table's name with ".dbt": 512-byte blocks,
// the first its header; a memo from the start of its block to 0x1A 0x1A) are read as texts: each
// field holds its memo's block number in ASCII digits, or blanks for none. Every block number and
// memo is checked against the memo file's size, and the memos a table reads cost at most a bounded
// multiple of its files' sizes; a damaged memo file is refused, naming the field and the row. Memos
// are read only: an edit of a memo field is refused, naming it, and the memo file is never written
// (a row added has no memo).
#include <algorithm>
#include <charconv>
#include <ctime>
#include <set>

#include "fundo2.h"
#include "internal.h"

namespace dao {
namespace {

// The code page of a language driver byte (single-byte pages only); null for 1252, for no mark and
// for pages this reader does not convert.
const char* codePageOfMark(uint32_t mark) {
  switch (mark) {
    case 0x01: case 0x09: case 0x0B: case 0x0D: case 0x0F: case 0x11: case 0x15: case 0x18: case 0x19: case 0x1B:
      return "CP437";
    case 0x02: case 0x0A: case 0x0E: case 0x10: case 0x12: case 0x14: case 0x16: case 0x1A: case 0x1D: case 0x25:
    case 0x37:
      return "CP850";
    case 0x04: return "MACINTOSH";
    case 0x08: case 0x17: case 0x66: return "CP865";
    case 0x1C: return "CP863";
    case 0x1F: case 0x22: case 0x23: case 0x40: case 0x64: return "CP852";
    case 0x24: return "CP860";
    case 0x26: case 0x65: return "CP866";
    case 0x50: case 0x7C: return "CP874";
    case 0x67: return "CP861";
    case 0x6A: return "CP737";
    case 0x6B: return "CP857";
    case 0x7D: return "CP1255";
    case 0x7E: return "CP1256";
    case 0xC8: return "CP1250";
    case 0xC9: return "CP1251";
    case 0xCA: return "CP1254";
    case 0xCB: return "CP1253";
    default: return nullptr;
  }
}

class DbfDriver : public Driver {
 public:
  explicit DbfDriver(int kind) : kind_(kind) {}
  bool folder() const override { return true; }
  std::vector<std::string> extensions() const override { return {"dbf"}; }

  bool accepts(uint32_t version) const {
    switch (kind_) {
      case 4: return version == 0x03 || version == 0x83 || version == 0x04;
      case 5: return version == 0x03 || version == 0x83 || version == 0x04 || version == 0x05;
      default: return version == 0x03 || version == 0x83;
    }
  }

  // A field as the records hold it.
  struct Field {
    std::string name;
    char type;
    size_t width;
    int decimals;
  };

  // The refusal of a value given to a memo field.
  [[noreturn]] static void memoEdited(const Field& f, size_t row) {
    fail(kErrFieldTooSmall, "Field " + f.name + " in row " + std::to_string(row + 1) +
                                " is a memo field, which this driver reads but does not write: the table is left as it was.");
  }

  // A value given to a field: a number right-aligned with the field's decimals (never rounded), a
  // text left-aligned in the file's code page. One too long for its field, or with a letter the code
  // page lacks, is refused, naming the field and the row.
  static std::string fieldBytes(const Field& f, const std::string& value, const char* page, size_t row) {
    if (f.type == 'M') {
      // A row added has no memo; a memo is never written.
      if (value.empty()) return std::string(f.width, ' ');
      memoEdited(f, row);
    }
    const bool number = f.type == 'N' || f.type == 'F';
    const std::string v = number ? fixedText(value, f.decimals) : value;
    const std::string where = "field " + f.name + " in row " + std::to_string(row + 1);
    size_t at = 0;
    std::string bytes;
    if (number || !page) bytes = v;
    else if (!cp1252ToCodePage(v, page, bytes, at))
      fail(kErrFieldTooSmall, "The value '" + v + "' of " + where + " holds a letter ('" + v.substr(at, 1) +
                                  "') that the table's code page (" + page + ") lacks.");
    if (bytes.size() > f.width)
      fail(kErrFieldTooSmall, "The value '" + v + "' is too long for " + where + ", of " + std::to_string(f.width) + " bytes.");
    return f.type == 'C' ? bytes + std::string(f.width - bytes.size(), ' ') : std::string(f.width - bytes.size(), ' ') + bytes;
  }

  // The header of a table written: a table read from a file keeps its own (its field descriptors,
  // language byte and reserved bytes), with today's date and no index file claimed; a new one gets
  // fields named at most 10 bytes, distinct ignoring case, of widths that hold every value.
  std::string headOf(const Table& t) const {
    std::string out;
    const size_t n = t.columns.size();
    // A header read holds the descriptors of the table's fields and says its own length.
    if (t.head.size() >= 32 + 32 * n && u16at(t.head, 8) == t.head.size()) out = t.head;
    else out = newHead(t);
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    out[1] = static_cast<char>(tm.tm_year);
    out[2] = static_cast<char>(tm.tm_mon + 1);
    out[3] = static_cast<char>(tm.tm_mday);
    out[28] = static_cast<char>(u8at(out, 28) & ~1u);
    return out;
  }

  std::string newHead(const Table& t) const {
    size_t n = t.columns.size();
    if (n == 0 || n > 255) fail(kErrCannotOpen, "A dBase table holds 1 to 255 fields.");
    // Field names of at most 10 bytes, distinct ignoring case.
    std::vector<std::string> names;
    for (size_t i = 0; i < n; ++i) {
      std::string base = t.columns[i].name.substr(0, 10);
      std::replace(base.begin(), base.end(), '\0', '_');
      if (base.empty()) base = std::string("F").append(std::to_string(i + 1));
      std::string name = base;
      for (int k = 1;; ++k) {
        bool clash = false;
        for (const std::string& o : names) clash = clash || fundo2::sameIgnoringCase(o, name);
        if (!clash) break;
        std::string suffix = std::string("_").append(std::to_string(k));
        name = base.substr(0, 10 - suffix.size()) + suffix;
      }
      names.push_back(name);
    }
    std::vector<size_t> widths(n);
    std::vector<int> decimals(n, 0);
    for (size_t i = 0; i < n; ++i) {
      const Column& c = t.columns[i];
      size_t longest = 0;
      if (c.type == 'N') {
        decimals[i] = std::clamp(c.decimals, 0, 15);
        // Numbers as they are written: with exactly their field's decimals.
        for (const auto& row : t.rows)
          longest = std::max(longest, fixedText(i < row.size() ? row[i] : std::string(), decimals[i]).size());
      } else {
        for (const auto& row : t.rows) longest = std::max(longest, i < row.size() ? row[i].size() : 0);
      }
      switch (c.type) {
        case 'D': widths[i] = 8; break;
        case 'L': widths[i] = 1; break;
        case 'N':
          // A field with decimals holds at least a digit, the point and the decimals.
          widths[i] = std::clamp<size_t>(std::max<size_t>(c.width > 0 ? size_t(c.width) : longest,
                                                          decimals[i] > 0 ? size_t(decimals[i]) + 2 : 1),
                                         1, 20);
          decimals[i] = std::min(decimals[i], std::max(static_cast<int>(widths[i]) - 2, 0));
          break;
        default: widths[i] = c.width > 0 ? std::min(c.width, 254) : std::clamp<size_t>(longest, 1, 254);
      }
    }
    size_t recordLength = 1;
    for (size_t w : widths) recordLength += w;
    std::string out;
    put8(out, 0x03);
    out.append(3, '\0');  // the date, set by headOf
    put32(out, 0);        // the record count, set once the records are there
    put16(out, static_cast<uint32_t>(32 + 32 * n + 1));
    put16(out, static_cast<uint32_t>(recordLength));
    out.append(16, '\0');
    put8(out, 0);  // no production index
    put8(out, kind_ >= 20 ? 0x03 : 0x57);
    out.append(2, '\0');
    for (size_t i = 0; i < n; ++i) {
      std::string d = names[i];
      d.resize(11, '\0');
      d += t.columns[i].type == 'N' || t.columns[i].type == 'D' || t.columns[i].type == 'L' ? t.columns[i].type : 'C';
      d.append(4, '\0');
      d += static_cast<char>(widths[i]);
      d += static_cast<char>(decimals[i]);
      d.append(14, '\0');
      out += d;
    }
    put8(out, 0x0D);
    return out;
  }

  std::vector<Table> read(const std::string& path) const override {
    std::string b = readWhole(path);
    auto bad = [&](const std::string& why) { fail(kErrUnrecognizedFormat, "'" + path + "' is not a table this driver reads: " + why + "."); };
    if (b.size() < 33) bad("too short");
    uint32_t version = u8at(b, 0);
    if (!accepts(version)) bad("version byte " + std::to_string(version));
    uint32_t count = u32at(b, 4), header = u16at(b, 8), recordLength = u16at(b, 10);
    const char* page = codePageOfMark(u8at(b, 29));
    auto text = [page](std::string bytes) { return page ? cp1252FromCodePage(bytes, page) : bytes; };
    if (header < 33 || header > b.size() || recordLength < 1) bad("damaged header");
    Table t;
    size_t width = 1;
    std::vector<size_t> widths;
    size_t off = 32;
    for (; off + 32 <= header && static_cast<unsigned char>(b[off]) != 0x0D; off += 32) {
      Column c;
      size_t n = 0;
      while (n < 11 && b[off + n] != '\0') ++n;
      c.name = text(b.substr(off, n));
      char type = b[off + 11];
      size_t w = u8at(b, off + 16);
      c.decimals = static_cast<int>(u8at(b, off + 17));
      switch (type) {
        case 'C': c.type = 'C'; break;
        case 'N': case 'F': c.type = 'N'; break;
        case 'D': c.type = 'D'; break;
        case 'L': c.type = 'L'; break;
        case 'M': c.type = 'M'; break;
        default: bad(std::string("field type ") + (type ? std::string(1, type) : "0"));
      }
      if (w == 0) bad("a field of width 0");
      if (c.type != 'N') c.decimals = 0;
      c.width = static_cast<int>(w);
      widths.push_back(w);
      width += w;
      t.columns.push_back(std::move(c));
    }
    if (t.columns.empty()) bad("no fields");
    if (width != recordLength) bad("record length does not match the fields");
    if ((b.size() - header) / recordLength < count) bad("fewer records than the header says");
    const bool memos = std::any_of(t.columns.begin(), t.columns.end(), [](const Column& c) { return c.type == 'M'; });
    Memos memo(memos ? memoFile(path) : std::string(), b.size());
    t.head = b.substr(0, header);
    // What follows the records, then each record marked deleted after the number of records before
    // it that are not.
    keepCell(t.rest, std::string_view(b).substr(header + static_cast<size_t>(count) * recordLength));
    for (uint32_t r = 0; r < count; ++r) {
      size_t at = header + static_cast<size_t>(r) * recordLength;
      if (b[at] == '*') {
        std::string place;
        put32(place, static_cast<uint32_t>(t.rows.size()));
        keepCell(t.rest, place);
        keepCell(t.rest, std::string_view(b).substr(at, recordLength));
        continue;
      }
      std::vector<std::string> row;
      KeptRow kept;
      kept.cells.reserve(recordLength + widths.size());
      size_t p = at + 1;
      for (size_t i = 0; i < widths.size(); ++i) {
        const std::string_view field = std::string_view(b).substr(p, widths[i]);
        p += widths[i];
        keepCell(kept.cells, field);
        if (t.columns[i].type == 'M') {
          row.push_back(text(memo.at(field, t.columns[i].name, t.rows.size())));
          continue;
        }
        std::string v(t.columns[i].type == 'C' ? fundo2::trimmedRight(field) : fundo2::trimmed(field));
        row.push_back(t.columns[i].type == 'C' ? text(std::move(v)) : std::move(v));
      }
      // Its place, then its flag byte as it stood (a blank, or what another program left there).
      put32(kept.extra, static_cast<uint32_t>(t.rows.size()));
      kept.extra += b[at];
      t.rows.push_back(std::move(row));
      t.kept.push_back(std::move(kept));
    }
    return {t};
  }

  void write(const std::string& path, const std::vector<const Table*>& tables) const override {
    const Table& t = *tables.at(0);
    std::string out = headOf(t);
    // The fields as the header describes them (types, widths and decimals), and the code page.
    const size_t n = t.columns.size();
    std::vector<Field> fields(n);
    for (size_t i = 0; i < n; ++i) {
      const size_t d = 32 + 32 * i;
      fields[i] = Field{t.columns[i].name, out[d + 11], u8at(out, d + 16), static_cast<int>(u8at(out, d + 17))};
    }
    const char* page = codePageOfMark(u8at(out, 29));
    const std::vector<std::string_view> rest = keptCells(t.rest);
    const size_t recordLength = u16at(out, 10);
    // The records marked deleted go back before the first record that followed them.
    size_t deleted = 1, records = 0;
    auto deletedUpTo = [&](uint64_t place) {
      for (; deleted + 1 < rest.size() && rest[deleted].size() == 4 && u32at(rest[deleted], 0) <= place; deleted += 2) {
        if (rest[deleted + 1].size() != recordLength) continue;
        out += rest[deleted + 1];
        ++records;
      }
    };
    for (size_t r = 0; r < t.rows.size(); ++r) {
      const auto& row = t.rows[r];
      const std::vector<KeptCell> kept = keptRow(t, r);
      const bool wasRead = r < t.kept.size() && t.kept[r].extra.size() == 5;
      deletedUpTo(wasRead ? u32at(t.kept[r].extra, 0) : UINT64_MAX);
      ++records;
      out += wasRead ? t.kept[r].extra[4] : ' ';
      for (size_t i = 0; i < n; ++i) {
        const Field& f = fields[i];
        if (i < kept.size() && kept[i].asRead() && kept[i].bytes.size() == f.width) {
          out += kept[i].bytes;
          continue;
        }
        if (f.type == 'M' && i < kept.size() && kept[i].kept) memoEdited(f, r);
        out += fieldBytes(f, i < row.size() ? row[i] : std::string(), page, r);
      }
    }
    deletedUpTo(UINT64_MAX);
    put32at(out, 4, static_cast<uint32_t>(records));
    if (rest.empty()) put8(out, 0x1A);
    else out += rest[0];
    writeWhole(path, out);
  }

 private:
  // The memo file of a table file: its name with ".dbt" (or ".DBT"); refused when there is none.
  static std::string memoFile(const std::string& path) {
    const size_t dot = path.rfind('.'), slash = path.rfind('/');
    const std::string base = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path : path.substr(0, dot);
    for (const char* ext : {".dbt", ".DBT"})
      if (isFile(base + ext)) return readWhole(base + ext);
    fail(kErrCannotOpen, "'" + path + "' has memo fields, and its memo file '" + base + ".dbt' is not there.");
  }

  // The memos of a dBase III memo file, each checked against the file; what they cost is bounded.
  class Memos {
   public:
    Memos(std::string file, size_t tableBytes) : file_(std::move(file)), budget_(gridBudget(file_.size() + tableBytes)) {}
    // The memo a field's bytes name ("" for blanks), or a refusal naming the field and the row.
    std::string at(std::string_view field, const std::string& name, size_t row) {
      const std::string_view digits = trimmed(field);
      if (digits.empty()) return {};
      const std::string where = "the memo of field " + name + " in row " + std::to_string(row + 1);
      uint64_t block = 0;
      const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), block);
      if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || digits.size() > 10)
        fail(kErrUnrecognizedFormat, "The memo file is damaged: " + where + " has no block number ('" + std::string(digits) + "').");
      if (block == 0 || block >= file_.size() / kBlock + (file_.size() % kBlock ? 1 : 0))
        fail(kErrUnrecognizedFormat, "The memo file is damaged: " + where + " is in block " + std::to_string(block) +
                                         ", which the memo file of " + std::to_string(file_.size()) + " bytes does not hold.");
      const size_t from = static_cast<size_t>(block) * kBlock;
      const size_t end = file_.find("\x1A\x1A", from);
      if (end == std::string::npos)
        fail(kErrUnrecognizedFormat, "The memo file is damaged: " + where + " runs past its end.");
      spent_ += end - from + 1;
      if (spent_ > budget_)
        fail(kErrUnrecognizedFormat, "The memo file is damaged: its memos, named again and again, cost far more than it holds.");
      return file_.substr(from, end - from);
    }

   private:
    static constexpr size_t kBlock = 512;
    std::string file_;
    size_t budget_, spent_ = 0;
  };

  int kind_;
};

}  // namespace

std::shared_ptr<Driver> makeDbfDriver(int kind) { return std::make_shared<DbfDriver>(kind); }

}  // namespace dao
