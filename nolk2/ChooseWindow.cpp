// The window chooser.
#include "ChooseWindow.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QVBoxLayout>

#include "Form.h"
#include "MDI.h"
#include "forms.h"
#include "prompt.h"

namespace nolk2 {

// Builds the list on the left and a column of buttons on the right, then fills the list at once
// through Form_Load. The dialog therefore lists only the windows loaded when it was made, and row
// i of List1_ always belongs with windows_[i].
ChooseWindow::ChooseWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("ChooseWindow"));
  setWindowTitle(QStringLiteral("Choose window"));
  auto* layout = new QHBoxLayout(this);
  List1_ = new QListWidget(this);
  List1_->setObjectName(QStringLiteral("List1"));
  // With extended selection, Ctrl- or Shift-click picks several rows. Minimize and Close act on
  // every picked row, while Activate takes only the first picked row in list order.
  List1_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  layout->addWidget(List1_, 1);
  auto* buttons = new QVBoxLayout;
  layout->addLayout(buttons);
  // Each button keeps its tip text in a "tip" property, which Form_Load applies only when tips are
  // on. Auto-default is off so that Enter presses no button.
  auto button = [&](const char* name, const char* text, const char* tip, auto slot) {
    auto* b = new QPushButton(QString::fromUtf8(text), this);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    b->setProperty("tip", QString::fromUtf8(tip));
    connect(b, &QPushButton::clicked, this, slot);
    buttons->addWidget(b);
    return b;
  };
  // hasCurrent stops the command with a message when no row is current.
  button("Activate", "&Activate", "Make the selected window the current window.", [this] {
    if (hasCurrent()) ActivateChosenWindow();
  });
  button("Minimize", "&Minimize", "Minimize all selected windows.", [this] {
    if (hasCurrent()) minimizeChosen();
  });
  button("CloseButton", "&Close", "Close all selected windows.", [this] {
    if (hasCurrent()) closeChosen();
  });
  // Cancel drops the kept window pointers before rejecting, as every other way out of the dialog
  // does.
  button("Cancel", "Cancel", "Cancel this dialog and return to current window.", [this] {
    ClearWindowList();
    reject();
  });
  buttons->addStretch(1);
  // A double-click skips the hasCurrent check. If nothing ends up chosen, ActivateChosenWindow
  // just closes the dialog without activating anything.
  connect(List1_, &QListWidget::itemDoubleClicked, this, [this] { ActivateChosenWindow(); });
  forms::setTwipsSize(this, 6000, 3600);
  Form_Load();
}

void ChooseWindow::Form_Load() {
  forms::centreOnScreen(this);
  MDI* frame = MDI::instance();
  for (QWidget* w : loadedForms()) {
    auto* form = qobject_cast<Form*>(w);
    // Skips widgets that are not Forms, the form named "MDI" and forms without a sub-window.
    // Caption and pointer are then pushed together, so the two lists keep the same order.
    if (!form || formName(form) == "MDI" || !form->subWindow()) continue;
    List1_->addItem(form->caption());
    windows_.push_back(form);
  }
  // Tips show only when the frame exists and has tips on. Otherwise no tooltip is set on the list
  // or the buttons.
  if (frame && frame->tipsOn()) {
    List1_->setToolTip(QStringLiteral("Click selects one, or, hold Ctrl key and click to select many."));
    for (QPushButton* b : findChildren<QPushButton*>()) b->setToolTip(b->property("tip").toString());
  }
}

// A row can be current without being selected. In that case this returns true, yet chosen() may
// come back empty.
bool ChooseWindow::hasCurrent() {
  if (List1_->currentRow() >= 0) return true;
  prompt::message("Nothing is selected.", prompt::Icon::None);
  return false;
}

// Walks the rows in order and keeps each selected row whose window still exists. For example, with
// rows 0 and 2 selected and the window of row 2 closed meanwhile, only row 0's window comes back.
std::vector<Form*> ChooseWindow::chosen() const {
  std::vector<Form*> out;
  for (int i = 0; i < List1_->count(); ++i)
    if (List1_->item(i)->isSelected() && windows_[size_t(i)]) out.push_back(windows_[size_t(i)]);
  return out;
}

void ChooseWindow::ActivateChosenWindow() {
  std::vector<Form*> picked = chosen();
  // The choice is held in a QPointer before the list is cleared and the dialog accepted, so a
  // window destroyed meanwhile reads as null rather than dangling.
  QPointer<Form> form = picked.empty() ? nullptr : picked.front();
  ClearWindowList();
  accept();
  if (!form) return;
  QMdiSubWindow* w = form->subWindow();
  if (!w) return;
  // A minimized sub-window is restored first, so that activating it brings it into view.
  if (w->isMinimized()) w->showNormal();
  if (MDI* frame = MDI::instance()) {
    // The frame's field-information line is shown only when the activated form is named
    // "DatChild".
    frame->fieldInfo()->setVisible(formName(form) == "DatChild");
    frame->area()->setActiveSubWindow(w);
  }
  form->setFocus();
  QApplication::processEvents();
}

void ChooseWindow::minimizeChosen() {
  // The choice is copied into guarded pointers because processing events between steps can destroy
  // a later window.
  std::vector<QPointer<Form>> picked;
  for (Form* f : chosen()) picked.push_back(f);
  for (const QPointer<Form>& f : picked) {
    if (f && f->subWindow()) f->subWindow()->showMinimized();
    QApplication::processEvents();
  }
  ClearWindowList();
  accept();
}

void ChooseWindow::closeChosen() {
  std::vector<QPointer<Form>> picked;
  for (Form* f : chosen()) picked.push_back(f);
  // Closing a set window closes its children too: those are passed over when their turn comes.
  for (const QPointer<Form>& f : picked) {
    // Each window is closed through its "Zap" member called by name. A window already unloaded by
    // an earlier close is skipped.
    if (f && !f->isUnloaded()) callByName(f, "Zap");
    QApplication::processEvents();
  }
  ClearWindowList();
  accept();
}

void ChooseWindow::ClearWindowList() { windows_.clear(); }

}  // namespace nolk2
