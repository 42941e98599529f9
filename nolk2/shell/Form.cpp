// The loaded-forms list and what the frame's windows have in common: captions, popup menus and the
// close path. A window's close asks queryUnload first and runs formUnload once; a window leaves the
// loaded forms as it unloads, although Qt deletes it later, so nothing finds a closed window.
#include "Form.h"

#include <QCloseEvent>
#include <QCursor>
#include <QMenu>
#include <QMdiSubWindow>
#include <QMetaObject>

#include <algorithm>

#include "MDI.h"

namespace nolk2 {
namespace {

// The list is a function-local static, so it exists before the first Form is built. Its QPointer
// entries turn null when a widget is destroyed without passing through forget.
std::vector<QPointer<QWidget>>& forms() {
  static std::vector<QPointer<QWidget>> list;
  return list;
}

// Removes w and, in the same pass, every entry whose widget is already gone. A second call for the
// same widget finds nothing and does no harm.
void forget(QWidget* w) {
  auto& list = forms();
  list.erase(std::remove_if(list.begin(), list.end(), [w](const QPointer<QWidget>& p) { return !p || p == w; }),
             list.end());
}

PopupRunner& popupRunner() {
  static PopupRunner runner;
  return runner;
}

}  // namespace

// Hands back the old runner so that a test can put it back afterwards. An empty runner makes
// PopupMenu fall back to exec at the mouse.
PopupRunner setPopupRunner(PopupRunner runner) {
  PopupRunner old = std::move(popupRunner());
  popupRunner() = std::move(runner);
  return old;
}

void PopupMenu(QMenu* menu) {
  if (!menu) return;
  if (popupRunner()) popupRunner()(*menu);
  else menu->exec(QCursor::pos());
}

// A form joins the list at construction, so loadedForms keeps construction order behind the frame
// that registerFrame puts first.
Form::Form(const QString& formName, QWidget* parent) : QWidget(parent) {
  setObjectName(formName);
  forms().push_back(this);
}

Form::~Form() { forget(this); }

QMdiSubWindow* Form::subWindow() const { return qobject_cast<QMdiSubWindow*>(parentWidget()); }

void Form::setCaption(const QString& caption) {
  setWindowTitle(caption);
  if (QMdiSubWindow* w = subWindow()) w->setWindowTitle(caption);
}

// When the form sits in a frame window, the close goes through that window. The answer is
// unloaded_ after the close, so it is false when queryUnload refused.
bool Form::unloadForm() {
  if (unloaded_) return true;
  if (QMdiSubWindow* w = subWindow()) w->close();
  else close();
  return unloaded_;
}

// A form already unloaded accepts a further close without asking again or running formUnload a
// second time.
void Form::closeEvent(QCloseEvent* event) {
  if (unloaded_) {
    event->accept();
    return;
  }
  if (!queryUnload()) {
    event->ignore();
    return;
  }
  // The flag is set before formUnload, so a close reached again from inside formUnload is simply
  // accepted.
  unloaded_ = true;
  formUnload();
  // Gone from the loaded forms at once, although Qt deletes the widget later.
  forget(this);
  event->accept();
  // Deletion is asked for only once the close is accepted, and on the frame window when there is
  // one so that it goes with the form. A refused close leaves both alive.
  if (QMdiSubWindow* w = subWindow()) w->setAttribute(Qt::WA_DeleteOnClose);
  else setAttribute(Qt::WA_DeleteOnClose);
}

void Form::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // Walks the focus chain until it comes back to the form and takes the first descendant that is
  // visible, enabled and takes Tab focus. With none, the focus stays on the form.
  for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
    if (isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
      w->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
}

void Form::dropUnloaded() {
  // Marking the form unloaded makes a later close accept at once, without queryUnload or
  // formUnload.
  unloaded_ = true;
  forget(this);
}

void Form::Cascade() {
  if (MDI* frame = MDI::instance()) frame->arrange(MDI::Arrange::Cascade);
}
void Form::TileHorz() {
  if (MDI* frame = MDI::instance()) frame->arrange(MDI::Arrange::TileHorizontal);
}
void Form::TileVert() {
  if (MDI* frame = MDI::instance()) frame->arrange(MDI::Arrange::TileVertical);
}

std::vector<QWidget*> loadedForms() {
  std::vector<QWidget*> out;
  for (const QPointer<QWidget>& p : forms())
    if (p) out.push_back(p);
  return out;
}

QString formName(const QWidget* form) { return form ? form->objectName() : QString(); }

// Removing the frame first keeps a repeated registration from listing it twice.
void registerFrame(QWidget* frame) {
  forget(frame);
  forms().insert(forms().begin(), frame);
}

// Answers are gathered before anything is dropped, so a Keep from a later form leaves the earlier
// Discards undone. Widgets that are not Forms (the frame) and unloaded forms are skipped.
bool askAboutUnsavedWork(const std::vector<QWidget*>& forms) {
  std::vector<QPointer<Form>> discarded;
  for (QWidget* w : forms) {
    auto* form = qobject_cast<Form*>(w);
    if (!form || form->isUnloaded()) continue;
    const Form::Unsaved answer = form->askAboutUnsaved();
    if (answer == Form::Unsaved::Keep) return false;
    if (answer == Form::Unsaved::Discard) discarded.push_back(form);
  }
  // QPointer skips a form destroyed while later forms were being asked.
  for (const QPointer<Form>& form : discarded)
    if (form) form->dropUnsaved();
  return true;
}

bool callByName(QObject* form, const char* member) {
  if (!form) return false;
  const QMetaObject* meta = form->metaObject();
  // The check looks for a member taking no arguments, so a form without it gives a plain false.
  // The direct call runs the member before this returns.
  if (meta->indexOfMethod(QMetaObject::normalizedSignature((std::string(member) + "()").c_str())) < 0)
    return false;
  return QMetaObject::invokeMethod(form, member, Qt::DirectConnection);
}

QVariant propertyByName(const QObject* form, const char* name) {
  if (!form || form->metaObject()->indexOfProperty(name) < 0) return {};
  return form->property(name);
}

}  // namespace nolk2
