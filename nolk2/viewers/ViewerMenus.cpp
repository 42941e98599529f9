// The menu items the viewer windows share: File > New, Open and Exit, the Window menu and the Help
// menu. A command run from them that fails with an error shows the error instead of ending the
// program.
#include "ViewerMenus.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>

#include <exception>

#include "Form.h"
#include "MDI.h"
#include "Openers.h"
#include "SetSupport.h"
#include "Shared.h"
#include "automation.h"
#include "forms.h"
#include "prompt.h"

namespace nolk2 {

// Handlers are tried in order: a ComError shows its description, any other std::exception its
// what() text, and anything else a fixed text. Each is shown in a critical message box and none is
// rethrown, so the menu's slot returns normally and the program goes on.
void guarded(const std::function<void()>& command) {
  try {
    command();
  } catch (const automation::ComError& e) {
    prompt::message(e.description(), prompt::Icon::Critical);
  } catch (const std::exception& e) {
    prompt::message(e.what(), prompt::Icon::Critical);
  } catch (...) {
    prompt::message("Unexpected error.", prompt::Icon::Critical);
  }
}

// The name becomes the action's object name, so other code can find the item with findChild. The
// shortcut is set only when one is given.
QAction* addItem(QMenu* menu, const char* name, const char* caption, std::function<void()> command,
                 const QKeySequence& shortcut) {
  QAction* a = menu->addAction(QString::fromUtf8(caption));
  a->setObjectName(QString::fromLatin1(name));
  if (!shortcut.isEmpty()) a->setShortcut(shortcut);
  // The lambda owns the command. The menu is the connection's context, so the connection ends when
  // the menu is destroyed.
  QObject::connect(a, &QAction::triggered, menu, [command = std::move(command)] { guarded(command); });
  return a;
}

void addFileNew(QMenu* file) {
  addItem(file, "mnuNew", "&New", [] {
    // An empty path means the user cancelled, and nothing is opened. A null owner gives a text
    // window with no owning table window and so no Recodes menu.
    std::string path = PickFileName(true, true, "", kTextFilter, "Opening a new text file.");
    if (!path.empty()) NewRTChild(path, nullptr);
  });
}

QMenu* addFileOpen(QMenu* file, const char* textTitle) {
  QMenu* open = file->addMenu(QStringLiteral("&Open"));
  open->setObjectName(QStringLiteral("mnuOpen"));
  addItem(open, "mnuOpenSet", "&Set", [] { MDI::FileOpenSet(); });
  std::string title = textTitle;
  // The title is copied into the lambda, so the item keeps its own text after the caller's pointer
  // is gone.
  addItem(open, "mnuText", "&Text", [title] {
    std::string path = PickFileName(false, false, "", kTextFilter, title);
    if (!path.empty()) OpenRTChild(path, nullptr);
  });
  addItem(open, "mnuDataBase", "Exported &data base table", [] { PickDBTable(); });
  return open;
}

void addFileExit(QMenu* file) {
  addItem(file, "mnuExit", "E&xit", [] { MDI::FileExit(); });
}

QMenu* windowMenu(Form* form, const QKeySequence& tileVertShortcut) {
  auto* menu = new QMenu(QStringLiteral("&Window"), form);
  menu->setObjectName(QStringLiteral("mnuWindow"));
  // The window list is rebuilt each time the menu opens. Every action tagged "windowEntry" from
  // the last build is removed, then the current subwindows are appended after Close all, and the
  // active one is checked.
  QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
    for (QAction* a : menu->actions())
      if (a->property("windowEntry").toBool()) menu->removeAction(a), a->deleteLater();
    MDI* frame = MDI::instance();
    // Without a frame the list stays empty.
    if (!frame) return;
    bool first = true;
    for (QMdiSubWindow* w : frame->area()->subWindowList()) {
      // The separator is tagged too, so the next rebuild removes it. It is added only when at
      // least one subwindow exists.
      if (first) menu->addSeparator()->setProperty("windowEntry", true), first = false;
      QAction* a = menu->addAction(w->windowTitle());
      a->setProperty("windowEntry", true);
      a->setCheckable(true);
      a->setChecked(w == frame->area()->currentSubWindow());
      // A guarded pointer, so an entry whose window has closed since the menu was built does
      // nothing.
      QPointer<QMdiSubWindow> target = w;
      QObject::connect(a, &QAction::triggered, menu, [target] {
        if (target && MDI::instance()) MDI::instance()->area()->setActiveSubWindow(target);
      });
    }
  });
  // The arrangement commands do nothing once the form is destroyed.
  QPointer<Form> f = form;
  addItem(menu, "mnuTileHorizontally", "&Tile horizontally", [f] { if (f) f->TileHorz(); },
          QKeySequence(Qt::CTRL | Qt::Key_T));
  addItem(menu, "mnuTileVertically", "Tile &vertically", [f] { if (f) f->TileVert(); }, tileVertShortcut);
  addItem(menu, "mnuCascade", "&Cascade", [f] { if (f) f->Cascade(); });
  menu->addSeparator();
  addItem(menu, "mnuCloseAll", "Close &all", [] { CloseAllSetWindows(); });
  return menu;
}

QMenu* helpMenu(Form* form) {
  auto* menu = new QMenu(QStringLiteral("&Help"), form);
  menu->setObjectName(QStringLiteral("mnuHelp"));
  QPointer<Form> f = form;
  addItem(menu, "mnuHelpContents", "&Contents", [f] {
    if (MDI* frame = MDI::instance()) frame->ContextHelp(f);
  });
  addItem(menu, "mnuHelpSearch", "&Search", [] { MDI::HelpSearchAsk(); });
  menu->addSeparator();
  addItem(menu, "mnuAbout", "&About", [] { MDI::HelpAbout(); });
  return menu;
}

}  // namespace nolk2
