// Text windows: one window per path, save with its dialog and its failure, the questions on
// closing, the position text, and the recode check with the caret on the error of a CR LF file.
#include <QStatusBar>
#include <QComboBox>
#include <QLineEdit>
#include <QTextCursor>

#include "TabChild.h"
#include "fixture.h"
#include "gramox.h"
#include "mkset.h"
#include "nolk32.h"
#include "stopped_group.h"
#include "tabctl.h"

namespace {

using viewfix::Frame;

class TextWindow : public Frame {};

TEST_F(TextWindow, APathIsOpenOnceAndEachWindowCountsItsNumber) {
  const std::string path = dir.file("notes.txt");
  harness::writeFile(path, "first\r\nsecond\rthird\n");
  nolk2::WindowCounter = 5;
  EXPECT_EQ(nolk2::OpenRTChild("", nullptr), nullptr);
  EXPECT_EQ(nolk2::WindowCounter, 5);

  auto* w = qobject_cast<nolk2::RTChild*>(nolk2::OpenRTChild(path, nullptr));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->windowTitle().toStdString(), path + " (5)");
  EXPECT_EQ(text(w), "first\nsecond\nthird\n");
  EXPECT_FALSE(w->textIsChanged());
  ASSERT_EQ(nolk2::RTChildren.size(), 1u);
  EXPECT_EQ(nolk2::RTChildren[0].first, path + " (5)");

  EXPECT_EQ(nolk2::OpenRTChild(path, nullptr), w);
  EXPECT_EQ(nolk2::NewRTChild(path, nullptr), w);
  EXPECT_EQ(prompts.lastText(), path + " is already open.");
  EXPECT_EQ(nolk2::WindowCounter, 6);
  EXPECT_EQ(nolk2::RTChildren.size(), 1u);

  // A path that does not exist opens an empty, unchanged window; its first save creates the file.
  const std::string fresh = dir.file("new.rcd");
  auto* v = qobject_cast<nolk2::RTChild*>(nolk2::OpenRTChild(fresh, nullptr));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(text(v), "");
  EXPECT_FALSE(v->textIsChanged());
  EXPECT_EQ(v->windowTitle().toStdString(), fresh + " (6)");
  v->RT1()->setPlainText("a\nb");
  EXPECT_TRUE(v->textIsChanged());
  prompts.answer(prompt::OK, fresh);
  v->Save();
  EXPECT_EQ(prompts.prompts.back().kind, prompt::Kind::FileSave);
  EXPECT_EQ(prompts.prompts.back().filter, "Recode files.|*.rcd");
  EXPECT_EQ(prompts.prompts.back().initial, fresh);
  EXPECT_EQ(harness::readFile(fresh), "a\r\nb");
  EXPECT_FALSE(v->textIsChanged());
  EXPECT_EQ(v->windowTitle().toStdString(), fresh);  // without its number now
}

// A program file that an export killed half way left new beside the old files of its group is
// shown as it was before: the window's open puts the group back first.
TEST_F(TextWindow, AFileThatAStoppedWriterLeftHalfReplacedOpensAsItWasBefore) {
  const std::string sas = dir.file("hh.sas"), sps = dir.file("hh.sps");
  harness::writeFile(sas, "old sas\r\n");
  harness::writeFile(sps, "old sps\r\n");
  ASSERT_TRUE(harness::stoppedGroup({{sas, "new sas\r\n"}, {sps, "new sps\r\n"}}, 1));
  ASSERT_EQ(harness::readFile(sas), "new sas\r\n");
  auto* w = qobject_cast<nolk2::RTChild*>(nolk2::OpenRTChild(sas, nullptr));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(text(w), "old sas\n");
  EXPECT_EQ(harness::readFile(sps), "old sps\r\n");
}

TEST_F(TextWindow, SaveUnderAnotherNameFollowsTheNewPathAndClosingForgetsTheWindow) {
  nolk2::RTChild* w = textWindow("text");
  const std::string old = w->fn();
  const std::string other = dir.file("other.txt");
  prompts.answer(prompt::OK, other);
  w->Save();
  EXPECT_EQ(prompts.prompts.back().filter, "All files.|*.*");
  EXPECT_EQ(w->fn(), other);
  EXPECT_EQ(w->windowTitle().toStdString(), other);
  EXPECT_EQ(nolk2::RTFSupport::FindRTChild(other), w);
  EXPECT_EQ(nolk2::RTFSupport::FindRTChild(old), nullptr);
  // A cancelled dialog saves nothing.
  w->RT1()->setPlainText("changed");
  prompts.answer(prompt::Cancel, "");
  w->Save();
  EXPECT_TRUE(w->textIsChanged());
  EXPECT_EQ(harness::readFile(other), "text");
  w->setTextIsChanged(false);
  EXPECT_TRUE(w->unloadForm());
  EXPECT_TRUE(nolk2::RTChildren.empty());
  // The old path opens a new window again.
  EXPECT_NE(nolk2::OpenRTChild(old, nullptr), nullptr);
}

// Saving writes each line break as the file loaded had its line ends, so an LF file stays LF.
TEST_F(TextWindow, SavingKeepsTheLineEndsOfTheFileLoaded) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;  // the file after "x" is typed at the end and the text saved
  } cases[] = {
      {"lf.txt", "one\ntwo\n", "one\ntwo\nx"},
      {"crlf.txt", "one\r\ntwo\r\n", "one\r\ntwo\r\nx"},
      {"cr.txt", "one\rtwo\r", "one\rtwo\rx"},
      {"mixed.txt", "one\ntwo\r\n", "one\ntwo\nx"},  // the first line end decides
      {"none.txt", "one", "onex"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    harness::writeFile(path, c.before);
    auto* w = qobject_cast<nolk2::RTChild*>(nolk2::OpenRTChild(path, nullptr));
    ASSERT_NE(w, nullptr);
    QTextCursor end = w->RT1()->textCursor();
    end.movePosition(QTextCursor::End);
    end.insertText("x");
    prompts.answer(prompt::OK, path);
    w->Save();
    EXPECT_EQ(harness::readFile(path), c.after);
  }
  // A new file's lines end with CR LF.
  const std::string fresh = dir.file("fresh.txt");
  auto* v = qobject_cast<nolk2::RTChild*>(nolk2::OpenRTChild(fresh, nullptr));
  v->RT1()->setPlainText("a\nb");
  prompts.answer(prompt::OK, fresh);
  v->Save();
  EXPECT_EQ(harness::readFile(fresh), "a\r\nb");
}

TEST_F(TextWindow, ClosingWithChangesAsksAndSavesOrDiscards) {
  for (int answer : {prompt::No, prompt::Yes}) {
    SCOPED_TRACE(answer);
    const std::string path = dir.file("close.txt");
    harness::writeFile(path, "kept\r\n");
    auto* w = qobject_cast<nolk2::RTChild*>(nolk2::OpenRTChild(path, nullptr));
    w->RT1()->setPlainText("new\ntext");
    prompts.clear();
    prompts.answer(answer);
    EXPECT_TRUE(w->unloadForm());
    ASSERT_EQ(prompts.prompts.size(), 1u);
    EXPECT_EQ(prompts.prompts[0].text, "OK to save?");
    EXPECT_EQ(prompts.prompts[0].caption.value_or(""), path + " has changed.");
    EXPECT_EQ(prompts.prompts[0].defaultButton, prompt::Yes);
    EXPECT_EQ(harness::readFile(path), answer == prompt::Yes ? "new\r\ntext" : "kept\r\n");
    QApplication::processEvents();
  }
  // Without changes there is no question.
  nolk2::RTChild* w = textWindow("x");
  w->setTextIsChanged(false);
  prompts.clear();
  EXPECT_TRUE(w->unloadForm());
  EXPECT_TRUE(prompts.prompts.empty());
}

// A write that fails (here: the file-size limit) leaves the file on disk as it was, and the text,
// caption and changed flag in the window; the window that could not save stays open.
TEST_F(TextWindow, AFailedSaveKeepsTheFileOnDiskAndTheWindowWithItsText) {
  const std::string path = dir.file("big.txt");
  harness::writeFile(path, "small\r\n");
  auto* w = qobject_cast<nolk2::RTChild*>(nolk2::OpenRTChild(path, nullptr));
  const QString caption = w->windowTitle();
  w->RT1()->setPlainText(QString(5000, QLatin1Char('x')));

  {
    harness::FileSizeLimit small(100);
    prompts.answer(prompt::OK, path);
    w->Save();
    EXPECT_EQ(harness::readFile(path), "small\r\n");
    EXPECT_TRUE(w->textIsChanged());
    EXPECT_EQ(w->windowTitle(), caption);
    EXPECT_EQ(prompts.prompts.back().kind, prompt::Kind::Message);  // the error was shown

    prompts.answer(prompt::Yes);
    EXPECT_FALSE(w->unloadForm());
    EXPECT_EQ(harness::readFile(path), "small\r\n");
    EXPECT_EQ(w->RT1()->toPlainText().size(), 5000);
  }
  prompts.answer(prompt::Yes);
  EXPECT_TRUE(w->unloadForm());
  EXPECT_EQ(harness::readFile(path).size(), 5000u);
  EXPECT_EQ(dir.names(), std::vector<std::string>({"big.txt"}));  // no temporary file left
}

TEST_F(TextWindow, PositionTextNamesColumnLineAndSelection) {
  nolk2::RTChild* w = textWindow("abc\ndefgh\nij");
  struct Case {
    int anchor, position;
    const char* text;
  } cases[] = {
      {0, 0, "At col 0, line 1 of 3."},
      {6, 6, "At col 2, line 2 of 3."},
      {5, 11, "At col 1, line 3 of 3.  Selection: line 2 to 3, col 1 to 1."},
      {1, 3, "At col 3, line 1 of 3.  Selection: line 1 to 1, col 1 to 3."},
  };
  for (const Case& c : cases) {
    QTextCursor cursor = w->RT1()->textCursor();
    cursor.setPosition(c.anchor);
    cursor.setPosition(c.position, QTextCursor::KeepAnchor);
    w->RT1()->setTextCursor(cursor);
    EXPECT_EQ(w->positionText().toStdString(), c.text);
    EXPECT_EQ(frame->panel(4)->text().toStdString(), c.text);
  }
}

// The recode check through the owning table window's Tab control: the file is saved first, an
// error puts the caret on it (the control counts CR LF as two bytes, the editor one character) and
// the status line names it; Attach attaches and the table window's field and recode list follows.
class RecodeCheck : public Frame {
 protected:
  void SetUp() override {
    Frame::SetUp();
    mkset::Placement p = mkset::write(mkset::parse(R"set(
set RCD label "Recode test"
dat PERSON label "Persons" level 1
field AGE label "Age" start 1 len 2 key indexed
field INC label "Income" start 3 len 6 type 3 implied 2 key indexed fixed
record "12  1999"
record "40199999"
record "70500000"
)set"),
                                      setDir.str());
    set = NOLKOpen(p.setPath.c_str(), "SrFrIrArMrRr", 0, 0);
    ASSERT_NE(set, nullptr);
    setUsage = automation::registerUsage(automation::HandleKind::Set, set);
    owner = std::make_unique<nolk2::TabChild>();  // the table window that owns the recode file
    owner->Tab1()->Use(setUsage, "PERSON");
    owner->setDatUsage(owner->Tab1()->DatUsage());
  }
  void TearDown() override {
    Frame::TearDown();
    owner.reset();
    automation::unregisterUsage(setUsage);
    NOLKClose(set);
  }
  harness::TempDir setDir;
  NolkSet* set = nullptr;
  int32_t setUsage = 0;
  std::unique_ptr<nolk2::TabChild> owner;
};

TEST_F(RecodeCheck, AnErrorPutsTheCaretOnItAcrossCrLfLinesAndSuccessSaysSo) {
  const std::string path = dir.file("table.rcd");
  harness::writeFile(path, "#recode YOUNG on AGE <18;\r\n#recode OLD on AGE >=65;\r\n#recode BAD on AGE ) 3;\r\n");
  auto* w = qobject_cast<nolk2::RTChild*>(nolk2::OpenRTChild(path, owner.get()));
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->findChild<QMenu*>("mnuRecodes")->menuAction()->isVisible());
  w->RT1()->moveCursor(QTextCursor::End);
  w->RT1()->insertPlainText(" ");  // changed: the check saves first
  const int beeps = forms::beepCount();
  EXPECT_FALSE(w->CheckRecodes(true));
  EXPECT_EQ(forms::beepCount(), beeps + 1);
  EXPECT_FALSE(w->textIsChanged());
  EXPECT_EQ(harness::readFile(path).back(), ' ');
  const QString all = w->RT1()->toPlainText();
  const int caret = w->RT1()->textCursor().position();
  // The caret is where the control stopped reading: its byte offset counts two for each CR LF
  // before it. That is on the third line, just after the token it refused.
  EXPECT_EQ(caret + 2, owner->Tab1()->RecodeErrorOffset());
  EXPECT_EQ(w->RT1()->document()->findBlock(caret).blockNumber(), 2);
  const int bad = all.indexOf(QLatin1Char(')'));
  EXPECT_GT(caret, bad);
  EXPECT_LE(caret, bad + 2);
  EXPECT_EQ(frame->panel(4)->text().toStdString(),
            "Error: " + owner->Tab1()->RecodeErrorText() + ", Column " +
                std::to_string(owner->Tab1()->RecodeErrorColumn()) + " : Line 3");
  EXPECT_EQ(owner->Tab1()->RecodeDefinitionCount(), 0);

  // Mended: Check syntax succeeds without attaching; Attach attaches and closes the window unasked.
  w->RT1()->setPlainText("#recode YOUNG on AGE <18;\n#recode OLD on AGE >=65;\n");
  EXPECT_TRUE(w->CheckRecodes(true));
  EXPECT_EQ(frame->panel(4)->text().toStdString(), "Success");
  EXPECT_EQ(owner->Tab1()->RecodeDefinitionCount(), 0);
  EXPECT_EQ(harness::readFile(path), "#recode YOUNG on AGE <18;\r\n#recode OLD on AGE >=65;\r\n");
  const std::size_t keysOnly = owner->FieldsAndRecodes().size();
  prompts.clear();
  EXPECT_TRUE(w->CheckRecodes(false));
  EXPECT_TRUE(w->isUnloaded());
  EXPECT_TRUE(prompts.prompts.empty());
  EXPECT_EQ(owner->Tab1()->RecodeDefinitionCount(), 2);
  EXPECT_EQ(owner->Tab1()->RecodeFile(), path);
  ASSERT_EQ(owner->FieldsAndRecodes().size(), keysOnly + 2);
  EXPECT_EQ(owner->FieldsAndRecodes()[0], "YOUNG recode(AGE)");
  EXPECT_EQ(owner->FieldsAndRecodes()[1], "OLD recode(AGE)");
}

// INC holds cents: a code written in units with a point is the amount it states (1999.99), and the
// user is told what it was read as; a whole code is read as the records hold it, and the user is
// told what to write for the amount its digits state. An attach goes on only when the user takes
// the codes as written. The table window's own Attach of a file asks the same. Check syntax warns
// of what every code of INC is read as, and Attach asks, also for codes without a point ("500000"
// is 5000.00, "5000" would be 50.00).
TEST_F(RecodeCheck, ARealCodeWithAPointIsExplainedAndAttachedOnlyWhenTakenAsWritten) {
  const std::string inc =
      "INC has 2 implied decimals: a code without a decimal point is read as its records hold it, in units of "
      "0.01; a code with one is read as the amount it states.";
  const std::string advice = inc + "\n0 is read as 0.00.\n1999.99 is read as 1999.99 (199999 as its records hold it)."
                                   "\n500000 is read as 5000.00: for 500000.00 write 500000.00 or 50000000.";
  const std::string path = dir.file("income.rcd");
  const std::string pointed = "#recode INCG on INC :0 to 1999.99 \"Under 2,000\", >=500000 \"5,000 or more\";\r\n";
  harness::writeFile(path, pointed);
  auto* w = qobject_cast<nolk2::RTChild*>(nolk2::OpenRTChild(path, owner.get()));
  ASSERT_NE(w, nullptr);
  prompts.clear();
  EXPECT_TRUE(w->CheckRecodes(true));
  EXPECT_EQ(frame->panel(4)->text().toStdString(), "Success");
  ASSERT_EQ(prompts.prompts.size(), 1u);
  EXPECT_EQ(prompts.lastText(), advice);
  EXPECT_EQ(prompts.prompts[0].icon, prompt::Icon::Warning);
  EXPECT_EQ(prompts.prompts[0].buttons, prompt::Buttons::OK);

  prompts.clear();
  prompts.answer(prompt::No);
  EXPECT_FALSE(w->CheckRecodes(false));
  EXPECT_FALSE(w->isUnloaded());
  EXPECT_EQ(owner->Tab1()->RecodeDefinitionCount(), 0);
  ASSERT_EQ(prompts.prompts.size(), 1u);
  EXPECT_EQ(prompts.lastText(), advice + "\n\nAttach the recodes as written?");
  EXPECT_EQ(prompts.prompts[0].defaultButton, prompt::No);

  // Written as the records hold it, whole: warned of and asked all the same, for the user who meant
  // 199,999.
  w->RT1()->setPlainText("#recode INCG on INC :0 to 199999 \"Under 2,000\", >=500000 \"5,000 or more\";\n");
  const std::string whole = inc + "\n0 is read as 0.00.\n199999 is read as 1999.99: for 199999.00 write 199999.00 or "
                                  "19999900.\n500000 is read as 5000.00: for 500000.00 write 500000.00 or 50000000.";
  prompts.clear();
  EXPECT_TRUE(w->CheckRecodes(true));
  ASSERT_EQ(prompts.prompts.size(), 1u);
  EXPECT_EQ(prompts.lastText(), whole);
  EXPECT_EQ(prompts.prompts[0].icon, prompt::Icon::Warning);
  prompts.clear();
  prompts.answer(prompt::No);
  EXPECT_FALSE(w->CheckRecodes(false));
  EXPECT_EQ(prompts.lastText(), whole + "\n\nAttach the recodes as written?");
  EXPECT_EQ(owner->Tab1()->RecodeDefinitionCount(), 0);

  w->RT1()->setPlainText(QString::fromStdString(pointed).remove(QLatin1Char('\r')));
  prompts.answer(prompt::Yes);
  EXPECT_TRUE(w->CheckRecodes(false));
  EXPECT_TRUE(w->isUnloaded());
  EXPECT_EQ(owner->Tab1()->RecodeDefinitionCount(), 1);
  // The first category takes the incomes up to 1999.99: 19.99 and 1999.99.
  NolkDat* dat = automation::handleOf<NolkDat>(owner->Tab1()->DatUsage(), automation::HandleKind::Dat);
  NolkRecode* recode = NOLKRecodeFind(dat, "INCG");
  ASSERT_NE(recode, nullptr);
  ASSERT_EQ(NOLKQueryOpen(dat, NOLKRecodeIthExpression(recode, 0), 0), 1);
  EXPECT_EQ(NOLKQueryCount(dat), 2);

  prompts.clear();
  prompts.answer(prompt::OK, path);
  prompts.answer(prompt::No);
  owner->RecodesAttach();
  EXPECT_EQ(owner->Tab1()->RecodeDefinitionCount(), 0);
  ASSERT_EQ(prompts.prompts.size(), 2u);
  EXPECT_EQ(prompts.lastText(), advice + "\n\nAttach the recodes as written?");
  prompts.answer(prompt::OK, path);
  prompts.answer(prompt::Yes);
  owner->RecodesAttach();
  EXPECT_EQ(owner->Tab1()->RecodeDefinitionCount(), 1);
  EXPECT_EQ(prompts.pending(), 0u);
}

TEST_F(RecodeCheck, AssistInsertsTheRecodeAssistantsDefinitionAtTheCaret) {
  const std::string path = dir.file("assist.rcd");
  harness::writeFile(path, "\r\n");
  auto* w = qobject_cast<nolk2::RTChild*>(nolk2::OpenRTChild(path, owner.get()));
  ASSERT_NE(w, nullptr);
  w->RT1()->moveCursor(QTextCursor::Start);
  harness::ScriptedForms forms;
  forms.expect("RecodeAssistance", [](QDialog& d) {
    harness::child<QLineEdit>(&d, "Fld")->setText("AGE");
    harness::child<QLineEdit>(&d, "RecodeName")->setText("AGEG");
    harness::child<QComboBox>(&d, "Op(0)")->setCurrentText(":");
    harness::child<QLineEdit>(&d, "Code(0)")->setText("0 to 17");
    harness::click(&d, "Accept");
  });
  forms.expect("RecodeAssistance", [](QDialog& d) { d.reject(); });
  QAction* assist = w->findChild<QAction*>("mnuAssist");
  assist->trigger();
  EXPECT_EQ(nolk2::CurrentTab, owner->Tab1());
  EXPECT_EQ(w->RT1()->toPlainText(), "#recode AGEG\n   on AGE\n    :0 to 17;\n\n");
  assist->trigger();  // cancelled: nothing inserted
  EXPECT_EQ(forms.pending(), 0u);
  EXPECT_EQ(w->RT1()->toPlainText(), "#recode AGEG\n   on AGE\n    :0 to 17;\n\n");
  EXPECT_TRUE(prompts.prompts.empty());
}

}  // namespace
