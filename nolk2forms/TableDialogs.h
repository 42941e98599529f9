// The two table-definition dialogs that both programs with table windows share: the table
// generation dialog (TabGen), which composes table statements from chosen fields and options, and
// the advanced table assistant (TabAssist), an editor of a table expression with word lists, a
// template mode and table generation files. Both are modal, work on the Tab control their opener
// hands them, and leave their result in DialogResultText ("" when cancelled or when finishing
// failed: it is cleared as the dialog loads, so an opener never acts on an older dialog's text).
// The rules they follow live in TableStatements.h; these classes are the controls around them,
// named as the forms name them.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLayout;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace nolk2 {

struct StatementChoice;

// What the dialogs ask of the Tab control they work on.
class TableDialogTab {
 public:
  virtual ~TableDialogTab() = default;
  virtual bool HasWeights() = 0;
  virtual bool RatesArePossible() = 0;
  virtual std::string Weight() = 0;
  virtual void setWeight(const std::string& name) = 0;
  virtual int32_t DatUsage() = 0;
  virtual std::string DatName() = 0;
  virtual bool Parse(const std::string& text) = 0;
  virtual std::string ParseError() = 0;
  virtual int32_t ParseErrorOffset() = 0;
  // The fields a statistic may be of, each "NAME label" (a repeating field's occurrence "NAME[2]").
  virtual std::vector<std::string> StatisticFields() = 0;
};

// The main-topic options, the "Then" boxes, the rate base and Abbreviate, which both dialogs have.
struct NestingControls {
  QRadioButton *CountsOption = nullptr, *PercentOption = nullptr, *RateOption = nullptr;
  QCheckBox *NestCounts = nullptr, *NestPercent = nullptr, *NestRates = nullptr, *Abbreviate = nullptr;
  QLineEdit* RatePer = nullptr;
  QGroupBox* Then = nullptr;
  // Statistics of a numeric field, nested with the "Then" items.
  QGroupBox* Statistics = nullptr;
  QComboBox* StatField = nullptr;  // "" and the dat's numeric fields
  QCheckBox *StatMean = nullptr, *StatSum = nullptr, *StatMin = nullptr, *StatMax = nullptr, *StatN = nullptr;
  // Sampling errors after each count, percent, mean and sum.
  QCheckBox *StdErrors = nullptr, *Margins = nullptr;

  void build(QWidget* parent);
  // Lists the fields a statistic may be of; the statistics stay disabled when there is none.
  void fillStatisticFields(TableDialogTab* tab);
  void setStatisticTips();
  std::vector<QCheckBox*> statisticBoxes() const { return {StatMean, StatSum, StatMin, StatMax, StatN, StdErrors, Margins}; }
  // Clears the three boxes and enables them as the chosen main topic allows.
  void applyRules(bool ratesPossible);
  // A key pressed in the rate base: Tab and Backtab move on, digits and Backspace go in, any other
  // key beeps and is refused (true).
  bool refusesRateKey(const QKeyEvent* key) const;
  StatementChoice choice() const;
};

// The keys both dialogs take before their controls do: F1 shows the help topic `helpContext` and
// Escape runs `cancel`; true when the key was one of them.
bool TakesDialogKey(const QKeyEvent* event, int32_t helpContext, const std::function<void()>& cancel);

// What an opener hands either dialog before loading it: the window's fields and recodes, whether
// tips are on, the title, the help context and file, and the Tab control.
struct TableDialogInputs {
  std::vector<std::string> FieldsAndRecodes;
  bool Tips = false;
  std::string Title;
  int16_t HelpId = 0;
  std::string HelpFile;
  TableDialogTab* Tab = nullptr;
};

class TabGen : public QDialog, public TableDialogInputs {
 public:
  TabGen();

  // Fills the lists and sets the controls from the Tab control; call before showing.
  void load();
  bool changed() const { return changed_; }

  // The buttons' actions (also reached by their clicks).
  void addField();
  void removeField();
  void generate();
  void begin();
  void advanced();
  void cancel();
  void deleteStatement();
  void searchLabels(bool codes);
  void chooseWeight();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showGuidance();
  void showEntry(QListWidgetItem* item);
  bool askGoBackToGenerate();
  void setPage(int page);
  // The constructor's steps: the four pages, the statement list with the buttons, the signals.
  QWidget* buildFieldsPage();
  QWidget* buildNestingPage();
  QWidget* buildGeneratePage();
  QWidget* buildBeginPage();
  void buildStatementList();
  void connectControls();

  QLabel* Prompt_ = nullptr;
  QTabWidget* SSTab1_ = nullptr;
  QListWidget *FieldList_ = nullptr, *InterimList_ = nullptr, *TabList_ = nullptr;
  QLabel* FieldLabel_ = nullptr;
  QLineEdit* WeightName_ = nullptr;
  NestingControls nest_;
  QCheckBox *Labels_ = nullptr, *Zeros_ = nullptr, *Exprs_ = nullptr;
  bool changed_ = false;
};

class TabAssist : public QDialog, public TableDialogInputs {
 public:
  TabAssist();

  std::string Expressions;

  void load();
  bool templateMode() const { return templateMode_; }

  void startTemplate();
  void stopTemplate();
  void generate();
  void accept() override;
  void cancel();
  void save();
  void loadFile();
  void searchLabels(bool codes);
  void showSelected();
  void showAll();
  // Inserts a word at the expression box's caret, as a double click or a drop does.
  void insertWord(const std::string& word);
  // The insertion text of an item of one of the four word lists.
  static std::string wordOf(const QListWidget* list, const QListWidgetItem* item);
  // The insertion text of a statistic of the word list: "mean(INCOME) " for the field chosen in
  // StatField; "" after a message when none is chosen.
  std::string statisticOf(const QListWidgetItem* item) const;
  // A drop of field row `from` on row `to` in template mode: the two rows swap name and label.
  void dropField(int from, int to);
  // The expression box's text as the box holds it, line breaks as CR LF.
  std::string boxText() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setTemplateMode(bool on);
  void fillList(const std::vector<int32_t>& entries);
  void updateCount();
  void filter();
  void showFound(const std::string& answer);
  void startDrag(QWidget* source, const std::string& text);
  // The constructor's steps: the two frames, the rows under them, the watched areas, the signals.
  QGroupBox* buildFieldsFrame();
  QGroupBox* buildTemplateFrame();
  QLayout* buildFileButtons();
  QLayout* buildExpressionRow();
  QLayout* buildWordLists();
  void watchDragsAndKeys();
  void connectControls();

  QLabel *Prompt_ = nullptr, *ChoiceCount_ = nullptr, *DragLabel_ = nullptr;
  QLineEdit* FieldNameBox_ = nullptr;
  QPushButton *ShowSelected_ = nullptr, *ShowAll_ = nullptr, *StartTemplate_ = nullptr, *StopTemplate_ = nullptr, *GenerateTemplate_ = nullptr;
  QPushButton *Accept_ = nullptr, *LoadButton_ = nullptr, *SaveButton_ = nullptr;
  QCheckBox* SortCheck_ = nullptr;
  QTreeWidget* FieldList_ = nullptr;
  NestingControls nest_;
  QPlainTextEdit* ExpBox_ = nullptr;
  QCheckBox *Labels_ = nullptr, *Zeros_ = nullptr, *Exprs_ = nullptr;
  QListWidget *Keywords_ = nullptr, *Connectors_ = nullptr, *Modifiers_ = nullptr, *Masks_ = nullptr;
  QListWidget* Statistics_ = nullptr;  // "mean", "sum", ...: of the field chosen in StatField
  bool templateMode_ = false;
  QTreeWidgetItem* lastClicked_ = nullptr;
};

}  // namespace nolk2
