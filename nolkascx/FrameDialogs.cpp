// The frame's small dialogs (see FrameDialogs.h).
#include "FrameDialogs.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QVBoxLayout>

#include "ChooseWindow.h"
#include "Shell.h"
#include "Splash.h"
#include "forms.h"

namespace nolkascx {

// The dialog keeps a reference to the owner's string and writes into it when it closes, so the
// string must outlive the dialog; ShowFind keeps both within one call.
Find::Find(std::string& searchString, bool tipsOn, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      searchString_(searchString) {
  setObjectName(QStringLiteral("Find"));
  setWindowTitle(QStringLiteral("Find"));
  auto* layout = new QHBoxLayout(this);
  auto* frame = new QGroupBox(QStringLiteral("Field name to &Search for:"), this);
  frame->setObjectName(QStringLiteral("Frame1"));
  auto* inner = new QVBoxLayout(frame);
  // The box starts with the last search text, so repeating a search needs only Enter, Find being
  // the default button.
  FindText_ = new QLineEdit(QString::fromStdString(searchString), frame);
  FindText_->setObjectName(QStringLiteral("FindText"));
  inner->addWidget(FindText_);
  layout->addWidget(frame, 1);
  auto* buttons = new QVBoxLayout;
  layout->addLayout(buttons);
  auto* find = new QPushButton(QStringLiteral("&Find"), this);
  find->setObjectName(QStringLiteral("FindButton"));
  find->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("&Cancel"), this);
  cancel->setObjectName(QStringLiteral("Cancel"));
  buttons->addWidget(find);
  buttons->addWidget(cancel);
  buttons->addStretch(1);
  if (tipsOn) {
    FindText_->setToolTip(QStringLiteral("Type field to find."));
    find->setToolTip(QStringLiteral("Press to begin search."));
    cancel->setToolTip(QStringLiteral("Return to current window without searching."));
  }
  connect(find, &QPushButton::clicked, this, [this] {
    // The text is stored as UTF-8 before accept(), so the owner sees the new name as soon as the
    // modal run returns.
    searchString_ = FindText_->text().toStdString();
    accept();
  });
  // Escape and the close box cancel too: the owner then has nothing to search for.
  connect(this, &QDialog::rejected, this, [this] { searchString_.clear(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  forms::centreOnScreen(this);
}

void ShowFind(std::string& searchString, bool tipsOn, QWidget* owner) {
  Find dialog(searchString, tipsOn, owner);
  forms::runModal(dialog);
}

void ShowChooseWindow(Frame& frame) {
  std::vector<nolk2::ChooseWindow::Entry> entries;
  // Only file windows that have a sub window are listed; each entry carries the title, the window
  // and that sub window.
  for (FileChild* w : frame.windows)
    if (w->sub) entries.push_back({w->windowTitle(), w, w->sub});
  nolk2::ChooseWindow::Actions actions;
  actions.close = [](QWidget* w) {
    // qobject_cast gives null for a widget that is not a FileChild, so a close request for such a
    // widget does nothing.
    if (auto* child = qobject_cast<FileChild*>(w)) child->Zap();
  };
  nolk2::ChooseWindow chooser(std::move(entries), frame.tipsOn(), std::move(actions), &frame);
  forms::runModal(chooser);
}

void ShowAbout() {
  nolk2::Splash splash;
  // Without the timer the About box stays until the user closes it.
  splash.setUseTimer(false);
  splash.setShowingVisualComponents(false);
  forms::runModal(splash);
}

}  // namespace nolkascx
