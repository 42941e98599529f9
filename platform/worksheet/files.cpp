// The worksheet's files: .vts (vts.md), .xls through platform/xls, and tab-delimited text. Every
// reader builds a new model and swaps it in only when the whole file was read, so a damaged file
// leaves the sheet as it was.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "fundo2.h"
#include "fylo2.h"
#include "worksheet.h"

namespace worksheet {
namespace {

// Every failure to read or write a file is reported under this number; an unknown file type uses
// 20011 instead.
constexpr int kFileError = 20010;

// A file with cells beyond the grid is refused: read in part, a save would lose the rest.
[[noreturn]] void beyondGrid(const std::string& path) {
  throw Error(kFileError, "The file " + path + " has cells beyond the worksheet's " + std::to_string(kSheetRows) +
                              " rows and " + std::to_string(kSheetCols) + " columns; it is not opened.");
}

// Reads the whole file in binary mode, so "\r\n" line ends arrive unchanged and lines() strips the
// "\r" itself.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(kFileError, "The file " + path + " cannot be opened.");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Turns an xls::Error from the library's file replacement into a worksheet Error, so callers of
// write catch one error type for every format.
void replace(const std::string& path, const std::string& bytes) {
  try {
    xls::replaceFile(path, bytes);
  } catch (const xls::Error& e) {
    throw Error(kFileError, e.what());
  }
}

// Doubles the backslash and writes tab, newline and carriage return as a backslash and a letter,
// so no field holds the tab or line break that separate fields and lines; a text a, tab, b is
// written as the four characters a, backslash, t, b.
std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Reverses escape: a backslash followed by t, n or r gives that control character, and followed by
// anything else gives that character itself, so a doubled backslash gives one. A backslash at the
// very end of a field has nothing to escape and marks the line as damaged.
std::string unescape(const std::string& s, int line) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i == s.size()) throw Error(kFileError, "The worksheet file is damaged at line " + std::to_string(line) + ".");
    char c = s[i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// Seventeen significant digits are enough for strtod to read back the same double, so a saved
// number reloads unchanged; NaN and infinity come out as printf spells them, which read matches by
// name.
std::string numberText(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Always returns at least one field, and one more than the separators found: "a\t\tb" gives "a",
// "" and "b", and an empty line gives one empty field. When no separator is left, end is npos and
// substr takes the rest of the line.
std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = line.find(sep, start);
    out.push_back(line.substr(start, end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

// A final newline leaves one empty element after the split, and only that one is dropped, so empty
// lines inside the text keep their places as rows; "a\r\nb\r\n" gives "a" and "b", and an empty
// text gives no lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out = split(text, '\n');
  for (std::string& l : out)
    if (!l.empty() && l.back() == '\r') l.pop_back();
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

long integer(const std::string& s, long lo, long hi, int line) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || end != s.c_str() + s.size() || v < lo || v > hi)
    throw Error(kFileError, "The worksheet file is damaged at line " + std::to_string(line) + ".");
  return v;
}

// The model's cells as the .xls writer reads them, where they are: row by row, each row in column
// order; cells that are formatted only hold nothing to write.
class ModelCells final : public xls::CellSource {
 public:
  // The last row is found once, when the source is built, so the model should not change while the
  // writer reads cells from it.
  explicit ModelCells(const CellModel& model) : model_(model), last_(model.lastRow()) {}
  // Rows pass in increasing order and each model row is kept sorted by column, which gives the
  // writer cells in the order described above; an empty model has last_ of -1 and passes no cells.
  void cells(xls::CellSink& sink) const override {
    for (int r = 0; r <= last_; ++r) {
      const uint16_t row = static_cast<uint16_t>(r);
      for (const CellModel::Cell& c : model_.row(r)) {
        if (c.kind == CellModel::Cell::Number) sink.number(row, c.col, c.style, c.number);
        else if (c.kind == CellModel::Cell::Text) sink.text(row, c.col, c.style, c.text);
      }
    }
  }

 private:
  // Not owned: write builds this source around the worksheet's own model for the length of one
  // call.
  const CellModel& model_;
  const int last_;
};

}  // namespace

// Each branch builds the whole output in memory before anything reaches the disk, and a type that
// matches no branch throws 20011 without touching the file.
void Worksheet::write(const std::string& path, int type) const {
  const CellModel& m = model_;
  // -1 for an empty model, so the row loops below write no cells.
  int lastR = m.lastRow();
  if (type == kVts || type == kVts3) {
    std::ostringstream out;
    // kVts3 writes version 3 and kVts version 1; read accepts either header and reads the rest
    // alike.
    out << "VTS\t" << (type == kVts3 ? 3 : 1) << "\n";
    out << "fixed\t" << fixedRows_ << "\t" << fixedCols_ << "\n";
    for (const auto& [key, value] : m.notes) out << "note\t" << escape(key) << "\t" << escape(value) << "\n";
    // A width or height of zero means none was set and is not written; read leaves entries it
    // skips over at zero when it grows the vectors.
    for (size_t c = 0; c < m.widths.size(); ++c)
      if (m.widths[c]) out << "width\t" << c << "\t" << m.widths[c] << "\n";
    for (size_t r = 0; r < m.heights.size(); ++r)
      if (m.heights[r]) out << "height\t" << r << "\t" << m.heights[r] << "\n";
    // Read refuses names that are not in strictly increasing order ignoring case, so they are
    // written in the order the model keeps them.
    for (const DefinedName& n : m.names)
      out << "name\t" << escape(n.name) << "\t" << n.r1 << "\t" << n.c1 << "\t" << n.r2 << "\t" << n.c2 << "\n";
    const auto& styles = m.styles();
    // Style lines carry their index, and read demands they come as 0, 1, 2 and so on, taking index
    // 0 as the base style. The font flags pack bold as 1, italic 2, underline 4 and strikeout 8,
    // so bold underlined text gives 5.
    for (size_t i = 0; i < styles.size(); ++i) {
      const xls::Style& s = styles[i];
      int flags = (s.font.bold ? 1 : 0) | (s.font.italic ? 2 : 0) | (s.font.underline ? 4 : 0) | (s.font.strikeout ? 8 : 0);
      out << "style\t" << i << "\t" << static_cast<int>(s.align) << "\t" << s.font.twips << "\t" << flags << "\t"
          << escape(s.font.name) << "\t" << escape(s.format) << "\n";
    }
    for (int r = 0; r <= lastR; ++r) {
      for (const CellModel::Cell& c : m.row(r)) {
        // "s" marks a cell that holds only a style: its line has four fields, where "n" and "t"
        // lines add the value as a fifth, the counts read checks.
        const char* kind = c.kind == CellModel::Cell::Number ? "n" : c.kind == CellModel::Cell::Text ? "t" : "s";
        out << kind << "\t" << r << "\t" << c.col << "\t" << c.style;
        if (c.kind == CellModel::Cell::Number) out << "\t" << numberText(c.number);
        if (c.kind == CellModel::Cell::Text) out << "\t" << escape(c.text);
        out << "\n";
      }
    }
    // Without this closing line read reports the file as cut short, so a file that ends between
    // cell lines is refused rather than loaded in part.
    out << "end\n";
    replace(path, out.str());
    return;
  }
  if (type == kExcel4 || type == kExcel5 || type == kExcel8) {
    xls::Sheet sheet;
    // The sheet takes the model's style list as it stands, so the style index each cell carries
    // through ModelCells needs no mapping.
    sheet.styles = m.styles();
    for (size_t c = 0; c < m.widths.size(); ++c)
      if (m.widths[c]) sheet.widths.push_back({static_cast<uint16_t>(c), m.widths[c]});
    for (size_t r = 0; r < m.heights.size(); ++r)
      if (m.heights[r]) sheet.heights.push_back({static_cast<uint16_t>(r), m.heights[r]});
    for (const DefinedName& n : m.names)
      sheet.names.push_back({n.name, static_cast<uint16_t>(n.r1), static_cast<uint16_t>(n.c1), static_cast<uint16_t>(n.r2),
                             static_cast<uint16_t>(n.c2)});
    try {
      // Cells are not copied into the sheet; the writer pulls them from the model through
      // ModelCells.
      xls::write(path, sheet, ModelCells(m),
                 type == kExcel4 ? xls::Version::Biff4 : type == kExcel5 ? xls::Version::Biff5 : xls::Version::Biff8);
    } catch (const xls::Error& e) {
      throw Error(kFileError, e.what());
    }
    return;
  }
  // kTabText writes each number as its style's format shows it, kTabValues in the General format.
  // Every row up to the last, empty or not, ends in "\r\n", so reading the file back puts each
  // line on its former row.
  if (type == kTabText || type == kTabValues) {
    std::string out;
    for (int r = 0; r <= lastR; ++r) {
      int col = 0;
      for (const CellModel::Cell& c : m.row(r)) {
        // Style-only cells hold no value, and text files keep no formats.
        if (c.kind == CellModel::Cell::Empty) continue;
        // One tab per column passed since the previous cell: text at column 0 and a number at
        // column 3 give the text, three tabs, then the number, which split reads back as columns 0
        // and 3.
        out.append(static_cast<size_t>(c.col - col), '\t');
        col = c.col;
        if (c.kind == CellModel::Cell::Text)
          out += c.text;
        else
          out += type == kTabText ? formatNumber(c.number, m.styles()[c.style].format) : formatGeneral(c.number);
      }
      out += "\r\n";
    }
    replace(path, out);
    return;
  }
  throw Error(20011, "Unknown file type.");
}

void Worksheet::read(const std::string& path, int type) {
  // A file that a stopped writer left with its group part old, part new is put back first.
  if (!fylo2::recoverFolderOf(path)) throw Error(kFileError, fylo2::stoppedWaitText(path));
  // Everything is read into this new model; model_ and the fixed panes are assigned only at the
  // end, so any throw below leaves the worksheet as it was.
  CellModel m;
  // Only .vts files carry fixed rows and columns; reading the other types sets them to zero.
  int fixedRows = 0, fixedCols = 0;
  if (type == kVts || type == kVts3) {
    std::vector<std::string> text = lines(readAll(path));
    // The first line must be exactly one of the two headers write produces.
    if (text.empty() || (text[0] != "VTS\t1" && text[0] != "VTS\t3"))
      throw Error(kFileError, "The file " + path + " is not a worksheet file.");
    // Maps each style index in the file to the model's index; styleIndex keeps one copy of equal
    // styles, so two equal file styles share one model index.
    std::vector<uint32_t> styleMap;
    bool ended = false;
    // Reading stops at "end"; whatever follows it is ignored.
    for (size_t i = 1; i < text.size() && !ended; ++i) {
      // Messages count lines from 1 and text[0] is the header, so text[i] is line i + 1.
      int line = static_cast<int>(i + 1);
      std::vector<std::string> f = split(text[i], '\t');
      auto need = [&](size_t n) {
        if (f.size() != n) throw Error(kFileError, "The worksheet file is damaged at line " + std::to_string(line) + ".");
      };
      // f[0] always exists, as split returns at least one field; an empty line matches no keyword
      // and is reported as damaged.
      const std::string& k = f[0];
      if (k == "end") {
        ended = true;
      } else if (k == "fixed") {
        need(3);
        // Fixed panes may span the whole grid, so the upper limits are kSheetRows and kSheetCols
        // themselves rather than the last index.
        fixedRows = static_cast<int>(integer(f[1], 0, kSheetRows, line));
        fixedCols = static_cast<int>(integer(f[2], 0, kSheetCols, line));
      } else if (k == "note") {
        need(3);
        m.notes[unescape(f[1], line)] = unescape(f[2], line);
      } else if (k == "width") {
        need(3);
        size_t c = static_cast<size_t>(integer(f[1], 0, kSheetCols - 1, line));
        // Columns without a width line in between stay zero, the value write skips.
        if (m.widths.size() <= c) m.widths.resize(c + 1);
        m.widths[c] = static_cast<uint16_t>(integer(f[2], 0, 65535, line));
      } else if (k == "height") {
        need(3);
        size_t r = static_cast<size_t>(integer(f[1], 0, kSheetRows - 1, line));
        if (m.heights.size() <= r) m.heights.resize(r + 1);
        // 20 to 8180 twips, the same range the .xls path keeps for row heights.
        m.heights[r] = static_cast<uint16_t>(integer(f[2], 20, 8180, line));
      } else if (k == "name") {
        need(6);
        DefinedName n{unescape(f[1], line), 0, 0, 0, 0};
        n.r1 = static_cast<int>(integer(f[2], 0, kSheetRows - 1, line));
        n.c1 = static_cast<int>(integer(f[3], 0, kSheetCols - 1, line));
        // Using r1 and c1 as lower limits makes each range run from its top-left to its
        // bottom-right corner.
        n.r2 = static_cast<int>(integer(f[4], n.r1, kSheetRows - 1, line));
        n.c2 = static_cast<int>(integer(f[5], n.c1, kSheetCols - 1, line));
        // Names come in order, each once, as the worksheet keeps them.
        if (!validName(n.name) || (!m.names.empty() && fundo2::lower(m.names.back().name) >= fundo2::lower(n.name)))
          throw Error(kFileError, "The worksheet file is damaged at line " + std::to_string(line) + ".");
        m.names.push_back(n);
      } else if (k == "style") {
        need(7);
        // The index must equal the number of styles read so far, so indexes start at 0 and skip
        // none.
        if (integer(f[1], 0, 1 << 20, line) != static_cast<long>(styleMap.size()))
          throw Error(kFileError, "The worksheet file is damaged at line " + std::to_string(line) + ".");
        xls::Style s;
        s.align = static_cast<xls::Align>(integer(f[2], 0, 3, line));
        s.font.twips = static_cast<uint16_t>(integer(f[3], 1, 65535, line));
        long flags = integer(f[4], 0, 15, line);
        s.font.bold = flags & 1;
        s.font.italic = flags & 2;
        s.font.underline = flags & 4;
        s.font.strikeout = flags & 8;
        s.font.name = unescape(f[5], line);
        s.format = unescape(f[6], line);
        // File style 0 becomes the model's base style and maps to index 0 directly; later styles
        // go through styleIndex, which may find them equal to one already kept.
        if (styleMap.empty()) m.setBaseStyle(s);
        styleMap.push_back(styleMap.empty() ? 0 : m.styleIndex(s));
      } else if (k == "n" || k == "t" || k == "s") {
        need(k == "s" ? 4 : 5);
        int r = static_cast<int>(integer(f[1], 0, kSheetRows - 1, line));
        int c = static_cast<int>(integer(f[2], 0, kSheetCols - 1, line));
        // With no style line before it the upper limit is -1, below the lower limit 0, so every
        // cell line is refused.
        long st = integer(f[3], 0, static_cast<long>(styleMap.size()) - 1, line);
        if (k == "n") {
          double v;
          // parseNumber refuses these words and any non-finite value, so the spellings numberText
          // gives NaN and infinity are matched here by name.
          if (f[4] == "nan" || f[4] == "-nan")
            v = std::numeric_limits<double>::quiet_NaN();
          else if (f[4] == "inf" || f[4] == "-inf")
            v = f[4][0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
          else if (!parseNumber(f[4], v))
            throw Error(kFileError, "The worksheet file is damaged at line " + std::to_string(line) + ".");
          m.setNumber(r, c, v);
        } else if (k == "t") {
          m.setText(r, c, unescape(f[4], line));
        }
        // For an "s" line neither setter ran, and at() creates the cell that carries the style.
        m.at(r, c).style = styleMap[static_cast<size_t>(st)];
      } else {
        throw Error(kFileError, "The worksheet file is damaged at line " + std::to_string(line) + ".");
      }
    }
    if (!ended) throw Error(kFileError, "The worksheet file " + path + " is cut short.");
  } else if (type == kExcel4 || type == kExcel5 || type == kExcel8) {
    // Any .xls file, whatever the type says: the reader knows every version.
    xls::Sheet sheet;
    try {
      sheet = xls::read(path);
    } catch (const xls::Error& e) {
      throw Error(kFileError, e.what());
    }
    std::vector<uint32_t> styleMap;
    // Each file style goes through styleIndex, so the model's default stays at index 0 and equal
    // styles in the file collapse into one.
    for (const xls::Style& s : sheet.styles) styleMap.push_back(m.styleIndex(s));
    for (const xls::Cell& c : sheet.cells) {
      if (c.row >= kSheetRows) beyondGrid(path);
      if (c.isText)
        m.setText(c.row, c.col, c.text);
      else
        m.setNumber(c.row, c.col, c.number);
      m.at(c.row, c.col).style = styleMap[c.style];
    }
    for (const xls::ColumnWidth& w : sheet.widths) {
      if (m.widths.size() <= w.col) m.widths.resize(w.col + 1u);
      m.widths[w.col] = w.width;
    }
    for (const xls::RowHeight& h : sheet.heights) {
      // Outside what a row of the worksheet takes, or below its last row (a row without cells).
      if (h.twips < 20 || h.twips > 8180 || h.row >= kSheetRows) continue;
      if (m.heights.size() <= h.row) m.heights.resize(h.row + 1u);
      m.heights[h.row] = h.twips;
    }
    // Names the worksheet takes, in its order, each once (a file of another program may hold
    // others, or one twice).
    for (const xls::Name& n : sheet.names) {
      if (!validName(n.name) || n.r2 >= kSheetRows) continue;
      const std::string key = fundo2::lower(n.name);
      // The first kept name not below the new one ignoring case is where it belongs and the only
      // place a duplicate can be: with "Beta" kept, "alpha" goes in before it, and a later "ALPHA"
      // meets "alpha" and is skipped.
      auto at = std::find_if(m.names.begin(), m.names.end(), [&](const DefinedName& d) { return fundo2::lower(d.name) >= key; });
      if (at != m.names.end() && fundo2::sameIgnoringCase(at->name, n.name)) continue;
      m.names.insert(at, DefinedName{n.name, n.r1, n.c1, n.r2, n.c2});
    }
  } else if (type == kTabText || type == kTabValues) {
    // Each line becomes a row and each tab-separated field a column; empty fields make no cell, a
    // field that parseNumber accepts becomes a number ("1e3" is 1000) and any other becomes text.
    std::vector<std::string> text = lines(readAll(path));
    for (size_t r = 0; r < text.size(); ++r) {
      std::vector<std::string> f = split(text[r], '\t');
      for (size_t c = 0; c < f.size(); ++c) {
        if (f[c].empty()) continue;
        // Only fields that hold something are checked, so empty fields past the last column do not
        // refuse the file.
        if (r >= kSheetRows || c >= kSheetCols) beyondGrid(path);
        double v;
        if (parseNumber(f[c], v))
          m.setNumber(static_cast<int>(r), static_cast<int>(c), v);
        else
          m.setText(static_cast<int>(r), static_cast<int>(c), f[c]);
      }
    }
  } else {
    throw Error(20011, "Unknown file type.");
  }
  // Reached only when the whole file was read; the old model is replaced in one move.
  model_ = std::move(m);
  fixedRows_ = fixedRows;
  fixedCols_ = fixedCols;
  setActiveCell(1, 1);
  repaintAll();
  modified_ = false;  // as read
}

}  // namespace worksheet
