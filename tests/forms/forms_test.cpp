// The forms layer: scripted flows through nested modal dialogs, the prompts that go through the
// prompt sink, the Qt boxes of a windowed program answering busy while they are open, and the
// small helpers every form uses.
#include <gtest/gtest-spi.h>

#include <QApplication>
#include <QToolTip>
#include <QHelpEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "automation.h"
#include "forms_harness.h"

namespace {

using harness::ScriptedForms;
using harness::ScriptedSink;

// A dialog that asks for a code; OK accepts it.
class CodeDialog : public QDialog {
 public:
  CodeDialog() {
    setObjectName("Inner");
    auto* layout = new QVBoxLayout(this);
    code = new QLineEdit(this);
    code->setObjectName("Code");
    layout->addWidget(code);
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("OK");
    layout->addWidget(ok);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  }
  QLineEdit* code;
};

// A dialog whose "Open" button runs the code dialog modally and shows what came back.
class OuterDialog : public QDialog {
 public:
  OuterDialog() {
    setObjectName("Outer");
    auto* layout = new QVBoxLayout(this);
    result = new QLabel(this);
    result->setObjectName("Result");
    layout->addWidget(result);
    auto* open = new QPushButton("Open", this);
    open->setObjectName("Open");
    layout->addWidget(open);
    auto* close = new QPushButton("Close", this);
    close->setObjectName("Close");
    layout->addWidget(close);
    connect(open, &QPushButton::clicked, this, [this] {
      CodeDialog inner;
      int r = forms::runModal(inner);
      result->setText(r == QDialog::Accepted ? inner.code->text() : QString("cancelled"));
    });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
  }
  QLabel* result;
};

TEST(ScriptedForms, RunsANestedDialogInsideTheStepOfItsParentAndAnswersBusyMeanwhile) {
  ScriptedForms script;
  bool busyInside = false;
  script
      .expect("Outer",
              [&](QDialog& d) {
                busyInside = automation::busy();
                harness::click(&d, "Open");
                EXPECT_EQ(harness::child<QLabel>(&d, "Result")->text(), "AGE");
                harness::click(&d, "Open");
                EXPECT_EQ(harness::child<QLabel>(&d, "Result")->text(), "cancelled");
                harness::click(&d, "Close");
              })
      .expect("Inner",
              [](QDialog& d) {
                harness::type(harness::child<QLineEdit>(&d, "Code"), "AGE");
                harness::click(&d, "OK");
              })
      .expect("Inner", [](QDialog& d) { harness::key(&d, Qt::Key_Escape); });
  OuterDialog outer;
  EXPECT_EQ(forms::runModal(outer), QDialog::Accepted);
  EXPECT_TRUE(busyInside);
  EXPECT_FALSE(automation::busy());
  EXPECT_EQ(script.shown, (std::vector<std::string>{"Outer", "Inner", "Inner"}));
}

TEST(ScriptedForms, EveryDepartureFromTheScriptFailsTheTestWithoutWaiting) {
  // A form nobody expected is refused unseen.
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedForms script;
        CodeDialog d;
        EXPECT_EQ(forms::runModal(d), QDialog::Rejected);
      },
      "unexpected form Inner (none expected)");
  // Another form than the one expected: refused, and the expected one still comes later.
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedForms script;
        script.expect("Outer", [](QDialog& d) { d.accept(); });
        CodeDialog d;
        EXPECT_EQ(forms::runModal(d), QDialog::Rejected);
        OuterDialog o;
        EXPECT_EQ(forms::runModal(o), QDialog::Accepted);
      },
      "unexpected form Inner, expected Outer");
  // A step that leaves its form open: the form is closed as cancelled.
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedForms script;
        script.expect("Inner", [](QDialog&) {});
        CodeDialog d;
        EXPECT_EQ(forms::runModal(d), QDialog::Rejected);
        EXPECT_FALSE(d.isVisible());
      },
      "form Inner was still open after its step");
  // A form expected that never came.
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedForms script;
        script.expect("Outer", nullptr);
      },
      "1 expected form(s) never shown; the first was Outer");
}

TEST(ScriptedForms, OutsideAScriptAFormFailsTheTestInsteadOfWaiting) {
  harness::qtApp();
  EXPECT_NONFATAL_FAILURE(
      {
        CodeDialog d;
        EXPECT_EQ(forms::runModal(d), QDialog::Rejected);
      },
      "form Inner shown with no script of forms");
}

TEST(ScriptedForms, APromptTheScriptDidNotExpectFailsTheTestAndIsCancelled) {
  std::optional<std::string> answer = "untouched";
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedSink prompts;
        ScriptedForms script;
        script.expect("Inner", [&](QDialog& d) {
          answer = forms::InputBox("Search for:", "Search");
          d.accept();
        });
        CodeDialog d;
        forms::runModal(d);
      },
      "unscripted prompt: Search for:");
  EXPECT_FALSE(answer.has_value());
}

TEST(Prompts, InputBoxFileDialogsAndFontGoThroughTheSinkWithTheirKinds) {
  harness::qtApp();
  ScriptedSink prompts;
  prompts.answer(prompt::OK, "age sex").answer(prompt::Cancel).answer(prompt::OK, "/tmp/x.txt")
      .answer(prompt::Cancel).answer(prompt::OK, "/tmp/d").answer(prompt::OK, "Serif,13,-1,5,700,0,0,0,0,0");
  EXPECT_EQ(forms::InputBox("Search for:", "Search", "age"), std::optional<std::string>("age sex"));
  EXPECT_EQ(forms::InputBox("Search for:", "Search"), std::nullopt);
  EXPECT_EQ(forms::OpenFileName("Open", "Text (*.txt)|*.txt", "a.txt", "/tmp"), "/tmp/x.txt");
  EXPECT_EQ(forms::SaveFileName("Save", "Text (*.txt)|*.txt"), "");
  EXPECT_EQ(forms::FolderName("Folder"), "/tmp/d");
  auto font = forms::ChooseFont(QFont("Sans", 10));
  ASSERT_TRUE(font.has_value());
  EXPECT_EQ(font->family(), "Serif");
  EXPECT_EQ(font->pointSize(), 13);
  EXPECT_TRUE(font->bold());

  ASSERT_EQ(prompts.prompts.size(), 6u);
  const auto& input = prompts.prompts[0];
  EXPECT_EQ(input.kind, prompt::Kind::Input);
  EXPECT_EQ(input.caption, std::optional<std::string>("Search"));
  EXPECT_EQ(input.initial, "age");
  const auto& open = prompts.prompts[2];
  EXPECT_EQ(open.kind, prompt::Kind::FileOpen);
  EXPECT_EQ(open.filter, "Text (*.txt)|*.txt");
  EXPECT_EQ(open.initial, "a.txt");
  EXPECT_EQ(open.directory, "/tmp");
  EXPECT_EQ(prompts.prompts[3].kind, prompt::Kind::FileSave);
  EXPECT_EQ(prompts.prompts[4].kind, prompt::Kind::Folder);
  EXPECT_EQ(prompts.prompts[5].kind, prompt::Kind::Font);
  EXPECT_EQ(QFont().fromString(QString::fromStdString(prompts.prompts[5].initial)), true);
}

TEST(Prompts, APrinterChosenAsAPdfFileReceivesWhatIsPrinted) {
  harness::qtApp();
  harness::TempDir dir;
  std::string pdf = dir.file("out.pdf");
  ScriptedSink prompts;
  prompts.answer(prompt::Cancel).answer(prompt::OK, pdf);
  EXPECT_FALSE(forms::ChoosePrinter("Print"));
  ASSERT_TRUE(forms::ChoosePrinter("Print"));
  EXPECT_EQ(prompts.prompts[1].kind, prompt::Kind::Printer);
  {
    QPainter painter(&forms::printer());
    ASSERT_TRUE(painter.isActive());
    painter.drawText(100, 100, "AGE by SEX");
  }
  EXPECT_EQ(harness::readFile(pdf).substr(0, 5), "%PDF-");
}

// The Qt sink of a windowed program: a real box, open until the user answers. A timer plays the
// user: it looks at the box while it is open and presses a button.
TEST(QtSink, ShowsABoxThatAnswersBusyWhileOpenAndReturnsTheButton) {
  harness::qtApp();
  prompt::Sink* before = prompt::sink();
  EXPECT_TRUE(forms::installMessageSink());
  EXPECT_FALSE(forms::installMessageSink());
  bool busyWhileOpen = false;
  QString textSeen, titleSeen;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    busyWhileOpen = automation::busy();
    textSeen = box->text();
    titleSeen = box->windowTitle();
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
    box->button(QMessageBox::Yes)->click();
  });
  int answer = prompt::message("Replace caf\xE9?", prompt::Icon::Question, prompt::Buttons::YesNo,
                               std::string("out.txt exists."), prompt::No);
  prompt::setSink(before);
  EXPECT_EQ(answer, prompt::Yes);
  EXPECT_TRUE(busyWhileOpen);
  EXPECT_FALSE(automation::busy());
  EXPECT_EQ(textSeen, QString::fromUtf8("Replace café?"));  // Windows-1252 text
  EXPECT_EQ(titleSeen, "out.txt exists.");
}

// A save dialog asks before an existing file is chosen unless its caller asks its own question,
// so no one is asked twice whether a file may be replaced.
TEST(QtSink, ASaveDialogConfirmsAnOverwriteOnlyWhenItsCallerDoesNot) {
  harness::qtApp();
  harness::TempDir dir;
  const std::string existing = dir.file("old.txt");
  harness::writeFile(existing, "keep me");
  prompt::Sink* before = prompt::sink();
  forms::installMessageSink();
  for (bool confirm : {true, false}) {
    bool asks = !confirm;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      asks = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
      dialog->reject();
    });
    EXPECT_EQ(forms::SaveFileName("Save", "Text (*.txt)|*.txt", existing, {}, confirm), "");
    EXPECT_EQ(asks, confirm);
  }
  prompt::setSink(before);
  EXPECT_EQ(harness::readFile(existing), "keep me");
}

// Many boxes carry their message in the caption ("1 table has been created." over "Open this
// table?"). A box is wide enough for the window manager to show its whole caption: drawn bold, with
// the program's name that Qt adds on X11, beside the title bar's icon and buttons. A caption wider
// than the screen leaves the box as wide as the screen and is also at the head of the text.
TEST(QtSink, ABoxShowsItsWholeCaptionUpToTheScreensWidth) {
  harness::qtApp();
  prompt::Sink* before = prompt::sink();
  forms::installMessageSink();
  const QString program = QGuiApplication::applicationDisplayName();
  QGuiApplication::setApplicationDisplayName("NOLK");
  QString huge;
  while (huge.size() < 400) huge += "every word of a caption that no screen is wide enough for ";
  struct Case {
    QString caption, text;
    bool captionInText;
  } cases[] = {
      {"1 table has been created.", "Open this table?", false},
      {"/home/ann/income bands.rcd must be released to create a new recode file.", "Release it?", false},
      {"Short", "A question much longer than its caption, which decides the width of its box.", false},
      {huge, "Release it?", true},
  };
  QFont bold = QApplication::font("QMdiSubWindowTitleBar");
  bold.setBold(true);
  const QFontMetrics titleBar(bold);
  // The boxes belong to a window, and stay centred over it however much they widen.
  QWidget window;
  window.setGeometry(100, 80, 500, 400);
  window.show();
  window.activateWindow();
  QApplication::processEvents();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption.left(40).toStdString());
    int width = 0, screen = 0;
    QString text;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      width = box->width();
      screen = box->screen()->availableGeometry().width();
      text = box->text();
      const QRect room = box->screen()->availableGeometry();
      EXPECT_TRUE(room.contains(box->frameGeometry().topLeft())) << box->x() << "," << box->y();
      if (box->width() < screen) {
        const QWidget* over = box->parentWidget() ? box->parentWidget()->window() : nullptr;
        const QPoint centre = over ? over->geometry().center() : room.center();
        EXPECT_LE(std::abs(box->geometry().center().x() - centre.x()), 8)
            << "box at " << box->x() << " width " << box->width() << ", over a centre at " << centre.x();
      }
      EXPECT_EQ(box->windowTitle(), c.caption);
      EXPECT_GE(box->height(), box->minimumSizeHint().height());
      box->button(QMessageBox::No)->click();
    });
    prompt::message(c.text.toStdString(), prompt::Icon::Question, prompt::Buttons::YesNo, c.caption.toStdString(),
                    prompt::Yes);
    const int shown = titleBar.horizontalAdvance(c.caption + QStringLiteral(" \u2014 NOLK"));
    if (c.captionInText) {
      EXPECT_EQ(width, screen);
      EXPECT_EQ(text.toStdString(), (c.caption + "\n\n" + c.text).toStdString());
    } else {
      EXPECT_GE(width, shown + 4 * titleBar.height()) << "caption " << shown << " px";
      EXPECT_EQ(text.toStdString(), c.text.toStdString());
    }
  }
  QGuiApplication::setApplicationDisplayName(program);
  prompt::setSink(before);
}

// A window manager answers a box's sizes late: a size from before the box was laid out may reach
// it after it is shown. The box keeps the width its text needs and its caption's, whatever width
// such an answer leaves for a moment: its text is never cut to the caption's width.
TEST(QtSink, ALateSizeFromTheWindowSystemNeverCutsABoxsText) {
  harness::qtApp();
  prompt::Sink* before = prompt::sink();
  forms::installMessageSink();
  const std::string text = "A string to search for must be specified. Do you wish to quit Replace?";
  QSize shown, after;
  bool textWhole = false, titleWhole = false;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    QApplication::processEvents();
    shown = box->size();
    // The stale answer, and the layout pass that follows it.
    box->windowHandle()->resize(100, box->height());
    QApplication::processEvents();
    QCoreApplication::postEvent(box, new QEvent(QEvent::LayoutRequest));
    QApplication::processEvents();
    after = box->size();
    auto* label = box->findChild<QLabel*>("qt_msgbox_label");
    ASSERT_NE(label, nullptr);
    textWhole = label->geometry().right() < box->width() &&
                (label->wordWrap() ? label->height() >= label->heightForWidth(label->width())
                                   : label->width() >= label->sizeHint().width());
    titleWhole = box->width() >= std::min(forms::titleBarWidth(box->windowTitle()),
                                          box->screen()->availableGeometry().width());
    box->button(QMessageBox::No)->click();
  });
  prompt::message(text, prompt::Icon::Question, prompt::Buttons::YesNo, std::string("Replacing text."), prompt::Yes);
  prompt::setSink(before);
  EXPECT_TRUE(textWhole) << "shown " << shown.width() << "x" << shown.height() << ", then " << after.width() << "x"
                         << after.height();
  EXPECT_TRUE(titleWhole);
  EXPECT_EQ(after, shown);
}

// The production runner: exec() of nested dialogs, driven by timers as a user would.
TEST(ModalRunner, ExecRunsNestedDialogsModallyAndBusy) {
  harness::RealModalDialogs real;
  std::vector<bool> busySeen;
  std::function<void()> act = [&] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w) {
      QTimer::singleShot(10, act);
      return;
    }
    busySeen.push_back(automation::busy());
    if (w->objectName() == "Outer" && busySeen.size() == 1) {
      QTimer::singleShot(0, act);  // acts in the nested dialog once it is open
      harness::click(w, "Open");
    } else if (w->objectName() == "Inner") {
      harness::child<QLineEdit>(w, "Code")->setText("SEX");
      harness::click(w, "OK");
      QTimer::singleShot(0, act);
    } else {
      harness::click(w, "Close");
    }
  };
  QTimer::singleShot(0, act);
  OuterDialog outer;
  EXPECT_EQ(forms::runModal(outer), QDialog::Accepted);
  EXPECT_EQ(outer.result->text(), "SEX");
  EXPECT_EQ(busySeen, (std::vector<bool>{true, true, true}));
}

TEST(Text, Cp1252RoundTripsEveryByteAndMapsItsOwnCharacters) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  EXPECT_EQ(forms::toCp1252(forms::fromCp1252(all)), all);
  struct Case {
    const char* bytes;
    const char* utf8;
  } cases[] = {{"\x80", "€"}, {"\x93x\x94", "“x”"}, {"\xE9t\xE9", "été"}, {"\x9F", "Ÿ"}, {"plain", "plain"}};
  for (const auto& c : cases) {
    EXPECT_EQ(forms::fromCp1252(c.bytes), QString::fromUtf8(c.utf8)) << c.utf8;
    EXPECT_EQ(forms::toCp1252(QString::fromUtf8(c.utf8)), c.bytes) << c.utf8;
  }
  EXPECT_EQ(forms::toCp1252(QString::fromUtf8("Ω≈")), "??");
}

TEST(Text, TwipsControlArraysAndFilters) {
  EXPECT_EQ(forms::pixels(4680), 312);
  EXPECT_EQ(forms::pixels(375), 25);
  EXPECT_EQ(forms::pixels(7), 0);
  EXPECT_EQ(forms::pixels(8), 1);
  EXPECT_EQ(forms::pixels(-120), -8);
  EXPECT_EQ(forms::twips(656), 9840);

  QObject o;
  forms::setArrayName(&o, u"Fld", 3);
  EXPECT_EQ(o.objectName(), "Fld(3)");
  EXPECT_EQ(forms::arrayIndex(&o), 3);
  EXPECT_EQ(forms::arrayBase(&o), "Fld");
  o.setObjectName("Total");
  EXPECT_EQ(forms::arrayIndex(&o), -1);
  EXPECT_EQ(forms::arrayBase(&o), "Total");
  o.setObjectName("Op(x)");
  EXPECT_EQ(forms::arrayIndex(&o), -1);

  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Query files (*.brx)|*.brx|All files (*.*)|*.*", "Query files (*.brx);;All files (*.*)"},
      {"Text|*.txt;*.lst", "Text (*.txt *.lst)"},
      {"", ""},
      {"Dangling|", "Dangling ()"},
  };
  for (const auto& c : cases) EXPECT_EQ(forms::qtFilter(c.in), c.out) << c.in;
}

TEST(Help, ShowsThePageOfAContextWhenTheFileExistsAndNothingOtherwise) {
  harness::qtApp();
  harness::TempDir dir;
  EXPECT_FALSE(forms::ShowHelp(dir.file("missing.html"), 4));
  EXPECT_EQ(harness::topLevel("Help"), nullptr);
  EXPECT_FALSE(forms::ShowHelp("", 4));

  harness::writeFile(dir.file("nolk.html"), "<html><body><a name=\"4\">Select fields</a></body></html>");
  ASSERT_TRUE(forms::ShowHelp(dir.file("nolk.html"), 4));
  QWidget* help = harness::topLevel("Help");
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  auto* page = harness::child<QTextBrowser>(help, "Page");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->source().fragment(), "4");
  EXPECT_TRUE(page->toPlainText().contains("Select fields"));
  help->close();
}

// A help file of three pages: contents (0), Find (10) and Replace (20), the contents linking to Replace.
const char kHelpPages[] =
    "<html><body><a name=\"0\"></a><h2>Contents</h2><p><a href=\"#20\">Replace</a></p>"
    "<a name=\"10\"></a><h2>Find text</h2><p>Type the text and press Find next.</p>"
    "<a name=\"20\"></a><h2>Replace text</h2><!-- index: substituting words --><p>Replace all replaces the text "
    "found.</p>"
    "</body></html>";

// A help file is cut into pages at its anchors: a context shows its own page only, an unknown one
// the contents, links go from page to page, and a search finds the pages holding every word.
TEST(Help, PagesAreCutAtTheirAnchorsAndFoundByTheirWords) {
  harness::qtApp();
  harness::TempDir dir;
  const std::string file = dir.file("help.hlp");
  harness::writeFile(file, kHelpPages);
  ASSERT_TRUE(forms::ShowHelp(file, 10));
  QWidget* help = harness::topLevel("Help");
  ASSERT_NE(help, nullptr);
  auto* page = harness::child<QTextBrowser>(help, "Page");
  EXPECT_TRUE(page->toPlainText().contains("Find next"));
  EXPECT_FALSE(page->toPlainText().contains("Replace all"));
  EXPECT_EQ(forms::helpPageTitle(file, 20), "Replace text");
  EXPECT_EQ(forms::helpPageTitle(file, 30), "");

  ASSERT_TRUE(forms::ShowHelp(file, 30));  // no such page: the contents
  EXPECT_TRUE(page->toPlainText().startsWith("Contents"));
  emit page->anchorClicked(QUrl("#20"));
  EXPECT_TRUE(page->toPlainText().startsWith("Replace text"));
  EXPECT_EQ(page->source().fragment(), "20");

  struct Case {
    const char* words;
    int found;
    const char* shows;  // how the page shown starts
  } cases[] = {
      {"replace all", 1, "Replace text"},
      {"REPL", 1, "Replace text"},  // a word's beginning, any case
      {"text", 2, "Search: text"},  // both pages, listed; the contents are not searched
      {"find replace", 0, "Search: find replace"},
      {"place", 0, "Search: place"},  // not the beginning of a word
      // The words a user types: small words of a question left out, a longer form of a word of
      // the page, the words a page is indexed by (which it does not show).
      {"how do I replace all", 1, "Replace text"},
      {"replacing", 1, "Replace text"},
      {"texts", 2, "Search: texts"},
      {"substituting", 1, "Replace text"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(forms::SearchHelp(file, c.words), c.found) << c.words;
    EXPECT_TRUE(page->toPlainText().startsWith(c.shows)) << c.words << ": " << page->toPlainText().toStdString();
  }
  // A list of pages found links to each of them.
  forms::SearchHelp(file, "text");
  EXPECT_TRUE(page->toHtml().contains("href=\"#10\"")) << page->toHtml().toStdString();
  EXPECT_TRUE(page->toHtml().contains("href=\"#20\""));
  // The window's own search box and contents button.
  harness::child<QLineEdit>(help, "SearchWords")->setText("find");
  harness::click(help, "Search");
  EXPECT_TRUE(page->toPlainText().startsWith("Find text"));
  harness::click(help, "Contents");
  EXPECT_TRUE(page->toPlainText().startsWith("Contents"));
  ASSERT_TRUE(forms::ShowHelp(file, 20));
  EXPECT_FALSE(page->toPlainText().contains("substituting"));
  EXPECT_EQ(forms::SearchHelp(dir.file("gone.hlp"), "text"), -1);
  help->close();
}

// Help asked for from a modal dialog (F1 in a search dialog) is usable while the dialog stays
// open: a user's clicks reach its Contents button and its links. The clicks go through the window
// system, where a window held by a modal dialog loses them.
TEST(Help, WorksWhileTheModalDialogThatAskedForItStaysOpen) {
  harness::RealModalDialogs real;
  harness::TempDir dir;
  const std::string file = dir.file("help.hlp");
  harness::writeFile(file, kHelpPages);
  QDialog search;
  search.setObjectName("Search");
  search.resize(300, 200);
  std::vector<std::string> seen;
  bool stillOpen = false;
  auto user = [&] {
    ASSERT_EQ(QApplication::activeModalWidget(), &search);
    ASSERT_TRUE(forms::ShowHelp(file, 10));
    QWidget* help = harness::topLevel("Help");
    ASSERT_NE(help, nullptr);
    auto* page = harness::child<QTextBrowser>(help, "Page");
    auto clickAt = [&](QWidget* w, QPoint at) {
      QTest::mouseClick(help->windowHandle(), Qt::LeftButton, {}, w->mapTo(help, at));
      QApplication::processEvents();
      seen.push_back(page->toPlainText().section('\n', 0, 0).toStdString());
    };
    QWidget* contents = harness::find(help, "Contents");
    clickAt(contents, contents->rect().center());
    // The link "Replace" on the contents page.
    QTextCursor link = page->document()->find("Replace");
    ASSERT_FALSE(link.isNull());
    clickAt(page->viewport(), page->cursorRect(link).center() - QPoint(page->fontMetrics().averageCharWidth(), 0));
    stillOpen = search.isVisible();
    help->close();
  };
  QTimer::singleShot(0, [&] {
    user();
    search.accept();
  });
  forms::runModal(search);
  EXPECT_EQ(seen, (std::vector<std::string>{"Contents", "Replace text"}));
  EXPECT_TRUE(stillOpen);
}

// A text cut to a width keeps a trailing search count whole and loses the middle of what is before.
TEST(StatusPanel, CutTextsKeepTheirCount) {
  harness::qtApp();
  const QFontMetrics m(QApplication::font());
  const QString dots(QChar(0x2026));
  const QString expression = "SEX=2 and AGE:20 to 29 and REGION=1,2,3,4";
  struct Case {
    QString text;
    int width;  // in widths of "0"
    QString ends;
    QString starts;
  } cases[] = {
      {expression + ":1 of 2117", 200, expression + ":1 of 2117", expression},  // fits: unchanged
      {expression + ":1 of 2117", 25, ":1 of 2117", "SEX"},
      {expression + ":None", 20, ":None", "SEX"},
      {"line:1 of 20480, col: 1 and more text here", 12, dots, "line"},  // no count: the end goes
      // A selection's count and sum are its answer.
      {"HHINCOME>=5000 read as HHINCOME>=50.00: 7741 records, weighted sum 11617.0913.", 50,
       ": 7741 records, weighted sum 11617.0913.", "HH"},
      {expression + ":12 of 2117", 10, "12 of 2117", "12 of"},  // no room for the text: the count alone
  };
  for (const Case& c : cases) {
    const int width = c.width * m.horizontalAdvance('0');
    const QString cut = forms::elideKeepingCount(c.text, m, width);
    EXPECT_TRUE(cut.endsWith(c.ends)) << cut.toStdString();
    EXPECT_TRUE(cut.startsWith(c.starts)) << cut.toStdString();
    if (cut != c.text && !c.text.endsWith(c.ends)) continue;
    if (cut != c.text) {
      EXPECT_LE(m.horizontalAdvance(cut), std::max(width, m.horizontalAdvance(c.ends)));
    }
  }
  // The panel asks for the width of its whole text.
  forms::StatusPanel panel;
  panel.setText(expression + ":1 of 2117");
  EXPECT_GE(panel.sizeHint().width(), m.horizontalAdvance(panel.text()));
  EXPECT_LT(panel.minimumSizeHint().width(), panel.sizeHint().width());
  // A message too long for the panel keeps its start, which says what is wrong and where, and is
  // there whole as the panel's tooltip.
  const QString error = "Not a table: Syntax error (character 17 of \"#+REGION,#+median(HHINCOME)\").";
  panel.setText(error);
  panel.resize(m.horizontalAdvance(error) * 2 / 3, panel.sizeHint().height());
  panel.show();
  EXPECT_TRUE(panel.shownText().startsWith("Not a table: Syntax error (character 17 of")) << panel.shownText().toStdString();
  EXPECT_TRUE(panel.shownText().endsWith(dots)) << panel.shownText().toStdString();
  QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), panel.mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(&panel, &help);
  EXPECT_EQ(QToolTip::text(), "<qt>" + error.toHtmlEscaped() + "</qt>");
  // Narrower than the place: what is wrong gives way at its end, the place stays.
  const QString unknown =
      "Not a table: median is neither a field nor a recode of HOUSEHLD (character 17 of \"#+REGION,#+median(HHINCOME)\").";
  for (int zeros : {30, 40, 55}) {
    const int width = zeros * m.horizontalAdvance('0');
    const QString cut = forms::elideKeepingCount(unknown, m, width);
    SCOPED_TRACE(cut.toStdString());
    EXPECT_TRUE(cut.startsWith("Not a table: ")) << zeros;
    EXPECT_TRUE(cut.endsWith(dots + " (character 17).")) << zeros;
    EXPECT_LE(m.horizontalAdvance(cut), width);
  }
}

// Panels in a row: each as wide as its text while all fit (the last takes the rest); otherwise the
// last gives way first down to its least width, then the widest, never below their least width.
TEST(PanelLayout, TheLastThenTheWidestPanelsGiveWay) {
  struct Case {
    std::vector<int> hints, least;
    int width;
    std::vector<int> widths;
  } cases[] = {
      {{100, 50, 30}, {20, 20, 20}, 300, {100, 50, 150}},                  // all fit
      {{561, 226, 28, 733}, {73, 73, 28, 300}, 1012, {458, 226, 28, 300}},  // a count and a message share
      {{561, 226, 28, 158}, {73, 73, 28, 73}, 900, {561, 226, 28, 85}},     // the label gives way first
      {{300, 226, 28, 600}, {73, 73, 28, 73}, 1012, {300, 226, 28, 458}},
      {{708, 120, 12, 149}, {73, 73, 12, 73}, 384, {179, 120, 12, 73}},    // a narrow window
      {{400, 400}, {300, 50}, 500, {400, 100}},
      {{400, 400}, {300, 300}, 500, {300, 300}},  // too narrow for the least: each its least
      {{}, {}, 100, {}},
  };
  for (const Case& c : cases) {
    const std::vector<int> w = forms::PanelLayout::widths(c.hints, c.least, c.width);
    EXPECT_EQ(w, c.widths) << c.width;
  }

  harness::qtApp();
  QWidget row;
  auto* layout = new forms::PanelLayout(&row);
  forms::StatusPanel count, cell, message;
  for (forms::StatusPanel* p : {&count, &cell, &message}) layout->addWidget(p);
  count.setText("HHINCOME>=5000 read as HHINCOME>=50.00: 7741 records, weighted sum 11617.0913.");
  cell.setText("A2");
  message.setText(
      "Not a table: median is neither a field nor a recode of HOUSEHLD (character 17 of \"#+REGION,#+median(HHINCOME)\").");
  row.resize(count.sizeHint().width() + 200, 30);
  row.show();
  QApplication::processEvents();
  EXPECT_EQ(cell.width(), cell.sizeHint().width());
  EXPECT_EQ(message.width(), message.minimumSizeHint().width());
  EXPECT_TRUE(message.shownText().startsWith("Not a table: median is neither a field")) << message.shownText().toStdString();
  EXPECT_TRUE(count.shownText().endsWith(": 7741 records, weighted sum 11617.0913.")) << count.shownText().toStdString();
  EXPECT_TRUE(message.shownText().endsWith("(character 17).")) << message.shownText().toStdString();
  // A hidden panel takes no room.
  cell.hide();
  QApplication::processEvents();
  EXPECT_EQ(message.x() + message.width(), row.width());
  EXPECT_GT(message.x(), 0);
}

TEST(Pointer, BusyIsSetAndRestoredAsTheScreenPointerAndBeepsAreCounted) {
  harness::qtApp();
  EXPECT_FALSE(forms::isBusy());
  forms::setBusy(true);
  forms::setBusy(true);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  {
    forms::BusyCursor inner;
    EXPECT_TRUE(forms::isBusy());
  }
  EXPECT_TRUE(forms::isBusy());  // what was there before the scope
  forms::setBusy(false);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  {
    forms::BusyCursor scope;
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
  }
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  int before = forms::beepCount();
  forms::Beep();
  EXPECT_EQ(forms::beepCount(), before + 1);
}

}  // namespace
