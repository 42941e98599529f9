// The help service, the bell and the busy pointer.
#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include "forms.h"

namespace forms {
namespace {

// One help window per program, reused for every page.
QPointer<QWidget> helpWindow;
QTextBrowser* helpBrowser = nullptr;

int beeps = 0;
bool busy = false;

}  // namespace

bool ShowHelp(const std::string& helpFile, int32_t contextId) {
  QString path = QFile::decodeName(helpFile.c_str());
  if (path.isEmpty() || !QFileInfo(path).isFile() || !qobject_cast<QApplication*>(QCoreApplication::instance()))
    return false;
  if (!helpWindow) {
    helpWindow = new QWidget(nullptr, Qt::Window);
    helpWindow->setObjectName(QStringLiteral("Help"));
    helpWindow->setAttribute(Qt::WA_DeleteOnClose);
    helpWindow->setWindowTitle(QStringLiteral("Help"));
    auto* layout = new QVBoxLayout(helpWindow);
    layout->setContentsMargins(0, 0, 0, 0);
    helpBrowser = new QTextBrowser(helpWindow);
    helpBrowser->setObjectName(QStringLiteral("Page"));
    layout->addWidget(helpBrowser);
    setTwipsSize(helpWindow, 7200, 6000);
  }
  QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
  url.setFragment(QString::number(contextId));
  helpBrowser->setSource(url);
  helpWindow->show();
  helpWindow->raise();
  return true;
}

void Beep() {
  ++beeps;
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::beep();
}

int beepCount() { return beeps; }

void setBusy(bool on) {
  if (on == busy) return;
  busy = on;
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  if (on)
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  else
    QApplication::restoreOverrideCursor();
}

bool isBusy() { return busy; }

BusyCursor::BusyCursor() : was_(isBusy()) { setBusy(true); }
BusyCursor::~BusyCursor() { setBusy(was_); }

}  // namespace forms
