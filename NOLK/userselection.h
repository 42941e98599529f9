// A list view that tells its dialog when the user's own keys or mouse have grown its selection,
// once the view has handled them: Shift+Down, Shift+End, Ctrl+A, or a drag across rows. A dialog
// checks its selection limit there. A selection that the dialog sets itself (a row chosen already
// as the dialog loads, the header's "every row") tells nothing, so none of a click's work (the
// count, its pump of events, a box) runs while a window is still taking the focus.
#pragma once

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>

#include <functional>

namespace nolk {

template <class View>
class UserSelectionView : public View {
 public:
  explicit UserSelectionView(QWidget* parent) : View(parent) {
    QObject::connect(this, &QAbstractItemView::clicked, this, [this] { clicked_ = true; });
  }

  // Called when a key or a drag of the user's has left more rows selected than before it.
  std::function<void()> grownByUser;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const qsizetype before = selectedRows();
    View::keyPressEvent(event);
    tell(before);
  }
  void mousePressEvent(QMouseEvent* event) override {
    pressedWith_ = selectedRows();
    View::mousePressEvent(event);
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    pressedWith_ = selectedRows();
    View::mouseDoubleClickEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // A click (pressed and released on one row) has its dialog's own check, on itemClicked.
    clicked_ = false;
    View::mouseReleaseEvent(event);
    if (!clicked_) tell(pressedWith_);
  }

 private:
  qsizetype selectedRows() const {
    const QItemSelectionModel* model = this->selectionModel();
    return model ? model->selectedRows().size() : 0;
  }
  void tell(qsizetype before) {
    if (grownByUser && selectedRows() > before) grownByUser();
  }

  qsizetype pressedWith_ = 0;
  bool clicked_ = false;
};

}  // namespace nolk
