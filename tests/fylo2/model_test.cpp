// Files replaced together against a model: generated sequences of groups over one to three
// folders, writers killed at any step (also once complete, before they clean up), folders taken
// out of reach and brought back, another key in force for a while, names planted by others and
// another user's files, and another program opening a file in a folder at any step of a group.
// After each step every file of a folder within reach holds a value the model allows; once every
// folder is back and settled, every file holds exactly what the model says, and nothing of ours is
// left. NOLK_MODEL_SEED and NOLK_MODEL_SEQUENCES run other or more sequences (by default, as many
// as about a minute allows).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fylo2.h"
#include "fylo2_testing.h"
#include "harness.h"
#include "journal.h"

namespace {

using fylo2::Replacement;
using fylo2::testing::Step;
namespace journal = fylo2::journal;

constexpr const char* kNames[] = {"a.dat", "b.sas", "c.ivn", "d.sps"};
constexpr uid_t kOtherUser = 54321;
const std::string kAbsent("\0absent", 7);

// ---------------------------------------------------------------------------------------------
// The writer, in a child process

struct Writer {
  int steps = 0, killAt = 0, intrudeAt = 0;
  std::string intrudeIn;
  std::set<std::string> before;             // journal paths there before the group began
  std::map<std::string, int> journalWrites;  // the group's own journals, by path
  std::string completing;                    // the home's journal, as it is written complete
  bool complete = false, renamed = false, single = false;
  int report = -1;
} writer;

int writerStep(Step step, const char* path) {
  if (!writer.completing.empty() && !writer.complete) {
    const int dir = ::open(fylo2::parentFolder(writer.completing).c_str(), O_RDONLY | O_DIRECTORY);
    journal::Record r;
    writer.complete = journal::readRecord(dir, fylo2::fileName(writer.completing), r) == journal::Proof::Ours &&
                      r.state == journal::State::Complete;
    ::close(dir);
  }
  if (writer.single && writer.renamed && writer.journalWrites.empty()) writer.complete = true;
  ++writer.steps;
  if (writer.steps == writer.intrudeAt) {
    // Another program, which knows nothing of this one's files, opens a file in the folder.
    const pid_t pid = ::fork();
    if (pid == 0) {
      journal::pendingNames().clear();
      fylo2::testing::setStepHook(nullptr);
      Replacement other;
      if (other.open(writer.intrudeIn + "/other.txt")) other.abandon();
      ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
  }
  if (writer.steps == writer.killAt) {
    const char c = writer.complete ? 'c' : 'p';
    if (::write(writer.report, &c, 1) != 1) ::_exit(9);
    ::raise(SIGKILL);
  }
  if (step == Step::Journal && !writer.before.count(path) && ++writer.journalWrites[path] == 2) writer.completing = path;
  if (step == Step::Rename) writer.renamed = true;
  return 0;
}

std::set<std::string> journalsIn(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& e : harness::fs::directory_iterator(folder))
    if (journal::kindOf(e.path().filename().c_str()) == journal::Kind::Journal) out.insert(e.path().string());
  return out;
}

enum class Fate { Complete, Failed, Stopped, StoppedComplete };

// Writes `files` (path, bytes) as one group in a child (`folders` are every folder within reach), killed at step `killAt` (0: never) and with
// another program's open in `intrudeIn` at step `intrudeAt`.
Fate writeGroup(const std::vector<std::pair<std::string, std::string>>& files, const std::vector<std::string>& folders,
                int killAt, int intrudeAt, const std::string& intrudeIn, std::string& cause) {
  int report[2];
  if (::pipe(report) != 0) return Fate::Failed;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    fylo2::setNoticeHandler([](const std::string&) {});
    writer = {};
    writer.killAt = killAt;
    writer.intrudeAt = intrudeAt;
    writer.intrudeIn = intrudeIn;
    writer.report = report[1];
    writer.single = files.size() == 1;
    for (const std::string& folder : folders)
      for (const std::string& j : journalsIn(folder)) writer.before.insert(j);
    std::vector<std::unique_ptr<Replacement>> all;
    std::vector<Replacement*> group;
    for (const auto& [path, bytes] : files) {
      all.push_back(std::make_unique<Replacement>());
      if (!all.back()->open(path) || !all.back()->write(bytes.data(), bytes.size())) ::_exit(3);
      group.push_back(all.back().get());
    }
    fylo2::testing::setStepHook(writerStep);
    Replacement* failed = nullptr;
    const bool ok = fylo2::commitAll(group.data(), group.size(), &failed);
    fylo2::testing::setStepHook(nullptr);
    const std::string why = ok ? std::string("c") : "f" + (failed ? fylo2::failureCause(*failed) : std::string());
    if (::write(report[1], why.data(), why.size()) != ssize_t(why.size())) ::_exit(9);
    ::_exit(0);
  }
  ::close(report[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) said.append(buffer, std::size_t(n));
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return said == "c" ? Fate::StoppedComplete : Fate::Stopped;
  if (said == "c") return Fate::Complete;
  cause = said.empty() ? "the writer could not begin" : said.substr(1);
  return Fate::Failed;
}

// ---------------------------------------------------------------------------------------------
// One generated sequence

class Sequence {
 public:
  Sequence(uint64_t seed, const std::string& keysA, const std::string& keysB)
      : random_(seed), keysA_(keysA), keysB_(keysB) {
    folders_ = 1 + int(random_() % 3);
    for (int f = 0; f < folders_; ++f) harness::fs::create_directories(here(f));
    fylo2::testing::setKeyFolder(keysA_);
    for (int f = 0; f < folders_; ++f)
      for (const char* n : kNames)
        if (random_() % 2) {
          const std::string v = "first " + std::to_string(f) + n;
          harness::writeFile(here(f) + "/" + n, v);
          expected_[key(f, n)] = v;
        }
    for (auto& [k, v] : expected_) allowed_[k] = {v};
  }

  // Runs `steps` generated steps, then brings everything back and settles it.
  void run(int steps) {
    for (int s = 0; s < steps && !::testing::Test::HasFailure(); ++s) {
      const unsigned pick = unsigned(random_() % 20);
      if (pick < 9) {
        group();
      } else if (pick < 12) {
        hideOrShow();
      } else if (pick < 13) {
        switchKey();
      } else if (pick < 15) {
        reader();
      } else if (pick < 16) {
        plant();
      } else if (pick < 17) {
        settleAll();
      } else {
        oneFile();
      }
      checkAllowed();
    }
    settleAll();
  }

  std::string log() const { return log_; }

 private:
  std::string here(int f) const { return root_.str() + "/f" + std::to_string(f) + (away_[f] ? " away" : ""); }
  static std::string key(int f, const std::string& name) { return std::to_string(f) + "/" + name; }
  std::string path(const std::string& k) const { return here(k[0] - '0') + k.substr(1); }
  std::string actual(const std::string& k) const {
    const std::string p = path(k);
    return harness::fs::exists(p) ? harness::readFile(p) : kAbsent;
  }
  std::string expectedOf(const std::string& k) const {
    auto at = expected_.find(k);
    return at == expected_.end() ? kAbsent : at->second;
  }
  std::set<std::string>& allowedOf(const std::string& k) {
    auto at = allowed_.find(k);
    if (at == allowed_.end()) at = allowed_.emplace(k, std::set<std::string>{expectedOf(k)}).first;
    return at->second;
  }
  std::vector<int> within() const {
    std::vector<int> out;
    for (int f = 0; f < folders_; ++f)
      if (!away_[f]) out.push_back(f);
    return out;
  }
  // A value a group writes: often one another group wrote too.
  std::string value() { return random_() % 2 ? "v" + std::to_string(random_() % 3) : "u" + std::to_string(++made_); }

  void group() {
    const std::vector<int> in = within();
    if (in.empty()) return;
    std::vector<std::string> keys;
    const std::size_t count = 1 + random_() % 4;
    for (std::size_t k = 0; k < count; ++k) {
      const std::string c = key(in[random_() % in.size()], kNames[random_() % 4]);
      if (std::find(keys.begin(), keys.end(), c) == keys.end()) keys.push_back(c);
    }
    // Under another key only whole groups: a stopped one is that key's to settle.
    const bool stop = !otherKey_ && random_() % 3 != 0;
    write(keys, stop ? int(1 + random_() % 40) : 0);
  }

  void oneFile() {
    const std::vector<int> in = within();
    if (in.empty()) return;
    write({key(in[random_() % in.size()], kNames[random_() % 4])}, !otherKey_ && random_() % 2 ? int(1 + random_() % 6) : 0);
  }

  void write(const std::vector<std::string>& keys, int killAt) {
    std::vector<std::pair<std::string, std::string>> files;
    std::string what = "group";
    for (const std::string& k : keys) {
      // Often the very bytes the file holds or may hold (an export written again).
      const std::set<std::string>& now = allowedOf(k);
      std::string v = value();
      if (random_() % 3 == 0) {
        auto pick = now.begin();
        std::advance(pick, long(random_() % now.size()));
        if (*pick != kAbsent) v = *pick;
      }
      files.emplace_back(path(k), v);
      what += " " + k + "=" + files.back().second;
    }
    const int intrudeAt = random_() % 3 == 0 ? int(1 + random_() % 40) : 0;
    const std::string intrudeIn = fylo2::parentFolder(files[random_() % files.size()].first);
    std::string cause;
    std::vector<std::string> folders;
    for (int f : within()) folders.push_back(here(f));
    const Fate fate = writeGroup(files, folders, killAt, intrudeAt, intrudeIn, cause);
    static const char* const kFate[] = {"complete", "failed", "stopped", "stopped once complete"};
    log_ += what + (killAt ? " killed at step " + std::to_string(killAt) : "") +
            (intrudeAt ? ", another program at step " + std::to_string(intrudeAt) : "") + ": " +
            kFate[int(fate)] + "\n";
    if (fate == Fate::Failed) ADD_FAILURE() << "a group failed with no fault: " << cause;
    const bool whole = fate == Fate::Complete || fate == Fate::StoppedComplete;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      std::set<std::string>& a = allowedOf(keys[k]);
      if (whole) {
        expected_[keys[k]] = files[k].second;
        a = {files[k].second};
      } else {
        a.insert(files[k].second);
      }
    }
  }

  // A folder out of reach, or its disk unmounted: an empty folder of the mount point in its place.
  void hideOrShow() {
    const int f = int(random_() % unsigned(folders_));
    const std::string from = here(f);
    away_[f] = !away_[f];
    if (!away_[f]) harness::fs::remove_all(here(f));
    harness::fs::rename(from, here(f));
    const bool mountPoint = away_[f] && random_() % 2;
    if (mountPoint) harness::fs::create_directory(from);
    log_ += "folder " + std::to_string(f) + (!away_[f] ? " back\n" : mountPoint ? " unmounted\n" : " out of reach\n");
  }

  void switchKey() {
    otherKey_ = !otherKey_;
    fylo2::testing::setKeyFolder(otherKey_ ? keysB_ : keysA_);
    log_ += otherKey_ ? "another key\n" : "the first key again\n";
  }

  void reader() {
    const std::vector<int> in = within();
    if (in.empty()) return;
    const int f = in[random_() % in.size()];
    const fylo2::NoticeHandler before = fylo2::setNoticeHandler([](const std::string&) {});
    fylo2::recoverFolderOf(here(f) + "/" + kNames[random_() % 4]);
    fylo2::setNoticeHandler(before);
    log_ += "a reader in folder " + std::to_string(f) + "\n";
  }

  // Files of journal names that this user's program did not write: one of another user, one of
  // the user's that is no journal of ours (naming the folder's files and a backup of other bytes).
  void plant() {
    const std::vector<int> in = within();
    if (in.empty()) return;
    const int f = in[random_() % in.size()];
    char id[9];
    std::snprintf(id, sizeof id, "%08x", unsigned(random_() & 0xffffffffu));
    const std::string name = std::string(".nolk~") + id + "~journal", backup = std::string(".nolk~") + id + "~";
    const std::string target = kNames[random_() % 4];
    const std::string text = "nolk journal 3\ntoken 0123456789abcdef\nstate pending\nold " + target + " " + backup +
                             " 2 00000000000000ff\nend 4 " + std::string(64, '0') + "\n";
    harness::writeFile(here(f) + "/" + name, text);
    harness::writeFile(here(f) + "/" + backup, "planted");
    if (random_() % 2) {
      ASSERT_EQ(::chown((here(f) + "/" + name).c_str(), kOtherUser, kOtherUser), 0);
      ASSERT_EQ(::chown((here(f) + "/" + backup).c_str(), kOtherUser, kOtherUser), 0);
    }
    planted_.insert(key(f, name));
    planted_.insert(key(f, backup));
    log_ += "planted " + name + " naming " + target + " in folder " + std::to_string(f) + "\n";
  }

  // Every folder back under the first key, and each settled by its next program.
  void settleAll() {
    for (int f = 0; f < folders_; ++f)
      if (away_[f]) {
        const std::string from = here(f);
        away_[f] = false;
        harness::fs::remove_all(here(f));
        harness::fs::rename(from, here(f));
      }
    if (otherKey_) switchKey();
    const fylo2::NoticeHandler before = fylo2::setNoticeHandler([](const std::string&) {});
    for (int round = 0; round < 2; ++round)
      for (int f = 0; f < folders_; ++f) fylo2::recoverFolderOf(here(f));
    fylo2::setNoticeHandler(before);
    log_ += "every folder back and settled\n";
    for (auto& [k, a] : allowed_) {
      EXPECT_EQ(actual(k), expectedOf(k)) << k << "\n" << log_;
      a = {expectedOf(k)};
    }
    for (int f = 0; f < folders_; ++f)
      for (const auto& e : harness::fs::directory_iterator(here(f))) {
        const std::string name = e.path().filename().string();
        // (Temporaries a killed writer left are cleared by the next writer there.)
        const journal::Kind kind = journal::kindOf(name.c_str());
        if ((kind == journal::Kind::Journal || kind == journal::Kind::Backup) && !planted_.count(key(f, name)))
          ADD_FAILURE() << name << " left in folder " << f << "\n" << log_;
        if (planted_.count(key(f, name)) && name.back() == '~') {
          EXPECT_EQ(harness::readFile(e.path().string()), "planted") << log_;
        }
      }
  }

  void checkAllowed() {
    for (auto& [k, a] : allowed_) {
      if (away_[k[0] - '0']) continue;
      const std::string now = actual(k);
      if (!a.count(now)) {
        ADD_FAILURE() << k << " holds " << (now == kAbsent ? std::string("nothing") : now) << ", expected "
                      << (expectedOf(k) == kAbsent ? std::string("nothing") : expectedOf(k)) << "\n"
                      << log_;
        a.insert(now);  // told once
      }
    }
  }

  std::mt19937_64 random_;
  std::string keysA_, keysB_;
  harness::TempDir root_;
  int folders_ = 1;
  bool away_[3] = {};
  bool otherKey_ = false;
  uint64_t made_ = 0;
  std::map<std::string, std::string> expected_;
  std::map<std::string, std::set<std::string>> allowed_;
  std::set<std::string> planted_;
  std::string log_;
};

uint64_t fromEnvironment(const char* name, uint64_t otherwise) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : otherwise;
}

TEST(RecoveryModel, EveryFileHoldsWhatTheModelSays) {
  const uint64_t seed = fromEnvironment("NOLK_MODEL_SEED", 80);
  const uint64_t sequences = fromEnvironment("NOLK_MODEL_SEQUENCES", 0);
  harness::TempDir keysA, keysB;
  const std::string keys = fylo2::testing::setKeyFolder(keysA.str());
  const bool realSyncs = fylo2::testing::useRealSyncs(false);  // kills, not power losses, are the subject
  const auto start = std::chrono::steady_clock::now();
  uint64_t run = 0;
  for (; sequences ? run < sequences : std::chrono::steady_clock::now() - start < std::chrono::seconds(50); ++run) {
    SCOPED_TRACE("sequence " + std::to_string(run) + " of seed " + std::to_string(seed));
    fylo2::testing::forgetNotices();
    Sequence s(seed * 1000003 + run, keysA.str(), keysB.str());
    s.run(14);
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("%llu sequences\n", static_cast<unsigned long long>(run));
  fylo2::testing::useRealSyncs(realSyncs);
  fylo2::testing::setKeyFolder(keys);
}

}  // namespace
