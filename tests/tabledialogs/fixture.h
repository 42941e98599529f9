// The table dialogs' test set, written by mkset: a person dat with key fields (one of them a
// repeating key and one a string), a weight and a population number, and the population dat it
// names, with a rate weight; recodes come from a recode file attached to the dat. Opened through
// the object library so the dat has a usage, as the dialogs' Tab control has it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Globals.h"
#include "TableDialogs.h"
#include "forms_harness.h"
#include "Usage.h"
#include "automation.h"
#include "gramox.h"
#include "harness.h"
#include "mkset.h"
#include "nolk.h"
#include "nolk32.h"
#include "prompt.h"
#include "shell.h"

namespace tabfix {

inline const char* kDescription = R"set(
set TSET label "Table dialogs test set" minor 10
dat PERSONS label "Persons" pop 2 hasweights
field SEX label "Sex" start 1 len 1 key indexed
  value 1 "Male"
  value 2 "Female"
field AGE label "Age group" start 2 len 1 key indexed
  value 1 "Under 18"
  value 2 "18-64"
  value 3 "65 and over"
field REGION label "Region lived in" start 3 len 1 key indexed repeat 1 1 1
field STATE label "State" start 5 len 2 type 1 key indexed
field NOTE label "Free note" start 7 len 3
field W label "Person weight" start 10 len 4 type 3 weighted weights 1.5 0.5 2 3 1
field INC label "Monthly income" start 14 len 6 type 3 implied 2
record "1112CA n1 1.5 12050"
record "1221NY n2 0.5"
record "2312TX n3 2.0  9900"
record "2121CA n4 3.0 31000"
record "1333OR n5 1.0     0"
dat POP label "Population" popfile
field SEX label "Sex" start 1 len 1 key indexed
field AGE label "Age group" start 2 len 1 key indexed
field PW label "Population" start 3 len 6 type 3 weighted rateweight weights 3000 8000 2500 9000
record "11  3000"
record "12  8000"
record "21  2500"
record "22  9000"
)set";

inline const char* kRecodes =
    "#recode AGEGRP \"Age, two groups\" on AGE =1 \"Child\", =2|3 \"Adult\";\n"
    "#recode WEST on STATE =CA|OR \"west\", !=CA|OR \"east\";\n";

// The set written and PERSONS open with its recodes; FieldsAndRecodes as a table window builds
// it: the recodes ("<name> recode(<field>)"), then the key items ("<NAME> <label>").
struct OpenPersons {
  harness::TempDir dir;
  std::shared_ptr<nolk::Nolk> set = std::make_shared<nolk::Nolk>();
  std::shared_ptr<nolk::Dat> persons = std::make_shared<nolk::Dat>();
  NolkDat* dat = nullptr;
  std::vector<std::string> fieldsAndRecodes;

  OpenPersons() {
    std::string path = mkset::write(mkset::parse(kDescription), dir.str()).setPath;
    set->Use(path, 0);
    if (!set->Usage()) return;
    persons->Use(set->Usage(), 0);
    dat = automation::handleOf<NolkDat>(persons->Usage(), automation::HandleKind::Dat);
    std::string recodes = dir.file("tset.rcd");
    harness::writeFile(recodes, kRecodes);
    if (!dat || TABLEPreprocessor(dat, recodes.c_str(), 0) != 1) {
      dat = nullptr;
      return;
    }
    fieldsAndRecodes = {"AGEGRP recode(AGE)", "WEST recode(STATE)"};
    nolk::Collection keys = std::make_shared<automation::Collection>();
    nolk::Usage().GetFieldsAndLabels(persons->Usage(), "k", keys);
    for (int32_t i = 1; i <= keys->Count(); ++i) fieldsAndRecodes.push_back(keys->Item(i).toString());
  }
};

// TABLEOpen's verdict on a text: "" when it parses, else the error and its offset.
inline std::string parseError(NolkDat* dat, const std::string& text) {
  TableRecord* table = TABLEOpen(dat, text.c_str());
  if (table) {
    TABLEClose(table);
    return {};
  }
  return std::string(TABLEError()) + " at " + std::to_string(TABLEErrorOffset());
}

// The dialogs' Tab control: bound to the person dat, checking expressions with the table parser,
// as the Tab control does. `acceptAll` stands for a Tab control that takes any text, `raise` for
// one whose check fails with an error.
struct FixtureTab : nolk2::TableDialogTab {
  OpenPersons* data = nullptr;
  bool weights = true, rates = true, acceptAll = false, raise = false;
  std::string weight, error;
  int32_t offset = 0;
  std::vector<std::string> parsed;
  std::vector<std::string> statisticFields = {"INC Monthly income"};

  bool HasWeights() override { return weights; }
  bool RatesArePossible() override { return rates; }
  std::string Weight() override { return weight; }
  void setWeight(const std::string& name) override { weight = name; }
  int32_t DatUsage() override { return data->persons->Usage(); }
  std::string DatName() override { return "PERSONS"; }
  bool Parse(const std::string& text) override {
    if (raise) throw automation::ComError(automation::hresult(0x80040001), "Tab", "A table is being built.");
    parsed.push_back(text);
    if (acceptAll) return true;
    // The parser's own error box stays quiet: the dialogs show ParseError.
    struct Quiet : prompt::Sink {
      prompt::Sink* previous = prompt::setSink(this);
      ~Quiet() override { prompt::setSink(previous); }
      prompt::Answer ask(const prompt::Prompt& p) override { return {p.defaultButton, {}}; }
    } quiet;
    TableRecord* table = TABLEOpen(data->dat, text.c_str());
    error = table ? "" : TABLEError();
    offset = table ? 0 : TABLEErrorOffset();
    TABLEClose(table);
    return table != nullptr;
  }
  std::string ParseError() override { return error; }
  int32_t ParseErrorOffset() override { return offset; }
  std::vector<std::string> StatisticFields() override { return statisticFields; }
};

// A dialog test: scripted prompts and forms, the set open, the Tab control bound, and an older
// dialog's result left behind so each test sees whether the dialog clears it.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness::qtApp();
    ASSERT_NE(data.dat, nullptr);
    tab.data = &data;
    nolk2::DialogResultText = "an older dialog's text";
  }
  harness::ScriptedSink prompts;
  harness::ScriptedForms forms;
  OpenPersons data;
  FixtureTab tab;
};

}  // namespace tabfix
