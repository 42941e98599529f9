// The main program's program-wide state: what every window and module of the program shares. It
// lives for the whole run and is touched only on the user-interface thread.
#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nolk2 {

class SetChild;

// Running number of child windows: an opener shows it as " (n)" in the new window's caption, then
// adds 1. Never reset.
extern int16_t WindowCounter;
// The search words shared by all windows.
extern std::string CurrentSearchString;
// Text result of the last modal dialog (a hit list, a table name...) and the dat chosen in a set
// outline for its pop-up menu; "" means cancelled.
extern std::string DialogResultText;
// Numeric result of the last modal dialog: a search scope 0..6 or a worksheet file type.
extern int16_t DialogResultCode;
// The text window the Find and Replace dialogs act on.
extern QPointer<QWidget> SearchTarget;
// The help file the shared dialogs open; the main frame sets it when it loads and clears it when it
// goes ("" means no help file: the dialogs' help buttons do nothing).
extern std::string HelpFile;
// The main form whose "tips" button the shared dialogs read.
extern QPointer<QWidget> HostForm;
// The Tab control of the table window the table dialogs work on.
extern QPointer<QObject> CurrentTab;
// Comma-separated names of the documents chosen in the document search dialog.
extern std::string ChosenDocuments;
// Search strings entered so far, in the order first added, without duplicates.
extern std::vector<std::string> SearchHistory;
// The open text windows, keyed by caption.
extern std::vector<std::pair<std::string, QPointer<QWidget>>> RTChildren;
// The open set windows, keyed by set file path (keys compare ignoring letter case).
extern std::vector<std::pair<std::string, QPointer<SetChild>>> OpenSetWindows;

// Adds `text` to SearchHistory unless it is "" or already there (exact comparison); true when added.
bool AddToSearchHistory(const std::string& text);

// The caption suffix of the next child window (" (n)"), counting it.
std::string NextWindowNumber();

// For tests: every item back to its starting value.
void resetGlobals();

}  // namespace nolk2
