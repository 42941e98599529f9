// A database's tables as SQLite holds them: the engine's own tables listed from its schema with
// their row identities, a driver's tables loaded from their files (a folder's on first use) under
// a key column of their own that keeps the rows in the order read, and what changed written back
// through the driver, every file or none. A table's name and columns only ever reach SQL quoted.
#include <sqlite3.h>

#include <optional>

#include "fundo2.h"
#include "fylo2.h"
#include "internal.h"
#include "sql.h"

namespace dao {

namespace {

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

// A name for a driver table's own key column that none of its columns takes.
std::string keyColumn(const std::vector<Column>& columns) {
  for (int k = 0;; ++k) {
    std::string name = "_row_key_" + (k ? std::to_string(k) : std::string());
    bool taken = false;
    for (const Column& c : columns) taken = taken || fundo2::sameIgnoringCase(c.name, name);
    if (!taken) return name;
  }
}

// The column list of a table, quoted.
std::string columnList(const std::vector<Column>& columns) {
  std::string out;
  for (size_t i = 0; i < columns.size(); ++i) out += (i ? ", " : "") + quote(fundo2::cp1252ToUtf8(columns[i].name));
  return out;
}

}  // namespace

Database::Impl::~Impl() {
  clearCache();
  if (db) sqlite3_close(db);
}
void Database::Impl::clearCache() {
  for (auto& [k, c] : inserts) sqlite3_finalize(c.stmt);
  inserts.clear();
  lastInsert = inserts.end();
}

// The table of that name (ignoring case), or -1. A folder driver's name may carry its extension.
int Database::Impl::find(const std::string& name) {
  std::string n = bare(name);
  for (size_t i = 0; i < tables.size(); ++i)
    if (fundo2::sameIgnoringCase(tables[i].name, n)) return static_cast<int>(i);
  return -1;
}
std::string Database::Impl::bare(const std::string& name) const {
  if (!driver || !driver->folder()) return name;
  size_t dot = name.rfind('.');
  if (dot != std::string::npos)
    for (const std::string& ext : driver->extensions())
      if (fundo2::sameIgnoringCase(name.substr(dot + 1), ext)) return name.substr(0, dot);
  return name;
}

// Engine databases list their tables from the schema.
void Database::Impl::refreshEngineTables() {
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
std::string Database::Impl::engineKey(const TableState& t) {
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

// Makes a table in SQLite: an engine table with its declared types; a driver's table with columns
// without a type (texts stay as they are) and a key column of its own before them, which no
// column of the file can hide and which keeps the rows in the order they were read.
std::string Database::Impl::makeTable(const std::string& name, const std::vector<Column>& columns, bool engine) {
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

void Database::Impl::fill(const std::string& name, const Table& t) {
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
void Database::Impl::adopt(Table& t, TableState& state) {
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
TableState& Database::Impl::use(int i) {
  TableState& t = tables[static_cast<size_t>(i)];
  if (!t.loaded) {
    std::vector<Table> read = driver->read(t.file);
    if (read.empty()) fail(kErrUnrecognizedFormat, "'" + t.file + "' holds no table.");
    adopt(read.front(), t);
  }
  return t;
}

int Database::Impl::table(const std::string& name) {
  int i = find(name);
  if (i < 0) fail(kErrObjectNotFound, "Could not find the table '" + name + "'.");
  if (driver) use(i);
  return i;
}

std::string Database::Impl::fileFor(const TableState& t) const {
  return t.file.empty() ? path + t.name + "." + driver->extensions().front() : t.file;
}

// A driver's table as it is now, with what the driver kept of each row read that is still there,
// so that it writes back what nobody changed as it was.
Table Database::Impl::snapshot(const TableState& t) {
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
void Database::Impl::writeBack() {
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

void Database::Impl::markDirty(size_t i) {
  if (driver) {
    tables[i].dirty = true;
    singleDirty = true;
  }
}

}  // namespace dao
