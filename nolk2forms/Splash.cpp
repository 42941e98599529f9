// The splash and about window: the program's name, version and notices, closed by a key, a click
// or, at start, by its timer after four seconds, so it never holds up the program.
#include "Splash.h"

#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>

#include "forms.h"

namespace nolk2 {
namespace {

// Builds one centred, word-wrapped credit line on the frame. pointSize is in hundredths of a
// point, so 900 gives 9 pt and 825 gives 8.25 pt.
QLabel* label(QWidget* parent, const char* name, const QString& text, int top, int height, int pointSize,
              bool bold) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setAlignment(Qt::AlignCenter);
  l->setWordWrap(true);
  QFont f(QStringLiteral("Sans Serif"));
  f.setPointSizeF(pointSize / 100.0);
  f.setBold(bold);
  l->setFont(f);
  // Each line starts 240 twips in and is 9240 - 480 = 8760 twips wide, which leaves 240 twips at
  // each side of the 9240-twip window.
  forms::setTwipsGeometry(l, 240, top, 9240 - 480, height);
  return l;
}

}  // namespace

// With CustomizeWindowHint and only WindowTitleHint, the title bar shows the caption with no
// close, minimise or maximise buttons. A key, a click or the timer is the only way to close the
// window.
Splash::Splash(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("Splash"));
  setWindowTitle(QString::fromLatin1(kProductName));
  // The size is set before Form_Load because the black frame takes its geometry from rect().
  // setFixedSize then stops resizing.
  forms::setTwipsSize(this, 9240, 6330);
  setFixedSize(size());
  Timer1_ = new QTimer(this);
  Timer1_->setObjectName(QStringLiteral("Timer1"));
  connect(Timer1_, &QTimer::timeout, this, &Splash::Timer1_Timer);
  // Built during construction so lblWarning_ exists before any showEvent reads it.
  Form_Load();
}

void Splash::Form_Load() {
  auto* frame = new QFrame(this);
  frame->setObjectName(QStringLiteral("Frame1"));
  frame->setGeometry(rect());
  frame->setStyleSheet(QStringLiteral("QFrame#Frame1 { background: black; } QLabel { color: red; background: black; }"));
  label(frame, "lblCompanyProduct", QStringLiteral("NOLK \u2013 survey data explorer and extractor"), 480, 435,
        900, true);
  auto* logo = new QLabel(QStringLiteral("\u25A6"), frame);
  logo->setObjectName(QStringLiteral("imgLogo"));
  logo->setAlignment(Qt::AlignCenter);
  QFont lf = logo->font();
  lf.setPixelSize(64);
  logo->setFont(lf);
  forms::setTwipsGeometry(logo, 240, 1080, 1575, 1335);
  auto* product = new QLabel(QString::fromLatin1(kProductName), frame);
  product->setObjectName(QStringLiteral("ProductName"));
  product->setAlignment(Qt::AlignCenter);
  product->setFrameStyle(QFrame::Panel | QFrame::Raised);
  QFont pf = product->font();
  pf.setPixelSize(40);
  pf.setBold(true);
  product->setFont(pf);
  forms::setTwipsGeometry(product, 2160, 960, 4575, 1335);
  label(frame, "lblVersion", QStringLiteral("Version %1.%2").arg(kMajorVersion).arg(kMinorVersion), 2520, 285,
        1200, true);
  label(frame, "Revision", QStringLiteral("Revision %1").arg(kRevision), 2880, 255, 825, false);
  label(frame, "lblCopyright", QStringLiteral("Written by the Nolk team.\nFor analysts of published survey data."),
        3240, 735, 825, false);
  label(frame, "lblCompany",
        QStringLiteral("The Nolk project\nSurvey data tools\nFree to use for research and teaching"), 4080,
        1575, 825, false);
  lblWarning_ = label(frame, "lblWarning",
                      QStringLiteral("This product contains Formula One and First Impression from Visual "
                                     "Components, Inc.\nHere their place is taken by the program's own "
                                     "worksheet and chart."),
                      5760, 555, 825, false);
  // Every child built so far gets this dialog as its event filter, so a press on any label closes
  // the window. Widgets added later are not watched.
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
}

// The two setters are read here, at show time, so they take effect when called after construction
// and before showing.
void Splash::showEvent(QShowEvent* event) {
  forms::centreOnScreen(this);
  lblWarning_->setVisible(showingVisualComponents_);
  if (useTimer_) {
    Timer1_->setInterval(4000);
    Timer1_->start();
  }
  QDialog::showEvent(event);
}

void Splash::Timer1_Timer() {
  // Stopped first so the repeating timer fires only once.
  Timer1_->stop();
  accept();
}

// Returning true swallows the press, so the child never sees it. Every other event goes on to
// QDialog.
bool Splash::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    accept();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// Any key, Escape included, accepts rather than rejects, so the result is Accepted however the
// window closes.
void Splash::keyPressEvent(QKeyEvent*) { accept(); }
void Splash::mousePressEvent(QMouseEvent*) { accept(); }

// The splash is a local object, destroyed when this function returns.
void ShowSplash(bool useTimer) {
  Splash splash;
  splash.setUseTimer(useTimer);
  splash.setShowingVisualComponents(true);
  forms::runModal(splash);
}

}  // namespace nolk2
