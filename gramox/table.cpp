// Table expressions: the reader, the symbol list, the tree and the exported TABLE... functions.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "engine_calls.h"
#include "fundo2.h"
#include "gramox.h"
#include "parser.h"

static_assert(std::is_standard_layout_v<TableRecord>);
static_assert(std::is_standard_layout_v<TableNode>);
static_assert(std::is_standard_layout_v<TableSymbol>);

namespace gramox {
namespace {

constexpr int kTooLong = 100;  // a name or quoted text of this many characters is refused

// A thread's own: tables are parsed on several threads at once, each open and closed on its thread.
thread_local TableRecord* current = nullptr;  // reused by the next TABLEOpen until TABLEClose
thread_local void* currentDat = nullptr;
thread_local char errorText[256];
thread_local int32_t errorOffset = 0;

bool isNameStart(char c) { return fundo2::isLetterOrDigit(c) || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || c == '[' || c == ']'; }

void copyName(char* dest, const char* text, std::size_t n) {
  if (n > TABLE_NAME_SIZE - 1) n = TABLE_NAME_SIZE - 1;
  std::memcpy(dest, text, n);
  dest[n] = 0;
}

// A name longer than the symbol's room never matches a stored one, so it gets a symbol of its own
// rather than being taken for another name that begins the same way.
TableSymbol* lookup(const char* text, std::size_t n) {
  if (n > TABLE_NAME_SIZE - 1) return nullptr;
  const std::string_view name(text, n);
  for (int32_t i = 0; i < current->symbolCount; ++i) {
    TableSymbol& s = current->symbols[i];
    if (s.type == TABLE_STATISTIC) continue;  // found only by its own reader
    if (fundo2::sameIgnoringCase(name, s.name) || (s.alias[0] && fundo2::sameIgnoringCase(name, s.alias))) return &s;
  }
  return nullptr;
}

TableSymbol* install(const char* name, std::size_t nameLength, const char* alias, int16_t type,
                     uintptr_t value) {
  if (!current || current->symbolCount >= TABLE_MAX_SYMBOLS) return nullptr;
  TableSymbol& s = current->symbols[current->symbolCount++];
  std::memset(&s, 0, sizeof s);
  if (name) copyName(s.name, name, nameLength);
  if (alias) copyName(s.alias, alias, std::strlen(alias));
  s.type = type;
  if (type == TABLE_FIELD)
    s.value = value & 0xFFFFu;
  else if (type == TABLE_RECODE)
    s.value = value;
  return &s;
}

void installBuiltIns() {
  static const struct {
    const char* name;
    const char* alias;
    int16_t type;
  } builtIns[] = {{"by", "*", TABLE_BY},       {"?", nullptr, TABLE_QUESTION},
                  {",", nullptr, TABLE_COMMA}, {"diagnostics", nullptr, TABLE_DIAGNOSTICS},
                  {"labels", nullptr, TABLE_LABELS}, {"mask", "$", TABLE_MASK},
                  {"no", nullptr, TABLE_NO},   {"per", nullptr, TABLE_PER},
                  {"percent", "%", TABLE_PERCENT}, {"rate", "@", TABLE_RATE},
                  {";", nullptr, TABLE_SEMICOLON}, {"then", "+", TABLE_THEN},
                  {"Total", "#", TABLE_TOTAL}, {"zeros", nullptr, TABLE_ZEROS}};
  for (const auto& b : builtIns) install(b.name, std::strlen(b.name), b.alias, b.type, 0);
}

// The statistic a word asks for when "(" follows it: 0 for any other word.
int statisticOf(const char* text, std::size_t n) {
  static const struct {
    const char* word;
    int kind;
  } words[] = {{"mean", TABLE_STAT_MEAN}, {"sum", TABLE_STAT_SUM}, {"min", TABLE_STAT_MIN},
               {"max", TABLE_STAT_MAX},   {"n", TABLE_STAT_N}};
  for (const auto& w : words)
    if (fundo2::sameIgnoringCase(std::string_view(text, n), w.word)) return w.kind;
  return 0;
}

// The sampling error a word asks for when "(" follows it: 0 for any other word.
int errorOf(const char* text, std::size_t n) {
  static const char* const words[] = {"se", "moe", "lower", "upper", "cv"};
  for (int k = 0; k < 5; ++k)
    if (fundo2::sameIgnoringCase(std::string_view(text, n), words[k])) return k + 1;
  return 0;
}

const char* errorWord(int error) {
  static const char* const words[] = {"", "se", "moe", "lower", "upper", "cv"};
  return error >= 1 && error <= 5 ? words[error] : "";
}

const char* statisticWord(int kind) {
  static const char* const words[] = {"", "mean", "sum", "min", "max", "n"};
  return kind >= 1 && kind <= 5 ? words[kind] : "";
}

void setError(const char* message) {
  std::strncpy(errorText, message, sizeof errorText - 1);
  errorText[sizeof errorText - 1] = 0;
  errorOffset = static_cast<int32_t>(current->position - current->textStart);
}

// Every error the parse reports goes through here.
void report(const char* message) {
  if (current->showPosition) fundo2::wf(0, "Error: before %s", current->position);
  setError(message);
}

int32_t clamp(int64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }

int32_t sizeOf(const TableSymbol* symbol, const TableNode* left, const TableNode* right) {
  switch (symbol ? symbol->type : 0) {
    case TABLE_BY:
    case TABLE_COMMA:
      return clamp(int64_t(left ? left->size : 0) * (right ? right->size : 0));
    case TABLE_THEN:
      return clamp(int64_t(left ? left->size : 0) + (right ? right->size : 0));
    case TABLE_FIELD:
      return symbol->codeCount;
    case TABLE_RECODE:
      return symbol->categoryCount;
    case TABLE_TOTAL:
    case TABLE_PERCENT:
    case TABLE_STATISTIC:
      return 1;
    default:
      return 0;
  }
}

// Null when the tree is full; the caller ends the parse.
TableNode* makeNode(TableSymbol* symbol, TableNode* left, TableNode* right) {
  if (current->nodeCount >= TABLE_MAX_NODES) {
    // A long expression typed by a user must not end the program: warn and fail the parse.
    fundo2::w(0, "tree nodes exhausted");
    setError("tree nodes exhausted");
    return nullptr;
  }
  TableNode* node = &current->nodes[current->nodeCount++];
  std::memset(node, 0, sizeof *node);
  node->spare1 = -1;
  node->spare2 = 0;
  node->symbol = symbol;
  node->left = left;
  node->right = right;
  if (right) {
    right->parent = node;
    if (left) left->parent = node;
  }
  node->size = sizeOf(symbol, left, right);
  if (node->size > current->largestSize) {
    current->largestSize = node->size;
    current->largestNode = node;
  }
  return node;
}

struct TableLanguage {
  struct Value {
    TableSymbol* symbol;
    TableNode* node;
  };
  static constexpr int defaultStates = 9;
  static constexpr int actionStates = 23;
  static constexpr int reduceOffset = 15;
  static constexpr int startState = 22;
  static constexpr int highestAction = 26;

  static void report(const char* message) { gramox::report(message); }

  // A name that needs a symbol: an existing one, else a key field, a recode or a plain name.
  // Null after a reported error.
  static TableSymbol* resolveName(const char* text, std::size_t n, bool quoted) {
    if (TableSymbol* s = lookup(text, n)) {
      if (s->type == TABLE_DIAGNOSTICS && !quoted) current->diagnostics = 1;
      return s;
    }
    if (quoted) {
      TableSymbol* s = install(text, n, nullptr, TABLE_NAME, 0);
      if (!s) gramox::report("too many names");
      return s;
    }
    char name[kTooLong];
    std::memcpy(name, text, n);
    name[n] = 0;
    int16_t subscript = 0;
    int16_t index = engine::fieldNameI(currentDat, name, &subscript);
    if (index >= 0) {
      if (!engine::fieldIsKey(currentDat, index)) {
        gramox::report("non-key field");
        return nullptr;
      }
      if (subscript != 0 && !engine::fieldIsDistinct(currentDat, index)) {
        gramox::report("subscript specified for non-distinct field");
        return nullptr;
      }
      TableSymbol* s = install(text, n, nullptr, TABLE_FIELD, static_cast<uint16_t>(index));
      if (!s) {
        gramox::report("too many names");
        return nullptr;
      }
      s->value |= uintptr_t(static_cast<uint16_t>(subscript)) << 16;
      s->codeCount = subscript != 0 ? engine::fieldCodeCountDistinct(currentDat, index, subscript)
                                    : engine::fieldCodeCount(currentDat, index);
      return s;
    }
    if (void* recode = engine::recodeFind(currentDat, name)) {
      TableSymbol* s = install(text, n, nullptr, TABLE_RECODE, reinterpret_cast<uintptr_t>(recode));
      if (!s) {
        gramox::report("too many names");
        return nullptr;
      }
      s->categoryCount = engine::recodeCategoryCount(recode);
      return s;
    }
    TableSymbol* s = install(text, n, nullptr, TABLE_NAME, 0);
    if (!s) gramox::report("too many names");
    return s;
  }

  // A statistic leaf, "mean(INCOME)", read from just after its "(": the field must be numeric, and
  // a repeating field needs its occurrence. The leaf reads as a "Total" item whose symbol is the
  // statistic's; the same statistic written twice is one symbol. kReaderAbort after a report.
  static int readStatistic(int kind, Value& value, int error = 0) {
    const char*& p = current->position;
    auto fail = [&](const std::string& message) {
      gramox::report(message.c_str());
      return kReaderAbort;
    };
    auto syntax = [&] {
      if (*p) ++p;  // the offending character
      return fail("Syntax error");
    };
    while (fundo2::isSpace(*p)) ++p;
    const char* text = p;
    std::size_t n = 0;
    while (isNameChar(*p)) {
      ++p;
      if (++n >= kTooLong) return fail("Syntax error");
    }
    if (n == 0) return syntax();
    while (fundo2::isSpace(*p)) ++p;
    if (*p != ')') return syntax();
    ++p;
    const std::string name(text, n);
    std::string leaf = std::string(statisticWord(kind)) + "(" + name + ")";
    if (error) {
      while (fundo2::isSpace(*p)) ++p;
      if (*p != ')') return syntax();
      ++p;
      leaf = std::string(errorWord(error)) + "(" + leaf + ")";
    }
    // The occurrence, read whole: "[", digits, "]" and nothing after it.
    const std::string base = name.substr(0, name.find('['));
    long occurrence = 0;
    if (base.size() < name.size()) {
      const std::string rest = name.substr(base.size());
      const size_t close = rest.find(']');
      bool digits = close != std::string::npos && close > 1 && close + 1 == rest.size();
      for (size_t k = 1; digits && k < close; ++k) digits = fundo2::isDigit(rest[k]);
      if (!digits) return fail(leaf + ": " + name + " is no occurrence of a field; write one as " + base + "[1]");
      occurrence = close > 10 ? LONG_MAX : std::strtol(rest.c_str() + 1, nullptr, 10);
    }
    int16_t ignored = 0;
    const int16_t index = engine::fieldNameI(currentDat, base.c_str(), &ignored);
    if (index < 0) {
      if (engine::recodeFind(currentDat, name.c_str()))
        return fail(leaf + ": " + name + " is a recode; a statistic needs a numeric field");
      return fail(leaf + ": " + name + " is not a field");
    }
    const int16_t type = engine::fieldType(currentDat, index);
    if (type != 2 && type != 3) return fail(leaf + ": " + name + " is not a numeric field");
    const int32_t occurrences = engine::fieldOccurrences(currentDat, index);
    if (base.size() == name.size() && occurrences > 0)
      return fail(leaf + ": " + name + " repeats; name one occurrence, as " + base + "[1]");
    if (base.size() < name.size() && (occurrence < 1 || occurrence > occurrences))
      return fail(leaf + ": " + base + " has no occurrence " + name.substr(base.size() + 1, name.size() - base.size() - 2));
    const auto subscript = int16_t(occurrence);
    const uintptr_t field = uintptr_t(static_cast<uint16_t>(index)) | uintptr_t(static_cast<uint16_t>(subscript)) << 16;
    return statisticSymbol(leaf, kind | error << TABLE_ERROR_SHIFT, field, value);
  }

  // The symbol of a statistic or error leaf, one for the same leaf written twice.
  static int statisticSymbol(const std::string& leaf, int32_t kind, uintptr_t field, Value& value) {
    for (int32_t i = 0; i < current->symbolCount; ++i) {
      TableSymbol& s = current->symbols[i];
      if (s.type == TABLE_STATISTIC && s.categoryCount == kind && s.value == field) {
        value.symbol = &s;
        return TABLE_TOTAL;
      }
    }
    TableSymbol* s = install(leaf.c_str(), leaf.size(), nullptr, TABLE_STATISTIC, 0);
    if (!s) {
      gramox::report("too many names");
      return kReaderAbort;
    }
    s->value = field;
    s->categoryCount = kind;
    s->codeCount = 1;
    value.symbol = s;
    return TABLE_TOTAL;
  }

  // An error leaf, "se(#)", "moe(%)", "cv(mean(INCOME))", read from just after its "(": only a
  // count, a percent, a mean or a sum has a sampling error. kReaderAbort after a report.
  static int readError(int error, Value& value) {
    const char*& p = current->position;
    const std::string word = errorWord(error);
    // The text up to the ")" that closes the word's "(" (or the end), for messages.
    auto inner = [&](const char* from) {
      int depth = 1;
      const char* q = from;
      while (*q && depth > 0) {
        if (*q == '(') ++depth;
        if (*q == ')') --depth;
        if (depth > 0) ++q;
      }
      std::string text(from, std::size_t(q - from));
      p = *q ? q + 1 : q;
      return std::string(fundo2::trimmed(text));
    };
    auto refuse = [&](const std::string& message) {
      gramox::report(message.c_str());
      return kReaderAbort;
    };
    auto noEstimate = [&](const std::string& text) {
      return refuse(word + "(" + text + "): only counts, percents, means and sums have a sampling error");
    };
    while (fundo2::isSpace(*p)) ++p;
    if (*p == '#' || *p == '%') {
      const char mark = *p++;
      while (fundo2::isSpace(*p)) ++p;
      if (*p != ')') return noEstimate(inner(p - 1));
      ++p;
      return statisticSymbol(word + "(" + mark + ")",
                             (mark == '#' ? TABLE_STAT_COUNT : TABLE_STAT_PERCENT) | error << TABLE_ERROR_SHIFT, 0,
                             value);
    }
    const char* text = p;
    std::size_t n = 0;
    while (isNameChar(*p) && n < kTooLong) ++p, ++n;
    const char* q = p;
    while (fundo2::isSpace(*q)) ++q;
    if (n > 0 && *q == '(') {
      if (const int kind = statisticOf(text, n); kind == TABLE_STAT_MEAN || kind == TABLE_STAT_SUM) {
        p = q + 1;
        return readStatistic(kind, value, error);
      }
      if (errorOf(text, n)) {
        const std::string all = inner(text);
        return refuse(word + "(" + all + "): an error has no sampling error of its own");
      }
    }
    const std::string all = inner(text);
    if (all.empty()) return refuse(word + "(): " + word + " needs a count, percent, mean or sum, as " + word + "(#)");
    return noEstimate(all);
  }

  static int read(Value& value) {
    value = Value{};
    const char*& p = current->position;
    while (fundo2::isSpace(*p)) ++p;
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == 0) return TABLE_END;

    if (c == '"') {
      const char* text = ++p;
      std::size_t n = 0;
      while (*p && *p != '"') {
        ++p;
        if (++n >= kTooLong) return TABLE_TOO_LONG;
      }
      if (*p == '"') ++p;
      TableSymbol* s = resolveName(text, n, true);
      if (!s) return kReaderAbort;
      value.symbol = s;
      return s->type;
    }

    if (std::strchr(",*+?%@#$;", c)) {
      ++p;
      if (c == '?') current->showPosition = 1;
      TableSymbol* s = lookup(reinterpret_cast<const char*>(&c), 1);
      value.symbol = s;
      return s ? s->type : c;
    }

    if (!isNameStart(c)) {
      ++p;
      return c;
    }

    const char* text = p;
    std::size_t n = 0;
    while (isNameChar(*p)) {
      ++p;
      if (++n >= kTooLong) return TABLE_TOO_LONG;
    }
    // A name followed by "(" was never a table expression: "mean(INCOME)" is a statistic leaf,
    // "se(#)" an error leaf.
    if (const int kind = statisticOf(text, n), error = errorOf(text, n); kind || error) {
      const char* q = p;
      while (fundo2::isSpace(*q)) ++q;
      if (*q == '(') {
        p = q + 1;
        return kind ? readStatistic(kind, value) : readError(error, value);
      }
    }
    TableSymbol* s = resolveName(text, n, false);
    if (!s) return kReaderAbort;
    value.symbol = s;
    return s->type;
  }

  static Outcome action(int rule, Value* v, Value& result) {
    switch (rule) {
      case 15:  // table -> statements
        current->root = v[0].node;
        // The whole text must have been read, and nothing may be waiting after the last
        // statement: "AGE by SEX RACE" must not pass as "AGE by SEX".
        if (*current->position == 0 && !pendingToken()) return Outcome::Accept;
        return Outcome::Error;
      case 9:   // statements -> statement ";" statements
      case 11:  // phrases -> phrase "," phrases
      case 3:   // expression -> expression "then" expression
      case 26:  // expression -> expression "by" expression
        result.node = makeNode(v[1].symbol, v[0].node, v[2].node);
        return result.node ? Outcome::Continue : Outcome::Abort;
      case 10:  // statements -> options ";" statements
        result = v[2];
        return Outcome::Continue;
      case 12:
        current->zeros = 1;
        return Outcome::Continue;
      case 13:
        current->labels = 1;
        return Outcome::Continue;
      case 25: {  // expression -> "(" expression ")"
        TableNode* top = v[1].node;
        result = v[1];
        if (!top) return Outcome::Continue;
        TableNode* leaf = top;
        while (leaf->left) leaf = leaf->left;
        ++leaf->openGroups;
        leaf = top;
        while (leaf->right) leaf = leaf->right;
        ++leaf->closeGroups;
        top->group = 1;
        return Outcome::Continue;
      }
      case 24:  // expression -> term mask
        if (v[0].node) v[0].node->mask = v[1].symbol;
        return Outcome::Continue;
      case 23:  // mask -> "mask" name
        result = v[1];
        return Outcome::Continue;
      case 22:  // term -> item "percent"
        if (isStatistic(v[0].node)) return refuse(v[0].node, "percent");
        if (v[0].node) v[0].node->percent = 1;
        return Outcome::Continue;
      case 4:   // term -> item "rate"
      case 20:  // term -> item "rate" name
      case 21:  // term -> item "rate" "per" name
        if (current->popNum == 0) return Outcome::Error;
        if (isStatistic(v[0].node)) return refuse(v[0].node, "rate");
        current->rateFlag = 1;
        if (v[0].node) {
          v[0].node->rate = 1;
          v[0].node->rateBase = rule == 4 ? nullptr : rule == 20 ? v[2].symbol : v[3].symbol;
        }
        return Outcome::Continue;
      case 19:  // term -> "percent"
      case 16:  // item -> recode
      case 17:  // item -> "Total"
      case 18:  // item -> field
        result.node = makeNode(v[0].symbol, nullptr, nullptr);
        return result.node ? Outcome::Continue : Outcome::Abort;
      default:
        return Outcome::Continue;
    }
  }

  static bool pendingToken();

  static bool isStatistic(const TableNode* n) { return n && n->symbol && n->symbol->type == TABLE_STATISTIC; }
  // A statistic is no count: it has no percent or rate.
  static Outcome refuse(const TableNode* n, const char* what) {
    gramox::report((std::string(n->symbol->name) + " takes no " + what).c_str());
    return Outcome::Abort;
  }
};

using TableDriver = Driver<TableLanguage>;

bool TableLanguage::pendingToken() { return TableDriver::holdsToken(); }

}  // namespace
}  // namespace gramox

using namespace gramox;

extern "C" {

TableRecord* TABLEOpen(void* dat, const char* text) {
  if (!current) {
    current = static_cast<TableRecord*>(std::calloc(1, sizeof(TableRecord)));
    if (!current) return nullptr;  // TABLEError then gives the default text
  }
  errorText[0] = 0;
  errorOffset = 0;
  currentDat = dat;
  TableRecord* t = current;
  t->popNum = engine::datPopNum(dat);
  t->nodeCount = 0;
  std::memset(t->spare, 0, sizeof t->spare);
  t->largestSize = 0;
  t->largestNode = nullptr;
  t->showPosition = t->diagnostics = t->labels = t->zeros = 0;
  t->rateFlag = 0;
  t->root = nullptr;
  t->symbolCount = 0;
  installBuiltIns();
  t->position = t->textStart = text ? text : "";
  int result = text ? TableDriver::parse(tableTables()) : 1;
  if (result == 0) return t;
  TABLEClose(t);
  return nullptr;
}

void TABLEClose(TableRecord* table) {
  // Only the one record this library made can be freed; anything else (a record already freed)
  // is left alone.
  if (table && table == current) {
    std::free(table);
    current = nullptr;
  }
  currentDat = nullptr;
}

const char* TABLEError(void) {
  if (errorText[0] == 0) std::strcpy(errorText, "Syntax error.");
  return errorText;
}

int32_t TABLEErrorOffset(void) { return errorOffset; }

TableSymbol* TABLEInstallSymbol(const char* name, const char* alias, int16_t type,
                                intptr_t value) {
  return install(name, name ? std::strlen(name) : 0, alias, type, static_cast<uintptr_t>(value));
}

}  // extern "C"
