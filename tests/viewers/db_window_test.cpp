// The exported-table window: the driver each file is opened with, the table dialog, the refusals,
// and filter, sort, edit and row deletion that the file holds once the window is closed.
#include <QClipboard>
#include <QHeaderView>
#include <QImage>
#include <QListWidget>
#include <QTableView>
#include <QTest>

#include <filesystem>

#include "DBChild.h"
#include "dao.h"
#include "fixture.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;
namespace fs = std::filesystem;

// Three rows whose ages are kept as text; the filter "[AGE] > 9" used below is expected to keep
// rows 1 and 3 and drop SMITH at 7, and the apostrophe in O'NEIL is carried through every format.
const Rows kPersons = {{"O'NEIL", "Dublin", "34"}, {"SMITH", "Cork", "7"}, {"ADAMS", "Galway", "51"}};

// Fixture on viewfix::Frame, whose dir, prompts and frame members the tests use to place files,
// queue answers to prompts and reach the main window.
class DBWindow : public viewfix::Frame {
 protected:
  // Writes PERSON as the database export does, to `file` (a folder's table when connect names a
  // folder driver). Returns the path of the file that holds it.
  std::string write(const std::string& connect, const std::string& file, const Rows& rows = kPersons) {
    // "Jet 2.x" is the one format made with Database::Create; every other connect string opens, or
    // starts, its file through Open.
    bool jet = connect == "Jet 2.x";
    auto driver = jet ? nullptr : dao::driverFor(connect);
    // A folder driver treats the directory itself as the database, so the table becomes a file of
    // its own inside dir and `file` is unused.
    bool folder = driver && driver->folder();
    auto db = jet ? dao::Database::Create(dir.file(file), "") : dao::Database::Open(folder ? dir.str() : dir.file(file), false, false, connect);
    db->Execute("CREATE TABLE PERSON (NAME TEXT(20), CITY TEXT(20), AGE TEXT(3))");
    // The values go in as parameters, so O'NEIL's quote needs no escaping, and dbFailOnError makes
    // a rejected insert fail the write rather than pass unnoticed.
    for (const auto& row : rows) db->Execute("INSERT INTO PERSON VALUES (?, ?, ?)", dao::dbFailOnError, row);
    // Closed before any window opens the file, so the window reads what was written.
    db->Close();
    // For a folder driver the returned path is the table's own file, PERSON.dbf, not the directory
    // that was opened.
    return folder ? dir.file("PERSON.dbf") : dir.file(file);
  }

  // Reads back only the first three columns of PERSON, by position; for folder formats `path` must
  // be the directory.
  static Rows read(const std::string& path, const std::string& connect) {
    auto db = dao::Database::Open(path, false, false, connect);
    auto rs = db->OpenRecordset("PERSON");
    Rows rows;
    // Row count comes from the recordset, so the result has one entry per stored record in stored
    // order.
    for (int32_t r = 0; r < rs->size(); ++r) rows.push_back({rs->At(r, 0), rs->At(r, 1), rs->At(r, 2)});
    return rows;
  }

  // Collects column 0 in the model's current row order, so it shows the effect of any filter, sort
  // or deletion.
  static std::vector<std::string> names(nolk2::DBChild* w) {
    std::vector<std::string> v;
    for (int r = 0; r < w->model()->rowCount(); ++r) v.push_back(w->model()->index(r, 0).data().toString().toStdString());
    return v;
  }

  static void clickHeader(nolk2::DBChild* w, int column, Qt::KeyboardModifiers modifiers) {
    QHeaderView* h = w->DB1()->horizontalHeader();
    // The click lands 4 pixels inside the section's left edge at mid-height, which hits the
    // section itself and not a resize handle; the tests expect a plain click to sort ascending and
    // a Shift click descending.
    QTest::mouseClick(h->viewport(), Qt::LeftButton, modifiers,
                      QPoint(h->sectionViewportPosition(column) + 4, h->height() / 2));
  }

  // The table dialog, answered by choosing `table`.
  static harness::ScriptedForms::Step choose(const std::string& table) {
    // An ASSERT inside the lambda only leaves the lambda, so a missing or repeated table name
    // records a failure without clicking cmdOpen.
    return [table](QDialog& d) {
      auto* list = harness::child<QListWidget>(&d, "List1");
      ASSERT_TRUE(list);
      auto found = list->findItems(QString::fromStdString(table), Qt::MatchExactly);
      ASSERT_EQ(found.size(), 1);
      list->setCurrentItem(found[0]);
      harness::click(&d, "cmdOpen");
    };
  }
};

TEST_F(DBWindow, EveryWrittenFormatOpensFiltersSortsEditsDeletesAndKeepsTheChange) {
  struct Format {
    const char* connect;  // what wrote the file
    const char* file;
    const char* reader;   // what reads it back for the check
  };
  // An empty file name means a folder driver names the file after the table; an empty reader makes
  // the read-back use ";DATABASE=" plus the path, and FoxPro 2.6 files are checked through dBase
  // 5.0.
  const Format formats[] = {
      {"dBase III", "", "dBase III"}, {"FoxPro 2.6", "", "dBase 5.0"},       {"Jet 2.x", "p.mdb", ""},
      {"Lotus WK3", "p.wk3", "Lotus WK3"}, {"Lotus WK1", "p.wk1", "Lotus WK1"},
      {"Excel 4.0", "PERSON.xls", "Excel 4.0"},  // a worksheet without sheet names: named after its file
      {"Excel 8.0", "p.xls", "Excel 8.0"},
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(f.connect);
    std::string path = write(f.connect, f.file);
    auto parts = nolk2::DBSupport::splitPath(path);
    nolk2::DBChild* w = nullptr;
    {
      harness::ScriptedForms forms;
      // Only files other than .dbf hold several tables, so only they are expected to bring up the
      // SelDBTable dialog; the scoped forms object covers just this one open.
      if (parts.extension != "dbf") forms.expect("SelDBTable", choose("PERSON"));
      w = qobject_cast<nolk2::DBChild*>(nolk2::OpenDBChild(parts.directory, parts.stem, parts.extension, ""));
    }
    ASSERT_TRUE(w);
    std::string table = parts.extension == "dbf" ? "PERSON.dbf" : "PERSON";
    // WindowCounter - 1 because the counter has already moved past the number this window took for
    // its caption.
    EXPECT_EQ(w->caption().toStdString(), path + " (" + std::to_string(nolk2::WindowCounter - 1) + ") Table name: " + table);
    EXPECT_EQ(names(w), (std::vector<std::string>{"O'NEIL", "SMITH", "ADAMS"}));

    // The answer is queued before Filter asks for its expression.
    prompts.answer(prompt::OK, "[AGE] > 9");
    w->Filter();
    EXPECT_EQ(names(w), (std::vector<std::string>{"O'NEIL", "ADAMS"}));
    clickHeader(w, 0, Qt::NoModifier);
    EXPECT_EQ(names(w), (std::vector<std::string>{"ADAMS", "O'NEIL"}));
    // Shift reverses the previous ascending order: O'NEIL, ADAMS.
    clickHeader(w, 0, Qt::ShiftModifier);
    EXPECT_EQ(names(w), (std::vector<std::string>{"O'NEIL", "ADAMS"}));

    // After the descending sort row 0 is O'NEIL, so Kerry replaces Dublin in that record.
    EXPECT_TRUE(w->model()->setData(w->model()->index(0, 1), QStringLiteral("Kerry"), Qt::EditRole));
    // Row 1 is ADAMS; making the whole row the selection is what turns DeleteCell into a row
    // deletion with a Yes/No question.
    w->DB1()->setCurrentIndex(w->model()->index(1, 0));
    // The row is selected as a click on its row header selects it.
    w->DB1()->selectionModel()->select(w->model()->index(1, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    prompts.answer(prompt::Yes);
    w->DeleteCell();
    EXPECT_EQ(prompts.lastText(), "Delete Current Row?");
    EXPECT_EQ(names(w), (std::vector<std::string>{"O'NEIL"}));
    // Closing the window writes the table back; processEvents lets the queued close finish before
    // the file is read.
    w->unloadForm();
    QApplication::processEvents();

    std::string reader = *f.reader ? f.reader : ";DATABASE=" + path;
    std::string name = parts.extension == "dbf" ? dir.str() : path;
    // SMITH was only hidden by the filter, so it stays in the file; ADAMS is gone and O'NEIL's
    // city is Kerry.
    EXPECT_EQ(read(name, reader), (Rows{{"O'NEIL", "Kerry", "34"}, {"SMITH", "Cork", "7"}}));
    // Removed so the next format begins without this file in dir.
    fs::remove(path);
  }
}

// A full Excel 97 sheet written by another program (python3-xlwt): every one of its 65,536 rows
// opens, the status bar counts them all, and one edited cell writes the whole sheet back, which
// xlrd then reads row by row.
TEST_F(DBWindow, AFullExcel97SheetOpensWholeAndAnEditKeepsEveryRow) {
  // Writes a header row and data rows 1 to 65535, 65536 rows in all, with an integer ID, text P<n>
  // and ID mod 90.
  const char* const make = R"(
import sys, xlwt
b = xlwt.Workbook()
s = b.add_sheet('PERSON')
for c, name in enumerate(['ID', 'NAME', 'AGE']): s.write(0, c, name)
for r in range(1, 65536):
    s.write(r, 0, r); s.write(r, 1, 'P%d' % r); s.write(r, 2, r % 90)
b.save(sys.argv[1])
)";
  // Compares every data row with what was written, expecting "edited" in the last row, and prints
  // the row count, the header and the first five rows that differ.
  const char* const check = R"(
import sys, xlrd
s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
wrong = [r for r in range(1, s.nrows) if s.row_values(r) != [float(r), 'edited' if r == 65535 else 'P%d' % r, float(r % 90)]]
print(s.nrows, s.row_values(0), wrong[:5])
)";
  const std::string path = dir.file("big.xls");
  int status = -1;
  harness::runProgram({"/usr/bin/python3", "-c", make, path}, &status);
  ASSERT_EQ(status, 0);
  // A table name is given, so no dialog is scripted; the directory is passed with its trailing
  // slash.
  auto* w = qobject_cast<nolk2::DBChild*>(nolk2::OpenDBChild(dir.str() + "/", "big", "xls", "PERSON"));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Data1().Connect, "Excel 8.0;");
  // The header row becomes the column names, leaving 65535 data rows.
  ASSERT_EQ(w->model()->rowCount(), 65535);
  EXPECT_EQ(w->model()->index(65534, 1).data().toString().toStdString(), "P65535");
  // Panel 4 counts from one: the current cell starts at column 1, record 1.
  EXPECT_EQ(frame->panel(4)->text().toStdString(), "At col 1 of 3, 1 of 65535 records in memory.  ");
  // Edits the very last row, so the write-back must carry all 65535 rows for the check to pass.
  EXPECT_TRUE(w->model()->setData(w->model()->index(65534, 1), QStringLiteral("edited"), Qt::EditRole));
  w->unloadForm();
  QApplication::processEvents();
  EXPECT_EQ(harness::runProgram({"/usr/bin/python3", "-c", check, path}, &status), "65536 ['ID', 'NAME', 'AGE'] []\n");
  EXPECT_EQ(status, 0);
}

TEST_F(DBWindow, AWorkbookOfAHierarchicalExportListsItsSheetsAndOpensTheOneChosen) {
  for (const char* connect : {"Excel 5.0", "Excel 8.0"}) {
    SCOPED_TRACE(connect);
    // connect[6] is the digit after "Excel ", giving visits5.xls and visits8.xls.
    const std::string path = dir.file(std::string("visits") + connect[6] + ".xls");
    {
      auto db = dao::Database::Open(path, false, false, connect);
      for (const char* table : {"VISITS", "PERSON", "HOUSE"}) {
        db->Execute(std::string("CREATE TABLE ") + table + " (KEY TEXT(3), WHAT TEXT(20))");
        for (int r = 0; r < 3; ++r)
          db->Execute(std::string("INSERT INTO ") + table + " VALUES (?, ?)", dao::dbFailOnError,
                      {std::to_string(r + 1), std::string(table) + " " + std::to_string(r + 1)});
      }
      db->Close();
    }
    auto parts = nolk2::DBSupport::splitPath(path);
    nolk2::DBChild* w = nullptr;
    {
      harness::ScriptedForms forms;
      // The sheets must be listed in the order they were created; row 1 picks PERSON, the middle
      // one.
      forms.expect("SelDBTable", [](QDialog& d) {
        auto* list = harness::child<QListWidget>(&d, "List1");
        std::vector<std::string> shown;
        for (int i = 0; i < list->count(); ++i) shown.push_back(list->item(i)->text().toStdString());
        EXPECT_EQ(shown, (std::vector<std::string>{"VISITS", "PERSON", "HOUSE"}));
        list->setCurrentRow(1);
        harness::click(&d, "cmdOpen");
      });
      w = qobject_cast<nolk2::DBChild*>(nolk2::OpenDBChild(parts.directory, parts.stem, parts.extension, ""));
    }
    ASSERT_TRUE(w);
    // The window reports the Excel version the file was written in rather than one fixed version.
    EXPECT_EQ(w->Data1().Connect, std::string(connect) + ";");  // the version it was written in
    EXPECT_EQ(w->caption().toStdString(), path + " (" + std::to_string(nolk2::WindowCounter - 1) + ") Table name: PERSON");
    // Column 0 of each table holds the keys 1 to 3, and column 1 holds the table name and key.
    EXPECT_EQ(names(w), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(w->model()->index(2, 1).data().toString().toStdString(), "PERSON 3");
    w->unloadForm();
    QApplication::processEvents();
  }
}

// Refuses every file, as a driver does that does not know the format.
class Refuser : public dao::Driver {
 public:
  // Claims .dbf files in a folder, as the dBase drivers do, yet read always throws the
  // unrecognized-format error, so opening must move on to another driver.
  bool folder() const override { return true; }
  std::vector<std::string> extensions() const override { return {"dbf"}; }
  std::vector<dao::Table> read(const std::string&) const override {
    throw dao::Error(dao::kErrUnrecognizedFormat, "Unrecognized database format.");
  }
  // Writes nothing; these tests only open with it.
  void write(const std::string&, const std::vector<const dao::Table*>&) const override {}
};

TEST_F(DBWindow, APickedFileKeepsItsCaseAndDotsAndOpensWithTheFirstDriverThatReadsIt) {
  fs::create_directory(dir.file("Data.Set"));
  // Dots in both the folder and the stem, and an upper-case extension, to check that no part of
  // the name is altered.
  std::string path = dir.file("Data.Set/Survey.1998.DBF");
  {
    auto db = dao::Database::Open(dir.file("Data.Set"), false, false, "dBase III");
    db->Execute("CREATE TABLE \"Survey.1998\" (A TEXT(3))");
    db->Execute("INSERT INTO \"Survey.1998\" VALUES ('yes')");
    db->Close();
    // The dBase III driver wrote a lower-case .dbf; the rename gives the upper-case name that the
    // pick prompt is answered with.
    fs::rename(dir.file("Data.Set/Survey.1998.dbf"), path);
  }
  // Only the last of the three drivers tried reads it.
  auto five = dao::installDriver("dBase 5", std::make_shared<Refuser>());
  auto four = dao::installDriver("dBase IV", std::make_shared<Refuser>());
  prompts.answer(prompt::OK, path);
  nolk2::PickDBTable();
  dao::installDriver("dBase 5", five);
  dao::installDriver("dBase IV", four);
  ASSERT_EQ(frame->area()->subWindowList().size(), 1);
  auto* w = qobject_cast<nolk2::DBChild*>(frame->area()->subWindowList()[0]->widget());
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Data1().Connect, "dBase III;");
  // Table name keeps the picked file's case and dots: Survey.1998.DBF.
  EXPECT_EQ(w->caption().toStdString(), path + " (1) Table name: Survey.1998.DBF");
  EXPECT_EQ(names(w), (std::vector<std::string>{"yes"}));
}

TEST_F(DBWindow, ADbaseFileNamedWithoutAFolderIsReadFromTheCurrentOne) {
  write("dBase III", "");
  const fs::path before = fs::current_path();
  // The working directory is restored before any ASSERT, since a failed ASSERT returns at once and
  // would leave it changed for later tests.
  fs::current_path(dir.path());
  auto* w = qobject_cast<nolk2::DBChild*>(nolk2::OpenDBChild("", "PERSON", "dbf", ""));
  fs::current_path(before);
  ASSERT_TRUE(w);
  // With no folder given, the caption shows the bare file name.
  EXPECT_EQ(w->caption().toStdString(), "PERSON.dbf (1) Table name: PERSON.dbf");
  EXPECT_EQ(w->model()->rowCount(), 3);
}

TEST_F(DBWindow, RefusalsTellTheUserWhyAndOpenNoWindow) {
  // An empty .xls, a file with an unknown extension, and a .dbf holding plain text, each expected
  // to be refused with its own message below.
  harness::writeFile(dir.file("b.xls"), "");
  harness::writeFile(dir.file("t.b"), "x");
  harness::writeFile(dir.file("t.dbf"), "NAME,AGE\r\nx,1\r\n");
  write("Lotus WK3", "s.wk3");
  {
    // A worksheet whose only table is a sheet of another program's: nothing to list.
    auto db = dao::Database::Open(dir.file("s.wk3"), false, false, "Lotus WK3");
    db->Close();
  }
  harness::writeFile(dir.file("empty.wk1"), std::string("\x00\x00\x02\x00\x06\x04\x01\x00\x00\x00", 10));
  struct Case {
    std::string stem, ext, message;
  };
  const std::string emptyText =
      " is an empty file and cannot be opened. An export of this file may not have worked correctly or may have "
      "been interrupted. This opening will be terminated.";
  // A missing file gets the same empty-file text as an empty one.
  const Case cases[] = {
      {"b", "xls", dir.file("b.xls") + emptyText},
      {"missing", "dbf", dir.file("missing.dbf") + emptyText},
      {"t", "b", "Bad extension!"},
      {"t", "dbf", std::string("'").append(dir.file("t.dbf")).append("' is not a table this driver reads: too short.")},
  };
  for (const Case& c : cases) {
    // Cleared per case so lastText and the emptiness check see only this case's prompts.
    prompts.clear();
    EXPECT_EQ(nolk2::OpenDBChild(dir.str() + "/", c.stem, c.ext, ""), nullptr) << c.stem;
    ASSERT_FALSE(prompts.prompts.empty());
    EXPECT_EQ(prompts.lastText(), c.message);
  }
  // A worksheet without tables: the dialog's list is empty and Cancel leaves it.
  {
    harness::ScriptedForms forms;
    forms.expect("SelDBTable", [](QDialog& d) {
      EXPECT_EQ(harness::child<QListWidget>(&d, "List1")->count(), 0);
      // Clicking Open with nothing chosen brings up "Please select a table." and leaves the dialog
      // open, so Cancel can still be clicked.
      harness::click(&d, "cmdOpen");  // nothing chosen: the dialog says so and stays
      harness::click(&d, "cmdCancel");
    });
    EXPECT_EQ(nolk2::OpenDBChild(dir.str() + "/", "empty", "wk1", ""), nullptr);
  }
  EXPECT_EQ(prompts.lastText(), "Please select a table.");
  // A picked file of another kind: the question, and No ends the command.
  harness::writeFile(dir.file("c.doc"), "x");
  // Two answers queued in order: the picked file, then No to the question that follows.
  prompts.answer(prompt::OK, dir.file("c.doc")).answer(prompt::No);
  nolk2::PickDBTable();
  EXPECT_EQ(prompts.lastText(), "Select another file type?");
  EXPECT_EQ(prompts.prompts.back().caption, std::optional<std::string>("doc extensions are not supported."));
  EXPECT_TRUE(frame->area()->subWindowList().isEmpty());
  // Still 1: no window took a number, since the first window opened is captioned (1).
  EXPECT_EQ(nolk2::WindowCounter, 1);
}

TEST_F(DBWindow, AGivenTableSkipsTheDialogAndThePositionTextCountsTheRecordsHeld) {
  Rows rows;
  // Eight rows P0 to P7, so the status text can be checked against a count larger than the rows
  // visited.
  for (int i = 0; i < 8; ++i) rows.push_back({std::string("P").append(std::to_string(i)), "C", std::to_string(i)});
  std::string path = write("Jet 2.x", "p.mdb", rows);
  auto* w = qobject_cast<nolk2::DBChild*>(nolk2::OpenDBChild(dir.str() + "/", "p", "mdb", "PERSON"));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->caption().toStdString(), path + " (1) Table name: PERSON");
  w->DB1()->setCurrentIndex(w->model()->index(4, 2));
  // Index (4, 2) is shown one-based: column 3 of 3, record 5 of 8.
  EXPECT_EQ(frame->panel(4)->text().toStdString(), "At col 3 of 3, 5 of 8 records in memory.  ");
  w->DB1()->setCurrentIndex(w->model()->index(1, 0));
  EXPECT_EQ(frame->panel(4)->text().toStdString(), "At col 1 of 3, 2 of 8 records in memory.  ");
  // A sort the engine cannot run leaves the rows as they were and says why.
  prompts.answer(prompt::OK, "[NOBODY] desc");
  w->Sort();
  // rfind from position 0 checks that the message starts with the engine's error number 3265.
  EXPECT_EQ(prompts.lastText().rfind("Error:3265 ", 0), 0u) << prompts.lastText();
  EXPECT_EQ(w->model()->rowCount(), 8);
}

// A header click sorts by any column name, one holding "]" or a double quote too.
TEST_F(DBWindow, AHeaderClickSortsAColumnWhateverItsName) {
  {
    auto db = dao::Database::Create(dir.file("odd.mdb"), "");
    // Column names holding "]" and a doubled double quote, which a header sort has to quote
    // correctly to name the column.
    db->Execute(R"(CREATE TABLE T ("NAME" TEXT(9), "a]b" TEXT(3), "say ""hi""" TEXT(3)))");
    for (const auto& row : Rows{{"ONE", "2", "y"}, {"TWO", "3", "x"}, {"SIX", "1", "z"}})
      db->Execute("INSERT INTO T VALUES (?, ?, ?)", dao::dbFailOnError, row);
    db->Close();
  }
  auto* w = qobject_cast<nolk2::DBChild*>(nolk2::OpenDBChild(dir.str() + "/", "odd", "mdb", "T"));
  ASSERT_TRUE(w);
  clickHeader(w, 1, Qt::NoModifier);
  // Column "a]b" ascending, 1, 2, 3, gives SIX, ONE, TWO.
  EXPECT_EQ(names(w), (std::vector<std::string>{"SIX", "ONE", "TWO"}));
  clickHeader(w, 2, Qt::ShiftModifier);
  // Descending on the third column, z, y, x, happens to give the same order.
  EXPECT_EQ(names(w), (std::vector<std::string>{"SIX", "ONE", "TWO"}));
  clickHeader(w, 2, Qt::NoModifier);
  EXPECT_EQ(names(w), (std::vector<std::string>{"TWO", "ONE", "SIX"}));
  // No prompt means none of the three sorts reported an error.
  EXPECT_TRUE(prompts.prompts.empty()) << prompts.lastText();
}

TEST_F(DBWindow, TheEditMenuWorksOnTheCurrentCellAndRefreshRereadsTheTable) {
  std::string path = write("dBase IV", "");
  auto* w = qobject_cast<nolk2::DBChild*>(nolk2::OpenDBChild(dir.str() + "/", "PERSON", "dbf", ""));
  ASSERT_TRUE(w);
  auto cell = [w](int r, int c) { return w->model()->index(r, c).data().toString().toStdString(); };
  w->DB1()->setCurrentIndex(w->model()->index(0, 1));
  // Cut puts Dublin on the clipboard and empties the cell.
  w->CutCell();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "Dublin");
  EXPECT_EQ(cell(0, 1), "");
  w->DB1()->setCurrentIndex(w->model()->index(2, 1));
  // Paste writes the clipboard into ADAMS's city.
  w->PasteCell();
  EXPECT_EQ(cell(2, 1), "Dublin");
  w->DB1()->setCurrentIndex(w->model()->index(0, 1));
  w->CopyCell();  // an empty cell leaves the clipboard as it was
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "Dublin");
  w->DB1()->setCurrentIndex(w->model()->index(1, 0));
  w->DeleteCell();  // one cell, not the row: no question
  EXPECT_EQ(cell(1, 0), "");
  // Refresh rereads the table, and the pasted city is still there, so edits were already stored.
  w->Refresh();
  EXPECT_EQ(w->model()->rowCount(), 3);
  EXPECT_EQ(cell(2, 1), "Dublin");
  w->unloadForm();
  // After closing, the file holds every edit: the cut city, the cleared name and the pasted city.
  EXPECT_EQ(read(dir.str(), "dBase IV"), (Rows{{"O'NEIL", "", "34"}, {"", "Cork", "7"}, {"ADAMS", "Dublin", "51"}}));
}

// The filter takes the engine's wildcards on a number column and a text column; a filter that
// finds nothing leaves the window able to go back: Refresh shows the whole table again. Numbers
// stand right.
TEST_F(DBWindow, FiltersTakeTheEnginesWildcardsAndRefreshReturnsFromAnEmptyOne) {
  {
    auto db = dao::Database::Open(dir.str(), false, false, "dBase IV");
    // TENURE is numeric, so its cells are expected to be right-aligned.
    db->Execute("CREATE TABLE HOUSE (NAME TEXT(12), TENURE NUMERIC(1,0))");
    for (const Rows::value_type& r : Rows{{"McDonald", "1"}, {"MCCOY", "2"}, {"Macey", "3"}})
      db->Execute("INSERT INTO HOUSE VALUES (?, ?)", dao::dbFailOnError, r);
    db->Close();
  }
  auto* w = qobject_cast<nolk2::DBChild*>(nolk2::OpenDBChild(dir.str() + "/", "HOUSE", "dbf", ""));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->model()->index(0, 1).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
  // Text cells return no alignment at all, leaving the view's default.
  EXPECT_FALSE(w->model()->index(0, 0).data(Qt::TextAlignmentRole).isValid());
  // "[12]" matches a single 1 or 2, so Macey at 3 is dropped.
  prompts.answer(prompt::OK, "TENURE Like '[12]'");
  w->Filter();
  EXPECT_EQ(names(w), (std::vector<std::string>{"McDonald", "MCCOY"}));
  prompts.answer(prompt::OK, "NAME Like 'Z*'");
  w->Filter();
  EXPECT_TRUE(names(w).empty());
  w->Refresh();
  EXPECT_EQ(names(w), (std::vector<std::string>{"McDonald", "MCCOY", "Macey"}));
  // The expected result shows Like comparing without case: 'MC*' finds McDonald as well as MCCOY.
  prompts.answer(prompt::OK, "NAME Like 'MC*'");
  w->Filter();
  EXPECT_EQ(names(w), (std::vector<std::string>{"McDonald", "MCCOY"}));
  // Only an empty filter result is dropped by Refresh; a non-empty one stays.
  w->Refresh();  // a filter that found records is read again as it is
  EXPECT_EQ(names(w), (std::vector<std::string>{"McDonald", "MCCOY"}));
  w->unloadForm();
}

TEST_F(DBWindow, TheGridDrawsTheTableInTheFrame) {
  std::string path = write("dBase 5.0", "");
  auto* w = qobject_cast<nolk2::DBChild*>(nolk2::OpenDBChild(dir.str() + "/", "PERSON", "dbf", ""));
  ASSERT_TRUE(w);
  w->subWindow()->resize(600, 300);
  QApplication::processEvents();
  // The whole main window is grabbed; setting NOLK_SCREENSHOT also saves the image to that path.
  QImage shot = frame->grab().toImage();
  if (const char* keep = std::getenv("NOLK_SCREENSHOT")) shot.save(QString::fromLocal8Bit(keep));
  auto* view = w->DB1();
  // The grid's viewport, mapped into the frame's coordinates, so only pixels of the grid are
  // counted.
  QRect r(view->viewport()->mapTo(frame.get(), QPoint(0, 0)), view->viewport()->size());
  int dark = 0;
  // Both loops also stop at the image's edges, in case the viewport reaches past the grabbed
  // image.
  for (int y = r.top(); y <= r.bottom() && y < shot.height(); ++y)
    for (int x = r.left(); x <= r.right() && x < shot.width(); ++x)
      if (qGray(shot.pixel(x, y)) < 110) ++dark;
  // More than 100 pixels darker than gray 110 means text was actually drawn in the grid.
  EXPECT_GT(dark, 100);  // the texts of three rows
}

}  // namespace
