// The forms layer: what every window, dialog and control of the system stands on, in place of the
// original forms runtime, its common dialogs and its Threed controls. Callers may rely on this:
// every modal dialog runs through runModal(), which a test replaces with a script of expected forms
// (by object name) so whole flows run headless; every message box, input box and file, printer or
// font dialog goes through the prompt sink (platform/prompt), so the same script answers them;
// installMessageSink() puts Qt boxes behind that sink for a windowed program, and while any of its
// boxes or any dialog run by runModal() is open this process is modal and answers calls from other
// processes busy (automation::ModalScope). Controls carry the names the forms give them as object
// names, an element of a control array as "Name(i)". Texts of sets are Windows-1252 bytes and cross
// into Qt through fromCp1252/toCp1252; paths are never converted that way. Positions given in twips
// become pixels at 15 twips a pixel. The help service shows a page of a help file when the file
// exists and does nothing otherwise. Nothing here is thread-safe; everything runs on the GUI thread
// of a QApplication.
#pragma once

#include <QFont>
#include <QLabel>
#include <QLayout>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QDialog;
class QInputDialog;
class QFontMetrics;
class QObject;
class QPrinter;
class QWidget;

namespace forms {

// ---------------------------------------------------------------------------------------------
// Modal dialogs

// Shows dialogs modally. The default runner calls exec() inside an automation::ModalScope.
class ModalRunner {
 public:
  virtual ~ModalRunner() = default;
  // Shows `dialog` until it closes and returns its result (QDialog::Accepted or Rejected, or the
  // code given to done()).
  virtual int run(QDialog& dialog) = 0;
};

// Installs a runner and returns the previous one; nullptr restores the default.
ModalRunner* setModalRunner(ModalRunner* runner);

// Shows `dialog` modally through the installed runner.
int runModal(QDialog& dialog);

// ---------------------------------------------------------------------------------------------
// Scripted forms: a user's steps played from a script instead of a user

// Shows `dialog` for a scripted step: modal to other processes while it is up, Rejected unless
// the step closes it otherwise; `step` acts on it once it is shown. A dialog still open after its
// step is rejected, and `leftOpen` (when given) says so. Returns the dialog's result.
int playForm(QDialog& dialog, const std::function<void(QDialog&)>& step, bool* leftOpen = nullptr);

// The control named by `path` inside `root`: "List1", or "BaseChild/List1" for the List1 of the
// BaseChild; root itself when it bears the (first) name. nullptr when there is none.
QWidget* findControl(QWidget* root, QStringView path);

// Plays a forms script (the format is described in formsplayer.md beside this header): the
// modal forms it expects, in order, each with the user's steps on its controls, and steps on the
// program's windows in between. A form out of order, a control that is not there, a line that is
// not understood, a window or form that does not come in time: each ends the playing with a
// message on standard error and onFailure (the fatal ending unless replaced); later forms are
// rejected at once, so nothing waits for a user.
class FormsPlayer : public ModalRunner {
 public:
  // `script`: the script's text; `name` names it in messages.
  FormsPlayer(const std::string& script, std::string name);
  ~FormsPlayer() override;
  FormsPlayer(const FormsPlayer&) = delete;
  FormsPlayer& operator=(const FormsPlayer&) = delete;

  // A player of the file at `path`; one that cannot be read fails as it starts.
  static std::unique_ptr<FormsPlayer> fromFile(const std::string& path);

  // Installs the player as the modal runner and plays the window steps from the event loop.
  void start();
  int run(QDialog& dialog) override;

  bool done() const;    // every line played
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

  std::function<void(const std::string& message)> onFailure;
  int timeoutMs = 30000;  // how long a window or form is waited for

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string error_;
};

// For a program's main: answers prompts from the file NOLK_PROMPT_SCRIPT names and plays the forms
// script NOLK_FORMS_SCRIPT names (a test's child process); a program with neither shows message
// boxes. A scripted program never shows a box that would wait for a user.
void installScriptsFromEnvironment();

// ---------------------------------------------------------------------------------------------
// Message boxes and the common dialogs, through the prompt sink

// Installs, once per program, the sink that shows prompts as Qt message boxes and dialogs, each
// inside an automation::ModalScope. Returns false when it was already installed. Needs a
// QApplication; without one the sink answers as the standard-error sink does.
bool installMessageSink();

// Shows a writer's wait for another program writing in the same folder (fylo2's wait handler) as
// a box with a busy bar and Cancel, which stops the write; installMessageSink() installs it too.
void installWaitDialog();

// The text of the platform's common-dialog filter ("Text (*.txt)|*.txt|All files|*.*") as a Qt
// name filter ("Text (*.txt);;All files (*.*)").
QString qtFilter(std::string_view filter);

// Keeps keys typed ahead of `box` (a message box) from answering it: keys pressed before it was on
// the screen, and keys of a run of typing going on from then (each within the typing pause of the
// one before), are dropped; the first key after such a pause counts. Lives as long as the box.
void dropTypedAhead(QWidget* box);
// The typing pause in ms (300 unless set); returns the one before. For tests.
int setTypingPause(int ms);

// The width a box needs to show `title` whole in the window manager's title bar: the caption as
// the title bar shows it, with the title bar's icon and buttons. Message and input boxes are at
// least this wide, up to the screen's width.
int titleBarWidth(const QString& title);

// The dialog an input box shows (object name "InputBox"): the prompt wraps, the box is wide enough
// for its caption and fits the screen.
std::unique_ptr<QInputDialog> inputDialog(QWidget* parent, const QString& title, const QString& text,
                                          const QString& initial);

// An input box: the text typed, or nothing when the user cancels.
std::optional<std::string> InputBox(const std::string& text, const std::string& title,
                                    const std::string& initial = {});

// File dialogs: the chosen path (file-system bytes), "" when the user cancels. `filter` is in the
// platform's form (see qtFilter).
std::string OpenFileName(const std::string& title, const std::string& filter,
                         const std::string& initialName = {}, const std::string& directory = {});
// `confirmOverwrite` false: the caller asks its own question about an existing file.
std::string SaveFileName(const std::string& title, const std::string& filter,
                         const std::string& initialName = {}, const std::string& directory = {},
                         bool confirmOverwrite = true);
std::string FolderName(const std::string& title, const std::string& directory = {});

// The program's printer, as the printer dialog last set it up.
QPrinter& printer();

// The printer dialog: true when the user chose OK; printer() is then set up for the choice. The
// answer's text names the printer, or a file ending in ".pdf" to print to (what tests choose).
bool ChoosePrinter(const std::string& title = {});

// The printer dialog with page numbers: pages min..max are offered with from..to preset, and the
// selection when selectionAllowed. On OK the choice holds the pages to print (from..to, every
// page for "all") or selection. A scripted answer names the printer or ".pdf" file, followed by
// "|a-b" for a page range or "|selection".
struct PrintChoice {
  int min = 1, max = 1, from = 1, to = 1;
  bool selectionAllowed = false;
  bool selection = false;
};
bool ChoosePrinter(const std::string& title, PrintChoice& choice);

// The font dialog: the chosen font, nothing when the user cancels.
std::optional<QFont> ChooseFont(const QFont& initial, const std::string& title = {});

// ---------------------------------------------------------------------------------------------
// Text, sizes and names

// Windows-1252 bytes to text and back; a character that code page lacks becomes "?".
QString fromCp1252(std::string_view bytes);
std::string toCp1252(QStringView text);

// Twips to pixels (15 twips a pixel, rounded) and back.
constexpr int pixels(int twips) { return twips >= 0 ? (twips + 7) / 15 : -((-twips + 7) / 15); }
constexpr int twips(int pixels) { return pixels * 15; }
// Sets a widget's size (and, for the four-value form, its position) given in twips.
void setTwipsSize(QWidget* widget, int width, int height);
void setTwipsGeometry(QWidget* widget, int left, int top, int width, int height);
// Centres a window on its screen: left = (screen width - width) / 2, top likewise; a dialog first
// widens to the width its caption needs (up to the screen's). A window not yet shown is centred
// again as it shows, at the size its layout then gives it, unless it was moved meanwhile.
void centreOnScreen(QWidget* window);

// Control arrays: element i of the array "Fld" is named "Fld(i)".
QString arrayName(QStringView base, int index);
// The index of an element of a control array, -1 for a control that is not one.
int arrayIndex(const QObject* control);
// The base name of a control array element ("Fld" for "Fld(3)"); the whole name otherwise.
QString arrayBase(const QObject* control);
// Names `control` as element `index` of array `base`.
void setArrayName(QObject* control, QStringView base, int index);

// ---------------------------------------------------------------------------------------------
// Status panels

// `text` cut to `width` pixels: a trailing count (":3 of 120", ":None", ": 7741 records, ...") is
// kept whole and the text before it loses its middle; a message keeps its start, and one that says
// where ("... (character 17 of \"...\").") keeps that place too, its start giving way before it.
QString elideKeepingCount(const QString& text, const QFontMetrics& metrics, int width);

// A row of status panels: each as wide as its text while they all fit. When they do not, the last
// panel (the window's label or note) gives way first, down to its least width (a message that says
// where keeps the start of what is wrong and the place); then the widest give way (down to the next
// widest, and so on, never below their least width), so that a long count and a long message
// share the row and a short text stays whole. The last panel takes what room is left over; a
// hidden panel takes none.
class PanelLayout : public QLayout {
 public:
  explicit PanelLayout(QWidget* parent = nullptr);
  ~PanelLayout() override;
  void addItem(QLayoutItem* item) override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  int count() const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;
  // The widths panels that ask for `hints` (at least `least`) take in `width` pixels.
  static std::vector<int> widths(const std::vector<int>& hints, const std::vector<int>& least, int width);

 private:
  QList<QLayoutItem*> items_;
};

// A sunken status-bar panel. It asks for the width of its whole text, and can be made narrower
// down to a short count; text() stays the whole text while the panel paints shownText(), and a
// panel whose text is cut shows the whole text as its tooltip.
class StatusPanel : public QLabel {
 public:
  explicit StatusPanel(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The text as it fits the panel's present width.
  QString shownText() const;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int chrome() const;
};

// ---------------------------------------------------------------------------------------------
// Help, beep, busy cursor

// Shows the page of help file `helpFile` for `contextId` in the help window (object name "Help",
// its page a QTextBrowser "Page" whose source has the context id as fragment), when the file
// exists; otherwise does nothing. Returns true when a page was shown. A help file is an HTML file
// cut into pages by anchors named by context id (<a name="1530">); a page runs to the next anchor.
// An id without a page shows the contents page (id 0), or the whole file when it has none. Links
// "#id" in a page show that page.
bool ShowHelp(const std::string& helpFile, int32_t contextId);
// Finds the pages (other than the contents) that hold every word of `words` (each word begins a
// word of the page, case ignored) and shows the one page found, or a list of links to the pages
// found. Returns the number of pages found, -1 when the file is not there.
int SearchHelp(const std::string& helpFile, const std::string& words);
// The title of the page for `contextId` (its first heading), "" when the file has no such page.
QString helpPageTitle(const std::string& helpFile, int32_t contextId);
// The F1 key of a top-level window (an action "ContextHelp" of the window, whatever its menus):
// runs `show` while the window is active. A modal dialog over it takes F1 for itself.
QAction* addHelpKey(QWidget* window, std::function<void()> show);

// Sounds the system bell; beepCount() counts the beeps of the process (for tests).
void Beep();
int beepCount();

// The busy (hourglass) pointer as the forms runtime's screen pointer: setBusy(true) shows it,
// setBusy(false) restores the default, however often it was set.
void setBusy(bool on);
bool isBusy();

// Shows the busy pointer for its lifetime and then restores what was there before.
class BusyCursor {
 public:
  BusyCursor();
  ~BusyCursor();
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

 private:
  bool was_;
};

}  // namespace forms
