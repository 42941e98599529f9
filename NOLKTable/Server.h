// The table server nolktab: one table for one client, handed back cell by cell. A client creates
// the class `Table` ("NOLKTableServer.Table", one process per object), registers its callback
// object, passes the request in Create, starts the build with Go and receives InText, InNumber,
// DeleteCell and Finished with its tag; Endit stops the build. The window NOLKTable shows the
// request and the progress and hosts the Tab control that builds the table.
//
// What the server guarantees: every run ends with one Finished to a registered client (also after a
// failed set or dat, an error of the build, or a fatal message), repeated while the client answers
// busy; the Table object unbinds the control before it closes the set; the process ends when the
// window is unloaded and the client has released the object, or when the client is gone.
#pragma once

#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "automation.h"
#include "tabctl.h"

namespace nolk {
class Nolk;
class Dat;
}  // namespace nolk

namespace nolktab {

constexpr const char* kProgId = "NOLKTableServer.Table";
constexpr const char* kTitle = "NolkTab";

// Process-wide state of the one client (its object is let go at the end of the run).
struct ClientState {
  bool connected = false;
  automation::ObjectPtr object;
  std::string tag;
};
ClientState& client();

// The four sending routines: each does nothing without a registered client. The cells give a call
// up after 10 busy repeats (with the give-up box) or at any other failure; Finished is repeated
// while the client answers busy, until it gets through or the client is gone.
void SendInText(int32_t row, int32_t col, const std::string& text, const std::string& align);
void SendInNumber(int32_t row, int32_t col, double number, const std::string& format, int32_t todo,
                  int32_t done);
void SendDeleteCell(int32_t row, int32_t col);
void SendFinished();

// The fatal ending of the server: a connected client still gets Finished, then the process ends
// with status 255.
void installFatalEnding();

// The server window. One per process, loaded at its first use and unloaded at the end of the run.
class TableWindow : public QWidget {
  Q_OBJECT

 public:
  TableWindow();
  ~TableWindow() override;

  // The window of this process, loaded when `load` (null once unloaded and not reloaded).
  static TableWindow* get(bool load = true);

  void setSetName(const std::string& v);
  void setDatName(const std::string& v);
  void setTableExpression(const std::string& v);
  void UseTab(int32_t setUsage, const std::string& datName);
  void StartTableTimer();

  // The request's values, kept for the build.
  std::string Expression, recodeFile, Selection, Weight, DefaultCountMask, DefaultPercentMask,
      DefaultRateMask, FTDenominatorUnavailable, FTDenominatorUnavailableID, FTQuantityZero,
      FTQuantityZeroID, FTStatisticallyUnreliableRate, FTStatisticallyUnreliableRateID;
  int32_t Row = 0, Col = 0;

  tabctl::Tab& tab() { return *tab_; }
  // Keeps what holds the set open until a build under way has returned.
  void keepUntilBuilt(std::shared_ptr<void> owner);
  QTimer& timer() { return timer_; }
  // The texts the panels show (for tests).
  QString panel(const char* name) const;

 private:
  void tick();
  void RunTable();
  void FinishTable();
  void unload();
  void textCell(int32_t row, int32_t col, const std::string& text, const std::string& align);
  void numberCell(int32_t row, int32_t col, double number, const std::string& format);

  std::shared_ptr<tabctl::Tab> tab_;
  QTimer timer_;
  QLabel *setPanel_, *datPanel_, *expressionPanel_, *cellsDonePanel_, *cellCountPanel_;
  std::unique_ptr<automation::ServerLock> lock_;
  std::vector<std::shared_ptr<void>> keep_;
};

// The creatable class.
class Table : public automation::Object {
 public:
  ~Table() override;
  bool AddObjectReference(automation::ObjectPtr caller);
  bool DropObjectReference(const automation::ObjectPtr& caller);
  void Create(const std::string& tag, const std::string& setPath, const std::string& datName,
              const std::string& expression, const std::string& recodeFile, int32_t row, int32_t col,
              const std::string& selection, const std::string& weight, const std::string& countMask,
              const std::string& percentMask, const std::string& rateMask, const std::string& duText,
              const std::string& duId, const std::string& qzText, const std::string& qzId,
              const std::string& urText, const std::string& urId);
  void Go();
  void Endit();
  std::string className() const override { return "Table"; }

 protected:
  const automation::DispatchTable& dispatch() const override;

 private:
  std::shared_ptr<nolk::Nolk> nolk_;
  std::shared_ptr<nolk::Dat> dat_;
  int32_t setUsage_ = 0;
};

// Registers the class in this process (the program and in-process tests).
void registerTable();

}  // namespace nolktab
