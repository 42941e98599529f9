// The window chooser: lists the frame's windows by caption and activates, minimizes or closes the
// chosen ones. A window closed meanwhile (closing one may close others) is passed over, never
// reached; with nothing chosen, the dialog says so and stays open.
#include "ChooseWindow.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QVBoxLayout>

#include "forms.h"
#include "prompt.h"

namespace nolk2 {

// Builds the list and its four buttons. windows_ keeps the entries in the same order as the list's
// rows, so row i of List1 stands for windows_[i], which chosen() relies on.
ChooseWindow::ChooseWindow(std::vector<Entry> entries, bool tipsOn, Actions actions, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      windows_(std::move(entries)),
      actions_(std::move(actions)) {
  setObjectName(QStringLiteral("ChooseWindow"));
  setWindowTitle(QStringLiteral("Choose window"));
  auto* layout = new QHBoxLayout(this);
  List1_ = new QListWidget(this);
  List1_->setObjectName(QStringLiteral("List1"));
  // Ctrl-click can pick several windows for Minimize and Close; Activate takes only the first one
  // chosen.
  List1_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  layout->addWidget(List1_, 1);
  auto* buttons = new QVBoxLayout;
  layout->addLayout(buttons);
  // setAutoDefault(false) keeps a focused button from becoming the dialog's default button, and
  // tooltips are set only when tips are on.
  auto button = [&](const char* name, const char* text, const char* tip, auto slot) {
    auto* b = new QPushButton(QString::fromUtf8(text), this);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    if (tipsOn) b->setToolTip(QString::fromUtf8(tip));
    connect(b, &QPushButton::clicked, this, slot);
    buttons->addWidget(b);
    return b;
  };
  button("Activate", "&Activate", "Make the selected window the current window.", [this] {
    if (hasCurrent()) ActivateChosenWindow();
  });
  button("Minimize", "&Minimize", "Minimize all selected windows.", [this] {
    if (hasCurrent()) minimizeChosen();
  });
  button("CloseButton", "&Close", "Close all selected windows.", [this] {
    if (hasCurrent()) closeChosen();
  });
  button("Cancel", "Cancel", "Cancel this dialog and return to current window.", [this] {
    ClearWindowList();
    reject();
  });
  buttons->addStretch(1);
  connect(List1_, &QListWidget::itemDoubleClicked, this, [this] { ActivateChosenWindow(); });
  forms::setTwipsSize(this, 6000, 3600);
  forms::centreOnScreen(this);
  for (const Entry& e : windows_) List1_->addItem(e.caption);
  if (tipsOn) List1_->setToolTip(QStringLiteral("Click selects one, or, hold Ctrl key and click to select many."));
}

// This checks the current row, not the selection. If there is a current row but nothing selected,
// the action still runs, finds nothing chosen and just closes the dialog.
bool ChooseWindow::hasCurrent() {
  if (List1_->currentRow() >= 0) return true;
  prompt::message("Nothing is selected.", prompt::Icon::None);
  return false;
}

// Returns the selected entries whose window pointer is still set, in list order; a window gone by
// now is left out.
std::vector<ChooseWindow::Entry> ChooseWindow::chosen() const {
  std::vector<Entry> out;
  for (int i = 0; i < List1_->count(); ++i)
    if (List1_->item(i)->isSelected() && windows_[size_t(i)].window) out.push_back(windows_[size_t(i)]);
  return out;
}

void ChooseWindow::ActivateChosenWindow() {
  std::vector<Entry> picked = chosen();
  // The entry is copied before ClearWindowList, which empties windows_, the list that chosen()
  // reads.
  Entry entry = picked.empty() ? Entry{} : picked.front();
  ClearWindowList();
  accept();
  if (!entry.window || !entry.frame) return;
  QMdiSubWindow* w = entry.frame;
  // A minimized frame is restored first, so that making it the active subwindow shows it.
  if (w->isMinimized()) w->showNormal();
  if (actions_.activated) actions_.activated(entry.window);
  if (QMdiArea* area = w->mdiArea()) area->setActiveSubWindow(w);
  entry.window->setFocus();
  // Runs pending events so that the activation and focus change take effect before this returns.
  QApplication::processEvents();
}

void ChooseWindow::minimizeChosen() {
  for (const Entry& e : chosen()) {
    if (e.window && e.frame) e.frame->showMinimized();
    // Events run after each window, so each minimize or close is handled before the next entry is
    // checked.
    QApplication::processEvents();
  }
  ClearWindowList();
  accept();
}

void ChooseWindow::closeChosen() {
  // Closing one window may close others too: those are passed over when their turn comes.
  for (const Entry& e : chosen()) {
    if (e.window && actions_.close) actions_.close(e.window);
    QApplication::processEvents();
  }
  ClearWindowList();
  accept();
}

// Every button that ends the dialog calls this first; after it, chosen() has no entries to return.
void ChooseWindow::ClearWindowList() { windows_.clear(); }

}  // namespace nolk2
