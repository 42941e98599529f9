// The engine's front: errors, the whole-file helpers, the driver registry and the checks of names
// that an export makes before anything is written. Its databases are database.cpp, their tables
// tables.cpp, their recordsets recordset.cpp, and what every statement over SQLite needs sqlite.cpp.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <map>

#include "fundo2.h"
#include "fylo2.h"
#include "internal.h"

namespace dao {

// ---------------------------------------------------------------------------------------------
// Errors, texts, files

namespace {
// The list lives in a function-local static, so it is built on first use; Errors() hands it out
// read-only, and only fail() fills it.
std::vector<ErrorInfo>& errorList() {
  static std::vector<ErrorInfo> errors;
  return errors;
}
}  // namespace

Error::Error(int32_t number, const std::string& description)
    : std::runtime_error(description), number_(number), description_(description) {}

const std::vector<ErrorInfo>& Errors() { return errorList(); }

void fail(int32_t number, const std::string& description) {
  // Each failure replaces the whole list with its one entry before throwing, so after a caught
  // Error, Errors() holds just that error's number and text.
  errorList() = {{number, description}};
  throw Error(number, description);
}

std::string readWhole(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  // A missing file (errno ENOENT) gets kErrFileNotFound; every other open failure, such as a
  // denied permission, gets kErrCannotOpen.
  if (!f) fail(errno == ENOENT ? kErrFileNotFound : kErrCannotOpen, "Could not find or read file '" + path + "'.");
  std::string bytes;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  // fread returns 0 both at end of file and on a read error, so ferror tells the two apart; a
  // failed read is refused rather than returned in part.
  bool bad = std::ferror(f);
  std::fclose(f);
  if (bad) fail(kErrCannotOpen, "Could not read file '" + path + "'.");
  return bytes;
}

// While this is non-null, writeWhole leaves each written file uncommitted and moves it into the
// list, so whoever set the list decides when the files are committed; while it is null, every
// write commits at once.
std::vector<std::unique_ptr<fylo2::Replacement>>* pendingFiles = nullptr;

void writeWhole(const std::string& path, const std::string& bytes) {
  auto file = std::make_unique<fylo2::Replacement>();
  // The operands run left to right and stop at the first failure, so commit is tried only after a
  // full write, and only when no pending list is set.
  if (!file->open(path) || !file->write(bytes.data(), bytes.size()) || (!pendingFiles && !file->commit()))
    fail(kErrCannotOpen, "Could not write file '" + path + "': " + fylo2::failureCause(*file));
  if (pendingFiles) pendingFiles->push_back(std::move(file));
}

bool isDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool isFile(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool validTableName(const std::string& name) {
  // Bytes from 0x80 up pass, so letters outside ASCII are allowed; only control bytes, '/', '\\',
  // ':' and the names "." and ".." are refused.
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == '/' || c == '\\' || c == ':') return false;
  return true;
}

namespace {

// A normalised driver name: lower case without blanks, a trailing ".0" dropped.
std::string driverKey(std::string_view name) {
  std::string key;
  for (char c : name)
    if (!fundo2::isSpace(c)) key += fundo2::lower(c);
  // For example, "dBase 5.0" becomes "dbase5" and "Excel 8.0" becomes "excel8"; a bare ".0" keeps
  // its two characters, because the size must exceed 2.
  if (key.size() > 2 && key.compare(key.size() - 2, 2, ".0") == 0) key.resize(key.size() - 2);
  return key;
}

std::map<std::string, std::shared_ptr<Driver>>& registry() {
  // The map is built once, on the first call. "Excel 3.0" and "Excel 4.0" both get a BIFF 4
  // driver, each its own instance.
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
  // Without a ";", find gives npos and substr returns the whole string: "abc;x" gives "abc", and
  // "abc" stays "abc".
  return connect.substr(0, semi);
}

}  // namespace

std::string quoteIdentifier(const std::string& name) {
  // Inner double quotes are doubled, so a"b becomes "a""b".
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
  // A null driver removes the entry. A name that differs only in case, blanks or a trailing ".0"
  // reaches the same entry, and the driver it replaces (or null) is returned.
  if (driver) reg[key] = std::move(driver);
  else if (it != reg.end()) reg.erase(it);
  return old;
}

void CheckTableNames(const std::vector<std::string>& names, const std::string& connect) {
  // A null driver, for a connect string with an empty or "jet" driver part, skips both the length
  // and the count limits; a limit of 0 means none.
  std::shared_ptr<Driver> driver = driverFor(connect);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& n = names[i];
    if (!validTableName(n)) fail(kErrInvalidName, "'" + n + "' is not a valid table name.");
    if (driver && driver->maxNameLength() && n.size() > driver->maxNameLength())
      fail(kErrInvalidName, "'" + n + "' is longer than the " + std::to_string(driver->maxNameLength()) +
                                " characters a table name of this format holds.");
    // Each name is compared only with the names before it, so the message cites the earlier name
    // first.
    for (size_t j = 0; j < i; ++j)
      if (fundo2::sameIgnoringCase(names[j], n)) fail(kErrTableExists, "The table names '" + names[j] + "' and '" + n + "' are the same.");
  }
  if (driver && driver->maxTables() && names.size() > driver->maxTables())
    fail(kErrCannotOpen, "A file of this format holds at most " + std::to_string(driver->maxTables()) +
                             (driver->maxTables() == 1 ? " table." : " tables."));
}

std::shared_ptr<Driver> driverFor(const std::string& connect) {
  std::string key = driverKey(driverName(connect));
  // rfind from position 0 tests for a prefix. Unknown names fail and quote the connect text as
  // given, not its normalised key.
  if (key.empty() || key.rfind("jet", 0) == 0) return nullptr;
  auto it = registry().find(key);
  if (it == registry().end()) fail(kErrNoDriver, "Could not find a driver for '" + driverName(connect) + "'.");
  return it->second;
}

}  // namespace dao
