// What every statement of the engine over SQLite needs: its errors, running SQL, prepared
// statements, the engine's Like as a function of SQL, the file system that opens the paths of
// unnamed temporaries, and values read and bound as Windows-1252 texts (SQLite keeps UTF-8). A value
// is only ever bound, never pasted into a statement.
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fcntl.h>

#include "fundo2.h"
#include "internal.h"
#include "sql.h"

namespace dao {

namespace {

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

// The engine's Like as a function of SQL, dao_like(value, pattern): a value is matched as the
// window shows it (a real in its number text).
void likeFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  auto text = [](sqlite3_value* v) {
    if (sqlite3_value_type(v) == SQLITE_FLOAT) return exactNumberText(sqlite3_value_double(v));
    const unsigned char* t = sqlite3_value_text(v);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_value_bytes(v))) : std::string();
  };
  sqlite3_result_int(ctx, likeMatch(text(argv[0]), text(argv[1])) ? 1 : 0);
}

}  // namespace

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

Stmt::Stmt(sqlite3* db, const std::string& sql) {
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) engineFail(db, "Statement failed");
}

Stmt::~Stmt() { sqlite3_finalize(s); }

void addFunctions(sqlite3* db) {
  if (sqlite3_create_function_v2(db, "dao_like", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, likeFunction, nullptr,
                                 nullptr, nullptr) != SQLITE_OK)
    engineFail(db, "Could not start the engine");
}

std::string columnText(sqlite3_stmt* s, int i) {
  // A real as the shortest text that reads back as exactly it, no ".0" on a whole number: a real
  // bound from a text of at most 15 digits reads as that text, and one another program stored
  // ("7.000000476837158") keeps every digit, so that a value nobody edited reads as it is.
  if (sqlite3_column_type(s, i) == SQLITE_FLOAT) return exactNumberText(sqlite3_column_double(s, i));
  const unsigned char* t = sqlite3_column_text(s, i);
  return t ? fundo2::utf8ToCp1252(std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(s, i))) : std::string();
}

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
// number, or one with more digits than a real gives back (its shortest text is another), is kept
// as its text (a driver's table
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
    if (parseNumber(t, real) && (std::count_if(t.begin(), t.end(), fundo2::isDigit) <= 15 || sameNumber(exactNumberText(real), t))) {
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

}  // namespace dao
