// Reads web.conf. Every key is checked for its type and range; unknown keys are refused, so a
// misspelt rule never leaves a set less protected than its publisher meant.
#include "config.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace web {

using nlohmann::json;

// Only ASCII letters change; every other byte is kept as it is. Field names and set ids are
// compared in this form.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

namespace {

[[noreturn]] void bad(const std::string& what) { throw std::runtime_error("web.conf: " + what); }

// Any key not in the list is refused, with its place in the file named in the message.
void onlyKeys(const json& j, const std::string& where, std::initializer_list<const char*> keys) {
  if (!j.is_object()) bad(where + " must be an object");
  for (auto it = j.begin(); it != j.end(); ++it) {
    bool known = false;
    for (const char* k : keys) known = known || it.key() == k;
    if (!known) bad(where + " has an unknown key \"" + it.key() + "\"");
  }
}

template <class T>
T number(const json& j, const char* key, T fallback, T least, T most, const std::string& where) {
  // An absent key takes the fallback without any range check.
  if (!j.contains(key)) return fallback;
  const json& v = j.at(key);
  if (!v.is_number()) bad(where + "." + key + " must be a number");
  const double d = v.get<double>();
  // Values are read as doubles, checked against the range, then converted to T, which truncates.
  // Example: a port of 80.7 passes and becomes 80.
  if (!(d >= double(least) && d <= double(most))) bad(where + "." + key + " is out of range");
  return T(d);
}

bool flag(const json& j, const char* key, bool fallback, const std::string& where) {
  if (!j.contains(key)) return fallback;
  if (!j.at(key).is_boolean()) bad(where + "." + key + " must be true or false");
  return j.at(key).get<bool>();
}

std::string text(const json& j, const char* key, const std::string& fallback, const std::string& where) {
  if (!j.contains(key)) return fallback;
  if (!j.at(key).is_string()) bad(where + "." + key + " must be a text");
  return j.at(key).get<std::string>();
}

std::string resolve(const std::string& path, const std::string& base) {
  // Empty and absolute paths are kept as given; a relative path is joined to the configuration's
  // directory. Example: "data/a.set" with base "/etc/nolk" becomes "/etc/nolk/data/a.set".
  if (path.empty() || path[0] == '/' || base.empty()) return path;
  return base + "/" + path;
}

bool goodId(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

SetRules readRules(const json& j, bool restricted, const std::string& where) {
  SetRules r;
  // A set with no rules object keeps SetRules as constructed, and none of the checks below run.
  if (j.is_null()) return r;
  onlyKeys(j, where, {"minimum", "rounding", "not_tabulable", "not_crossed", "max_dimensions", "max_cells",
                      "max_cv", "cv_action", "extracts", "listing", "free_selection"});
  r.sdc.minimum = number<int64_t>(j, "minimum", 10, 0, 1000000, where);
  // A minimum of 0 turns off the smallest-count protection, so it is accepted only on a restricted
  // set.
  if (r.sdc.minimum == 0 && !restricted) bad(where + ".minimum may be 0 only on a restricted set");
  r.sdc.rounding = number<double>(j, "rounding", 0, 0, 1e6, where);
  if (j.contains("not_tabulable")) {
    if (!j["not_tabulable"].is_array()) bad(where + ".not_tabulable must be a list of field names");
    for (const json& f : j["not_tabulable"]) {
      if (!f.is_string()) bad(where + ".not_tabulable must be a list of field names");
      r.notTabulable.insert(upper(f.get<std::string>()));
    }
  }
  if (j.contains("not_crossed")) {
    if (!j["not_crossed"].is_array()) bad(where + ".not_crossed must be a list of pairs");
    for (const json& p : j["not_crossed"]) {
      if (!p.is_array() || p.size() != 2 || !p[0].is_string() || !p[1].is_string())
        bad(where + ".not_crossed must be a list of pairs of field names");
      const std::string a = upper(p[0].get<std::string>()), b = upper(p[1].get<std::string>());
      // Both orders are stored, so a lookup matches however the pair is asked.
      r.notCrossed.insert({a, b});
      r.notCrossed.insert({b, a});
    }
  }
  r.maxDimensions = number<int32_t>(j, "max_dimensions", 3, 1, 3, where);
  r.maxCells = number<int64_t>(j, "max_cells", 5000, 1, 10000000, where);
  r.maxCv = number<double>(j, "max_cv", 0, 0, 1000, where);
  r.cvAction = text(j, "cv_action", "flag", where);
  if (r.cvAction != "flag" && r.cvAction != "suppress") bad(where + ".cv_action must be \"flag\" or \"suppress\"");
  r.extracts = flag(j, "extracts", false, where);
  r.listing = flag(j, "listing", false, where);
  // Free selection defaults to true only when the minimum is 0, which the check above allows only
  // on restricted sets.
  r.freeSelection = flag(j, "free_selection", r.sdc.minimum == 0, where);
  // These overrides come after reading, so values written in the file cannot turn extracts,
  // listing or free selection on for a public set.
  if (!restricted) r.extracts = r.listing = false;  // never on a public set, whatever is written
  if (r.sdc.minimum > 0 && !restricted) r.freeSelection = false;
  return r;
}

}  // namespace

Config parseConfig(const std::string& textIn, const std::string& base) {
  json j;
  try {
    j = json::parse(textIn);
  } catch (const json::parse_error& e) {
    // A parse error becomes the same runtime_error, with the "web.conf:" prefix, as the other
    // faults.
    bad(std::string("not JSON: ") + e.what());
  }
  onlyKeys(j, "the configuration",
           {"listen", "port", "accounts", "workers", "table_threads", "table_builders", "secure_cookies", "bounds", "sets"});
  Config c;
  // listen falls back to Config's own initial value, whereas port and the other keys have their
  // fallbacks written here.
  c.listen = text(j, "listen", c.listen, "listen");
  c.port = number<int>(j, "port", 8080, 0, 65535, "config");
  c.accounts = resolve(text(j, "accounts", "", "accounts"), base);
  c.workers = number<int>(j, "workers", 8, 1, 256, "config");
  c.tableThreads = number<int>(j, "table_threads", 2, 1, 64, "config");
  c.tableBuilders = number<int>(j, "table_builders", 4, 1, 64, "config");
  c.secureCookies = flag(j, "secure_cookies", false, "config");
  // The fallbacks below apply only when a bounds object is given; without one, the bounds keep
  // Config's initial values.
  if (j.contains("bounds")) {
    const json& b = j["bounds"];
    onlyKeys(b, "bounds", {"request_seconds", "max_cells", "max_body_bytes", "read_timeout_seconds", "max_jobs",
                           "memory_mb", "extract_records"});
    c.bounds.requestSeconds = number<int32_t>(b, "request_seconds", 10, 1, 3600, "bounds");
    c.bounds.maxCells = number<int64_t>(b, "max_cells", 20000, 1, 10000000, "bounds");
    c.bounds.maxBodyBytes = number<size_t>(b, "max_body_bytes", 65536, 1024, 16 << 20, "bounds");
    c.bounds.readTimeoutSeconds = number<int32_t>(b, "read_timeout_seconds", 5, 1, 600, "bounds");
    c.bounds.maxJobs = number<int32_t>(b, "max_jobs", 64, 1, 100000, "bounds");
    c.bounds.memoryMb = number<int64_t>(b, "memory_mb", 1024, 16, 1 << 20, "bounds");
    c.bounds.extractRecords = number<int64_t>(b, "extract_records", 1000000, 1, 1LL << 40, "bounds");
  }
  if (!j.contains("sets") || !j["sets"].is_array() || j["sets"].empty()) bad("\"sets\" must list at least one set");
  std::set<std::string> ids;
  for (const json& s : j["sets"]) {
    // The number of sets read so far equals this entry's index, since each entry is either pushed
    // or stops the read with an error.
    const std::string where = "sets[" + std::to_string(c.sets.size()) + "]";
    onlyKeys(s, where, {"id", "path", "label", "access", "users", "designs", "rules"});
    PublishedSet p;
    p.id = text(s, "id", "", where);
    if (!goodId(p.id)) bad(where + ".id must be 1 to 64 letters, digits, '-' or '_'");
    // Ids are compared in upper case, so "Census" and "CENSUS" clash.
    if (!ids.insert(upper(p.id)).second) bad("the set id \"" + p.id + "\" is given twice");
    p.path = resolve(text(s, "path", "", where), base);
    if (p.path.empty()) bad(where + ".path is missing");
    p.label = text(s, "label", "", where);
    const std::string access = text(s, "access", "public", where);
    if (access != "public" && access != "restricted") bad(where + ".access must be \"public\" or \"restricted\"");
    p.restricted = access == "restricted";
    if (s.contains("users")) {
      if (!s["users"].is_array()) bad(where + ".users must be a list of account names");
      for (const json& u : s["users"]) {
        if (!u.is_string()) bad(where + ".users must be a list of account names");
        p.users.push_back(u.get<std::string>());
      }
    }
    if (s.contains("designs")) {
      if (!s["designs"].is_object()) bad(where + ".designs must map names to files");
      for (auto it = s["designs"].begin(); it != s["designs"].end(); ++it) {
        Design d;
        // A design is either a path string or an object with path and dat. Any other value leaves
        // the path empty and is refused below.
        if (it.value().is_string()) {
          d.path = resolve(it.value().get<std::string>(), base);
        } else if (it.value().is_object()) {
          onlyKeys(it.value(), where + ".designs." + it.key(), {"path", "dat"});
          d.path = resolve(text(it.value(), "path", "", where + ".designs." + it.key()), base);
          d.dat = text(it.value(), "dat", "", where + ".designs." + it.key());
        }
        if (d.path.empty()) bad(where + ".designs." + it.key() + " must name a design file");
        p.designs[it.key()] = d;
      }
    }
    // A missing rules object is passed as null, which readRules treats as no rules.
    p.rules = readRules(s.contains("rules") ? s["rules"] : json(), p.restricted, where + ".rules");
    c.sets.push_back(std::move(p));
  }
  return c;
}

Config readConfig(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read the configuration " + path);
  std::ostringstream all;
  all << in.rdbuf();
  std::string base;
  // The base is the configuration's directory. A path with no slash, such as "web.conf", gives an
  // empty base, so relative paths are left as written.
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) base = path.substr(0, slash);
  return parseConfig(all.str(), base);
}

}  // namespace web
