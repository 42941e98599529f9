// The catalogue's services: the sets, a set's description, outline and documents, searches, and
// a dat's fields and codes.
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "api.h"
#include "errors.h"
#include "nolk32.h"
#include "params.h"
#include "prompt.h"

namespace web {

using nlohmann::json;

namespace {

// An empty needle matches every text. The needle must already be in upper case, since only the
// text is converted here.
bool holds(const std::string& text, const std::string& upperNeedle) {
  return upperNeedle.empty() || upper(text).find(upperNeedle) != std::string::npos;
}

const DatInfo& datOf(OpenSet& s, const std::string& name) {
  const DatInfo* d = s.dat(name);
  if (!d) throw notFound("There is no dat \"" + name + "\" in the set \"" + s.published.id + "\".");
  return *d;
}

// notCrossed holds each pair in both orders, and the test a < b keeps one of them. Example: AGE
// with SEX is stored as (AGE, SEX) and (SEX, AGE), and only [AGE, SEX] is listed. A field paired
// with itself is never listed.
json rulesJson(const SetRules& r) {
  json nc = json::array();
  for (const auto& [a, b] : r.notCrossed)
    if (a < b) nc.push_back({a, b});
  return {{"minimum", r.sdc.minimum},     {"rounding", r.sdc.rounding},     {"max_dimensions", r.maxDimensions},
          {"max_cells", r.maxCells},      {"max_cv", r.maxCv},              {"cv_action", r.cvAction},
          {"extracts", r.extracts},       {"listing", r.listing},           {"free_selection", r.freeSelection},
          {"not_tabulable", r.notTabulable}, {"not_crossed", nc}};
}

}  // namespace

json Api::catalogue(Call& c) {
  json sets = json::array();
  for (auto& s : library_.sets()) {
    // Every set is listed, including those the caller may not use; their dats are left empty.
    const bool ok = allowed(*s, c.session);
    json dats = json::array();
    if (ok)
      for (const DatInfo& d : s->dats) dats.push_back({{"name", d.name}, {"label", d.label}, {"records", d.records}});
    sets.push_back({{"id", s->published.id},
                    {"label", s->label},
                    {"access", s->published.restricted ? "restricted" : "public"},
                    {"allowed", ok},
                    {"dats", dats}});
  }
  return {{"sets", sets}};
}

json Api::setInfo(Call& c) {
  OpenSet& s = setFor(c, c.req.matches[1]);
  json dats = json::array(), docs = json::array(), designs = json::array();
  for (const DatInfo& d : s.dats)
    dats.push_back({{"name", d.name}, {"label", d.label}, {"records", d.records}, {"weights", d.weights},
                    {"population", d.population}});
  for (const DocInfo& d : s.docs)
    docs.push_back({{"index", d.index}, {"name", d.name}, {"label", d.label}, {"lines", d.lines}});
  for (const auto& [name, d] : s.published.designs)
    designs.push_back({{"name", name}, {"dat", d.dat.empty() ? json(nullptr) : json(d.dat)}});
  return {{"id", s.published.id}, {"label", s.label}, {"access", s.published.restricted ? "restricted" : "public"},
          {"dats", dats}, {"documents", docs}, {"designs", designs}, {"rules", rulesJson(s.published.rules)}};
}

json Api::outline(Call& c) {
  OpenSet& s = setFor(c, c.req.matches[1]);
  json out = json::array();
  // NOLKOutline writes the name of a file into this buffer. The engine lock covers only that call;
  // the file is read and removed after the lock is released.
  char path[512] = {0};
  {
    std::lock_guard<std::timed_mutex> g(library_.engineLock());
    if (!NOLKOutline(s.set, path)) throw ApiError(500, "internal", "The set's outline could not be read.");
  }
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line counts only when it starts with 1 to 4 digits, which give the level. Example: "3 Age"
    // gives level 3 and text "Age". "012 Income" gives level 12 with children, because it starts
    // with 0 and has more than one digit. One character after the digits is skipped as the
    // separator.
    size_t i = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    if (i == 0 || i > 4) continue;
    const bool parent = line[0] == '0' && i > 1;
    json node = {{"level", std::stoi(line.substr(0, i))}, {"text", utf8(line.substr(std::min(i + 1, line.size())).c_str())}};
    if (parent) node["children"] = true;
    out.push_back(std::move(node));
  }
  in.close();
  std::remove(path);
  return {{"outline", out}};
}

json Api::document(Call& c) {
  OpenSet& s = setFor(c, c.req.matches[1]);
  const int idx = std::stoi(c.req.matches[2].str());
  if (idx < 0 || idx >= int(s.docs.size())) throw notFound("There is no document " + std::to_string(idx) + ".");
  const DocInfo& d = s.docs[size_t(idx)];
  // Document lines are numbered from 1.
  const int32_t from = intParam(c.req, "from", 1, 1, std::max(1, d.lines));
  const int32_t count = intParam(c.req, "count", 200, 1, 1000);
  json lines = json::array();
  {
    std::lock_guard<std::timed_mutex> g(library_.engineLock());
    NolkDoc* doc = NOLKIthDocOpen(s.set, d.index);
    if (!doc) throw ApiError(500, "internal", "The document " + d.name + " could not be opened.");
    const int32_t total = NOLKDocLineCount(doc);
    for (int32_t l = from; l < from + count && l <= total; ++l) {
      std::string t = NOLKDocLine(doc, l) ? NOLKDocLine(doc, l) : "";
      if (!t.empty() && t.back() == ' ') t.pop_back();  // the engine adds one blank
      lines.push_back(utf8(t.c_str()));
    }
    NOLKDocClose(doc);
  }
  return {{"index", d.index}, {"name", d.name}, {"label", d.label}, {"lines", d.lines}, {"from", from}, {"text", lines}};
}

json Api::search(Call& c) {
  OpenSet& s = setFor(c, c.req.matches[1]);
  const std::string q = textParam(c.req, "q");
  // When "in" is not given, fields are searched.
  const std::string in = c.req.has_param("in") ? textParam(c.req, "in") : "fields";
  if (q.empty()) throw badRequest("\"q\" is missing: give the words to search for.");
  json hits = json::array();
  if (in == "fields") {
    const std::string u = upper(q);
    for (const DatInfo& d : s.dats)
      for (const FieldInfo& f : d.fields)
        if (hits.size() < 200 && (holds(f.name, u) || holds(f.label, u)))
          hits.push_back({{"dat", d.name}, {"field", f.name}, {"label", f.label}});
  } else if (in == "documents") {
    // Quotes and control characters are refused before the words reach the engine's search.
    for (char ch : q)
      if (ch == '"' || static_cast<unsigned char>(ch) < 32) throw badRequest("\"q\" holds a character searches do not take.");
    std::lock_guard<std::timed_mutex> g(library_.engineLock());
    prompt::QuietScope quiet;
    for (const DocInfo& d : s.docs) {
      NolkDoc* doc = NOLKIthDocOpen(s.set, d.index);
      if (!doc) continue;
      // A positive search result means lines were found. They are walked with First and Next until
      // the line number is not positive or 200 hits are reached. Later documents are still opened
      // and searched after the cap is reached, though they add nothing.
      if (NOLKDocSearch(doc, q.c_str(), 0, 0) > 0)
        for (int32_t l = NOLKDocFirstLN(doc); l > 0 && hits.size() < 200; l = NOLKDocNextLN(doc)) {
          std::string t = NOLKDocLine(doc, l) ? NOLKDocLine(doc, l) : "";
          if (!t.empty() && t.back() == ' ') t.pop_back();
          hits.push_back({{"document", d.index}, {"line", l}, {"text", utf8(t.c_str())}});
        }
      NOLKDocClose(doc);
    }
  } else {
    throw badRequest("\"in\" must be fields or documents.");
  }
  return {{"hits", hits}};
}

json Api::fields(Call& c) {
  OpenSet& s = setFor(c, c.req.matches[1]);
  const DatInfo& d = datOf(s, c.req.matches[2]);
  const std::string u = upper(textParam(c.req, "q"));
  const SetRules& r = s.published.rules;
  json out = json::array();
  for (const FieldInfo& f : d.fields) {
    if (f.hidden || !(holds(f.name, u) || holds(f.label, u))) continue;
    // A field is tabulable when it is a key, not a weight, not repeating, and not named in
    // not_tabulable. Names are compared in upper case, as the configuration stores them.
    const bool tabulable = f.key && !f.weight && !f.repeats && !r.notTabulable.count(upper(f.name));
    out.push_back({{"name", f.name}, {"label", f.label}, {"key", f.key}, {"codes", f.codeCount},
                   {"numeric", f.type != 1}, {"weight", f.weight}, {"tabulable", tabulable}});
  }
  return {{"fields", out}};
}

json Api::codes(Call& c) {
  OpenSet& s = setFor(c, c.req.matches[1]);
  const DatInfo& d = datOf(s, c.req.matches[2]);
  const FieldInfo* f = d.field(c.req.matches[3]);
  if (!f || f->hidden) throw notFound("There is no field \"" + c.req.matches[3].str() + "\" in " + d.name + ".");
  // Codes are withheld only when the field is not tabulable and the set has a minimum above 0. A
  // restricted set with minimum 0 still shows them.
  if (s.published.rules.notTabulable.count(upper(f->name)) && s.published.rules.sdc.minimum > 0)
    throw refused("The codes of " + f->name + " are not shown on this set.");
  // Codes are counted from 0 here, unlike document lines. total counts every match, so a client
  // can page through them. Example: from 200, count 200 and 450 matches give codes 200 to 399 with
  // a total of 450.
  const int32_t from = intParam(c.req, "from", 0, 0, 1 << 30);
  const int32_t count = intParam(c.req, "count", 200, 1, 1000);
  const std::string u = upper(textParam(c.req, "q"));
  json list = json::array();
  int32_t total = 0;
  // The engine lock is held over the whole walk of the codes, including the matching and building
  // of the list.
  std::lock_guard<std::timed_mutex> g(library_.engineLock());
  for (const Code& k : s.codes(d, *f)) {
    if (!(holds(k.code, u) || holds(k.label, u))) continue;
    if (total >= from && int32_t(list.size()) < count) list.push_back({{"code", k.code}, {"label", k.label}});
    ++total;
  }
  return {{"field", f->name}, {"codes", list}, {"total", total}};
}

}  // namespace web
