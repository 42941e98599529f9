// The windows of the frame as a window manager shows them: a window the user opens from the set
// window's outline (with a click, a double click, or the outline's pop-up menu, as a user does)
// comes to the front and takes the focus.
#include <QElapsedTimer>
#include <QMenu>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>
#include <QTimer>

#include "ExportChild.h"
#include "Outline.h"
#include "SetSupport.h"
#include "TabChild.h"
#include "Viewers.h"
#include "fixture.h"
#include "tables_fixture.h"

namespace {

class Desk : public ::testing::Test {
 protected:
  void SetUp() override {
    harness::qtApp();
    ASSERT_EQ(QApplication::platformName(), "xcb");
    nolk2::resetGlobals();
    nolk2::installViewers();
    fake = std::make_shared<tablefix::FakeServer>();
    nolk2::ExportChild::serverFactory() = [this](const std::string&) { return automation::ObjectPtr(fake); };
    nolk2::TabChild::serverFactory() = [this] { return automation::ObjectPtr(fake); };
    frame = std::make_unique<nolk2::MDI>();
    frame->resize(1000, 700);
    frame->show();
    ASSERT_TRUE(tablefix::waitFor([&] { return frame->isActiveWindow(); }));
    nolk2::HostForm = frame.get();
    nolk2::OpenSet(set.path);
    ASSERT_EQ(nolk2::OpenSetWindows.size(), 1u);
    setWindow = nolk2::OpenSetWindows[0].second;
  }
  void TearDown() override { tablefix::closeDesk(frame); }

  // Where the outline shows the item whose text ends with `end`, in the frame's window.
  QPoint itemPoint(const std::string& end) {
    nolk2::Outline* outline = setWindow->outline();
    for (int i = 0; i < outline->ListCount(); ++i) {
      const std::string& text = outline->item(i).text;
      if (text.size() < end.size() || text.compare(text.size() - end.size(), end.size(), end) != 0) continue;
      QTreeWidgetItem* item = outline->widgetItem(i);
      outline->scrollToItem(item);
      const QPoint inView = outline->visualItemRect(item).topLeft() + QPoint(30, 4);
      return outline->viewport()->mapTo(frame.get(), inView);
    }
    ADD_FAILURE() << "no outline item " << end;
    return {};
  }
  // A click, or a double click, as the window system delivers it: to whatever is under the mouse,
  // with the events of the first click run before the second comes, a tenth of a second later.
  void click(const QPoint& at, bool twice = false) {
    QWindow* window = frame->windowHandle();
    auto send = [&](QEvent::Type type, int ms) {
      const Qt::MouseButtons down = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
      QTest::lastMouseTimestamp += ms;
      qt_handleMouseEvent(window, at, window->mapToGlobal(at), down, Qt::LeftButton, type, {}, QTest::lastMouseTimestamp);
    };
    send(QEvent::MouseButtonPress, 1000);
    send(QEvent::MouseButtonRelease, 20);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    if (!twice) return;
    send(QEvent::MouseButtonPress, 100);
    send(QEvent::MouseButtonRelease, 20);
  }
  // Chooses the entries of the pop-up menu that the next click shows, by the keyboard.
  void choose(std::vector<const char*> path) {
    QTimer::singleShot(0, frame.get(), [this, path] { chooseFrom(path, 0); });
  }
  void chooseFrom(std::vector<const char*> path, size_t at) {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu || !menu->isVisible() || (at > 0 && menu->objectName() != "mnuExport")) {
      QTimer::singleShot(10, frame.get(), [this, path, at] { chooseFrom(path, at); });
      return;
    }
    QAction* action = menu->findChild<QAction*>(QString::fromLatin1(path[at]));
    if (!action && path[at] == std::string("mnuExport")) action = menu->findChild<QMenu*>("mnuExport")->menuAction();
    ASSERT_NE(action, nullptr) << path[at];
    menu->setActiveAction(action);
    QTest::keyClick(menu, at + 1 < path.size() ? Qt::Key_Right : Qt::Key_Return);
    if (at + 1 < path.size()) QTimer::singleShot(10, frame.get(), [this, path, at] { chooseFrom(path, at + 1); });
  }
  // The window of form `kind` opened last, once it is there.
  nolk2::Form* opened(const char* kind) {
    nolk2::Form* found = nullptr;
    tablefix::waitFor([&] {
      for (QWidget* w : nolk2::loadedForms())
        if (nolk2::formName(w) == kind) found = qobject_cast<nolk2::Form*>(w);
      return found != nullptr;
    });
    return found;
  }
  // Whether `form` is the active window of the frame, on top of the others, with the focus.
  bool inFront(nolk2::Form* form) {
    if (!form || !form->subWindow()) return false;
    const QList<QMdiSubWindow*> stack = frame->area()->subWindowList(QMdiArea::StackingOrder);
    QWidget* focus = QApplication::focusWidget();
    return frame->area()->activeSubWindow() == form->subWindow() && !stack.isEmpty() &&
           stack.last() == form->subWindow() && focus && form->subWindow()->isAncestorOf(focus) &&
           frame->isActiveWindow();
  }
  // What is in front: the active window, the top one and where the focus is.
  std::string front() {
    auto name = [](QWidget* w) { return w ? (w->objectName() + " " + w->windowTitle()).toStdString() : std::string("none"); };
    const QList<QMdiSubWindow*> stack = frame->area()->subWindowList(QMdiArea::StackingOrder);
    return "active " + name(frame->area()->activeSubWindow()) + ", on top " + name(stack.isEmpty() ? nullptr : stack.last()) +
           ", focus " + name(QApplication::focusWidget()) + (frame->isActiveWindow() ? "" : ", the frame inactive");
  }
  // In front once the events of the user's gesture have all run, and still there after them.
  void expectInFront(nolk2::Form* form, const char* what) {
    ASSERT_NE(form, nullptr) << what;
    QElapsedTimer clock;
    clock.start();
    while (!inFront(form) && clock.elapsed() < 3000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_TRUE(inFront(form)) << what << ": " << front();
  }

  shellfix::TestSet set;
  harness::ScriptedSink prompts;
  std::shared_ptr<tablefix::FakeServer> fake;
  std::unique_ptr<nolk2::MDI> frame;
  QPointer<nolk2::SetChild> setWindow;
};

TEST_F(Desk, ADocumentOpenedByAClickOrADoubleClickComesToTheFront) {
  setWindow->outline()->expandAll();
  click(itemPoint("(BOOK.CBK)"));
  expectInFront(opened("LVWChild"), "a click");
  frame->area()->setActiveSubWindow(setWindow->subWindow());
  ASSERT_TRUE(tablefix::waitFor([&] { return inFront(setWindow); }));
  // A double click on a heading opens nothing and brings no window opened before forward.
  click(itemPoint("Documents"), true);
  expectInFront(setWindow, "a double click on a heading");
  click(itemPoint("(NOTES.TXT)"), true);
  nolk2::Form* notes = opened("LVWChild");
  expectInFront(notes, "a double click");
  EXPECT_TRUE(notes->caption().startsWith("NOTES.TXT"));
  EXPECT_EQ(setWindow->LVWChildren.size(), 2u);  // the double click opened one window
}

TEST_F(Desk, WindowsOpenedFromTheOutlinesPopUpMenuComeToTheFront) {
  setWindow->outline()->expandAll();
  struct Case {
    std::vector<const char*> path;
    const char* kind;
  } cases[] = {{{"mnuBrowseData"}, "DatChild"},
               {{"mnuTabulateData"}, "TabChild"},
               {{"mnuExport", "mnuAsciiExport"}, "ASCXChild"},
               {{"mnuExport", "mnuDataBaseExport"}, "DBXChild"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    frame->area()->setActiveSubWindow(setWindow->subWindow());
    ASSERT_TRUE(tablefix::waitFor([&] { return inFront(setWindow); }));
    choose(c.path);
    click(itemPoint("(PERSON)"));
    expectInFront(opened(c.kind), c.kind);
  }
}

}  // namespace
