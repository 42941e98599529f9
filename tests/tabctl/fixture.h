// The Tab control's small fixture, written by mkset: PERSONS (20 records of SEX, AGE, the weight W
// and EARN, earnings in cents with a missing code and blanks; population number 2, the
// forced-weight flag) and POP (its population file, weighted by PW),
// bound to a control, with every event recorded in the order raised. Expected event lists are
// written in a row notation (`r2: T3 "Total" r; N4 7; D1`), read by `expect`.
#pragma once

#include <gtest/gtest.h>

#include <QObject>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "automation.h"
#include "harness.h"
#include "mkset.h"
#include "nolk32.h"
#include "tabctl.h"

namespace tabfix {

inline const char* kDescription = R"set(
set TABS label "Tab control fixture"
dat PERSONS label "Persons" pop 2 forcedweight hasweights ratesuppress 0
field SEX label "Sex" start 1 len 1 type 2 key indexed
  value 1 "Male"
  value 2 "Female"
field AGE label "Age group" start 2 len 1 type 2 key indexed
  value 1 "Under 18"
  value 2 "18-64"
  value 3 "65 and over"
field W label "Person weight" start 3 len 6 type 3 weighted weights 100 100 100 150 150 150 150 200 200 100 100 100 100 120 120 120 120 120 250 250
field NOCODE label "Key without codes" start 9 len 1 type 2 key
field EARN label "Monthly earnings" start 10 len 5 type 3 implied 2 missing "99999"
record "11 100.0"
record "11 100.0"
record "11 100.0 00000"
record "12 150.0 12000"
record "12 150.0 15000"
record "12 150.0 99999"
record "12 150.0 21000"
record "13 200.0 09000"
record "13 200.0 11000"
record "21 100.0"
record "21 100.0"
record "21 100.0"
record "21 100.0"
record "22 120.0 13000"
record "22 120.0 16000"
record "22 120.0 18000"
record "22 120.0 99999"
record "22 120.0 20000"
record "23 250.0  8000"
record "23 250.0 10000"
dat POP label "Population" popfile
field SEX label "Sex" start 1 len 1 type 2 key indexed
  value 1 "Male"
  value 2 "Female"
field AGE label "Age group" start 2 len 1 type 2 key indexed
  value 1 "Under 18"
  value 2 "18-64"
  value 3 "65 and over"
field PW label "Population" start 3 len 6 type 3 weighted rateweight weights 3000 8000 2000 2500 9000 4000
record "11"
record "12"
record "13"
record "21"
record "22"
record "23"
)set";

// The recode file of the examples (CR LF line ends).
inline const char* kAgegrp =
    "#recode AGEGRP \"Age, two groups\"\r\n   on AGE\r\n    =1 \"Child\"\r\n   , =2|3 \"Adult\";\r\n";

// One event as raised.
struct Event {
  char kind;  // 'T' text, 'N' number, 'D' deleted
  int32_t row, col;
  std::string text;  // text, or the number's format
  std::string align;
  double number = 0;
};

inline std::string show(const Event& e) {
  std::ostringstream o;
  o << "r" << e.row << ": " << e.kind << e.col;
  if (e.kind == 'T') o << " \"" << e.text << "\" " << e.align;
  if (e.kind == 'N') o << " " << e.number << " `" << e.text << "`";
  return o.str();
}

// Records the control's events; `during` runs inside each event (after it is recorded).
struct Recorder {
  std::vector<Event> events;
  std::function<void(const Event&)> during;

  void attach(tabctl::Tab& tab) {
    QObject::connect(&tab, &tabctl::Tab::TextCell,
                     [this](int32_t r, int32_t c, const std::string& t, const std::string& a) {
                       add({'T', r, c, t, a, 0});
                     });
    QObject::connect(&tab, &tabctl::Tab::NumberCell,
                     [this](int32_t r, int32_t c, double v, const std::string& f) {
                       add({'N', r, c, f, "", v});
                     });
    QObject::connect(&tab, &tabctl::Tab::CellDeleted,
                     [this](int32_t r, int32_t c) { add({'D', r, c, "", "", 0}); });
  }
  void add(Event e) {
    events.push_back(e);
    if (during) during(events.back());
  }
};

// Evaluates "a*b/c" from left to right.
inline double arithmetic(const std::string& e) {
  double v = 0;
  char op = '=';
  size_t i = 0;
  while (i < e.size()) {
    size_t j = i;
    while (j < e.size() && e[j] != '*' && e[j] != '/') ++j;
    double x = std::stod(e.substr(i, j - i));
    v = op == '=' ? x : op == '*' ? v * x : v / x;
    if (j < e.size()) op = e[j];
    i = j + 1;
  }
  return v;
}

// Reads the row notation into events. A number without a format in backquotes has the default
// count mask, or the percent and rate mask when its exact value is given as "(=...)".
inline std::vector<Event> parse(const std::string& text) {
  std::vector<Event> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    size_t colon = line.find(':');
    if (line.empty() || line[0] != 'r' || colon == std::string::npos) continue;
    int32_t row = std::stoi(line.substr(1, colon - 1));
    size_t i = colon + 1;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == ';')) ++i;
      if (i >= line.size()) break;
      Event e{line[i], row, 0, "", "", 0};
      size_t j = i + 1;
      while (j < line.size() && std::isdigit(static_cast<unsigned char>(line[j]))) ++j;
      e.col = std::stoi(line.substr(i + 1, j - i - 1));
      if (j < line.size() && line[j] == '*') ++j;
      if (e.kind == 'T') {
        size_t q = line.find('"', j);
        size_t q2 = line.find("\" ", q + 1);
        e.text = line.substr(q + 1, q2 - q - 1);
        e.align = line.substr(q2 + 2, 1);
        i = q2 + 3;
      } else if (e.kind == 'N') {
        size_t k = j + 1;
        size_t end = line.find_first_of("(;`", k);
        std::string printed = line.substr(k, end == std::string::npos ? std::string::npos : end - k);
        e.number = std::stod(printed);
        e.text = "#,##0";
        i = end == std::string::npos ? line.size() : end;
        if (i < line.size() && line[i] == '(') {
          size_t close = line.find(')', i);
          e.number = arithmetic(line.substr(i + 2, close - i - 2));
          e.text = "##0.0";
          i = close + 1;
          while (i < line.size() && line[i] == ' ') ++i;
        }
        if (i < line.size() && line[i] == '`') {
          size_t close = line.find('`', i + 1);
          e.text = line.substr(i + 1, close - i - 1);
          i = close + 1;
        }
      } else {
        i = j;
      }
      out.push_back(e);
    }
  }
  return out;
}

inline ::testing::AssertionResult sameEvents(const std::vector<Event>& got,
                                             const std::vector<Event>& want) {
  std::ostringstream o;
  bool ok = got.size() == want.size();
  size_t n = std::max(got.size(), want.size());
  for (size_t k = 0; k < n; ++k) {
    bool same = k < got.size() && k < want.size();
    if (same) {
      const Event &a = got[k], &b = want[k];
      same = a.kind == b.kind && a.row == b.row && a.col == b.col && a.text == b.text &&
             a.align == b.align &&
             (a.kind != 'N' || std::fabs(a.number - b.number) <= 1e-12 * std::fabs(b.number));
    }
    if (!same) {
      ok = false;
      o << "#" << k << ": got " << (k < got.size() ? show(got[k]) : "-") << ", want "
        << (k < want.size() ? show(want[k]) : "-") << "\n";
    }
  }
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << o.str();
}

// A set written (the fixture set unless another description is given), opened, its usage
// registered, and a control bound to one of its dats (PERSONS of the fixture set).
struct Bound {
  harness::TempDir dir;
  std::string setPath;
  NolkSet* set = nullptr;
  int32_t setUsage = 0;
  std::shared_ptr<tabctl::Tab> tab = tabctl::makeTab();
  Recorder recorder;

  explicit Bound(const char* dat = "PERSONS", const char* description = kDescription) {
    setPath = mkset::write(mkset::parse(description), dir.str()).setPath;
    set = NOLKOpen(setPath.c_str(), "SrFrIrArMrRr", 0, 0);
    setUsage = automation::registerUsage(automation::HandleKind::Set, set);
    harness::writeFile(dir.file("agegrp.rcd"), kAgegrp);
    recorder.attach(*tab);
    if (set) tab->Use(setUsage, dat);
  }
  ~Bound() {
    tab.reset();
    closeSet();
  }
  void closeSet() {
    if (!set) return;
    automation::unregisterUsage(setUsage);
    NOLKClose(set);
    set = nullptr;
  }
  std::vector<Event>& events() { return recorder.events; }
};

}  // namespace tabfix
