// Checking a table expression (a pre-scan, Gramox, then checks on its record) and turning Gramox's
// record into the control's own plan: leaves with their categories copied out of the engine, and
// each statement's dimensions expanded into paths.
#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>

#include "fundo2.h"
#include "gramox.h"
#include "nolk32.h"
#include "prompt.h"
#include "tabinternal.h"

namespace tabctl {

namespace {

constexpr int64_t kMostCells = 16384LL * 256;

std::string str(const char* s) { return s ? s : ""; }

using fundo2::sameIgnoringCase;
using fundo2::trim;

// ---------------------------------------------------------------------------------------------
// Pre-scan with Gramox's token rules, without looking names up.

struct Token {
  enum Type { Name, Quoted, Punct, Other } type;
  std::string text;  // a quoted text without its quotes
  size_t end;        // offset just after the token
};

bool nameStart(unsigned char c) { return fundo2::isLetterOrDigit(c) || c == '_'; }

std::vector<Token> scan(const std::string& t) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < t.size()) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
      ++i;
    } else if (c == '"') {
      size_t j = i + 1;
      while (j < t.size() && t[j] != '"') ++j;
      std::string inner = t.substr(i + 1, j - i - 1);
      if (j < t.size()) ++j;
      out.push_back({Token::Quoted, inner, j});
      i = j;
    } else if (std::strchr(",*+?%@#$;", c) && c) {
      out.push_back({Token::Punct, std::string(1, char(c)), i + 1});
      ++i;
    } else if (nameStart(c)) {
      size_t j = i;
      while (j < t.size() && (nameStart(static_cast<unsigned char>(t[j])) || t[j] == '[' || t[j] == ']')) ++j;
      out.push_back({Token::Name, t.substr(i, j - i), j});
      i = j;
    } else {
      out.push_back({Token::Other, std::string(1, char(c)), i + 1});
      ++i;
    }
  }
  return out;
}

// The words that, with "(" after them, make a statistic leaf.
bool isStatisticWord(const std::string& w) {
  for (const char* s : {"mean", "sum", "min", "max", "n"})
    if (sameIgnoringCase(w, s)) return true;
  return false;
}

// A rate base: digits with at most one ".", and above zero.
bool positiveNumber(const std::string& s) {
  if (s.empty()) return false;
  int dots = 0;
  bool nonZero = false;
  for (char c : s) {
    if (c == '.') {
      if (++dots > 1) return false;
    } else if (c < '0' || c > '9') {
      return false;
    } else if (c != '0') {
      nonZero = true;
    }
  }
  return nonZero;
}

// The first statistic leaf of a subtree, or null.
const TableNode* firstStatistic(const TableNode* n) {
  if (!n) return nullptr;
  if (!n->left && !n->right) return n->symbol && n->symbol->type == TABLE_STATISTIC ? n : nullptr;
  if (const TableNode* l = firstStatistic(n->left)) return l;
  return firstStatistic(n->right);
}

// A cell shows one statistic: two that cross ("by", or two phrases of one statement) would put two
// in some cell. The pair that crosses, or none.
std::pair<const TableNode*, const TableNode*> crossedStatistics(const TableNode* n) {
  if (!n || (!n->left && !n->right)) return {nullptr, nullptr};
  const int type = n->symbol ? n->symbol->type : 0;
  if (type == TABLE_BY || type == TABLE_COMMA) {
    const TableNode *a = firstStatistic(n->left), *b = firstStatistic(n->right);
    if (a && b) return {a, b};
  }
  auto left = crossedStatistics(n->left);
  return left.first ? left : crossedStatistics(n->right);
}

// ---------------------------------------------------------------------------------------------
// From Gramox's tree to the plan

void flatten(const TableNode* node, int type, std::vector<const TableNode*>& out) {
  if (!node) return;
  if (node->symbol && node->symbol->type == type && node->left && node->right) {
    flatten(node->left, type, out);
    flatten(node->right, type, out);
  } else {
    out.push_back(node);
  }
}

struct Builder {
  NolkDat* dat;
  NolkDat* pop;  // the population dat, or null
  Plan& plan;
  // The categories of the fields loaded by earlier builds of the same binding.
  std::map<std::pair<int16_t, int16_t>, Categories>& loaded;
  std::map<const TableNode*, int> leafOf;
  // The build laying the table out, asked now and then whether to go on (null: a check alone).
  Tab::State* build = nullptr;

  // Whether to go on laying out; once a stop has come, the plan is marked stopped.
  bool goOn() {
    if (plan.stopped || (build && !build->layingOut())) plan.stopped = true;
    return !plan.stopped;
  }

  std::string rateBaseOf(const TableNode* n) { return n->rateBase ? str(n->rateBase->name) : "1000"; }

  int leaf(const TableNode* n) {
    if (auto it = leafOf.find(n); it != leafOf.end()) return it->second;
    Leaf l;
    const TableSymbol* sym = n->symbol;
    l.kind = n->rate ? Kind::Rate : (n->percent || sym->type == TABLE_PERCENT) ? Kind::Percent : Kind::Count;
    l.percentAlone = sym->type == TABLE_PERCENT;
    if (n->mask) l.mask = str(n->mask->name);
    if (n->rate) {
      l.baseText = rateBaseOf(n);
      l.base = fundo2::parseReal(l.baseText.c_str());
    }
    const int estimate = sym->type == TABLE_STATISTIC ? sym->categoryCount & ((1 << TABLE_ERROR_SHIFT) - 1) : 0;
    if (sym->type == TABLE_STATISTIC) l.error = sym->categoryCount >> TABLE_ERROR_SHIFT;
    if (estimate == TABLE_STAT_COUNT) {
      l.kind = Kind::Count;
    } else if (estimate == TABLE_STAT_PERCENT) {
      l.kind = Kind::Percent;
      l.percentAlone = true;
    } else if (sym->type == TABLE_STATISTIC) {
      // A statistic of a numeric field: the field's own name and label head it.
      l.kind = Kind::Statistic;
      l.statistic = estimate;
      l.field = int16_t(sym->value & 0xFFFF);
      l.subscript = int16_t((sym->value >> 16) & 0xFFFF);
      l.name = str(NOLKIthFieldName(dat, l.field));
      if (l.subscript) l.name += "[" + std::to_string(l.subscript) + "]";
      l.label = str(NOLKIthFieldLabel(dat, l.field));
      l.decimals = NOLKIthFieldType(dat, l.field) == 3 ? std::max<int>(NOLKIthFieldImplied(dat, l.field), 0) : 0;
    } else if (sym->type == TABLE_FIELD) {
      l.variable = true;
      auto index = int16_t(sym->value & 0xFFFF);
      auto subscript = int16_t((sym->value >> 16) & 0xFFFF);
      l.name = str(NOLKIthFieldName(dat, index));
      if (subscript) l.name += "[" + std::to_string(subscript) + "]";
      l.label = str(NOLKIthFieldLabel(dat, index));
      l.field = index;
      l.subscript = subscript;
      loadCodes(l, index, subscript);
    } else if (sym->type == TABLE_RECODE) {
      l.variable = true;
      auto* recode = reinterpret_cast<NolkRecode*>(sym->value);
      std::string field;
      for (int32_t k = 0, n = NOLKRecodeCount(dat); k < n; ++k) {
        if (NOLKRecodeFind(dat, NOLKIthRecodeName(dat, k)) == recode) {
          l.name = str(NOLKIthRecodeName(dat, k));
          field = str(NOLKIthRecodeFieldName(dat, k));
          break;
        }
      }
      l.label = str(NOLKRecodeLabel(recode));
      l.recode = true;
      l.field = NOLKFieldNameI(dat, field.c_str(), nullptr);
      for (int32_t k = 0, n = NOLKRecodeCategoryCount(recode); k < n; ++k) {
        Category c;
        c.condition = str(NOLKRecodeIthExpression(recode, k));
        // Shown with its real codes in their field's units, as the stub beside it shows codes.
        c.code = categoryCode(str(NOLKScaledCodeText(dat, c.condition.c_str())), field);
        c.label = str(NOLKRecodeIthLabel(recode, k));
        c.popCondition = c.condition;
        l.categories.push_back(std::move(c));
      }
    }
    plan.leaves.push_back(std::move(l));
    int id = int(plan.leaves.size() - 1);
    leafOf[n] = id;
    return id;
  }

  void loadCodes(Leaf& l, int16_t index, int16_t subscript) {
    if (auto it = loaded.find({index, subscript}); it != loaded.end()) {
      l.categories = it->second;
      return;
    }
    NolkField* field = NOLKIthFieldOpen(dat, index, subscript, 1);
    if (!field) {
      goOn();  // a stop heard while the codes were read
      return;
    }
    FieldCodes f = readCodes(dat, field, index, subscript, l.name, [this] { return goOn(); });
    if (plan.stopped) {
      NOLKFieldClose(field);
      return;
    }
    const std::vector<std::pair<int32_t, std::string>> labels = codeLabels(field, f);
    auto label = labels.begin();
    std::optional<FieldCodes> p = populationCodes(index, subscript, f);
    l.categories.reserve(f.codes.size());
    for (size_t i = 0; i < f.codes.size(); ++i) {
      // A field's categories half made are not kept for the next build.
      if (!goOn()) {
        NOLKFieldClose(field);
        return;
      }
      Category c;
      c.code = trim(f.codes[i]);
      // An amount in the field's decimals, as the headings of its recodes show it ("505.90").
      if (f.type == 3) c.code = inDecimals(c.code, f.implied);
      while (label != labels.end() && size_t(label->first) < i) ++label;
      for (; label != labels.end() && size_t(label->first) == i; ++label) c.label = label->second;
      std::optional<std::string> condition = codeCondition(f, i);
      c.exact = condition.has_value();
      c.condition = condition.value_or("");
      if (p) {
        std::optional<std::string> there = populationCondition(*p, f, i);
        c.popExact = there.has_value();
        c.popCondition = there.value_or("");
      } else {
        c.popCondition = c.condition;
      }
      l.categories.push_back(std::move(c));
    }
    NOLKFieldClose(field);
    loaded[{index, subscript}] = l.categories;
  }

  // The population dat's field of the same name, which may read its codes otherwise (other
  // implied decimals, another type); none when the population has no such key field, where the
  // name is neutral and the dat's own conditions serve.
  std::optional<FieldCodes> populationCodes(int16_t index, int16_t subscript, const FieldCodes& own) {
    if (!pop) return std::nullopt;
    const int16_t i = NOLKFieldNameI(pop, NOLKIthFieldName(dat, index), nullptr);
    if (i < 0 || !NOLKIthFieldKeyB(pop, i)) return std::nullopt;
    FieldCodes p;
    p.name = own.name;
    p.type = NOLKIthFieldType(pop, i);
    p.implied = NOLKIthFieldImplied(pop, i);
    p.fixed = NOLKIthFieldFixedB(pop, i) != 0;
    p.anyOccurrence = subscript == 0 && NOLKIthFieldRepeat(pop, i) != 0;
    // A text code's pattern may take other codes, which must be the population's own.
    if (NolkField* field = p.type == 1 ? NOLKIthFieldOpen(pop, i, subscript, 1) : nullptr) {
      for (int32_t k = 0, n = NOLKFieldCodeCount(field); k < n && NOLKIthCode(field, k); ++k) {
        std::string r = fundo2::trimRight(str(NOLKIthCode(field, k)));
        p.codes.push_back(std::move(r));
      }
      NOLKFieldClose(field);
    }
    return p;
  }

  // Code i of the dat's field stated in the population's field.
  static std::optional<std::string> populationCondition(FieldCodes& p, const FieldCodes& own, size_t i) {
    const std::string code = own.type == 1          ? own.codes[i]
                             : i < own.values.size() ? own.values[i]
                                                     : trim(own.codes[i]);
    auto same = [&](const std::string& other) {
      return p.type == 1 ? sameIgnoringCase(other, code) : other == code;
    };
    if (p.type == 1) {
      for (size_t k = 0; k < p.codes.size(); ++k)
        if (same(p.codes[k])) return codeCondition(p, k);
    }
    // A code the population lacks is stated all the same: it must select none of its records.
    p.codes.push_back(code);
    std::optional<std::string> out = codeCondition(p, p.codes.size() - 1);
    p.codes.pop_back();
    return out;
  }

  // The listed codes that have a value label, by code, with their labels (a field of many codes,
  // households say, may have none).
  static std::vector<std::pair<int32_t, std::string>> codeLabels(NolkField* field, const FieldCodes& f) {
    struct Labels {
      size_t codes;
      std::vector<std::pair<int32_t, std::string>> got;
    } labels{f.codes.size(), {}};
    NOLKFieldCodeLabels(
        field,
        [](void* c, int32_t i, const char* label) {
          auto* out = static_cast<Labels*>(c);
          if (label && i >= 0 && size_t(i) < out->codes) out->got.emplace_back(i, label);
        },
        &labels);
    // The last label given for a code holds, as when each was written in its place.
    std::stable_sort(labels.got.begin(), labels.got.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return std::move(labels.got);
  }

  std::vector<Path> expand(const TableNode* n) {
    int type = n->symbol ? n->symbol->type : 0;
    if ((type == TABLE_BY || type == TABLE_THEN) && n->left && n->right) {
      std::vector<Path> a = expand(n->left), b = expand(n->right);
      std::vector<Path> out;
      if (type == TABLE_THEN) {
        // Moved a path at a time: either side may have a path for each of a field's many codes.
        out.reserve(a.size() + b.size());
        for (std::vector<Path>* side : {&a, &b})
          for (Path& p : *side) {
            if (!goOn()) return out;
            out.push_back(std::move(p));
          }
      } else {
        out.reserve(a.size() * b.size());
        for (const Path& p : a)
          for (const Path& q : b) {
            if (!goOn()) return out;
            Path r = p;
            r.reserve(p.size() + q.size());
            r.insert(r.end(), q.begin(), q.end());
            out.push_back(std::move(r));
          }
      }
      return out;
    }
    int id = leaf(n);
    const Leaf& l = plan.leaves[size_t(id)];
    std::vector<Path> out;
    if (l.variable) {
      out.reserve(l.categories.size());
      for (int c = 0; c < int(l.categories.size()) && goOn(); ++c) out.push_back({Item{id, c}});
    } else {
      out.push_back({Item{id, -1}});
    }
    return out;
  }

  Dimension dimension(const TableNode* n) {
    Dimension d;
    d.paths = expand(n);
    for (const Path& p : d.paths) {
      d.levels = std::max(d.levels, int(p.size()));
      for (const Item& it : p)
        if (plan.leaves[size_t(it.leaf)].variable) d.hasVariables = true;
    }
    // A variable without categories still counts as a variable of the dimension.
    std::function<void(const TableNode*)> walk = [&](const TableNode* x) {
      if (!x) return;
      if (x->symbol && (x->symbol->type == TABLE_FIELD || x->symbol->type == TABLE_RECODE))
        d.hasVariables = true;
      walk(x->left);
      walk(x->right);
    };
    walk(n);
    return d;
  }

  Dimension implicitTotal() {
    Leaf l;
    plan.leaves.push_back(l);
    Dimension d;
    d.paths.push_back({Item{int(plan.leaves.size() - 1), -1}});
    d.levels = 1;
    return d;
  }
};

// The last name that begins before `offset` when it names nothing the language knows here: no
// field or recode of the dat, no word of the language, no number; "" otherwise.
std::string unknownNameBefore(NolkDat* dat, const std::vector<Token>& tokens, int32_t offset) {
  static const char* const kWords[] = {"by",   "diagnostics", "labels", "mask", "no",   "per",
                                       "percent", "rate",     "then",   "Total", "zeros"};
  const Token* last = nullptr;
  for (const Token& t : tokens)
    if (t.type == Token::Name && t.end - t.text.size() < size_t(std::max(offset, 0))) last = &t;
  if (!last) return {};
  const std::string name = last->text.substr(0, last->text.find('['));
  if (name.empty() || fundo2::isDigit(name[0])) return {};
  for (const char* w : kWords)
    if (sameIgnoringCase(name, w)) return {};
  if (isStatisticWord(name)) return {};
  prompt::QuietScope quiet;
  if (NOLKFieldNameI(dat, name.c_str(), nullptr) >= 0 || NOLKRecodeFind(dat, name.c_str())) return {};
  return name;
}

// Where a text goes wrong that reads as a whole table up to a word and then goes on ("AGE by SEX
// AGE", "#+SEX,#/zeros/labels"), which the parser refuses without a place: just after the first
// word that no table can continue with, as the parser places its other errors; 0 when no part of
// the text reads as a table.
int32_t leftOverAt(NolkDat* dat, const std::string& text, const std::vector<Token>& tokens) {
  for (size_t k = tokens.size(); k-- > 1;) {
    const std::string head = text.substr(0, tokens[k - 1].end);
    if (TableRecord* r = TABLEOpen(dat, head.c_str())) {
      TABLEClose(r);
      return int32_t(tokens[k].end);
    }
  }
  return 0;
}

}  // namespace

bool Tab::State::check(const std::string& text, std::string& error, int32_t& offset, Plan* plan) {
  error.clear();
  offset = 0;
  if (!bound()) {
    error = "No dat is bound.";
    return false;
  }
  std::vector<Token> tokens = scan(text);
  if (tokens.size() == 1 && (tokens[0].type == Token::Name || tokens[0].type == Token::Quoted ||
                             tokens[0].text == "#" || tokens[0].text == "%")) {
    error = "A table needs at least two items, for example \"SEX,#\".";
    return false;
  }
  if (!pop) {
    for (size_t k = 0; k < tokens.size(); ++k) {
      const Token& t = tokens[k];
      // The field a statistic is of ("sum(RATE)") is no rate.
      if (k >= 2 && tokens[k - 1].type == Token::Other && tokens[k - 1].text == "(" &&
          tokens[k - 2].type == Token::Name && isStatisticWord(tokens[k - 2].text))
        continue;
      if ((t.type == Token::Punct && t.text == "@") ||
          ((t.type == Token::Name || t.type == Token::Quoted) && sameIgnoringCase(t.text, "rate"))) {
        error = "Rates are not possible: " + datName + " has no population file.";
        offset = int32_t(t.end);
        return false;
      }
    }
  }

  // Gramox keeps the text by reference and shows its own box for "?": both stay inside here.
  prompt::QuietScope quiet;
  TableRecord* record = TABLEOpen(dat, text.c_str());
  if (!record) {
    error = str(TABLEError());
    offset = TABLEErrorOffset();
    if (offset == 0 && error == "Syntax error.") {
      offset = leftOverAt(dat, text, tokens);
      if (offset > 0) error = "Syntax error";
    }
    // A syntax error just after a name that is no field, recode or word of the language: the name
    // is what is wrong (a recode not attached, a typing error), and the user is told which.
    if (error.rfind("Syntax error", 0) == 0)
      if (const std::string name = unknownNameBefore(dat, tokens, offset); !name.empty())
        error = name + " is neither a field nor a recode of " + datName + ".";
    return false;
  }
  struct Closer {
    TableRecord* r;
    ~Closer() { TABLEClose(r); }
  } closer{record};

  for (int32_t i = 0; i < record->nodeCount; ++i) {
    const TableNode& n = record->nodes[i];
    if (n.rate && n.rateBase && !positiveNumber(str(n.rateBase->name))) {
      error = "Rate base must be a positive number: " + str(n.rateBase->name) + ".";
      return false;
    }
  }
  std::vector<const TableNode*> statements;
  flatten(record->root, TABLE_SEMICOLON, statements);
  for (const TableNode* s : statements) {
    auto [a, b] = crossedStatistics(s);
    if (a) {
      error = "A cell shows one statistic: " + str(a->symbol->name) + " and " + str(b->symbol->name) + " cross.";
      return false;
    }
  }
  int64_t total = 0;
  for (const TableNode* s : statements) {
    int64_t cells = s ? s->size : 0;
    total += cells;
    if (cells > kMostCells) {
      error = "Table too large: " + std::to_string(cells) + " cells.";
      return false;
    }
    if (total > INT32_MAX) {
      error = "Table too large: " + std::to_string(total) + " cells.";
      return false;
    }
  }
  if (!plan) return true;

  plan->question = record->showPosition != 0;
  plan->diagnostics = record->diagnostics != 0;
  plan->labels = record->labels != 0;
  plan->zeros = record->zeros != 0;
  Builder b{dat, pop, *plan, fieldCategories, {}, busy ? this : nullptr};
  for (const TableNode* s : statements) {
    if (!s) continue;
    if (plan->stopped) {
      plan->cells = total;
      return true;
    }
    std::vector<const TableNode*> phrases;
    flatten(s, TABLE_COMMA, phrases);
    Statement st;
    if (phrases.size() == 1) {
      st.rows = b.dimension(phrases[0]);
      st.cols = b.implicitTotal();
    } else {
      for (size_t k = 0; k + 2 < phrases.size(); ++k) st.pages.push_back(b.dimension(phrases[k]));
      st.rows = b.dimension(phrases[phrases.size() - 2]);
      st.cols = b.dimension(phrases.back());
    }
    int64_t rows = int64_t(st.rows.paths.size());
    for (const Dimension& d : st.pages) rows *= int64_t(d.paths.size());
    st.cells = rows * int64_t(st.cols.paths.size());
    plan->cells += st.cells;
    plan->statements.push_back(std::move(st));
  }
  // A plan stopped half made says how large its table is, and nothing more is done with it.
  if (plan->stopped) plan->cells = total;
  return true;
}

}  // namespace tabctl
