// Opening and closing set windows. A set path is open in one window at most (compared ignoring
// case); a set the object library cannot open leaves no window behind. Closing them all stops at
// the first set whose exports or tables still run, and asks each window's own close checks, so one
// that refuses keeps itself and the windows after it open.
#include "SetSupport.h"

#include <QApplication>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>

#include "Form.h"
#include "Globals.h"
#include "MDI.h"
#include "SetChild.h"
#include "forms.h"
#include "fundo2.h"
#include "prompt.h"

namespace nolk2 {

bool IsSetOpen(const std::string& file) {
  for (const auto& [key, window] : OpenSetWindows)
    if (window && fundo2::sameIgnoringCase(window->fn(), file)) return true;
  return false;
}

void OpenSet(const std::string& file) {
  if (file.empty()) return;
  QApplication::processEvents();
  if (IsSetOpen(file)) {
    prompt::message(file + " is already open.", prompt::Icon::None);
    return;
  }
  MDI* frame = MDI::instance();
  auto* window = new SetChild;
  window->Use(file);
  if (window->Usage() == 0) {
    // Dropped without its close path: it was never a set window of the program.
    window->discard();
    forms::setBusy(false);
    return;
  }
  window->setCaption(QFile::decodeName(file.c_str()) + QStringLiteral(" Version ") +
                     QString::fromStdString(window->Version()));
  OpenSetWindows.emplace_back(file, window);
  window->setTips(frame && frame->tipsOn());
  if (frame) {
    // A set is open now, whether or not its window ever takes the focus.
    frame->DropNoSetPrompt();
    QMdiSubWindow* w = frame->addChild(window);
    w->resize(std::max(frame->area()->width() * 2 / 3, 480), std::max(frame->area()->height() * 3 / 4, 360));
    w->show();
    frame->area()->setActiveSubWindow(w);
  } else {
    window->show();
  }
  window->OpenFirst();
  forms::setBusy(false);
}

void CloseAllSetWindows() {
  // A snapshot: each close removes its window from OpenSetWindows.
  std::vector<QPointer<SetChild>> windows;
  for (const auto& [key, window] : OpenSetWindows) windows.push_back(window);
  for (const QPointer<SetChild>& window : windows) {
    if (!window || window->isUnloaded()) continue;
    if (window->ExportsAreConnected()) {
      prompt::message(window->caption().toStdString() + " has running exports that must be stopped before closing.",
                      prompt::Icon::None);
      return;
    }
    if (window->TabsAreConnected()) {
      prompt::message(window->caption().toStdString() + " has running tables that must be stopped before closing.",
                      prompt::Icon::None);
      return;
    }
    window->setExiting(true);
    window->Zap();
  }
  for (;;) {
    std::vector<QWidget*> loaded = loadedForms();
    if (loaded.size() <= 1) return;
    Form* next = nullptr;
    for (QWidget* w : loaded)
      if (formName(w) != "MDI") {
        next = qobject_cast<Form*>(w);
        break;
      }
    if (!next || !next->unloadForm()) return;
  }
}

}  // namespace nolk2
