// The parser of the statements and expressions the engine accepts. A statement's identifiers may
// be "quoted", [bracketed] or plain; in filter expressions, as in the engine's own syntax, a double
// quote delimits a text constant and only [brackets] or plain words name fields; a sort expression
// has no constants and takes "quoted" names too.
#include "sql.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "fundo2.h"
#include "internal.h"

namespace dao {
namespace {

// One lexical unit. Name comes only from [brackets], or from "double quotes" when the lexer treats
// them as names. String holds the constant with doubled quotes already collapsed. End marks the
// end of the input.
struct Token {
  enum Kind { End, Word, Name, String, Number, Punct, Param } kind = End;
  std::string text;  // the word, name, constant, number or punctuation
};

// The first character may be a letter, '_', '#', '$' or any byte from 0x80 up; digits are allowed
// only after it. So "2x" lexes as Number "2" followed by Word "x".
bool wordChar(unsigned char c, bool first) {
  return fundo2::isLetter(c) || c == '_' || c == '#' || c == '$' || c >= 0x80 || (!first && fundo2::isDigit(c));
}

class Lexer {
 public:
  // Reads the first token right away, so peek() is valid before any other call. s_ only refers to
  // the caller's text, which must outlive the lexer.
  Lexer(const std::string& text, bool doubleQuoteIsName) : s_(text), dq_(doubleQuoteIsName) { next(); }

  const Token& peek() const { return tok_; }
  Token take() {
    Token t = tok_;
    next();
    return t;
  }
  // Keywords compare without case, so "into", "Into" and "INTO" all match.
  bool isWord(const char* keyword) const { return tok_.kind == Token::Word && fundo2::sameIgnoringCase(tok_.text, keyword); }
  bool isPunct(const char* p) const { return tok_.kind == Token::Punct && tok_.text == p; }
  bool acceptWord(const char* keyword) {
    if (!isWord(keyword)) return false;
    next();
    return true;
  }
  bool acceptPunct(const char* p) {
    if (!isPunct(p)) return false;
    next();
    return true;
  }
  void expectPunct(const char* p) {
    if (!acceptPunct(p)) syntax(std::string("expected ") + p);
  }
  void expectWord(const char* keyword) {
    if (!acceptWord(keyword)) syntax(std::string("expected ") + keyword);
  }
  // A name: quoted or bracketed, or a plain word that is not a keyword of the statement.
  std::string name() {
    // Any Word is accepted, keywords included, so a column can be named with a plain word that
    // happens to be a keyword.
    if (tok_.kind == Token::Name || tok_.kind == Token::Word) return take().text;
    syntax("expected a name");
  }
  [[noreturn]] void syntax(const std::string& what) const {
    fail(kErrSyntax, "Syntax error (" + what + ") in '" + s_ + "'.");
  }

 private:
  void next() {
    while (i_ < s_.size() && fundo2::isSpace(s_[i_])) ++i_;
    // At the end of the input the token stays End with empty text, and every later call keeps
    // returning End.
    tok_ = Token{};
    if (i_ >= s_.size()) return;
    unsigned char c = s_[i_];
    // A bracketed name ends at the first ']' and has no escape, so a name holding ']' can't be
    // written this way.
    if (c == '[') {
      size_t end = s_.find(']', i_ + 1);
      if (end == std::string::npos) syntax("unclosed [");
      tok_ = {Token::Name, s_.substr(i_ + 1, end - i_ - 1)};
      i_ = end + 1;
    } else if (c == '\'' || c == '"') {
      // A quote inside a constant is written twice. 'it''s' becomes it's, and j skips both
      // characters of the pair.
      std::string text;
      size_t j = i_ + 1;
      for (;;) {
        if (j >= s_.size()) syntax("unclosed quote");
        if (s_[j] == static_cast<char>(c)) {
          if (j + 1 < s_.size() && s_[j + 1] == static_cast<char>(c)) {
            text += static_cast<char>(c);
            j += 2;
            continue;
          }
          break;
        }
        text += s_[j++];
      }
      i_ = j + 1;
      // With dq_ set (statements and sorts), "x" is a name; in filters it is a text constant.
      // Single quotes always give a constant.
      tok_ = {c == '"' && dq_ ? Token::Name : Token::String, text};
    } else if (fundo2::isDigit(c) || (c == '.' && i_ + 1 < s_.size() && fundo2::isDigit(s_[i_ + 1]))) {
      // Digits and dots are gathered loosely, so "1.5" and ".5" are single tokens. An exponent is
      // taken only when a digit follows: "2E-3" is one token, while "2E" is the Number "2"
      // followed by the Word "E".
      size_t j = i_;
      while (j < s_.size() && (fundo2::isDigit(s_[j]) || s_[j] == '.')) ++j;
      if (j < s_.size() && (s_[j] == 'e' || s_[j] == 'E')) {
        size_t k = j + 1;
        if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
        if (k < s_.size() && fundo2::isDigit(s_[k])) {
          j = k;
          while (j < s_.size() && fundo2::isDigit(s_[j])) ++j;
        }
      }
      tok_ = {Token::Number, s_.substr(i_, j - i_)};
      i_ = j;
    } else if (wordChar(c, true)) {
      size_t j = i_;
      while (j < s_.size() && wordChar(static_cast<unsigned char>(s_[j]), false)) ++j;
      tok_ = {Token::Word, s_.substr(i_, j - i_)};
      i_ = j;
    } else if (c == '?') {
      tok_ = {Token::Param, "?"};
      ++i_;
    } else {
      // Only <=, >= and <> are two-character operators; any other character, '(' for instance, is
      // a one-character Punct.
      std::string two = s_.substr(i_, 2);
      if (two == "<=" || two == ">=" || two == "<>") {
        tok_ = {Token::Punct, two};
        i_ += 2;
      } else {
        tok_ = {Token::Punct, std::string(1, static_cast<char>(c))};
        ++i_;
      }
    }
  }

  // A reference to the caller's string, not a copy.
  const std::string& s_;
  bool dq_;
  size_t i_ = 0;
  Token tok_;
};

// A type of a column definition: TEXT(10), LONG, DOUBLE, NUMERIC(8,2), DATETIME, BIT...
Column columnType(Lexer& lx, std::string name) {
  Column col;
  col.name = std::move(name);
  // A type word is lowered for the table lookups below. With no type word the column is treated as
  // text.
  std::string type = lx.peek().kind == Token::Word ? fundo2::lower(lx.take().text) : std::string("text");
  std::vector<int> sizes;
  if (lx.acceptPunct("(")) {
    do {
      if (lx.peek().kind != Token::Number) lx.syntax("expected a size");
      sizes.push_back(std::atoi(lx.take().text.c_str()));
    } while (lx.acceptPunct(","));
    lx.expectPunct(")");
  }
  // Each list sets col.type only on a match, so a type in none of the lists keeps the type Column
  // starts with.
  static const char* const numbers[] = {"long",    "integer", "int",    "short",   "smallint", "byte",
                                        "counter", "double",  "single", "float",   "real",     "numeric",
                                        "decimal", "number",  "currency", "money", "bigint"};
  static const char* const dates[] = {"date", "datetime", "time", "timestamp"};
  static const char* const logicals[] = {"bit", "logical", "yesno", "boolean"};
  for (const char* t : numbers)
    if (type == t) col.type = 'N';
  for (const char* t : dates)
    if (type == t) col.type = 'D';
  for (const char* t : logicals)
    if (type == t) col.type = 'L';
  // The first size is the width and the second the decimals, so NUMERIC(8,2) gives width 8 and
  // decimals 2, and TEXT(10) gives width 10.
  if (!sizes.empty()) col.width = sizes[0] > 0 ? sizes[0] : 0;
  if (sizes.size() > 1) col.decimals = sizes[1] > 0 ? sizes[1] : 0;
  // Constraints after the type (NOT NULL, PRIMARY KEY...) are accepted and not kept.
  while (lx.peek().kind == Token::Word) lx.take();
  return col;
}

// Parses what follows CREATE TABLE: a name, then a parenthesised, comma-separated list of columns,
// each a name with an optional type.
CreateStatement parseCreate(Lexer& lx) {
  CreateStatement st;
  st.table = lx.name();
  lx.expectPunct("(");
  do {
    std::string col = lx.name();
    st.columns.push_back(columnType(lx, col));
  } while (lx.acceptPunct(","));
  lx.expectPunct(")");
  return st;
}

InsertStatement parseInsert(Lexer& lx) {
  InsertStatement st;
  lx.expectWord("INTO");
  st.table = lx.name();
  if (lx.acceptPunct("(")) {
    do st.columns.push_back(lx.name());
    while (lx.acceptPunct(","));
    lx.expectPunct(")");
  }
  lx.expectWord("VALUES");
  lx.expectPunct("(");
  // Parameters are numbered in order of appearance among the values only. VALUES (?, 'a', ?) gives
  // param 0 and param 1.
  int params = 0;
  do {
    InsertValue v;
    // A minus sign is allowed only before a number and is kept in the text ("-5"). A plus sign is
    // dropped and may precede any value.
    bool minus = lx.acceptPunct("-");
    if (!minus) lx.acceptPunct("+");
    Token t = lx.take();
    if (t.kind == Token::String && !minus) {
      v.text = t.text;
    } else if (t.kind == Token::Number) {
      v.text = (minus ? "-" : "") + t.text;
    } else if (t.kind == Token::Param && !minus) {
      v.kind = InsertValue::Param;
      v.param = params++;
    } else if (t.kind == Token::Word && fundo2::sameIgnoringCase(t.text, "NULL") && !minus) {
      v.kind = InsertValue::Null;
    } else {
      lx.syntax("expected a value");
    }
    st.values.push_back(std::move(v));
  } while (lx.acceptPunct(","));
  lx.expectPunct(")");
  return st;
}

// Filter translation: each operand says whether it is a plain column or a numeric constant, so a
// comparison of a text column with a number compares numbers.
struct Operand {
  // The SQL text this operand contributes.
  std::string sql;
  // The column index, set only when the operand is a bare field. Any built-up expression goes back
  // to -1.
  int column = -1;
  // True only for a number constant, or a negated one, straight from primary().
  bool numberConst = false;
};

// A recursive-descent translator. Each level calls the next tighter one, in the order OR, AND,
// NOT, comparison, + - &, * / Mod, unary minus, primary. Every constant becomes "?" and is
// appended to binds_ in textual order, which matches the order of the "?" in the output.
class Filter {
 public:
  Filter(const std::string& text, const ColumnIndex& index, const ColumnSql& sql, std::vector<Bound>& binds)
      : lx_(text, false), index_(index), sql_(sql), binds_(binds) {}

  // Fails when tokens remain. For example, "a = 1 = 2" stops at the second "=", since a comparison
  // takes one operator.
  std::string run() {
    Operand e = orExpr();
    if (lx_.peek().kind != Token::End) lx_.syntax("unexpected " + lx_.peek().text);
    return e.sql;
  }

 private:
  // Each OR and AND is wrapped in parentheses, so the engine never needs its own precedence rules.
  Operand orExpr() {
    Operand l = andExpr();
    while (lx_.acceptWord("OR")) l = {"(" + l.sql + " OR " + andExpr().sql + ")"};
    return l;
  }
  Operand andExpr() {
    Operand l = notExpr();
    while (lx_.acceptWord("AND")) l = {"(" + l.sql + " AND " + notExpr().sql + ")"};
    return l;
  }
  Operand notExpr() {
    // Not binds looser than a comparison: "Not [a] = 1" gives "(NOT (<a> = ?))".
    if (lx_.acceptWord("NOT")) return {"(NOT " + notExpr().sql + ")"};
    return compare();
  }
  // A bare column compared with a number constant is read as a number. [Price] = 5 gives "(<sql(i,
  // true)> = ?)" with the bind {number, 5}.
  static std::string side(const Operand& a, const Operand& other, const ColumnSql& sql) {
    if (a.column >= 0 && other.numberConst) return sql(a.column, true);
    return a.sql;
  }
  Operand compare() {
    Operand l = additive();
    static const char* const ops[] = {"=", "<>", "<=", ">=", "<", ">"};
    for (const char* op : ops) {
      if (lx_.acceptPunct(op)) {
        Operand r = additive();
        std::string out = "(";
        // side() is applied both ways, so 5 < [Price] also reads the column as a number.
        out.append(side(l, r, sql_)).append(" ").append(op).append(" ").append(side(r, l, sql_)).append(")");
        return {out};
      }
    }
    // A Not here belongs to a following Like, Between or In.
    bool negate = lx_.acceptWord("NOT");
    if (lx_.acceptWord("LIKE")) {
      Token t = lx_.take();
      if (t.kind != Token::String) lx_.syntax("Like needs a text pattern");
      // The pattern must be a literal text and is bound as UTF-8. Matching runs in dao_like, not
      // the engine's own LIKE.
      binds_.push_back({false, 0, fundo2::cp1252ToUtf8(t.text)});
      return {std::string(negate ? "(NOT " : "(") + "dao_like(" + l.sql + ", ?))"};
    }
    if (lx_.acceptWord("BETWEEN")) {
      Operand a = additive();
      lx_.expectWord("AND");
      Operand b = additive();
      // If either bound is a number constant, a bare left column is read as a number. The In list
      // gets no such conversion.
      bool num = a.numberConst || b.numberConst;
      std::string col = num && l.column >= 0 ? sql_(l.column, true) : l.sql;
      return {"(" + col + (negate ? " NOT" : "") + " BETWEEN " + a.sql + " AND " + b.sql + ")"};
    }
    if (lx_.acceptWord("IN")) {
      lx_.expectPunct("(");
      std::string list;
      do list += (list.empty() ? "" : ", ") + additive().sql;
      while (lx_.acceptPunct(","));
      lx_.expectPunct(")");
      return {"(" + l.sql + (negate ? " NOT" : "") + " IN (" + list + "))"};
    }
    // Not with none of Like, Between or In after it is an error, not an operand.
    if (negate) lx_.syntax("expected Like, Between or In after Not");
    if (lx_.acceptWord("IS")) {
      bool isNot = lx_.acceptWord("NOT");
      lx_.expectWord("NULL");
      return {"(" + l.sql + (isNot ? " IS NOT NULL" : " IS NULL") + ")"};
    }
    return l;
  }
  // & is text concatenation and becomes SQL "||".
  Operand additive() {
    Operand l = multiplicative();
    for (;;) {
      if (lx_.acceptPunct("+")) l = {"(" + l.sql + " + " + multiplicative().sql + ")"};
      else if (lx_.acceptPunct("-")) l = {"(" + l.sql + " - " + multiplicative().sql + ")"};
      else if (lx_.acceptPunct("&")) l = {"(" + l.sql + " || " + multiplicative().sql + ")"};
      else return l;
    }
  }
  // Mod becomes the SQL "%" operator.
  Operand multiplicative() {
    Operand l = unary();
    for (;;) {
      if (lx_.acceptPunct("*")) l = {"(" + l.sql + " * " + unary().sql + ")"};
      else if (lx_.acceptPunct("/")) l = {"(" + l.sql + " / " + unary().sql + ")"};
      else if (lx_.acceptWord("MOD")) l = {"(" + l.sql + " % " + unary().sql + ")"};
      else return l;
    }
  }
  Operand unary() {
    if (lx_.acceptPunct("-")) {
      Operand o = unary();
      // Negating a constant flips the value already pushed to binds_ and keeps "?". "-3" binds -3,
      // and the result is still numberConst, so comparisons keep converting.
      if (o.numberConst) {
        binds_.back().value = -binds_.back().value;
        return o;
      }
      return {"(-" + o.sql + ")"};
    }
    return primary();
  }
  Operand primary() {
    Token t = lx_.take();
    switch (t.kind) {
      case Token::Number:
        // Numbers are bound as doubles via strtod, whatever column they meet.
        binds_.push_back({true, std::strtod(t.text.c_str(), nullptr), {}});
        return {"?", -1, true};
      case Token::String:
        binds_.push_back({false, 0, fundo2::cp1252ToUtf8(t.text)});
        return {"?"};
      case Token::Name:
      case Token::Word: {
        // A bare NULL becomes the SQL keyword. Any other Word or Name must resolve to a column or
        // fails with kErrUnknownField.
        if (t.kind == Token::Word && fundo2::sameIgnoringCase(t.text, "NULL")) return {"NULL"};
        int i = index_(t.text);
        if (i < 0) fail(kErrUnknownField, "'" + t.text + "' is not a field of this table.");
        return {sql_(i, false), i};
      }
      case Token::Punct:
        // A parenthesised expression loses its column and numberConst marks, so ([Price]) = 5
        // compares the column's plain SQL.
        if (t.text == "(") {
          Operand e = orExpr();
          lx_.expectPunct(")");
          return {"(" + e.sql + ")"};
        }
        [[fallthrough]];
      default:
        lx_.syntax(t.kind == Token::End ? "unexpected end" : "unexpected " + t.text);
    }
  }
  Lexer lx_;
  const ColumnIndex& index_;
  const ColumnSql& sql_;
  std::vector<Bound>& binds_;
};

// Case folding for Like: ASCII and the Latin-1 letters (the letters of Windows-1252 texts).
char32_t folded(char32_t c) {
  // Latin-1 capitals from U+00C0 to U+00DE sit 0x20 below their small letters. U+00D7 (×) is
  // excluded because it is not a letter.
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  if (c == 0x160 || c == 0x17D || c == 0x152) return c + 1;  // Š Ž Œ
  if (c == 0x178) return 0xFF;                                // Ÿ
  return c;
}

// The characters of a UTF-8 text as the table shows it: through Windows-1252, so that a damaged
// sequence, or a character the code page lacks, is the "?" shown in its place.
std::u32string codePoints(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  // Converting to Windows-1252 and back gives one char32_t per shown character, with
  // unrepresentable text already replaced.
  for (unsigned char b : fundo2::utf8ToCp1252(s)) out += fundo2::cp1252Char(b);
  return out;
}

// One piece of a Like pattern: a run of any characters, or one character of a set.
struct Piece {
  // Run stands for *, Any for ?, Digit for #, List for [..] and Char for a literal.
  enum Kind { Any, Run, Digit, Char, List } kind = Char;
  char32_t c = 0;             // Char: the (folded) character
  std::u32string list;        // List: characters and ranges ("a-z"), folded
  bool negated = false;
  bool matches(char32_t x) const {
    switch (kind) {
      case Any: return true;
      case Digit: return x < 0x80 && fundo2::isDigit(static_cast<char>(x));
      case Char: return x == c;
      case List: {
        bool in = false;
        // Within a list, "x-y" is a range of three entries; anything else is a single character. A
        // '-' at either end of the list stands for itself.
        for (size_t k = 0; k < list.size() && !in; ++k) {
          if (k + 2 < list.size() && list[k + 1] == '-') {
            in = list[k] <= x && x <= list[k + 2];
            k += 2;
          } else {
            in = list[k] == x;
          }
        }
        // A negated list matches any character outside it, so "[!]" matches any character.
        return in != negated;
      }
      case Run: return false;
    }
    return false;
  }
};

std::vector<Piece> pieces(const std::u32string& p) {
  std::vector<Piece> out;
  for (size_t i = 0; i < p.size(); ++i) {
    Piece piece;
    char32_t c = p[i];
    // A '[' with no later ']' falls through to the literal branch and matches itself.
    size_t close = c == '[' ? p.find(']', i + 1) : std::u32string::npos;
    if (c == '*') {
      // Consecutive stars merge into one Run, so "a**b" behaves like "a*b" and backtracking has
      // fewer points.
      if (!out.empty() && out.back().kind == Piece::Run) continue;
      piece.kind = Piece::Run;
    } else if (c == '?') {
      piece.kind = Piece::Any;
    } else if (c == '#') {
      piece.kind = Piece::Digit;
    } else if (close != std::u32string::npos) {
      piece.kind = Piece::List;
      size_t from = i + 1;
      // '!' negates only as the first character inside the brackets.
      piece.negated = p[from] == '!';
      if (piece.negated) ++from;
      // List characters are folded here, as are Char pieces below, so pattern case never matters;
      // the value is folded while matching.
      for (size_t k = from; k < close; ++k) piece.list += folded(p[k]);
      i = close;
    } else {
      piece.c = folded(c);
    }
    out.push_back(std::move(piece));
  }
  return out;
}

}  // namespace

bool likeMatch(std::string_view value, std::string_view pattern) {
  const std::u32string v = codePoints(value);
  const std::vector<Piece> p = pieces(codePoints(pattern));
  // Every piece but a run takes one character, so the last run is the only point to go back to.
  size_t vi = 0, pi = 0, runPiece = std::string::npos, runFrom = 0;
  while (vi < v.size()) {
    // On a Run, the current position is recorded and the run first tries to match zero characters.
    if (pi < p.size() && p[pi].kind == Piece::Run) {
      runPiece = pi++;
      runFrom = vi;
    } else if (pi < p.size() && p[pi].matches(folded(v[vi]))) {
      ++pi;
      ++vi;
    } else if (runPiece != std::string::npos) {
      // On a mismatch after a run, the run takes one more character and the pieces after it are
      // retried. For "abc" against "a*c", 'b' fails against 'c', the run absorbs 'b', and 'c' then
      // matches.
      pi = runPiece + 1;
      vi = ++runFrom;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi].kind == Piece::Run) ++pi;
  // Trailing stars match the empty rest, so "ab*" matches "ab". An empty pattern matches only an
  // empty value.
  return pi == p.size();
}

// Exactly one of create and insert is set on return; any other statement fails before any parsing
// beyond its first word.
Statement parseStatement(const std::string& text) {
  Lexer lx(text, true);
  Statement st;
  if (lx.acceptWord("CREATE")) {
    lx.expectWord("TABLE");
    st.create = parseCreate(lx);
  } else if (lx.acceptWord("INSERT")) {
    st.insert = parseInsert(lx);
  } else {
    fail(kErrUnsupportedStatement, "Invalid SQL statement; only CREATE TABLE and INSERT INTO are run here.");
  }
  // One trailing semicolon is allowed, and nothing may follow it.
  lx.acceptPunct(";");
  if (lx.peek().kind != Token::End) lx.syntax("text after the end of the statement");
  return st;
}

std::string translateFilter(const std::string& filter, const ColumnIndex& index, const ColumnSql& sql,
                            std::vector<Bound>& binds) {
  return Filter(filter, index, sql, binds).run();
}

std::string translateSort(const std::string& sort, const ColumnIndex& index, const ColumnSql& sql) {
  // A sort holds no constants: a double-quoted name (quoteIdentifier's) names a field, so any name,
  // one holding "]" too, can be sorted by.
  Lexer lx(sort, true);
  std::string out;
  do {
    // An empty sort text gives End here and is a syntax error.
    Token t = lx.take();
    if (t.kind != Token::Name && t.kind != Token::Word) lx.syntax("expected a field name");
    int i = index(t.text);
    if (i < 0) fail(kErrUnknownField, "'" + t.text + "' is not a field of this table.");
    std::string term = sql(i, false);
    // Desc is kept and Asc is dropped, so "Name Desc, [Id]" gives "<Name> DESC, <Id>", using each
    // column's non-numeric SQL.
    if (lx.acceptWord("DESC")) term += " DESC";
    else lx.acceptWord("ASC");
    out += (out.empty() ? "" : ", ") + term;
  } while (lx.acceptPunct(","));
  if (lx.peek().kind != Token::End) lx.syntax("unexpected " + lx.peek().text);
  return out;
}

}  // namespace dao
