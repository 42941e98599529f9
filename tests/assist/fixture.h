// The assistants' test set, written by mkset: persons with an age, a sex with value labels and
// fractional weights (the women weigh 12.5 together, the men 8), a field that is no key, and a
// second dat in which one weight of -1 makes a weighted count infinite and another weighs
// 2000000000. A fixture opens the set and its dats with the dialog state fresh and prompts
// scripted.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include <memory>
#include <string>

#include "assistants.h"
#include "mkset.h"
#include "nolk_fixture.h"

namespace assistfix {

inline const char* kDescription = R"set(
set ASET label "Assistant test set" minor 10
dat PERSON label "Persons" level 1 hasweights
field AGE label "Age of the person" start 1 len 2 key indexed
  value 10 "ten years"
  value 17 "seventeen years"
field SEX label "Sex of the person" start 3 len 1 key indexed
  value 1 "Male"
  value 2 "Female"
field WT label "Person weight" start 4 len 4 type 3 weighted weights 2.5 1.5 4 2 6 3 1 0.5
field NOTE label "Free note" start 8 len 5
record "102    hello"
record "121    world"
record "172    again"
record "181    still"
record "252    there"
record "401    north"
record "651    south"
record "801    lastx"
dat HEAVY label "Heavy weights" level 1 hasweights
field K label "Key" start 1 len 1 key indexed
field W label "Weight" start 2 len 10 type 3 weighted weights 1 -1 2000000000
record "1          "
record "2          "
record "3          "
)set";

// Women (SEX=2): weights 2.5 + 4 + 6 = 12.5; men: 8.
struct TestSet {
  harness::TempDir dir;
  std::string path;
  TestSet() { path = mkset::write(mkset::parse(kDescription), dir.str()).setPath; }
};

class AssistTest : public harness::OpenNolkSet<TestSet> {
 protected:
  void SetUp() override {
    OpenNolkSet::SetUp();
    if (HasFatalFailure()) return;
    heavy = std::make_shared<nolk::Dat>();
    heavy->Use(set->Usage(), 1);
    // Counts are weighted by the weight a window chose: WT of PERSON, W of HEAVY.
    ASSERT_EQ(NOLKDatSetWeight(dat(), 2), 1);
    ASSERT_EQ(NOLKDatSetWeight(automation::handleOf<NolkDat>(heavy->Usage(), automation::HandleKind::Dat), 1), 1);
    usage.GetFieldsAndLabels(person->Usage(), "a", fields);
  }

  // The engine's weighted count of a record expression on PERSON.
  double engineCount(const std::string& q) const {
    return NOLKQueryOpen(dat(), q.c_str(), 0) ? NOLKQueryCountWeighted(dat()) : -1;
  }
  // The texts of the prompts shown since the last clear, joined by "|".
  std::string messages() const {
    std::string out;
    for (const prompt::Prompt& p : prompts.prompts) out += (out.empty() ? "" : "|") + p.text;
    return out;
  }

  std::shared_ptr<nolk::Dat> heavy;
};

inline QLineEdit* box(QWidget* d, const QString& name) { return harness::child<QLineEdit>(d, name); }
inline QString panel(QWidget* d, const QString& name) {
  QLabel* l = harness::child<QLabel>(d, name);
  return l ? l->text() : QString("<none>");
}
inline void setBox(QWidget* d, const QString& name, const QString& text) {
  if (QLineEdit* b = box(d, name)) b->setText(text);
}
inline void choose(QWidget* d, const QString& list, const QString& item) {
  if (auto* c = harness::child<QComboBox>(d, list)) c->setCurrentText(item);
}
inline void doubleClick(QWidget* d, const QString& name) {
  if (QWidget* w = harness::find(d, name)) QTest::mouseDClick(w, Qt::LeftButton);
}

// Selects the rows of a report list whose first column is one of `texts`, then clicks Select.
inline void pickRows(QDialog& d, const char* list, const QStringList& texts) {
  auto* tree = harness::child<QTreeWidget>(&d, list);
  if (!tree) return;
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    if (texts.contains(tree->topLevelItem(i)->text(0).section(' ', 0, 0)))
      tree->setCurrentItem(tree->topLevelItem(i), 0, QItemSelectionModel::Select);
  harness::click(&d, "SelectButton");
}

}  // namespace assistfix
