// Keys typed ahead of a message box: a user typing (a path, a name) when a question comes up did not
// mean those keys for the question, yet its letters and Enter would answer it ("n" of a path pressing
// No). A box drops every key pressed before it was on the screen and every key of a run of typing
// that goes on from then, each key within the typing pause of the one before; the first key after
// such a pause is the user's answer. Times are those the key events carry: under X the server's
// time, stamped as the key went down, and read here by a round trip on a connection of our own; on
// other platforms the time a key reaches the program.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>

#include "forms.h"

namespace forms {
namespace {

int typingPause = 300;  // ms: longer than the gaps of typing, shorter than reading a box and answering

// The X server's time now: a property change on a window of our own comes back stamped with it.
std::optional<std::uint32_t> serverTime() {
  static xcb_connection_t* connection = nullptr;
  static xcb_window_t window = 0;
  static bool failed = false;
  if (failed) return std::nullopt;
  if (!connection) {
    connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
      failed = true;
      return std::nullopt;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    window = xcb_generate_id(connection);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, 0, window, screen->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  }
  xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
  xcb_flush(connection);
  while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
    const bool stamped = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
    const std::uint32_t time = stamped ? reinterpret_cast<xcb_property_notify_event_t*>(event)->time : 0;
    std::free(event);
    if (stamped) return time;
  }
  failed = true;
  return std::nullopt;
}

bool underX() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

std::uint32_t localTime() {
  static QElapsedTimer clock;
  if (!clock.isValid()) clock.start();
  return static_cast<std::uint32_t>(clock.elapsed());
}

class TypeaheadGuard : public QObject {
 public:
  explicit TypeaheadGuard(QWidget* box) : QObject(box), box_(box), x_(underX()) { qApp->installEventFilter(this); }
  ~TypeaheadGuard() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Paint:
        if (watched == box_ && !shown_) {
          // Shown: on the screen from now.
          std::optional<std::uint32_t> now = x_ ? serverTime() : std::nullopt;
          if (!now) {
            x_ = false;
            now = localTime();
          }
          since_ = *now;
          shown_ = true;
        }
        return false;
      case QEvent::ShortcutOverride:
        if (!inBox(watched) || !early(*static_cast<QKeyEvent*>(event))) return false;
        event->accept();  // no shortcut either
        return true;
      case QEvent::KeyPress: {
        if (!inBox(watched)) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (!early(*key)) return false;
        const std::uint32_t t = pressed(*key);
        if (shown_ && static_cast<std::int32_t>(t - since_) > 0) since_ = t;
        held_.insert(key->key());
        return true;
      }
      case QEvent::KeyRelease: {
        if (!inBox(watched)) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->isAutoRepeat()) return held_.count(key->key()) != 0;
        return held_.erase(key->key()) != 0;
      }
      default:
        return false;
    }
  }

 private:
  bool inBox(QObject* watched) const {
    if (watched == box_->windowHandle()) return true;
    return watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == box_;
  }

  std::uint32_t pressed(const QKeyEvent& key) const {
    return x_ ? static_cast<std::uint32_t>(key.timestamp()) : localTime();
  }

  // Pressed before the box was shown, or in a run of typing going on from then. A time far off
  // is not from this server's clock: such a key is not held back.
  bool early(const QKeyEvent& key) const {
    if (!shown_) return true;
    const std::int32_t after = static_cast<std::int32_t>(pressed(key) - since_);
    return after < typingPause && after > -600000;
  }

  QWidget* box_;
  bool x_;
  bool shown_ = false;
  std::uint32_t since_ = 0;  // when the box was shown, then when the last key dropped went down
  std::set<int> held_;       // keys dropped and not yet released
};

}  // namespace

void dropTypedAhead(QWidget* box) { new TypeaheadGuard(box); }

int setTypingPause(int ms) {
  const int old = typingPause;
  typingPause = ms;
  return old;
}

}  // namespace forms
