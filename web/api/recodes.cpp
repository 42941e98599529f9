// Recodes of a table request: read, checked against the dat, written as the Tab control's recode
// file, attached for one build, and the base codes of each category cell for disclosure control
// (recodes.h).
#include "recodes.h"

#include <fstream>
#include <set>

#include "errors.h"
#include "tabctl.h"
#include "tempfolder.h"

namespace web {

using nlohmann::json;

namespace {

constexpr size_t kMostRecodes = 8, kMostGroups = 200, kMostCodes = 5000, kMostLabel = 120;

// A name has 1 to 32 characters and starts with a letter; after that come letters, digits or "_".
bool plainName(const std::string& n) {
  if (n.empty() || n.size() > 32 || !((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z'))) return false;
  for (char c : n)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// A label as shown: line ends and other control characters as blanks, trimmed.
std::string cleanLabel(const json& v, const std::string& what) {
  // A null or missing label reads as empty. The length limit is counted in bytes, before control
  // characters are replaced and blanks trimmed.
  if (v.is_null()) return "";
  if (!v.is_string()) throw badRequest(what + " must be a text.");
  std::string s = v.get<std::string>();
  if (s.size() > kMostLabel) throw badRequest(what + " is longer than " + std::to_string(kMostLabel) + " bytes.");
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s;
}

}  // namespace

std::vector<Recode> readRecodes(const json& body) {
  std::vector<Recode> out;
  if (!body.contains("recodes") || body["recodes"].is_null()) return out;
  const json& list = body["recodes"];
  if (!list.is_array()) throw badRequest("\"recodes\" must be a list of recodes.");
  if (list.size() > kMostRecodes) throw badRequest("A table takes at most " + std::to_string(kMostRecodes) + " recodes.");
  size_t codes = 0;
  for (const json& r : list) {
    if (!r.is_object()) throw badRequest("Each recode must be an object with \"name\", \"field\" and \"groups\".");
    for (auto it = r.begin(); it != r.end(); ++it)
      if (it.key() != "name" && it.key() != "field" && it.key() != "label" && it.key() != "groups")
        throw badRequest("Unknown parameter \"" + it.key() + "\" of a recode.");
    Recode rc;
    if (!r.contains("name") || !r["name"].is_string() || !plainName(r["name"].get<std::string>()))
      throw badRequest("A recode's \"name\" must be a name of letters, digits and \"_\", beginning with a letter.");
    rc.name = r["name"].get<std::string>();
    // Names are compared without regard to case, so "Age" and "AGE" count as the same recode given
    // twice.
    if (findRecode(out, rc.name)) throw badRequest("The recode " + rc.name + " is given twice.");
    if (!r.contains("field") || !r["field"].is_string() || r["field"].get<std::string>().empty() ||
        r["field"].get<std::string>().size() > 64)
      throw badRequest("The recode " + rc.name + " needs \"field\", the field whose codes it groups.");
    rc.field = r["field"].get<std::string>();
    rc.label = cleanLabel(r.value("label", json()), "The label of " + rc.name);
    if (!r.contains("groups") || !r["groups"].is_array() || r["groups"].empty())
      throw badRequest("The recode " + rc.name + " needs \"groups\", a list of groups of codes.");
    if (r["groups"].size() > kMostGroups)
      throw badRequest("A recode takes at most " + std::to_string(kMostGroups) + " groups.");
    for (const json& g : r["groups"]) {
      if (!g.is_object() || !g.contains("codes") || !g["codes"].is_array() || g["codes"].empty())
        throw badRequest("Each group of " + rc.name + " must list its \"codes\".");
      for (auto it = g.begin(); it != g.end(); ++it)
        if (it.key() != "label" && it.key() != "codes") throw badRequest("Unknown parameter \"" + it.key() + "\" of a group.");
      RecodeGroup group;
      group.label = cleanLabel(g.value("label", json()), "A group's label");
      for (const json& c : g["codes"]) {
        if (!c.is_string() || c.get<std::string>().empty() || c.get<std::string>().size() > 64)
          throw badRequest("The codes of a group of " + rc.name + " must be texts.");
        // A code may not appear twice within one group, but it may appear in several groups, since
        // groups may overlap.
        for (const std::string& seen : group.codes)
          if (seen == c.get<std::string>()) throw badRequest("The code \"" + seen + "\" is in one group of " + rc.name + " twice.");
        group.codes.push_back(c.get<std::string>());
        // The code count runs across all the recodes, so together they can name at most 5000
        // codes.
        if (++codes > kMostCodes) throw badRequest("The recodes name more than " + std::to_string(kMostCodes) + " codes.");
      }
      // A group without a label is labelled with its codes joined by "|". A label longer than 120
      // bytes is cut to 117 bytes and "..." is added, giving 120.
      if (group.label.empty()) {
        for (const std::string& c : group.codes) group.label += (group.label.empty() ? "" : "|") + c;
        if (group.label.size() > kMostLabel) group.label = group.label.substr(0, kMostLabel - 3) + "...";
      }
      rc.groups.push_back(std::move(group));
    }
    out.push_back(std::move(rc));
  }
  return out;
}

json recodeJson(const Recode& r) {
  json groups = json::array();
  for (const RecodeGroup& g : r.groups) groups.push_back({{"label", g.label}, {"codes", g.codes}});
  // The field name is written in upper case, so requests that differ only in the case of the field
  // name produce the same JSON.
  return {{"name", r.name}, {"field", upper(r.field)}, {"label", r.label}, {"groups", groups}};
}

const Recode* findRecode(const std::vector<Recode>& recodes, const std::string& name) {
  const std::string u = upper(name);
  for (const Recode& r : recodes)
    if (upper(r.name) == u) return &r;
  return nullptr;
}

// Each recode is resolved against the dat: its base field, its codes' indexes, its conditions for
// the recode file, and a field that stands for it under an engine name.
std::vector<CheckedRecode> checkRecodes(OpenSet& set, const DatInfo& dat, const std::vector<Recode>& recodes,
                                        const SetRules& rules) {
  std::vector<CheckedRecode> out;
  out.reserve(recodes.size());
  int serial = 0;
  for (const Recode& r : recodes) {
    // A recode may not share a field's name, because the table names its variables by name.
    if (dat.field(r.name)) throw badRequest("The recode " + r.name + " has the name of a field of " + dat.name + ".");
    CheckedRecode c;
    c.recode = &r;
    c.base = dat.field(r.field);
    if (!c.base) throw notFound("There is no field \"" + r.field + "\" in " + dat.name + ".");
    // Only a key field that is neither a weight nor repeating has codes that can be grouped.
    if (!c.base->key || c.base->weight || c.base->repeats)
      throw badRequest("The field " + c.base->name + " has no codes to group.");
    if (rules.notTabulable.count(upper(c.base->name)))
      throw refused("The field " + c.base->name + " may not be used in tables on this set.");
    const std::vector<Code>& codes = set.codes(dat, *c.base);
    for (const RecodeGroup& g : r.groups) {
      std::vector<size_t> members;
      std::string condition;
      for (const std::string& code : g.codes) {
        // `at` is left equal to codes.size() when the code is not found, and the loop stops at the
        // first match.
        size_t at = codes.size();
        for (size_t k = 0; k < codes.size() && at == codes.size(); ++k)
          if (codes[k].code == code) at = k;
        if (at == codes.size()) throw notFound("\"" + code + "\" is not a code of " + c.base->name + ".");
        // The code goes into the recode file as the set holds it: only codes the table language reads
        // as one word are grouped.
        std::string raw = codes[at].raw;
        while (!raw.empty() && raw.back() == ' ') raw.pop_back();
        while (!raw.empty() && raw.front() == ' ') raw.erase(raw.begin());
        for (char ch : raw)
          if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '.' || ch == '-' || ch == '+'))
            throw badRequest("The code \"" + code + "\" of " + c.base->name + " cannot be grouped.");
        members.push_back(at);
        condition += (condition.empty() ? "" : "|") + raw;
      }
      c.conditions.push_back(condition);
      Code category;
      // Categories are numbered "1", "2", and so on, in the order of the groups.
      category.code = std::to_string(c.members.size() + 1);
      category.label = g.label;
      c.categories.push_back(std::move(category));
      c.members.push_back(std::move(members));
    }
    // The engine's name for it: no field's, whatever the request called it.
    std::string name;
    // `serial` keeps counting across recodes, so each recode gets its own name. Any RCDn that a
    // field of the dat already uses is skipped.
    do name = "RCD" + std::to_string(++serial);
    while (dat.field(name));
    c.asField.name = name;
    c.asField.label = r.label.empty() ? r.name : r.label;
    c.asField.key = true;
    c.asField.codeCount = int32_t(c.categories.size());
    // An index of -1 marks a field that the dat does not hold.
    c.asField.index = -1;
    out.push_back(std::move(c));
  }
  return out;
}

// Recodes RCD1 on AGE with conditions "1|2" and "3|4" give "#recode RCD1", "   on AGE", "    =1|2"
// and "   , =3|4;", each line ended with CRLF. The ";" closes the last group.
std::string recodeFileText(const std::vector<CheckedRecode>& recodes) {
  std::string text;
  for (const CheckedRecode& c : recodes) {
    text += "#recode " + c.asField.name + "\r\n   on " + c.base->name + "\r\n";
    for (size_t g = 0; g < c.conditions.size(); ++g)
      text += (g == 0 ? "    =" : "   , =") + c.conditions[g] + (g + 1 == c.conditions.size() ? ";\r\n" : "\r\n");
  }
  return text;
}

AttachedRecodes::AttachedRecodes(tabctl::Tab& tab, const std::vector<CheckedRecode>& recodes) {
  // With no recodes nothing is attached and tab_ stays null, so the destructor releases nothing.
  if (recodes.empty()) return;
  PrivateFolder folder;
  if (folder.path().empty()) throw ApiError(500, "internal", "The recodes could not be written: no temporary folder.");
  const std::string path = folder.path() + "/table.rcd";
  {
    std::ofstream out(path, std::ios::binary);
    out << recodeFileText(recodes);
    if (!out) throw ApiError(500, "internal", "The recodes could not be written.");
  }
  // A constructor that throws runs no destructor, so a refused attach is released here before the
  // error is raised.
  if (!tab.AttachRecodes(path, false)) {
    tab.ReleaseRecodes();
    throw ApiError(422, "table_error", "The recodes are refused: " + tab.RecodeErrorText());
  }
  // tab_ is set only once the attach has succeeded, so the destructor releases only what was
  // attached.
  tab_ = &tab;
}

AttachedRecodes::~AttachedRecodes() {
  if (tab_) tab_->ReleaseRecodes();
}

namespace {

// The base indexes a dimension index stands for: its own when it is the Total or holds no recode's
// category, else one for every code of each recode's base field (the whole line along it).
std::vector<int64_t> baseIndexes(const std::vector<DimensionVariable>& vars, bool total, int64_t index, bool& inCategory) {
  // With no variables, or on the Total line, the index stands for itself and `inCategory` is left
  // unchanged.
  if (vars.empty() || (total && index == 0)) return {index};
  // The index is read as mixed-radix digits, with the last variable changing fastest. For
  // categories (2, 3) and a total, index 5 gives rest 4 and digits (1, 1).
  int64_t rest = index - (total ? 1 : 0);
  std::vector<int64_t> digits(vars.size());
  for (size_t k = vars.size(); k-- > 0;) {
    digits[k] = rest % int64_t(vars[k].categories);
    rest /= int64_t(vars[k].categories);
  }
  std::vector<int64_t> out{0};
  // A recode digit widens into every base code of its field, while a field keeps its digit. In the
  // example, if the recode's base has 4 codes, the result is 1, 4, 7 and 10, then 2, 5, 8 and 11
  // after the Total's offset.
  for (size_t k = 0; k < vars.size(); ++k) {
    std::vector<int64_t> next;
    const int64_t radix = int64_t(vars[k].baseCodes);
    for (int64_t partial : out) {
      if (vars[k].recode) {
        inCategory = true;
        for (int64_t b = 0; b < radix; ++b) next.push_back(partial * radix + b);
      } else {
        next.push_back(partial * radix + digits[k]);
      }
    }
    out = std::move(next);
  }
  if (total)
    for (int64_t& i : out) ++i;
  return out;
}

// An empty dimension counts as 1. Otherwise the count is the product of its sizes, plus 1 for a
// Total.
int64_t extent(const std::vector<DimensionVariable>& vars, bool total, bool base) {
  if (vars.empty()) return 1;
  int64_t n = 1;
  for (const DimensionVariable& v : vars) n *= int64_t(base ? v.baseCodes : v.categories);
  return n + (total ? 1 : 0);
}

}  // namespace

void recodeAtoms(const std::vector<DimensionVariable>& pages, const std::vector<DimensionVariable>& rows,
                 const std::vector<DimensionVariable>& columns, bool totals, int64_t classes,
                 const std::vector<int64_t>& base, std::vector<std::vector<int64_t>>& atoms) {
  // Columns get a Total only when there are columns; pages never get one.
  const bool rowTotal = totals, colTotal = totals && !columns.empty();
  const int64_t P = extent(pages, false, false), R = extent(rows, rowTotal, false), C = extent(columns, colTotal, false);
  const int64_t BP = extent(pages, false, true), BR = extent(rows, rowTotal, true), BC = extent(columns, colTotal, true);
  // `base` must hold one block per class of the base table, and `atoms` must hold one entry per
  // cell of the table.
  if (int64_t(base.size()) != classes * BP * BR * BC || int64_t(atoms.size()) != P * R * C)
    throw ApiError(500, "internal", "The base counts of the recodes came out in an unexpected shape.");
  for (int64_t p = 0; p < P; ++p)
    for (int64_t r = 0; r < R; ++r)
      for (int64_t c = 0; c < C; ++c) {
        bool inCategory = false;
        const auto bp = baseIndexes(pages, false, p, inCategory);
        const auto br = baseIndexes(rows, rowTotal, r, inCategory);
        const auto bc = baseIndexes(columns, colTotal, c, inCategory);
        // A cell that lies in no recode's category is left without atoms.
        if (!inCategory) continue;
        // Cells are laid out with pages outermost, then rows, then columns.
        std::vector<int64_t>& to = atoms[size_t((p * R + r) * C + c)];
        // The base counts are laid out with classes outermost, then pages, rows and columns. Each
        // class adds every base count along the cell's line.
        for (int64_t a = 0; a < classes; ++a)
          for (int64_t i : bp)
            for (int64_t j : br)
              for (int64_t k : bc) to.push_back(base[size_t(((a * BP + i) * BR + j) * BC + k)]);
      }
}

}  // namespace web
