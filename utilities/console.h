// The console that Ravlo and Ledrix write to, and the run of a utility: formatted output and single
// keys, the log that receives everything written, the progress line, fatal endings, exit codes and
// the end run that hands the log to the audit program.
//
// The console has two faces behind one interface (Display): the window (console_window.cpp, a Qt
// widget painting a console::Model) and the headless face for scripts and tests, which writes the
// text to standard error, reads keys from standard input and holds nothing. The utility routines
// themselves never see which one runs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <ctime>
#include <memory>
#include <string>

#include "console_model.h"
#include "fundo2.h"
#include "fylo2.h"

namespace console {

// What a console face does for the run. The window implements it with Qt.
class Display {
 public:
  virtual ~Display() = default;
  virtual Model* model() = 0;                 // nullptr for the headless face
  virtual void written() {}                   // the model changed: repaint
  virtual void pump(bool blocking) = 0;       // one turn of the message loop
  virtual bool alive() const = 0;             // the window has not been closed
  virtual void setCaption(const std::string& text) = 0;
  virtual void beep() {}
  virtual int readKey() { return -1; }        // headless: the next key of standard input
  virtual void writeRaw(const char*, std::size_t) {}  // headless: the text as written
  virtual void hold() {}                      // show the window normally and wait for its closing
  virtual bool minimized() const { return false; }
};

// The face without a window: text to standard error as written, keys from standard input (-2 when
// it has ended), no caption, no hold.
class HeadlessDisplay : public Display {
 public:
  Model* model() override { return nullptr; }
  void pump(bool) override {}
  bool alive() const override { return true; }
  void setCaption(const std::string&) override {}
  int readKey() override;
  void writeRaw(const char* text, std::size_t n) override;
};

// Run settings from the /w switch.
struct WindowSwitch {
  bool hold = false, normal = false, blocking = false, noHold = false, headless = false;
};
// The letters of the first argument from argv[1] on that begins with "/w" (h hold, n normal, p
// blocking pump, u no hold, b no window); the scan stops at a word beginning with "//".
WindowSwitch scanWindowSwitch(int argc, char* const* argv);

// The file name of the running program without directory and extension.
std::string moduleBaseName(const char* argv0);

// -- the console operations of the utilities --------------------------------------------------
void c_write(const char* text, std::size_t count);
void c_putch(int c);
int c_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
int c_ask(const char* format, ...) __attribute__((format(printf, 1, 2)));
int c_getch();
int c_getche();
int c_kbhit();
void c_pump();
void c_set_caption(const std::string& text);
void c_set_about(int id);
void c_set_help(const std::string& file);
int c_open_log(char* name);
void c_close_log();
void c_suspend_log();
void c_resume_log();

// -- run services ------------------------------------------------------------------------------
[[noreturn]] void c_fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
void c_progress(int dotsPerLine, int32_t done, int32_t total, std::time_t start, const char* noun,
                const char* path);
double c_free_space(const char* path);
void c_end_run(int errorFlag);
void c_help();  // shows the program's help text (Help > Contents, F1, and /?)

// The clock: SOURCE_DATE_EPOCH when it is set (reproducible outputs), else the system clock.
std::time_t now();
// "Wed Jan 02 02:03:55 1980\n": the 24-character local time and a line feed, in any locale.
std::string timeText(std::time_t t);

// The caption text of a progress call (Algorithms of the progress line), for tests.
std::string progressCaption(int32_t done, int32_t total, std::time_t start, std::time_t at,
                            const char* noun, double freeBytes);

// The argument vector of the audit program for a log name: {"Pemaudit", "d<e>,<name>"}.
std::string auditArgument(int errorFlag, std::string logName);

// Describes the program for the About box and the help text.
struct Program {
  const char* name;               // "Ravlo"
  fundo2::Instance strings;       // its string table: 1025 is the About text
  const char* help;               // the help text
  int (*main)(int argc, char** argv);
};

// Output files replaced safely: written to a temporary file beside the target
// (fylo2::Replacement) and put in place by commit(); a run that ends before leaves the target as
// it was and no temporary behind.
class OutputFile {
 public:
  OutputFile() = default;
  // False when the temporary file cannot be made. In text mode a line feed is written as CR LF.
  bool open(const std::string& target, bool binary = false);
  bool write(const char* data, std::size_t n);
  bool write(const std::string& s) { return write(s.data(), s.size()); }
  bool print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool commit();  // writes what is gathered, syncs and renames; false when any of it failed
  bool isOpen() const { return file_.isOpen(); }
  // The bytes of the file so far, as written (line ends as CR LF), and how many of them the file
  // has taken: after a failed write, the first byte that is not in the file.
  int64_t size() const { return written_ + int64_t(used_); }
  int64_t written() const { return written_; }
  // The system's error number of the failure (a full disk: ENOSPC), 0 without one.
  int error() const { return error_ ? error_ : file_.error(); }
  // The failure told to a user: its cause, and where files not yet put back will be.
  std::string cause() const;
  const std::string& target() const { return file_.target(); }

 private:
  friend bool commitTogether(std::initializer_list<OutputFile*> files);
  bool flush();  // what is gathered goes to the file; false when the file has failed

  fylo2::Replacement file_;
  bool failed_ = false, binary_ = false;
  int error_ = 0;
  // Short pieces (a record, a line) gathered, line ends made CR LF, on their way to the file.
  std::unique_ptr<char[]> gathered_;
  std::size_t used_ = 0;
  int64_t written_ = 0;
};

// Puts several output files in place together: all of them, or (false) none.
bool commitTogether(std::initializer_list<OutputFile*> files);

// The whole run: the /w switch, the console face, the routine, the hold and the exit code. With
// `headless` or without a display the text goes to standard error and nothing is held.
int runUtility(const Program& program, int argc, char** argv);

// What putting files in place tells the user goes to the console: the files a recovery did not
// put back, and a wait for another program writing in the same folder, which Ctrl+C stops (and
// closing the window, which ends the run).
void reportFilesInConsole();

// The state of the run, for the window and for tests.
struct RunState {
  WindowSwitch sw;
  bool hold = false;
  bool blockingPump = false;
  int dotCounter = 0;
  int aboutId = 0xFFFF;
  std::string helpFile;
  std::string moduleName;
  const Program* program = nullptr;
};
RunState& runState();

// Ends the process with `code`: the hold hook first (once), then unfinished outputs are removed.
[[noreturn]] void endProcess(int code);
void setHoldHook(void (*hook)());

// Installs a console face (tests install a model-only one); nullptr leaves no current console.
void setDisplay(Display* display);
Display* display();
// Test-only: closes the log and forgets the log name and the run state.
void resetForTests();

}  // namespace console
