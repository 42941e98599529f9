// Tables: from a request to the cells shown. The request names fields only; the expression given to
// the Tab control is written here, so its layout (pages, then rows, then columns, each with its
// Total first) is known and every data cell is placed by its order. Beside the table asked for, the
// control builds its unweighted record counts (and, for a selection on a set with a minimum, the
// counts in every class of the fields the selection names), which disclosure control needs.
#include "tables.h"

#include <QObject>

#include <cmath>
#include <optional>
#include <sstream>
#include <thread>

#include "errors.h"
#include "nolk32.h"
#include "prompt.h"
#include "tabctl.h"
#include "threads.h"

namespace web {

using nlohmann::json;

namespace {

std::vector<std::string> names(const json& body, const char* key) {
  std::vector<std::string> out;
  if (!body.contains(key) || body[key].is_null()) return out;
  const json& v = body[key];
  if (v.is_string()) {
    if (!v.get<std::string>().empty()) out.push_back(v.get<std::string>());
    return out;
  }
  if (!v.is_array()) throw badRequest(std::string("\"") + key + "\" must be a list of field names.");
  for (const json& n : v) {
    if (!n.is_string() || n.get<std::string>().empty() || n.get<std::string>().size() > 64)
      throw badRequest(std::string("\"") + key + "\" must be a list of field names.");
    out.push_back(n.get<std::string>());
  }
  if (out.size() > 2) throw badRequest(std::string("\"") + key + "\" may cross at most 2 fields.");
  return out;
}

std::string textOf(const json& body, const char* key, const std::string& fallback, size_t most = 64) {
  if (!body.contains(key) || body[key].is_null()) return fallback;
  if (!body[key].is_string()) throw badRequest(std::string("\"") + key + "\" must be a text.");
  std::string s = body[key].get<std::string>();
  if (s.size() > most) throw badRequest(std::string("\"") + key + "\" is too long.");
  return s;
}

// A field name as the expression takes it: letters, digits, "_" (and a subscript).
bool plainName(const std::string& n) {
  if (n.empty()) return false;
  for (char c : n)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

}  // namespace

TableRequest readTableRequest(const json& body) {
  if (!body.is_object()) throw badRequest("The body must be a JSON object.");
  static const char* known[] = {"dat", "rows", "columns", "pages", "statistic", "field", "percent", "totals",
                                "selection", "weight", "design", "errors", "wait_ms", "recodes"};
  for (auto it = body.begin(); it != body.end(); ++it) {
    bool ok = false;
    for (const char* k : known) ok = ok || it.key() == k;
    if (!ok) throw badRequest("Unknown parameter \"" + it.key() + "\".");
  }
  TableRequest r;
  r.dat = textOf(body, "dat", "");
  if (r.dat.empty()) throw badRequest("\"dat\" is missing: name the dat to tabulate.");
  r.rows = names(body, "rows");
  r.columns = names(body, "columns");
  r.pages = names(body, "pages");
  if (r.rows.empty()) throw badRequest("\"rows\" is missing: name at least one field for the rows.");
  r.statistic = textOf(body, "statistic", "count");
  if (r.statistic != "count" && r.statistic != "percent" && r.statistic != "mean" && r.statistic != "sum")
    throw badRequest("\"statistic\" must be count, percent, mean or sum.");
  r.field = textOf(body, "field", "");
  if ((r.statistic == "mean" || r.statistic == "sum") && r.field.empty())
    throw badRequest("A " + r.statistic + " needs \"field\", a numeric field.");
  r.percent = textOf(body, "percent", "row");
  if (r.percent != "row" && r.percent != "column") throw badRequest("\"percent\" must be row or column.");
  if (body.contains("totals")) {
    if (!body["totals"].is_boolean()) throw badRequest("\"totals\" must be true or false.");
    r.totals = body["totals"].get<bool>();
  }
  r.selection = textOf(body, "selection", "", 2000);
  r.weight = textOf(body, "weight", "");
  r.design = textOf(body, "design", "");
  r.errors = textOf(body, "errors", "");
  if (!r.errors.empty() && r.errors != "se" && r.errors != "moe") throw badRequest("\"errors\" must be se or moe.");
  r.recodes = readRecodes(body);
  for (const auto* list : {&r.rows, &r.columns, &r.pages})
    for (const std::string& n : *list)
      if (!plainName(n)) throw badRequest("\"" + n + "\" is not a field name.");
  if (!r.field.empty() && !plainName(r.field)) throw badRequest("\"" + r.field + "\" is not a field name.");
  if (!r.weight.empty() && !plainName(r.weight)) throw badRequest("\"" + r.weight + "\" is not a field name.");
  return r;
}

std::string canonical(const TableRequest& r) {
  json j = {{"dat", upper(r.dat)}, {"rows", r.rows}, {"columns", r.columns}, {"pages", r.pages},
            {"statistic", r.statistic}, {"field", upper(r.field)}, {"percent", r.percent},
            {"totals", r.totals}, {"selection", r.selection}, {"weight", upper(r.weight)},
            {"design", r.design}, {"errors", r.errors}};
  for (const char* k : {"rows", "columns", "pages"})
    for (auto& n : j[k]) n = upper(n.get<std::string>());
  if (!r.recodes.empty()) {
    j["recodes"] = json::array();
    for (const Recode& rc : r.recodes) {
      json one = recodeJson(rc);
      one["name"] = upper(rc.name);
      j["recodes"].push_back(one);
    }
  }
  return j.dump();
}

std::string fixedText(double v, int decimals, bool thousands) {
  if (!std::isfinite(v)) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  if (!thousands) return s;
  const size_t start = s[0] == '-' ? 1 : 0;
  size_t end = s.find('.');
  if (end == std::string::npos) end = s.size();
  for (size_t i = end; i > start + 3; i -= 3) s.insert(i - 3, ",");
  return s;
}

namespace {

// A number as its mask shows it: the mask's decimals, thousands separated where it has a comma.
std::string shown(double v, const std::string& mask) {
  std::string m;
  for (size_t i = 0; i < mask.size(); ++i) {  // literal marks in quotes are not part of the number
    if (mask[i] == '"') {
      const size_t e = mask.find('"', i + 1);
      i = e == std::string::npos ? mask.size() : e;
      continue;
    }
    m += mask[i];
  }
  const size_t point = m.find('.');
  int decimals = 0;
  if (point != std::string::npos)
    for (size_t i = point + 1; i < m.size() && (m[i] == '0' || m[i] == '#'); ++i) ++decimals;
  return fixedText(v, decimals, m.substr(0, point).find(',') != std::string::npos);
}

// 90, 99.5: a percent with the decimals it has.
std::string percentText(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

struct Built {
  std::vector<double> values;
  std::vector<bool> available;
  std::vector<std::string> masks;
  std::string error;
};

// One build of an expression on the bound control, each data cell taken in the order raised.
Built build(tabctl::Tab& tab, const std::string& expression, const std::string& selection,
            const std::string& weight, Progress& progress, bool counting) {
  Built b;
  prompt::QuietScope quiet;
  try {
    tab.setWeight(weight);
  } catch (const std::exception& e) {
    throw ApiError(400, "bad_request", e.what());
  }
  // A selection that selects nothing leaves the control's selection and refusal as they were: the
  // one of the request before is dropped first, so it can never answer for this one.
  tab.setSelection("");
  tab.setSelection(selection);
  if (!selection.empty()) {
    if (!tab.SelectionRefusal().empty()) throw ApiError(422, "table_error", tab.SelectionRefusal());
    if (tab.Selection() != selection || tab.SelectedCount() == 0) {
      std::string why = "The selection \"" + selection + "\" selects no records.";
      if (!quiet.swallowed().empty()) why = "The selection \"" + selection + "\" is refused: " + quiet.swallowed().back().text;
      throw ApiError(422, "table_error", why);
    }
  }
  int32_t seen = 0;
  auto take = [&](bool number, double v, const std::string& mask) {
    const int32_t done = tab.CellsDone();
    if (done == seen) return;  // a heading or a stub
    seen = done;
    b.values.push_back(number ? v : 0);
    b.available.push_back(number);
    b.masks.push_back(mask);
    if (counting) progress.done = done;
    if (progress.stopped()) tab.StopBuild();
  };
  QMetaObject::Connection c1 = QObject::connect(
      &tab, &tabctl::Tab::NumberCell,
      [&](int32_t, int32_t, double v, const std::string& f) { take(true, v, f); });
  QMetaObject::Connection c2 = QObject::connect(
      &tab, &tabctl::Tab::TextCell, [&](int32_t, int32_t, const std::string&, const std::string&) {
        take(false, 0, "");
      });
  QMetaObject::Connection c3 = QObject::connect(&tab, &tabctl::Tab::Counting, [&]() {
    if (progress.stopped()) tab.StopBuild();
  });
  bool ok = false;
  try {
    ok = tab.Build(expression, 1, 1);
  } catch (...) {
    QObject::disconnect(c1), QObject::disconnect(c2), QObject::disconnect(c3);
    throw;
  }
  QObject::disconnect(c1), QObject::disconnect(c2), QObject::disconnect(c3);
  if (!ok) {
    std::string why = tab.ParseError();
    if (why.empty()) why = "The table could not be built.";
    throw ApiError(422, "table_error", why);
  }
  if (progress.stopped()) {
    if (progress.cancel) throw ApiError(409, "cancelled", "The table was cancelled.");
    throw ApiError(503, "timeout", "The table took longer than this server allows and was stopped.");
  }
  b.error = tab.BuildError();
  return b;
}

// "F=1|2 and G=3": a selection on a set with a minimum names codes of tabulable fields only.
struct Condition {
  const FieldInfo* field;
  std::vector<std::string> codes;
};

std::vector<Condition> readSelection(OpenSet& set, const DatInfo& dat, const std::string& text,
                                     const SetRules& rules) {
  std::vector<Condition> out;
  std::string s = text;
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  // Split on the word "and", any case.
  std::vector<std::string> parts;
  std::string u = upper(s);
  size_t from = 0;
  for (;;) {
    const size_t at = u.find(" AND ", from);
    parts.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 5;
  }
  const std::string form =
      "On this set a selection names codes of fields, as SEX=1 or REGION=2|3, joined by \"and\".";
  for (std::string p : parts) {
    while (!p.empty() && p.front() == ' ') p.erase(p.begin());
    while (!p.empty() && p.back() == ' ') p.pop_back();
    const size_t eq = p.find('=');
    if (eq == std::string::npos || eq == 0) throw refused(form);
    std::string name = p.substr(0, eq), codes = p.substr(eq + 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    const FieldInfo* f = dat.field(name);
    if (!f || !f->key || f->weight) throw refused(form + " \"" + name + "\" is not such a field.");
    if (rules.notTabulable.count(upper(f->name)))
      throw refused("The field " + f->name + " may not be used in tables on this set.");
    for (const Condition& c : out)
      if (c.field == f) throw refused(form + " " + f->name + " is named twice.");
    Condition c{f, {}};
    const std::vector<Code>& known = set.codes(dat, *f);
    size_t at = 0;
    for (;;) {
      const size_t bar = codes.find('|', at);
      std::string code = codes.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
      while (!code.empty() && code.front() == ' ') code.erase(code.begin());
      while (!code.empty() && code.back() == ' ') code.pop_back();
      bool found = false;
      for (const Code& k : known) found = found || k.code == code;
      if (!found) throw refused("\"" + code + "\" is not a code of " + f->name + ".");
      c.codes.push_back(code);
      if (bar == std::string::npos) break;
      at = bar + 1;
    }
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

json buildTable(Library& library, OpenSet& set, const TableRequest& r, int64_t serverMaxCells, Progress& progress) {
  // Waiting for the set's own handles (held for moments: the codes read once, the checks), a stop
  // or the time bound is heard between tries. Plain tries, which race checkers follow, where a
  // timed wait is hidden from them.
  std::unique_lock<std::timed_mutex> lock(library.engineLock(), std::try_to_lock);
  while (!lock.owns_lock()) {
    if (progress.cancel) throw ApiError(409, "cancelled", "The table was cancelled.");
    if (progress.stopped()) throw ApiError(503, "timeout", "The server is busy with other tables; try again in a moment.");
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    lock.try_lock();
  }
  const SetRules& rules = set.published.rules;
  const DatInfo* dat = set.dat(r.dat);
  if (!dat) throw notFound("There is no dat \"" + r.dat + "\" in the set \"" + set.published.id + "\".");
  if (dat->population) throw refused("The dat " + dat->name + " holds population figures and is not tabulated here.");

  // Fields and recodes: each known, a key, tabulable, no pair crossed that the set forbids (a
  // recode counts as its field).
  const std::vector<CheckedRecode> recodes = checkRecodes(set, *dat, r.recodes, rules);
  auto recodeOf = [&](const FieldInfo* f) -> const CheckedRecode* {
    for (const CheckedRecode& c : recodes)
      if (&c.asField == f) return &c;
    return nullptr;
  };
  auto codesOf = [&](const FieldInfo& f) -> const std::vector<Code>& {
    const CheckedRecode* c = recodeOf(&f);
    return c ? c->categories : set.codes(*dat, f);
  };
  std::vector<const FieldInfo*> used;
  auto variable = [&](const std::string& name) {
    const CheckedRecode* rc = nullptr;
    for (const CheckedRecode& c : recodes)
      if (upper(c.recode->name) == upper(name)) rc = &c;
    const FieldInfo* f = rc ? &rc->asField : dat->field(name);
    if (!f) throw notFound("There is no field \"" + name + "\" in " + dat->name + ".");
    if (!f->key || f->weight || f->repeats)
      throw badRequest("The field " + f->name + " has no codes to tabulate by; use it in a mean or sum.");
    const FieldInfo* base = rc ? rc->base : f;
    if (rules.notTabulable.count(upper(base->name)))
      throw refused("The field " + base->name + " may not be used in tables on this set.");
    for (const FieldInfo* g : used)
      if (g == base) throw badRequest("The field " + base->name + " is used twice in the table.");
    used.push_back(base);
    return f;
  };
  std::vector<const FieldInfo*> rowF, colF, pageF;
  for (const auto& n : r.pages) pageF.push_back(variable(n));
  for (const auto& n : r.rows) rowF.push_back(variable(n));
  for (const auto& n : r.columns) colF.push_back(variable(n));
  const int dims = 1 + (colF.empty() ? 0 : 1) + (pageF.empty() ? 0 : 1);
  if (dims > rules.maxDimensions)
    throw refused("This set allows tables of at most " + std::to_string(rules.maxDimensions) + " dimensions.");
  for (size_t i = 0; i < used.size(); ++i)
    for (size_t j = i + 1; j < used.size(); ++j)
      if (rules.notCrossed.count({upper(used[i]->name), upper(used[j]->name)}))
        throw refused("The fields " + used[i]->name + " and " + used[j]->name + " may not be crossed on this set.");
  const FieldInfo* statField = nullptr;
  if (r.statistic == "mean" || r.statistic == "sum") {
    statField = dat->field(r.field);
    if (!statField) throw notFound("There is no field \"" + r.field + "\" in " + dat->name + ".");
    if (statField->type == 1) throw badRequest("A " + r.statistic + " needs a numeric field; " + statField->name + " is not.");
    if (rules.notTabulable.count(upper(statField->name)))
      throw refused("The field " + statField->name + " may not be used in tables on this set.");
  }
  if (r.statistic == "percent") {
    if (r.percent == "row" && colF.size() != 1) throw badRequest("Percents of rows need exactly one column field.");
    if (r.percent == "column" && rowF.size() != 1) throw badRequest("Percents of columns need exactly one row field.");
  }
  std::string weight;
  if (!r.weight.empty()) {
    const FieldInfo* w = dat->field(r.weight);
    if (!w || !w->weight) throw badRequest("\"" + r.weight + "\" is not a weight field of " + dat->name + ".");
    weight = w->name;
  }
  // The error of a count tells the count itself: where counts are rounded, theirs are not given.
  if (!r.errors.empty() && rules.sdc.rounding > 0 && r.statistic == "count")
    throw refused("This set rounds its counts, and their errors would tell them exactly; errors are given for percents, means and sums.");
  std::string designPath;  // from the configuration only, never from the request
  if (!r.design.empty()) {
    auto d = set.published.designs.find(r.design);
    if (d == set.published.designs.end())
      throw notFound("The set \"" + set.published.id + "\" publishes no design \"" + r.design + "\".");
    if (!d->second.dat.empty() && upper(d->second.dat) != upper(dat->name))
      throw badRequest("The design " + r.design + " belongs to the dat " + d->second.dat + ", not " + dat->name + ".");
    designPath = d->second.path;
  }

  // The shape, known before anything is counted, so a table past a bound is refused unbuilt.
  auto paths = [&](const std::vector<const FieldInfo*>& fs, bool total) {
    int64_t n = 1;
    for (const FieldInfo* f : fs) n *= int64_t(codesOf(*f).size());
    return n + (total ? 1 : 0);
  };
  const bool totals = r.totals;
  const int64_t pages = pageF.empty() ? 1 : paths(pageF, false);
  const int64_t rows = paths(rowF, totals);
  const int64_t cols = colF.empty() ? 1 : paths(colF, totals);
  const int64_t cells = pages * rows * cols;
  const int64_t most = std::min<int64_t>(rules.maxCells, serverMaxCells);
  if (cells > most)
    throw ApiError(413, "too_large", "The table would have " + std::to_string(cells) + " cells; this set allows at most " +
                                         std::to_string(most) + ".");
  progress.cells = int32_t(cells);

  // The selection: free text where the set allows it, else codes of fields, whose classes become
  // the atoms disclosure control checks.
  std::vector<Condition> conditions;
  std::string selection = r.selection;
  const bool controlled = rules.sdc.minimum > 0;
  if (!selection.empty() && !rules.freeSelection) {
    conditions = readSelection(set, *dat, selection, rules);
    selection.clear();
    for (const Condition& c : conditions) {
      if (!selection.empty()) selection += " and ";
      selection += c.field->name + "=";
      for (size_t i = 0; i < c.codes.size(); ++i) selection += (i ? "|" : "") + c.codes[i];
    }
  }
  int64_t atomClasses = 1;
  for (const Condition& c : conditions) atomClasses *= int64_t(set.codes(*dat, *c.field).size());
  if (controlled && !conditions.empty() && atomClasses * cells > 4 * serverMaxCells)
    throw ApiError(413, "too_large", "The selection names fields of too many codes for a table of this size.");
  // With recodes, disclosure control also counts the table with each recode's field in its place.
  auto dimension = [&](const std::vector<const FieldInfo*>& fs) {
    std::vector<DimensionVariable> out;
    for (const FieldInfo* f : fs) {
      DimensionVariable v;
      v.field = f;
      v.recode = recodeOf(f);
      v.categories = codesOf(*f).size();
      v.baseCodes = v.recode ? set.codes(*dat, *v.recode->base).size() : v.categories;
      out.push_back(v);
    }
    return out;
  };
  const std::vector<DimensionVariable> pageVars = dimension(pageF), rowVars = dimension(rowF), colVars = dimension(colF);
  if (controlled && !recodes.empty()) {
    auto extent = [&](const std::vector<DimensionVariable>& vs, bool total) {
      int64_t n = 1;
      for (const DimensionVariable& v : vs) n *= int64_t(v.baseCodes);
      return vs.empty() ? 1 : n + (total ? 1 : 0);
    };
    if (atomClasses * extent(pageVars, false) * extent(rowVars, totals) * extent(colVars, totals) > 4 * serverMaxCells)
      throw ApiError(413, "too_large", "The recodes group fields of too many codes for a table of this size.");
  }

  // Expressions.
  auto cross = [](const std::vector<const FieldInfo*>& fs, const std::string& suffix = "") {
    std::string s;
    for (const FieldInfo* f : fs) s += (s.empty() ? "" : "*") + f->name;
    return s + suffix;
  };
  auto countDim = [&](const std::vector<const FieldInfo*>& fs) {
    if (fs.empty()) return std::string("#");
    return totals ? "#+" + cross(fs) : cross(fs);
  };
  std::string pagePart;
  for (const FieldInfo* f : pageF) pagePart += f->name + ",";
  std::string rowDim = countDim(rowF), colDim = countDim(colF);
  // Each estimate is followed by the error asked for and, where the set has a maximum CV, by its
  // CV: a group of `group` cells side by side (along the rows for percents of columns, else along
  // the columns), taken apart again below.
  const std::string errorWord = r.errors;
  const bool wantCv = rules.maxCv > 0;
  const int32_t group = 1 + (errorWord.empty() ? 0 : 1) + (wantCv ? 1 : 0);
  const bool alongRows = r.statistic == "percent" && r.percent == "column";
  auto withErrors = [&](const std::string& e) {
    std::string g = e;
    if (!errorWord.empty()) g += "+" + errorWord + "(" + e + ")";
    if (wantCv) g += "+cv(" + e + ")";
    return g;
  };
  std::string expression, twin;
  if (r.statistic == "count") {
    expression = pagePart + rowDim + "," +
                 (group == 1 ? colDim : colF.empty() ? withErrors("#") : "(" + colDim + ")*(" + withErrors("#") + ")");
  } else if (r.statistic == "percent") {
    // F% is F*(%): the percent of F's categories, its errors beside it with the same base.
    auto percents = [&](const std::vector<const FieldInfo*>& fs) {
      if (group == 1) return (totals ? "%+" : "") + cross(fs, "%");
      return (totals ? "(" + withErrors("%") + ")+" : "") + cross(fs) + "*(" + withErrors("%") + ")";
    };
    if (r.percent == "row")
      expression = pagePart + rowDim + "," + percents(colF);
    else
      expression = pagePart + percents(rowF) + "," + colDim;
  } else {
    const std::string leaf = r.statistic + "(" + statField->name + ")";
    const std::string cell = group == 1 ? leaf : "(" + withErrors(leaf) + ")";
    expression = pagePart + rowDim + "," + (colF.empty() ? withErrors(leaf) : "(" + colDim + ")*" + cell);
    twin = pagePart + rowDim + "," + (colF.empty() ? "n(" : "(" + colDim + ")*n(") + statField->name + ")";
  }
  if (twin.empty()) twin = pagePart + rowDim + "," + colDim;
  expression += "/zeros";
  twin += "/zeros";

  // The answer's headings, while the codes are read under the engine lock.
  auto labelsOf = [&](const std::vector<const FieldInfo*>& fs, bool total) {
    json list = json::array();
    if (fs.empty()) {
      list.push_back({{"labels", {"Total"}}});
      return list;
    }
    if (total) list.push_back({{"labels", {"Total"}}});
    std::vector<std::vector<std::string>> combos{{}};
    for (const FieldInfo* f : fs) {
      std::vector<std::vector<std::string>> next;
      for (const auto& c : combos)
        for (const Code& code : codesOf(*f)) {
          auto d = c;
          d.push_back(code.label.empty() ? code.code : code.label);
          next.push_back(d);
        }
      combos = std::move(next);
    }
    for (const auto& c : combos) list.push_back({{"labels", c}});
    return list;
  };
  const json pageLabels = pageF.empty() ? json::array({json{{"labels", json::array()}}}) : labelsOf(pageF, false);
  const json rowLabels = labelsOf(rowF, totals), columnLabels = labelsOf(colF, totals);
  lock.unlock();

  // The build, on a builder of this request's own, side by side with the builds of others: each
  // pass on its share of the processors.
  std::optional<BuilderPool::Lease> builder(set.builders->take(progress));
  ThreadShare::Taken share(library.threads(), fundo2::passThreads(), library.buildsRunning());
  fundo2::PassThreadsCap cap(share.threads());
  tabctl::Tab* tab = (*builder)->tab(*dat);
  if (!tab) throw ApiError(500, "internal", "The dat " + dat->name + " cannot be tabulated.");
  // The builder's control serves one request after another: each one sets its design or drops it,
  // so none is left over from the request before.
  std::string designWords;
  double confidence = 90;
  try {
    tab->setDesign(designPath);
  } catch (const std::exception& e) {
    tab->setDesign("");
    std::string why = e.what();
    for (size_t at; !designPath.empty() && (at = why.find(designPath)) != std::string::npos;)
      why.replace(at, designPath.size(), "the design " + r.design);  // no server path in an answer
    throw ApiError(422, "table_error", "The design " + r.design + " cannot be used: " + why);
  }
  if (const auto model = tab->DesignModel()) {
    confidence = model->confidence;
    if (!model->weight.empty()) {
      if (weight.empty()) weight = model->weight;
      if (upper(weight) != upper(model->weight))
        throw badRequest("The design " + r.design + " weights by " + model->weight + ", not " + weight + ".");
    }
  }
  std::optional<AttachedRecodes> attached;
  attached.emplace(*tab, recodes);
  Built raw = build(*tab, expression, selection, weight, progress, true);
  const double selected = tab->SelectedCount();  // before another build changes the selection
  if (group > 1) designWords = tab->DesignInWords();
  if (int64_t(raw.values.size()) != cells * group)
    throw ApiError(500, "internal", "The table came out with " + std::to_string(raw.values.size()) +
                                        " cells where " + std::to_string(cells * group) + " were expected.");
  // The estimates, their errors and their CVs, each in the table's own shape.
  auto part = [&](int32_t j) {
    Built b;
    b.error = raw.error;
    for (int64_t p = 0; p < pages; ++p)
      for (int64_t rr = 0; rr < rows; ++rr)
        for (int64_t cc = 0; cc < cols; ++cc) {
          const int64_t rawRows = alongRows ? rows * group : rows, rawCols = alongRows ? cols : cols * group;
          const int64_t at = alongRows ? (p * rawRows + rr * group + j) * rawCols + cc
                                       : (p * rawRows + rr) * rawCols + cc * group + j;
          b.values.push_back(raw.values[size_t(at)]);
          b.available.push_back(raw.available[size_t(at)]);
          b.masks.push_back(raw.masks[size_t(at)]);
        }
    return b;
  };
  const Built main = group == 1 ? std::move(raw) : part(0);
  const Built errs = errorWord.empty() ? Built() : part(1);
  const Built cvs = wantCv ? part(group - 1) : Built();
  Built counts;
  const bool sameAsCounts = r.statistic == "count" && weight.empty();
  if (controlled && !sameAsCounts) counts = build(*tab, twin, selection, "", progress, false);
  // The classes depend on the fields the selection names, not on its codes: counted once, by the
  // first build that needs them.
  std::shared_ptr<const std::vector<int64_t>> atoms;
  int64_t atomPages = 0;
  if (controlled && !conditions.empty()) {
    std::string atomExpr;
    for (const Condition& c : conditions) atomExpr += c.field->name + ",";
    atomExpr += pagePart + rowDim + "," + colDim + "/zeros";
    // The same names may stand for other groups another time: the recodes are part of the key.
    atoms = set.classes(
        dat->name + "\n" + atomExpr + "\n" + recodeFileText(recodes),
        [&] {
          const Built b = build(*tab, atomExpr, "", "", progress, false);
          auto counted = std::make_shared<std::vector<int64_t>>(b.values.size());
          for (size_t k = 0; k < b.values.size(); ++k)
            (*counted)[k] = b.available[k] ? int64_t(std::llround(b.values[k])) : 0;
          return OpenSet::Classes(counted);
        },
        [&] {
          if (progress.cancel) throw ApiError(409, "cancelled", "The table was cancelled.");
          if (progress.stopped())
            throw ApiError(503, "timeout", "The table took longer than this server allows and was stopped.");
        });
    atomPages = atomClasses;
    if (int64_t(atoms->size()) != atomPages * cells)
      throw ApiError(500, "internal", "The classes of the selection came out in an unexpected shape.");
  }
  std::vector<std::vector<int64_t>> recodeCellAtoms;
  if (controlled && !recodes.empty()) {
    auto baseName = [&](const FieldInfo* f) {
      const CheckedRecode* c = recodeOf(f);
      return c ? c->base->name : f->name;
    };
    auto baseDim = [&](const std::vector<const FieldInfo*>& fs) {
      std::string s;
      for (const FieldInfo* f : fs) s += (s.empty() ? "" : "*") + baseName(f);
      return fs.empty() ? std::string("#") : totals ? "#+" + s : s;
    };
    std::string baseExpr;
    for (const Condition& c : conditions) baseExpr += c.field->name + ",";
    for (const FieldInfo* f : pageF) baseExpr += baseName(f) + ",";
    baseExpr += baseDim(rowF) + "," + baseDim(colF) + "/zeros";
    const Built b = build(*tab, baseExpr, "", "", progress, false);
    std::vector<int64_t> base(b.values.size());
    for (size_t k = 0; k < b.values.size(); ++k) base[k] = b.available[k] ? int64_t(std::llround(b.values[k])) : 0;
    recodeCellAtoms.resize(size_t(cells));
    recodeAtoms(pageVars, rowVars, colVars, totals, atomClasses, base, recodeCellAtoms);
  }
  attached.reset();
  builder.reset();  // free for the next build while this one's cells are checked
  share.give();

  // Disclosure control.
  sdc::Shape shape;
  shape.pages = int32_t(pages);
  shape.rows = int32_t(rows);
  shape.columns = int32_t(cols);
  shape.rowTotal = totals;
  shape.columnTotal = totals && !colF.empty();
  std::vector<sdc::Cell> sc(static_cast<size_t>(cells));
  for (size_t i = 0; i < sc.size(); ++i) {
    sdc::Cell& c = sc[i];
    c.available = main.available[i];
    c.value = main.values[i];
    c.isCount = r.statistic == "count";
    if (!controlled) continue;
    const Built& n = sameAsCounts ? main : counts;
    c.records = n.available[i] ? int64_t(std::llround(n.values[i])) : 0;
    for (int64_t a = 0; a < atomPages; ++a) {
      const size_t k = size_t(a) * size_t(cells) + i;
      c.atoms.push_back((*atoms)[k]);
    }
    if (!recodeCellAtoms.empty()) c.atoms.insert(c.atoms.end(), recodeCellAtoms[i].begin(), recodeCellAtoms[i].end());
  }
  sdc::Result shownCells = sdc::protect(shape, sc, rules.sdc);
  // An estimate whose CV is above the set's maximum is unreliable, not disclosive: it is flagged or
  // hidden as the set says, and hiding it needs no other cell hidden with it.
  std::vector<bool> unreliable(sc.size(), false);
  int32_t unreliableCount = 0;
  if (wantCv)
    for (size_t i = 0; i < sc.size(); ++i) {
      sdc::Shown& s = shownCells.cells[i];
      if (s.state != sdc::State::Shown || !cvs.available[i] || !(cvs.values[i] > rules.maxCv)) continue;
      ++unreliableCount;
      if (rules.cvAction == "suppress") {
        s.state = sdc::State::Suppressed;
        s.value = 0;
        ++shownCells.suppressed;
      } else {
        unreliable[i] = true;
      }
    }

  // The answer.
  json out;
  out["set"] = set.published.id;
  out["dat"] = dat->name;
  out["expression"] = expression;
  out["statistic"] = r.statistic;
  if (statField) out["field"] = statField->name;
  if (r.statistic == "percent") out["percent"] = r.percent;
  out["weight"] = weight;
  out["selection"] = selection;
  out["design"] = r.design;
  if (!recodes.empty()) {
    out["recodes"] = json::array();
    for (const CheckedRecode& c : recodes) {
      json one = recodeJson(*c.recode);
      one["as"] = c.asField.name;  // its name in the expression
      out["recodes"].push_back(std::move(one));
    }
  }
  if (!errorWord.empty()) out["confidence"] = confidence;  // of margins of error, and of the bounds a download adds
  // The number of records selected is a count like any other: on a set with a minimum it is not
  // given (the table's total, protected, says as much).
  out["selected"] = controlled ? json(nullptr) : json(selected);
  auto titles = [](const std::vector<const FieldInfo*>& fs) {
    json t = json::array();
    for (const FieldInfo* f : fs) t.push_back(f->label.empty() ? f->name : f->label);
    return t;
  };
  out["pages"] = pageLabels;
  out["rows"] = rowLabels;
  out["columns"] = columnLabels;
  out["page_titles"] = titles(pageF);
  out["row_titles"] = titles(rowF);
  out["column_titles"] = titles(colF);
  json cellsOut = json::array();
  for (int64_t p = 0; p < pages; ++p) {
    json page = json::array();
    for (int64_t rr = 0; rr < rows; ++rr) {
      json row = json::array();
      for (int64_t cc = 0; cc < cols; ++cc) {
        const size_t i = shape.at(int32_t(p), int32_t(rr), int32_t(cc));
        const sdc::Shown& s = shownCells.cells[i];
        if (s.state == sdc::State::Suppressed)
          row.push_back({{"suppressed", true}});
        else if (s.state == sdc::State::Unavailable)
          row.push_back({{"unavailable", true}});
        else {
          json cell = {{"value", s.value}, {"text", shown(s.value, main.masks[i])}};
          if (!errorWord.empty() && errs.available[i] && std::isfinite(errs.values[i])) cell[errorWord] = errs.values[i];
          if (unreliable[i]) cell["flag"] = "cv";
          row.push_back(std::move(cell));
        }
      }
      page.push_back(std::move(row));
    }
    cellsOut.push_back(std::move(page));
  }
  out["cells"] = std::move(cellsOut);
  out["suppressed"] = shownCells.suppressed;
  out["rounded"] = shownCells.rounded;
  json notes = json::array();
  if (controlled)
    notes.push_back("Cells with fewer than " + std::to_string(rules.sdc.minimum) +
                    " records are suppressed, and others with them so that none can be worked out.");
  if (rules.sdc.rounding > 0 && r.statistic == "count")
    notes.push_back("Counts are rounded to a multiple of " + shown(rules.sdc.rounding, "0.##") + "; totals are rounded from their own counts.");
  if (!errorWord.empty())
    notes.push_back(std::string(errorWord == "se" ? "Standard errors" : "Margins of error at " + percentText(confidence) + "%") +
                    " from " + designWords + ".");
  if (unreliableCount > 0)
    notes.push_back(std::string(rules.cvAction == "suppress" ? "Estimates are suppressed where" : "Flagged estimates are those where") +
                    " their coefficient of variation is above " + percentText(rules.maxCv) + "%.");
  if (!main.error.empty()) notes.push_back(main.error);
  out["notes"] = std::move(notes);
  return out;
}

}  // namespace web
