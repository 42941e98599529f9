// The program files of an ASCII export: the codebook (.cbk), the SAS program (.sas, with an
// optional format library <stem>f.sas), the SPSS program (.sps), the Quenta questionnaire and check
// files (.qes, .chk) and the Beyond 2020 source definition (.ivs) with one value-label file per
// labelled field (<NAME>.ivn). Each writer reads the export's windows through `expctl::ExpFields`
// (an Exp control, or a fake in tests) and reports through the run's callbacks; none needs Qt.
//
// What callers may rely on:
// - Every file is written under a temporary name and renamed when complete (with a file group,
//   when the group is committed with the rest of the export); a stop (`running` turning false) or
//   a failed write leaves no half-written file under a final name, and the file of that name keeps
//   what it held.
// - The data line holds the windows' pieces one after another, so the columns of an added window's
//   fields run on after the previous window's in every file.
// - Each variable has one name in a program, unique ignoring case, made only of letters, digits and
//   "_" (FixName first: X[3] is X_3); SPSS names are cut to 12 characters and stay unique after the
//   cut; a name met again gets "_2", "_3", ... A Beyond 2020 value-label file is named after its
//   variable, so two same-named fields never share one.
// - SAS and SPSS labels double their quote character inside and write "*/" as "* /"; numbers with
//   implied decimals are read as the engine reads them (w.d, (d), or scaled after the input); SAS
//   stores each numeric variable in as many bytes as its values need.
// - An SPSS program with a text variable reads the data file in its code page (windows-1252) and
//   keeps every text value whole; its text codes with letters outside ASCII are written as
//   hexadecimal strings of their bytes.
// - A comma inside a label is written as a semicolon in every Beyond 2020 file (the field lines of
//   the .ivs, the label and the value lines of each .ivn), since neither file quotes. A code holding
//   one (a labelled value, a missing-value code) is refused before anything is written
//   (`beyondRefusal`): changed, it would no longer meet the records of the data file.
// - The codebook counts the line end of a record as the two bytes it is.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "expfields.h"

namespace exportfiles {
class FileGroup;
}

namespace nolkascx {

// One export file window: its control and the two column lists the run prepares.
struct ExportWindow {
  expctl::ExpFields* exp = nullptr;
  std::vector<bool> FINCol;  // per field: numeric
  std::vector<int> FSLCol;   // per field: SAS storage length (3 to 8)
};

// Fills the window's FINCol and FSLCol from its control.
void BuildColumnLayout(ExportWindow& window);

// The output choices of the options dialog.
struct OutputChoices {
  bool Codebook = false;
  bool SasInput = false, SASLabels = false, SASAsLibrary = false;
  bool SPSSInput = false, SPSSLabels = false;
  bool QuentaInput = false, QuentaLabels = false;
  bool BeyondInput = false, BeyondLabels = false;
  // The statistical files written beside the data file, named by its stem: an SPSS system file
  // (.sav), a compressed one (.zsav), a Stata file (.dta), a SAS transport file (.xpt, version 5
  // when XptVersion5). With any of them the export's notes go to <stem>.log.
  bool SavFile = false, ZsavFile = false, DtaFile = false, XptFile = false, XptVersion5 = false;
  bool anyStatFile() const { return SavFile || ZsavFile || DtaFile || XptFile; }
};

struct WriterRun {
  std::vector<ExportWindow> windows;  // the base window first
  std::string ExportTarget;           // the data file
  std::string SetPath;
  OutputChoices choices;
  std::tm now{};                      // the date and time the headers show
  int NotificationInterval = 100;
  // The run goes on while this answers true (the server's `Running`).
  std::function<bool()> running = [] { return true; };
  std::function<void(const std::string& path)> exportName = [](const std::string&) {};
  std::function<void(const std::string& text)> subProcess = [](const std::string&) {};
  std::function<void(double todo, double done)> progress = [](double, double) {};
  // With a group, each complete file waits in it to be put in place with the rest of the export.
  exportfiles::FileGroup* files = nullptr;
  // Set by a writer whose file could not be written (and left as it was).
  std::string error;
  // What the statistical files could not keep as the set has it; the codebook lists them.
  std::vector<std::string> statNotes;
};

// The writers, in the run's order. Each returns at once (true) unless its choice is on and the run
// is running; false when a file could not be written (`error` says which).
bool WriteCodebook(WriterRun& run);
bool WriteSasProgram(WriterRun& run);
bool WriteSpssProgram(WriterRun& run);
bool WriteQuentaFiles(WriterRun& run);
bool WriteBeyondFiles(WriterRun& run);

// The variable name of a field name: X[3] -> X_3, A[1][2] -> A_1; a name without "[" unchanged.
std::string FixName(const std::string& name);

// One variable name per exported field, in window and field order: FixName, only letters, digits
// and "_" (sas::plainName), at most `room` characters, unique ignoring case, "_2", "_3", ... after a
// name met before or one that `reserved` answers true for (a word the target format keeps; "V"
// before it when every number after it is kept too). A field whose name stands as the set gives it
// keeps it; a name made for another field is never a name a field has as its own.
std::vector<std::vector<std::string>> VariableNames(const std::vector<ExportWindow>& windows, size_t room,
                                                   const std::function<bool(const std::string&)>& reserved = {});

// The target's folder prefix + its file stub + suffix, suffix beginning with "." or "f.".
std::string companionPath(const std::string& target, const std::string& suffix);
// The statistical file of an added (hierarchical) file window of dat `datName`: beside the base
// window's <stem><extension>, <stem>_<dat><extension>.
std::string levelPath(const std::string& target, const std::string& datName, const std::string& extension);

// Every file the chosen writers would write (companions and value-label files), in writer order.
std::vector<std::string> companionFiles(const WriterRun& run);

// The companion that the target itself would be (a target "x.sas" with the SAS program chosen), so
// the run can refuse it before anything is written; "" when there is none.
std::string targetClash(const WriterRun& run);

// Why the chosen Beyond 2020 files cannot be written ("" when they can): a code they would hold
// has a comma, which their lines cannot carry. WriteBeyondFiles refuses with it too.
std::string beyondRefusal(const WriterRun& run);

// "Tuesday, Jan 18, 2000, 03:05:09 PM".
std::string dateText(const std::tm& t);

}  // namespace nolkascx
