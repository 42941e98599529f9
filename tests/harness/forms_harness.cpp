/*
 * Drives modal forms in tests. qtApp makes one offscreen QApplication and installs a runner that
 * refuses every modal form; ScriptedForms and RealModalDialogs swap in their own runner for their
 * lifetime and give the previous one back when destroyed, so overlapping objects must end in
 * reverse order. ScriptedForms matches each shown dialog against a queue of expected object names
 * before playing its step. The other helpers find controls by name, click and type as a user
 * would, poll the event loop, and compare grabbed pictures by their dark grey pixels, called ink.
 */
#include "forms_harness.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QPainter>
#include <QTest>

#include "automation.h"

#include <cstdlib>
#include <vector>

namespace harness {

namespace {
// Outside a ScriptedForms a test has nobody to close a modal form: it fails and is refused instead
// of waiting for ever.
class RefusingRunner : public forms::ModalRunner {
 public:
  // Fails the test and reports Rejected both on the dialog and as the return value, so the code
  // under test sees a cancelled form and goes on.
  int run(QDialog& dialog) override {
    ADD_FAILURE() << "form " << dialog.objectName().toStdString() << " shown with no script of forms";
    dialog.setResult(QDialog::Rejected);
    return QDialog::Rejected;
  }
};
RefusingRunner refusing;
}  // namespace

RealModalDialogs::RealModalDialogs() {
  qtApp();
  // Keeps whatever runner was installed before (after qtApp at least the refusing one), to put
  // back in the destructor.
  previous_ = forms::setModalRunner(nullptr);
}
RealModalDialogs::~RealModalDialogs() { forms::setModalRunner(previous_); }

void qtApp() {
  // Never destroyed: Qt's own statics go first at exit, and a QApplication outliving them crashes.
  static QApplication* app = nullptr;
  // Also returns when other code already made a QCoreApplication; in that case the refusing runner
  // is not installed here.
  if (app || QCoreApplication::instance()) return;
  // The last argument 0 keeps a platform the environment already names.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // These are static because QApplication keeps references to argc and argv for its whole life.
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name, nullptr};
  app = new QApplication(argc, argv);
  forms::setModalRunner(&refusing);
}

ScriptedForms::ScriptedForms() {
  qtApp();
  previous_ = forms::setModalRunner(this);
}

ScriptedForms::~ScriptedForms() {
  // The previous runner is restored before the leftover check, so the report comes after the
  // runner is back in place.
  forms::setModalRunner(previous_);
  if (!script_.empty())
    ADD_FAILURE() << script_.size() << " expected form(s) never shown; the first was "
                  << script_.front().name;
}

ScriptedForms& ScriptedForms::expect(std::string objectName, Step step) {
  script_.push_back({std::move(objectName), std::move(step)});
  return *this;
}

int ScriptedForms::run(QDialog& dialog) {
  std::string name = dialog.objectName().toStdString();
  shown.push_back(name);
  // Forms are matched strictly in order: a dialog whose name is not at the front is rejected and
  // the script is left as it was, so that expected form stays pending and the destructor reports
  // it too.
  if (script_.empty() || script_.front().name != name) {
    ADD_FAILURE() << "unexpected form " << name
                  << (script_.empty() ? std::string(" (none expected)") : ", expected " + script_.front().name);
    dialog.setResult(QDialog::Rejected);
    return QDialog::Rejected;
  }
  // The expectation is popped before its step runs, so a nested dialog opened by the step
  // re-enters run and meets the next expectation.
  Expected e = std::move(script_.front());
  script_.pop_front();
  bool leftOpen = false;
  // playForm sets leftOpen when the step ended without closing the dialog.
  const int result = forms::playForm(dialog, e.step, &leftOpen);
  if (leftOpen) ADD_FAILURE() << "form " << name << " was still open after its step";
  return result;
}

QWidget* find(QWidget* root, const QString& name) {
  // A null root, as from a topLevel that found nothing, fails the test instead of crashing.
  if (!root) {
    ADD_FAILURE() << "no window to look for " << name.toStdString() << " in";
    return nullptr;
  }
  QWidget* w = forms::findControl(root, name);
  if (!w) ADD_FAILURE() << "no control " << name.toStdString() << " in " << root->objectName().toStdString();
  return w;
}

void click(QWidget* root, const QString& name) {
  auto* b = child<QAbstractButton>(root, name);
  if (!b) return;
  // A disabled button fails the test and is not clicked, as a user could not click it.
  if (!b->isEnabled()) {
    ADD_FAILURE() << "button " << name.toStdString() << " is disabled";
    return;
  }
  b->click();
}

void key(QWidget* target, int qtKey, Qt::KeyboardModifiers modifiers) {
  if (!target) return;
  QTest::keyClick(target, Qt::Key(qtKey), modifiers);
}

void type(QWidget* target, const QString& text) {
  if (!target) return;
  QTest::keyClicks(target, text);
}

QWidget* topLevel(const QString& name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == name) return w;
  return nullptr;
}

bool waitUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    // Checks once more after the deadline, so a condition that became true during the last short
    // wait still counts.
    if (clock.elapsed() > ms) return done();
    QTest::qWait(5);
  }
  return true;
}

namespace {

// Dark and grey: black (0,0,0) and (100,100,100) are ink; red (200,0,0) is dark but its channels
// differ by 200, and (200,200,200) is too light.
bool ink(QRgb p) {
  const int r = qRed(p), g = qGreen(p), b = qBlue(p);
  return qGray(p) < 128 && std::abs(r - g) < 48 && std::abs(g - b) < 48 && std::abs(r - b) < 48;
}

}  // namespace

int inkPixels(const QImage& image, const QRect& area) {
  int n = 0;
  // Only the part of the area inside the picture is counted.
  const QRect r = area.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (ink(image.pixel(x, y))) ++n;
  return n;
}

bool showsText(const QImage& image, const QRect& area, const QString& text, const QFont& font) {
  const QFontMetrics metrics(font);
  // Black text on white with a two-pixel margin on each side, so antialiased edges are not cut
  // off.
  QImage stamp(metrics.horizontalAdvance(text) + 4, metrics.height() + 4, QImage::Format_RGB32);
  stamp.fill(Qt::white);
  {
    QPainter painter(&stamp);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(2, 2 + metrics.ascent(), text);
  }
  // The stamp's ink, cut to its bounding box.
  std::vector<QPoint> strokes;
  QRect box;
  for (int y = 0; y < stamp.height(); ++y)
    for (int x = 0; x < stamp.width(); ++x)
      if (ink(stamp.pixel(x, y))) strokes.emplace_back(x, y), box |= QRect(x, y, 1, 1);
  // Text that draws no ink, such as an empty string or only spaces, is never found.
  if (strokes.empty()) return false;
  std::vector<bool> inStamp(size_t(box.width() * box.height()));
  for (QPoint& p : strokes) {
    p -= box.topLeft();
    inStamp[size_t(p.y() * box.width() + p.x())] = true;
  }
  // Up to a tenth of the stamp's ink pixels may differ; for example 200 stroke pixels allow 20
  // misses.
  const int allowed = int(strokes.size()) / 10;
  const QRect r = area.intersected(image.rect());
  // Tries every position where the whole box fits inside the clipped area; an area smaller than
  // the box gives false.
  for (int y = r.top(); y + box.height() - 1 <= r.bottom(); ++y)
    for (int x = r.left(); x + box.width() - 1 <= r.right(); ++x) {
      int misses = 0;
      // Both ways: every stroke of the stamp is ink there, and nothing else in its box is.
      for (int dy = 0; dy < box.height() && misses <= allowed; ++dy)
        for (int dx = 0; dx < box.width() && misses <= allowed; ++dx)
          if (ink(image.pixel(x + dx, y + dy)) != inStamp[size_t(dy * box.width() + dx)]) ++misses;
      if (misses <= allowed) return true;
    }
  return false;
}

}  // namespace harness
