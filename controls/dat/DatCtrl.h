// DatCtrl, the dat grid: one dat of an open set as rows of record text, one row per record, with
// a record cursor and a field cursor drawn in red, the current field's name, label, code and code
// label, moves by record and by field, and one record query whose hits the host walks. Created in
// process by the ProgID "DAT.DatCtrl.1", called early or by member name; bound once by `Use`.
//
// The control's query lives on a dat handle of its own, opened at the first `Query`: the dat handle
// it reports as `DatUsage` goes to the host's dialogs, which count their own queries on it, and
// those can never change the hits the control walks. `Code` is the current field's bytes in the
// form a record expression takes them: between single quotes when they hold a blank, "&" or "|".
#pragma once

#include <cstdint>
#include <string>

#include "ViewerCtrl.h"

struct NolkSet;
struct NolkDat;
struct NolkField;

namespace controls {

class DatCtrl : public ViewerCtrl {
  Q_OBJECT

 public:
  explicit DatCtrl(QWidget* parent = nullptr);
  ~DatCtrl() override;
  std::string className() const override { return "DatCtrl"; }

  // Binding: raises ComError 1 "Set already in use." and 3 "Unable to open Dat.".
  int32_t Use(int32_t SetUsage, const std::string& Name);

  int32_t DatUsage() const { return datUsage_; }
  int32_t Rn() const { return top_; }
  void setRn(int32_t v);
  int32_t Count();
  std::string DatLabel();
  std::string DatName() const { return datName_; }
  int16_t FieldOffset() const { return int16_t(fieldStart_); }
  std::string FieldLabel();
  std::string Code() const;
  std::string CodeLabel();
  int32_t QueryFirst();
  int32_t QueryNext();
  int32_t QueryPrev();
  int32_t QueryLast();
  int32_t OfCount() const { return ofCount_; }
  std::string QueryString() const { return queryText_; }
  int32_t Found();
  int32_t FieldRn() const { return current_; }
  void setFieldRn(int32_t v);
  std::string FieldName();
  void setFieldName(const std::string& name);
  bool ShowExtendedLocation() const { return extended_; }
  void setShowExtendedLocation(bool on);

  void MoveUp() override;
  void MoveDown() override;
  void MoveRight() { columnRight(); }
  void MoveLeft() { columnLeft(); }
  void MoveScreenDown() override;
  void MoveScreenUp() override;
  void MoveTop() override;
  void MoveBottom() override;
  void MoveFarRight();
  void MoveFarLeft();
  void MoveFieldUp();
  void MoveFieldDown();
  void MoveFieldRight();
  void MoveFieldLeft();
  int32_t Query(const std::string& s);
  // True when the last Query could not run (the expression was refused, with its message shown):
  // its 0 means nothing was searched, not that no record matched.
  bool QueryFailed() const { return queryFailed_; }

  // The current layout item and the code bytes (for hosts' tests and the status line).
  int32_t layoutItem() const { return item_; }
  int32_t lastDrawnRecord() const { return lastDrawn_; }

 protected:
  bool bound() const override { return dat_ != nullptr; }
  int32_t rowCount() override;
  std::string rowText(int32_t row) override;
  std::string selectedRowText(int32_t row) override;
  const char* lineEnd() const override { return "\n"; }
  int32_t columnAt(const std::string& text, int x) override;
  bool claimsKey(int vk) const override { return vk == 9 || vk == 17 || (vk >= 33 && vk <= 40); }
  void thumbTo(int32_t position) override;
  void paintRows(QPainter& painter) override;
  std::string aboutName() const override { return "Dat"; }
  PropertyPage propertyPage() const override {
    return {"DAT.DatPropPage.1", "{3E4C9506-6472-11D0-94E0-0000860F4FF9}", "Dat Property Page", "General"};
  }
  void pressedAt(int32_t row, int32_t column) override;
  void afterPress() override { fireMoved(); }
  bool pageLeftOnlyWhenScrolled() const override { return false; }
  bool farLeftNeedsBinding() const override { return true; }
  const automation::DispatchTable& dispatch() const override;

 private:
  void takeItem();
  void findItemAgain();
  void openField();
  void readCode();
  void moveTo(int32_t record);  // top row and current record, item found again
  void farTo(int16_t field);
  void scrollToField();
  // Record `row` read with the engine's warnings held back (NOLKDatRecordAZ when `terminated`,
  // else NOLKDatRecord); null when it cannot be read.
  const char* readRecord(int32_t row, bool terminated);

  NolkSet* set_ = nullptr;
  NolkDat* dat_ = nullptr;
  NolkDat* queryDat_ = nullptr;
  int32_t datUsage_ = 0;
  std::string datName_;
  int32_t recLen_ = 0;
  int32_t current_ = 1;
  int32_t item_ = 0;
  int16_t fieldIndex_ = 0;
  int16_t subscript_ = 0;
  int32_t fieldStart_ = 0;
  int32_t fieldLength_ = 0;
  NolkField* field_ = nullptr;
  std::string code_;
  int32_t lastDrawn_ = 0;
  int32_t firstHit_ = 0, lastHit_ = 0;
  int32_t ofCount_ = 0;
  std::string queryText_;
  bool queryFailed_ = false;
  bool extended_ = false;
  bool readFailed_ = false;  // a record of the bound dat could not be read (the user was told)
};

}  // namespace controls
