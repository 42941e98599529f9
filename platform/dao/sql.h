// The statements and expressions that reach the engine, parsed: CREATE TABLE and INSERT INTO, and
// the filter and sort expressions of recordsets. The results carry names and constants apart from
// any SQL text, so the engine builds its SQL from quoted identifiers and bound values only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dao.h"

namespace dao {

struct CreateStatement {
  std::string table;
  std::vector<Column> columns;
};

// A value of an INSERT: a constant, NULL, or the index of a ? parameter.
struct InsertValue {
  enum Kind { Text, Null, Param } kind = Text;
  std::string text;
  int param = 0;
};
struct InsertStatement {
  std::string table;
  std::vector<std::string> columns;  // empty: every column of the table in order
  std::vector<InsertValue> values;
};

struct Statement {
  std::optional<CreateStatement> create;
  std::optional<InsertStatement> insert;
};

// Parses one statement; throws Error (kErrUnsupportedStatement, kErrSyntax) otherwise.
Statement parseStatement(const std::string& text);

// A bound value of a translated expression: text or a number.
struct Bound {
  bool number = false;
  double value = 0;
  std::string text;  // UTF-8
};
// Column lookup for translation: the column's index for a name (ignoring case), -1 for none.
using ColumnIndex = std::function<int(const std::string& name)>;
// SQL of a column for translation (its quoted identifier); numeric: as a number.
using ColumnSql = std::function<std::string(int index, bool numeric)>;

// A filter expression as a WHERE condition, and a sort expression as ORDER BY terms. Names that are
// not columns are kErrUnknownField; anything that does not parse is kErrSyntax. Constants go to
// `binds` in the order of their "?" in the result.
std::string translateFilter(const std::string& filter, const ColumnIndex& index, const ColumnSql& sql,
                            std::vector<Bound>& binds);
std::string translateSort(const std::string& sort, const ColumnIndex& index, const ColumnSql& sql);

// The engine's Like on UTF-8 texts, matched as the table shows them (through Windows-1252, so a
// damaged sequence or a character the code page lacks is the "?" shown): * any run of characters,
// ? one character, # one digit, [list] one character of the list (a-z a range, ! first for any
// character but those), every other character itself, ignoring case; an unclosed [ is itself. The filter's Like calls it as the SQL
// function dao_like(value, pattern).
bool likeMatch(std::string_view value, std::string_view pattern);

}  // namespace dao
