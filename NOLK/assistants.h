// The assistants: the query assistant (QueryAssistance), the recode assistant (RecodeAssistance)
// and the record-expression editor (BldQuery), which Usage shows through QueryAssist,
// RecodeAssist and BuildQuery. Each is a FormBase dialog whose controls carry the form's control
// names ("Fld(3)", "SubTotal(0)", ...). Counts go through Usage::Query and are made only on
// "&Refresh". An error raised inside one of their events (a field the engine cannot open, a count
// that does not fit a whole number) is shown in a message box; the dialog stays open and usable.
// A real field's code written with a decimal point where the field has implied decimals is read as
// the records hold it; Refresh then says what it was read as, and the editor's Select asks first.
//
// The texts they return: a record expression joined from the complete rows; a recode definition
// ("#recode NAME \"label\" \r\n   on FIELD\r\n    =1 \"one\"\r\n   , >2;\r\n"); the editor's text
// as it stands, line ends CR LF. Query files (.brx) hold the editor's text exactly.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dialogs.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace nolk {

// ---------------------------------------------------------------------------------------------
// The texts the assistants make (no dialog needed)

// A count as the forms runtime prints a double: up to 15 significant digits, no trailing zeros,
// "1E+15" beyond; an infinite count is "Infinity" (a weight of -1 gives one), never garbage.
std::string countText(double count);

// A count as a worksheet cell in the General format shows it: a whole count exactly, any other at
// most ten significant digits, so a sum of weights shows no noise of its last bits ("7329.9397",
// not "7329.93970000002"); "Infinity" as countText.
std::string shownCount(double count);

// A count rounded to a whole number, half to even; raises automation::ComError "Overflow" when it
// has no 32-bit value (infinite, or too large).
int32_t roundedCount(double count);

// One complete condition row of the query assistant.
struct QueryCondition {
  std::string field, op, code, connector;  // connector: the one on the row's own line
};
// Of the records a selection selects, those holding the missing code of a field that one of its
// comparisons or ranges names (NOLKSelectionMissingTaken).
struct MissingCodeTaken {
  std::string field, code;
  int32_t records = 0;
};
// What the count says of them: "151 of them hold HHINCOME's missing code 999999999: "and
// HHINCOME!=999999999" leaves them out." for each field.
std::string missingTakenText(const std::vector<MissingCodeTaken>& missing);
// The selection with those records left out ("(A or B) and HHINCOME!=999999999").
std::string leavingOutMissing(const std::string& expression, const std::vector<MissingCodeTaken>& missing);
// The record-expression editor's question before it selects: what the amounts are read as, and
// the offer to leave out the records holding missing codes.
std::string selectQuestion(const std::string& readings, const std::vector<MissingCodeTaken>& missing);
// Whether `text` joins conditions with "or" or "xor" outside parentheses and quotes.
bool hasLooseOr(const std::string& text);
// The record expression of the complete rows in order: each joined to the one before by that
// one's connector; the connector of the last row is never used.
std::string queryText(const std::vector<QueryCondition>& rows);

// One complete category row of the recode assistant.
struct RecodeCategory {
  std::string op, code, label;
};
// The recode definition: head line, base line, categories, ";" and CR LF. With no category the
// text is ";" and CR LF.
std::string recodeText(const std::string& name, const std::string& label, const std::string& field,
                       const std::vector<RecodeCategory>& categories);

// The code box text for a code dialog's comma-joined result: for ":" and "!:" the first two codes
// as "a to b"; for the "=" family the codes, trimmed, joined by "|"; otherwise the result as is.
std::string codesForOperator(const std::string& op, const std::string& result);

// The default label of a category: "Category ", the operator, a blank and the value labels of its
// codes (`labelOf` gives a code's value label, "" for none).
std::string defaultCategoryLabel(const std::string& op, const std::string& code,
                                 const std::function<std::string(const std::string&)>& labelOf);

// The editor's text with the assistant's conditions added: the result alone when the text is
// empty, else text " and " result. A text whose own conditions are joined by "or" or "xor" is put
// in parentheses first, since connectors group from the right and "A or B and C" is A or (B and C).
std::string appendConditions(const std::string& text, const std::string& result);

// ---------------------------------------------------------------------------------------------
// The dialogs

// What the two row assistants share: the row panels and the guarded events.
class RowAssistant : public FormBase {
 public:
  explicit RowAssistant(const char* formName);

  int32_t DatUsage = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // A double click or Enter (swallowed) in `box`.
  virtual void picked(QLineEdit* box) = 0;
  // A click in `box` (default labels).
  virtual void clicked(QLineEdit*) {}
  // Runs an event: an error it raises is shown and the dialog stays as it is.
  void guarded(const std::function<void()>& event);
  QLineEdit* lineEdit(const QString& name, bool picks);
  QComboBox* operatorList(const QString& name, const QStringList& items);
  QLabel* panel(const QString& name);
  // The rounded count shown in a panel: on overflow the unrounded count and the message.
  int32_t showRounded(QLabel* panel, double count);
  void reject() override;  // Cancel and Esc: DialogText = ""
};

class QueryAssistance : public RowAssistant {
 public:
  static constexpr int kRows = 7;
  QueryAssistance();

  Collection FieldsAndLabels;

  void load();
  bool IsComplete(int i);
  std::string BuildQueryText();
  void RefreshCounts();

 protected:
  void picked(QLineEdit* box) override;

 private:
  void CountRow(int i);
  void ClearCounts(int i);
  void PickField(int i);
  void PickCodes(int i);

  std::array<QLabel*, kRows> subTotal_{};
  std::array<QLineEdit*, kRows> fld_{};
  std::array<QComboBox*, kRows> op_{};
  std::array<QLineEdit*, kRows> code_{};
  std::array<QComboBox*, kRows - 1> connector_{};
  QLabel* total_;
};

class RecodeAssistance : public RowAssistant {
 public:
  static constexpr int kRows = 7;
  RecodeAssistance();

  Collection FieldsAndLabels;

  void load();
  bool IsComplete(int i);
  std::string BuildRecodeText();
  void RefreshCounts();

 protected:
  void picked(QLineEdit* box) override;
  void clicked(QLineEdit* box) override;

 private:
  bool baseFieldValid();
  bool recodeNameValid();
  bool needRecodeName();  // false after "A recode name must be specified."
  int32_t CountRow(int i, double& unrounded);
  std::string categoryText(int i) const;  // the record expression of category row i
  void ClearCounts(int i);
  void PickBaseField();
  void PickCodes(int i);
  void EditExpression(int i);
  void DefaultRecodeLabel();
  void DefaultCategoryLabel(int i);
  std::string text(QLineEdit* box) const;

  QLineEdit* fld_;
  QLineEdit* recodeName_;
  QLineEdit* recodeLabel_;
  std::array<QComboBox*, kRows> op_{};
  std::array<QLineEdit*, kRows> code_{};
  std::array<QLabel*, kRows> subTotal_{};
  std::array<QLineEdit*, kRows> categoryLabel_{};
  QLabel* total_;
  QLabel* totalRecords_;
  double allRecords_ = 0;
};

class BldQuery : public FormBase {
 public:
  BldQuery();

  std::string Selection;
  int32_t DatUsage = 0;
  Collection FieldsAndLabels;

  void load();
  // The editor's text, lines joined by CR LF.
  std::string text() const;
  void setText(const std::string& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void reject() override;

 private:
  void SelectRecords();
  void AssistQuery();
  void LoadFile();
  void SaveFile();
  QPlainTextEdit* text1_;
};

// Makes Usage show these dialogs (done when the library loads).
void installAssistants();

}  // namespace nolk
