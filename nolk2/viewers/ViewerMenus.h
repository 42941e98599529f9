// The menu items that the dat, document and text windows share: File > New, Open (Set, Text,
// Exported data base table) and Exit, the Window menu with its arrangements and window list, and
// the Help menu. Every command runs guarded: an error shows its message and the program goes on.
#pragma once

#include <QAction>
#include <QMenu>

#include <functional>

namespace nolk2 {

class Form;

// Runs a command; an exception shows its description in a message box instead of ending the
// program.
void guarded(const std::function<void()>& command);

// Adds an item named `name` that runs `command` guarded.
QAction* addItem(QMenu* menu, const char* name, const char* caption, std::function<void()> command,
                 const QKeySequence& shortcut = {});

// File > New (text file), the Open submenu (returned) and Exit.
void addFileNew(QMenu* file);
QMenu* addFileOpen(QMenu* file, const char* textTitle);
void addFileExit(QMenu* file);
// The Window menu: tile horizontally, vertically, cascade, Close all, then the open windows.
QMenu* windowMenu(Form* form, const QKeySequence& tileVertShortcut = {});
// The Help menu: Contents (the window's page of the program's help file, as F1), Search and About.
QMenu* helpMenu(Form* form);

}  // namespace nolk2
