// The main program's frame at 1024x768 with the demo set opened at start (the splash answered),
// as a user first sees it: the base of the screenshot tests. NOLK_SCREENSHOT names a PNG file that
// keeps the picture.
#pragma once

#include <QApplication>
#include <QImage>
#include <QMdiArea>

#include <cstdlib>
#include <memory>

#include "Globals.h"
#include "MDI.h"
#include "SetChild.h"
#include "forms_harness.h"
#include "harness.h"
#include "mkset.h"

namespace harness {

class DemoFrame {
 public:
  DemoFrame() {
    qtApp();
    nolk2::resetGlobals();
    const mkset::Placement p =
        mkset::write(mkset::parseFile(NOLK_SOURCE_DIR "/tools/demo/demo.set.txt"), dir_.str());
    frame = std::make_unique<nolk2::MDI>();
    frame->setGeometry(0, 0, 1024, 768);
    frame->show();
    nolk2::HostForm = frame.get();
    ScriptedForms forms;
    forms.expect("Splash", [](QDialog& d) { key(&d, Qt::Key_Space); });
    frame->load("StartupSet=" + p.setPath);
  }
  ~DemoFrame() {
    for (const auto& entry : nolk2::OpenSetWindows)
      if (entry.second) entry.second->setExiting(true);
    frame->area()->closeAllSubWindows();
  }
  DemoFrame(const DemoFrame&) = delete;
  DemoFrame& operator=(const DemoFrame&) = delete;

  // The set window of the demo set, null when it did not open.
  nolk2::SetChild* setWindow() const {
    return nolk2::OpenSetWindows.size() == 1 ? nolk2::OpenSetWindows[0].second.data() : nullptr;
  }
  // The frame as drawn now.
  QImage shot() const {
    QApplication::processEvents();
    QImage image = frame->grab().toImage();
    if (const char* keep = std::getenv("NOLK_SCREENSHOT")) image.save(QString::fromLocal8Bit(keep));
    return image;
  }

  ScriptedSink prompts;
  std::unique_ptr<nolk2::MDI> frame;

 private:
  TempDir dir_;
};

}  // namespace harness
