// A database: opening one (the engine's own file, a driver's folder of files or a driver's single
// file), creating the engine's own database in a temporary file that replaces the target only at
// Close, running CREATE TABLE and INSERT INTO (each INSERT text prepared once and kept), and closing
// with everything committed and written back, or failing with the first error while nothing of a
// failed write-back is put in place.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <optional>

#include "fundo2.h"
#include "fylo2.h"
#include "internal.h"
#include "sql.h"

namespace dao {

namespace {

// A database is used by the one thread that opened it: SQLite need not lock around each call.
constexpr int kOneThread = SQLITE_OPEN_NOMUTEX;

// CREATE TABLE: checks its names, takes the place of a table read from a file, and makes it.
void createTable(Database::Impl& m, const CreateStatement& c) {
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
}

// INSERT INTO, prepared: its statement, and how each of its values is checked and bound.
CachedInsert prepareInsert(Database::Impl& m, InsertStatement& ins) {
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
  return c;
}

}  // namespace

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
      // A driver that changes its file in place keeps the file with the first table it reads (its
      // last kept form beyond the two of every table): a table this database cannot take (its name
      // refused or repeated) hands the file on to the first one taken, so that the file is still
      // changed only where its tables are and the table left out stays in it as it was.
      std::string file;
      for (Table& t : m.driver->read(name)) {
        if (!validTableName(t.name) || m.find(t.name) >= 0) {
          const std::vector<std::string_view> kept = keptCells(t.rest);
          if (m.tables.empty() && kept.size() == 3) file = std::string(kept[2]);
          continue;
        }
        if (!file.empty() && keptCells(t.rest).size() == 2) keepCell(t.rest, file);
        file.clear();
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
      createTable(m, *st.create);
      return;
    }
    cached = m.inserts.emplace(statement, prepareInsert(m, *st.insert)).first;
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

}  // namespace dao
