// The chart of a table window: its menu, window, dialogs and what the sheet keeps of it.
#include "TableChart.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QFormLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

#include "forms.h"
#include "prompt.h"
#include "worksheet.h"

namespace nolk2 {

namespace {

// Key of the sheet note that holds the chart's settings as text; keep writes it, SheetRead reads
// it, and SheetRead and SheetCleared empty it.
constexpr const char* kNoteKey = "chart";

void say(const std::string& text) { prompt::message(text, prompt::Icon::Warning); }

// Runs a command; a failure is said in a box and the window goes on.
void guard(const std::function<void()>& command) {
  // Commands run from menu actions and queued calls go through here, so a thrown std::exception
  // ends that command only: its message shows in a warning box and the Qt event loop never sees
  // the exception.
  try {
    command();
  } catch (const std::exception& e) {
    say(e.what());
  }
}

// Chart texts are kept as CP1252 bytes; ChooseTitles converts them to QString for its edits and
// converts the edited text back with forms::toCp1252.
QString local(const std::string& s) { return forms::fromCp1252(s); }

// A dialog's name (tests find it by it), caption and layout.
QVBoxLayout* named(QDialog& dialog, const char* name, const char* caption) {
  // The caller owns the dialog; the layout returned is parented to it, so the dialog's fields and
  // buttons go into it.
  dialog.setObjectName(QString::fromLatin1(name));
  dialog.setWindowTitle(QString::fromLatin1(caption));
  return new QVBoxLayout(&dialog);
}

// OK, Cancel and Help under a dialog's fields; Esc cancels, F1 is Help.
void addButtons(QDialog& dialog, QLayout* layout, const std::function<void()>& help) {
  // Each button gets an object name so it can be found by name, as the dialogs are.
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, &dialog);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OK"));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("Cancel"));
  buttons->button(QDialogButtonBox::Help)->setObjectName(QStringLiteral("Help"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  // The dialog is the context of the help connection, so the connection ends when the dialog on
  // the stack is destroyed.
  QObject::connect(buttons, &QDialogButtonBox::helpRequested, &dialog, help);
  forms::addHelpKey(&dialog, help);
  layout->addWidget(buttons);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The window

ChartWindow::ChartWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("ChartWindow"));
  // Closing does not delete the window; closeEvent only emits closing, and TableChart then closes
  // the chart, which deletes the window later.
  setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  menus_ = new QMenuBar(this);
  menus_->setObjectName(QStringLiteral("ChartMenus"));
  // Set as the layout's menu bar, it sits above the view without taking a layout slot.
  layout->setMenuBar(menus_);
  view_ = new chart::View(this);
  view_->setObjectName(QStringLiteral("Chart1"));
  layout->addWidget(view_);
  setFocusPolicy(Qt::StrongFocus);
}

void ChartWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  emit closing();
}

// ---------------------------------------------------------------------------------------------
// The menu

TableChart::TableChart(QWidget* owner, worksheet::Worksheet& sheet, std::function<std::string()> helpFile)
    : QObject(owner), owner_(owner), sheet_(sheet), helpFile_(std::move(helpFile)) {
  menu_ = new QMenu(QStringLiteral("Ch&art"), owner);
  menu_->setObjectName(QStringLiteral("mnuChart"));
  menu_->menuAction()->setObjectName(QStringLiteral("mnuChart"));
  // New chart is the only command kept out of needChart_, so it stays enabled when there is no
  // chart.
  item("mnuChartNew", "&New chart", [this] { NewChart(); })->setShortcut(QKeySequence(Qt::Key_F11));
  menu_->addSeparator();
  needChart_.push_back(item("mnuChartKind", "&Kind...", [this] { ChooseKind(); }));
  needChart_.push_back(item("mnuChartTitles", "&Titles...", [this] { ChooseTitles(); }));
  // The command takes no arguments, so the lambda reads the checked state back from the action; a
  // checkable action has already toggled when triggered fires.
  QAction* legend = item("mnuChartLegend", "&Legend", [this] { SetLegend(menu_->findChild<QAction*>("mnuChartLegend")->isChecked()); });
  legend->setCheckable(true);
  needChart_.push_back(legend);
  QAction* rows = item("mnuChartSeriesInRows", "Series in &rows",
                       [this] { SetSeriesInRows(menu_->findChild<QAction*>("mnuChartSeriesInRows")->isChecked()); });
  rows->setCheckable(true);
  needChart_.push_back(rows);
  QAction* dock = item("mnuChartDock", "&Dock in the window", [this] { SetDocked(menu_->findChild<QAction*>("mnuChartDock")->isChecked()); });
  dock->setCheckable(true);
  needChart_.push_back(dock);
  menu_->addSeparator();
  needChart_.push_back(item("mnuChartSaveAs", "&Save chart as...", [this] { SaveChartAs(); }));
  needChart_.push_back(item("mnuChartPrint", "&Print chart", [this] { PrintChart(); }));
  needChart_.push_back(item("mnuChartCopy", "C&opy chart", [this] { CopyChart(); }));
  needChart_.push_back(item("mnuChartClose", "&Close chart", [this] { CloseChart(); }));
  // spec_ is empty here, so every command in needChart_ starts disabled.
  enableCommands();
  // Printing the sheet prints its chart after it, on a page of its own.
  sheet_.setPrintAfter([self = QPointer<TableChart>(this)](QPrinter& printer, QPainter& painter) {
    if (self && self->window_ && self->spec_) {
      chart::printOn(self->window_->view()->picture(), printer, painter, true);
      self->window_->view()->fit();
    }
  });
}

// window_ and dock_ are QPointers, so either is null if Qt already deleted it, and deleting null
// does nothing.
TableChart::~TableChart() {
  // The sheet may be gone already (its window deletes its children in the order they came).
  delete window_;
  delete dock_;
}

// Every menu command is wrapped in guard, so a chart::Error thrown by any command becomes a
// message box.
QAction* TableChart::item(const char* name, const char* caption, std::function<void()> command) {
  QAction* a = menu_->addAction(QString::fromLatin1(caption));
  a->setObjectName(QString::fromLatin1(name));
  connect(a, &QAction::triggered, this, [command = std::move(command)] { guard(command); });
  return a;
}

// Besides enabling, this puts the three check marks back to the settings; SetSeriesInRows relies
// on that to undo a toggle it refused.
void TableChart::enableCommands() {
  for (QAction* a : needChart_) a->setEnabled(spec_.has_value());
  if (!spec_) return;
  menu_->findChild<QAction*>("mnuChartLegend")->setChecked(spec_->legend);
  menu_->findChild<QAction*>("mnuChartSeriesInRows")->setChecked(spec_->seriesInRows);
  menu_->findChild<QAction*>("mnuChartDock")->setChecked(spec_->docked);
}

// helpFile_ is called each time, so the help file the program names at that moment is used.
void TableChart::showHelp() const { forms::ShowHelp(helpFile_(), kChartHelpId); }

// ---------------------------------------------------------------------------------------------
// Commands

void TableChart::NewChart() {
  // The range is normalized whatever way it was dragged: a selection from row 5, column 3 to row
  // 2, column 1 gives r1 2, r2 5, c1 1, c2 3.
  chart::Spec s;
  if (spec_) {
    // A new chart keeps the look of the one it replaces.
    s.kind = spec_->kind, s.legend = spec_->legend, s.docked = spec_->docked;
  }
  s.r1 = std::min(sheet_.selStartRow(), sheet_.selEndRow());
  s.r2 = std::max(sheet_.selStartRow(), sheet_.selEndRow());
  s.c1 = std::min(sheet_.selStartCol(), sheet_.selEndCol());
  s.c2 = std::max(sheet_.selStartCol(), sheet_.selEndCol());
  // One selected cell means the whole table around the active cell, which extract is expected to
  // find from that cell.
  if (s.r1 == s.r2 && s.c1 == s.c2) {
    s.wholeTable = true;
    s.r1 = s.r2 = sheet_.activeRow(), s.c1 = s.c2 = sheet_.activeCol();
  }
  // extract throws before spec_ is assigned, so a refused range leaves any existing chart as it
  // was.
  chart::extract(sheet_.model(), s);  // refused before anything changes
  spec_ = s;
  show();
  keep(true);
}

void TableChart::ChooseKind() {
  if (!spec_) return;
  // Owned by the chart window when there is one, so the dialog shows over the chart; otherwise
  // over the table window.
  QDialog dialog(window_ ? static_cast<QWidget*>(window_) : owner_);
  QVBoxLayout* layout = named(dialog, "ChartKind", "Chart kind");
  std::vector<QRadioButton*> buttons;
  for (chart::Kind k : chart::kKinds) {
    auto* b = new QRadioButton(QString::fromLatin1(chart::kindCaption(k)), &dialog);
    b->setObjectName(QStringLiteral("Kind_") + QString::fromLatin1(chart::kindWord(k)));
    b->setChecked(k == spec_->kind);
    layout->addWidget(b);
    buttons.push_back(b);
  }
  addButtons(dialog, layout, [this] { showHelp(); });
  if (forms::runModal(dialog) != QDialog::Accepted) return;
  // buttons was filled in kKinds order, so index i names the same kind in both.
  for (size_t i = 0; i < buttons.size(); ++i)
    if (buttons[i]->isChecked()) spec_->kind = chart::kKinds[i];
  Refresh();
  keep(true);
}

void TableChart::ChooseTitles() {
  if (!spec_) return;
  QDialog dialog(window_ ? static_cast<QWidget*>(window_) : owner_);
  QVBoxLayout* layout = named(dialog, "ChartTitles", "Chart titles");
  auto* form = new QFormLayout;
  layout->addLayout(form);
  const auto field = [&](const char* label, const char* name, const std::string& now) {
    auto* edit = new QLineEdit(local(now), &dialog);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaxLength(1000);
    form->addRow(QString::fromLatin1(label), edit);
    return edit;
  };
  QLineEdit* title = field("Chart &title", "ChartTitle", spec_->title);
  QLineEdit* categories = field("&Category axis", "CategoryTitle", spec_->categoryTitle);
  QLineEdit* values = field("&Value axis", "ValueTitle", spec_->valueTitle);
  addButtons(dialog, layout, [this] { showHelp(); });
  if (forms::runModal(dialog) != QDialog::Accepted) return;
  // The edits hold Unicode; the settings go back to CP1252 as the rest of the sheet keeps text.
  spec_->title = forms::toCp1252(title->text());
  spec_->categoryTitle = forms::toCp1252(categories->text());
  spec_->valueTitle = forms::toCp1252(values->text());
  Refresh();
  keep(true);
}

void TableChart::SetLegend(bool on) {
  if (!spec_) return;
  spec_->legend = on;
  Refresh();
  keep(true);
}

void TableChart::SetSeriesInRows(bool on) {
  if (!spec_) return;
  // The copy lets a refused orientation be undone: extract checks the cells the other way round,
  // and on chart::Error the settings return, the check mark is reset, and the rethrow reaches
  // guard, which says why.
  const chart::Spec before = *spec_;
  spec_->seriesInRows = on;
  try {
    chart::extract(sheet_.model(), *spec_);
  } catch (const chart::Error&) {
    *spec_ = before;  // the other way round would be refused: say why, keep the chart
    enableCommands();
    throw;
  }
  Refresh();
  keep(true);
}

void TableChart::SetDocked(bool on) {
  if (!spec_) return;
  spec_->docked = on;
  placeWindow();
  // Where the chart sits is written to the note, but it alone does not mark the sheet modified; it
  // stays modified only if it was before.
  keep(false);
}

void TableChart::SaveChartAs() {
  if (!window_) return;
  std::string path = forms::SaveFileName("Save chart as", "PNG image (*.png)|*.png|SVG drawing (*.svg)|*.svg", "chart.png");
  // An empty path means the save dialog was cancelled.
  if (path.empty()) return;
  // Case-insensitive: "Chart.SVG" saves as SVG, "chart" becomes "chart.png", and "chart.jpg"
  // becomes "chart.jpg.png".
  const auto endsWith = [&](const char* tail) {
    const std::string t(tail);
    if (path.size() < t.size()) return false;
    std::string end = path.substr(path.size() - t.size());
    for (char& ch : end) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return end == t;
  };
  chart::Picture& picture = window_->view()->picture();
  if (endsWith(".svg")) {
    chart::saveSvg(picture, path);
  } else {
    if (!endsWith(".png")) path += ".png";
    chart::savePng(picture, path);
  }
  window_->view()->fit();
}

void TableChart::PrintChart() {
  // ChoosePrinter false means no printer was chosen, so nothing prints.
  if (!window_ || !forms::ChoosePrinter("Print chart")) return;
  QPrinter& printer = forms::printer();
  QPainter painter;
  // The painter cannot start on the printer; the error reaches guard and is shown, and nothing is
  // printed.
  if (!painter.begin(&printer)) throw chart::Error("The printer cannot be opened.");
  chart::printOn(window_->view()->picture(), printer, painter, false);
  painter.end();
  window_->view()->fit();
}

void TableChart::CopyChart() {
  if (!window_) return;
  chart::copyToClipboard(window_->view()->picture());
  window_->view()->fit();
}

// Window and dock are deleted through the event loop, not at once; their QPointers go null then.
// The emptied settings are written so a saved sheet keeps no chart.
void TableChart::CloseChart() {
  if (!spec_) return;
  spec_.reset();
  if (dock_) dock_->deleteLater();
  if (window_) window_->deleteLater();
  keep(true);
  enableCommands();
}

// ---------------------------------------------------------------------------------------------
// The cells and the sheet

void TableChart::Refresh() {
  // Without settings or a window there is nothing to draw.
  if (!spec_ || !window_) return;
  chart::Data data;
  try {
    // A failed extract does not throw on: the window draws empty data with the error as a note,
    // and the chart stays open so a later Refresh can draw the cells again.
    data = chart::extract(sheet_.model(), *spec_);
  } catch (const chart::Error& e) {
    // The cells are no chart any more (cleared, or a table that stopped early): the window says so.
    data = chart::Data{};
    data.notes.push_back(e.what());
  }
  window_->view()->show(data, *spec_);
  enableCommands();
}

void TableChart::SheetRead() {
  // An empty note means the file kept no chart; a chart already open goes, and the note and
  // modified flag are left as read.
  const std::string kept = sheet_.note(kNoteKey);
  if (kept.empty()) {
    if (spec_) {
      spec_.reset();
      if (dock_) dock_->deleteLater();
      if (window_) window_->deleteLater();
      enableCommands();
    }
    return;
  }
  try {
    // fromText throws chart::Error on damaged text; the chart is then dropped and its note
    // emptied.
    spec_ = chart::fromText(kept);
  } catch (const chart::Error& e) {
    spec_.reset();
    if (dock_) dock_->deleteLater();
    if (window_) window_->deleteLater();
    sheet_.setNote(kNoteKey, "");  // a save writes no damaged chart again
    enableCommands();
    say(std::string(e.what()) + " The worksheet is opened without it.");
    return;
  }
  // No keep here: bringing a chart back from the file does not mark the sheet modified.
  show();
}

// Unlike SheetRead, this also empties the note, so a save after clearing keeps no chart.
void TableChart::SheetCleared() {
  if (!spec_) return;
  spec_.reset();
  if (dock_) dock_->deleteLater();
  if (window_) window_->deleteLater();
  sheet_.setNote(kNoteKey, "");
  enableCommands();
}

void TableChart::keep(bool changed) {
  // Read before setNote; the flag is then set to true when the chart changed or when the sheet was
  // already modified, and otherwise left as setNote leaves it.
  const bool before = sheet_.isModified();
  sheet_.setNote(kNoteKey, spec_ ? chart::toText(*spec_) : std::string());
  if (changed || before) sheet_.setModified(true);
}

void TableChart::show() {
  // The window is made once; later calls only retitle and redraw it.
  if (!window_) {
    window_ = new ChartWindow(owner_);
    QMenuBar* bar = window_->menus();
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("mnuChartFile"));
    // The window's menus hold the same QAction objects as the Chart menu, so enabling, check marks
    // and guard are shared by both.
    const auto again = [&](QMenu* m, const char* name, const QKeySequence& key = {}) {
      QAction* a = menu_->findChild<QAction*>(QString::fromLatin1(name));
      m->addAction(a);
      if (!key.isEmpty()) a->setShortcut(key);
    };
    again(file, "mnuChartSaveAs");
    again(file, "mnuChartPrint");
    again(file, "mnuChartCopy");
    file->addSeparator();
    again(file, "mnuChartClose");
    QMenu* kind = bar->addMenu(QStringLiteral("&Chart"));
    kind->setObjectName(QStringLiteral("mnuChartChart"));
    for (const char* name : {"mnuChartKind", "mnuChartTitles", "mnuChartLegend", "mnuChartSeriesInRows", "mnuChartDock"})
      again(kind, name);
    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    QAction* charting = help->addAction(QStringLiteral("&Charting"));
    charting->setObjectName(QStringLiteral("mnuChartHelp"));
    connect(charting, &QAction::triggered, this, [this] { showHelp(); });
    forms::addHelpKey(window_, [this] { showHelp(); });
    // The window's own keys for its commands while it has the focus.
    for (auto [name, key] : {std::pair{"mnuChartCopy", QKeySequence::Copy}, std::pair{"mnuChartSaveAs", QKeySequence::Save},
                             std::pair{"mnuChartPrint", QKeySequence::Print}}) {
      auto* shortcut = new QAction(window_);
      shortcut->setShortcut(key);
      shortcut->setShortcutContext(Qt::WindowShortcut);
      QAction* target = menu_->findChild<QAction*>(QString::fromLatin1(name));
      connect(shortcut, &QAction::triggered, target, &QAction::trigger);
      window_->addAction(shortcut);
    }
    // Queued, so CloseChart runs after closeEvent returns, and only while a chart is still open.
    connect(window_, &ChartWindow::closing, this, [this] {
      // Closing the window closes the chart.
      if (spec_) QMetaObject::invokeMethod(this, [this] { guard([this] { CloseChart(); }); }, Qt::QueuedConnection);
    });
    // The size is set before placeWindow, which uses the width and height to keep the window on
    // the screen.
    window_->resize(720, 520);
    placeWindow();
  }
  // Named after its table window (a child of the main program's frame has a caption of its own).
  const QString caption = owner_->windowTitle().isEmpty() ? owner_->window()->windowTitle() : owner_->windowTitle();
  window_->setWindowTitle(QStringLiteral("Chart of ") + caption);
  Refresh();
}

void TableChart::placeWindow() {
  if (!window_ || !spec_) return;
  auto* main = qobject_cast<QMainWindow*>(owner_->window());
  // Docking needs the owner's top-level window to be a QMainWindow; otherwise the chart gets its
  // own window even with docked set.
  if (spec_->docked && main) {
    if (!dock_) {
      dock_ = new QDockWidget(QStringLiteral("Chart"), main);
      dock_->setObjectName(QStringLiteral("ChartDock"));
      dock_->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
      main->addDockWidget(Qt::RightDockWidgetArea, dock_);
    }
    // Reparenting turns the chart window into a plain child widget of the dock.
    window_->setParent(dock_, Qt::Widget);
    dock_->setWidget(window_);
    dock_->show();
    window_->show();
    // The sheet keeps the larger part of the window.
    main->resizeDocks({dock_.data()}, {main->width() * 2 / 5}, Qt::Horizontal);
    return;
  }
  if (dock_) {
    // The window is taken out of the dock first, so deleting the dock does not delete the window
    // with it.
    dock_->setWidget(nullptr);
    dock_->deleteLater();
  }
  // Reparenting hides a widget, so it is done only when the window is not already a top-level
  // window of the owner.
  if (window_->parentWidget() != owner_ || !window_->isWindow()) window_->setParent(owner_, Qt::Window);
  // Beside the sheet's window, on the screen.
  const QRect host = owner_->window()->frameGeometry();
  // Without a primary screen, a 1280 by 900 area is assumed.
  QRect room = QApplication::primaryScreen() ? QApplication::primaryScreen()->availableGeometry() : QRect(0, 0, 1280, 900);
  QPoint at(host.right() + 1, host.top());
  // Kept on screen: with the host's right edge at 800, the window starts at 801; with a width of
  // 720 it would reach 1521, past the right edge 1279, so x becomes max(0, 1279 - 720) = 559.
  if (at.x() + window_->width() > room.right()) at.setX(std::max(room.left(), room.right() - window_->width()));
  if (at.y() + window_->height() > room.bottom()) at.setY(std::max(room.top(), room.bottom() - window_->height()));
  window_->move(at);
  window_->show();
}

}  // namespace nolk2
