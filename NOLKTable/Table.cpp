// The creatable class Table: the client's registration, the request's 17 steps (each failure
// reported with its suffix, the run going on), Go and Endit.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Server.h"
#include "nolk.h"
#include "prompt.h"
#include "shell.h"

namespace nolktab {

using automation::ComError;
using automation::Variant;

namespace {

void report(const std::string& text) {
  prompt::message(text, prompt::Icon::None, prompt::Buttons::OK, std::string(kTitle));
}

// Runs one step; an error is shown with its suffix and the run goes on.
template <class F>
void step(F&& f, const std::string& suffix) {
  try {
    f();
  } catch (const ComError& e) {
    report(e.description() + suffix);
    // The table cannot be what the client asked for: its run ends as failed.
    if (TableWindow* w = TableWindow::get()) w->requestFailed();
  }
}

}  // namespace

Table::~Table() {
  // The control's dat belongs to this object's set: it lets go first.
  if (TableWindow* w = TableWindow::get(false)) {
    if (w->tab().Busy()) {
      w->tab().StopBuild();
      w->keepUntilBuilt(std::move(dat_));
      w->keepUntilBuilt(std::move(nolk_));
      return;
    }
    w->tab().Unbind();
  }
  dat_.reset();
  nolk_.reset();
}

bool Table::AddObjectReference(automation::ObjectPtr caller) {
  if (!caller) return false;
  ClientState& c = client();
  c.object = std::move(caller);
  c.connected = true;
  return true;
}

bool Table::DropObjectReference(const automation::ObjectPtr& caller) {
  ClientState& c = client();
  if (!caller || caller.get() != c.object.get()) return false;
  c.connected = false;  // the reference itself stays until the process ends
  return true;
}

void Table::Create(const std::string& tag, const std::string& setPath, const std::string& datName,
                   const std::string& expression, const std::string& recodeFile, int32_t row,
                   int32_t col, const std::string& selection, const std::string& weight,
                   const std::string& countMask, const std::string& percentMask,
                   const std::string& rateMask, const std::string& duText, const std::string& duId,
                   const std::string& qzText, const std::string& qzId, const std::string& urText,
                   const std::string& urId) {
  step(
      [&] {
        client().tag = tag;
        std::string dir = nolk::GetPath(setPath);
        if (!dir.empty() && ::chdir(dir.c_str()) != 0)
          throw ComError(automation::kFail, kTitle, std::string("Path not found: ") + std::strerror(errno));
      },
      " at Create().");
  if (!nolk_) nolk_ = std::make_shared<nolk::Nolk>();
  if (!dat_) dat_ = std::make_shared<nolk::Dat>();
  step([&] { nolk_->Use(setPath, 0); }, " at set use.");
  int16_t index = 0;
  setUsage_ = nolk_->Usage();
  step(
      [&] {
        auto dats = std::make_shared<nolk::Dats>();
        index = dats->DatHandle(setUsage_, datName);
      },
      " at dats use.SetUsage: " + std::to_string(setUsage_) + ". DatName: " + datName);
  step([&] { dat_->Use(setUsage_, index); }, " at dat use.SetPath: " + setPath + ". DatName: " + datName);
  TableWindow* w = TableWindow::get();
  if (!w) return;
  step([&] { w->show(); }, " at Show.");
  step([&] { w->setSetName(setPath); }, "");
  step([&] { w->setDatName(dat_->Name()); }, "");
  step([&] { w->setTableExpression(expression); }, "");
  w->recodeFile = recodeFile;
  step([&] { w->UseTab(setUsage_, dat_->Name()); }, "");
  w->Expression = expression;
  w->Weight = weight;
  w->Selection = selection;
  w->DefaultCountMask = countMask;
  w->DefaultPercentMask = percentMask;
  w->DefaultRateMask = rateMask;
  w->Row = row;
  w->Col = col;
  w->FTDenominatorUnavailable = duText;
  w->FTDenominatorUnavailableID = duId;
  w->FTQuantityZero = qzText;
  w->FTQuantityZeroID = qzId;
  w->FTStatisticallyUnreliableRate = urText;
  w->FTStatisticallyUnreliableRateID = urId;
}

void Table::Go() {
  if (TableWindow* w = TableWindow::get()) w->StartTableTimer();
}

void Table::Endit() {
  if (TableWindow* w = TableWindow::get(false)) w->StopTable();
}

const automation::DispatchTable& Table::dispatch() const {
  using automation::Args;
  static const automation::DispatchTable table =
      automation::DispatchTable::of<Table>()
          .method("AddObjectReference",
                  [](Table& t, Args& a) { return Variant(t.AddObjectReference(a.object(0))); })
          .method("DropObjectReference",
                  [](Table& t, Args& a) { return Variant(t.DropObjectReference(a.object(0))); })
          .method("Create",
                  [](Table& t, Args& a) {
                    t.Create(a.str(0), a.str(1), a.str(2), a.str(3), a.str(4), a.lng(5), a.lng(6),
                             a.str(7), a.str(8), a.str(9), a.str(10), a.str(11), a.str(12),
                             a.str(13), a.str(14), a.str(15), a.str(16), a.str(17));
                    return Variant();
                  })
          .method("Go", [](Table& t, Args&) { t.Go(); return Variant(); })
          .method("Endit", [](Table& t, Args&) { t.Endit(); return Variant(); });
  return table;
}

void registerTable() {
  automation::registerClass(kProgId, [] { return std::make_shared<Table>(); });
}

}  // namespace nolktab
