// The frame of the main program with the viewer windows installed, a scripted prompt sink and a
// clean program state for each test; helpers for text windows.
#pragma once

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTextBlock>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QTextCursor>

#include <memory>
#include <string>

#include "Form.h"
#include "Globals.h"
#include "MDI.h"
#include "Openers.h"
#include "RTChild.h"
#include "Viewers.h"
#include "automation.h"
#include "forms_harness.h"
#include "harness.h"

namespace viewfix {

class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    harness::qtApp();
    nolk2::resetGlobals();
    frame = std::make_unique<nolk2::MDI>();
    frame->resize(1024, 768);
    frame->show();
    nolk2::HostForm = frame.get();
    nolk2::windowOpeners() = {};
    nolk2::installViewers();
  }
  void TearDown() override {
    // Whatever a test left changed is discarded without questions.
    for (QMdiSubWindow* w : frame->area()->subWindowList())
      if (auto* t = qobject_cast<nolk2::RTChild*>(w->widget())) t->setTextIsChanged(false);
    frame->area()->closeAllSubWindows();
    frame.reset();
    nolk2::windowOpeners() = {};
    QApplication::processEvents();
  }

  // A text window on a new file in the test's directory holding `text` (LF line breaks).
  nolk2::RTChild* textWindow(const std::string& text, const std::string& name = "a.txt") {
    nolk2::RTChild* w = nolk2::RTFSupport::NewRTChild(dir.file(name), nullptr);
    w->RT1()->setPlainText(QString::fromUtf8(text.c_str()));
    frame->area()->setActiveSubWindow(w->subWindow());
    return w;
  }
  static std::string text(nolk2::RTChild* w) { return w->RT1()->toPlainText().toStdString(); }
  static void select(nolk2::RTChild* w, int from, int to) {
    QTextCursor c = w->RT1()->textCursor();
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    w->RT1()->setTextCursor(c);
  }

  harness::TempDir dir;
  harness::ScriptedSink prompts;
  std::unique_ptr<nolk2::MDI> frame;
};

}  // namespace viewfix
