// The dat window: one dat of an open set, record by record, in the dat grid (Dat1). The user moves
// through records and fields with the keys, selects records with a record expression (the
// record-expression editor of the object library), walks the hits of that selection, selects the
// records whose key field holds the code under the cursor (double click), moves the field cursor to
// a field found by a field-label or code-label search, selects records by the codes of a code-label
// search, and reads the position, the selection, the dat's label and the current field in the
// frame's status panels and FieldInfo. Opened by DatSupport::OpenDatChild for a set window, which
// lists it in its DatChildren and closes it with the set.
#pragma once

#include <QPointer>

#include <cstdint>
#include <memory>
#include <string>

#include "Form.h"

class QAction;
class QMenu;

namespace automation {
class Collection;
}
namespace controls {
class DatCtrl;
}

namespace nolk2 {

class SetChild;

class DatChild : public Form {
  Q_OBJECT
  Q_PROPERTY(int SetUsage READ SetUsage WRITE setSetUsage)
  Q_PROPERTY(int DatUsage READ DatUsage WRITE setDatUsage)

 public:
  DatChild();
  ~DatChild() override;

  controls::DatCtrl* Dat1() const { return Dat1_; }
  int DatUsage() const { return DatUsage_; }
  // Also fills AllFieldsAndLabels (every layout item) and KeyFieldsAndLabels (the key items).
  void setDatUsage(int usage);
  int SetUsage() const { return SetUsage_; }
  // Set once: a second value is refused with a message.
  void setSetUsage(int usage);
  void setSetChildForm(SetChild* form);
  SetChild* setChildForm() const;
  void setTips(bool on) override;

  // The ChildWindow members.
  Q_INVOKABLE void ActivateSet();
  Q_INVOKABLE void Copy();
  Q_INVOKABLE void Search();
  Q_INVOKABLE void SearchNext();
  Q_INVOKABLE void SearchPrev();
  Q_INVOKABLE void SearchAllFieldLabels();
  Q_INVOKABLE void SearchAllCodeLabels();
  Q_INVOKABLE void GlobalDocumentSearch();
  Q_INVOKABLE void ChildOpen();
  Q_INVOKABLE void UpdateFound();

  void SearchFieldLabels(const std::string& words);
  void SearchForFirstFieldContaining(const std::string& words);
  void CodeLabelSearch(const std::string& words);
  // Record search with the editor preset with `preset`.
  void SearchRecords(const std::string& preset);
  void SearchFirst();
  void SearchLast();
  void GoToRecord();
  void GoToField();
  void SearchDatCodeLabels(const std::string& words);
  // The grid's double click: the records whose key field holds the code under the cursor.
  void keyFieldSelection();
  // The grid's key map (KeyDown with the platform's key code and shift state).
  void keyDown(int16_t keyCode, int16_t shift);
  std::string BuildCodeQuery(const std::string& field, const std::string& words);
  void SelectRecordsByCodes(const std::string& field, const std::string& words);

  QMenu* popupMenu() const { return mnuRtPopup_; }
  QList<QMenu*> formMenus() const override;
  int HelpContextID() const override { return 1530; }
  void formActivate() override;

 protected:
  void formUnload() override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  void buildMenus();
  void moveToHit(int32_t hit);
  void hitMove(int which);  // 0 first, 1 prev, 2 next, 3 last
  void AskSearchScope(const std::string& words);
  void ShowPosition();
  void ShowSelection();
  void ShowFieldInfo();
  void ShowStatus();
  std::string helpFile() const;
  // The one message for a record expression that the engine refused (`refused`: its warning): the
  // unknown fields for a syntax error at names the dat lacks, else the engine's error and where.
  std::string NotSearchedMessage(const std::string& text, const std::string& refused);
  // Whether the engine reads `text` as a record expression of the window's dat, on a handle of its
  // own (the grid's query stays as it is); `refused` takes its warning when it does not.
  bool Readable(const std::string& text, std::string& refused);

  controls::DatCtrl* Dat1_ = nullptr;
  int DatUsage_ = 0;
  int SetUsage_ = 0;
  QPointer<SetChild> SetChildForm_;
  std::shared_ptr<automation::Collection> AllFieldsAndLabels, KeyFieldsAndLabels;
  QMenu* mnuFile_ = nullptr;
  QMenu* mnuOpen_ = nullptr;
  QMenu* mnuEdit_ = nullptr;
  QMenu* mnuSearch_ = nullptr;
  QMenu* mnuOptions_ = nullptr;
  QMenu* mnuWindow_ = nullptr;
  QMenu* mnuHelp_ = nullptr;
  QMenu* mnuRtPopup_ = nullptr;
  QAction* mnuColumnSelect_ = nullptr;
  QAction* mnuShowExtended_ = nullptr;
};

namespace DatSupport {
// Opens a dat window for the dat of the set shown by `setWindow`, then searches its field labels
// for `fieldSearch` or offers to select records by the code labels holding `codeSearch`. "" opens
// nothing.
DatChild* OpenDatChild(const std::string& dat, SetChild* setWindow, const std::string& fieldSearch,
                       const std::string& codeSearch);
}  // namespace DatSupport

}  // namespace nolk2
