// The document test set: three dats (one a population dat that the other two name), their field
// and value labels indexed word by word, and three documents: one in the set's directory, one in
// the import location that nolk.sys names, and (version 2) one found only through the .dcf under
// a Windows path; with nested .ACF document outline files.
#pragma once

#include <filesystem>
#include <string>

#include "harness.h"
#include "mkset.h"

namespace docset {

namespace fs = std::filesystem;

inline const std::string kLong = std::string(150, 'a') + std::string(150, 'b');  // 300 characters

inline mkset::Field field(const std::string& name, int16_t start, int16_t length,
                          const std::string& label) {
  mkset::Field f;
  f.name = name;
  f.start = start;
  f.length = length;
  f.label = label;
  return f;
}

inline mkset::Set make(mkset::Version version) {
  mkset::Set s;
  s.name = "DOCS";
  s.label = "Document test set";
  s.wordIndex = true;
  s.nolkSys = "import directory = cdimage; export directory = survey;";
  mkset::Dat h;
  h.name = "HOUSE";
  h.label = "Households";
  h.popNumber = 3;
  h.fields.push_back(field("HHID", 1, 4, "Household identifier"));
  mkset::Field region = field("REGION", 5, 1, "Region of the household");
  region.values = {{"1", "North"}, {"2", "South east"}, {"3", "North east"}, {"4", "West"}};
  h.fields.push_back(region);
  h.fields.push_back(field("TENURE", 6, 1, "Tenure of the dwelling"));
  h.records = std::vector<std::string>{"000111", "000222"};
  mkset::Dat p;
  p.name = "PERSON";
  p.label = "Persons";
  p.popNumber = 3;
  p.fields.push_back(field("AGE", 1, 3, "Age of the person in years"));
  mkset::Field sex = field("SEX", 4, 1, "Sex of the person");
  sex.values = {{"1", "Male"}, {"2", "Female"}};
  p.fields.push_back(sex);
  p.records = std::vector<std::string>{"0421", "0172"};
  mkset::Dat pop;
  pop.name = "POPH";
  pop.label = "Population totals";
  pop.popFile = true;
  pop.fields.push_back(field("TOTAL", 1, 8, "Total of the household population"));
  s.dats = {h, p, pop};

  mkset::Document guide;
  guide.name = "GUIDE.TXT";
  guide.label = "User guide";
  guide.number = 1;
  guide.pages = {{"Household survey guide", "The survey counts households and their persons", "",
                  kLong},
                 {"Persons living in a household", "are counted once", ""}};
  mkset::Document codes;
  codes.name = "CODES.TXT";
  codes.label = "Code list";
  codes.number = 3;
  codes.directory = "../cdimage";
  codes.lastLineEnd = false;
  codes.pages = {{"Region codes: North, South east", "Tenure codes"},
                 {"Sex codes: Male, Female"},
                 {"End of codes"}};
  mkset::Document notes;
  notes.name = "NOTES.TXT";
  notes.label = "Archive notes";
  notes.number = 2;
  notes.pages = {{"Notes of the archive", "Persons under 16 are not asked about income"}};
  if (version == mkset::Version::V2) {
    notes.directory = "../cdimage";
    notes.listed = "D:\\OLD\\NOTES98.TXT";
    notes.textAt = "NOTES98.TXT";
    s.dcfDirectory = "../cdimage";
  }
  s.documents = {guide, codes, notes};

  s.outlines = {
      {"DOCS1.ACF", "Survey documents", {{"Guides", ":DOCS2.ACF"}, {"\"Code list\" of 1998", "CODES.TXT,ignored"}}, {}, ""},
      {"DOCS2.ACF", "Guides", {{"User guide   ", "GUIDE.TXT"}, {"Notes", ":DOCS3.ACF"}}, {}, ""},
      {"DOCS3.ACF", "Notes", {{"Deep", ":DOCS4.ACF"}, {"Broken", ":DOCS5.ACF"}, {"Archive notes", "NOTES.TXT"}}, {}, ""},
      {"DOCS4.ACF", "Deep", {{"Appendix", "APPX.TXT"}}, {}, ""},
      {"DOCS5.ACF", "Broken", {{"Lost", "LOST.TXT"}}, 4, ""},
  };
  return s;
}

// Writes the set into <dir>/survey and works from <dir>, where nolk.sys's relative locations lie;
// the working directory comes back with the object.
class InDir {
 public:
  explicit InDir(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~InDir() { fs::current_path(old_); }

 private:
  fs::path old_;
};

}  // namespace docset
