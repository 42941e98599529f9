// The run of the server: the request's values, the one-second timer that runs the build once, and
// the Tab control's events turned into callbacks to the client. What the run shows goes through
// the show... hooks, which the window fills in.
#include <QCoreApplication>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdlib>
#include <cstring>

#include "Run.h"
#include "prompt.h"

namespace nolktab {

namespace {

TableRun*& current() {
  static TableRun* run = nullptr;
  return run;
}

std::function<TableRun*()>& maker() {
  static std::function<TableRun*()> make = [] { return new TableRun; };
  return make;
}

void report(const std::string& text) {
  prompt::message(text, prompt::Icon::None, prompt::Buttons::OK, std::string(kTitle));
}

// The build starts one second after Go. Tests and benchmarks that start many servers set
// NOLK_TEST_TABLE_START_MS (milliseconds, 0 to 1000) so that they do not wait that second each time.
int startInterval() {
  const char* test = std::getenv("NOLK_TEST_TABLE_START_MS");
  if (!test || !*test) return 1000;
  char* end = nullptr;
  const long ms = std::strtol(test, &end, 10);
  return *end == '\0' && ms >= 0 && ms <= 1000 ? int(ms) : 1000;
}

}  // namespace

TableRun::TableRun() : tab_(tabctl::makeTab()), lock_(std::make_unique<automation::ServerLock>()) {
  timer_.setObjectName(QStringLiteral("Timer1"));
  timer_.setInterval(startInterval());
  QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { tick(); });
  tabctl::Tab* tab = tab_.get();
  QObject::connect(tab, &tabctl::Tab::TextCell, tab,
                   [this](int32_t r, int32_t c, const std::string& t, const std::string& a) { textCell(r, c, t, a); });
  QObject::connect(tab, &tabctl::Tab::NumberCell, tab,
                   [this](int32_t r, int32_t c, double v, const std::string& f) { numberCell(r, c, v, f); });
  QObject::connect(tab, &tabctl::Tab::CellDeleted, tab, [this](int32_t r, int32_t c) {
    QueueDeleteCell(r, c);
    pumpSometimes();
  });
  QObject::connect(tab, &tabctl::Tab::Counting, tab, [this] { counting(); });
}

TableRun::~TableRun() {
  if (current() == this) current() = nullptr;
}

TableRun* TableRun::get(bool load) {
  static bool loadedOnce = false;
  if (!current() && load && !loadedOnce) {
    loadedOnce = true;  // one run per process: an unloaded run is not loaded again
    current() = maker()();
  }
  return current();
}

void TableRun::setMaker(std::function<TableRun*()> make) { maker() = std::move(make); }

void TableRun::setSetName(const std::string& v) {
  showSetName(v);
  automation::pumpOnce();
}

void TableRun::setDatName(const std::string& v) {
  showDatName(v);
  automation::pumpOnce();
}

void TableRun::setTableExpression(const std::string& v) {
  showTableExpression(v);
  automation::pumpOnce();
}

void TableRun::UseTab(int32_t setUsage, const std::string& datName) {
  automation::pumpOnce();
  try {
    tab_->Use(setUsage, datName);
  } catch (const automation::ComError& e) {
    failed_ = true;
    report(e.description());
  }
}

void TableRun::StartTableTimer() { timer_.start(); }

void TableRun::StopTable() {
  stopped_ = true;
  tab_->StopBuild();
  // Stopped in the second before the build begins: the run ends now, not when that second is up.
  if (timer_.isActive()) timer_.start(0);
}

void TableRun::progressNow() {
  if (!progressDue_) return;
  progressDue_ = false;
  showProgress(progressDone_, progressTotal_);
}

void TableRun::pumpSometimes() {
  // A pass of the pump costs more than a cell: messages (the client's Endit among them) run at
  // most once a millisecond and the cells kept go out when they have waited a while. The caption
  // and the done panel lay their texts out anew and repaint the window (on a real screen a round
  // trip to its server each): they follow the count ten times a second, which the eye cannot tell
  // from every pass, and the whole count at the end.
  if (!pace_.due()) return;
  if (const auto now = std::chrono::steady_clock::now(); now - progressShown_ >= std::chrono::milliseconds(100)) {
    progressShown_ = now;
    progressNow();
  }
  FlushCellsIfDue();
  automation::pumpOnce();
  if (ClientGone()) tab_->StopBuild();  // nobody is left to take the cells
}

void TableRun::counting() {
  // No cell comes while the records are counted, which may take seconds: the client's Endit is
  // served here all the same, within a few hundredths of a second.
  const auto now = std::chrono::steady_clock::now();
  if (now - countingPumped_ < std::chrono::milliseconds(10)) return;
  countingPumped_ = now;
  FlushCellsIfDue();
  automation::pumpOnce();
  if (ClientGone()) tab_->StopBuild();
}

void TableRun::tick() {
  timer_.stop();  // the build runs once
  try {
    RunTable();
  } catch (const automation::ComError& e) {
    failed_ = true;
    report(e.description());
  }
  try {
    FinishTable();
  } catch (const automation::ComError& e) {
    report(e.description());
  }
}

void TableRun::RunTable() {
  try {
    automation::pumpOnce();
    if (!recodeFile.empty()) tab_->AttachRecodes(recodeFile, false);
    tabctl::Tab& t = *tab_;
    if (!Design.empty()) t.setDesign(Design);
    if (!Weight.empty()) t.setWeight(Weight);
    if (!Selection.empty()) t.setSelection(Selection);
    if (!DefaultCountMask.empty()) t.setDefaultCountMask(DefaultCountMask);
    if (!DefaultPercentMask.empty()) t.setDefaultPercentMask(DefaultPercentMask);
    if (!DefaultRateMask.empty()) t.setDefaultRateMask(DefaultRateMask);
    if (!FTDenominatorUnavailable.empty()) t.setFTDenominatorUnavailable(FTDenominatorUnavailable);
    if (!FTDenominatorUnavailableID.empty()) t.setFTDenominatorUnavailableID(FTDenominatorUnavailableID);
    if (!FTQuantityZero.empty()) t.setFTQuantityZero(FTQuantityZero);
    t.setFTQuantityZeroID(FTQuantityZeroID);
    if (!FTStatisticallyUnreliableRate.empty())
      t.setFTStatisticallyUnreliableRate(FTStatisticallyUnreliableRate);
    if (!FTStatisticallyUnreliableRateID.empty())
      t.setFTStatisticallyUnreliableRateID(FTStatisticallyUnreliableRateID);
    const bool built = t.Build(Expression, Row, Col);
    // Build says False for a table without cells too: that one is complete.
    const bool nothingToBuild =
        t.DatUsage() != 0 && Row >= 1 && Col >= 1 && t.ParseError().empty() && t.CellCount() == 0;
    if (!built && !stopped_ && !nothingToBuild) failed_ = true;
    if (!t.BuildError().empty()) {
      failed_ = true;
      report(t.BuildError());
    }
  } catch (const automation::ComError& e) {
    failed_ = true;
    report(e.description());
  }
  if (!keep_.empty()) {
    // The Table went away during the build: its set closes only now, after the control let go.
    tab_->Unbind();
    keep_.clear();
  }
}

void TableRun::keepUntilBuilt(std::shared_ptr<void> owner) { keep_.push_back(std::move(owner)); }

void TableRun::FinishTable() {
  // The last count shows while the client handles Finished.
  progressNow();
  automation::pumpOnce();
  // Cells the client asked no more of are not sent; the rest go before Finished.
  if (stopped_) DiscardCells();
  else FlushCells();
  SendFinished(stopped_ ? automation::kRunStopped : failed_ ? automation::kRunFailed : automation::kRunDone);
  unload();
}

void TableRun::unload() {
  timer_.stop();
  if (current() == this) current() = nullptr;
  unloadRun();
  // Nothing is sent after the run: the client's object goes now, so that the process ends with
  // nothing of the connection left behind.
  client().connected = false;
  client().object.reset();
  lock_.reset();  // with the object released too, the process may end
}

void TableRun::unloadRun() {
  // Deleted where the window would be: at the event loop's next pass.
  auto* later = new QObject;
  QObject::connect(later, &QObject::destroyed, [this] { delete this; });
  later->deleteLater();
}

void TableRun::textCell(int32_t row, int32_t col, const std::string& text, const std::string& align) {
  showTextCell();
  QueueInText(row, col, text, align);
  pumpSometimes();
}

void TableRun::numberCell(int32_t row, int32_t col, double number, const std::string& format) {
  const int32_t total = tab_->CellCount(), done = tab_->CellsDone();
  progressTotal_ = total;
  progressDone_ = done;
  progressDue_ = true;
  QueueInNumber(row, col, number, format, total, done);
  showNumberCell(done, total);
  pumpSometimes();
}

void keepFreedMemoryForTheRun() {
#ifdef __GLIBC__
  // A server builds one table and ends, and what the build frees is soon asked for again. Handed
  // back to the system at once (the allocator's default, made for long-running programs), it comes
  // back as fresh pages to fault in and clear: a server's build ran noticeably slower than the same
  // build in a process that had built before. Kept in the heap, it is reused as it is.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  mallopt(M_TOP_PAD, 16 << 20);
#endif
}

bool screenForWindow(const char* platform, const char* display, const char* waylandDisplay) {
  if (platform && *platform) {
    // The first platform named, without its options ("offscreen:fontengine=freetype").
    const size_t end = std::strcspn(platform, ":;");
    const std::string name(platform, end);
    return name != "offscreen" && name != "minimal";
  }
  return (display && *display) || (waylandDisplay && *waylandDisplay);
}

int serveTable(int argc, char** argv) {
  installFatalEnding();
  registerTable();
  int rc = automation::serve(argc, argv);
  return rc < 0 ? 2 : rc;
}

}  // namespace nolktab
