// What the engine and the drivers share inside the database library: the error helper, the
// built-in drivers, little-endian byte helpers for the binary formats, and the whole-file helpers;
// and, at the end, what the engine's own parts share: its statements over SQLite, a database's
// tables and the state of a database (engine.cpp, sqlite.cpp, tables.cpp, database.cpp,
// recordset.cpp). Not part of the interface.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dao.h"
#include "fundo2.h"
#include "sql.h"

struct sqlite3;
struct sqlite3_stmt;
namespace fylo2 {
class Replacement;
}

namespace dao {

// Records the error in Errors() and throws it.
[[noreturn]] void fail(int32_t number, const std::string& description);

// The built-in drivers. dBase kinds: 3 (dBase III), 4 (dBase IV), 5 (dBase 5.0), 20, 25, 26
// (FoxPro 2.0, 2.5, 2.6). Lotus versions: 1 (.wk1), 3 (.wk3).
std::shared_ptr<Driver> makeDbfDriver(int kind);
std::shared_ptr<Driver> makeTextDriver();
std::shared_ptr<Driver> makeLotusDriver(int version);
// Workbooks by the record version they write: 4 the single-stream worksheet (Excel 3.0 and 4.0), 5
// and 8 a workbook in a compound file (Excel 5.0 and 8.0).
std::shared_ptr<Driver> makeExcelDriver(int biff);

// A whole file's bytes (kErrFileNotFound when it is not there, kErrCannotOpen when it cannot be
// read) and writing bytes as a file's whole contents (kErrCannotOpen on failure).
std::string readWhole(const std::string& path);
void writeWhole(const std::string& path, const std::string& bytes);

// Numbers as the drivers write and read them (locale-independent): a text is a number when it is
// all of an optional sign, digits with at most one point and an optional exponent, without blanks.
bool parseNumber(std::string_view text, double& value);
// A number as the shortest text that reads back as exactly it ("3.141592653589793",
// "0.30000000000000004"), as readers give the numbers of binary cells and the engine its reals;
// "" for NaN or an infinity.
std::string exactNumberText(double value);
// A number column's value written with exactly `decimals` decimals ("800" with 2 is "800.00");
// blanks around it dropped. A value is never rounded: one with more decimals than that ("-2.5"
// with 0), like a text that is no number, is given back trimmed, as it was.
std::string fixedText(std::string_view text, int decimals);
// Whether two number texts stand for the same decimal number ("1.50" and "15e-1"); false when
// either is no number.
bool sameNumber(std::string_view a, std::string_view b);
// The text without the blanks at both ends.
using fundo2::trimmed;

// Single-byte code pages, by the names the C library's converter knows ("CP850", "CP437"): the
// character of each byte (0 where the page has none); null when the converter does not know it.
const char32_t* codePage(const char* name);
// A character as Windows-1252 (the text of this interface): its byte, or -1 when 1252 lacks it.
int cp1252Of(char32_t c);
// The character of a Windows-1252 byte.
char32_t unicodeOf(unsigned char byte);
// Bytes of a code page as Windows-1252 bytes; "?" for a character 1252 lacks.
std::string cp1252FromCodePage(std::string_view bytes, const char* name);
// Windows-1252 bytes in a code page (as they are where the converter does not know it): false,
// with `at` the first byte whose character the code page lacks.
bool cp1252ToCodePage(std::string_view text, const char* name, std::string& out, size_t& at);

// What a driver kept of one cell of a table it read, as a writer meets it: `kept` false for a cell
// of a row added since (or beyond what was kept of its row); `edited` when given a new value since.
struct KeptCell {
  std::string_view bytes;
  bool kept = false;
  bool edited = false;
  // Kept and unchanged: the writer puts it back as it was.
  bool asRead() const { return kept && !edited; }
};
// The kept cells of row `row` of a table being written, one per column.
std::vector<KeptCell> keptRow(const Table& t, size_t row);

// The cells of one worksheet: (row, column) to the cell's text.
using Grid = std::map<std::pair<uint32_t, uint32_t>, std::string>;
// The rows of a table from `top` to `bottom` in columns `left` to `right`: only rows that hold a cell
// there, each ending at its last one. `work` grows by the cells visited and the values made; once it
// passes `limit` the rows stop there (the caller refuses the file). `places`, where given, gets the
// number of each row given.
std::vector<std::vector<std::string>> gridRows(const Grid& cells, uint32_t top, uint32_t bottom, uint32_t left,
                                               uint32_t right, size_t& work, size_t limit,
                                               std::vector<uint32_t>* places = nullptr);
// Where the rows of a worksheet table go when it is written into the file it was read from: each
// row read where it stood (its KeptRow's extra, four bytes), each row added below the last of
// `read` (the rows read, four bytes each; `first` where there were none); and the rows read that
// are gone.
struct RowPlaces {
  std::vector<uint32_t> rows;  // one a row of the table
  std::vector<uint32_t> gone;
};
RowPlaces rowPlaces(const Table& t, std::string_view read, uint32_t first);
// The work a worksheet file of `bytes` bytes may cost its tables. The smallest cell record takes
// 11 bytes and may start a row of 256 values, so no file whose tables each take a cell once is
// refused; ranges that cover the same cells many times over are.
inline size_t gridBudget(size_t bytes) { return 32 * bytes + 65536; }

// Little-endian readers over a byte string; the caller has checked the bounds.
inline uint32_t u8at(std::string_view b, size_t i) { return static_cast<unsigned char>(b[i]); }
inline uint32_t u16at(std::string_view b, size_t i) { return u8at(b, i) | (u8at(b, i + 1) << 8); }
inline uint32_t u32at(std::string_view b, size_t i) { return u16at(b, i) | (u16at(b, i + 2) << 16); }
inline void put8(std::string& b, uint32_t v) { b.push_back(static_cast<char>(v & 0xFF)); }
inline void put16(std::string& b, uint32_t v) {
  put8(b, v);
  put8(b, v >> 8);
}
inline void put32(std::string& b, uint32_t v) {
  put16(b, v);
  put16(b, v >> 16);
}
inline void put16at(std::string& b, size_t i, uint32_t v) {
  b[i] = static_cast<char>(v & 0xFF);
  b[i + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void put32at(std::string& b, size_t i, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[i + static_cast<size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

// ---------------------------------------------------------------------------------------------
// The engine's own parts

// While a database writes back several files, writeWhole leaves each one it writes here (when this
// is not null), and the database puts them in place together at the end.
extern std::vector<std::unique_ptr<fylo2::Replacement>>* pendingFiles;

bool isDir(const std::string& p);
bool isFile(const std::string& p);
// Whether a table may take the name: not empty, "." or "..", without a control or path character.
bool validTableName(const std::string& name);
// A UTF-8 name as a quoted identifier of the engine's SQL (quoteIdentifier).
inline std::string quote(const std::string& utf8Name) { return quoteIdentifier(utf8Name); }

// What every statement over SQLite needs (sqlite.cpp).
// Fails with the engine's error: `what` and SQLite's message.
[[noreturn]] void engineFail(sqlite3* db, const std::string& what);
// Runs SQL without results; fails with SQLite's message.
void run(sqlite3* db, const std::string& sql);
// A prepared statement that finalises itself.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt(sqlite3* db, const std::string& sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
};
// Adds the engine's functions of SQL (dao_like) to a database.
void addFunctions(sqlite3* db);
// The name of the SQLite file system that opens paths of unnamed temporaries (/proc/self/fd/N)
// through their link; null when it could not be registered.
const char* fdPathVfs();
// A column's value of the current row as Windows-1252 text.
std::string columnText(sqlite3_stmt* s, int i);
// Binds a Windows-1252 text as the engine's UTF-8; the text lives until the statement has run.
void bindText(sqlite3_stmt* s, int at, std::string_view text);
// Binds a value of the engine's own table as its column keeps it (a number column's as a number).
void bindValue(sqlite3_stmt* s, int at, const std::string& text, bool number);
// Binds a value of a driver's table as the text it was given.
void bindStored(sqlite3_stmt* s, int at, const std::string& text, bool number);

// A table of a database (tables.cpp).
struct TableState {
  std::string name;  // as the database names it (Windows-1252)
  std::string file;  // folder drivers: the table's file
  std::vector<Column> columns;
  // What the driver kept of the table as it read it, and of each row by its key (key k is row k - 1
  // as read; a deleted row's is cleared, since its key may come again).
  std::string head;
  std::vector<KeptRow> kept;
  std::string rest;
  // The SQL that names a row's identity: rowid under a name no column takes, or on a driver's table
  // a key column of our own; empty when the table's columns leave it none (its rows cannot be edited).
  std::string key;
  bool loaded = false;
  bool dirty = false;
};

struct CachedInsert {
  sqlite3_stmt* stmt = nullptr;
  std::vector<InsertValue> values;
  std::vector<int> widths;  // text width limits per value (0: none)
  std::vector<bool> numbers;  // per value: its column holds numbers
  size_t table = 0;
};

struct Database::Impl {
  sqlite3* db = nullptr;
  std::shared_ptr<Driver> driver;  // null: the engine's own database
  std::string path;                // folder (with "/") or file
  std::string target;              // a created engine database: the file replaced at Close
  std::unique_ptr<fylo2::Replacement> file;  // ... and the file it is made in until then
  bool closed = false;
  bool readOnly = false;
  bool singleDirty = false;
  std::vector<TableState> tables;  // file drivers
  std::unordered_map<std::string, CachedInsert> inserts;
  std::unordered_map<std::string, CachedInsert>::iterator lastInsert = inserts.end();

  ~Impl();
  void clearCache();  // the prepared inserts

  // Finding, making, loading and writing back its tables (tables.cpp).
  int find(const std::string& name);
  std::string bare(const std::string& name) const;
  void refreshEngineTables();
  std::string engineKey(const TableState& t);
  std::string makeTable(const std::string& name, const std::vector<Column>& columns, bool engine);
  void fill(const std::string& name, const Table& t);
  void adopt(Table& t, TableState& state);
  TableState& use(int i);
  // The index of the table of that name, loaded; kErrObjectNotFound when there is none.
  int table(const std::string& name);
  std::string fileFor(const TableState& t) const;
  Table snapshot(const TableState& t);
  void writeBack();
  void markDirty(size_t i);
};

}  // namespace dao
