// The engine: errors, the driver registry, databases over SQLite (a file for the engine's own
// databases, memory for the file drivers' tables) and recordsets. Every SQL text made here is built
// from quoted identifiers and "?" parameters; names and values from callers are only ever bound or
// quoted.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <unordered_map>

#include "fundo2.h"
#include "fylo2.h"
#include "internal.h"
#include "sql.h"

namespace dao {

// ---------------------------------------------------------------------------------------------
// Errors, texts, files

namespace {
std::vector<ErrorInfo>& errorList() {
  static std::vector<ErrorInfo> errors;
  return errors;
}

// A database is used by the one thread that opened it: SQLite need not lock around each call.
constexpr int kOneThread = SQLITE_OPEN_NOMUTEX;
}  // namespace

Error::Error(int32_t number, const std::string& description)
    : std::runtime_error(description), number_(number), description_(description) {}

const std::vector<ErrorInfo>& Errors() { return errorList(); }

void fail(int32_t number, const std::string& description) {
  errorList() = {{number, description}};
  throw Error(number, description);
}

std::string readWhole(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) fail(errno == ENOENT ? kErrFileNotFound : kErrCannotOpen, "Could not find or read file '" + path + "'.");
  std::string bytes;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  bool bad = std::ferror(f);
  std::fclose(f);
  if (bad) fail(kErrCannotOpen, "Could not read file '" + path + "'.");
  return bytes;
}

namespace {
// While a database writes back several files, they are put in place together at the end.
std::vector<std::unique_ptr<fylo2::Replacement>>* pendingFiles = nullptr;
}  // namespace

void writeWhole(const std::string& path, const std::string& bytes) {
  auto file = std::make_unique<fylo2::Replacement>();
  if (!file->open(path) || !file->write(bytes.data(), bytes.size()) || (!pendingFiles && !file->commit()))
    fail(kErrCannotOpen, "Could not write file '" + path + "': " + fylo2::failureCause(*file));
  if (pendingFiles) pendingFiles->push_back(std::move(file));
}

namespace {

bool isDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool isFile(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A database made through an unnamed temporary is opened by its descriptor's path
// (/proc/self/fd/N), a symbolic link to a name that does not exist. SQLite follows the links of a
// path to the file's name and opens files never through a link; this file system (the default one
// in everything else) passes such paths through as they are, and the default one's open lets
// them, and only them, through their link.
constexpr char kFdPaths[] = "nolk-fdpaths";
constexpr char kFdPrefix[] = "/proc/self/fd/";
sqlite3_vfs* baseVfs = nullptr;
using OpenCall = int (*)(const char*, int, int);
OpenCall systemOpen = nullptr;

bool fdPath(const char* name) { return name && std::strncmp(name, kFdPrefix, sizeof kFdPrefix - 1) == 0; }

int fdPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  if (!fdPath(name)) return baseVfs->xFullPathname(baseVfs, name, size, out);
  if (int(std::strlen(name)) >= size) return SQLITE_CANTOPEN;
  std::strcpy(out, name);
  return SQLITE_OK;
}

int openFdPath(const char* name, int flags, int mode) {
  return systemOpen(name, fdPath(name) ? flags & ~O_NOFOLLOW : flags, mode);
}

const char* fdPathVfs() {
  static const bool registered = [] {
    baseVfs = sqlite3_vfs_find(nullptr);
    if (!baseVfs || !baseVfs->xGetSystemCall || !baseVfs->xSetSystemCall) return false;
    systemOpen = reinterpret_cast<OpenCall>(baseVfs->xGetSystemCall(baseVfs, "open"));
    if (!systemOpen ||
        baseVfs->xSetSystemCall(baseVfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(openFdPath)) != SQLITE_OK)
      return false;
    static sqlite3_vfs vfs = *baseVfs;
    vfs.zName = kFdPaths;
    vfs.xFullPathname = fdPathname;
    return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
  }();
  return registered ? kFdPaths : nullptr;
}

std::string quote(const std::string& utf8Name) { return quoteIdentifier(utf8Name); }

// A normalised driver name: lower case without blanks, a trailing ".0" dropped.
std::string driverKey(std::string_view name) {
  std::string key;
  for (char c : name)
    if (!fundo2::isSpace(c)) key += fundo2::lower(c);
  if (key.size() > 2 && key.compare(key.size() - 2, 2, ".0") == 0) key.resize(key.size() - 2);
  return key;
}

std::map<std::string, std::shared_ptr<Driver>>& registry() {
  static std::map<std::string, std::shared_ptr<Driver>> drivers = [] {
    std::map<std::string, std::shared_ptr<Driver>> d;
    d[driverKey("dBase III")] = makeDbfDriver(3);
    d[driverKey("dBase IV")] = makeDbfDriver(4);
    d[driverKey("dBase 5.0")] = makeDbfDriver(5);
    d[driverKey("FoxPro 2.0")] = makeDbfDriver(20);
    d[driverKey("FoxPro 2.5")] = makeDbfDriver(25);
    d[driverKey("FoxPro 2.6")] = makeDbfDriver(26);
    d[driverKey("Text")] = makeTextDriver();
    d[driverKey("Lotus WK1")] = makeLotusDriver(1);
    d[driverKey("Lotus WK3")] = makeLotusDriver(3);
    d[driverKey("Excel 3.0")] = makeExcelDriver(4);
    d[driverKey("Excel 4.0")] = makeExcelDriver(4);
    d[driverKey("Excel 5.0")] = makeExcelDriver(5);
    d[driverKey("Excel 8.0")] = makeExcelDriver(8);
    return d;
  }();
  return drivers;
}

// The driver part of a connect string: the text before its first ";".
std::string driverName(const std::string& connect) {
  size_t semi = connect.find(';');
  return connect.substr(0, semi);
}

[[noreturn]] void engineFail(sqlite3* db, const std::string& what) {
  fail(kErrEngine, what + ": " + (db ? sqlite3_errmsg(db) : "out of memory") + ".");
}

void run(sqlite3* db, const std::string& sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    std::string text = msg ? msg : "failed";
    sqlite3_free(msg);
    fail(kErrEngine, text + ".");
  }
}

// A prepared statement that finalises itself.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) engineFail(db, "Statement failed");
  }
  ~Stmt() { sqlite3_finalize(s); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
};

// The engine's Like as a function of SQL, dao_like(value, pattern): a value is matched as the
// window shows it (a real in its number text).
void likeFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  auto text = [](sqlite3_value* v) {
    if (sqlite3_value_type(v) == SQLITE_FLOAT) return numberText(sqlite3_value_double(v));
    const unsigned char* t = sqlite3_value_text(v);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_value_bytes(v))) : std::string();
  };
  sqlite3_result_int(ctx, likeMatch(text(argv[0]), text(argv[1])) ? 1 : 0);
}

void addFunctions(sqlite3* db) {
  if (sqlite3_create_function_v2(db, "dao_like", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, likeFunction, nullptr,
                                 nullptr, nullptr) != SQLITE_OK)
    engineFail(db, "Could not start the engine");
}

std::string columnText(sqlite3_stmt* s, int i) {
  // A real as the drivers write numbers (15 digits at most, no ".0" on a whole number).
  if (sqlite3_column_type(s, i) == SQLITE_FLOAT) return numberText(sqlite3_column_double(s, i));
  const unsigned char* t = sqlite3_column_text(s, i);
  return t ? fundo2::utf8ToCp1252(std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(s, i))) : std::string();
}

// Binds a Windows-1252 text as the engine's UTF-8; the text lives until the statement has run.
void bindText(sqlite3_stmt* s, int at, std::string_view text) {
  if (fundo2::isAscii(text)) {
    sqlite3_bind_text(s, at, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  } else {
    std::string u = fundo2::cp1252ToUtf8(text);
    sqlite3_bind_text(s, at, u.data(), static_cast<int>(u.size()), SQLITE_TRANSIENT);
  }
}

// Binds a value as its column keeps it. A number column takes a number: a whole number of up to
// 18 digits as an integer, any other as a real; a blank value is NULL, and a text that is no
// number, or one with more digits than a real gives back, is kept as its text (a driver's table
// writes it back as it came; filters and sorts read it as a number). Any other column takes the
// text.
void bindValue(sqlite3_stmt* s, int at, const std::string& text, bool number) {
  if (number) {
    std::string_view t = trimmed(text);
    if (t.empty()) {
      sqlite3_bind_null(s, at);
      return;
    }
    const char* p = t.data() + (t[0] == '+' ? 1 : 0);
    const char* end = t.data() + t.size();
    int64_t whole;
    auto r = std::from_chars(p, end, whole);
    if (r.ec == std::errc() && r.ptr == end && end - p <= 19) {
      sqlite3_bind_int64(s, at, whole);
      return;
    }
    double real;
    // Fifteen digits always come back from a real; more are checked.
    if (parseNumber(t, real) && (std::count_if(t.begin(), t.end(), fundo2::isDigit) <= 15 || sameNumber(numberText(real), t))) {
      sqlite3_bind_double(s, at, real);
      return;
    }
  }
  bindText(s, at, text);
}

// Binds a value of a driver's table: a text as it was given, so that the file gets back what it
// held and the table shows what the file holds ("007", "1.50000", "1e-15"); a number column's value
// without its blanks, and NULL when blank. Filters and sorts read a number column as numbers.
void bindStored(sqlite3_stmt* s, int at, const std::string& text, bool number) {
  const std::string_view t = number ? trimmed(text) : std::string_view(text);
  if (number && t.empty()) sqlite3_bind_null(s, at);
  else bindText(s, at, t);
}

// Whether a number text is written with at least `decimals` decimals, without an exponent.
bool hasDecimals(std::string_view text, int decimals) {
  const size_t point = text.find('.');
  if (point == std::string_view::npos || text.find_first_of("eEdD") != std::string_view::npos) return false;
  return text.size() - point - 1 >= static_cast<size_t>(decimals);
}

// The declared type of an engine table's column, as the column it describes.
Column fromDeclared(const std::string& name, const std::string& declared) {
  std::string decl = "x " + (declared.empty() ? std::string("TEXT") : declared);
  try {
    Statement st = parseStatement("CREATE TABLE t (" + decl + ")");
    Column c = st.create->columns.at(0);
    c.name = name;
    return c;
  } catch (const Error&) {
    return Column{name, 'C', 0, 0};
  }
}

std::string declaredType(const Column& c) {
  auto sized = [&](const char* type) {
    std::string t = type;
    if (c.width > 0) t += "(" + std::to_string(c.width) + (c.decimals > 0 ? "," + std::to_string(c.decimals) : "") + ")";
    return t;
  };
  switch (c.type) {
    // SQLite's affinity comes from the type's name; the size keeps the width and decimals.
    case 'N': return sized(c.decimals > 0 ? "REAL" : "INTEGER");
    case 'D': return "DATETIME";
    case 'L': return "BIT";
    default: return sized("TEXT");
  }
}

bool validTableName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == '/' || c == '\\' || c == ':') return false;
  return true;
}

}  // namespace

std::string quoteIdentifier(const std::string& name) {
  if (name.find('\0') != std::string::npos) fail(kErrInvalidName, "A name cannot hold a zero byte.");
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::shared_ptr<Driver> installDriver(const std::string& name, std::shared_ptr<Driver> driver) {
  auto& reg = registry();
  std::string key = driverKey(name);
  std::shared_ptr<Driver> old;
  auto it = reg.find(key);
  if (it != reg.end()) old = it->second;
  if (driver) reg[key] = std::move(driver);
  else if (it != reg.end()) reg.erase(it);
  return old;
}

void CheckTableNames(const std::vector<std::string>& names, const std::string& connect) {
  std::shared_ptr<Driver> driver = driverFor(connect);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& n = names[i];
    if (!validTableName(n)) fail(kErrInvalidName, "'" + n + "' is not a valid table name.");
    if (driver && driver->maxNameLength() && n.size() > driver->maxNameLength())
      fail(kErrInvalidName, "'" + n + "' is longer than the " + std::to_string(driver->maxNameLength()) +
                                " characters a table name of this format holds.");
    for (size_t j = 0; j < i; ++j)
      if (fundo2::sameIgnoringCase(names[j], n)) fail(kErrTableExists, "The table names '" + names[j] + "' and '" + n + "' are the same.");
  }
  if (driver && driver->maxTables() && names.size() > driver->maxTables())
    fail(kErrCannotOpen, "A file of this format holds at most " + std::to_string(driver->maxTables()) +
                             (driver->maxTables() == 1 ? " table." : " tables."));
}

std::shared_ptr<Driver> driverFor(const std::string& connect) {
  std::string key = driverKey(driverName(connect));
  if (key.empty() || key.rfind("jet", 0) == 0) return nullptr;
  auto it = registry().find(key);
  if (it == registry().end()) fail(kErrNoDriver, "Could not find a driver for '" + driverName(connect) + "'.");
  return it->second;
}

// ---------------------------------------------------------------------------------------------
// Databases

namespace {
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
}  // namespace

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

  ~Impl() {
    clearCache();
    if (db) sqlite3_close(db);
  }
  void clearCache() {
    for (auto& [k, c] : inserts) sqlite3_finalize(c.stmt);
    inserts.clear();
    lastInsert = inserts.end();
  }

  // The table of that name (ignoring case), or -1. A folder driver's name may carry its extension.
  int find(const std::string& name) {
    std::string n = bare(name);
    for (size_t i = 0; i < tables.size(); ++i)
      if (fundo2::sameIgnoringCase(tables[i].name, n)) return static_cast<int>(i);
    return -1;
  }
  std::string bare(const std::string& name) const {
    if (!driver || !driver->folder()) return name;
    size_t dot = name.rfind('.');
    if (dot != std::string::npos)
      for (const std::string& ext : driver->extensions())
        if (fundo2::sameIgnoringCase(name.substr(dot + 1), ext)) return name.substr(0, dot);
    return name;
  }

  // Engine databases list their tables from the schema.
  void refreshEngineTables() {
    tables.clear();
    Stmt s(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid");
    while (sqlite3_step(s.s) == SQLITE_ROW) {
      TableState t;
      t.name = columnText(s.s, 0);
      t.loaded = true;
      tables.push_back(std::move(t));
    }
    for (TableState& t : tables) {
      Stmt c(db, "SELECT name, type FROM pragma_table_info(?)");
      std::string u = fundo2::cp1252ToUtf8(t.name);
      sqlite3_bind_text(c.s, 1, u.data(), static_cast<int>(u.size()), SQLITE_TRANSIENT);
      while (sqlite3_step(c.s) == SQLITE_ROW) t.columns.push_back(fromDeclared(columnText(c.s, 0), columnText(c.s, 1)));
      t.key = engineKey(t);
    }
  }

  // An engine table's row identity: the first of rowid's three names that no column takes and the
  // table has (a table without rowid has none); else a column declared INTEGER PRIMARY KEY, which is
  // the rowid itself.
  std::string engineKey(const TableState& t) {
    const std::string table = quote(fundo2::cp1252ToUtf8(t.name));
    for (const char* alias : {"rowid", "_rowid_", "oid"}) {
      bool taken = false;
      for (const Column& c : t.columns) taken = taken || fundo2::sameIgnoringCase(c.name, alias);
      if (taken) continue;
      sqlite3_stmt* probe = nullptr;
      bool ok = sqlite3_prepare_v2(db, ("SELECT " + std::string(alias) + " FROM " + table + " LIMIT 0").c_str(), -1,
                                   &probe, nullptr) == SQLITE_OK;
      sqlite3_finalize(probe);
      if (ok) return alias;
    }
    Stmt c(db, "SELECT name, lower(type), pk FROM pragma_table_info(?)");
    std::string u = fundo2::cp1252ToUtf8(t.name);
    sqlite3_bind_text(c.s, 1, u.data(), static_cast<int>(u.size()), SQLITE_TRANSIENT);
    std::string key;
    int keys = 0;
    while (sqlite3_step(c.s) == SQLITE_ROW) {
      if (sqlite3_column_int(c.s, 2) == 0) continue;
      ++keys;
      if (columnText(c.s, 1) == "integer") key = quote(fundo2::cp1252ToUtf8(columnText(c.s, 0)));
    }
    return keys == 1 ? key : std::string();
  }

  // A name for a driver table's own key column that none of its columns takes.
  static std::string keyColumn(const std::vector<Column>& columns) {
    for (int k = 0;; ++k) {
      std::string name = "_row_key_" + (k ? std::to_string(k) : std::string());
      bool taken = false;
      for (const Column& c : columns) taken = taken || fundo2::sameIgnoringCase(c.name, name);
      if (!taken) return name;
    }
  }

  // Makes a table in SQLite: an engine table with its declared types; a driver's table with columns
  // without a type (texts stay as they are) and a key column of its own before them, which no
  // column of the file can hide and which keeps the rows in the order they were read.
  std::string makeTable(const std::string& name, const std::vector<Column>& columns, bool engine) {
    std::string sql = "CREATE TABLE " + quote(fundo2::cp1252ToUtf8(name)) + " (";
    std::string key;
    if (!engine) {
      key = quote(keyColumn(columns));
      sql += key + " INTEGER PRIMARY KEY, ";
    }
    for (size_t i = 0; i < columns.size(); ++i) {
      sql += (i ? ", " : "") + quote(fundo2::cp1252ToUtf8(columns[i].name));
      if (engine) sql += " " + declaredType(columns[i]);
    }
    run(db, sql + ")");
    if (engine) {
      TableState t;
      t.name = name;
      t.columns = columns;
      key = engineKey(t);
    }
    return key;
  }

  // The column list of a table, quoted.
  static std::string columnList(const std::vector<Column>& columns) {
    std::string out;
    for (size_t i = 0; i < columns.size(); ++i) out += (i ? ", " : "") + quote(fundo2::cp1252ToUtf8(columns[i].name));
    return out;
  }

  void fill(const std::string& name, const Table& t) {
    if (t.columns.empty() || t.rows.empty()) return;
    std::string sql = "INSERT INTO " + quote(fundo2::cp1252ToUtf8(name)) + " (" + columnList(t.columns) + ") VALUES (";
    for (size_t i = 0; i < t.columns.size(); ++i) sql += i ? ", ?" : "?";
    Stmt s(db, sql + ")");
    static const std::string none;
    for (const auto& row : t.rows) {
      for (size_t i = 0; i < t.columns.size(); ++i)
        bindStored(s.s, static_cast<int>(i + 1), i < row.size() ? row[i] : none, t.columns[i].type == 'N');
      if (sqlite3_step(s.s) != SQLITE_DONE) engineFail(db, "Loading a table failed");
      sqlite3_reset(s.s);
    }
  }

  // A driver's table as a table of this database: unique, non-empty column names.
  void adopt(Table& t, TableState& state) {
    for (size_t i = 0; i < t.columns.size(); ++i) {
      std::string& n = t.columns[i].name;
      if (n.empty()) n = "F" + std::to_string(i + 1);
      std::string base = n;
      for (int k = 2;; ++k) {
        bool clash = false;
        for (size_t j = 0; j < i; ++j) clash = clash || fundo2::sameIgnoringCase(t.columns[j].name, n);
        if (!clash) break;
        n = base + "_" + std::to_string(k);
      }
    }
    state.key = makeTable(state.name, t.columns, false);
    fill(state.name, t);
    state.columns = t.columns;
    state.head = std::move(t.head);
    state.kept = std::move(t.kept);
    state.rest = std::move(t.rest);
    state.loaded = true;
  }

  // Loads a folder driver's table from its file on first use.
  TableState& use(int i) {
    TableState& t = tables[static_cast<size_t>(i)];
    if (!t.loaded) {
      std::vector<Table> read = driver->read(t.file);
      if (read.empty()) fail(kErrUnrecognizedFormat, "'" + t.file + "' holds no table.");
      adopt(read.front(), t);
    }
    return t;
  }

  int table(const std::string& name) {
    int i = find(name);
    if (i < 0) fail(kErrObjectNotFound, "Could not find the table '" + name + "'.");
    if (driver) use(i);
    return i;
  }

  std::string fileFor(const TableState& t) const {
    return t.file.empty() ? path + t.name + "." + driver->extensions().front() : t.file;
  }

  // A driver's table as it is now, with what the driver kept of each row read that is still there,
  // so that it writes back what nobody changed as it was.
  Table snapshot(const TableState& t) {
    Table out;
    out.name = t.name;
    out.columns = t.columns;
    out.head = t.head;
    out.rest = t.rest;
    Stmt s(db, "SELECT " + t.key + ", " + columnList(t.columns) + " FROM " + quote(fundo2::cp1252ToUtf8(t.name)) +
                   " ORDER BY " + t.key);
    const int n = sqlite3_column_count(s.s);
    while (sqlite3_step(s.s) == SQLITE_ROW) {
      std::vector<std::string> row;
      row.reserve(static_cast<size_t>(n));
      for (int i = 1; i < n; ++i) row.push_back(columnText(s.s, i));
      const int64_t key = sqlite3_column_int64(s.s, 0);
      if (key >= 1 && static_cast<uint64_t>(key) <= t.kept.size()) {
        out.kept.resize(out.rows.size());
        out.kept.push_back(t.kept[static_cast<size_t>(key - 1)]);
      }
      out.rows.push_back(std::move(row));
    }
    return out;
  }

  // Writes back what changed, every file or none: each table is tried, and the files are put in
  // place together only when all were written; otherwise the first failure is thrown.
  void writeBack() {
    if (!driver || readOnly) return;
    std::vector<std::unique_ptr<fylo2::Replacement>> files;
    struct Pending {
      explicit Pending(std::vector<std::unique_ptr<fylo2::Replacement>>* f) { pendingFiles = f; }
      ~Pending() { pendingFiles = nullptr; }
    } pending(&files);
    std::optional<Error> first;
    std::vector<std::pair<TableState*, std::string>> written;
    if (driver->folder()) {
      for (TableState& t : tables) {
        if (!t.dirty) continue;
        try {
          Table snap = snapshot(t);
          std::string file = fileFor(t);
          driver->write(file, {&snap});
          written.emplace_back(&t, file);
        } catch (const Error& e) {
          if (!first) first = e;
        }
      }
    } else if (singleDirty) {
      try {
        std::vector<Table> snaps;
        for (TableState& t : tables) snaps.push_back(snapshot(t));
        std::vector<const Table*> ptrs;
        for (const Table& t : snaps) ptrs.push_back(&t);
        driver->write(path, ptrs);
      } catch (const Error& e) {
        first = e;
      }
    }
    if (first) fail(first->Number(), first->Description());
    std::vector<fylo2::Replacement*> all;
    for (auto& f : files) all.push_back(f.get());
    fylo2::Replacement* failed = nullptr;
    if (!fylo2::commitAll(all.data(), all.size(), &failed))
      fail(kErrCannotOpen, "Could not write file '" + failed->target() + "': " + fylo2::failureCause(*failed));
    for (auto& [t, file] : written) {
      t->file = file;
      t->dirty = false;
    }
    singleDirty = false;
  }

  void markDirty(size_t i) {
    if (driver) {
      tables[i].dirty = true;
      singleDirty = true;
    }
  }
};

Database::Database() : impl_(std::make_unique<Impl>()) {}

Database::~Database() {
  try {
    Close();
  } catch (...) {
  }
}

std::unique_ptr<Database> Database::OpenNew(const std::string& name, const std::string& connect) {
  if (!driverFor(connect)) return Create(name, "");
  return open(name, false, connect, true);
}

std::unique_ptr<Database> Database::Open(const std::string& name, bool /*exclusive*/, bool readOnly,
                                         const std::string& connect) {
  return open(name, readOnly, connect, false);
}

std::unique_ptr<Database> Database::open(const std::string& name, bool readOnly, const std::string& connect, bool fresh) {
  std::unique_ptr<Database> d(new Database());
  Impl& m = *d->impl_;
  d->name_ = name;
  d->connect_ = connect;
  m.readOnly = readOnly;
  m.driver = driverFor(connect);
  std::string file = name;
  if (!m.driver) {
    // ";DATABASE=path" names the file when no name is given.
    size_t at = fundo2::lower(connect).find("database=");
    if (file.empty() && at != std::string::npos) {
      file = connect.substr(at + 9);
      file = file.substr(0, file.find(';'));
    }
    // Files that a stopped writer left part old, part new are put back before any is read.
    if (!fylo2::recoverFolderOf(file)) fail(kErrCannotOpen, fylo2::stoppedWaitText(file));
    if (!isFile(file)) fail(kErrFileNotFound, "Could not find file '" + file + "'.");
    std::string head = readWhole(file).substr(0, 16);
    if (head != std::string("SQLite format 3\0", 16))
      fail(kErrUnrecognizedFormat, "Unrecognized database format '" + file + "'.");
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | kOneThread;
    if (sqlite3_open_v2(file.c_str(), &m.db, flags, nullptr) != SQLITE_OK)
      engineFail(m.db, "Could not open '" + file + "'");
    m.path = file;
    addFunctions(m.db);
    run(m.db, "BEGIN");
    m.refreshEngineTables();
    return d;
  }
  if (sqlite3_open_v2(":memory:", &m.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | kOneThread, nullptr) !=
      SQLITE_OK)
    engineFail(m.db, "Could not start the engine");
  addFunctions(m.db);
  run(m.db, "BEGIN");
  if (m.driver->folder()) {
    m.path = name.empty() || name.back() == '/' ? name : name + "/";
    if (!isDir(m.path.empty() ? "." : m.path)) fail(kErrFileNotFound, "'" + name + "' is not a valid path.");
    if (!fylo2::recoverFolderOf(m.path.empty() ? "." : m.path))
      fail(kErrCannotOpen, fylo2::stoppedWaitText(m.path.empty() ? "." : m.path));
    std::vector<std::string> files;
    if (DIR* dir = opendir(m.path.empty() ? "." : m.path.c_str())) {
      while (dirent* e = readdir(dir)) {
        std::string f = e->d_name;
        size_t dot = f.rfind('.');
        if (dot == std::string::npos || dot == 0) continue;
        for (const std::string& ext : m.driver->extensions())
          if (fundo2::sameIgnoringCase(f.substr(dot + 1), ext) && isFile(m.path + f)) files.push_back(f);
      }
      closedir(dir);
    }
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) {
      TableState t;
      t.name = f.substr(0, f.rfind('.'));
      t.file = m.path + f;
      if (m.find(t.name) < 0) m.tables.push_back(std::move(t));
    }
  } else {
    m.path = name;
    if (!fylo2::recoverFolderOf(name)) fail(kErrCannotOpen, fylo2::stoppedWaitText(name));
    // A fresh database leaves the old file alone unless a table is made.
    if (!fresh && isFile(name)) {
      for (Table& t : m.driver->read(name)) {
        if (!validTableName(t.name) || m.find(t.name) >= 0) continue;
        TableState st;
        st.name = t.name;
        m.tables.push_back(st);
        m.adopt(t, m.tables.back());
      }
    } else if (isDir(name)) {
      fail(kErrCannotOpen, "'" + name + "' is a folder, not a file.");
    }
  }
  return d;
}

std::unique_ptr<Database> Database::Create(const std::string& name, const std::string& /*locale*/) {
  std::unique_ptr<Database> d(new Database());
  Impl& m = *d->impl_;
  d->name_ = name;
  if (name.empty() || isDir(name)) fail(kErrCannotOpen, "Could not create database '" + name + "'.");
  m.target = name;
  m.path = name;
  m.file = std::make_unique<fylo2::Replacement>();
  const char* vfs = fdPathVfs();
  if (!m.file->open(name, vfs == nullptr))
    fail(kErrCannotOpen, "Could not create database '" + name + "': " + std::strerror(m.file->error()) + ".");
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | kOneThread;
  if (sqlite3_open_v2(m.file->temporaryPath().c_str(), &m.db, flags, vfs) != SQLITE_OK) {
    std::string why = m.db ? sqlite3_errmsg(m.db) : "out of memory";
    sqlite3_close(m.db);
    m.db = nullptr;
    m.file.reset();
    fail(kErrCannotOpen, "Could not create database '" + name + "': " + why + ".");
  }
  addFunctions(m.db);
  // The file is new and private until Close renames it: no journal is needed.
  run(m.db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN");
  return d;
}

std::vector<std::string> Database::TableDefs() {
  std::vector<std::string> names;
  for (const TableState& t : impl_->tables) names.push_back(t.name);
  return names;
}

std::vector<Column> Database::Fields(const std::string& table) {
  if (impl_->closed) fail(kErrEngine, "The database is closed.");
  return impl_->tables[static_cast<size_t>(impl_->table(table))].columns;
}

void Database::Execute(const std::string& statement, int32_t /*options*/, const std::vector<std::string>& values) {
  Impl& m = *impl_;
  if (m.closed) fail(kErrEngine, "The database is closed.");
  if (m.readOnly) fail(kErrCannotOpen, "The database is read-only.");
  // A run inserts with one statement record after record: the last one is tried before the map.
  auto cached = m.lastInsert != m.inserts.end() && m.lastInsert->first == statement ? m.lastInsert
                                                                                   : m.inserts.find(statement);
  if (cached == m.inserts.end()) {
    Statement st = parseStatement(statement);
    if (st.create) {
      CreateStatement& c = *st.create;
      std::string name = m.bare(c.table);
      if (!validTableName(name)) fail(kErrInvalidName, "'" + c.table + "' is not a valid table name.");
      if (c.columns.empty()) fail(kErrSyntax, "A table needs a field.");
      for (size_t i = 0; i < c.columns.size(); ++i) {
        // A worksheet's header row would end at an empty name, losing the fields after it.
        if (c.columns[i].name.empty())
          fail(kErrInvalidName, "Field " + std::to_string(i + 1) + " of table '" + name + "' has no name.");
        for (size_t j = 0; j < i; ++j)
          if (fundo2::sameIgnoringCase(c.columns[i].name, c.columns[j].name))
            fail(kErrInvalidName, "Field '" + c.columns[i].name + "' is defined twice.");
      }
      m.clearCache();
      int old = m.find(name);
      if (old >= 0) {
        TableState& t = m.tables[static_cast<size_t>(old)];
        // A table made by this database is there already; one read from a file is replaced.
        if (!m.driver || t.file.empty() || t.dirty) fail(kErrTableExists, "Table '" + name + "' already exists.");
        if (t.loaded) run(m.db, "DROP TABLE " + quote(fundo2::cp1252ToUtf8(t.name)));
        m.tables.erase(m.tables.begin() + old);
      }
      std::string key = m.makeTable(name, c.columns, !m.driver);
      TableState t;
      t.name = name;
      t.columns = c.columns;
      t.key = key;
      t.loaded = true;
      if (m.driver && m.driver->folder() && old >= 0) t.file.clear();
      m.tables.push_back(std::move(t));
      m.markDirty(m.tables.size() - 1);
      return;
    }
    InsertStatement& ins = *st.insert;
    size_t ti = static_cast<size_t>(m.table(ins.table));
    const TableState& t = m.tables[ti];
    std::vector<int> cols;
    if (ins.columns.empty()) {
      for (size_t i = 0; i < t.columns.size(); ++i) cols.push_back(static_cast<int>(i));
    } else {
      for (const std::string& n : ins.columns) {
        int found = -1;
        for (size_t i = 0; i < t.columns.size(); ++i)
          if (fundo2::sameIgnoringCase(t.columns[i].name, n)) found = static_cast<int>(i);
        if (found < 0) fail(kErrUnknownField, "'" + n + "' is not a field of table '" + t.name + "'.");
        // One of two values for a field would be dropped without a word.
        if (std::find(cols.begin(), cols.end(), found) != cols.end())
          fail(kErrInvalidName, "Field '" + t.columns[static_cast<size_t>(found)].name + "' is named twice.");
        cols.push_back(found);
      }
    }
    if (cols.size() != ins.values.size())
      fail(kErrSyntax, "Number of query values and destination fields are not the same.");
    CachedInsert c;
    std::string sql = "INSERT INTO " + quote(fundo2::cp1252ToUtf8(t.name)) + " (";
    for (size_t i = 0; i < cols.size(); ++i) {
      sql += (i ? ", " : "") + quote(fundo2::cp1252ToUtf8(t.columns[static_cast<size_t>(cols[i])].name));
      const Column& col = t.columns[static_cast<size_t>(cols[i])];
      c.widths.push_back(col.type == 'C' ? col.width : 0);
      c.numbers.push_back(col.type == 'N');
    }
    sql += ") VALUES (";
    for (size_t i = 0; i < cols.size(); ++i) sql += i ? ", ?" : "?";
    if (sqlite3_prepare_v2(m.db, (sql + ")").c_str(), -1, &c.stmt, nullptr) != SQLITE_OK) engineFail(m.db, "Insert failed");
    c.values = std::move(ins.values);
    c.table = ti;
    cached = m.inserts.emplace(statement, std::move(c)).first;
  }
  m.lastInsert = cached;
  CachedInsert& c = cached->second;
  sqlite3_stmt* s = c.stmt;  // reset after its last step
  for (size_t i = 0; i < c.values.size(); ++i) {
    const InsertValue& v = c.values[i];
    int at = static_cast<int>(i + 1);
    if (v.kind == InsertValue::Null) {
      sqlite3_bind_null(s, at);
      continue;
    }
    const std::string* text = &v.text;
    if (v.kind == InsertValue::Param) {
      if (static_cast<size_t>(v.param) >= values.size()) fail(kErrSyntax, "Too few parameters.");
      text = &values[static_cast<size_t>(v.param)];
    }
    if (c.widths[i] > 0 && text->size() > static_cast<size_t>(c.widths[i]))
      fail(kErrFieldTooSmall, "The field is too small to accept the amount of data you attempted to add.");
    if (m.driver) bindStored(s, at, *text, c.numbers[i]);
    else bindValue(s, at, *text, c.numbers[i]);
  }
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) engineFail(m.db, "Insert failed");
  m.markDirty(c.table);
}

void Database::Close() {
  Impl& m = *impl_;
  if (m.closed) return;
  m.closed = true;
  m.clearCache();
  std::optional<Error> first;
  auto attempt = [&](const std::function<void()>& step) {
    try {
      step();
    } catch (const Error& e) {
      if (!first) first = e;
    }
  };
  if (m.db) attempt([&] { run(m.db, "COMMIT"); });
  attempt([&] { m.writeBack(); });
  if (m.db) sqlite3_close(m.db);
  m.db = nullptr;
  if (m.file) {
    if (first) {
      m.file->abandon();
    } else {
      attempt([&] {
        if (!m.file->commit())
          fail(kErrCannotOpen, "Could not replace file '" + m.target + "': " + std::strerror(m.file->error()) + ".");
      });
    }
    m.file.reset();
  }
  if (first) fail(first->Number(), first->Description());
}

std::unique_ptr<Recordset> Database::OpenRecordset(const std::string& table, int32_t type) {
  if (impl_->closed) fail(kErrEngine, "The database is closed.");
  int i = impl_->table(table);
  std::unique_ptr<Recordset> rs(new Recordset(*this, impl_->tables[static_cast<size_t>(i)].name, type, {}, {}));
  rs->load();
  return rs;
}

// ---------------------------------------------------------------------------------------------
// Recordsets

namespace {
[[noreturn]] void noIdentity(const std::string& table) {
  fail(kErrReadOnly, "Cannot update. The columns of table '" + table +
                         "' take all the names of its row numbers (ROWID, _ROWID_, OID): its rows cannot be told apart.");
}
}  // namespace

Recordset::Recordset(Database& db, std::string table, int32_t type, std::string filter, std::string sort)
    : db_(&db), table_(std::move(table)), type_(type), filter_(std::move(filter)), sort_(std::move(sort)) {}

Recordset::~Recordset() = default;

void Recordset::load() {
  Database::Impl& m = *db_->impl_;
  if (m.closed) fail(kErrEngine, "The database is closed.");
  const TableState& t = m.tables[static_cast<size_t>(m.table(table_))];
  const std::vector<Column>& cols = t.columns;
  ColumnIndex index = [&](const std::string& n) {
    for (size_t i = 0; i < cols.size(); ++i)
      if (fundo2::sameIgnoringCase(cols[i].name, n)) return static_cast<int>(i);
    return -1;
  };
  ColumnSql colSql = [&](int i, bool numeric) {
    std::string q = quote(fundo2::cp1252ToUtf8(cols[static_cast<size_t>(i)].name));
    return numeric || cols[static_cast<size_t>(i)].type == 'N' ? "CAST(" + q + " AS REAL)" : q;
  };
  std::vector<Bound> binds;
  // A table without a row identity is listed in the engine's order and cannot be edited.
  std::string sql = "SELECT " + (t.key.empty() ? std::string("NULL") : t.key);
  for (const Column& c : cols) sql += ", " + quote(fundo2::cp1252ToUtf8(c.name));
  sql += " FROM " + quote(fundo2::cp1252ToUtf8(t.name));
  if (!filter_.empty()) sql += " WHERE " + translateFilter(filter_, index, colSql, binds);
  std::string order = sort_.empty() ? std::string() : translateSort(sort_, index, colSql);
  if (!t.key.empty()) order += (order.empty() ? "" : ", ") + t.key;
  if (!order.empty()) sql += " ORDER BY " + order;
  Stmt s(m.db, sql);
  for (size_t i = 0; i < binds.size(); ++i) {
    if (binds[i].number) sqlite3_bind_double(s.s, static_cast<int>(i + 1), binds[i].value);
    else sqlite3_bind_text(s.s, static_cast<int>(i + 1), binds[i].text.data(), static_cast<int>(binds[i].text.size()), SQLITE_TRANSIENT);
  }
  std::vector<int64_t> ids;
  std::vector<std::vector<std::string>> rows;
  int rc;
  while ((rc = sqlite3_step(s.s)) == SQLITE_ROW) {
    ids.push_back(sqlite3_column_int64(s.s, 0));
    std::vector<std::string> row;
    for (size_t i = 0; i < cols.size(); ++i) {
      row.push_back(columnText(s.s, static_cast<int>(i + 1)));
      // A number of a column with decimals is shown with them ("409.70"); one a file writes with
      // as many or more ("1.50000") as it stands.
      if (cols[i].type == 'N' && cols[i].decimals > 0 && !row.back().empty() && !hasDecimals(row.back(), cols[i].decimals))
        row.back() = fixedText(row.back(), cols[i].decimals);
    }
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) engineFail(m.db, "Reading the table failed");
  names_.clear();
  numbers_.clear();
  for (const Column& c : cols) {
    names_.push_back(c.name);
    numbers_.push_back(c.type == 'N');
  }
  rowids_ = std::move(ids);
  rows_ = std::move(rows);
  editing_ = false;
  reached_ = 0;
  pos_ = -1;
  if (!rows_.empty()) touch(0);
}

void Recordset::touch(int32_t pos) {
  pos_ = pos;
  if (pos >= 0 && pos < size()) reached_ = std::max(reached_, pos + 1);
}

int Recordset::FieldCount() const { return static_cast<int>(names_.size()); }
std::string Recordset::FieldName(int i) const {
  if (i < 0 || i >= FieldCount()) fail(kErrUnknownField, "Item not found in this collection.");
  return names_[static_cast<size_t>(i)];
}

bool Recordset::FieldIsNumber(int i) const {
  if (i < 0 || i >= FieldCount()) fail(kErrUnknownField, "Item not found in this collection.");
  return numbers_[static_cast<size_t>(i)];
}

void Recordset::setAbsolutePosition(int32_t pos) {
  if (pos < 0 || pos >= size()) fail(kErrNoCurrentRecord, "No current record.");
  editing_ = false;
  touch(pos);
}
void Recordset::MoveFirst() {
  if (rows_.empty()) fail(kErrNoCurrentRecord, "No current record.");
  setAbsolutePosition(0);
}
void Recordset::MoveNext() {
  if (IsEOF()) fail(kErrNoCurrentRecord, "No current record.");
  editing_ = false;
  touch(pos_ + 1);
}
void Recordset::MoveLast() {
  if (rows_.empty()) fail(kErrNoCurrentRecord, "No current record.");
  setAbsolutePosition(size() - 1);
}

std::string Recordset::At(int32_t row, int field) const {
  if (row < 0 || row >= size()) fail(kErrNoCurrentRecord, "No current record.");
  if (field < 0 || field >= FieldCount()) fail(kErrUnknownField, "Item not found in this collection.");
  return rows_[static_cast<size_t>(row)][static_cast<size_t>(field)];
}

std::string Recordset::Value(int field) const {
  if (editing_ && field >= 0 && field < FieldCount()) return edit_[static_cast<size_t>(field)];
  return At(pos_, field);
}

void Recordset::Edit() {
  if (IsBOF() || IsEOF()) fail(kErrNoCurrentRecord, "No current record.");
  edit_ = rows_[static_cast<size_t>(pos_)];
  editing_ = true;
}

void Recordset::SetValue(int field, const std::string& value) {
  if (!editing_) fail(3020, "Update or CancelUpdate without AddNew or Edit.");
  if (field < 0 || field >= FieldCount()) fail(kErrUnknownField, "Item not found in this collection.");
  edit_[static_cast<size_t>(field)] = value;
}

void Recordset::CancelUpdate() { editing_ = false; }

void Recordset::Update() {
  if (!editing_) fail(3020, "Update or CancelUpdate without AddNew or Edit.");
  Database::Impl& m = *db_->impl_;
  if (m.readOnly) fail(kErrCannotOpen, "The database is read-only.");
  size_t ti = static_cast<size_t>(m.table(table_));
  const TableState& t = m.tables[ti];
  if (t.key.empty()) noIdentity(t.name);
  // Only the fields given a new value are stored: the others keep what the table holds, which the
  // row as shown (a number with its column's decimals) may not say exactly.
  const std::vector<std::string>& shown = rows_[static_cast<size_t>(pos_)];
  std::vector<size_t> changed;
  for (size_t i = 0; i < names_.size(); ++i)
    if (edit_[i] != shown[i]) changed.push_back(i);
  if (changed.empty()) {
    editing_ = false;
    return;
  }
  std::string sql = "UPDATE " + quote(fundo2::cp1252ToUtf8(t.name)) + " SET ";
  for (size_t i : changed) {
    const Column& c = t.columns[i];
    if (c.type == 'C' && c.width > 0 && edit_[i].size() > static_cast<size_t>(c.width))
      fail(kErrFieldTooSmall, "The field is too small to accept the amount of data you attempted to add.");
    sql += (i == changed.front() ? "" : ", ") + quote(fundo2::cp1252ToUtf8(names_[i])) + " = ?";
  }
  Stmt s(m.db, sql + " WHERE " + t.key + " = ?");
  for (size_t k = 0; k < changed.size(); ++k) {
    const bool number = t.columns[changed[k]].type == 'N';
    if (m.driver) bindStored(s.s, static_cast<int>(k + 1), edit_[changed[k]], number);
    else bindValue(s.s, static_cast<int>(k + 1), edit_[changed[k]], number);
  }
  const int64_t key = rowids_[static_cast<size_t>(pos_)];
  sqlite3_bind_int64(s.s, static_cast<int>(changed.size() + 1), key);
  if (sqlite3_step(s.s) != SQLITE_DONE) engineFail(m.db, "Update failed");
  // The driver writes the fields given a new value anew, and the others as it read them.
  if (key >= 1 && static_cast<uint64_t>(key) <= m.tables[ti].kept.size()) {
    std::vector<bool>& edited = m.tables[ti].kept[static_cast<size_t>(key - 1)].edited;
    edited.resize(names_.size());
    for (size_t i : changed) edited[i] = true;
  }
  rows_[static_cast<size_t>(pos_)] = edit_;
  editing_ = false;
  m.markDirty(ti);
}

void Recordset::Delete() {
  if (IsBOF() || IsEOF()) fail(kErrNoCurrentRecord, "No current record.");
  Database::Impl& m = *db_->impl_;
  if (m.readOnly) fail(kErrCannotOpen, "The database is read-only.");
  size_t ti = static_cast<size_t>(m.table(table_));
  const TableState& t = m.tables[ti];
  if (t.key.empty()) noIdentity(t.name);
  Stmt s(m.db, "DELETE FROM " + quote(fundo2::cp1252ToUtf8(t.name)) + " WHERE " + t.key + " = ?");
  const int64_t key = rowids_[static_cast<size_t>(pos_)];
  sqlite3_bind_int64(s.s, 1, key);
  if (sqlite3_step(s.s) != SQLITE_DONE) engineFail(m.db, "Delete failed");
  // A row added later may take the same key: it has nothing kept.
  if (key >= 1 && static_cast<uint64_t>(key) <= m.tables[ti].kept.size()) m.tables[ti].kept[static_cast<size_t>(key - 1)] = {};
  rows_.erase(rows_.begin() + pos_);
  rowids_.erase(rowids_.begin() + pos_);
  editing_ = false;
  reached_ = std::min(reached_, size());
  if (pos_ >= size()) pos_ = size() - 1;
  m.markDirty(ti);
}

void Recordset::Requery() { load(); }

std::unique_ptr<Recordset> Recordset::OpenRecordset(int32_t type) {
  std::unique_ptr<Recordset> rs(new Recordset(*db_, table_, type < 0 ? type_ : type, Filter.empty() ? filter_ : Filter,
                                              Sort.empty() ? sort_ : Sort));
  if (!Filter.empty() && !filter_.empty()) rs->filter_ = "(" + filter_ + ") And (" + Filter + ")";
  rs->load();
  return rs;
}

}  // namespace dao
