// A window's exported fields given as a table, for the writer tests, and a run over such windows
// with a fixed clock and a record of every callback.
#pragma once

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "writers.h"

namespace fake {

// One row of the table that Exp answers from. With the defaults, a field is one text column at
// column 1 with no labels, no missing code and the interface's text width.
struct Field {
  std::string name, label;
  int32_t len = 1, start = 1, num = 0;
  std::string type = "s";
  bool numeric = false;
  int16_t implied = 0;
  bool ignoreBlanks = false, hasMissing = false;
  std::string missing;
  int32_t location = 0;  // 0: no value labels
  std::vector<std::pair<std::string, std::string>> values;
  bool weight = false;
  int32_t textBytes = -1;  // -1: the interface's default
  bool fixed = false;      // a fixed real
};

// Answers each exported-field query straight from its members. Each field query takes a 0-based
// index into fields through at(), so a test builds a window by filling fields and changing the
// dat-level members it needs.
class Exp : public expctl::ExpFields {
 public:
  std::string datName = "PERSONS", selection, setLabel, datLabel;
  int32_t datNum = 3;
  int16_t level = 1;
  double selCount = 1200;
  std::vector<Field> fields;

  std::string DatName() override { return datName; }
  int32_t DatNum() override { return datNum; }
  int16_t DatHierLevel() override { return level; }
  double DatSelCount() override { return selCount; }
  std::string Selection() override { return selection; }
  // Adds up the lengths and ignores the starts. For example, age() (3) and state() (2) give 5,
  // even though they start at columns 12 and 20.
  int32_t ExportSize() override {
    int32_t n = 0;
    for (const Field& f : fields) n += f.len;
    return n;
  }
  int32_t FieldCount() override { return int32_t(fields.size()); }
  std::string FieldName(int32_t i) override { return at(i).name; }
  std::string FieldLabel(int32_t i) override { return at(i).label; }
  int32_t FieldLen(int32_t i) override { return at(i).len; }
  int32_t FieldStart(int32_t i) override { return at(i).start; }
  int32_t FieldNum(int32_t i) override { return at(i).num; }
  std::string FieldType(int32_t i) override { return at(i).type; }
  bool FieldIsNumeric(int32_t i) override { return at(i).numeric; }
  int16_t FieldImplied(int32_t i) override { return at(i).implied; }
  bool FieldIgnoreBlanksB(int32_t i) override { return at(i).ignoreBlanks; }
  bool FieldHasMissingB(int32_t i) override { return at(i).hasMissing; }
  std::string FieldMissingValue(int32_t i) override { return at(i).missing; }
  // Labels count as existing because location is nonzero, not because values has entries. A field
  // with values but location 0 reports no labels.
  bool FieldLabelsExist(int32_t i) override { return at(i).location != 0; }
  int32_t FieldValueLocation(int32_t i) override { return at(i).location; }
  int32_t FieldValueCount(int32_t i) override { return int32_t(at(i).values.size()); }
  std::string FieldValue(int32_t i, int32_t j) override { return at(i).values.at(size_t(j)).first; }
  std::string FieldValueLabel(int32_t i, int32_t j) override { return at(i).values.at(size_t(j)).second; }
  std::string SetLabel() override { return setLabel; }
  std::string DatLabel() override { return datLabel; }
  bool FieldIsWeight(int32_t i) override { return at(i).weight; }
  bool FieldIsFixed(int32_t i) override { return at(i).fixed; }
  // A negative textBytes hands the question to the interface's own FieldTextBytes.
  int32_t FieldTextBytes(int32_t i) override {
    return at(i).textBytes >= 0 ? at(i).textBytes : expctl::ExpFields::FieldTextBytes(i);
  }

 private:
  // vector::at throws std::out_of_range for any index past the end. A negative i becomes a huge
  // size_t, so it throws as well.
  Field& at(int32_t i) { return fields.at(size_t(i)); }
};

// AGE and STATE of a person dat: the fields the examples of the program files are made of.
inline Field age() {
  Field f;
  f.name = "AGE";
  f.label = "Age";
  f.len = 3;
  f.start = 12;
  f.num = 4;
  f.type = "l";
  f.numeric = true;
  f.location = 100;
  f.values = {{"1", "Under 1 year"}};
  return f;
}
inline Field state() {
  Field f;
  f.name = "STATE";
  f.label = "State of residence";
  f.len = 2;
  f.start = 20;
  f.num = 8;
  f.type = "c";
  f.ignoreBlanks = true;
  return f;
}

// Tuesday, Jan 18, 2000, 03:05:09 PM.
inline std::tm exampleTime() {
  // Value-initialising zeroes every other member. tm_year counts from 1900, so 100 is 2000, and
  // tm_yday and tm_isdst stay 0.
  std::tm t{};
  t.tm_year = 100;
  t.tm_mon = 0;
  t.tm_mday = 18;
  t.tm_wday = 2;
  t.tm_hour = 15;
  t.tm_min = 5;
  t.tm_sec = 9;
  return t;
}

// A run over `windows` (kept alive by the caller) recording the callbacks.
struct Run {
  nolkascx::WriterRun run;
  std::vector<std::string> names, subProcesses;
  std::vector<std::pair<double, double>> progress;
  int stopAfter = -1;  // progress reports before the run stops; -1: never

  // Each window gets its column layout from its Exp before a copy of it is pushed into the run.
  Run(std::vector<Exp*> windows, const std::string& target) {
    for (Exp* e : windows) {
      nolkascx::ExportWindow w;
      w.exp = e;
      nolkascx::BuildColumnLayout(w);
      run.windows.push_back(w);
    }
    run.ExportTarget = target;
    run.SetPath = "D:\\data\\study.set";
    run.now = exampleTime();
    // Every callback captures this, so a Run must stay where it was built. A copy or move would
    // keep writing into the original object.
    run.exportName = [this](const std::string& p) { names.push_back(p); };
    run.subProcess = [this](const std::string& t) { subProcesses.push_back(t); };
    run.progress = [this](double todo, double done) { progress.emplace_back(todo, done); };
    // With stopAfter = 2, this stays true until two progress reports are recorded and is false
    // from then on. With -1 it stays true throughout.
    run.running = [this] { return stopAfter < 0 || int(progress.size()) < stopAfter; };
  }
};

}  // namespace fake
