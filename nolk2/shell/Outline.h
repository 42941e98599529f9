// The set window's outline control: a flat list of items, each with a text, an indent (1 is the
// outermost level), an item data value and an expanded state, addressed by index as the list
// stands; an item shows only when the item above it at the next outer level is expanded. The
// list is drawn as a tree (an item's parent is the nearest item above it with a smaller indent).
#pragma once

#include <QTreeWidget>

#include <cstdint>
#include <string>
#include <vector>

namespace nolk2 {

class Outline : public QTreeWidget {
  Q_OBJECT

 public:
  struct Item {
    std::string text;  // Windows-1252 bytes
    int indent = 1;
    int32_t itemData = 0;
    bool expanded = false;
  };

  explicit Outline(QWidget* parent = nullptr);

  int ListCount() const { return int(items_.size()); }
  const Item& item(int index) const { return items_.at(size_t(index)); }
  const std::vector<Item>& items() const { return items_; }
  // Inserts at `index` (the end when index is ListCount()).
  void AddItem(const std::string& text, int index, int indent, int32_t itemData);
  // Removes the item and every item below it with a greater indent (its subtree).
  void RemoveItem(int index);
  void setExpanded(int index, bool expanded);
  void clearItems();

  // The index of the item shown as `w`, -1 for none.
  int indexOf(QTreeWidgetItem* w) const;
  // The tree item that shows item `index` (null when out of range).
  QTreeWidgetItem* widgetItem(int index) const;

 signals:
  // A click on item `index`.
  void itemChosen(int index);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void rebuild();
  std::vector<Item> items_;
  bool rebuilding_ = false;
};

}  // namespace nolk2
