/*
 * Test support that changes process-wide state and puts it back: fresh temporary directories, and
 * objects that save TMPDIR, the file size limit, LC_CTYPE or the prompt sink in their constructor
 * and restore it in their destructor. ScriptedSink answers prompts from a queue and records each
 * one for hasMessage to check. The rest are file and CR LF helpers, a fork and exec runner that
 * captures standard output, and a time bound widened by the machine's load.
 */
#include "harness.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace harness {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty falls back to the system's temporary directory.
  fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
  std::random_device rd;
  // create_directory fails when the name exists, so each TempDir gets a directory of its own;
  // after 100 taken names construction throws.
  for (int i = 0; i < 100; ++i) {
    fs::path p = root / ("nt" + std::to_string(rd() % 1000000000u));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only bits set by a test must not keep the tree alive.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it); it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

bool TempDir::empty() const { return fs::is_empty(path_); }

std::vector<std::string> TempDir::names() const {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

PrivateTmpdir::PrivateTmpdir() {
  // Records whether TMPDIR existed, not only its value, so an unset variable is unset again rather
  // than left empty.
  if (const char* t = std::getenv("TMPDIR")) {
    old_ = t;
    had_ = true;
  }
  setenv("TMPDIR", dir_.str().c_str(), 1);
}

PrivateTmpdir::~PrivateTmpdir() {
  if (had_)
    setenv("TMPDIR", old_.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

FileSizeLimit::FileSizeLimit(long long bytes) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) ADD_FAILURE() << "no file size limit to read";
  old_ = limit.rlim_cur;
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
  // process.
  previous_ = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit changes; the hard limit stays, so a bytes value above it makes setrlimit
  // fail.
  limit.rlim_cur = rlim_t(bytes);
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) ADD_FAILURE() << "the file size limit cannot be set";
}

FileSizeLimit::~FileSizeLimit() {
  struct rlimit limit;
  // Reads the limit again so that only the soft limit is put back.
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = rlim_t(old_);
  setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, previous_);
}

ScriptedSink::ScriptedSink() { previous_ = prompt::setSink(this); }
// A scripted answer that no prompt took means the code under test asked fewer questions than the
// test expected: that is a failure, not a leftover.
ScriptedSink::~ScriptedSink() {
  prompt::setSink(previous_);
  if (!script_.empty()) {
    ADD_FAILURE() << script_.size() << " scripted answer(s) never asked for; the first was button "
                  << script_.front().button
                  << (script_.front().text.empty() ? "" : " with \"" + script_.front().text + "\"");
  }
}

ScriptedSink& ScriptedSink::answer(int button, std::string text) {
  script_.push_back({button, std::move(text)});
  return *this;
}

prompt::Answer ScriptedSink::ask(const prompt::Prompt& p) {
  prompts.push_back(p);
  // Answers are handed out in order whatever the prompt is; their button and text are not checked
  // against it.
  if (!script_.empty()) {
    prompt::Answer a = script_.front();
    script_.pop_front();
    return a;
  }
  // Only a message box whose sole button is OK is answered without a script; any other unscripted
  // prompt fails and gets Cancel.
  if (allowUnscriptedOk && p.kind == prompt::Kind::Message && p.buttons == prompt::Buttons::OK)
    return {prompt::OK, {}};
  ADD_FAILURE() << "unscripted prompt: " << p.text;
  return {prompt::Cancel, {}};
}

::testing::AssertionResult hasMessage(const ScriptedSink& sink, fundo2::Instance module, int id,
                                      const std::string& text, int index) {
  if (sink.prompts.empty()) return ::testing::AssertionFailure() << "no prompt was shown";
  // A negative index means the last prompt: with 3 prompts, -1 reads prompts[2], while 5 fails.
  std::size_t i = index < 0 ? sink.prompts.size() - 1 : std::size_t(index);
  if (i >= sink.prompts.size()) return ::testing::AssertionFailure() << "no prompt " << index;
  const prompt::Prompt& p = sink.prompts[i];
  if (p.module != module || p.stringId != id)
    return ::testing::AssertionFailure()
           << "prompt \"" << p.text << "\" came from id " << p.stringId << " of "
           << (p.module ? static_cast<fundo2::Instance>(p.module)->name : "(no table)")
           << ", expected id " << id << " of " << (module ? module->name : "(no table)");
  if (p.text != text)
    return ::testing::AssertionFailure() << "prompt text \"" << p.text << "\", expected \"" << text << "\"";
  return ::testing::AssertionSuccess();
}

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Inserts CR before every LF, even one already after a CR: "a\r\n" becomes "a\r\r\n".
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string runProgram(const std::vector<std::string>& argv, int* status) {
  int fds[2];
  // With an empty argv or no pipe nothing runs, the result is empty and status is left untouched.
  if (argv.empty() || pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    // Only standard output goes to the pipe; the child's standard error is this process's own.
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // When exec fails the child leaves with 127 through _exit, which skips the parent's atexit
    // handlers and stdio buffers.
    _exit(127);
  }
  // The parent closes its write end, so read sees end of file once the child has closed its own.
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  // A child ended by a signal reports -1.
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

Latin1Ctype::Latin1Ctype() {
  static TempDir home;  // the locale is built once, and removed when the process ends
  // Built once per process; success is judged by the LC_CTYPE file existing, not by localedef's
  // status.
  static const bool built = [] {
    int status = -1;
    runProgram({"localedef", "-i", "de_DE", "-f", "ISO-8859-1", "-c", home.file("latin1")}, &status);
    return fs::exists(home.path() / "latin1" / "LC_CTYPE");
  }();
  // The current setting is saved even when the build failed, so the destructor always has a name
  // to restore.
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  old_ = current ? current : "C";
  if (!built) return;
  const char* before = std::getenv("LOCPATH");
  const std::string oldPath = before ? before : "";
  // LOCPATH points at the built locale only while setlocale looks up the name latin1, then returns
  // to its old value or is unset.
  setenv("LOCPATH", home.str().c_str(), 1);
  ok_ = std::setlocale(LC_CTYPE, "latin1") != nullptr;
  if (before) setenv("LOCPATH", oldPath.c_str(), 1);
  else unsetenv("LOCPATH");
}

Latin1Ctype::~Latin1Ctype() { std::setlocale(LC_CTYPE, old_.c_str()); }

double loadedBound(double ms) {
  // The minute's load average lags a burst of tests that has just begun: the tasks running now
  // (less this one) count as well, whichever is more.
  double load = 0, running = 0;
  std::ifstream in("/proc/loadavg");
  std::string minute, runnable;
  // The file reads like "0.50 0.40 0.30 3/200 1234": the fourth field lands in runnable, and atof
  // stops at the slash, giving 3, less this process, 2.
  if (in >> minute >> runnable >> runnable >> runnable) {
    load = std::atof(minute.c_str());
    running = std::max(0.0, std::atof(runnable.c_str()) - 1);  // "running/total"
  } else {
    double average[1] = {0};
    if (getloadavg(average, 1) == 1) load = average[0];
  }
  // The processors this process may run on (taskset, a container's cpuset), not the machine's:
  // the tasks of the whole machine share them then.
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  cpu_set_t allowed;
  // Cores are the CPUs in this process's affinity mask, clamped between 1 and the hardware count.
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = std::clamp(unsigned(CPU_COUNT(&allowed)), 1u, cores);
  // The factor is 1 + load per core, clamped to 1..4: with 8 cores, a load of 8 doubles ms and a
  // load of 40 reaches the cap of four times.
  return ms * std::clamp(1.0 + std::max(load, running) / cores, 1.0, 4.0);
}

}  // namespace harness
