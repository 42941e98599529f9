// The set window: one per open set. It owns the set's Nolk object while it is open, shows the
// set's outline (its label, documents, dats, the "Search" heading and its three search nodes),
// opens from the outline the windows of a document or a dat, keeps the hits of the last set-wide
// searches under their nodes, and closes the set's document, dat, table and export windows when it
// closes.
#pragma once

#include <QPointer>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Form.h"

class QMenu;

namespace nolk {
class Nolk;
}

namespace nolk2 {

class Outline;

class SetChild : public Form {
  Q_OBJECT
  Q_PROPERTY(int SetUsage READ SetUsage)
  Q_PROPERTY(bool Exiting READ Exiting WRITE setExiting)

 public:
  SetChild();
  ~SetChild() override;

  // Opens the set and loads its outline; Usage stays 0 when the set does not open.
  void Use(const std::string& fn);
  int32_t Usage() const;
  int SetUsage() const { return Usage(); }
  std::string Version() const;
  const std::string& fn() const { return fn_; }

  // Replace the hits under "Global document search", "Search all field labels" and "Search all
  // code labels" with the lines of `list` (joined by CR); "" leaves the node without hits.
  void UpdateGDS(const std::string& list);
  void UpdateGFLB(const std::string& list);
  void UpdateGCLB(const std::string& list);
  bool TabsAreConnected() const;
  bool ExportsAreConnected() const;
  void OpenFirst();
  bool Exiting() const { return exiting_; }
  // The set's design file once the user took it when the set opened ("" before, or when the set
  // has none): the table windows of its dats take their design from it.
  const std::string& design() const { return design_; }
  void useDesign(const std::string& path);
  void setExiting(bool on) { exiting_ = on; }
  void setTips(bool on) override;

  Q_INVOKABLE void GlobalDocumentSearch();
  Q_INVOKABLE void SearchAllFieldLabels();
  Q_INVOKABLE void SearchAllCodeLabels();
  Q_INVOKABLE void ChildOpen();

  // Drops a window whose set did not open, without its close path.
  void discard();

  // The windows opened from this set; the openers add to them, nothing removes from them.
  std::vector<QPointer<QWidget>> LVWChildren, DatChildren, TabChildren, DBXChildren, ASCXChildren;

  Outline* outline() const { return Outline1_; }
  QMenu* popUpMenu() const { return mnuPopUp_; }
  QList<QMenu*> formMenus() const override;
  int HelpContextID() const override { return 1500; }
  void formActivate() override;

  // Loads an outline file into the outline (levels, headings) and removes the file once it has
  // been read to its end.
  void LoadOutline(const std::string& path);
  // A click on outline item `index`.
  void chooseItem(int index);

 protected:
  bool queryUnload() override;
  void formUnload() override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  void buildMenus();
  void updateNode(const std::string& node, const std::string& list);
  int findNode(const std::string& node) const;
  bool isDat(const std::string& name) const;
  bool hasOpenChildren() const;
  void closeChildren(const char* kind);
  void ClearStatusBar();

  Outline* Outline1_ = nullptr;
  QPointer<QWidget> opened_;  // the window the last click on the outline opened
  std::shared_ptr<nolk::Nolk> set_;
  std::string fn_;
  std::string design_;
  bool exiting_ = false;
  QMenu* mnuFile_ = nullptr;
  QMenu* mnuOpen_ = nullptr;
  QMenu* mnuSearch_ = nullptr;
  QMenu* mnuWindow_ = nullptr;
  QMenu* mnuHelp_ = nullptr;
  QMenu* mnuPopUp_ = nullptr;
};

// The parts of a set window's outline line: the name it opens, and the search words of a hit
// ("" for an item of the outline file).
struct OutlineLine {
  std::string name;
  std::string words;
  bool hit = false;
  bool fieldLabels = false;  // a hit of the field-label search
};
OutlineLine parseOutlineLine(const std::string& line);

}  // namespace nolk2
