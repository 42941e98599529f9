// The windows and dialogs on a 1024x768 screen, as a new user meets them: every dialog fits the
// screen with room for its caption, shows no control cut off at its edges, keeps its labels clear
// of its buttons; new viewer windows open large enough to read; and the keys a user tries first
// (Enter, the right button) do what the desktop's habits say.
#include <QContextMenuEvent>
#include <QInputDialog>
#include <QLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "DatChild.h"
#include "DatCtrl.h"
#include "GDocSrch.h"
#include "Outline.h"
#include "RTChild.h"
#include "ScopeDialogs.h"
#include "fixture.h"

namespace {

using Fit = viewfix::SetFrame;

const QSize kScreen(1024, 768);

bool inLayout(QLayout* layout, QWidget* w) {
  if (!layout) return false;
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (item->widget() == w || inLayout(item->layout(), w)) return true;
  }
  return false;
}

// What is wrong with a shown dialog's size, "" when nothing is.
std::string sizeFault(QWidget& d) {
  QApplication::processEvents();
  std::string fault;
  auto add = [&](const std::string& f) { fault += (fault.empty() ? "" : "; ") + f; };
  const QSize size = d.size();
  if (size.width() > kScreen.width() || size.height() > kScreen.height())
    add("size " + std::to_string(size.width()) + "x" + std::to_string(size.height()));
  // The caption is not cut: the title bar's bold text, with the program's name, and its buttons.
  const int title = std::min(forms::titleBarWidth(d.windowTitle()), kScreen.width());
  if (d.width() < title) add("caption needs " + std::to_string(title) + " px, has " + std::to_string(d.width()));
  // No control hangs over an edge.
  for (QWidget* w : d.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&d) || w->isWindow() || w->parentWidget() != &d) continue;
    const QRect r = w->geometry();
    // A control outside the layout lies wherever it was made, over or under the others.
    if (d.layout() && !inLayout(d.layout(), w))
      add(w->metaObject()->className() + std::string(" ") + w->objectName().toStdString() + " outside the layout");
    if (!d.rect().contains(r))
      add(w->metaObject()->className() + std::string(" ") + w->objectName().toStdString() + " cut off");
  }
  // Labels show their whole text and keep clear of buttons.
  for (QLabel* label : d.findChildren<QLabel*>()) {
    if (!label->isVisibleTo(&d) || label->text().isEmpty()) continue;
    if (!label->wordWrap() && label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width())
      add("label '" + label->text().left(30).toStdString() + "' cut");
    const QRect text(label->mapTo(&d, QPoint(0, 0)),
                     QSize(std::min(label->width(), label->fontMetrics().horizontalAdvance(label->text())), label->height()));
    for (QPushButton* b : d.findChildren<QPushButton*>()) {
      const QRect br(b->mapTo(&d, QPoint(0, 0)), b->size());
      if (b->isVisibleTo(&d) && text.adjusted(0, 0, 4, 0).intersects(br))
        add("label '" + label->text().toStdString() + "' touches " + b->objectName().toStdString());
    }
  }
  return fault;
}

TEST_F(Fit, EveryDialogFitsA1024x768Screen) {
  // Captions are measured as the program shows them, with its name after them.
  const QString program = QGuiApplication::applicationDisplayName();
  QGuiApplication::setApplicationDisplayName(QStringLiteral("NOLK"));
  struct Restore {
    QString name;
    ~Restore() { QGuiApplication::setApplicationDisplayName(name); }
  } restore{program};
  const std::string note =
      "Note: This search will be conducted on labels for the possible codes which this data can contain. Fields "
      "may be found which were originally designed to contain a particular code and label but the code is NOT "
      "present in the data.  This is not an error.  No records will be found in this case. To continue, enter one "
      "or more search strings separated by spaces and click OK.";
  std::map<std::string, std::string> faults;  // dialog: what is wrong
  auto look = [&](const std::string& name) {
    return [&faults, name](QDialog& d) {
      faults[name] = sizeFault(d);
      harness::click(&d, d.findChild<QPushButton*>("Cancel") ? "Cancel" : "CancelButton");
    };
  };
  nolk2::DatChild* w = openDat();
  {
    harness::ScriptedForms forms;
    forms.expect("BldQuery", [&](QDialog& d) {
      faults["BldQuery"] = sizeFault(d);
      forms.expect("QueryAssistance", look("QueryAssistance"));
      harness::click(&d, "Assist");
      harness::click(&d, "Cancel");
    });
    w->Search();
    forms.expect("SelFlds", look("SelFlds"));
    w->GoToField();
    forms.expect("SelFldsCLS", look("SelFldsCLS"));
    w->CodeLabelSearch("income");
    forms.expect("SelCodesCLS", look("SelCodesCLS"));
    w->BuildCodeQuery("INCOME", "income");
    prompts.answer(prompt::OK, "income");
    forms.expect("FlbSrch", look("FlbSrch"));
    forms.expect("SearchAllFromDat", look("SearchAllFromDat"));
    w->SearchFieldLabels("");
    prompts.answer(prompt::OK, "income");
    forms.expect("ClbSrch", look("ClbSrch"));
    forms.expect("SearchAllFromDat", look("SearchAllFromDat"));
    w->SearchDatCodeLabels("");
    nolk2::RTChild* t = textWindow("one\ntwo");
    forms.expect("Replace", look("Replace"));
    t->ReplaceText();
    forms.expect("Find", look("Find"));
    t->Search();
  }
  for (auto kind : {nolk2::ScopeDialog::Kind::DocSrch, nolk2::ScopeDialog::Kind::SearchAll}) {
    nolk2::ScopeDialog d(kind);
    d.fn = "/home/ann/surveys/household panel 2020/A DOCUMENT WITH A LONG NAME.TXT";
    d.show();
    faults[d.objectName().toStdString()] = sizeFault(d);
  }
  {
    nolk2::GDocSrch d;
    d.show();
    faults["GDocSrch"] = sizeFault(d);
  }
  struct Box {
    const char* name;
    std::string title, text;
  } boxes[] = {
      {"InputBox: code-label note", "Searching code labels in PERSON", note},
      {"InputBox: go to record", "Go to record in PERSON of NOLK", "Record number:"},
  };
  for (const Box& b : boxes) {
    std::unique_ptr<QInputDialog> d = forms::inputDialog(frame.get(), QString::fromStdString(b.title),
                                                         QString::fromStdString(b.text), "");
    d->show();
    faults[b.name] = sizeFault(*d);
    EXPECT_LE(d->width(), kScreen.width() * 2 / 3) << b.name;
  }
  const char* expected[] = {"BldQuery", "QueryAssistance", "SelFlds", "SelFldsCLS", "SelCodesCLS", "FlbSrch",
                            "ClbSrch", "SearchAllFromDat", "Replace", "Find", "DocSrch", "SearchAll", "GDocSrch",
                            "InputBox: code-label note", "InputBox: go to record"};
  for (const char* name : expected) {
    ASSERT_TRUE(faults.count(name)) << name << " was not shown";
    EXPECT_EQ(faults[name], "") << name;
  }
}

// New dat, document and text windows open large enough to read several records or lines.
TEST_F(Fit, NewViewerWindowsOpenLargeEnoughToRead) {
  frame->resize(kScreen);
  QApplication::processEvents();
  auto* dat = qobject_cast<nolk2::DatChild*>(nolk2::OpenDatChild("PERSON", setWindow, "", ""));
  auto* doc = nolk2::OpenLVWChild("GUIDE.TXT", setWindow, "");
  nolk2::RTChild* text = textWindow("one");
  QApplication::processEvents();  // placed, then moved inside the frame
  for (nolk2::Form* f : {static_cast<nolk2::Form*>(dat), static_cast<nolk2::Form*>(doc), static_cast<nolk2::Form*>(text)}) {
    ASSERT_NE(f, nullptr);
    const QSize s = f->subWindow()->size();
    SCOPED_TRACE(f->objectName().toStdString());
    EXPECT_GE(s.width(), 480);
    EXPECT_GE(s.height(), 360);
    EXPECT_LE(s.width(), frame->area()->width());
    EXPECT_LE(s.height(), frame->area()->height());
    EXPECT_TRUE(QRect(QPoint(0, 0), frame->area()->maximumViewportSize()).contains(f->subWindow()->geometry()))
        << f->subWindow()->geometry().x() << "," << f->subWindow()->geometry().y() << " " << s.width() << "x" << s.height() << " in " << frame->area()->viewport()->width() << "x" << frame->area()->viewport()->height();
  }
  // The dat window shows every record of the test set at once.
  QApplication::processEvents();
  EXPECT_GE(dat->Dat1()->lastDrawnRecord(), 12);
}

// The keys and mouse buttons a user tries first.
TEST_F(Fit, EnterAndTheRightButtonDoWhatTheDesktopsHabitsSay) {
  struct ScopeKey {
    nolk2::ScopeDialog::Kind kind;
    int16_t code;  // what Enter in the search box chooses
  } scopes[] = {{nolk2::ScopeDialog::Kind::DocSrch, 1},
                {nolk2::ScopeDialog::Kind::SearchAll, 4},
                {nolk2::ScopeDialog::Kind::SearchAllFromDat, 2}};
  for (const ScopeKey& k : scopes) {
    nolk2::ScopeDialog d(k.kind);
    d.show();
    SCOPED_TRACE(d.objectName().toStdString());
    auto* box = harness::child<QLineEdit>(&d, "Text1");
    box->setText("income");
    nolk2::DialogResultCode = 0;
    harness::key(box, Qt::Key_Return);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(nolk2::DialogResultCode, k.code);
    EXPECT_EQ(nolk2::CurrentSearchString, "income");
  }

  // The field lists: Enter takes the chosen line; a list of one line has it chosen already.
  nolk2::DatChild* w = openDat();
  {
    harness::ScriptedForms forms;
    forms.expect("SelFlds", [](QDialog& d) {
      auto* list = harness::child<QTreeWidget>(&d, "FieldList");
      ASSERT_NE(list, nullptr);
      QTreeWidgetItem* income = list->findItems("INCOME", Qt::MatchStartsWith).value(0);
      ASSERT_NE(income, nullptr);
      list->setCurrentItem(income);
      income->setSelected(true);
      harness::key(list, Qt::Key_Return);
    });
    w->GoToField();
    EXPECT_EQ(w->Dat1()->FieldName(), "INCOME");
    w->Dat1()->setFieldName("AGE");
    forms.expect("SelFldsCLS", [](QDialog& d) {
      auto* list = harness::child<QListWidget>(&d, "List1");
      ASSERT_EQ(list->count(), 1);
      harness::key(list, Qt::Key_Return);
    });
    forms.expect("SelCodesCLS", [](QDialog& d) { harness::click(&d, "Cancel"); });  // its codes next
    w->CodeLabelSearch("income");
    EXPECT_EQ(w->Dat1()->FieldName(), "INCOME");
  }

  // The outline: Enter opens the current item as a click does; the right button opens a dat's
  // pop-up menu; a heading opens nothing on the right button.
  nolk2::Outline* outline = setWindow->outline();
  auto itemOf = [outline](const std::string& part) {
    for (int i = 0; i < outline->ListCount(); ++i)
      if (outline->item(i).text.find(part) != std::string::npos) return i;
    return -1;
  };
  setWindow->UpdateGDS("(SHORT.TXT), Short note , 'page' found: 1\r(GUIDE.TXT), Survey guide , 'page' found: 1");
  for (int i = 0; i < outline->ListCount(); ++i) outline->setExpanded(i, true);
  std::vector<std::string> popups;
  nolk2::setPopupRunner([&popups](QMenu& menu) { popups.push_back(menu.objectName().toStdString()); });
  struct Gesture {
    const char* item;
    const char* gesture;
    size_t documents;  // document windows open afterwards
    size_t popups;     // pop-up menus shown so far
  } gestures[] = {
      {"(SHORT.TXT)", "Enter", 1, 0},
      {"(PERSON)", "right", 1, 1},
      {"(PERSON)", "Enter", 1, 2},
      {"(GUIDE.TXT)", "right", 2, 2},
      {"Search all field labels", "right", 2, 2},
  };
  for (const Gesture& g : gestures) {
    SCOPED_TRACE(std::string(g.item) + " " + g.gesture);
    const int i = itemOf(g.item);
    ASSERT_GE(i, 0);
    QTreeWidgetItem* shown = outline->widgetItem(i);
    ASSERT_NE(shown, nullptr);
    outline->setCurrentItem(shown);
    if (std::string(g.gesture) == "Enter") {
      harness::key(outline, Qt::Key_Return);
    } else {
      const QPoint at = outline->visualItemRect(shown).center();
      QContextMenuEvent e(QContextMenuEvent::Mouse, at, outline->viewport()->mapToGlobal(at));
      QApplication::sendEvent(outline->viewport(), &e);
    }
    QApplication::processEvents();
    EXPECT_EQ(setWindow->LVWChildren.size(), g.documents);
    EXPECT_EQ(popups.size(), g.popups);
  }
  nolk2::setPopupRunner({});
}

}  // namespace
