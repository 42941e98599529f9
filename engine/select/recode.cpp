// Recodes: new categorical variables of a dat, each a list of conditions on one of its fields,
// kept in the dat handle. Every category is checked with the selection language when the recode
// is added.
#include <cstdio>
#include <string>
#include <vector>

#include "select/query.h"

struct NolkRecode {
  char field[16];
  char name[16];
  char label[256];
  std::string text;           // the category text as given
  std::vector<size_t> lines;  // start of each line ended by a line feed
  NolkRecode* next;
};

namespace nolk {

namespace {

std::string line(const NolkRecode* r, size_t i) {
  size_t start = r->lines[i];
  size_t end = r->text.find('\n', start);
  return r->text.substr(start, end - start);
}

// The lines that are categories: those not beginning with a double quote.
std::vector<size_t> categories(const NolkRecode* r) {
  std::vector<size_t> out;
  for (size_t i = 0; i < r->lines.size(); ++i)
    if (r->text[r->lines[i]] != '"') out.push_back(i);
  return out;
}

// A category line's record expression: "@" lines stand alone (in parentheses when asked), the
// others follow the base field's name.
std::string expression(const NolkRecode* r, const std::string& text, bool parenthesised) {
  std::string condition = text.substr(0, text.find('\t'));
  if (!condition.empty() && condition[0] == '@') {
    // Built in place: GCC 12 warns (falsely) about "(" + text + ")" in release builds.
    std::string alone = condition.substr(1);
    if (parenthesised) {
      alone.insert(alone.begin(), '(');
      alone.push_back(')');
    }
    return alone;
  }
  return r->field + condition;
}

NolkRecode* nth(NolkDat* dat, int32_t i) {
  NolkRecode* r = dat ? dat->recodes : nullptr;
  for (; r && i > 0; --i) r = r->next;
  return i == 0 ? r : nullptr;
}

void unlink(NolkDat* dat, NolkRecode* gone) {
  for (NolkRecode** at = &dat->recodes; *at; at = &(*at)->next) {
    if (*at == gone) {
      *at = gone->next;
      delete gone;
      return;
    }
  }
}

char* engineText(std::string text) {
  thread_local std::string buffer;
  buffer = std::move(text);
  return buffer.data();
}

}  // namespace

void deleteRecodes(NolkDat* dat) {
  while (dat && dat->recodes) unlink(dat, dat->recodes);
}

}  // namespace nolk

using namespace nolk;

extern "C" {

NolkRecode* NOLKRecodeFind(NolkDat* dat, const char* name) {
  if (!dat || !name) return nullptr;
  for (NolkRecode* r = dat->recodes; r; r = r->next)
    if (fundo2::sameIgnoringCase(r->name, name)) return r;
  return nullptr;
}

int32_t NOLKRecodeAdd(NolkDat* dat, const char* name, const char* label, const char* field,
                      const char* categoryText) {
  if (!dat || !name || !field) return 0;
  if (!label) label = "";
  if (std::strlen(name) > 15 || std::strlen(label) >= 256 || std::strlen(field) > 15) return 0;
  if (NOLKFieldNameI(dat, field, nullptr) < 0 || NOLKFieldNameI(dat, name, nullptr) >= 0) return 0;

  auto* recode = new NolkRecode{};
  std::snprintf(recode->field, sizeof recode->field, "%s", field);
  std::snprintf(recode->name, sizeof recode->name, "%s", name);
  std::snprintf(recode->label, sizeof recode->label, "%s", label);
  recode->text = categoryText ? categoryText : "";
  for (size_t start = 0, end; (end = recode->text.find('\n', start)) != std::string::npos;
       start = end + 1)
    recode->lines.push_back(start);
  // Each category must read as a record expression; checking one replaces the dat's query.
  for (size_t i : categories(recode)) {
    std::string text = expression(recode, line(recode, i), false);
    if (!NOLKQueryOpen(dat, text.c_str(), 1)) {
      delete recode;
      return 0;
    }
  }
  if (NolkRecode* old = NOLKRecodeFind(dat, name)) unlink(dat, old);
  recode->next = dat->recodes;
  dat->recodes = recode;
  return 1;
}

int32_t NOLKRecodeDelete(NolkDat* dat, const char* name) {
  NolkRecode* r = NOLKRecodeFind(dat, name);
  if (!r) return 0;
  unlink(dat, r);
  return 1;
}

void NOLKRecodeDeleteAll(NolkDat* dat) { deleteRecodes(dat); }

int32_t NOLKRecodeCount(NolkDat* dat) {
  int32_t n = 0;
  for (NolkRecode* r = dat ? dat->recodes : nullptr; r; r = r->next) ++n;
  return n;
}

char* NOLKIthRecodeName(NolkDat* dat, int32_t i) {
  NolkRecode* r = nth(dat, i);
  return r ? r->name : nullptr;
}
char* NOLKIthRecodeLabel(NolkDat* dat, int32_t i) {
  NolkRecode* r = nth(dat, i);
  return r ? r->label : nullptr;
}
char* NOLKIthRecodeFieldName(NolkDat* dat, int32_t i) {
  NolkRecode* r = nth(dat, i);
  return r ? r->field : nullptr;
}

int32_t NOLKRecodeCategoryCount(NolkRecode* recode) {
  return recode ? int32_t(categories(recode).size()) : 0;
}

char* NOLKRecodeLabel(NolkRecode* recode) { return recode && recode->label[0] ? recode->label : nullptr; }

char* NOLKRecodeIthLabel(NolkRecode* recode, int32_t i) {
  if (!recode || i < 0) return nullptr;
  std::vector<size_t> c = categories(recode);
  if (size_t(i) >= c.size()) return nullptr;
  std::string text = line(recode, c[size_t(i)]);
  size_t tab = text.find('\t');
  return tab == std::string::npos ? nullptr : engineText(text.substr(tab + 1));
}

char* NOLKRecodeIthExpression(NolkRecode* recode, int32_t i) {
  if (!recode || i < 0) return nullptr;
  std::vector<size_t> c = categories(recode);
  if (size_t(i) >= c.size()) return nullptr;
  return engineText(expression(recode, line(recode, c[size_t(i)]), true));
}

char* NOLKRecodeIthCategoryJth(NolkDat* dat, int32_t i, int32_t j) {
  NolkRecode* r = nth(dat, i);
  if (!r || j < 0) return nullptr;
  const size_t count = r->lines.size();
  if (size_t(j) > count) return nullptr;
  std::string piece;
  if (j == 0) {
    piece = std::string("#recode ") + r->name + " \"" + r->label + "\" \n   on " + r->field + " ";
  } else {
    std::string text = line(r, size_t(j) - 1);
    size_t tab = text.find('\t');
    // An "@" condition keeps the blanks it was written with up to its label; one already there
    // stands between them, so a definition read again is the same definition.
    const std::string condition = text.substr(0, tab);
    const char* gap = !condition.empty() && condition.back() == ' ' ? "\"" : " \"";
    piece = tab == std::string::npos ? ", " + text
                                     : ", " + condition + gap + text.substr(tab + 1) + "\"";
  }
  if (size_t(j) == count) piece += ";\n";
  return engineText(std::move(piece));
}

}  // extern "C"
