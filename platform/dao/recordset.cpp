// Recordsets: a table's rows read at once in a fixed order (its sort, then its row identity) through
// the filter and sort expressions translated to SQL with bound constants, with a current record,
// and edits and deletions stored in the table by its row identity; a driver's table then writes
// back the fields given a new value anew and the rest as it read them.
#include <sqlite3.h>

#include <algorithm>

#include "fundo2.h"
#include "internal.h"
#include "sql.h"

namespace dao {

namespace {

// Whether a number text is written with at least `decimals` decimals, without an exponent.
bool hasDecimals(std::string_view text, int decimals) {
  const size_t point = text.find('.');
  if (point == std::string_view::npos || text.find_first_of("eEdD") != std::string_view::npos) return false;
  return text.size() - point - 1 >= static_cast<size_t>(decimals);
}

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
