// The dialogs' test set, written by mkset: a person dat whose field AGEGRP comes before AGE (a
// repeating key), value labels with shared words, a string key whose codes hold "|", "&" and a blank
// (A&B held only by a record of weight 0.4, SEX 3 by none), a weight, a field that is no key, a
// label holding letters beyond A-Z and a BLANK filler; dats at levels 1 to 3 and a population file
// for the hierarchical choice. A Usage fixture opens the set and PERSON, and resets the dialog
// state, so test order never leaks into LastSearch.
#pragma once

#include <QTreeWidget>

#include <memory>
#include <string>

#include "mkset.h"
#include "nolk_fixture.h"

namespace usagefix {

inline const char* kDescription = R"set(
set USET label "Usage test set" minor 10 words
dat PERSON label "Persons (people)" level 1
field AGEGRP label "Age group of person" start 1 len 1 key indexed
  value 1 "Young"
  value 2 "Old"
field AGE label "Age of each member" start 2 len 2 key indexed repeat 1 1 2
field SEX label "Sex of the person" start 6 len 1 key indexed
  value 1 "Male"
  value 2 "Female"
  value 3 "Unknown sex"
field CODEX label "Code text" start 7 len 3 type 1 key indexed
  value "1" "one alpha"
  value "10" "ten alpha"
  value "1 2" "blank alpha"
  value "A|B" "bar alpha"
  value "A&B" "amp alpha"
field WT label "Person weight" start 10 len 4 type 3 weighted weights 1.5 0.4 2.5 3
field NOTE label "Free note )set" "\xC9t\xE9" R"set(" start 14 len 5
field BLANK label "" start 19 len 1
record "1203011  1.50hello "
record "231322A&B0.40world "
record "1252611 22.50again "
record "233342A|B3.00still "
dat HOUSE label "Households" level 2
field HHID label "Head person identifier" start 1 len 3 key indexed
field REGION label "Region" start 4 len 1 key indexed
  value 1 "North"
  value 2 "South"
record "0011"
record "0022"
dat FAMILY label "Families" level 2
field FAMID label "Family identifier" start 1 len 2 key indexed
record "01"
dat AREA label "Areas" level 3
field AREAID label "Area identifier" start 1 len 2 key indexed
record "01"
dat POPF label "Population totals" level 1 popfile
field POPID label "Population identifier" start 1 len 2 key indexed
record "01"
dat OTHER label "Other persons" level 1
field OTHID label "Other identifier" start 1 len 2 key indexed
  value 1 "Male"
record "01"
)set";

struct TestSet {
  harness::TempDir dir;
  std::string path;
  explicit TestSet(int hierMax = -1) {
    mkset::Set description = mkset::parse(kDescription);
    description.hierMax = int16_t(hierMax);
    path = mkset::write(description, dir.str()).setPath;
  }
};

// An open set with PERSON used, the dialog state fresh, and scripted prompts.
class UsageTest : public harness::OpenNolkSet<TestSet> {
 protected:
  nolk::Collection allItems() {
    nolk::Collection c = std::make_shared<automation::Collection>();
    usage.GetFieldsAndLabels(datUsage(), "a", c);
    return c;
  }
};

// The texts of a report list's rows (column `column`), top to bottom.
inline std::vector<std::string> rows(QWidget* dialog, const char* list, int column = 0) {
  std::vector<std::string> out;
  auto* tree = harness::child<QTreeWidget>(dialog, list);
  if (!tree) return out;
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    out.push_back(tree->topLevelItem(i)->text(column).toStdString());
  return out;
}

// Selects the rows of a report list (by position), as a Ctrl-click on each would.
inline void selectRows(QWidget* dialog, const char* list, std::initializer_list<int> positions) {
  auto* tree = harness::child<QTreeWidget>(dialog, list);
  if (!tree) return;
  for (int p : positions) {
    tree->setCurrentItem(tree->topLevelItem(p), 0, QItemSelectionModel::Select);
  }
}

}  // namespace usagefix
