// The table and export windows' fixture: the frame, a set window on the Tab control's small set
// (PERSONS with SEX, AGE and the weight W), a fake table server that records the calls it gets and
// can refuse or answer busy, and a window that records the callbacks routed to it by tag.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tabctl/fixture.h"
#include "ExportChild.h"
#include "Form.h"
#include "Globals.h"
#include "MDI.h"
#include "Openers.h"
#include "SetChild.h"
#include "SetSupport.h"
#include "TabChild.h"
#include "automation.h"
#include "forms_harness.h"
#include "harness.h"
#include "mkset.h"
#include "tabctl.h"
#include "worksheet.h"

namespace tablefix {

// The table server's part as a test plays it: every call recorded by name; the test sends the
// callbacks itself.
class FakeServer : public automation::Object {
 public:
  std::vector<std::string> calls;
  std::vector<automation::Variant> created;  // Create's 18 arguments
  automation::ObjectPtr client;
  bool accept = true;
  int busyDrops = 0;    // DropObjectReference answers busy this many times first
  bool failGo = false;  // Go raises an error

  int count(const std::string& name) const {
    int n = 0;
    for (const std::string& c : calls) n += c == name;
    return n;
  }
  // A callback with the tag the window gave in Create.
  template <class... A>
  void send(const char* member, A... a) {
    automation::call(client, member, created.at(0), a...);
  }

 protected:
  const automation::DispatchTable& dispatch() const override {
    using automation::Args;
    using automation::Variant;
    using F = FakeServer;
    static const automation::DispatchTable table =
        automation::DispatchTable::of<F>()
            .method("AddObjectReference",
                    [](F& f, Args& a) {
                      f.calls.push_back("AddObjectReference");
                      if (f.accept) f.client = a.object(0);
                      return Variant(f.accept);
                    })
            .method("Create",
                    [](F& f, Args& a) {
                      f.calls.push_back("Create");
                      f.created = a.all();
                      return Variant();
                    })
            .method("Go",
                    [](F& f, Args&) {
                      f.calls.push_back("Go");
                      if (f.failGo) throw automation::ComError(automation::kFail, "Table", "The table cannot start.");
                      return Variant();
                    })
            .method("Endit",
                    [](F& f, Args&) {
                      f.calls.push_back("Endit");
                      return Variant();
                    })
            .method("DropObjectReference", [](F& f, Args& a) {
              f.calls.push_back("DropObjectReference");
              if (f.busyDrops > 0) {
                --f.busyDrops;
                throw automation::ComError(automation::kCallRejected, "Table", "busy");
              }
              const bool same = a.object(0) == f.client;
              if (same) f.client.reset();
              return Variant(same);
            });
    return table;
  }
};

// Waits on events (and on calls from other processes) until `done`, at most a minute.
inline bool waitFor(const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    automation::pumpOnce();
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The weight question that PERSONS (a dat with a forced weight) asks at a table window's first
// focus is cancelled and counted; any other modal form fails the test.
class WeightQuestions : public forms::ModalRunner {
 public:
  WeightQuestions() : previous_(forms::setModalRunner(this)) {}
  ~WeightQuestions() override { forms::setModalRunner(previous_); }
  int run(QDialog& dialog) override {
    EXPECT_EQ(dialog.objectName(), "SelFlds");
    ++asked;
    return QDialog::Rejected;
  }
  int asked = 0;

 private:
  forms::ModalRunner* previous_;
};

// With NOLK_SHOTS set to a folder, a picture of the window as it is now goes there.
inline void keepShot(QWidget* w, const char* name) {
  QApplication::processEvents();
  if (const char* dir = std::getenv("NOLK_SHOTS"))
    w->grab().save(QString::fromLocal8Bit(dir) + "/" + QString::fromLatin1(name) + ".png");
}

// Closes every window of the frame without questions (the worksheets the tests wrote go unsaved),
// then the frame, and gives the table and export windows their real servers and openers back.
inline void closeDesk(std::unique_ptr<nolk2::MDI>& frame) {
  nolk2::TabChild::serverFactory() = [] { return automation::createObject("NolkTableServer.Table"); };
  nolk2::ExportChild::serverFactory() = [](const std::string& id) { return automation::createObject(id); };
  nolk2::windowOpeners() = {};
  for (QWidget* w : nolk2::loadedForms())
    if (auto* form = qobject_cast<nolk2::Form*>(w)) form->dropUnsaved();
  for (QMdiSubWindow* w : frame->area()->subWindowList())
    if (auto* s = qobject_cast<nolk2::SetChild*>(w->widget())) s->setExiting(true);
  frame->area()->closeAllSubWindows();
  frame.reset();
  QApplication::processEvents();
}

class Tables : public ::testing::Test {
 protected:
  void SetUp() override {
    harness::qtApp();
    weightQuestions = std::make_unique<WeightQuestions>();
    nolk2::resetGlobals();
    harness::writeFile(dir.file("script"), "");
    setenv("NOLK_PROMPT_SCRIPT", dir.file("script").c_str(), 1);  // the server processes' boxes
    setenv("NOLK_TEST_TABLE_START_MS", "0", 1);                    // table servers build at once
    setPath = mkset::write(mkset::parse(tabfix::kDescription), dir.str()).setPath;
    harness::writeFile(dir.file("agegrp.rcd"), tabfix::kAgegrp);
    frame = std::make_unique<nolk2::MDI>();
    frame->resize(1024, 768);
    frame->show();
    nolk2::HostForm = frame.get();
    nolk2::OpenSet(setPath);
    ASSERT_FALSE(nolk2::OpenSetWindows.empty());
    set = nolk2::OpenSetWindows.back().second;
    fake = std::make_shared<FakeServer>();
    nolk2::TabChild::serverFactory() = [this] { return automation::ObjectPtr(fake); };
    nolk2::ExportChild::serverFactory() = [this](const std::string& id) {
      started.push_back(id);
      return automation::ObjectPtr(fake);
    };
  }
  void TearDown() override {
    unsetenv("NOLK_TEST_TABLE_START_MS");
    closeDesk(frame);
    weightQuestions.reset();
  }

  nolk2::TabChild* open(const std::string& dat = "PERSONS") {
    return nolk2::TabSupport::OpenTabChild(dat, set);
  }
  // Types `text` into the cell (row, col) as the user ends an edit there.
  static void type(nolk2::TabChild* w, int row, int col, const std::string& text) {
    w->SS1()->setActiveCell(row, col);
    w->SS1()->setText(text);
    w->Tabulate(text);
  }
  int said(const std::string& text) const {
    int n = 0;
    for (const prompt::Prompt& p : prompts.prompts) n += p.text == text;
    return n;
  }

  std::unique_ptr<WeightQuestions> weightQuestions;
  harness::TempDir dir;
  std::string setPath;
  harness::ScriptedSink prompts;
  std::unique_ptr<nolk2::MDI> frame;
  QPointer<nolk2::SetChild> set;
  std::shared_ptr<FakeServer> fake;
  std::vector<std::string> started;  // the ProgIDs of the export servers made
};

}  // namespace tablefix
