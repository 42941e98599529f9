// The server window NOLKTable: the request's values, the panels that show the set, dat, table and
// progress, the one-second timer that runs the build once, and the Tab control's events turned into
// callbacks to the client.
#include <QGridLayout>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cstdlib>

#include "Server.h"
#include "forms.h"
#include "prompt.h"

namespace nolktab {

namespace {

TableWindow*& current() {
  static TableWindow* window = nullptr;
  return window;
}

QLabel* label(QWidget* parent, const char* name, const char* text) {
  auto* l = new QLabel(QString::fromLatin1(text), parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return l;
}

QLabel* makePanel(QWidget* parent, const char* name) {
  auto* p = new QLabel(parent);
  p->setObjectName(QString::fromLatin1(name));
  p->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  p->setMinimumWidth(forms::pixels(855));
  return p;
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

TableWindow::TableWindow() : tab_(tabctl::makeTab()), lock_(std::make_unique<automation::ServerLock>()) {
  setObjectName(QStringLiteral("NOLKTable"));
  setWindowTitle(QStringLiteral("NOLKTable"));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  auto* grid = new QGridLayout(this);
  setPanel_ = makePanel(this, "SetPanel");
  datPanel_ = makePanel(this, "DatPanel");
  expressionPanel_ = makePanel(this, "TableExpressionPanel");
  expressionPanel_->setWordWrap(true);
  expressionPanel_->setMinimumHeight(forms::pixels(495));
  expressionPanel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  cellsDonePanel_ = makePanel(this, "CellsDonePanel");
  cellCountPanel_ = makePanel(this, "CellCountPanel");
  grid->addWidget(label(this, "Label1", "Set"), 0, 0);
  grid->addWidget(setPanel_, 0, 1, 1, 3);
  grid->addWidget(label(this, "Label2", "File"), 1, 0);
  grid->addWidget(datPanel_, 1, 1, 1, 3);
  grid->addWidget(label(this, "Label3", "Table"), 2, 0, Qt::AlignTop);
  grid->addWidget(expressionPanel_, 2, 1, 1, 3);
  grid->addWidget(label(this, "Label5", "Cells done"), 3, 0);
  grid->addWidget(cellsDonePanel_, 3, 1);
  grid->addWidget(label(this, "Label4", "Cell count"), 3, 2);
  grid->addWidget(cellCountPanel_, 3, 3);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  setMinimumWidth(forms::pixels(4350));
  // 5640, 5070 twips from the screen's corner (pulled in on a smaller screen): never at the top left,
  // over the menus of the program whose table it builds.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect room = screen->availableGeometry();
    const QSize size = sizeHint();
    move(std::max(room.left(), std::min(room.left() + forms::pixels(5640), room.right() + 1 - size.width())),
         std::max(room.top(), std::min(room.top() + forms::pixels(5070), room.bottom() + 1 - size.height())));
  }

  timer_.setObjectName(QStringLiteral("Timer1"));
  timer_.setInterval(startInterval());
  connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
  connect(tab_.get(), &tabctl::Tab::TextCell, this,
          [this](int32_t r, int32_t c, const std::string& t, const std::string& a) { textCell(r, c, t, a); });
  connect(tab_.get(), &tabctl::Tab::NumberCell, this,
          [this](int32_t r, int32_t c, double v, const std::string& f) { numberCell(r, c, v, f); });
  connect(tab_.get(), &tabctl::Tab::CellDeleted, this, [this](int32_t r, int32_t c) {
    QueueDeleteCell(r, c);
    pumpSometimes();
  });
}

TableWindow::~TableWindow() {
  if (current() == this) current() = nullptr;
}

TableWindow* TableWindow::get(bool load) {
  static bool loadedOnce = false;
  if (!current() && load && !loadedOnce) {
    loadedOnce = true;  // one run per process: an unloaded window is not loaded again
    current() = new TableWindow;
  }
  return current();
}

QString TableWindow::panel(const char* name) const {
  auto* l = findChild<QLabel*>(QString::fromLatin1(name));
  return l ? l->text() : QString();
}

void TableWindow::setSetName(const std::string& v) {
  setPanel_->setText(QString::fromLocal8Bit(v.c_str()));
  automation::pumpOnce();
}

void TableWindow::setDatName(const std::string& v) {
  datPanel_->setText(forms::fromCp1252(v));
  automation::pumpOnce();
}

void TableWindow::setTableExpression(const std::string& v) {
  expressionPanel_->setText(forms::fromCp1252(v));
  automation::pumpOnce();
}

void TableWindow::UseTab(int32_t setUsage, const std::string& datName) {
  automation::pumpOnce();
  try {
    tab_->Use(setUsage, datName);
  } catch (const automation::ComError& e) {
    failed_ = true;
    report(e.description());
  }
}

void TableWindow::StartTableTimer() { timer_.start(); }

void TableWindow::StopTable() {
  stopped_ = true;
  tab_->StopBuild();
}

void TableWindow::showProgress() {
  if (!progressDue_) return;
  progressDue_ = false;
  // With no cell count there is no share to show: the caption is left as it is.
  if (progressTotal_ > 0) setWindowTitle(QString::number(100.0 * progressDone_ / progressTotal_, 'f', 2) + QLatin1Char('%'));
  cellsDonePanel_->setText(QString::number(progressDone_));
}

void TableWindow::pumpSometimes() {
  // A pass of the pump costs more than a cell: messages (the client's Endit among them) run at
  // most once a millisecond, the cells kept go out when they have waited a while, and the caption
  // and the done panel (which lay their texts out anew) show the count when the window repaints.
  if (!pace_.due()) return;
  showProgress();
  FlushCellsIfDue();
  automation::pumpOnce();
  if (ClientGone()) tab_->StopBuild();  // nobody is left to take the cells
}

void TableWindow::tick() {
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

void TableWindow::RunTable() {
  try {
    automation::pumpOnce();
    if (!recodeFile.empty()) tab_->AttachRecodes(recodeFile, false);
    tabctl::Tab& t = *tab_;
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

void TableWindow::keepUntilBuilt(std::shared_ptr<void> owner) { keep_.push_back(std::move(owner)); }

void TableWindow::FinishTable() {
  // The last count shows while the client handles Finished.
  showProgress();
  automation::pumpOnce();
  // Cells the client asked no more of are not sent; the rest go before Finished.
  if (stopped_) DiscardCells();
  else FlushCells();
  SendFinished(stopped_ ? automation::kRunStopped : failed_ ? automation::kRunFailed : automation::kRunDone);
  unload();
}

void TableWindow::unload() {
  hide();
  timer_.stop();
  if (current() == this) current() = nullptr;
  deleteLater();
  // Nothing is sent after the run: the client's object goes now, so that the process ends with
  // nothing of the connection left behind.
  client().connected = false;
  client().object.reset();
  lock_.reset();  // with the object released too, the process may end
}

void TableWindow::textCell(int32_t row, int32_t col, const std::string& text, const std::string& align) {
  if (cellCountPanel_->text().isEmpty()) cellCountPanel_->setText(QString::number(tab_->CellCount()));
  QueueInText(row, col, text, align);
  pumpSometimes();
}

void TableWindow::numberCell(int32_t row, int32_t col, double number, const std::string& format) {
  const int32_t total = tab_->CellCount(), done = tab_->CellsDone();
  progressTotal_ = total;
  progressDone_ = done;
  progressDue_ = true;
  QueueInNumber(row, col, number, format, total, done);
  if ((done > 1 || total <= 1) && isVisible() && !isMinimized()) showMinimized();
  pumpSometimes();
}

}  // namespace nolktab
