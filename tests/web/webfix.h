// A web server started in the test on a free port, over a small survey written by mkset whose
// records the test knows (fields A, B, C of 5, 4 and 3 codes, drawn unevenly so that some
// combinations are rare; ID; an amount INC; the weight W), and a visitor that keeps its session
// cookie and CSRF token as a browser page would.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "accounts.h"
#include "api.h"
#include "config.h"
#include "harness.h"
#include "mkset.h"
#include "server.h"
#include "sets.h"

namespace webfix {

using nlohmann::json;

struct Person {
  int a, b, c, id, inc;
  double w;
};

inline std::vector<Person> people(uint32_t seed, int n) {
  std::mt19937 rng(seed);
  std::vector<Person> out;
  const int aw[5] = {40, 30, 20, 8, 2}, bw[4] = {45, 35, 15, 5}, cw[3] = {60, 30, 10};
  auto pick = [&](const int* w, int k) {
    int t = 0;
    for (int i = 0; i < k; ++i) t += w[i];
    int x = int(rng() % uint32_t(t));
    for (int i = 0; i < k; ++i) {
      if (x < w[i]) return i + 1;
      x -= w[i];
    }
    return k;
  };
  for (int i = 0; i < n; ++i) {
    Person p;
    p.a = pick(aw, 5);
    p.b = pick(bw, 4);
    p.c = pick(cw, 3);
    p.id = i + 1;
    p.inc = int(rng() % 90000) + 1000;
    p.w = double(50 + rng() % 200) / 10.0;  // 5.0 to 24.9
    out.push_back(p);
  }
  return out;
}

inline std::string description(const std::vector<Person>& ps) {
  std::ostringstream d;
  d << "set WEBT label \"Web test survey\"\n"
       "dat PERS label \"Persons\" hasweights\n"
       "field A label \"Area\" start 1 len 1 type 2 key indexed\n"
       "  value 1 \"North\"\n  value 2 \"East\"\n  value 3 \"South\"\n  value 4 \"West\"\n  value 5 \"Islands\"\n"
       "field B label \"Age band\" start 2 len 1 type 2 key indexed\n"
       "  value 1 \"Young\"\n  value 2 \"Middle\"\n  value 3 \"Older\"\n  value 4 \"Oldest\"\n"
       "field C label \"Class\" start 3 len 1 type 2 key indexed\n"
       "  value 1 \"First\"\n  value 2 \"Second\"\n  value 3 \"Third\"\n"
       "field ID label \"Person identifier\" start 4 len 5 type 2 key indexed\n"
       "field INC label \"Income\" start 9 len 6 type 2\n"
       "field W label \"Weight\" start 15 len 6 type 3 weighted weights";
  for (const Person& p : ps) d << " " << p.w;
  d << "\n";
  for (const Person& p : ps) {
    char rec[64];
    std::snprintf(rec, sizeof rec, "%d%d%d%05d%06d%6.1f", p.a, p.b, p.c, p.id, p.inc, p.w);
    d << "record \"" << rec << "\"\n";
  }
  return d.str();
}

struct Answer {
  int status = 0;
  json body;
  std::string raw;
  httplib::Headers headers;
};

// A browser's side of a session: its cookie and token.
struct Visitor {
  httplib::Client client;
  std::string cookie, csrf;
  explicit Visitor(int port) : client("127.0.0.1", port) {
    client.set_read_timeout(30, 0);
    refresh();
  }
  Answer take(const httplib::Result& r) {
    Answer a;
    if (!r) return a;
    a.status = r->status;
    a.raw = r->body;
    a.headers = r->headers;
    const std::string set = r->get_header_value("Set-Cookie");
    if (set.rfind("nolkweb_session=", 0) == 0) cookie = set.substr(0, set.find(';'));
    if (r->get_header_value("Content-Type").rfind("application/json", 0) == 0)
      a.body = json::parse(r->body, nullptr, false);
    return a;
  }
  httplib::Headers headers(bool withToken = true) {
    httplib::Headers h;
    if (!cookie.empty()) h.emplace("Cookie", cookie);
    if (withToken && !csrf.empty()) h.emplace("X-CSRF-Token", csrf);
    return h;
  }
  void refresh() {
    Answer a = get("/api/session");
    if (a.body.is_object() && a.body.contains("csrf")) csrf = a.body["csrf"].get<std::string>();
  }
  Answer get(const std::string& path) { return take(client.Get(path.c_str(), headers())); }
  Answer post(const std::string& path, const json& body, bool withToken = true) {
    return take(client.Post(path.c_str(), headers(withToken), body.dump(), "application/json"));
  }
  Answer postRaw(const std::string& path, const std::string& body) {
    return take(client.Post(path.c_str(), headers(), body, "application/json"));
  }
  Answer login(const std::string& user, const std::string& password) {
    Answer a = post("/api/login", {{"user", user}, {"password", password}});
    if (a.status == 200) csrf = a.body["csrf"].get<std::string>();
    return a;
  }
  // A table's answer, waited for.
  Answer table(const std::string& set, const json& request) {
    json r = request;
    if (!r.contains("wait_ms")) r["wait_ms"] = 10000;
    return post("/api/sets/" + set + "/tables", r);
  }
};

// The server over the survey: a public edition "pub" (minimum 10, ID not tabulable), a restricted
// "full" without disclosure control for the account "ana" (password "correct horse"), publishing
// the design "main".
struct Served {
  harness::TempDir dir;
  std::vector<Person> persons;
  std::string setPath;
  web::Config config;
  std::unique_ptr<web::Library> library;
  web::Accounts accounts;
  web::Sessions sessions;
  std::unique_ptr<web::HttpServer> server;
  std::unique_ptr<web::Api> api;
  int port = -1;

  explicit Served(uint32_t seed = 11, int n = 600, const std::string& pubRules = "", const std::string& bounds = "") {
    persons = people(seed, n);
    setPath = mkset::write(mkset::parse(description(persons)), dir.str()).setPath;
    web::addUser(dir.file("accounts.txt"), "ana", "correct horse");
    // The published design: the weight, the records in strata by C.
    harness::writeFile(dir.file("design.txt"), "design PERS\nweight W\nstrata C\n");
    const std::string conf = R"({"port": 0, "accounts": "accounts.txt", "workers": 4)" +
                             (bounds.empty() ? std::string() : ", \"bounds\": " + bounds) +
                             R"(, "sets": [
      {"id": "pub", "path": ")" + setPath + R"(", "access": "public", "rules": {"minimum": 10, "not_tabulable": ["ID"])" +
                             pubRules + R"(}},
      {"id": "full", "path": ")" + setPath + R"(", "access": "restricted", "designs": {"main": {"path": "design.txt", "dat": "PERS"}},
       "rules": {"minimum": 0, "extracts": true}}]})";
    config = web::parseConfig(conf, dir.str());
    accounts.load(config.accounts);
    library = std::make_unique<web::Library>(config);
    server = std::make_unique<web::HttpServer>(config, sessions);
    api = std::make_unique<web::Api>(config, *library, accounts, sessions);
    api->install(*server);
    port = server->start();
  }
  ~Served() {
    if (server) server->stop();
    api.reset();
    server.reset();
    library.reset();
  }
};

}  // namespace webfix
