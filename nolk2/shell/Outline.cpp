// The outline control: a tree built from a flat list of items with their indents, as the set window
// fills it. An item's index in the list stays its identity whatever is expanded; a click, the right
// button and Enter open an item, and headings (which run searches) only by a click.
#include "Outline.h"

#include <QHeaderView>
#include <QKeyEvent>

#include "forms.h"

namespace nolk2 {

Outline::Outline(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setColumnCount(1);
  setRootIsDecorated(true);
  setUniformRowHeights(true);
  connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* w, int) {
    int i = indexOf(w);
    if (i >= 0) emit itemChosen(i);
  });
  // The desktop's other ways to open an item: the right button opens what a click on it opens
  // (headings, which run searches, only by a click), and Enter the current item.
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    int i = indexOf(itemAt(at));
    if (i >= 0 && items_[size_t(i)].itemData != 0) emit itemChosen(i);
  });
  connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* w) {
    if (!rebuilding_ && indexOf(w) >= 0) items_[size_t(indexOf(w))].expanded = true;
  });
  connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* w) {
    if (!rebuilding_ && indexOf(w) >= 0) items_[size_t(indexOf(w))].expanded = false;
  });
}

void Outline::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem()) {
    int i = indexOf(currentItem());
    if (i >= 0) emit itemChosen(i);
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

void Outline::AddItem(const std::string& text, int index, int indent, int32_t itemData) {
  if (index < 0 || index > ListCount()) index = ListCount();
  items_.insert(items_.begin() + index, Item{text, indent, itemData, false});
  rebuild();
}

void Outline::RemoveItem(int index) {
  if (index < 0 || index >= ListCount()) return;
  size_t end = size_t(index) + 1;
  while (end < items_.size() && items_[end].indent > items_[size_t(index)].indent) ++end;
  items_.erase(items_.begin() + index, items_.begin() + long(end));
  rebuild();
}

void Outline::setExpanded(int index, bool expanded) {
  if (index < 0 || index >= ListCount()) return;
  items_[size_t(index)].expanded = expanded;
  if (QTreeWidgetItem* w = widgetItem(index)) w->setExpanded(expanded);
}

void Outline::clearItems() {
  items_.clear();
  rebuild();
}

int Outline::indexOf(QTreeWidgetItem* w) const {
  if (!w) return -1;
  bool ok = false;
  int i = w->data(0, Qt::UserRole).toInt(&ok);
  return ok && i >= 0 && i < ListCount() ? i : -1;
}

QTreeWidgetItem* Outline::widgetItem(int index) const {
  for (QTreeWidgetItemIterator it(const_cast<Outline*>(this)); *it; ++it)
    if ((*it)->data(0, Qt::UserRole).toInt() == index) return *it;
  return nullptr;
}

void Outline::rebuild() {
  rebuilding_ = true;
  clear();
  std::vector<QTreeWidgetItem*> shown;  // the tree item of each list item
  std::vector<size_t> open;             // indexes of the items that can still take children
  for (size_t i = 0; i < items_.size(); ++i) {
    const Item& it = items_[i];
    while (!open.empty() && items_[open.back()].indent >= it.indent) open.pop_back();
    QTreeWidgetItem* w = open.empty() ? new QTreeWidgetItem(this) : new QTreeWidgetItem(shown[open.back()]);
    // A tab separates a label from its (name); shown as blanks.
    QString text = forms::fromCp1252(it.text);
    text.replace(u'\t', QStringLiteral("  "));
    w->setText(0, text);
    w->setData(0, Qt::UserRole, int(i));
    shown.push_back(w);
    open.push_back(i);
  }
  for (size_t i = 0; i < items_.size(); ++i) shown[i]->setExpanded(items_[i].expanded);
  rebuilding_ = false;
}

}  // namespace nolk2
