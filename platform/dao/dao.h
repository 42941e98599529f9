// The database engine and its table drivers, in place of the platform's data access objects and
// their installable file drivers; SQLite does the work. Callers may rely on this: a connect string
// names a driver ("dBase III", "dBase 5;", "FoxPro 2.6", "Lotus WK3;", "Text", "Excel 8.0;"; an
// empty name or ";DATABASE=..." is the engine's own database, a SQLite file); each driver reads only
// the files it knows and refuses any other with an error number and description, so callers can
// try drivers in turn. A Database is opened or created, lists its tables (TableDefs), runs the two
// statements an export needs (CREATE TABLE and INSERT INTO, parsed here and rebuilt with quoted
// identifiers and bound values, so no text of a set or a user is ever pasted into SQL), and opens
// Recordsets over a table: fields, positions, edit, delete, requery, and filters and sorts in the
// engine's expression syntax ([NAME] > 3 And CITY Like 'A*'; [NAME] desc, or "NAME" desc as
// quoteIdentifier writes any name; Like's wildcards are
// * any run, ? one character, # one digit and [list], [!list] or [a-z] one character, ignoring
// case), translated with their names checked against the table and their constants bound. A
// recordset finds each row again by an identity no column can hide: a column named ROWID, OID or
// _ROWID_ is an ordinary column, edits and deletions reach the row shown, and rows are listed and
// written back in the order they were read (an engine table whose columns take all three names is
// read, and its edits refused with 3027). A number column ('N') holds numbers in every driver: the
// engine's own databases bind its values as numbers (a blank one is NULL, a text that is no number
// stays that text) and declare it INTEGER(width) (no decimals) or REAL(width,decimals); dBase writes
// it N(width, decimals), worksheets as number cells and text tables bare; filters and sorts compare
// its values as numbers. A file driver's table holds each value as the file writes it ("007",
// "1.50000", "1e-15"; a binary number as the shortest text that gives back every bit of it), and a
// value nobody edited is written back as it was read, byte for byte and of the same kind: every
// driver keeps what it read of each cell (KeptRow) and writes a cell anew only once it is given a
// new value; an edit stores only the fields given a new value, in the engine's own databases too.
// Readers give a column whose cells are all numbers the type 'N'. Files say their code page where
// the format can (dBase's language driver for Windows-1252; Lotus .wk3 labels in the format's own
// multi-byte set), the readers honour what a file says, and a table read is written back in its
// file's code page (a letter it lacks is refused, naming the field and the row). Everything a
// Database does runs in one
// transaction, committed by Close and also when the object goes away after a stop or an error. The
// file drivers load their tables into an in-memory SQLite database and write the tables that
// changed back at Close, each file through a temporary file in its folder that is renamed over the
// old one only when it is complete; a created engine database is likewise built beside its target
// and renamed over it at Close. Texts cross this interface as Windows-1252 bytes (SQLite holds
// them as UTF-8). Failures throw Error with the numbers of the platform (3011: no such table) and
// are kept in Errors() until the next failure.
//
// A file read is changed only where its tables were edited: everything else of it (other sheets,
// cells beside a table, formulas, formats, a text table's line ends and encoding, records marked
// deleted) is written back as it was, or the change is refused before anything is written.
//
// Not done: indexes, memo fields, queries other than the above, more than one writer of a file at
// a time, and making the legacy formats' formulas, styles and column widths (a worksheet table is
// the header row and the rows below it that hold cells, of its named range or sheet; a workbook's
// tables are its worksheets). Nothing here is thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dao {

// Error numbers of the platform that callers and tests meet.
enum : int32_t {
  kErrTableExists = 3010,       // a created table is there already
  kErrObjectNotFound = 3011,    // no such table
  kErrNoCurrentRecord = 3021,
  kErrReadOnly = 3027,          // a table whose rows cannot be updated
  kErrFileNotFound = 3024,
  kErrCannotOpen = 3051,        // a file cannot be read or written
  kErrSyntax = 3075,            // a filter, sort or statement that does not parse
  kErrInvalidName = 3125,       // an empty table name or one with path characters
  kErrUnsupportedStatement = 3129,
  kErrFieldTooSmall = 3163,     // a value longer than its field or format allows
  kErrNoDriver = 3170,          // no driver for the connect string
  kErrUnknownField = 3265,      // a name that is not a field of the table
  kErrUnrecognizedFormat = 3343,  // the driver does not read this file
  kErrEngine = 3146,            // the engine itself failed (the description says how)
};

// One error of the errors collection.
struct ErrorInfo {
  int32_t Number = 0;
  std::string Description;
};

// What every failing call throws; the same errors are in Errors().
class Error : public std::runtime_error {
 public:
  Error(int32_t number, const std::string& description);
  int32_t Number() const { return number_; }
  const std::string& Description() const { return description_; }

 private:
  int32_t number_;
  std::string description_;
};

// The errors of the last failing call (DBEngine.Errors), in order; a later failure replaces them.
const std::vector<ErrorInfo>& Errors();

// Execute's option that makes a failing statement raise an error (all failures raise here).
constexpr int32_t dbFailOnError = 128;
// Recordset types.
constexpr int32_t dbOpenTable = 1;
constexpr int32_t dbOpenDynaset = 2;

// A column of a table as a driver stores it: 'C' text (width in bytes, 0 for "as wide as the longest
// value"), 'N' number (width, decimals), 'D' date, 'L' logical. Texts of a table are Windows-1252.
struct Column {
  std::string name;
  char type = 'C';
  int width = 0;
  int decimals = 0;
};
// What a driver kept of one row it read, so that a value nobody edited is written back byte for
// byte and kind for kind: each cell's bytes in the driver's own form, one after another (see
// keepCell and keptCells), and which cells were given a new value since (their kept form still
// says what kind of cell they were: a number, a text, no cell at all).
struct KeptRow {
  std::string cells;
  std::vector<bool> edited;  // per cell; empty while none is
  // The driver's own form of the rest of the row as read (where a worksheet row stood, a text
  // line's end), so that what nobody touched goes back where and as it was.
  std::string extra;
};
struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::vector<std::string>> rows;
  // What the driver that read the table kept of it: its own form of the table's head (a dBase
  // header, the header row of a worksheet or text table), and per row what it kept of its cells. A
  // table made anew has neither, and rows beyond `kept` (rows added since) none.
  std::string head;
  std::vector<KeptRow> kept;
  // The driver's own form of everything else of the file it read that the table does not show
  // (other sheets, cells beside the table, line ends, encoding, deleted records), written back as
  // it was; empty for a table made anew.
  std::string rest;
};

// A cell's kept form appended to a row's, and a row's kept forms back, one a cell.
void keepCell(std::string& row, std::string_view cell);
std::vector<std::string_view> keptCells(std::string_view row);

// A driver: reads every table of one file, and writes tables to one file. read() throws Error
// (kErrUnrecognizedFormat for a file it does not know; kErrCannotOpen when it cannot be read).
class Driver {
 public:
  virtual ~Driver() = default;
  // True: a database is a folder and each table a file "<table>.<extension>" in it. False: the
  // database is one file that holds all its tables.
  virtual bool folder() const = 0;
  virtual std::vector<std::string> extensions() const = 0;  // lower case, the first is written
  virtual std::vector<Table> read(const std::string& path) const = 0;
  // Writes `tables` (one for a folder driver) as the complete contents of `path`.
  virtual void write(const std::string& path, const std::vector<const Table*>& tables) const = 0;
  // Limits of the format: tables a file holds and characters of a table name (0: none).
  virtual size_t maxTables() const { return 0; }
  virtual size_t maxNameLength() const { return 0; }
  // Rows a table of the format holds, its header row counted (0: no limit of the format).
  virtual size_t maxRows() const { return 0; }
};

// Installs a driver under a connect-string name (matched ignoring case, blanks and a trailing
// ".0": "dBase 5" is "dBase 5.0"), replacing one of that name; nullptr removes it. Returns the
// previous driver, so tests can put it back.
std::shared_ptr<Driver> installDriver(const std::string& name, std::shared_ptr<Driver> driver);
// The driver named by a connect string; nullptr for the engine's own database.
std::shared_ptr<Driver> driverFor(const std::string& connect);

// A name as a quoted identifier of the engine's SQL: in double quotes, each double quote inside
// doubled, every other byte as it is (brackets, apostrophes, semicolons stay part of the name).
// This is the one place where a name from outside becomes part of a statement. A name holding a NUL
// byte cannot be written so and is kErrInvalidName.
std::string quoteIdentifier(const std::string& name);

// Checks the table names an export will create with the target of `connect`, before anything is
// made: a name that is empty or holds a path character ("/", "\\", ":") or a control character is
// kErrInvalidName, as is one longer than the format allows; two names that are the same ignoring
// case are kErrTableExists; more tables than one file of the format holds is kErrCannotOpen.
void CheckTableNames(const std::vector<std::string>& names, const std::string& connect);

class Recordset;

class Database {
 public:
  ~Database();  // closes (commits and writes back) if Close was not called; never throws
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // DBEngine.OpenDatabase: a folder (folder drivers) or a file. A missing single-file database of
  // a file driver starts empty and is created at Close; a missing folder or engine file is
  // kErrFileNotFound.
  static std::unique_ptr<Database> Open(const std::string& name, bool exclusive, bool readOnly,
                                        const std::string& connect);
  // DBEngine.CreateDatabase: a new engine database under `name`, replacing an existing file only
  // when Close has written the new one. The locale text is accepted and not used.
  static std::unique_ptr<Database> Create(const std::string& name, const std::string& locale);
  // Open as if `name` were not there: a single-file database starts empty and its file is replaced
  // at Close (a folder's tables are replaced as each is created; the engine's own is Create). For an
  // export over a file the user agreed to overwrite, which stays as it was until the new one is
  // complete.
  static std::unique_ptr<Database> OpenNew(const std::string& name, const std::string& connect);

  const std::string& Name() const { return name_; }
  const std::string& Connect() const { return connect_; }
  // Table names in the order of the database (creation order; a folder's files by name).
  std::vector<std::string> TableDefs();
  // The columns of a table (kErrObjectNotFound when there is none).
  std::vector<Column> Fields(const std::string& table);

  // Runs CREATE TABLE name (column type[(width[, decimals])], ...) or INSERT INTO name [(columns)]
  // VALUES (...). Identifiers may be "quoted", [bracketed] or plain; values are '...' constants
  // (with '' for an apostrophe), numbers, NULL, or ? taking the next of `values`.
  void Execute(const std::string& statement, int32_t options = dbFailOnError,
               const std::vector<std::string>& values = {});
  // Commits, writes changed tables back and closes; the object can then only be destroyed.
  void Close();

  std::unique_ptr<Recordset> OpenRecordset(const std::string& table, int32_t type = dbOpenDynaset);

  struct Impl;

 private:
  Database();
  static std::unique_ptr<Database> open(const std::string& name, bool readOnly, const std::string& connect, bool fresh);
  std::unique_ptr<Impl> impl_;
  std::string name_, connect_;
  friend class Recordset;
};

// A table's rows, in a fixed order, with a current record. Values are texts ("" for a null).
class Recordset {
 public:
  ~Recordset();
  Recordset(const Recordset&) = delete;
  Recordset& operator=(const Recordset&) = delete;

  int32_t Type() const { return type_; }
  const std::string& Source() const { return table_; }
  int FieldCount() const;
  std::string FieldName(int i) const;
  // True for a number column ('N'): its values are numbers, compared and sorted as numbers.
  bool FieldIsNumber(int i) const;

  // Records reached so far (all of them after MoveLast); the current position, -1 for none.
  int32_t RecordCount() const { return reached_; }
  int32_t AbsolutePosition() const { return pos_; }
  void setAbsolutePosition(int32_t pos);  // kErrNoCurrentRecord when out of range
  // BOF and EOF (named so because EOF is a C library macro).
  bool IsBOF() const { return rows_.empty() || pos_ < 0; }
  bool IsEOF() const { return rows_.empty() || pos_ >= static_cast<int32_t>(rows_.size()); }
  void MoveFirst();
  void MoveNext();
  void MoveLast();
  // The number of rows the recordset holds (what MoveLast reaches).
  int32_t size() const { return static_cast<int32_t>(rows_.size()); }

  // Field values of the current record, and of any row by position (without moving).
  std::string Value(int field) const;
  std::string At(int32_t row, int field) const;
  // Edit: sets fields of the current record; Update stores those given a new value.
  void Edit();
  void SetValue(int field, const std::string& value);
  void Update();
  void CancelUpdate();
  // Deletes the current record from the table; the next one becomes current.
  void Delete();
  // Reads the rows again.
  void Requery();

  // Filter and Sort take effect in a recordset opened from this one.
  std::string Filter, Sort;
  std::unique_ptr<Recordset> OpenRecordset(int32_t type = -1);

 private:
  friend class Database;
  Recordset(Database& db, std::string table, int32_t type, std::string filter, std::string sort);
  void load();
  void touch(int32_t pos);

  Database* db_;
  std::string table_;
  int32_t type_;
  std::string filter_, sort_;
  std::vector<std::string> names_;
  std::vector<bool> numbers_;
  std::vector<int64_t> rowids_;
  std::vector<std::vector<std::string>> rows_;
  int32_t pos_ = -1;
  int32_t reached_ = 0;
  bool editing_ = false;
  std::vector<std::string> edit_;
};

}  // namespace dao
