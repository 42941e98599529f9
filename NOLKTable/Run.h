// The table server nolktab: one table for one client, handed back cell by cell. A client creates
// the class `Table` ("NOLKTableServer.Table", one process per object), registers its callback
// object, passes the request in Create, starts the build with Go and receives InText, InNumber,
// DeleteCell and Finished with its tag; Endit stops the build. The run (TableRun) holds the request
// and the Tab control that builds the table; where there is a screen the window NOLKTable shows the
// request and the progress.
//
// What the server guarantees: every cell of a table that is not stopped reaches a registered
// client: a call the client answers busy (a question box of its own is open) is repeated until it
// gets through. Every run ends with one Finished(tag, ending, lost) to a registered client (also
// after a failed set or dat, an error of the build, or a fatal message), repeated the same way:
// `ending` is automation::kRunDone, kRunStopped (Endit) or kRunFailed (a step of the request or the
// build failed), `lost` the cells that another failure of the client's call kept from it. The Table
// object unbinds the control before it closes the set; the process ends when the run is unloaded
// and the client has released the object, or when the client is gone.
//
// Cells go to a client that offers `InCells(tag, block)` in blocks (controls/tab/tabcells.h), a few
// hundredths of a second or 4096 cells at a time, so that a cell costs no call of its own; the first
// cell goes alone, and a client without InCells gets InText, InNumber and DeleteCell one by one.
//
// This header is the server without its window (Qt Core only); Server.h adds the window.
#pragma once

#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "automation.h"
#include "tabctl.h"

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

// The four sending routines: each does nothing without a registered client, and each repeats a
// call while the client answers busy. A cell that fails otherwise is counted as lost (LostCells);
// once the client is gone nothing more is sent.
void SendInText(int32_t row, int32_t col, const std::string& text, const std::string& align);
void SendInNumber(int32_t row, int32_t col, double number, const std::string& format, int32_t todo,
                  int32_t done);
void SendDeleteCell(int32_t row, int32_t col);
void SendFinished(int32_t ending = automation::kRunDone);

// The cells of the build as they come: kept for the next block to a client that takes blocks, sent
// at once to one that does not. FlushCells sends what is kept; FlushCellsIfDue does so when the
// last block went out a while ago; DiscardCells drops it (the client stopped the table).
void QueueInText(int32_t row, int32_t col, const std::string& text, const std::string& align);
void QueueInNumber(int32_t row, int32_t col, double number, const std::string& format, int32_t todo,
                   int32_t done);
void QueueDeleteCell(int32_t row, int32_t col);
void FlushCells();
void FlushCellsIfDue();
void DiscardCells();
// Cells the client could not be given (its calls failed otherwise than busy, or it went away).
int32_t LostCells();
// True once a call found the client's process gone.
bool ClientGone();

// The fatal ending of the server: a connected client still gets Finished, then the process ends
// with status 255.
void installFatalEnding();

// The one run of this process: the request's values, the one-second timer that runs the build
// once, and the Tab control's events turned into callbacks to the client. What the run shows of
// itself goes through the show... hooks: the window NOLKTable (TableWindow) shows the request and
// the progress; without a screen the server runs with nothing shown (a bare TableRun) and needs
// no window library at all.
class TableRun {
 public:
  TableRun();
  virtual ~TableRun();
  TableRun(const TableRun&) = delete;
  TableRun& operator=(const TableRun&) = delete;

  // The run of this process, made at its first use when `load` by the maker the program set
  // (a bare run by default); null once unloaded, and never made twice.
  static TableRun* get(bool load = true);
  static void setMaker(std::function<TableRun*()> maker);

  void setSetName(const std::string& v);
  void setDatName(const std::string& v);
  void setTableExpression(const std::string& v);
  void UseTab(int32_t setUsage, const std::string& datName);
  void StartTableTimer();
  // The client's Endit: the build stops and the cells not yet sent are dropped.
  void StopTable();
  // A step of the request failed (it was reported): the run ends as failed.
  void requestFailed() { failed_ = true; }

  // The request's values, kept for the build.
  std::string Expression, recodeFile, Selection, Weight, DefaultCountMask, DefaultPercentMask,
      DefaultRateMask, FTDenominatorUnavailable, FTDenominatorUnavailableID, FTQuantityZero,
      FTQuantityZeroID, FTStatisticallyUnreliableRate, FTStatisticallyUnreliableRateID;
  // The design file the table's errors come from ("" for none), attached before the weight.
  std::string Design;
  int32_t Row = 0, Col = 0;

  tabctl::Tab& tab() { return *tab_; }
  // Keeps what holds the set open until a build under way has returned.
  void keepUntilBuilt(std::shared_ptr<void> owner);
  QTimer& timer() { return timer_; }

  // What the run shows: nothing here; the window shows the request in its panels and follows the
  // cells in its caption and counters.
  virtual void showRun() {}
  virtual void showSetName(const std::string&) {}
  virtual void showDatName(const std::string&) {}
  virtual void showTableExpression(const std::string&) {}
  virtual void showTextCell() {}
  virtual void showNumberCell(int32_t /*done*/, int32_t /*total*/) {}
  virtual void showProgress(int32_t /*done*/, int32_t /*total*/) {}
  // The end of the run: the run goes away at the next pass of the event loop.
  virtual void unloadRun();

 private:
  void tick();
  void RunTable();
  void FinishTable();
  void unload();
  void textCell(int32_t row, int32_t col, const std::string& text, const std::string& align);
  void numberCell(int32_t row, int32_t col, double number, const std::string& format);
  void pumpSometimes();
  void counting();
  void progressNow();

  std::shared_ptr<tabctl::Tab> tab_;
  QTimer timer_;
  std::unique_ptr<automation::ServerLock> lock_;
  std::vector<std::shared_ptr<void>> keep_;
  automation::PumpPace pace_;  // messages run between cells, at most once a millisecond
  bool stopped_ = false, failed_ = false;
  int32_t progressTotal_ = 0, progressDone_ = 0;  // shown at a pass of the pump
  bool progressDue_ = false;
  std::chrono::steady_clock::time_point progressShown_{};  // when the count last showed
  std::chrono::steady_clock::time_point countingPumped_{};  // when messages last ran while counting
};

// Set first in a server's main: the heap keeps what the build frees, for the build to reuse.
void keepFreedMemoryForTheRun();

// Whether this process has a screen to show the window on (environment as given): not under
// Qt's offscreen or minimal platform, nor with no platform named and no display to connect to.
bool screenForWindow(const char* platform, const char* display, const char* waylandDisplay);

// The window's program, beside nolktab: nolktab becomes it when there is a screen.
constexpr const char* kWindowProgram = "nolktabw";

// The rest of either program's start once its application object is made: the fatal ending, the
// class, and the service of the one object; the program's exit status.
int serveTable(int argc, char** argv);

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
  // The sampling design of the table (a design file, "" for none): put after Create, before Go.
  void setDesign(const std::string& path);
  std::string className() const override { return "Table"; }

 protected:
  const automation::DispatchTable& dispatch() const override;

 private:
  // The set and dat of the request, opened by the engine: usages registered like the object
  // library's, closed (the dat first) when the object goes.
  struct Opened;
  std::shared_ptr<Opened> opened_;
};

// Registers the class in this process (the program and in-process tests).
void registerTable();

}  // namespace nolktab
