// A three-level set for the database export: households whose names break SQL glued from pieces
// (O'NEIL, a value holding "', '", a statement in a value and in a field label), their persons
// (one of them, of household 9, without its household) and the persons' visits; and a recording
// host for the run.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "automation.h"
#include "harness.h"
#include "mkset.h"
#include "nolk32.h"
#include "run.h"

namespace dbxtest {

inline mkset::Field field(const std::string& name, int16_t start, int16_t length, uint8_t type, uint8_t pk = 0) {
  mkset::Field f;
  f.name = name;
  f.start = start;
  f.length = length;
  f.type = type;
  f.pk = pk;
  f.key = f.indexed = pk != 0;
  f.label = "Label of " + name;
  return f;
}

// HOUSE: HH 1-3, NAME 4-23.
inline const std::vector<std::string>& houses() {
  static const std::vector<std::string> r = {"  1O'NEIL              ", "  2a', 'b              ",
                                             "  3'; DROP TABLE x; -- ", "  4PLAIN               "};
  return r;
}
// PERSON: HH 1-3, PN 4-5, AGE 6-8.
inline const std::vector<std::string>& persons() {
  static const std::vector<std::string> r = {"  1 1 34", "  1 2 99", "  2 1  0", "  3 1 71", "  9 1 45"};
  return r;
}
// VISIT: HH 1-3, PN 4-5, VN 6, DAYS 7-9.
inline const std::vector<std::string>& visits() {
  static const std::vector<std::string> r = {"  1 11  3", "  1 12 12", "  1 21  0", "  3 11  7"};
  return r;
}

inline mkset::Set set() {
  mkset::Set s;
  s.name = "DBXSET";
  s.label = "Database export test set";
  mkset::Dat h;
  h.name = "HOUSE";
  h.label = "Households";
  h.fields = {field("HH", 1, 3, 2, 1), field("NAME", 4, 20, 1)};
  h.fields[1].label = "'; DROP TABLE x; --";
  h.hierLevel = 1;
  h.keys[0] = 0;
  h.records = houses();
  mkset::Dat p;
  p.name = "PERSON";
  p.label = "Persons";
  p.fields = {field("HH", 1, 3, 2, 1), field("PN", 4, 2, 2, 2), field("AGE", 6, 3, 2)};
  p.hierLevel = 2;
  p.keys[0] = 0;
  p.keys[1] = 1;
  p.records = persons();
  mkset::Dat v;
  v.name = "VISIT";
  v.label = "Visits";
  v.fields = {field("HH", 1, 3, 2, 1), field("PN", 4, 2, 2, 2), field("VN", 6, 1, 2, 3), field("DAYS", 7, 3, 2)};
  v.hierLevel = 3;
  v.keys[0] = 0;
  v.keys[1] = 1;
  v.keys[2] = 2;
  v.records = visits();
  s.dats = {h, p, v};
  return s;
}

// What the run told the user's windows and the client.
struct Recorder {
  std::vector<std::string> names, statuses, focused;
  std::vector<std::pair<int32_t, int32_t>> progress;
  int hidden = 0, unloaded = 0, finished = 0, chooser = 0, picked = 0;
  int32_t ending = -1;  // as the client is told it
  std::deque<std::string> targetChoices;  // what the target dialog picks each time ("": cancel)
  std::string destination;                // what the destination dialog answers
  std::string pickedInitial, pickedFilter;
  std::vector<std::string> tableNames;  // the table-name dialog's names ({}: cancel)
  bool editNames = false;
  std::function<void()> onProgress;

  nolkdbx::DbxHost host(nolkdbx::DbxRun*& run) {
    nolkdbx::DbxHost h;
    h.chooseTarget = [this, &run] {
      ++chooser;
      if (targetChoices.empty()) return;
      const std::string t = targetChoices.front();
      targetChoices.pop_front();
      if (!t.empty()) run->SelectTarget(t);
    };
    h.pickFile = [this](const std::string& initial, const std::string& filter, const std::string&) {
      ++picked;
      pickedInitial = initial;
      pickedFilter = filter;
      return destination;
    };
    h.editTableNames = [this, &run] {
      if (!editNames) return true;
      if (tableNames.empty()) return false;
      for (size_t k = 0; k < tableNames.size(); ++k) run->ExportWindows[k]->TableName = tableNames[k];
      return true;
    };
    h.focusList = [this, &run](nolkdbx::DbxWindow& w) {
      for (size_t k = 0; k < run->ExportWindows.size(); ++k)
        if (run->ExportWindows[k] == &w) focused.push_back(std::to_string(k));
    };
    h.hideFrame = [this] { ++hidden; };
    h.unloadFrame = [this] { ++unloaded; };
    h.status = [this](const std::string& s) { statuses.push_back(s); };
    h.sendExportName = [this](const std::string& n) { names.push_back(n); };
    h.sendExportProgress = [this](int32_t todo, int32_t done) {
      progress.emplace_back(todo, done);
      if (onProgress) onProgress();
    };
    h.shutDownClient = [this] { ++finished; };
    h.endedAs = [this](int32_t how) { ending = how; };
    return h;
  }
};

// The set written and opened, with bound controls and a run over recording windows.
class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    placement = mkset::write(set(), dir.str());
    s = NOLKOpen(placement.setPath.c_str(), "SrFrIrArMrR", 0, 0);
    ASSERT_NE(s, nullptr);
    setUsage = automation::registerUsage(automation::HandleKind::Set, s);
  }
  void TearDown() override {
    windows.clear();
    controls.clear();
    automation::unregisterUsage(setUsage);
    if (s) NOLKClose(s);
  }

  // A window over a dat of the set, its table named after the dat.
  nolkdbx::DbxWindow& window(const std::string& dat, std::vector<std::string> fields, const std::string& selection = "") {
    controls.push_back(std::make_unique<expctl::Exp>());
    controls.back()->Use(setUsage, dat);
    if (!selection.empty()) controls.back()->setSelection(selection);
    auto w = std::make_unique<nolkdbx::DbxWindow>();
    w->exp = controls.back().get();
    w->fields = std::move(fields);
    w->DatName = w->TableName = dat;
    windows.push_back(std::move(w));
    return *windows.back();
  }
  nolkdbx::DbxRun& makeRun() {
    run = std::make_unique<nolkdbx::DbxRun>(rec.host(runPtr));
    runPtr = run.get();
    for (auto& w : windows) run->ExportWindows.push_back(w.get());
    return *run;
  }

  harness::TempDir dir, out;
  harness::ScriptedSink sink;
  mkset::Placement placement;
  NolkSet* s = nullptr;
  int32_t setUsage = 0;
  std::vector<std::unique_ptr<expctl::Exp>> controls;
  std::vector<std::unique_ptr<nolkdbx::DbxWindow>> windows;
  Recorder rec;
  std::unique_ptr<nolkdbx::DbxRun> run;
  nolkdbx::DbxRun* runPtr = nullptr;
};

}  // namespace dbxtest
