// The object library's test set, written by mkset: a person dat with a repeating key (AGE, five
// occurrences), a distinct repeating key (AGED), a key with value labels, a weighted field, a field
// that is no key, a BLANK and a hidden field; a household dat that is a population file. With a
// topics file holding end-of-file marks, and two documents (the set's words indexed for searches).
#pragma once

#include <string>

#include "harness.h"
#include "mkset.h"

namespace nolkfix {

inline const char* kDescription = R"(
set TSET label "Object model test set" minor 10 words
document GUIDE.TXT label "User guide" number 1
line "Age of the person" "and sex of the person"
page
line "How weights work"
document NOTES.TXT label "Archive notes" number 2
line "Archive notes about age" "" "and sex much later" "last line"
dat PERSON label "Persons" level 1
field AGEGRP label "Age group" start 1 len 1 key indexed
  value 1 "Young person"
  value 2 "Old person"
field AGE label "Age of each member" start 2 len 2 key indexed repeat 4 1 2
field AGED label "Distinct ages" start 12 len 1 key indexed distinct repeat 2 2 1
field SEX label "Sex of the person" start 15 len 1 key indexed
  value 1 "Male person"
  value 2 "Female person"
field WT label "Person weight" start 16 len 4 type 3 weighted weights 1.5 2 2.5 3
field NOTE label "Free note" start 20 len 5
field BLANK label "" start 25 len 1
field HID label "Hidden field" start 26 len 1 hidden
record "1203040506012311.50hello x"
record "2213141516132122.00world y"
record "1203040506011112.50again z"
record "1233343536312223.00still w"
dat HOUSE label "Households" level 2 popfile
field HHID label "Household identifier" start 1 len 3 key indexed
field REGION label "Region" start 4 len 1 key indexed
  value 1 "North"
  value 2 "South"
record "0011"
record "0022"
)";

// The topics file: its lines end CR LF, and two end-of-file marks show as blanks.
inline const char* kTopics = "Welcome to\x1A the set\r\nSecond line\x1A\r\n";

struct TestSet {
  harness::TempDir dir;
  std::string path;
  mkset::Set description;
  explicit TestSet(bool withTopics = true, bool withDocuments = true) {
    description = mkset::parse(kDescription);
    if (!withDocuments) {
      description.documents.clear();
      description.docCount = 0;
    }
    mkset::Placement p = mkset::write(description, dir.str());
    path = p.setPath;
    if (withTopics) harness::writeFile(dir.file("NOLK.TOP"), kTopics);  // published in capitals
  }
};

}  // namespace nolkfix
