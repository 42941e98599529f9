// The wait of a writer for another program that is putting files in place in the same folder
// (fylo2's wait handler), shown in a windowed program: after a moment a box says what it waits for,
// with a Cancel button that stops the write. While it is open the process is modal, so calls from
// other processes are answered busy instead of running in the middle of the write.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProgressDialog>

#include <memory>

#include "automation.h"
#include "forms.h"
#include "fylo2.h"

namespace forms {

namespace {

struct Waiting {
  QPointer<QProgressDialog> box;
  std::unique_ptr<automation::ModalScope> modal;
};

Waiting& waiting() {
  static Waiting w;
  return w;
}

bool showWait(fylo2::Wait phase, const std::string& text) {
  Waiting& w = waiting();
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return true;
  switch (phase) {
    case fylo2::Wait::Begins: {
      w.modal = std::make_unique<automation::ModalScope>();
      auto* box = new QProgressDialog(QApplication::activeWindow());
      box->setObjectName(QStringLiteral("WaitForWriter"));
      box->setAttribute(Qt::WA_DeleteOnClose);
      box->setWindowModality(Qt::ApplicationModal);
      auto* label = new QLabel(QFile::decodeName(QByteArray::fromStdString(text)) +
                               QStringLiteral("\nCancel stops the wait, and the reading or writing that waits with it."));
      label->setWordWrap(true);
      box->setLabel(label);
      box->setCancelButtonText(QStringLiteral("Cancel"));
      box->setRange(0, 0);  // no end known: the bar shows that it is busy
      box->setMinimumDuration(0);
      box->setAutoClose(false);
      box->setAutoReset(false);
      box->show();
      w.box = box;
      QApplication::processEvents();
      return !box->wasCanceled();
    }
    case fylo2::Wait::Goes:
      QApplication::processEvents();
      return w.box && !w.box->wasCanceled();
    case fylo2::Wait::Ends:
      if (w.box) w.box->close();
      w.modal.reset();
      return true;
  }
  return true;
}

}  // namespace

void installWaitDialog() {
  fylo2::setWaitHandler(showWait);
  fylo2::removeTemporariesOnEndingSignals();
}

}  // namespace forms
