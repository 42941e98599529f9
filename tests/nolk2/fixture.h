// The main program's test set, written by mkset: two dats whose names do not end in "dat" (one
// with a label holding an apostrophe, one with parentheses) and one whose name does, two
// documents with searchable words, and a document outline; with recording window openers, a
// scripted Usage object in place of the object library's, and the frame.
#pragma once

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <memory>
#include <string>
#include <vector>

#include "Form.h"
#include "Globals.h"
#include "MDI.h"
#include "Openers.h"
#include "SetChild.h"
#include "automation.h"
#include "forms_harness.h"
#include "harness.h"
#include "mkset.h"

namespace shellfix {

inline const char* kDescription = R"set(
set SHELL label "Shell test set" words
dat PERSON label "Respondent's persons" level 1
field AGE label "Respondent's age" start 1 len 2 key indexed
field INCOME label "Income of the person" start 3 len 1 key indexed
  value 1 "Low income"
  value 2 "High income"
record "421"
record "172"
dat HOUSE label "Households (private)" level 1
field REGION label "Region of the household" start 1 len 1 key indexed
  value 1 "North"
  value 2 "South"
record "1"
record "2"
dat FAMDAT label "Families" level 1
field FAMID label "Family identifier" start 1 len 2 key indexed
record "01"
document BOOK.CBK label "Codebook"
line "Income is counted per person" "Wage and income tax"
page
line "Households by region" "income"
document NOTES.TXT label "Archive notes (1998)"
line "Notes of the archive" "the wage of" "each person"
document GUIDE.TXT label "Guide"
line "Nothing to see here"
outline SHEL1.ACF title "Documentation"
entry "Codebook" BOOK.CBK
entry "Archive notes (1998)" NOTES.TXT
entry "Guide" GUIDE.TXT
)set";

// The set, in its own directory.
struct TestSet {
  harness::TempDir dir;
  std::string path;
  TestSet() {
    mkset::Placement p = mkset::write(mkset::parse(kDescription), dir.str());
    path = p.setPath;
  }
};

// What the openers were asked to open.
struct Opened {
  std::string kind, name, a, b;
  bool operator==(const Opened&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Opened& o) {
  return os << o.kind << "(" << o.name << ", " << o.a << ", " << o.b << ")";
}

// A window of a set, as the dat, document, table and export windows are to the set window.
class FakeChild : public nolk2::Form {
  Q_OBJECT
  Q_PROPERTY(int SetUsage READ SetUsage)
  Q_PROPERTY(bool IsConnected READ IsConnected)

 public:
  FakeChild(const QString& kind, int usage) : nolk2::Form(kind), usage_(usage) {}
  int SetUsage() const { return usage_; }
  bool IsConnected() const { return connected; }
  bool connected = false;
  bool refuse = false;
  std::vector<std::string>* calls = nullptr;
  Q_INVOKABLE void Search() { record("Search"); }
  Q_INVOKABLE void SearchPrev() { record("SearchPrev"); }
  Q_INVOKABLE void ActivateSet() { record("ActivateSet"); }
  Q_INVOKABLE void ChildOpen() { record("ChildOpen"); }
  Q_INVOKABLE void PrintObject() { record("PrintObject"); }

 protected:
  bool queryUnload() override { return !refuse; }

 private:
  void record(const char* m) {
    if (calls) calls->push_back(m);
  }
  int usage_;
};

// The frame (without its load), recording openers and a clean program state for each test.
class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    harness::qtApp();
    nolk2::resetGlobals();
    frame = std::make_unique<nolk2::MDI>();
    frame->resize(1024, 768);
    frame->show();
    nolk2::HostForm = frame.get();
    auto& o = nolk2::windowOpeners();
    o = {};
    o.OpenDatChild = [this](const std::string& dat, nolk2::SetChild* w, const std::string& f, const std::string& c) {
      opened.push_back({"dat", dat, f, c});
      return child("DatChild", w);
    };
    o.OpenLVWChild = [this](const std::string& doc, nolk2::SetChild* w, const std::string& words) {
      opened.push_back({"doc", doc, words, ""});
      return child("LVWChild", w);
    };
    o.OpenTabChild = [this](const std::string& dat, nolk2::SetChild* w) {
      opened.push_back({"tab", dat, "", ""});
      return child("TabChild", w);
    };
  }
  void TearDown() override {
    for (QMdiSubWindow* w : frame->area()->subWindowList())
      if (auto* set = qobject_cast<nolk2::SetChild*>(w->widget())) set->setExiting(true);
    frame->area()->closeAllSubWindows();
    frame.reset();
    nolk2::windowOpeners() = {};
    nolk2::setPopupRunner({});
    QApplication::processEvents();
  }
  // A child window of a set window's set, shown in the frame.
  FakeChild* child(const char* kind, nolk2::SetChild* setWindow) {
    auto* c = new FakeChild(QString::fromLatin1(kind), setWindow ? setWindow->SetUsage() : 0);
    c->setCaption(QString::fromLatin1(kind) + QString::fromStdString(nolk2::NextWindowNumber()));
    frame->addChild(c)->show();
    children.push_back(c);
    return c;
  }
  // The frame's load, with the splash closed by a key.
  void load(const std::string& line = "") {
    harness::ScriptedForms forms;
    forms.expect("Splash", [](QDialog& d) { harness::key(&d, Qt::Key_Space); });
    frame->load(line);
  }
  nolk2::SetChild* activeSet() const { return qobject_cast<nolk2::SetChild*>(frame->activeForm()); }

  harness::ScriptedSink prompts;
  std::unique_ptr<nolk2::MDI> frame;
  std::vector<Opened> opened;
  std::vector<QPointer<FakeChild>> children;
};

}  // namespace shellfix
