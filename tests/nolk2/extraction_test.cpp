// The extraction dialog: the argument vectors it hands the launcher, its checks, the record type,
// a dat that cannot be opened, and one real run of each utility.
#include <QCheckBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <filesystem>

#include "OutputOptions.h"
#include "tables_fixture.h"

namespace {

// Two dats: PEOPLE of 5,000 fixed-length records and NOTES of variable-length ones.
mkset::Set extractionSet() {
  mkset::Set d = mkset::parse(R"set(
set EXTR label "Extraction test set"
dat PEOPLE label "People" level 1
field ID label "Identifier" start 1 len 4 key indexed
field AGE label "Age" start 5 len 2
dat NOTES label "Notes" level 1 variable
field NOTEID label "Note" start 1 len 2 key indexed
field TEXT label "Text" start 3 len 12
record "01 first"
record "02 second note"
)set");
  // PEOPLE's records come from recordMaker rather than from the description: record n is the
  // four-digit n modulo 10000 followed by n modulo 90 plus 10. Record 1 is "0001" + "11" =
  // "000111" and record 2 is "000212", so every record is six characters long.
  d.dats[0].recordCount = 5000;
  d.dats[0].recordMaker = [](int32_t n) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d%02d", n % 10000, n % 90 + 10);
    return std::string(buffer);
  };
  return d;
}

// One call to the extraction launcher, recorded as it was asked: the program path, the argument
// vector and the working directory.
struct Launch {
  std::string program;
  std::vector<std::string> args;
  std::string workDir;
};

class ExtractionDialog : public ::testing::Test {
 protected:
  // Globals are reset before the set is written and opened, and the frame is shown before OpenSet.
  // The set window used is the last entry OpenSetWindows holds after opening.
  void SetUp() override {
    harness::qtApp();
    nolk2::resetGlobals();
    setPath = mkset::write(extractionSet(), dir.file("set")).setPath;
    frame = std::make_unique<nolk2::MDI>();
    frame->show();
    nolk2::OpenSet(setPath);
    ASSERT_FALSE(nolk2::OpenSetWindows.empty());
    set = nolk2::OpenSetWindows.back().second;
    // The real launcher is kept so TearDown can put it back. The replacement only records each
    // call and reports success, so no program runs.
    saved = nolk2::extractionLauncher();
    nolk2::extractionLauncher() = [this](const std::string& p, const std::vector<std::string>& a, const std::string& w) {
      launches.push_back({p, a, w});
      return true;
    };
    // The out directory is created so the destination has a folder. The dialog passes that folder
    // as the working directory, which the first test checks.
    std::filesystem::create_directories(dir.file("out"));
    destination = dir.file("out") + "/PEOPLE.DAT";
  }
  void TearDown() override {
    // Each set window is marked as exiting before all sub-windows are closed and the frame is
    // destroyed.
    nolk2::extractionLauncher() = saved;
    for (QMdiSubWindow* w : frame->area()->subWindowList())
      if (auto* s = qobject_cast<nolk2::SetChild*>(w->widget())) s->setExiting(true);
    frame->area()->closeAllSubWindows();
    frame.reset();
  }

  // The dialog for `dat` loaded, the destination picker answered with `destination`.
  std::unique_ptr<nolk2::OutputOptionsDialog> dialog(const std::string& dat) {
    // DialogResultText names the dat the dialog loads.
    nolk2::DialogResultText = dat;
    auto d = std::make_unique<nolk2::OutputOptionsDialog>(set);
    // The answer is queued before load() because load asks for the destination through the prompt
    // sink.
    prompts.answer(prompt::OK, destination);
    d->load();
    return d;
  }
  template <class T>
  static T* control(nolk2::OutputOptionsDialog& d, const char* name) {
    T* c = d.findChild<T*>(QString::fromLatin1(name));
    // A missing control is reported by its object name, but the pointer is still returned to the
    // caller.
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
  static void setBox(nolk2::OutputOptionsDialog& d, const char* name, const char* text) {
    control<QLineEdit>(d, name)->setText(QString::fromLatin1(text));
  }
  static void click(nolk2::OutputOptionsDialog& d, const char* name) { control<QAbstractButton>(d, name)->click(); }
  // These four operands end every argument vector the dialog builds: "//", the set path, the dat
  // name and the destination.
  std::vector<std::string> operands() const { return {"//", setPath, "PEOPLE", destination}; }
  static std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  harness::TempDir dir;
  std::string setPath, destination;
  harness::ScriptedSink prompts;
  std::unique_ptr<nolk2::MDI> frame;
  QPointer<nolk2::SetChild> set;
  nolk2::ExtractionLauncher saved;
  std::vector<Launch> launches;
};

TEST_F(ExtractionDialog, HandsTheLauncherTheArgumentVectorsOfTheChoices) {
  const std::string exe = frame->ExportExePath();
  {
    auto d = dialog("PEOPLE");
    EXPECT_EQ(d->windowTitle(), "Extracting original data from PEOPLE.");
    EXPECT_EQ(d->DatRecordCount, 5000);
    d->show();
    tablefix::keepShot(d.get(), "4-extraction-dialog");
    EXPECT_EQ(control<QLineEdit>(*d, "Destination")->text().toStdString(), destination);
    click(*d, "Extract");
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].program, exe + "/ravlo");
    // With the defaults, ravlo gets /e5000 from DatRecordCount and /n1 as the interval.
    EXPECT_EQ(launches[0].args, with({"/wn", "/f", "/s", "/e5000", "/n1"}, operands()));
    EXPECT_EQ(launches[0].workDir, dir.file("out"));
    EXPECT_EQ(d->result(), QDialog::Accepted);
  }
  launches.clear();
  {
    auto d = dialog("PEOPLE");
    setBox(*d, "StartBox", "10");
    setBox(*d, "EndBox", "");
    setBox(*d, "IntervalBox", "");
    click(*d, "Delimited");
    click(*d, "Truncate");
    click(*d, "SasInput");
    // SAS source adds a first launch of ledrix. In ravlo's vector, start 10 becomes /b10, the
    // empty end and interval drop /e and /n, and Delimited and Truncate add /v and /t.
    click(*d, "Extract");
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[0].program, exe + "/ledrix");
    EXPECT_EQ(launches[0].args, with({"/asas.trl", "/wn", "/f", "/n", "/l", "/b", "/d"}, operands()));
    EXPECT_EQ(launches[1].args, with({"/wn", "/f", "/s", "/b10", "/v", "/t"}, operands()));
  }
  launches.clear();
  {
    // SAS source with both sub-options unchecked by the user; a start typed with blanks or a zero.
    auto d = dialog("PEOPLE");
    click(*d, "SasInput");
    control<QCheckBox>(*d, "SASLabels")->setCheckState(Qt::Unchecked);
    control<QCheckBox>(*d, "SASAsLibrary")->setCheckState(Qt::Unchecked);
    setBox(*d, "StartBox", " 1 ");
    // RunExtraction launches both ledrix and ravlo. With the two sub-options unchecked, /l and /b
    // are missing from ledrix's vector, and a start of " 1 " adds no /b to ravlo's.
    d->RunExtraction();
    setBox(*d, "StartBox", "01");
    // RunRecordExtract launches ravlo alone. The start "01" is passed as typed, as /b01, even
    // though it equals 1.
    d->RunRecordExtract();
    ASSERT_EQ(launches.size(), 3u);
    EXPECT_EQ(launches[0].args, with({"/asas.trl", "/wn", "/f", "/n", "/d"}, operands()));
    EXPECT_EQ(launches[1].args, with({"/wn", "/f", "/s", "/e5000", "/n1"}, operands()));
    EXPECT_EQ(launches[2].args, with({"/wn", "/f", "/s", "/b01", "/e5000", "/n1"}, operands()));
  }
}

TEST_F(ExtractionDialog, RefusesBadChoicesOnTheirTabWithoutStartingAnything) {
  struct Case {
    const char *start, *end, *interval;
    const char* message;  // nullptr: passes
    int tab;
  } cases[] = {
      {"1", "5000", "1", nullptr, 0},          {"5000", "5000", "1", nullptr, 0},
      {"1", "", "", nullptr, 0},               {"0", "", "1", "Bad start record number.", 2},
      {"5001", "", "1", "Bad start record number.", 2}, {"", "", "1", "Bad start record number.", 2},
      {"1e3", "", "1", "Bad start record number.", 2},  {"20", "10", "1", "Bad end record.", 2},
      {"1", "5001", "1", "Bad end record.", 2},         {"1", "x", "1", "Bad end record.", 2},
      {"1", "10", "0", "Bad interval.", 2},             {"1", "10", "-2", "Bad interval.", 2},
  };
  auto d = dialog("PEOPLE");
  auto* tabs = control<QTabWidget>(*d, "SSTab1");
  // In these cases start must lie in 1..DatRecordCount. End may be empty, but otherwise it must be
  // no less than start and no more than the count. Interval may be empty but not zero or negative.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + "|" + c.end + "|" + c.interval);
    prompts.clear();
    // The tab is moved off the record tab first, so a failure is seen to switch the dialog to the
    // tab of the bad box.
    tabs->setCurrentIndex(3);
    setBox(*d, "StartBox", c.start);
    setBox(*d, "EndBox", c.end);
    setBox(*d, "IntervalBox", c.interval);
    EXPECT_EQ(d->ValidateOptions(), c.message == nullptr);
    if (c.message) {
      EXPECT_EQ(prompts.lastText(), c.message);
      EXPECT_EQ(tabs->currentIndex(), c.tab);
    }
  }
  // No destination; and a ".sas" destination with SAS source, which ledrix would write as well.
  setBox(*d, "StartBox", "1");
  setBox(*d, "IntervalBox", "1");
  // An empty destination fails on tab 0.
  setBox(*d, "Destination", "");
  EXPECT_FALSE(d->ValidateOptions());
  EXPECT_EQ(prompts.lastText(), "A file destination must be specified.");
  EXPECT_EQ(tabs->currentIndex(), 0);
  control<QLineEdit>(*d, "Destination")->setText(QString::fromStdString(dir.file("x.sas")));
  EXPECT_TRUE(d->ValidateOptions());
  click(*d, "SasInput");
  // A ".sas" destination passes on its own but fails once SAS source is chosen.
  EXPECT_FALSE(d->ValidateOptions());
  click(*d, "Extract");
  // Extract runs the same checks, so the refused choice starts no program.
  EXPECT_TRUE(launches.empty());
}

TEST_F(ExtractionDialog, RecordTypeFollowsTheStorageAndTruncateOnlyGoesWithDelimited) {
  auto fixedDat = dialog("PEOPLE");
  EXPECT_TRUE(control<QRadioButton>(*fixedDat, "Fixed")->isChecked());
  EXPECT_FALSE(control<QCheckBox>(*fixedDat, "Truncate")->isEnabled());
  click(*fixedDat, "Delimited");
  EXPECT_TRUE(control<QCheckBox>(*fixedDat, "Truncate")->isEnabled());
  click(*fixedDat, "Truncate");
  // Choosing Fixed clears and disables Truncate. Choosing Delimited again enables it but leaves it
  // unchecked.
  click(*fixedDat, "Fixed");
  EXPECT_FALSE(control<QCheckBox>(*fixedDat, "Truncate")->isChecked());
  EXPECT_FALSE(control<QCheckBox>(*fixedDat, "Truncate")->isEnabled());
  click(*fixedDat, "Delimited");
  EXPECT_FALSE(control<QCheckBox>(*fixedDat, "Truncate")->isChecked());

  auto variable = dialog("NOTES");
  EXPECT_TRUE(variable->DatIsVariable);
  EXPECT_TRUE(control<QRadioButton>(*variable, "Delimited")->isChecked());
  // For a variable dat, Fixed and DefaultRecordType both leave Delimited chosen.
  click(*variable, "Fixed");
  click(*variable, "DefaultRecordType");
  EXPECT_TRUE(control<QRadioButton>(*variable, "Delimited")->isChecked());
  // While SAS source is off, its sub-options show as partially checked. Turning SAS source on
  // checks them, and turning it off returns them to partial.
  EXPECT_EQ(control<QCheckBox>(*variable, "SASLabels")->checkState(), Qt::PartiallyChecked);
  click(*variable, "SasInput");
  EXPECT_EQ(control<QCheckBox>(*variable, "SASLabels")->checkState(), Qt::Checked);
  click(*variable, "SasInput");
  EXPECT_EQ(control<QCheckBox>(*variable, "SASAsLibrary")->checkState(), Qt::PartiallyChecked);
}

TEST_F(ExtractionDialog, ADatThatCannotBeOpenedRefusesEveryStart) {
  nolk2::DialogResultText = "NOSUCH";
  nolk2::OutputOptionsDialog d(set);
  d.load();
  // Only the error message is prompted; no destination picker follows. The record count stays 0,
  // so any start fails the range check.
  ASSERT_EQ(prompts.prompts.size(), 1u);  // the error, and no destination picker
  EXPECT_EQ(prompts.prompts[0].kind, prompt::Kind::Message);
  EXPECT_EQ(d.DatRecordCount, 0);
  setBox(d, "Destination", "/tmp/x.dat");
  EXPECT_FALSE(d.ValidateOptions());
  EXPECT_EQ(prompts.lastText(), "Bad start record number.");
}

TEST_F(ExtractionDialog, TheUtilitiesRunWithoutADisplayAndWriteTheirFiles) {
  // The real programs, each run to its end with the vector the dialog built.
  nolk2::extractionLauncher() = [](const std::string& p, const std::vector<std::string>& a, const std::string& w) {
    QProcess process;
    QStringList list;
    for (const std::string& s : a) list << QString::fromStdString(s);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The display variables and the prompt script are removed so the utilities run with no display
    // and no scripted prompts.
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NOLK_PROMPT_SCRIPT"}) env.remove(v);
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QString::fromStdString(w));
    process.start(QString::fromStdString(p), list);
    // Each program gets up to 60 seconds to finish. The launcher returns true either way, so a
    // failure shows only in these expectations.
    EXPECT_TRUE(process.waitForFinished(60000)) << p;
    EXPECT_EQ(process.exitCode(), 0) << p << ": " << process.readAllStandardError().toStdString();
    return true;
  };
  auto d = dialog("PEOPLE");
  setBox(*d, "EndBox", "100");
  click(*d, "SasInput");
  click(*d, "Extract");
  const std::string records = harness::readFile(destination);
  // End 100 gives 100 records of 6 characters, 600 bytes in all. The first 12 bytes are records 1
  // and 2.
  ASSERT_EQ(records.size(), 100u * 6);
  EXPECT_EQ(records.substr(0, 12), "000111000212");
  const std::string sas = harness::readFile(dir.file("out") + "/PEOPLE.sas");
  EXPECT_NE(sas.find("INPUT"), std::string::npos) << sas;
  // ledrix writes PEOPLE.sas beside the destination and sas.trl in the working directory.
  EXPECT_TRUE(std::filesystem::exists(dir.file("out") + "/sas.trl"));
}

}  // namespace
