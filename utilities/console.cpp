// The console operations, the log, the progress line, fatal endings and the end run. Everything
// here is free of Qt: the window reaches the run only through the Display interface.
#include "console.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "fundo2.h"
#include "fylo2.h"
#include "prompt.h"

// Passed to posix_spawnp in c_end_run so the audit program inherits this process's environment.
extern char** environ;

namespace console {
namespace {

// The installed console face; nullptr until setDisplay. console() ends the process with 255 while
// this is null or its window is closed.
Display* current = nullptr;
std::FILE* logFile = nullptr;
// While parked, c_write still reaches the display but skips the log; c_progress parks it around
// its dots so they stay out of the log.
bool logParked = false;
std::string logName;  // as given, with any final '+', for the end run
// The one RunState that runState() hands out; resetForTests replaces it with a default-built one.
RunState state;

// Text mode: a line feed is written as CR LF.
bool writeText(std::FILE* f, const char* data, std::size_t n) {
  // Splits the text at each line feed. For "a\nb" it writes "a", then "\r\n", then "b". A short
  // fwrite stops the loop with false.
  while (n > 0) {
    const char* lf = static_cast<const char*>(std::memchr(data, '\n', n));
    std::size_t run = lf ? std::size_t(lf - data) : n;
    if (run && std::fwrite(data, 1, run, f) != run) return false;
    if (!lf) break;
    if (std::fwrite("\r\n", 1, 2, f) != 2) return false;
    data += run + 1;
    n -= run + 1;
  }
  return true;
}

}  // namespace

// Setting nullptr makes a second call harmless: c_fatal closes the log and endProcess closes it
// again.
void c_close_log() {
  if (logFile) std::fclose(logFile);
  logFile = nullptr;
}

RunState& runState() { return state; }

void setDisplay(Display* d) { current = d; }
Display* display() { return current; }

void resetForTests() {
  c_close_log();
  logParked = false;
  logName.clear();
  state = RunState{};
  current = nullptr;
}

// Only the first word beginning with "/w" is read; its unknown letters are ignored. With "x /whp
// /wn", hold and blocking are set and "/wn" is never seen. A null argv entry also ends the scan.
WindowSwitch scanWindowSwitch(int argc, char* const* argv) {
  WindowSwitch sw;
  for (int i = 1; i < argc && argv[i]; ++i) {
    const char* a = argv[i];
    // For an empty word a[0] is '\0', so a[1] is never read.
    if (a[0] == '/' && a[1] == '/') break;
    if (a[0] != '/' || a[1] != 'w') continue;
    for (const char* p = a + 2; *p; ++p) {
      switch (*p) {
        case 'h': sw.hold = true; break;
        case 'n': sw.normal = true; break;
        case 'p': sw.blocking = true; break;
        case 'u': sw.noHold = true; break;
        case 'b': sw.headless = true; break;
        default: break;
      }
    }
    break;
  }
  return sw;
}

std::string moduleBaseName(const char* argv0) {
  // The name is cut to 128 characters before fylo2::fileStub sees it.
  return fylo2::fileStub(argv0 ? std::string(argv0).substr(0, 128) : std::string());
}

// ---------------------------------------------------------------------------------------------
// Output and keys

int HeadlessDisplay::readKey() {
  int c = std::getchar();
  // -2 marks the end of standard input, so callers can tell it from the -1 that c_getch makes of
  // Ctrl+Z.
  return c == EOF ? -2 : c;
}

void HeadlessDisplay::writeRaw(const char* text, std::size_t n) {
  std::fwrite(text, 1, n, stderr);
}

namespace {

// The current console, or the end of the process when its window has been closed.
Display& console() {
  // endProcess never returns, so the dereference below only happens with a live display.
  if (!current || !current->alive()) endProcess(255);
  return *current;
}

}  // namespace

void c_write(const char* text, std::size_t count) {
  Display& d = console();
  // The log is written first, so it also gets the text when the window path pumps the message
  // loop.
  if (logFile && !logParked) writeText(logFile, text, count);
  if (Model* m = d.model()) {
    m->write(text, count);
    d.written();
    // With displayUpdates set, each write turns the message loop once so the text shows at once.
    if (m->displayUpdates) c_pump();
  } else {
    d.writeRaw(text, count);
  }
}

void c_putch(int c) {
  char ch = char(c);
  c_write(&ch, 1);
}

int c_print(const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  // Output longer than 4095 bytes is cut off; the count returned is what was written, not the full
  // length vsnprintf reports.
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return 0;
  n = std::min(n, int(sizeof buffer) - 1);
  c_write(buffer, std::size_t(n));
  return n;
}

void c_pump() {
  if (current && current->alive()) current->pump(state.blockingPump);
}

int c_getch() {
  Display& d = console();
  Model* m = d.model();
  int c;
  // Headless: negative results (-2 at the end of input) return as they are, before the key mapping
  // below.
  if (!m) {
    c = d.readKey();
    if (c < 0) return c;
  } else {
    while (!m->hasKey()) {
      c_pump();
      // Called for its side effect: if the window was closed while waiting, the process ends here
      // instead of spinning forever.
      console();
    }
    c = m->popKey();
  }
  // Ctrl+Z (26) becomes -1 and carriage return (13) becomes a line feed (10), whichever face
  // delivered the key.
  if (c == 26) return -1;
  if (c == 13) return 10;
  return c;
}

int c_getche() {
  int c = c_getch();
  Model* m = current ? current->model() : nullptr;
  // Only real keys are echoed, and the mapped one: Enter echoes as a line feed. Headless always
  // echoes; a model only when its echo flag is set.
  if (c >= 0 && (!m || m->echo)) c_putch(c);
  return c;
}

int c_kbhit() {
  // Never blocks and never ends the process; the headless face always reports 0.
  if (!current || !current->alive()) return 0;
  Model* m = current->model();
  return m && m->hasKey() ? 1 : 0;
}

int c_ask(const char* format, ...) {
  char question[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(question, sizeof question, format, args);
  va_end(args);
  if (n > 0) c_write(question, std::min<std::size_t>(std::size_t(n), sizeof question - 1));
  c_print("\nEnter Y/N\n");
  for (;;) {
    int c = c_getche();
    if (c == -2) return 0;  // standard input ended: nobody can answer yes
    // Ctrl+Z (-1) is skipped; any other key that is not Y or N, in either case, is ignored until
    // one of them comes.
    if (c < 0) continue;
    const char u = fundo2::upper(char(c));
    if (u == 'Y') return 1;
    if (u == 'N') return 0;
  }
}

void c_set_caption(const std::string& text) {
  if (current && current->alive()) current->setCaption(text);
}

// Keeps the low 16 bits: 0x12345 is stored as 0x2345. The default is 0xFFFF.
void c_set_about(int id) { state.aboutId = id & 0xFFFF; }

// The help file name is cut to its first 12 characters.
void c_set_help(const std::string& file) { state.helpFile = file.substr(0, 12); }

void c_help() {
  // Without a program, or with a null help pointer, the box shows empty text.
  std::string text = state.program && state.program->help ? state.program->help : "";
  prompt::message(text, prompt::Icon::Information, prompt::Buttons::OK,
                  state.moduleName + " Help");
}

// ---------------------------------------------------------------------------------------------
// The log

int c_open_log(char* name) {
  // A null or empty name returns 0 and leaves any open log as it was.
  if (!name || !*name) return 0;
  c_close_log();
  logName = name;
  std::size_t n = std::strlen(name);
  // n is at least 1 here, so name[n - 1] is in range.
  bool append = name[n - 1] == '+';
  // The caller's buffer is changed: the final '+' is cut in place, while logName keeps it for
  // auditArgument.
  if (append) name[n - 1] = 0;
  // Binary mode, so writeText's CR LF is the only translation of line ends; "ab+" appends and
  // "wb+" truncates.
  logFile = std::fopen(name, append ? "ab+" : "wb+");
  return logFile ? 1 : 0;
}

void c_suspend_log() { logParked = true; }
void c_resume_log() { logParked = false; }

// ---------------------------------------------------------------------------------------------
// Run services

void c_fatal(const char* format, ...) {
  state.hold = true;
  char text[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // With no live window c_write would end the process through console() before writing, so the
  // message goes to standard error.
  if (n > 0 && current && current->alive())
    c_write(text, std::min<std::size_t>(std::size_t(n), sizeof text - 1));
  else if (n > 0)
    std::fwrite(text, 1, std::min<std::size_t>(std::size_t(n), sizeof text - 1), stderr);
  c_close_log();
  endProcess(255);
}

std::time_t now() {
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch)
    return std::time_t(std::strtoll(epoch, nullptr, 10));
  return std::time(nullptr);
}

std::string timeText(std::time_t t) {
  // English names by hand keep the text the same in every locale; the modulo keeps each index in
  // range.
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %d\n", days[tm.tm_wday % 7],
                months[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                tm.tm_year + 1900);
  return text;
}

double c_free_space(const char* path) {
  std::error_code ec;
  // A null or empty path means the current directory; the error_code overload reports failure in
  // ec instead of throwing, and failure gives 0.
  auto info = std::filesystem::space(path && *path ? path : ".", ec);
  return ec ? 0.0 : double(info.available);
}

namespace {

// Numbers in the caption are formatted in the C locale whatever locale Qt has set.
std::string real(const char* format, double v) {
  char b[64];
  fundo2::formatReal(b, sizeof b, format, v);
  return b;
}

std::string currentDirectory() {
  char cwd[257] = {};
  // Paths longer than 256 characters fail getcwd and give ".".
  if (!getcwd(cwd, sizeof cwd - 1)) return ".";
  return cwd;
}

}  // namespace

std::string progressCaption(int32_t done, int32_t total, std::time_t start, std::time_t at,
                            const char* noun, double freeBytes) {
  char text[512];
  // With no total only the count is shown, e.g. "40 files, 12.5MB free".
  if (total == 0) {
    std::snprintf(text, sizeof text, "%" PRId32 " %s, %sMB free", done, noun,
                  real("%5.1f", freeBytes * 0.000001).c_str());
    return text;
  }
  double r = double(done) / double(total);
  std::string percent = real("%3.1f", r * 100) + "%";
  // Example: start 1000, at 1100, done 250 of 1000 gives r 0.25, finish 1000 + 100 / 0.25 = 1400
  // and rate 250 / 100 = 2 (integer division). With r 0 the finish is the current time.
  std::time_t finish = r != 0 ? start + std::time_t(double(at - start) / r) : at;
  int32_t rate = at - start > 0 ? int32_t(done / (at - start)) : 0;
  std::string when = timeText(finish);
  // At r 1 the finish works out to `at` itself, shown as the completion time.
  if (r == 1)
    std::snprintf(text, sizeof text, "Completed: %s", when.c_str());
  else
    std::snprintf(text, sizeof text, "%s, %" PRId32 " of %" PRId32 " %s, %" PRId32 "/sec., %sMB free, finish: %s",
                  percent.c_str(), done, total, noun, rate,
                  real("%5.1f", freeBytes * 0.000001).c_str(), when.c_str());
  std::string s = text;
  // Drops the line feed that timeText ends with.
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

void c_progress(int dotsPerLine, int32_t done, int32_t total, std::time_t start, const char* noun,
                const char* path) {
  // A zero width only restarts the dot count, for a new progress line.
  if (dotsPerLine == 0) {
    state.dotCounter = 0;
    return;
  }
  Display* d = current;
  if (!d || !d->model()) return;  // no window: no caption and no dots
  std::string where = path ? path : currentDirectory();
  // With no total the current directory is measured even when a path is given.
  double freeBytes = c_free_space(total == 0 ? currentDirectory().c_str() : where.c_str());
  c_set_caption(progressCaption(done, total, start, now(), noun, freeBytes));
  c_suspend_log();
  // With dotsPerLine 3 the counter goes 0, 1, 2 writing ".", then at 3 writes "\r." and restarts
  // at 1, so the line is overwritten from its start.
  if (state.dotCounter < dotsPerLine) {
    c_write(".", 1);
  } else {
    state.dotCounter = 0;
    c_write("\r.", 2);
  }
  ++state.dotCounter;
  // Resumes unconditionally: a log parked before this call is resumed too.
  c_resume_log();
}

std::string auditArgument(int errorFlag, std::string name) {
  if (name.size() > 260) name.resize(260);
  // Example: errorFlag 1 and "\"run log.txt\"+" give "d1,run log.txt". The '+' is removed only
  // when it is the last character after the cut to 260.
  if (!name.empty() && name.back() == '+') name.pop_back();
  // The quotes that once grouped a name with blanks into one word are not part of the word.
  std::string word;
  for (char c : name)
    if (c != '"') word += c;
  std::string argument = "d";
  argument += std::to_string(errorFlag);
  argument += ',';
  argument += word;
  return argument;
}

void c_end_run(int errorFlag) {
  // Without a log ever opened there is nothing to audit.
  if (logName.empty()) return;
  std::string argument = auditArgument(errorFlag, logName);
  // Flushed so the audit program reads everything written so far; the log stays open.
  if (logFile) std::fflush(logFile);
  char program[] = "Pemaudit";
  char* args[] = {program, argument.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp searches PATH; the child is not waited for, and only a failure to start it ends
  // the run.
  int rc = posix_spawnp(&pid, program, nullptr, nullptr, args, environ);
  if (rc != 0) c_fatal("ExecApp error %d...terminating application.\n", rc);
}

// ---------------------------------------------------------------------------------------------
// Output files

bool OutputFile::open(const std::string& target, bool binary) {
  // Counters are reset so one object can be opened again; an already allocated buffer is reused.
  binary_ = binary;
  failed_ = false;
  error_ = 0;
  used_ = written_ = 0;
  // A folder can never be replaced by the finished file: refused before anything is written.
  return file_.open(target);
}

// What an output file gathers before it writes (the size its stream's buffer had, so a failed
// write shows at the same record as when each piece went through the stream).
constexpr std::size_t kGatherBytes = std::size_t(1) << 20;

bool OutputFile::flush() {
  for (std::size_t done = 0; done < used_ && !failed_;) {
    const ssize_t n = ::write(file_.fd(), gathered_.get() + done, used_ - done);
    // An interrupted write is retried. A write of 0 bytes counts as a full disk (ENOSPC).
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      error_ = n < 0 ? errno : ENOSPC;
      break;
    }
    done += std::size_t(n);
    written_ += n;
  }
  // Cleared even on failure: the gathered bytes are dropped, so size() then equals written_, the
  // first byte not in the file.
  used_ = 0;
  return !failed_;
}

bool OutputFile::write(const char* data, std::size_t n) {
  if (!file_.isOpen() || failed_) return false;
  // A long piece is gathered half a buffer at a time (a line end made CR LF takes two bytes).
  for (; n > kGatherBytes / 2; data += kGatherBytes / 2, n -= kGatherBytes / 2)
    if (!write(data, kGatherBytes / 2)) return false;
  // Pieces are gathered: a library call for each short one would cost more than its bytes.
  if (used_ + 2 * n > kGatherBytes && !flush()) return false;
  // Allocated on first write, so an opened file that is never written costs no buffer.
  if (!gathered_) gathered_.reset(new char[kGatherBytes]);
  char* to = gathered_.get() + used_;
  // The 2 * n reserved above covers the worst case, every byte a line feed; e.g. used_ 900000 with
  // n 100000 needs 1100000 > 1048576 and flushes first.
  if (binary_) {
    std::memcpy(to, data, n);
    to += n;
  } else {
    while (n > 0) {
      const char* lf = static_cast<const char*>(std::memchr(data, '\n', n));
      const std::size_t run = lf ? std::size_t(lf - data) : n;
      std::memcpy(to, data, run);
      to += run;
      if (!lf) break;
      *to++ = '\r';
      *to++ = '\n';
      data += run + 1;
      n -= run + 1;
    }
  }
  used_ = std::size_t(to - gathered_.get());
  return true;
}

bool OutputFile::print(const char* format, ...) {
  char stack[4096];
  va_list args;
  va_start(args, format);
  va_list again;
  // The copy is needed because the first vsnprintf consumes args; the second pass over a longer
  // result uses it.
  va_copy(again, args);
  int n = std::vsnprintf(stack, sizeof stack, format, args);
  va_end(args);
  bool ok;
  if (n < 0) {
    ok = false;
  } else if (std::size_t(n) < sizeof stack) {
    ok = write(stack, std::size_t(n));
  } else {
    std::string big(std::size_t(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, again);
    // The string holds n + 1 bytes for vsnprintf's terminator; only n are written.
    ok = write(big.data(), std::size_t(n));
  }
  va_end(again);
  return ok;
}

// A single file is committed as a group of one, so failure handling matches commitTogether.
bool OutputFile::commit() { return commitTogether({this}); }

std::string OutputFile::cause() const {
  // An error of this object's own writes is told with the system's text and a period; otherwise
  // fylo2 describes it.
  return error_ ? std::string(std::strerror(error_)) + "." : fylo2::failureCause(file_);
}

bool commitTogether(std::initializer_list<OutputFile*> files) {
  std::vector<fylo2::Replacement*> all;
  bool ok = true;
  for (OutputFile* f : files) {
    // flush runs for every open file even after an earlier failure, since ok is tested last; files
    // not open are still gathered and abandoned.
    ok = f->file_.isOpen() && f->flush() && ok;
    all.push_back(&f->file_);
  }
  // Any failure abandons every replacement, so no target is changed.
  if (!ok) {
    for (fylo2::Replacement* r : all) r->abandon();
    return false;
  }
  return fylo2::commitAll(all.data(), all.size());
}

// ---------------------------------------------------------------------------------------------
// Files put in place, told in the console

namespace {

void printNotice(const std::string& text) { c_print("\n%s\n", text.c_str()); }

bool waitInConsole(fylo2::Wait phase, const std::string& text) {
  // Returning false stops the wait: Ends returns true at once; Begins and Goes go on to the key
  // check.
  switch (phase) {
    case fylo2::Wait::Begins: c_print("\n%s Press Ctrl+C to stop.\n", text.c_str()); break;
    case fylo2::Wait::Goes: c_pump(); break;
    case fylo2::Wait::Ends: return true;
  }
  // A closed window ends the run at its next line; Ctrl+C typed in it stops the wait.
  if (!current || !current->alive()) return false;
  // Reads every pending key; the first Ctrl+C (3) stops the wait, other keys are consumed and
  // dropped.
  while (c_kbhit())
    if (c_getch() == 3) return false;
  return true;
}

}  // namespace

void reportFilesInConsole() {
  fylo2::setNoticeHandler(printNotice);
  fylo2::setWaitHandler(waitInConsole);
  fylo2::removeTemporariesOnEndingSignals();
}

// ---------------------------------------------------------------------------------------------
// The end of the process

namespace {
void (*holdHook)() = nullptr;
}

void setHoldHook(void (*hook)()) { holdHook = hook; }

void endProcess(int code) {
  static bool ending = false;
  // The static flag lets the hold hook run once, even when the hook or the log close leads back
  // here.
  if (!ending) {
    ending = true;
    c_close_log();
    if (holdHook) holdHook();
  }
  fylo2::discardPendingReplacements();
  std::fflush(nullptr);
  // _Exit skips atexit handlers and static destructors, so the C streams are flushed by hand just
  // before.
  std::_Exit(code);
}

}  // namespace console
