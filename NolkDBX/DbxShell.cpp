// The database export server's windows (see DbxShell.h).
#include "DbxShell.h"

#include <QApplication>
#include <QListWidget>
#include <QTimer>

#include <map>
#include <memory>

#include "Shell.h"  // the shared export windows
#include "dialogs.h"
#include "prompt.h"
#include "shell.h"

namespace nolkdbx {

namespace {

// The run over the frame's file windows: one DbxWindow for each, kept while the window lives so
// that its table name lasts from one run to the next.
struct DbxShell {
  explicit DbxShell(nolkascx::Frame& f) : frame(f), run(host()) {}

  nolkascx::Frame& frame;
  DbxRun run;
  std::map<nolkascx::FileChild*, std::unique_ptr<DbxWindow>> windows;
  bool ending = false;

  void windowsChanged() {
    std::map<nolkascx::FileChild*, std::unique_ptr<DbxWindow>> kept;
    run.ExportWindows.clear();
    for (nolkascx::FileChild* c : frame.windows) {
      auto it = windows.find(c);
      std::unique_ptr<DbxWindow> w;
      if (it != windows.end()) {
        w = std::move(it->second);
      } else {
        w = std::make_unique<DbxWindow>();
        w->exp = &c->Exp1;
        w->DatName = c->DatName;
        w->TableName = c->TableName;
      }
      run.ExportWindows.push_back(w.get());
      kept[c] = std::move(w);
    }
    windows = std::move(kept);
  }

  void start() {
    for (auto& [child, w] : windows) w->fields = child->fields();
    run.NotificationInterval = frame.run.NotificationInterval;  // Export > Set notification
    run.Start();
  }

  DbxHost host() {
    DbxHost h;
    frame.wireRunEvents(h);
    h.chooseTarget = [this] { ShowTargetDialog(&frame, frame.tipsOn(), run); };
    h.pickFile = [](const std::string& initial, const std::string& filter, const std::string& title) {
      return nolk::PickFileName(true, false, initial, filter, title);
    };
    h.editTableNames = [this] { return ShowTableNamesDialog(&frame, run.ExportWindows); };
    h.focusList = [this](DbxWindow& w) {
      for (auto& [child, mine] : windows)
        if (mine.get() == &w) child->List1->setFocus();
    };
    h.busy = [](bool on) {
      if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
      else QApplication::restoreOverrideCursor();
    };
    h.hideFrame = [this] { frame.hide(); };
    h.unloadFrame = [this] {
      frame.unload();
      // Unloading ends the process, once the calls under way have returned.
      if (ending) return;
      ending = true;
      // Tied to the frame: a frame that is gone ends nothing.
      QTimer::singleShot(0, &frame, [this] { frame.server.endProcess(); });
    };
    return h;
  }
};

}  // namespace

void configureFrame(nolkascx::Frame& frame) {
    auto shell = std::make_shared<DbxShell>(frame);
    nolkascx::ShellHooks& h = frame.hooks;
    h.caption = "NOLK DBX Interface Version 2.0";
    h.fieldLimit = 256;
    h.addFileHelpId = 1001;
    h.fieldListFilter = "Nolk field list files.|*.kfl";
    h.regularBaseFont = true;
    h.helpSearchBox = true;
    h.addedAsksOnFirstFocus = true;
    h.plainNew = true;
    h.baseNotification = "Set &notification";
    h.addedTarget = "&SelectTarget";
    h.addedNotification = "&Set notification";
    h.saveShortcut = false;
    h.quietRecordsSelect = true;
    // A set or base file that cannot be opened is named to the user, not passed over in silence.
    frame.server.loadFailed = [](const std::exception& e) { prompt::message(e.what(), prompt::Icon::Critical); };
    h.tips = {{"new", "Start with a new, empty file again."},
              {"save", "Save current object."},
              {"search", "Search object in current window."}};
    h.windowsChanged = [shell] { shell->windowsChanged(); };
    h.start = [shell] { shell->start(); };
    h.selectTarget = [shell] { ShowTargetDialog(&shell->frame, shell->frame.tipsOn(), shell->run); };
    h.stopIt = [shell] { shell->run.StopIt(); };
}

void registerDbxServer() { nolkascx::registerServer("NolkDBXServer.Export", configureFrame); }

}  // namespace nolkdbx
