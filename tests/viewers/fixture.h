// The frame of the main program with the viewer windows installed, a scripted prompt sink and a
// clean program state for each test; helpers for text windows; the test set open in the frame.
#pragma once

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTextBlock>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QTextCursor>

#include <memory>
#include <string>

#include "DatChild.h"
#include "DatCtrl.h"
#include "Form.h"
#include "LVWChild.h"
#include "LvwCtrl.h"
#include "Globals.h"
#include "MDI.h"
#include "Openers.h"
#include "RTChild.h"
#include "SetChild.h"
#include "SetSupport.h"
#include "Viewers.h"
#include "automation.h"
#include "forms_harness.h"
#include "harness.h"
#include "mkset.h"

namespace viewfix {

class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    harness::qtApp();
    nolk2::resetGlobals();
    frame = std::make_unique<nolk2::MDI>();
    frame->resize(1024, 768);
    frame->show();
    nolk2::HostForm = frame.get();
    nolk2::windowOpeners() = {};
    nolk2::installViewers();
  }
  void TearDown() override {
    // Whatever a test left changed is discarded without questions.
    for (QMdiSubWindow* w : frame->area()->subWindowList())
      if (auto* t = qobject_cast<nolk2::RTChild*>(w->widget())) t->setTextIsChanged(false);
    frame->area()->closeAllSubWindows();
    frame.reset();
    nolk2::windowOpeners() = {};
    QApplication::processEvents();
  }

  // A text window on a new file in the test's directory holding `text` (LF line breaks).
  nolk2::RTChild* textWindow(const std::string& text, const std::string& name = "a.txt") {
    nolk2::RTChild* w = nolk2::RTFSupport::NewRTChild(dir.file(name), nullptr);
    w->RT1()->setPlainText(QString::fromUtf8(text.c_str()));
    frame->area()->setActiveSubWindow(w->subWindow());
    return w;
  }
  static std::string text(nolk2::RTChild* w) { return w->RT1()->toPlainText().toStdString(); }
  static void select(nolk2::RTChild* w, int from, int to) {
    QTextCursor c = w->RT1()->textCursor();
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    w->RT1()->setTextCursor(c);
  }

  harness::TempDir dir;
  harness::ScriptedSink prompts;
  std::unique_ptr<nolk2::MDI> frame;
};

// The test set (a dat of twelve persons; a three-page, a one-page document and "NOLK.MAN") open in
// its set window.
inline const char* kSet = R"set(
set VIEW label "Viewer test set" words
dat PERSON label "Persons of the sample" level 1
field AGE label "Age of the person" start 1 len 2 key indexed
field INCOME label "Income group" start 3 len 1 key indexed
  value 1 "Low income"
  value 2 "High income"
  value 3 "No income"
field NOTE label "Remark" start 4 len 3
record "252abc"
record "301def"
record "411ghi"
record "191jkl"
record "662mno"
record "551pqr"
record "181stu"
record "771vwx"
record "221yza"
record "331bcd"
record "441efg"
record "502hij"
document GUIDE.TXT label "Survey guide"
line "Survey guide" "Income is asked of every person" "Age in years"
page
line "Households" "Regions of the country" "INCOME of the household"
page
line "Weights" "The last page" "income again"
document SHORT.TXT label "Short note"
line "One page only" "with two lines"
document NOLK.MAN label "Old manual"
line "Old text"
)set";

class SetFrame : public Frame {
 protected:
  void SetUp() override {
    Frame::SetUp();
    mkset::Placement p = mkset::write(mkset::parse(setText()), setDir.str());
    nolk2::OpenSet(p.setPath);
    ASSERT_EQ(nolk2::OpenSetWindows.size(), 1u);
    setWindow = nolk2::OpenSetWindows[0].second;
  }
  void TearDown() override {
    if (setWindow) setWindow->setExiting(true);
    Frame::TearDown();
  }
  // The description of the set, kSet unless a test's fixture writes another.
  virtual const char* setText() const { return kSet; }
  nolk2::DatChild* openDat(const char* name = "PERSON") {
    auto* w = qobject_cast<nolk2::DatChild*>(nolk2::OpenDatChild(name, setWindow, "", ""));
    w->subWindow()->resize(900, 600);  // every record in view
    frame->area()->setActiveSubWindow(w->subWindow());
    QApplication::processEvents();
    return w;
  }
  std::string panel(int i) const { return frame->panel(i)->text().toStdString(); }
  std::string fieldInfo() const { return frame->fieldInfo()->text().toStdString(); }
  // A record search: the editor shows `preset`, the user types `text` and selects it.
  void search(nolk2::DatChild* w, const std::string& text, const std::string& preset = "") {
    harness::ScriptedForms forms;
    forms.expect("BldQuery", [&](QDialog& d) {
      auto* box = harness::child<QPlainTextEdit>(&d, "Text1");
      EXPECT_EQ(box->toPlainText().toStdString(), preset);
      box->setPlainText(QString::fromStdString(text));
      harness::click(&d, "SelectButton");
    });
    w->Search();
    EXPECT_EQ(forms.pending(), 0u);
  }
  harness::TempDir setDir;
  QPointer<nolk2::SetChild> setWindow;
};

}  // namespace viewfix
