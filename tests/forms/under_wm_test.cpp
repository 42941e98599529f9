// The window-manager harness: a program run through it has a real X server and a window manager,
// so a shown window gets the manager's frame, the focus, and goes on top of the one shown before.
#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include "forms_harness.h"

namespace {

bool waitFor(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

TEST(UnderWindowManager, AShownWindowIsFramedAndActive) {
  harness::qtApp();
  ASSERT_EQ(QApplication::platformName(), "xcb");
  QWidget first, second;
  first.setWindowTitle("first");
  second.setWindowTitle("second");
  first.resize(300, 200);
  second.resize(300, 200);
  first.show();
  ASSERT_TRUE(waitFor([&] { return first.isActiveWindow(); }));
  second.show();
  ASSERT_TRUE(waitFor([&] { return second.isActiveWindow(); }));
  // The frame is drawn by the manager: without one the frame is the window itself.
  EXPECT_TRUE(waitFor([&] { return second.frameGeometry() != second.geometry(); }))
      << "no window manager framed the window";
  EXPECT_FALSE(first.isActiveWindow());
}

}  // namespace
