// The forms of the main program: every window that the frame holds (set, dat, document, text,
// exported-table, table and export windows) is a Form, named by its form name ("SetChild",
// "DatChild", ...) as its object name. Loaded forms are kept in load order, so windows find each
// other by form name and set usage as the program's list of loaded forms let them.
//
// The frame calls the members of the ChildWindow protocol on the active window by name
// (Q_INVOKABLE members: ActivateSet, Save, Cut, Copy, Paste, Search, ReplaceText, SearchNext,
// SearchPrev, GlobalDocumentSearch, SearchAllFieldLabels, SearchAllCodeLabels, Cascade, TileHorz,
// TileVert, PrintObject, ChildOpen, Zap; the property Tips); a window that lacks one ignores it.
// A window of a set offers the property SetUsage.
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QMdiSubWindow;
class QMenu;

namespace nolk2 {

class Form : public QWidget {
  Q_OBJECT
  Q_PROPERTY(bool Tips READ Tips WRITE setTips)

 public:
  explicit Form(const QString& formName, QWidget* parent = nullptr);
  ~Form() override;

  // The MDI frame's window that holds this form (null for a form outside the frame).
  QMdiSubWindow* subWindow() const;
  // The caption (the window title of the form and its frame window).
  QString caption() const { return windowTitle(); }
  void setCaption(const QString& caption);

  // Unloads the form: its close check may refuse. True when the form is gone.
  bool unloadForm();
  bool isUnloaded() const { return unloaded_; }

  // The page of the program's help file for this window (F1 and Help > Contents); 0 is the
  // contents.
  virtual int HelpContextID() const { return 0; }

  // The menus that replace the frame's while this window is active.
  virtual QList<QMenu*> formMenus() const { return {}; }
  // Runs when the window becomes the active child of the frame.
  virtual void formActivate() {}

  // Work of the window that its going would lose (a changed worksheet): askAboutUnsaved() asks
  // the user about it, as closing the window would, and says what was chosen; dropUnsaved() lets
  // the work go after a Discard, so that the window's own close asks no more.
  enum class Unsaved { Nothing, Saved, Discard, Keep };
  virtual Unsaved askAboutUnsaved() { return Unsaved::Nothing; }
  virtual void dropUnsaved() {}

  bool Tips() const { return tips_; }
  virtual void setTips(bool on) { tips_ = on; }

  Q_INVOKABLE void Zap() { unloadForm(); }
  Q_INVOKABLE void Cascade();
  Q_INVOKABLE void TileHorz();
  Q_INVOKABLE void TileVert();

 protected:
  // The close check: false refuses the close.
  virtual bool queryUnload() { return true; }
  // Runs once when the close goes ahead, before the form leaves the list of loaded forms.
  virtual void formUnload() {}
  void closeEvent(QCloseEvent* event) override;
  // A window given the focus itself hands it on to its first control that takes it, so that keys
  // reach a control, never the bare window.
  void focusInEvent(QFocusEvent* event) override;
  // Leaves the loaded forms without running the close path (a form that never became a window).
  void dropUnloaded();

 private:
  bool tips_ = false;
  bool unloaded_ = false;
};

// The loaded forms in load order: the frame ("MDI") and every Form not yet unloaded.
std::vector<QWidget*> loadedForms();
// The form name of a loaded form (its object name).
QString formName(const QWidget* form);
// Registers the frame, which is a loaded form too.
void registerFrame(QWidget* frame);

// Before several windows go at once (their set closes, the program ends): asks each form in turn
// about its unsaved work. A Keep stops the asking and gives false, nothing dropped; otherwise the
// work the user let go is dropped and the answer is true.
bool askAboutUnsavedWork(const std::vector<QWidget*>& forms);

// Calls a member of the ChildWindow protocol by name; false when the form has no such member.
bool callByName(QObject* form, const char* member);
// A property read by name: an invalid QVariant when there is none.
QVariant propertyByName(const QObject* form, const char* name);

// Pop-up menus: shown at the mouse and run until the chosen command has run. Tests replace the
// runner with one that picks a command (or none).
using PopupRunner = std::function<void(QMenu& menu)>;
PopupRunner setPopupRunner(PopupRunner runner);  // empty restores the default; returns the old one
void PopupMenu(QMenu* menu);

}  // namespace nolk2
