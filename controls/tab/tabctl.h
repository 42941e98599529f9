// The Tab control: our stand-in for the outside table control that the table server, the table
// windows and dialogs, the recode editor and the quick-tabulation program host. It binds to one dat
// of an open set, keeps a record selection, a weight, default masks, footnote marks and attached
// recodes, checks table expressions with Gramox, and builds a table at an anchor cell by counting
// with the engine (through the value index and record maps; only the numbers of a field whose mean,
// sum, minimum or maximum a table shows are read from the records, once a build), raising one
// event per output cell before Build returns. Callers may rely on: the members and events below,
// early bound (C++) or late bound by name through invoke() under the ProgID "TABLib.Tab"; events as
// Qt signals and as calls of the event's name on the object given to setEventSink; rows and columns
// 1-based worksheet cells; errors as automation::ComError with source "Tab" and number
// 0x80040000 + n (1 "A table is being built.", 2 "No set is open.", 3 "<name> is not a dat of the
// set.", 4 "No dat is bound.", 5 "<name> is not a weight field of <DAT>."); a host calls Unbind
// before the set that holds the dat closes (a set closed under the control is found at the next
// call and leaves the control unbound, never a crash). One thread; Build is synchronous and
// re-entrant only as far as its event handlers may read the counters, call Parse,
// IsTableExpression and StopBuild. It does not show message boxes of its own, draw anything, or
// write cells: the host does that with what the events give it.
#pragma once

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "automation.h"
#include "surveydesign.h"

namespace tabctl {

constexpr const char* kProgId = "TABLib.Tab";
constexpr const char* kSource = "Tab";

class Tab : public QObject, public automation::Object {
  Q_OBJECT

 public:
  Tab();
  ~Tab() override;

  // Binding. Use returns the dat's usage (registered in the usage table, so every dialog that
  // takes a dat usage accepts it); a failed Use leaves the control unbound.
  int32_t Use(int32_t setUsage, const std::string& datName);
  void Unbind();
  int32_t DatUsage() const;
  std::string DatName() const;
  std::string DatTitle() const;
  int32_t RecordCount() const;
  bool HasWeights() const;
  bool RatesArePossible() const;
  bool AskWeightAtStart() const;

  // Records and weight. A selection that selects nothing is not taken: Selection keeps its value
  // and SelectedCount reads 0. One that the engine refuses is kept with the engine's message
  // (SelectionRefusal) and SelectedCount reads 0: a table built while it stands fails with that
  // message (BuildError) rather than count every record.
  std::string Selection() const;
  void setSelection(const std::string& text);
  std::string SelectionRefusal() const;
  // Of the selected records, those holding the missing code of a field that a comparison or range
  // of the selection names ("HHINCOME>=500000" takes in the households coded 999999999).
  struct MissingTaken {
    std::string field, code;
    int32_t records = 0;
  };
  std::vector<MissingTaken> SelectionMissingTaken() const;
  // The selection as the engine reads it, each amount compared with a real field that has implied
  // decimals put in the field's units ("INC>=5000" is "INC>=50.00" with two); "" when it reads as
  // written.
  std::string SelectionAsRead() const;
  std::string Weight() const;
  void setWeight(const std::string& name);
  double SelectedCount() const;
  double StatusRecordCount();
  std::string WeightLabel() const;
  std::string StatusText() const;

  // Number formats and footnotes (texts and their marks); defaults "#,##0", "##0.0", "##0.0",
  // marks and texts "", an unreliable-rate threshold from the dat (else 20).
  std::string DefaultCountMask() const;
  void setDefaultCountMask(const std::string& v);
  std::string DefaultPercentMask() const;
  void setDefaultPercentMask(const std::string& v);
  std::string DefaultRateMask() const;
  void setDefaultRateMask(const std::string& v);
  std::string FTDenominatorUnavailable() const;
  void setFTDenominatorUnavailable(const std::string& v);
  std::string FTDenominatorUnavailableID() const;
  void setFTDenominatorUnavailableID(const std::string& v);
  std::string FTQuantityZero() const;
  void setFTQuantityZero(const std::string& v);
  std::string FTQuantityZeroID() const;
  void setFTQuantityZeroID(const std::string& v);
  std::string FTStatisticallyUnreliableRate() const;
  void setFTStatisticallyUnreliableRate(const std::string& v);
  std::string FTStatisticallyUnreliableRateID() const;
  void setFTStatisticallyUnreliableRateID(const std::string& v);
  int32_t UnreliableRateCount() const;
  void setUnreliableRateCount(int32_t v);

  // Recodes. AttachRecodes checks the file on a private handle of the dat, then (checkOnly false)
  // replaces the dat's recodes with it; False gives the error text and Gramox's counters.
  bool AttachRecodes(const std::string& file, bool checkOnly);
  void ReleaseRecodes();
  std::string RecodeFile() const;
  std::string RecodeErrorText() const;
  // After a check that passed: "" or the advice on what may not be meant: a recode whose
  // categories take the same records (each such pair with the codes or records it shares), and
  // categories whose real codes carry a decimal point where the field has implied decimals (read as
  // the records hold them, so "1999.99" is 19.9999 with two); such a file is still accepted as it
  // stands.
  std::string RecodeAdvice() const;
  // The same with what every real code of a field with implied decimals is read as ("2000 is read
  // as 20.00" with two), written with a point or not: what a check tells.
  std::string RecodeReadings() const;
  int32_t RecodeErrorColumn() const;
  int32_t RecodeErrorLine() const;
  int32_t RecodeErrorOffset() const;
  int32_t RecodeDefinitionCount() const;
  std::string IthRecodeName(int32_t i) const;       // i from 0, in file order; "" out of range
  std::string IthRecodeFieldName(int32_t i) const;
  std::string IthRecodeDefinition(int32_t i, bool withLabels) const;  // lines end in CR LF

  // The fields a statistic ("mean(INCOME)") may be of: the numeric fields that are no weights, a
  // repeating one once for each occurrence ("HOURS[2]"); i from 0 in field order, "" out of range.
  int32_t StatisticFieldCount() const;
  std::string IthStatisticField(int32_t i) const;
  std::string IthStatisticFieldLabel(int32_t i) const;

  // The sampling design the errors of a table (se, moe, lower, upper, cv) are computed with: the
  // design of the bound dat in a design file. "" drops it (errors are then those of independent
  // records with the chosen weight). A file that is refused, holds no design of the dat, or whose
  // design does not fit the dat's fields and records raises error 6 with the message naming the
  // line, and the earlier design stays whole. A design naming a weight also sets Weight to it.
  // Unbound: error 4; while Busy: error 1. Use and Unbind drop the design.
  void setDesign(const std::string& path);
  std::string Design() const;      // the file's absolute path, "" when none
  std::string DesignText() const;  // the design's lines as the file would hold them, "" when none
  // The design itself (std::nullopt when none), its words for a footnote, and what a table
  // without a design takes its errors from.
  std::optional<survey::Design> DesignModel() const;
  std::string DesignInWords() const;

  // Expressions. IsTableExpression changes no state; Parse sets ParseError and ParseErrorOffset
  // (characters into the text as given; "" and 0 on success).
  bool IsTableExpression(const std::string& text);
  bool Parse(const std::string& text);
  std::string ParseError() const;
  int32_t ParseErrorOffset() const;

  // The build: False (no event) when nothing was built; otherwise True, also when stopped.
  bool Build(const std::string& expression, int32_t row, int32_t col);
  // "" after a build that ended complete or stopped; else the table is incomplete, and this says
  // why: which file could not be read, or how many cells the engine could not count and why
  // (those cells show "n/a", and a line under their table gives the reason).
  std::string BuildError() const;
  void StopBuild();
  bool Busy() const;
  int32_t CellCount() const;
  int32_t CellsDone() const;

  // Late-bound events go to `sink` too (by value; a sink without the member is skipped).
  void setEventSink(automation::ObjectPtr sink);

  std::string className() const override { return "Tab"; }

 signals:
  void NumberCell(int32_t row, int32_t col, double number, const std::string& format);
  void TextCell(int32_t row, int32_t col, const std::string& text, const std::string& align);
  void CellDeleted(int32_t row, int32_t col);
  void RecodesChanged();
  // Raised now and then while Build counts records (before each batch of counts, and from the one
  // pass while it runs), when no cell comes for a while: a host lets its messages run here, so that
  // a stop (StopBuild) asked for during the counting is heard at once.
  void Counting();

 protected:
  const automation::DispatchTable& dispatch() const override;

 public:
  struct State;  // the control's inner state (its sources' own)

 private:
  std::unique_ptr<State> s_;
};

// A new control as a shared object (the ProgID's factory makes the same).
std::shared_ptr<Tab> makeTab();

}  // namespace tabctl
