// The selection and label-search dialogs that Usage shows. Each is a QDialog whose object name is
// its form's name and whose controls carry the form's control names. A Usage member sets the
// public properties, calls load() and shows the dialog through forms::runModal; the dialog leaves
// its result in the shared dialog state (shell.h). All of them: the caption is Title, the
// "&Help" button and F1 show HelpFile at HelpId, tooltips are set only with Tips, there is no close
// box, Esc is "Cancel", and the dialog is centred on the screen.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "Usage.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace nolk {

// Texts of the library's string table that the dialogs show.
namespace text {
constexpr const char* kDoubleClick = "Double click to select.";                   // 29
constexpr const char* kEnterWords = "Enter search strings separated by spaces:";  // 31, 35
constexpr const char* kAllFieldLabels = "Searching all field labels in ";          // 32
constexpr const char* kSelectFields = "Select one or more fields.";                // 34
constexpr const char* kFieldLabelsIn = "Searching field labels in ";               // 36
}  // namespace text

// The names or codes of a comma-separated search result: the first as it comes, each later one
// trimmed (walked with BStrTok).
std::vector<std::string> foundNames(const std::string& names);

// What every dialog of the family shares: the four common properties and the buttons' wiring.
class FormBase : public QDialog {
 public:
  explicit FormBase(const char* formName);

  std::string Title;
  int16_t HelpId = 0;
  std::string HelpFile;
  bool Tips = false;

  // Opens the help file at the dialog's context id.
  void help();

 protected:
  // Caption, help context and help file from the properties.
  void applyCommon();
  QPushButton* button(const char* name, const QString& caption);
  void tip(QWidget* control, const QString& text);
  // Message boxes without a title of their own carry the library's title.
  static void message(const std::string& text);
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
};

// The list-view dialogs (fields and codes): a report list, the count line refreshed by a 400 ms
// timer, the "Showing:" panel, a column-header click that selects every row, and sorting.
class ListForm : public FormBase {
 public:
  ListForm(const char* formName, const char* listName, const QStringList& columns);

  // Rows selected, shown in the count line; 0 (the line unchanged) when the list has no current row.
  int CountSelected();
  void RestartCountTimer();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  virtual void itemClicked(QTreeWidgetItem* item) = 0;
  virtual void choose() = 0;
  void showSelected(int n);
  void showChoiceCount(int shown, int of);
  void setSorted(bool on);
  // Adds a row whose texts are `columns` and whose data is `index` (into the dialog's own items).
  QTreeWidgetItem* addRow(const QStringList& columns, int index);
  void clearList();
  // Ends adding rows: sorts when sorting is on.
  void endRows();
  // The indexes of the selected rows, top to bottom.
  std::vector<int> selectedIndexes(int limit) const;

  QTreeWidget* list_;
  QLabel* choiceCount_;
  QLabel* selected_;
  QTimer* timer_;
  bool sorted_ = false;
  std::vector<QTreeWidgetItem*> pending_;
};

class SelFlds : public ListForm {
 public:
  SelFlds();
  int32_t DatUsage = 0;
  Collection FieldsAndLabels;
  int16_t SelectingCount = 0;
  int16_t LimitCount = 0;
  bool AcceptBlanks = false;
  bool PreselectOnly = false;  // one field listed and one to choose: it starts selected

  void load();
  void FillList();
  void FilterByPrefix(const QString& t);
  // Lists the first item of each found field (names joined by ",").
  void ShowFound(const std::string& names);

 protected:
  void itemClicked(QTreeWidgetItem* item) override;
  void choose() override;

 private:
  void searchLabels(bool codes);
  void addItem(int index);
  std::vector<std::string> items_;  // the collection's texts, taken once at load
  QLineEdit* nameBox_;
};

class SelFldsCLS : public FormBase {
 public:
  SelFldsCLS();
  int32_t DatUsage = 0;
  Collection FieldsAndLabels;
  std::string SearchString;

  void load();

 private:
  void choose();
  QListWidget* list_;
  QLabel* choiceCount_;
  std::vector<std::string> rows_;
};

class SelCodes : public ListForm {
 public:
  SelCodes();
  int32_t DatUsage = 0;
  int32_t fieldUsage = 0;
  int16_t FieldHandle = 0;
  int16_t SelectingCount = 0;

  void load();
  void FillList();
  void FilterByPrefix(const QString& t);
  void ShowFound(const std::string& codes);
  void reject() override;

 protected:
  void itemClicked(QTreeWidgetItem* item) override;
  void choose() override;

 private:
  void addCode(int index);
  // The private code list: code and label of each code, in the field's order.
  std::vector<std::pair<std::string, std::string>> codes_;
  QLineEdit* valueBox_;
};

class SelCodesCLS : public ListForm {
 public:
  SelCodesCLS();
  int32_t DatUsage = 0;
  int32_t fieldUsage = 0;
  int16_t FieldHandle = 0;
  std::string SearchString;

  void load();
  void ListCodesWithUse(const std::string& text);
  bool closeOnFocus() const { return closeOnFocus_; }

 protected:
  void itemClicked(QTreeWidgetItem* item) override;
  void choose() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::vector<std::string> codes_;  // the listed codes
  QCheckBox* onlyUsed_;
  bool closeOnFocus_ = false;
};

// SelDat, and SelDatH when hierarchical.
class SelDat : public FormBase {
 public:
  explicit SelDat(bool hierarchical);
  int32_t SetUsage = 0;
  // SelDatH: the levels taken; setting the bounds to n gives the indexes 0 to n, all 0.
  void setIntArrayBounds(int16_t n) { IntArray.assign(size_t(std::max<int>(n, 0)) + 1, 0); }
  int16_t IntArrayBounds() const { return int16_t(IntArray.size()) - 1; }
  std::vector<int16_t> IntArray{0};

  void load();

 private:
  bool LevelTaken(int16_t level) const;
  void choose();
  bool hierarchical_;
  QListWidget* list_;
};

// FlbSrch (field labels), and ClbSrch (code labels) when codes.
class LabelSearch : public FormBase {
 public:
  explicit LabelSearch(bool codes);
  int32_t DatUsage = 0;
  int16_t SelectingCount = 0;
  bool ShowSearchAll = false;

  void load();

 private:
  void LimitSelection(QListWidgetItem* clicked);
  void ChooseFields();
  bool codes_;
  QLabel* status_;
  QListWidget* list_;
  std::vector<std::string> names_;
};

// GFlbSrch (field labels), and GClbSrch (code labels) when codes.
class GlobalSearch : public FormBase {
 public:
  explicit GlobalSearch(bool codes);
  std::string Search;
  int32_t SetUsage = 0;

  void load();
  void reject() override;

 private:
  void OpenChosenDats();
  bool codes_;
  QLabel* status_;
  QListWidget* list_;
  std::vector<std::string> lines_;
};

}  // namespace nolk
