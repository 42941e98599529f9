// The viewer controls' test set, written by mkset: a person dat whose NAME codes hold "&", "|" and
// blanks, with a repeating field and a Distinct repeating field and a gap between two fields; a dat
// whose last field repeats; a dat without records; and a three-page document with the words the
// outline rules care about. The controls are laid out in a fixed monospace font so widths are known.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QImage>

#include <string>
#include <vector>

#include "automation.h"
#include "forms_harness.h"
#include "mkset.h"
#include "nolk32.h"

namespace ctlfix {

// Five NAME codes, six bytes each.
inline const char* kNames[] = {"ABCDEF", "AB&CDE", "AB CDE", "A&B& C", "AB|CDE"};

inline std::string idOf(int i) {
  char b[8];
  std::snprintf(b, sizeof b, "%04d", i);
  return b;
}

// Record i (from 1): ID, a blank, NAME, AGE three times, AGED three times, NOTE.
inline std::string personRecord(int i) {
  return idOf(i) + " " + kNames[(i - 1) % 5] + "102030" + "123" + "n" + std::to_string(i % 10) + "x";
}

inline const int kPersons = 40;

// The document: three pages; line numbers in the comments.
inline std::vector<std::vector<std::string>> guidePages() {
  return {{"Survey guide", "The survey counts households.", "Words: survey, survey- and survey.",
           "-----", "nothing  here", "alpha-beta gamma", "Income of households", "line 8", "line 9",
           "line 10"},
          {"Second page", "households again", "\fform feed line", "line 14", "line 15", "line 16",
           "line 17", "line 18", "line 19", "line 20"},
          {"Third page", "line 22", "line 23", "the end of the survey"}};
}

inline mkset::Set description() {
  std::string text = R"(
set CTL label "Control test set"
dat PERSON label "Persons  "
field ID label "Person number" start 1 len 4 key indexed
field NAME label "Name code" start 6 len 6 key indexed
  value ABCDEF "Plain"
  value "AB&CDE" "Ampersand"
field AGE label "Ages" start 12 len 2 key indexed repeat 2 1 2
field AGED label "Distinct digits" start 18 len 1 key indexed distinct repeat 2 2 1
field NOTE label "Note" start 21 len 3
)";
  for (int i = 1; i <= kPersons; ++i) text += "record \"" + personRecord(i) + "\"\n";
  text += R"(
dat REP label "Repeats last"
field X label "First" start 1 len 2
field R label "Repeating" start 3 len 2 repeat 2 1 2
record "xxaabbcc"
record "yyddeeff"
dat EMPTY label "No records"
field E label "Nothing" start 1 len 3 key indexed
)";
  mkset::Set s = mkset::parse(text);
  s.dats[2].records = std::vector<std::string>{};  // a data file with no record in it
  mkset::Document d;
  d.name = "GUIDE.TXT";
  d.label = "User guide  ";
  d.pages = guidePages();
  s.documents = {d};
  return s;
}

// The set, opened as the main program opens it, with its set usage.
struct TestSet {
  harness::TempDir dir;
  NolkSet* set = nullptr;
  automation::Usage usage = 0;
  TestSet() {
    harness::qtApp();
    mkset::Placement p = mkset::write(description(), dir.str());
    set = NOLKOpen(p.setPath.c_str(), "SrDFrIrArMrR", 3, 3);
    usage = automation::registerUsage(automation::HandleKind::Set, set);
  }
  ~TestSet() {
    automation::unregisterUsage(usage);
    NOLKClose(set);
  }
};

inline QFont monoFont() {
  QFont f("DejaVu Sans Mono");
  f.setPixelSize(12);
  f.setStyleHint(QFont::TypeWriter);
  return f;
}

// Lays a control out in the fixed font at a fixed size and paints it once; returns the picture.
template <class C>
QImage paint(C& c) {
  return c.viewport()->grab().toImage();
}

template <class C>
void layOut(C& c, int width = 400, int height = 200) {
  c.setFont(monoFont());
  c.resize(width, height);
  c.show();
}

inline int charWidth() { return QFontMetrics(monoFont()).horizontalAdvance(QLatin1Char('0')); }

}  // namespace ctlfix
