// The creatable class Table: the client's registration, the request's 17 steps (each failure
// reported with its suffix, the run going on), Go and Endit. The set and dat are opened with the
// engine's own calls, as the object library opens them, with its messages and error texts.
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "Run.h"
#include "fylo2.h"
#include "nolk.h"
#include "nolk32.h"
#include "prompt.h"

namespace nolktab {

using automation::ComError;
using automation::Variant;

namespace {

// A dat's name as the object library gives it: its first 16 characters.
std::string nameOfDat(NolkSet* set, int16_t index) {
  // The engine copies the whole text (its length is 16-bit); the buffer is left unfilled, so that
  // only the memory it writes is ever touched.
  static const std::unique_ptr<char[]> buffer(new char[65536]);
  int n = NOLKIthDatNameVB(set, index, buffer.get());
  return std::string(buffer.get(), size_t(std::clamp(n, 0, 16)));
}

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
    if (TableRun* w = TableRun::get()) w->requestFailed();
  }
}

}  // namespace

struct Table::Opened {
  std::vector<int32_t> sets;  // every set opened, the last one in use
  int32_t setUsage = 0, datUsage = 0;
  int16_t datIndex = 0;
  NolkSet* set() const { return automation::handleOf<NolkSet>(setUsage, automation::HandleKind::Set); }
  ~Opened() {
    if (NolkDat* d = automation::handleOf<NolkDat>(datUsage, automation::HandleKind::Dat)) {
      automation::unregisterUsage(datUsage);
      NOLKDatClose(d);
    }
    for (auto it = sets.rbegin(); it != sets.rend(); ++it) {
      NolkSet* s = automation::handleOf<NolkSet>(*it, automation::HandleKind::Set);
      automation::unregisterUsage(*it);
      if (s) NOLKClose(s);
    }
  }
};

Table::~Table() {
  // The control's dat belongs to this object's set: it lets go first.
  if (TableRun* w = TableRun::get(false)) {
    if (w->tab().Busy()) {
      w->tab().StopBuild();
      w->keepUntilBuilt(std::move(opened_));
      return;
    }
    w->tab().Unbind();
  }
  opened_.reset();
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
        std::string dir = fylo2::setFolder(setPath);
        if (!dir.empty() && ::chdir(dir.c_str()) != 0)
          throw ComError(automation::kFail, kTitle, std::string("Path not found: ") + std::strerror(errno));
      },
      " at Create().");
  if (!opened_) opened_ = std::make_shared<Opened>();
  Opened& o = *opened_;
  step(
      [&] {
        NolkSet* s = NOLKOpen(setPath.c_str(), "SrDFrIrArMrR", 3, 3);
        if (QCoreApplication::instance()) QCoreApplication::processEvents();
        o.setUsage = automation::registerUsage(automation::HandleKind::Set, s);
        if (s) o.sets.push_back(o.setUsage);
        else
          prompt::message(nolk::setNotOpened(setPath), prompt::Icon::None);
      },
      " at set use.");
  const int32_t setUsage = o.setUsage;
  int16_t index = 0;
  step(
      [&] {
        NolkSet* s = o.set();
        if (!s) nolk::raise(nolk::kUninitializedDat);
        index = -1;
        for (int16_t i = 0, n = NOLKDatCount(s); i < n && index < 0; ++i)
          if (nameOfDat(s, i) == datName) index = i;
      },
      " at dats use.SetUsage: " + std::to_string(setUsage) + ". DatName: " + datName);
  step(
      [&] {
        if (o.datUsage != 0) nolk::raise(nolk::kReusedDat);
        o.datIndex = index;
        NolkSet* s = automation::handleOf<NolkSet>(setUsage, automation::HandleKind::Set);
        NolkDat* d = s ? NOLKIthDatOpen(s, index) : nullptr;
        if (!d) nolk::raise(nolk::kDatUse);
        o.datUsage = automation::registerUsage(automation::HandleKind::Dat, d);
      },
      " at dat use.SetPath: " + setPath + ". DatName: " + datName);
  auto name = [&] {
    NolkSet* s = automation::handleOf<NolkSet>(setUsage, automation::HandleKind::Set);
    if (!s) nolk::raise(nolk::kUninitializedDat);
    return nameOfDat(s, o.datIndex);
  };
  TableRun* w = TableRun::get();
  if (!w) return;
  step([&] { w->showRun(); }, " at Show.");
  step([&] { w->setSetName(setPath); }, "");
  step([&] { w->setDatName(name()); }, "");
  step([&] { w->setTableExpression(expression); }, "");
  w->recodeFile = recodeFile;
  step([&] { w->UseTab(setUsage, name()); }, "");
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

void Table::setDesign(const std::string& path) {
  if (TableRun* w = TableRun::get(false)) w->Design = path;
}

void Table::Go() {
  if (TableRun* w = TableRun::get()) w->StartTableTimer();
}

void Table::Endit() {
  if (TableRun* w = TableRun::get(false)) w->StopTable();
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
          .put("Design", [](Table& t, Args& a) { t.setDesign(a.value().toString()); return Variant(); })
          .method("Endit", [](Table& t, Args&) { t.Endit(); return Variant(); });
  return table;
}

void registerTable() {
  automation::registerClass(kProgId, [] { return std::make_shared<Table>(); });
}

}  // namespace nolktab
