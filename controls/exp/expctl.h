// The Exp control: the record engine of one export file window, standing in for the outside
// control the export servers were built on. It is an automation object (no widget), created in
// process by the ProgID "EXPLib.Exp" and called early or by member name; its events are C++
// callbacks.
//
// Bound by `Use` to one dat of an open set (its dat handle is a registered usage that the `Usage`
// dialogs take), it selects records with a record expression (`Selection`), turns each selected
// record into an output line with the engine's projection language (`Projection`), and exports the
// lines to a file or one `RecordLine` event per record. The exported fields are the items of the
// projection's last output statement (`<< A,X[2];` or `<< _field(0),_field(3)[2];`), each a
// field or an occurrence of a repeating field; each item's piece of a line is exactly its field's
// width, so columns follow from the lengths. `HierGet` joins a lower-level record by its keys,
// through an index of the dat's key values built at the first join, on a second handle of the
// dat, so the window's own selection and records are never touched. Keys compare trimmed, and as
// numbers where both are numbers.
//
// What callers may rely on:
// - `Selection` "" exports every record and `SelectedCount` is then the record count; an
//   expression that does not parse or selects nothing stays set, with `SelectedCount` 0.
// - `Export` raises Started, Progress every `NotifyInterval` records, then exactly one of Stopped
//   (when `StopExport` became True; `Export` never resets it) or Ended, and returns True for both.
//   A file target is written under a temporary name and renamed when complete; a stopped export
//   leaves the target as it was. A target that cannot be written raises ComError before Started.
// - `RecordLine` hands the line and the record's values, so a caller never splits a joined line.
//   The values are what the engine reads: a numeric field's value (numeric as the program files
//   declare it: only fields whose codes are plain numbers) is its number with the implied
//   decimals applied, written exactly ("81739" with two implied decimals is "817.39"), "" when blank, and the
//   trimmed text when it is no number; any other field's value is its text without trailing blanks.
// - `CreateTableStatement` and `NonRepeatIndexedFieldList` name the same columns in the same order:
//   the items' names with "[n]" written "_n", made unique ignoring case, as quoted identifiers. A
//   numeric field is a NUMERIC(width, decimals) column wide enough for each of its values
//   (`FieldValueWidth`, `FieldDecimals`), any other a TEXT column of the field's length.
// - `HierValues` hands a joined record's values as `RecordLine` does, so a database export binds
//   them one by one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "automation.h"
#include "expfields.h"

struct NolkSet;
struct NolkDat;

namespace exportfiles {
class FileGroup;
}

namespace expctl {

// Writes each CR, LF and NUL of `text[0, n)` as a blank: a reader of lines (or one that takes a
// NUL for a sign of UTF-16) sees every record as one line of its width.
void blankLineEnds(char* text, size_t n);

class Exp : public automation::Object, public ExpFields {
 public:
  Exp();
  ~Exp() override;
  std::string className() const override { return "Exp"; }

  // Events.
  std::function<void()> Started, Progress, Stopped, Ended;
  std::function<void(const std::string& line, const std::vector<std::string>& values)> RecordLine;
  // Whether RecordLine gets the values (a caller that writes the line alone turns them off; the
  // vector is then empty strings).
  bool RecordValues = true;
  // When set, each exported record as the dat holds it (its first `length` bytes; the items'
  // columns are FieldStart and FieldLen), just before its RecordLine: for a caller that reads the
  // fields' texts itself.
  std::function<void(const char* record, size_t length)> RecordText;
  // With a group, the complete file of a file target waits there to be put in place with the
  // export's other files, instead of replacing its target at once.
  exportfiles::FileGroup* FilesTogether = nullptr;
  // When set, a CR, LF or NUL inside an exported item goes to a file target as a blank, so that every
  // line of the file keeps its length (the record end after the items is written as it is).
  bool BlankLineEnds = false;

  // When set, each numeric item's piece of a line (of a projection without a delimiter, as the
  // ASCII export makes, so each piece is its field's width) holds the number the engine reads
  // from the record in the same columns (`expctl::numberAsRead`): a reader of the columns with
  // the program files then takes the number every table of ours shows.
  bool NumbersAsRead = false;

  // Binding. Raises ComError when the set usage is not an open set or the dat cannot be opened,
  // and when the control is already bound.
  void Use(int32_t SetUsage, const std::string& DatName);
  int32_t DatUsage() const { return datUsage_; }
  std::string DisplayName() const { return datName_; }
  int16_t HierLevel() const;
  bool IsPopFile() const;
  std::string DatName() override { return datName_; }
  int32_t DatNum() override;
  int16_t DatHierLevel() override { return HierLevel(); }
  double DatSelCount() override { return SelectedCount(); }
  int32_t ExportSize() override;

  // Records.
  std::string Selection() override { return selection_; }
  void setSelection(const std::string& text);
  double SelectedCount() const;
  double SelectedRecords() const { return SelectedCount(); }
  double TotalRecords() const;
  double RecordsDone() const { return done_; }
  double RecordTotal() const { return total_; }

  // Fields: the items of the projection.
  int32_t FieldCount() override { return int32_t(items_.size()); }
  std::string FieldName(int32_t i) override;
  std::string FieldLabel(int32_t i) override;
  int32_t FieldLen(int32_t i) override;
  int32_t FieldStart(int32_t i) override;
  int32_t FieldNum(int32_t i) override;
  std::string FieldType(int32_t i) override;
  bool FieldIsNumeric(int32_t i) override;
  int16_t FieldImplied(int32_t i) override;
  bool FieldIgnoreBlanksB(int32_t i) override;
  bool FieldHasMissingB(int32_t i) override;
  std::string FieldMissingValue(int32_t i) override;
  bool FieldLabelsExist(int32_t i) override;
  int32_t FieldValueLocation(int32_t i) override;
  int32_t FieldValueCount(int32_t i) override;
  std::string FieldValue(int32_t i, int32_t j) override;
  std::string FieldValueLabel(int32_t i, int32_t j) override;
  int32_t FieldDecimals(int32_t i) override;
  int32_t FieldValueWidth(int32_t i) override;
  std::string SetLabel() override;
  std::string DatLabel() override;
  bool FieldIsWeight(int32_t i) override;
  int32_t FieldTextBytes(int32_t i) override;
  bool FieldIsFixed(int32_t i) override;

  // Export.
  bool ParseFieldList(const std::string& list);
  // Field-list entries joined with "," as the projection language names them: each entry as it
  // stands, or "_field(n)" (with its "[k]") for a field whose name the language cannot read.
  std::string ProjectionList(const std::vector<std::string>& entries) const;
  // Compiles the projection (ComError with the engine's message when it does not compile or when
  // an exported item is not a field) and reads its exported items.
  void setProjection(const std::string& text);
  std::string Projection() const { return projection_; }
  std::string ExportSource() const { return datName_; }
  int32_t NotifyInterval() const { return interval_; }
  void setNotifyInterval(int32_t n);
  bool StopExport() const { return stop_; }
  void setStopExport(bool on) { stop_ = on; }
  bool Export(const std::string& target, const std::string& source);
  std::string KeyValue(int16_t i) const;
  void appendKeyValue(int16_t i, std::string& out) const;  // KeyValue(i) appended to `out`
  std::string HierGet(const std::string& keys);
  // HierGet's line appended to `out`; false (and `out` as it was) when no record has the keys.
  bool appendHierLine(const std::string& keys, std::string& out);
  // The values of the lower-level record `HierGet` finds for `keys`, one per exported item as
  // `RecordLine` hands them (no delimiter to split on); empty when there is no such record.
  std::vector<std::string> HierValues(const std::string& keys);
  // The record of this dat the last join found (the line appendHierLine appended), 0 when none.
  int32_t JoinedRecord() const { return lastJoined_; }
  // Record `r` of the dat as it holds it (`length` its bytes); nullptr when it cannot be read.
  const char* RecordAt(int32_t r, size_t& length);
  // The name of the dat's key field of level `i` (from 0) and its field number; -1 when none.
  int32_t KeyFieldNum(int16_t i) const;
  std::string KeyFieldName(int16_t i) const;
  // Another control bound to the same dat, for another projection of its fields.
  std::unique_ptr<Exp> Bound() const;
  std::string ZeroBasedFieldList() const;
  std::string NonRepeatIndexedFieldList() const;
  std::string CreateTableStatement(const std::string& name);

 protected:
  const automation::DispatchTable& dispatch() const override;

 private:
  struct Item {
    int16_t field = 0;
    int16_t subscript = 0;  // 0: not an occurrence
    int32_t start = 0;      // 1-based column in the record
    int32_t length = 0;
    std::string name;       // as in a field list: NAME or NAME[n]
    int numeric = -1;       // -1 until asked
    int16_t implied = 0;
    bool fixed = false;  // a fixed real: its trailing blanks are zeros
    bool valuesRead = false;
    std::vector<std::string> codes, labels;
    int32_t decimals = -1, width = 0;  // the values' shape; -1 until known
    int32_t textBytes = -1;            // the most UTF-8 bytes of a text value; -1 until known
  };
  Item& item(int32_t i);
  void readValues(Item& it);
  void readShapes();
  void readTextBytes();
  // Writes the numeric items' pieces of a line of items, `line[0, n)`, as NumbersAsRead says.
  void numbersAsRead(char* line, size_t n);
  // An item's value of a record as RecordLine hands it, from its piece of the record.
  void valueOf(Item& it, const char* piece, size_t length, std::string& out);
  bool resolve(const std::string& text, Item& out) const;
  std::vector<std::string> columnNames() const;
  void requireBound() const;
  void bind(NolkSet* set, const std::string& DatName);
  NolkDat* twinWith(const std::string& projection);
  int32_t joinRecord(const std::string& keys);
  int32_t joinInTurn(std::string_view given);
  int32_t joinIndexed(const std::string& key);
  const std::string* joinedLine(const std::string& keys, const std::string& projection);
  bool projectTwin(int32_t r, std::string* key);

  NolkSet* set_ = nullptr;
  NolkDat* dat_ = nullptr;
  NolkDat* twin_ = nullptr;  // for HierGet
  const std::string* twinProjection_ = nullptr;  // which member's projection the twin has compiled, if any
  std::string valuesProjection_;  // HierValues' projection of items_, made at its first join
  // The join: records are read in turn while base records follow this dat's order; at the first
  // miss an index of every record's key values is made (the record of each key tuple, the first
  // record that has it).
  bool joinStarted_ = false;
  int keyLevel_ = 0;
  int32_t twinCount_ = 0;
  int32_t lastJoined_ = 0;
  // The base keys that found lastJoined_ and its own keys, both as written; room reused by joins.
  std::string lastGiven_, lastRaw_, scanKey_, joinKey_, compared_;
  std::unordered_map<std::string, int32_t> keyIndex_;
  std::vector<std::string> keysByRecord_;
  bool keyIndexBuilt_ = false;
  void buildKeyIndex();
  int32_t lineRecord_ = 0;  // the twin's record whose line twinLine_ holds
  std::string twinLine_;
  std::string lineText_;  // the line handed to RecordLine, its room reused
  int32_t datUsage_ = 0;
  std::string datName_;
  std::string selection_;
  int32_t selected_ = 0;
  std::string projection_;
  std::vector<Item> items_;
  int32_t interval_ = 100;
  bool stop_ = false;
  double done_ = 0, total_ = 0;
};

}  // namespace expctl
