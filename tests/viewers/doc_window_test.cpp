// Document windows on the test set: opening with captions and the old-manual warning, searching
// (lower-cased, through the scope dialog too), walking the found lines with the exact panels, Go
// to line, and printing the whole document, a page range or the selection to a PDF.
#include <QLineEdit>
#include <QPrinter>

#include "../controls/pdftext.h"
#include "fixture.h"

namespace {

// Fixture that opens documents as viewer windows under the base fixture's set window and prints
// them to PDF files named after a running count, so each test can read back exactly the file it
// produced.
class DocWindow : public viewfix::SetFrame {
 protected:
  // Returns null when the viewer refuses the name. A window that opens is resized and made the
  // active sub-window, and pending events are processed, so the frame's status panels describe it
  // before the test reads them.
  nolk2::LVWChild* openDoc(const std::string& name, const std::string& words = "") {
    auto* w = qobject_cast<nolk2::LVWChild*>(nolk2::OpenLVWChild(name, setWindow, words));
    if (w) {
      w->subWindow()->resize(900, 600);
      frame->area()->setActiveSubWindow(w->subWindow());
      QApplication::processEvents();
    }
    return w;
  }
  // Prints through File > Print with the printer dialog answered `answer`; the PDF's text lines.
  std::vector<std::string> print(nolk2::LVWChild* w, const std::string& range) {
    // The pre-increment names the files out1.pdf, out2.pdf and so on in call order; the print test
    // reads them back by those names.
    const std::string pdf = dir.file("out" + std::to_string(++printed) + ".pdf");
    // The printer dialog's answer is the PDF path plus a range suffix such as "|2-3" or
    // "|selection"; an empty suffix keeps the dialog's default of every page.
    prompts.answer(prompt::OK, pdf + range);
    w->PrintObject();
    return pdftext::lines(harness::readFile(pdf));
  }
  // Counts page objects by "/Type /Page" followed by a newline, carriage return, space or slash,
  // so "/Type /Pages" (the page tree) never counts, because an 's' follows. Each search resumes
  // one byte past the last hit, and a byte sequence matches at most one of the four patterns. A
  // three-page file therefore gives 3.
  static int pdfPages(const std::string& bytes) {
    int n = 0;
    for (size_t at = 0; (at = bytes.find("/Type /Page\n", at)) != std::string::npos; ++at) ++n;
    for (size_t at = 0; (at = bytes.find("/Type /Page\r", at)) != std::string::npos; ++at) ++n;
    for (size_t at = 0; (at = bytes.find("/Type /Page ", at)) != std::string::npos; ++at) ++n;
    for (size_t at = 0; (at = bytes.find("/Type /Page/", at)) != std::string::npos; ++at) ++n;
    return n;
  }
  // Number of print() calls so far; Cancel through PrintObject directly leaves it unchanged.
  int printed = 0;
};

TEST_F(DocWindow, OpensWithNumberedCaptionsAndWarnsOfTheOldManual) {
  nolk2::WindowCounter = 7;
  // An empty name yields no window and uses no window number, so the counter stays at 7.
  EXPECT_EQ(openDoc(""), nullptr);
  EXPECT_EQ(nolk2::WindowCounter, 7);
  nolk2::LVWChild* w = openDoc("GUIDE.TXT");
  ASSERT_NE(w, nullptr);
  const std::string set = setWindow->windowTitle().toStdString();
  EXPECT_EQ(w->windowTitle().toStdString(), "GUIDE.TXT, Browsing, " + set + " (7)");
  EXPECT_EQ(setWindow->LVWChildren.size(), 1u);
  EXPECT_TRUE(prompts.prompts.empty());

  nolk2::LVWChild* m = openDoc("NOLK.MAN");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->windowTitle().toStdString(), "NOLK.MAN, Browsing, " + set + " (8)");
  EXPECT_EQ(prompts.lastText(),
            "This is the DOS NOLK manual and contains incorrect information regarding the product you are using.");
  // A document the viewer refuses: its message, and no window.
  prompts.clear();
  EXPECT_EQ(openDoc("MISSING.TXT"), nullptr);
  EXPECT_EQ(prompts.lastText(), "Unable to open Doc.");
  // The two windows took the numbers 7 and 8; the refused document leaves the counter at 9.
  EXPECT_EQ(nolk2::WindowCounter, 9);
}

TEST_F(DocWindow, SearchLowerCasesTheWordsAndWalksTheFoundLines) {
  nolk2::LVWChild* w = openDoc("GUIDE.TXT", "INCOME");
  ASSERT_NE(w, nullptr);
  controls::LvwCtrl* v = w->Lvw1();
  EXPECT_EQ(v->SearchString(), "income");
  const int first = v->FirstFoundLine(), last = v->LastFoundLine();
  EXPECT_EQ(v->Found(), 3);
  w->SearchFirst();
  EXPECT_EQ(v->Line(), first == 1 ? 1 : first - 1);
  EXPECT_EQ(frame->panel(1)->text().toStdString(), "income:1 of 3");
  w->SearchNext();
  EXPECT_EQ(frame->panel(1)->text().toStdString(), "income:2 of 3");
  w->SearchNext();
  EXPECT_EQ(frame->panel(1)->text().toStdString(), "income:3 of 3");
  EXPECT_EQ(v->Line(), last - 1);
  w->SearchNext();
  // Moving past the third hit reports "After last." instead of wrapping; moving back from the
  // first reports "Before first."
  EXPECT_EQ(frame->panel(1)->text().toStdString(), "After last.");
  w->SearchFirst();
  w->SearchPrev();
  EXPECT_EQ(frame->panel(1)->text().toStdString(), "Before first.");
  // A hit on line 1 puts line 1 at the top.
  w->SearchDocument("Survey");
  EXPECT_EQ(v->FirstFoundLine(), 1);
  EXPECT_EQ(v->Line(), 1);
  EXPECT_EQ(frame->panel(1)->text().toStdString(), "survey:1 of 1");

  w->SearchDocument("ZEBRA");
  // A miss shows a message with the lower-cased word and sets the panel to "word:None".
  EXPECT_EQ(prompts.lastText(), "\"zebra\" was not found.");
  EXPECT_EQ(frame->panel(1)->text().toStdString(), "zebra:None");

  // The status of the viewer when it gets the focus.
  v->setLine(2);
  v->setFocus();
  QApplication::processEvents();
  // Taking the focus away and back triggers a fresh focus-in, which writes the line and column to
  // panel 2 and the document's first line to panel 4.
  w->Lvw1()->clearFocus();
  w->Lvw1()->setFocus();
  EXPECT_EQ(frame->panel(2)->text().toStdString(), "ln:2 of " + std::to_string(v->Lines()) + ", col:1 ");
  EXPECT_EQ(frame->panel(4)->text().toStdString(), "Survey guide ");
}

TEST_F(DocWindow, TheScopeDialogSearchesTheDocumentOrNothing) {
  nolk2::LVWChild* w = openDoc("GUIDE.TXT");
  harness::ScriptedForms forms;
  forms.expect("DocSrch", [](QDialog& d) {
    harness::child<QLineEdit>(&d, "Text1")->setText("Regions");
    harness::click(&d, "SearchButton");
  });
  // The dialog's Search button applies the typed text, lower-cased; Cancel leaves the held string
  // unchanged.
  w->Search();
  EXPECT_EQ(w->Lvw1()->SearchString(), "regions");
  EXPECT_EQ(frame->panel(1)->text().toStdString(), "regions:1 of 1");
  forms.expect("DocSrch", [](QDialog& d) {
    // Seeded with the search text held.
    EXPECT_EQ(harness::child<QLineEdit>(&d, "Text1")->text().toStdString(), "Regions");
    harness::child<QLineEdit>(&d, "Text1")->setText("weights");
    harness::click(&d, "Cancel");
  });
  w->Search();
  EXPECT_EQ(w->Lvw1()->SearchString(), "regions");
  EXPECT_EQ(forms.pending(), 0u);
}

TEST_F(DocWindow, GoToLineAsksAgainUntilTheNumberFits) {
  nolk2::LVWChild* w = openDoc("GUIDE.TXT");
  const int lines = w->Lvw1()->Lines();
  // Answers are used in order: a number past the last line draws a message, "0" draws "Bad line
  // number", and "4" is accepted, so the input and message prompts alternate for five prompts in
  // all.
  prompts.answer(prompt::OK, std::to_string(lines + 1));
  prompts.answer(prompt::OK);
  prompts.answer(prompt::OK, "0");
  prompts.answer(prompt::OK);
  prompts.answer(prompt::OK, "4");
  w->GoToLine();
  EXPECT_EQ(w->Lvw1()->Line(), 4);
  ASSERT_EQ(prompts.prompts.size(), 5u);
  EXPECT_EQ(prompts.prompts[1].text, "Number must be less than or equal to " + std::to_string(lines) + ".");
  EXPECT_EQ(prompts.prompts[3].text, "Bad line number");
}

TEST_F(DocWindow, PrintsTheChosenPagesOrTheSelectionToPdf) {
  nolk2::LVWChild* w = openDoc("GUIDE.TXT");
  ASSERT_EQ(w->Lvw1()->Pages(), 3);
  // Every page by default; the dialog offered pages 1 to 3 and no selection.
  std::vector<std::string> all = print(w, "");
  const prompt::Prompt& dialog = prompts.prompts.back();
  EXPECT_EQ(dialog.kind, prompt::Kind::Printer);
  // The last of the five fields turns to 1 once a selection exists, as the selection print shows.
  EXPECT_EQ(dialog.initial, "1 3 1 3 0");
  EXPECT_EQ(all, (std::vector<std::string>{"Survey guide", "Income is asked of every person", "Age in years",
                                           "Households", "Regions of the country", "INCOME of the household",
                                           "Weights", "The last page", "income again"}));
  EXPECT_EQ(pdfPages(harness::readFile(dir.file("out1.pdf"))), 3);

  EXPECT_EQ(print(w, "|2-3"), (std::vector<std::string>{"Households", "Regions of the country",
                                                         "INCOME of the household", "Weights", "The last page",
                                                         "income again"}));
  EXPECT_EQ(pdfPages(harness::readFile(dir.file("out2.pdf"))), 2);

  // A selection of two lines is offered and printed.
  w->Lvw1()->setSelTop(5);
  w->Lvw1()->setSelBottom(6);
  w->Lvw1()->setSelLeft(1);
  w->Lvw1()->setSelRight(200);
  std::vector<std::string> selected = print(w, "|selection");
  EXPECT_EQ(prompts.prompts.back().initial, "1 3 1 3 1");
  EXPECT_EQ(selected.size(), 2u);

  // Cancel prints nothing.
  prompts.answer(prompt::Cancel);
  w->PrintObject();
  EXPECT_FALSE(std::filesystem::exists(dir.file("out4.pdf")));

  // A one-page document prints whole.
  nolk2::LVWChild* s = openDoc("SHORT.TXT");
  EXPECT_EQ(print(s, ""), (std::vector<std::string>{"One page only", "with two lines"}));
}

}  // namespace
