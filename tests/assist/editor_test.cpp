// The record-expression editor: the preset text, Assist, Select and Cancel, and query files
// (.brx) saved and loaded byte for byte with CR LF.
#include <QPlainTextEdit>
#include <QTest>

#include <filesystem>

#include "fixture.h"

namespace {

using assistfix::AssistTest;

// Shared helpers for the editor tests: run scripts the BldQuery dialog and returns what BuildQuery
// gives back, so each test only writes the step that drives the dialog.
class Editor : public AssistTest {
 protected:
  // Lets more add the nested forms that step opens, such as assistants. A pending() of zero
  // afterwards proves every scripted form was shown, so a test whose step never opens an expected
  // assistant fails here.
  std::string run(const std::string& selection, const std::string& title,
                  harness::ScriptedForms::Step step,
                  const std::function<void(harness::ScriptedForms&)>& more = {}) {
    harness::ScriptedForms forms;
    forms.expect("BldQuery", std::move(step));
    if (more) more(forms);
    std::string text = usage.BuildQuery(datUsage(), fields, selection, false, title, 3, "");
    EXPECT_EQ(forms.pending(), 0u);
    return text;
  }
  static QPlainTextEdit* text1(QDialog& d) { return harness::child<QPlainTextEdit>(&d, "Text1"); }
  // Answers the next file dialog with `path`.
  void answerFile(const std::string& path) { prompts.answer(prompt::OK, path); }
};

// Enter in the text presses Select, as in any dialog; Shift+Enter and Ctrl+Enter begin a new line.
TEST_F(Editor, EnterSelectsAndShiftOrCtrlEnterBeginsANewLine) {
  std::string text = run("", "", [&](QDialog& d) {
    QPlainTextEdit* box = text1(d);
    box->setFocus();
    QTest::keyClicks(box, "SEX=1");
    QTest::keyClick(box, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(box, "and AGE<18");
    QTest::keyClick(box, Qt::Key_Enter, Qt::ControlModifier);
    // Both modified keys put a bare LF in the box; the conversion to CR LF shows only in the text
    // BuildQuery returns.
    EXPECT_EQ(box->toPlainText(), "SEX=1\nand AGE<18\n");
    // Still open, so neither modified key pressed Select.
    EXPECT_TRUE(d.isVisible());
    // Plain Return presses Select and closes the dialog, which ends the step.
    QTest::keyClick(box, Qt::Key_Return);
  });
  EXPECT_EQ(text, "SEX=1\r\nand AGE<18\r\n");
}

TEST_F(Editor, SaveAndLoadQueryFilesByteForByte) {
  harness::TempDir dir;
  const std::string one = dir.file("one.brx"), two = dir.file("two.brx"), none = dir.file("empty.brx");
  harness::writeFile(two, "SEX=1 and\nAGE<18\r\n");
  harness::writeFile(none, "");
  std::string text = run("A=1", "", [&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Selecting records.");
    // Each answer is queued for the next file dialog, so it must come before the click that opens
    // that dialog.
    answerFile(one);
    harness::click(&d, "Save");
    EXPECT_EQ(harness::readFile(one), "A=1");  // three bytes, no line end
    answerFile(one);
    harness::click(&d, "Load");
    // Loading the saved file back adds a trailing line end that the three saved bytes lacked.
    EXPECT_EQ(text1(d)->toPlainText(), "A=1\n");
    answerFile(two);
    harness::click(&d, "Load");
    answerFile(one);
    // Answers are taken in order. The file dialog takes the path, then the overwrite question,
    // asked because one.brx exists from the first save, takes OK.
    prompts.answer(prompt::OK);  // overwrite the existing file
    harness::click(&d, "Save");
    // The lone LF read from two.brx is written back as CR LF, and its existing CR LF is not
    // doubled.
    EXPECT_EQ(harness::readFile(one), "SEX=1 and\r\nAGE<18\r\n");
    answerFile(none);
    harness::click(&d, "Load");
    // An empty file replaces the text with nothing rather than being refused.
    EXPECT_EQ(text1(d)->toPlainText(), "");
    answerFile(two);
    harness::click(&d, "Load");
    harness::click(&d, "SelectButton");
  });
  EXPECT_EQ(text, "SEX=1 and\r\nAGE<18\r\n");  // as it stands, line ends included
  EXPECT_EQ(prompts.pending(), 0u);
  // Only file dialogs are collected, not the overwrite question, so six captions match the six
  // Save and Load clicks in their order.
  std::vector<std::string> kinds;
  for (const prompt::Prompt& p : prompts.prompts)
    if (p.kind == prompt::Kind::FileOpen || p.kind == prompt::Kind::FileSave) {
      EXPECT_EQ(p.filter, "Boolean record expression files (*.brx)|*.brx");
      kinds.push_back(p.caption.value_or(""));
    }
  EXPECT_EQ(kinds, (std::vector<std::string>{"Saving a record expression.", "Loading a record expression.",
                                             "Loading a record expression.", "Saving a record expression.",
                                             "Loading a record expression.", "Loading a record expression."}));
}

TEST_F(Editor, EmptyEditorSavesAnEmptyFileAndCancelledPickersChangeNothing) {
  harness::TempDir dir;
  const std::string path = dir.file("q.brx");
  std::string text = run("", "Title", [&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Title");
    answerFile(path);
    harness::click(&d, "Save");
    // Saving an empty editor still creates the file, with zero bytes.
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(harness::readFile(path), "");
    text1(d)->setPlainText("B=2");
    // A cancelled open picker loads nothing, so the text typed just before stays.
    prompts.answer(prompt::Cancel, "");
    harness::click(&d, "Load");
    EXPECT_EQ(text1(d)->toPlainText(), "B=2");
    // Escape cancels, so BuildQuery returns an empty string although the box held B=2.
    harness::key(&d, Qt::Key_Escape);
  });
  EXPECT_EQ(text, "");
}

// A file that vanished between choosing and reading: the text stays and the user is told.
TEST_F(Editor, AnUnreadableFileKeepsTheText) {
  harness::TempDir dir;
  std::string text = run("A=1", "", [&](QDialog& d) {
    // The path lies in the temporary directory, but no file was ever written there.
    answerFile(dir.file("gone.brx"));
    harness::click(&d, "Load");
    EXPECT_EQ(text1(d)->toPlainText(), "A=1");
    harness::click(&d, "SelectButton");
  });
  EXPECT_EQ(text, "A=1");
  bool told = false;
  // Any Message prompt counts as telling the user; its wording is not checked.
  for (const prompt::Prompt& p : prompts.prompts) told |= p.kind == prompt::Kind::Message;
  EXPECT_TRUE(told);
}

TEST_F(Editor, PresetTextIsSelectedAndAssistAddsWithAnd) {
  std::string assistantCaption = "x";
  std::string text = run(
      "AGE=12 or\r\nSEX=2", "",
      [&](QDialog& d) {
        // The preset arrives selected from start to end, so typing would replace it.
        QTextCursor cursor = text1(d)->textCursor();
        EXPECT_EQ(cursor.selectionStart(), 0);
        EXPECT_EQ(cursor.selectionEnd(), text1(d)->toPlainText().size());
        harness::click(&d, "Assist");  // cancelled: nothing changes
        // The preset's CR LF is shown in the box as a bare LF.
        EXPECT_EQ(text1(d)->toPlainText(), "AGE=12 or\nSEX=2");
        // The double-click opens the assistant a second time, which the second QueryAssistance
        // step answers.
        QTest::mouseDClick(text1(d)->viewport(), Qt::LeftButton);
        harness::click(&d, "SelectButton");
      },
      [&](harness::ScriptedForms& forms) {
        forms.expect("QueryAssistance", [&](QDialog& a) {
          assistantCaption = a.windowTitle().toStdString();
          harness::click(&a, "Cancel");
        });
        forms.expect("QueryAssistance", [&](QDialog& a) {
          assistfix::setBox(&a, "Fld(0)", "AGE");
          assistfix::setBox(&a, "Code(0)", "10");
          harness::click(&a, "Accept");
        });
      });
  EXPECT_EQ(assistantCaption, "");  // the editor's empty Title, not its caption
  // The preset, which holds an or, is wrapped in parentheses before the row is joined with and;
  // its line end stays inside as CR LF.
  EXPECT_EQ(text, "(AGE=12 or\r\nSEX=2) and AGE=10");
  // Only the person aged 10, a woman of weight 2.5, meets (AGE=12 or SEX=2) and AGE=10; the one
  // aged 12 is a man.
  EXPECT_EQ(engineCount(text), 2.5);

  std::string plain = run("SEX=2", "", [&](QDialog& d) { harness::click(&d, "Assist"); harness::click(&d, "SelectButton"); },
                          [](harness::ScriptedForms& forms) {
                            forms.expect("QueryAssistance", [](QDialog& a) {
                              assistfix::setBox(&a, "Fld(0)", "AGE");
                              assistfix::setBox(&a, "Code(0)", "10");
                              harness::click(&a, "Accept");
                            });
                          });
  // A single comparison is joined without parentheses.
  EXPECT_EQ(plain, "SEX=2 and AGE=10");
}

}  // namespace
