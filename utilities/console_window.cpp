// The console window and the run of a utility with or without it.
#include "console_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QMenuBar>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <cstdlib>

#include "forms.h"
#include "prompt.h"

namespace console {

namespace {

QFont fixedFont() { return QFontDatabase::systemFont(QFontDatabase::FixedFont); }

QString shown(const std::string& bytes) { return forms::fromCp1252(bytes); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// The view

ConsoleView::ConsoleView(Model& model, QWidget* parent) : QAbstractScrollArea(parent), model_(model) {
  setObjectName("console");
  setFont(fixedFont());
  QFontMetrics fm(font());
  // Both metrics are kept at least 1 because paintEvent divides the viewport's width and height by
  // them.
  charWidth_ = std::max(1, fm.averageCharWidth());
  lineHeight_ = std::max(1, fm.height() + fm.leading());
  ascent_ = fm.ascent();
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  viewport()->setAutoFillBackground(true);
  QPalette p = viewport()->palette();
  p.setColor(QPalette::Window, Qt::white);
  p.setColor(QPalette::WindowText, Qt::black);
  viewport()->setPalette(p);
  // Each bar's value reaches the model as a ThumbTrack request, which takes value - 1 as the first
  // column or line; that mirrors the +1 that refresh adds.
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, this,
          [this](int v) { onScrollBar(false, v); });
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this](int v) { onScrollBar(true, v); });
  refresh();
}

void ConsoleView::refresh() {
  // While display updates are off, as with a window started minimized, nothing is synced or
  // painted; changeEvent and hold turn updates back on and then call this again.
  if (!model_.displayUpdates) return;
  // setRange and setValue can emit valueChanged; syncing_ keeps those signals from being taken as
  // user scrolls and sent back to the model.
  syncing_ = true;
  // Bars count from 1 as the model's ranges do: the bar's value is the first line or column + 1.
  horizontalScrollBar()->setRange(1, 127);
  horizontalScrollBar()->setPageStep(std::max(1, model_.visibleColumns()));
  horizontalScrollBar()->setValue(model_.firstVisibleColumn() + 1);
  // The model lets the first line go up to lineCount, the cursor's line. With 40 lines the range
  // is 1..41.
  verticalScrollBar()->setRange(1, model_.lineCount() + 1);
  verticalScrollBar()->setPageStep(std::max(1, model_.visibleRows()));
  verticalScrollBar()->setValue(model_.firstVisibleLine() + 1);
  syncing_ = false;
  viewport()->update();
}

void ConsoleView::onScrollBar(bool vertical, int value) {
  if (syncing_) return;
  // Only a repaint is needed here: the bar already shows the new position.
  if (model_.scroll(vertical, ThumbTrack, value)) viewport()->update();
}

void ConsoleView::scrollBy(bool vertical, int code, int thumb) {
  if (model_.scroll(vertical, code, thumb)) refresh();
}

void ConsoleView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.setFont(font());
  // One extra row and column cover the partly visible ones at the edge. A 400-pixel viewport with
  // 16-pixel lines draws 26 rows.
  const int rows = viewport()->height() / lineHeight_ + 1;
  const int columns = viewport()->width() / charWidth_ + 1;
  const int32_t first = model_.firstVisibleLine(), firstColumn = model_.firstVisibleColumn();
  // Line numbers run from 0 to lineCount, and the last one is the cursor's line.
  for (int r = 0; r < rows && first + r <= model_.lineCount(); ++r) {
    std::string line = model_.line(first + r);
    if (int32_t(line.size()) <= firstColumn) continue;
    // The y coordinate is the text baseline, the row's top plus the ascent; at most `columns`
    // characters are taken, from the first visible column on.
    painter.drawText(0, r * lineHeight_ + ascent_, shown(line.substr(size_t(firstColumn), size_t(columns))));
  }
  // The caret: two pixels wide at the cursor, when the cursor is in view.
  const int32_t row = model_.lineCount() - first, col = model_.column() - firstColumn;
  // The cursor is always on the last line, so its row is lineCount minus the first visible line.
  // One partly visible row and column beyond the visible counts are still accepted; the focus
  // events repaint so the caret appears and disappears.
  if (hasFocus() && row >= 0 && row < model_.visibleRows() + 1 && col >= 0 &&
      col <= model_.visibleColumns())
    painter.fillRect(col * charWidth_, row * lineHeight_, 2, lineHeight_, Qt::black);
}

void ConsoleView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  // Zero scroll-bar sizes are passed because the viewport already excludes the bars that are
  // always shown.
  model_.resize(viewport()->width(), viewport()->height(), charWidth_, lineHeight_, 0, 0);
  refresh();
}

void ConsoleView::focusInEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusInEvent(e);
  viewport()->update();
}

void ConsoleView::focusOutEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusOutEvent(e);
  viewport()->update();
}

void ConsoleView::keyPressEvent(QKeyEvent* e) {
  // qobject_cast yields null when the view is not inside a ConsoleWindow, so each window command
  // is guarded.
  auto* window = qobject_cast<ConsoleWindow*>(this->window());
  switch (e->key()) {
    case Qt::Key_F1:
      if (window) window->contents();
      return;
    case Qt::Key_Escape:
      if (c_ask("\nESC has been pressed. End application?") && window) window->close();
      return;
    case Qt::Key_PageUp: scrollBy(true, PageUp); return;
    case Qt::Key_PageDown: scrollBy(true, PageDown); return;
    case Qt::Key_Home:
      scrollBy(false, Top);
      scrollBy(true, Top);
      return;
    case Qt::Key_End:
      // Horizontal Top steps back 127 columns, which the model clamps to column 0.
      scrollBy(false, Top);
      scrollBy(true, Bottom);
      return;
    case Qt::Key_Left: scrollBy(false, LineUp); return;
    case Qt::Key_Right: scrollBy(false, LineDown); return;
    case Qt::Key_Up: scrollBy(true, LineUp); return;
    case Qt::Key_Down: scrollBy(true, LineDown); return;
    default: break;
  }
  // Keys without text add nothing. toLatin1 turns characters outside Latin-1 into '?', and pushKey
  // beeps and drops bytes once the ring is full.
  QByteArray typed = e->text().toLatin1();
  for (char c : typed) model_.pushKey(static_cast<unsigned char>(c));
}

// ---------------------------------------------------------------------------------------------
// The window

ConsoleWindow::ConsoleWindow(const QString& caption, unsigned bufferSize) : model_(bufferSize) {
  setObjectName("c_wcmain");
  setWindowTitle(caption);
  model_.beep = [] { forms::Beep(); };
  view_ = new ConsoleView(model_, this);
  setCentralWidget(view_);
  QMenu* file = menuBar()->addMenu("&File");
  file->setObjectName("mnuFile");
  QAction* save = file->addAction("&Save...", this, &ConsoleWindow::save);
  save->setObjectName("mnuSave");
  file->addSeparator();
  QAction* exit = file->addAction("E&xit", this, &QWidget::close);
  exit->setObjectName("mnuExit");
  QMenu* help = menuBar()->addMenu("&Help");
  help->setObjectName("mnuHelp");
  help->addAction("&Contents", this, &ConsoleWindow::contents)->setObjectName("mnuContents");
  help->addAction("&About...", this, &ConsoleWindow::about)->setObjectName("mnuAbout");
  // The name is cut to 80 characters when the save dialog is offered.
  saveName_ = (runState().moduleName.empty() ? std::string("console") : runState().moduleName) + ".LOG";
  // Placed as a wide band across the middle of the screen.
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    QRect r = s->geometry();
    const int w = r.width(), h = r.height();
    // On a 1920x1080 screen this gives x 60, y 270, width 1800, height 540.
    setGeometry(w / 32, h / 4, w - 2 * (w / 32), 2 * (h / 4));
  }
}

void ConsoleWindow::showAtStart(bool normal) {
  if (normal) {
    show();
  } else {
    // Writes made while the window is minimized only fill the model; changeEvent turns updates on
    // once the user restores the window.
    model_.displayUpdates = false;
    showMinimized();
  }
}

void ConsoleWindow::written() {
  if (model_.displayUpdates) view_->refresh();
}

void ConsoleWindow::pump(bool blocking) {
  // A blocking wait returns on the next event, and runUtility's 1 ms timer makes sure one comes.
  QCoreApplication::processEvents(blocking ? QEventLoop::WaitForMoreEvents : QEventLoop::AllEvents);
}

void ConsoleWindow::setCaption(const std::string& text) { setWindowTitle(QFile::decodeName(text.c_str())); }

void ConsoleWindow::beep() { forms::Beep(); }

void ConsoleWindow::hold() {
  if (!alive_) return;
  // A window left minimized or without updates is restored and its view brought up to date before
  // the loop waits. The loop returns only after closeEvent clears alive_.
  if (!model_.displayUpdates || isMinimized()) {
    model_.displayUpdates = true;
    showNormal();
    for (int k = 0; k < 2; ++k) {
      view_->scrollBy(false, Top);
      view_->scrollBy(true, Top);
    }
    view_->refresh();
  }
  while (alive_) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void ConsoleWindow::closeEvent(QCloseEvent* e) {
  // Clearing alive_ ends hold's loop and tells Display users through alive() that no console
  // remains.
  alive_ = false;
  e->accept();
}

void ConsoleWindow::changeEvent(QEvent* e) {
  QMainWindow::changeEvent(e);
  if (e->type() == QEvent::WindowStateChange && !isMinimized() && !model_.displayUpdates) {
    model_.displayUpdates = true;  // the user opened the minimized window
    view_->refresh();
  }
}

void ConsoleWindow::save() {
  // An empty name means the dialog was cancelled.
  const std::string chosen = forms::SaveFileName("Save", "", saveName_.substr(0, 80));
  if (chosen.empty()) return;
  OutputFile out;
  if (!out.open(chosen, true)) return;
  std::string caption = windowTitle().toLocal8Bit().toStdString();
  // Nothing is reported as saved unless both the write and the commit succeed; savedText itself
  // cuts the caption to 124 characters.
  if (!out.write(model_.savedText(caption)) || !out.commit()) {
    prompt::message("Problem writing " + chosen + "\nInsufficient disk space ?",
                    prompt::Icon::Warning, prompt::Buttons::OK, "Save Buffer");
  }
}

void ConsoleWindow::about() {
  const RunState& rs = runState();
  // 0xFFFF marks a run with no about text; a program without a string table has none either.
  if (rs.aboutId == 0xFFFF || !rs.program || !rs.program->strings) return;
  prompt::Prompt p;
  p.text = fundo2::loadstat(rs.program->strings, rs.aboutId);
  p.module = rs.program->strings;
  p.stringId = rs.aboutId;
  p.caption = rs.moduleName;
  p.icon = prompt::Icon::Information;
  prompt::ask(p);
}

void ConsoleWindow::contents() {
  if (!runState().helpFile.empty()) c_help();
}

// ---------------------------------------------------------------------------------------------
// The run

namespace {

// Set only during a windowed run, so that holdAtEnd, a plain function used as the hold hook, can
// reach the window.
ConsoleWindow* mainWindow = nullptr;

// The end of the run: the log closes, the pump blocks, and a held window waits for the user.
void holdAtEnd() {
  c_close_log();
  runState().blockingPump = true;
  if (runState().hold && mainWindow) mainWindow->hold();
}

bool displayPresent() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  // A display counts as present when any one of these variables is set and non-empty.
  return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

std::string commandLine(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

}  // namespace

int runUtility(const Program& program, int argc, char** argv) {
  RunState& rs = runState();
  rs.sw = scanWindowSwitch(argc, argv);
  rs.hold = rs.sw.hold;
  rs.blockingPump = rs.sw.blocking;
  rs.moduleName = moduleBaseName(argc > 0 ? argv[0] : program.name);
  rs.program = &program;
  const bool scripted = prompt::installScriptFromEnvironment();
  // The engine's own fatal messages end the run as the utility's do: in the console, held.
  prompt::setFatalHandler([](const std::string& text) { c_fatal("%s\n", text.c_str()); });

  // Without a window the utility runs on a headless display and is never held. The result is cut
  // to 16 bits and then to its low byte: a return of 300 exits with 44, and a return of -1 exits
  // with 255.
  if (rs.sw.headless || !displayPresent()) {
    static HeadlessDisplay headless;
    setDisplay(&headless);
    reportFilesInConsole();
    int result = int16_t(program.main(argc, argv));
    c_close_log();
    std::fflush(nullptr);
    return result & 0xFF;
  }

  int qtArgc = 1;
  // Qt sees only the program name, so the utility's own options never reach QApplication.
  char* qtArgv[] = {argv[0], nullptr};
  QApplication app(qtArgc, qtArgv);
  // The message sink is left out when prompts are scripted from the environment.
  if (!scripted) forms::installMessageSink();
  std::string caption = rs.moduleName;
  if (argc > 1) {
    caption += ' ';
    caption += commandLine(argc, argv);
  }
  ConsoleWindow window(QFile::decodeName(caption.c_str()));
  mainWindow = &window;
  window.showAtStart(rs.sw.normal);
  c_pump();
  QTimer tick;  // keeps a blocking pump from waiting longer than a millisecond
  tick.start(1);
  setDisplay(&window);
  reportFilesInConsole();
  setHoldHook(holdAtEnd);

  int result = int16_t(program.main(argc, argv));
  // A nonzero result always marks the run as held, and the wait at the end is skipped only with
  // the no-hold switch; a zero result waits only when hold was asked for.
  if (result != 0) {
    rs.hold = true;
    if (!rs.sw.noHold) holdAtEnd();
  } else if (rs.hold && !rs.sw.noHold) {
    holdAtEnd();
  }
  setHoldHook(nullptr);
  c_close_log();
  tick.stop();
  // The display and mainWindow are cleared before the window on this stack frame is destroyed.
  setDisplay(nullptr);
  mainWindow = nullptr;
  return result & 0xFF;
}

}  // namespace console
