// What recovery of a stopped group may put back, and what writers and readers tell the user: a
// journal damaged in every way tried keeps the old files; a file changed since the stop is the
// user's; a folder shared by two users; a file system without locks; waits for another program,
// and the causes of failures.
#include <fcntl.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fylo2.h"
#include "fylo2_testing.h"
#include "harness.h"
#include "stopped_group.h"

namespace {

using fylo2::Replacement;
using fylo2::testing::Step;

struct Target {
  std::string name;
  std::string oldBytes;  // empty: the file does not exist before
  std::string newBytes;
};

// The notices given while the object lives.
class Notices {
 public:
  Notices() : previous_(fylo2::setNoticeHandler(record)) { all().clear(); }
  ~Notices() { fylo2::setNoticeHandler(previous_); }
  static std::vector<std::string>& all() {
    static std::vector<std::string> texts;
    return texts;
  }
  std::string joined() const {
    std::string out;
    for (const std::string& t : all()) out += t + "\n";
    return out;
  }

 private:
  static void record(const std::string& text) { all().push_back(text); }
  fylo2::NoticeHandler previous_;
};

// Runs `body` in a child process and returns its exit status (-signal when a signal ended it).
int inChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

// A writer that puts `targets` in `folder` together and is killed after `renames` of its renames.
void killedGroup(const std::string& folder, const std::vector<Target>& targets, int renames, bool links = true) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const Target& t : targets) {
    if (!t.oldBytes.empty()) harness::writeFile(folder + "/" + t.name, t.oldBytes);
    files.emplace_back(folder + "/" + t.name, t.newBytes);
  }
  ASSERT_TRUE(harness::stoppedGroup(files, renames, links));
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : harness::fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every file of `folder` whose bytes are `bytes`.
std::vector<std::string> holding(const std::string& folder, const std::string& bytes) {
  std::vector<std::string> out;
  for (const std::string& n : namesIn(folder))
    if (harness::fs::is_regular_file(folder + "/" + n) && harness::readFile(folder + "/" + n) == bytes) out.push_back(n);
  return out;
}

// ---------------------------------------------------------------------------------------------
// A journal that cannot be read

const std::vector<Target> kExport = {
    {"hh.dat", "old data", "new data, longer than the old"},
    {"hh.sas", "old sas", "new sas"},
    {"hh.sps", "old sps", "new sps"},
    {"hh.cbk", "old codebook", "new codebook"},
    {"hh.ivn", "", "new labels"},
};

TEST(DamagedJournal, KeepsTheOldFilesAndSaysWhichToCheck) {
  struct Damage {
    const char* what;
    void (*apply)(std::string& journal);
  };
  const Damage damages[] = {
      {"cut in half", [](std::string& j) { j.resize(j.size() / 2); }},
      {"its last byte cut", [](std::string& j) { j.pop_back(); }},
      {"a name byte flipped", [](std::string& j) { j[j.find("hh.") + 1] ^= 1; }},
      {"its checksum flipped", [](std::string& j) { j[j.size() - 2] ^= 1; }},
      {"emptied", [](std::string& j) { j.clear(); }},
      {"zeroed", [](std::string& j) { j.assign(j.size(), '\0'); }},
      {"a byte appended", [](std::string& j) { j += "x"; }},
      {"line feeds made CR LF", [](std::string& j) {
         std::string out;
         for (char c : j) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
         j = out;
       }},
      {"longer than a journal may be", nullptr},
  };
  for (bool links : {true, false}) {
    for (const Damage& d : damages) {
      SCOPED_TRACE(std::string(d.what) + (links ? ", links" : ", copies"));
      harness::TempDir dir;
      killedGroup(dir.str(), kExport, 3, links);
      const std::string journal = dir.file(".nolk~journal");
      ASSERT_TRUE(harness::fs::exists(journal));
      off_t cap = 0;
      if (d.apply) {
        std::string text = harness::readFile(journal);
        d.apply(text);
        harness::writeFile(journal, text);
      } else {
        cap = fylo2::testing::setJournalCap(64);
      }
      Notices notices;
      EXPECT_TRUE(fylo2::replaceFile(dir.file("other.txt"), "x", 1));
      if (cap) fylo2::testing::setJournalCap(cap);
      // Every old file's bytes are still in the folder, and the notice names where.
      for (const Target& t : kExport) {
        if (t.oldBytes.empty()) continue;
        const std::vector<std::string> copies = holding(dir.str(), t.oldBytes);
        ASSERT_FALSE(copies.empty()) << "the old bytes of " << t.name << " are lost";
        if (copies.front() != t.name) {
          EXPECT_NE(notices.joined().find(copies.front()), std::string::npos) << notices.joined();
        }
      }
      ASSERT_EQ(Notices::all().size(), 1u);
      EXPECT_NE(notices.joined().find(dir.str()), std::string::npos) << notices.joined();
      // Where the names can still be read, the notice names the files to check.
      if (std::string(d.what) == "its checksum flipped") {
        for (const char* name : {"hh.dat", "hh.sas", "hh.sps"})
          EXPECT_NE(notices.joined().find(name), std::string::npos) << notices.joined();
      }
      // Later writers neither repeat the notice nor remove what was kept.
      const std::vector<std::string> kept = namesIn(dir.str());
      Notices later;
      EXPECT_TRUE(fylo2::replaceFile(dir.file("other.txt"), "y", 1));
      EXPECT_EQ(Notices::all().size(), 0u) << later.joined();
      EXPECT_EQ(namesIn(dir.str()), kept);
    }
  }
}

TEST(DamagedJournal, AGroupWhoseJournalWouldPassTheLimitIsRefusedBeforeItBegins) {
  harness::TempDir dir;
  harness::writeFile(dir.file("a.sas"), "old");
  const off_t cap = fylo2::testing::setJournalCap(100);
  Replacement files[3];
  Replacement* all[3];
  const char* names[] = {"a.sas", "a.sps", "a-file-with-a-name-long-enough-to-pass-the-limit.dat"};
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(files[k].open(dir.file(names[k])));
    ASSERT_TRUE(files[k].write("new", 3));
    all[k] = &files[k];
  }
  Replacement* failed = nullptr;
  EXPECT_FALSE(fylo2::commitAll(all, 3, &failed));
  fylo2::testing::setJournalCap(cap);
  ASSERT_NE(failed, nullptr);
  EXPECT_NE(fylo2::failureCause(*failed).find("too many"), std::string::npos) << fylo2::failureCause(*failed);
  EXPECT_EQ(harness::readFile(dir.file("a.sas")), "old");
  EXPECT_EQ(namesIn(dir.str()), std::vector<std::string>{"a.sas"});
}

// ---------------------------------------------------------------------------------------------
// The user's work after the stop

TEST(StoppedGroup, PutsBackOnlyWhatIsStillTheGroupsAndKeepsTheUsersLaterWork) {
  const std::vector<Target> group = {
      {"hh.ivn", "old labels", "new labels"},  // renamed, then left alone: put back
      {"hh.sas", "old sas", "new sas"},        // renamed, then edited in place
      {"hh.sps", "old sps", "new sps"},        // renamed, then saved by an editor (temporary + rename)
      {"hh.cbk", "old codebook", "new codebook"},  // renamed, then a file copied over it
      {"hh.new", "", "new target"},            // made by the group, then edited in place
      {"hh.dat", "old data", "new data"},      // never renamed
  };
  for (bool links : {true, false}) {
    SCOPED_TRACE(links ? "links" : "copies");
    harness::TempDir dir;
    killedGroup(dir.str(), group, 5, links);
    ASSERT_EQ(harness::readFile(dir.file("hh.new")), "new target");
    {
      std::FILE* f = std::fopen(dir.file("hh.sas").c_str(), "ab");
      std::fputs(" edited", f);
      std::fclose(f);
    }
    harness::writeFile(dir.file("hh.sps.tmp"), "saved by an editor");
    ASSERT_EQ(::rename(dir.file("hh.sps.tmp").c_str(), dir.file("hh.sps").c_str()), 0);
    harness::writeFile(dir.file("hh.cbk"), "copied over");
    harness::writeFile(dir.file("hh.new"), "edited in place");
    Notices notices;
    ASSERT_TRUE(fylo2::replaceFile(dir.file("other.txt"), "x", 1));
    EXPECT_EQ(harness::readFile(dir.file("hh.ivn")), "old labels");
    EXPECT_EQ(harness::readFile(dir.file("hh.sas")), "new sas edited");
    EXPECT_EQ(harness::readFile(dir.file("hh.sps")), "saved by an editor");
    EXPECT_EQ(harness::readFile(dir.file("hh.cbk")), "copied over");
    EXPECT_EQ(harness::readFile(dir.file("hh.new")), "edited in place");
    EXPECT_EQ(harness::readFile(dir.file("hh.dat")), "old data");
    // The user is told which files were not put back.
    ASSERT_EQ(Notices::all().size(), 1u);
    for (const char* name : {"hh.sas", "hh.sps", "hh.cbk", "hh.new"})
      EXPECT_NE(notices.joined().find(name), std::string::npos) << name << ": " << notices.joined();
    EXPECT_EQ(notices.joined().find("hh.ivn"), std::string::npos) << notices.joined();
    EXPECT_EQ(namesIn(dir.str()), (std::vector<std::string>{"hh.cbk", "hh.dat", "hh.ivn", "hh.new", "hh.sas",
                                                            "hh.sps", "other.txt"}));
  }
}

// ---------------------------------------------------------------------------------------------
// A folder that two users share

constexpr uid_t kUserA = 1001, kUserB = 1002;

// The process acts as `user` (as far as files go) from here on.
void actAs(uid_t user) {
  ::setfsgid(user);
  ::setfsuid(user);
}

int pipeByte(int fd) {
  char c;
  return ::read(fd, &c, 1) == 1 ? c : -1;
}

int waitBegins = -1;  // a pipe to tell the parent that user B waits
bool signalWait(fylo2::Wait phase, const std::string&) {
  if (phase == fylo2::Wait::Begins && ::write(waitBegins, "w", 1) != 1) return false;
  return true;
}

// A folder every user may write in.
class SharedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "two users need the super-user to act as them";
    harness::fs::create_directory(folder);
    ::chmod(folder.c_str(), 0777);
  }
  harness::TempDir dir;
  const std::string folder = dir.file("shared");
};

TEST_F(SharedFolder, AnotherUserPutsBackAStoppedGroupAndWaitsForOneAtWork) {
  const std::vector<Target> group = {{"b.dat", "", "new data"}, {"b.cbk", "", "new codebook"}, {"b.sas", "", "new sas"}};

  // User A's export is killed half way; user B then writes in the folder and puts A's group back.
  {
    const int status = inChild([&] {
      actAs(kUserA);
      ::umask(022);
      killedGroup(folder, group, 2);
      return ::testing::Test::HasFailure() ? 1 : 0;
    });
    ASSERT_EQ(status, 0);
    const int written = inChild([&] {
      actAs(kUserB);
      return fylo2::replaceFile(folder + "/mine.txt", "B", 1) ? 0 : 1;
    });
    EXPECT_EQ(written, 0);
    for (const Target& t : group) EXPECT_FALSE(harness::fs::exists(folder + "/" + t.name)) << t.name;
  }

  // While user A's commit runs, user B's writer waits for it instead of failing.
  {
    const std::string folder = dir.file("shared2");
    harness::fs::create_directory(folder);
    ::chmod(folder.c_str(), 0777);  // a folder of its own: what user A left above plays no part
    harness::HeldFolder a(folder, [] { actAs(kUserA); });
    ASSERT_TRUE(a.held);  // A is between its renames, holding the folder
    int waits[2];
    ASSERT_EQ(::pipe(waits), 0);
    const pid_t b = ::fork();
    if (b == 0) {
      actAs(kUserB);
      fylo2::testing::setWaitMoment(0);
      waitBegins = waits[1];
      fylo2::setWaitHandler(signalWait);
      ::_exit(fylo2::replaceFile(folder + "/b.sas", "B", 1) ? 0 : 1);
    }
    ::close(waits[1]);
    EXPECT_EQ(pipeByte(waits[0]), 'w');  // B waits ...
    EXPECT_EQ(a.release(), 0);            // ... until A is done
    int statusB = 0;
    ::waitpid(b, &statusB, 0);
    EXPECT_TRUE(WIFEXITED(statusB) && WEXITSTATUS(statusB) == 0);
    EXPECT_EQ(harness::readFile(folder + "/held.dat"), "held");
    EXPECT_EQ(harness::readFile(folder + "/b.sas"), "B");
    ::close(waits[0]);
  }
}

TEST_F(SharedFolder, AJournalOfAnotherUserThatCannotBeReadIsNamedInTheFailure) {
  const int made = inChild([&] {
    actAs(kUserA);
    killedGroup(folder, {{"b.dat", "old", "new"}, {"b.sas", "old", "new"}}, 1);
    // As a journal made private: only its user can read it.
    return ::chmod((folder + "/.nolk~journal").c_str(), 0600) == 0 && !::testing::Test::HasFailure() ? 0 : 1;
  });
  ASSERT_EQ(made, 0);
  int cause[2];
  ASSERT_EQ(::pipe(cause), 0);
  const int written = inChild([&] {
    actAs(kUserB);
    Replacement files[2];
    Replacement* all[2] = {&files[0], &files[1]};
    if (!files[0].open(folder + "/c.dat") || !files[1].open(folder + "/c.sas")) return 2;
    Replacement* failed = nullptr;
    if (fylo2::commitAll(all, 2, &failed)) return 0;
    const std::string text = fylo2::failureCause(*failed);
    return ::write(cause[1], text.data(), text.size()) == ssize_t(text.size()) ? 1 : 2;
  });
  ::close(cause[1]);
  EXPECT_EQ(written, 1);
  char text[1024] = {};
  EXPECT_GT(::read(cause[0], text, sizeof text - 1), 0);
  ::close(cause[0]);
  EXPECT_NE(std::string(text).find(folder + "/.nolk~journal"), std::string::npos) << text;
  EXPECT_NE(std::string(text).find("another user"), std::string::npos) << text;
}

// ---------------------------------------------------------------------------------------------
// A file system without locks

TEST(NoLocks, AGroupIsNeverPutInPlaceAsIfTheFolderWereLocked) {
  harness::TempDir dir;
  harness::writeFile(dir.file("held.dat"), "old");
  harness::writeFile(dir.file("held.sas"), "old");
  // A writer where nothing locks, and, when it gets between its renames, another program that
  // opens a file in the folder then.
  harness::HeldFolder writer(dir.str(), [] { fylo2::testing::useLocks(false); }, true);
  if (writer.held) {
    EXPECT_EQ(inChild([&] {
                fylo2::testing::useLocks(false);
                Replacement other;
                return other.open(dir.file("other.txt")) ? 0 : 1;
              }),
              0);
  }
  const int status = writer.release();
  const std::string dat = harness::readFile(dir.file("held.dat")), sas = harness::readFile(dir.file("held.sas"));
  if (status == 0) {
    EXPECT_TRUE(dat == "held" && sas == "held") << "reported done, but not all new";
  } else {
    EXPECT_EQ(status, ENOLCK);
    EXPECT_TRUE(dat == "old" && sas == "old") << "reported failed, but not all old";
  }
}

TEST(NoLocks, AGroupIsRefusedWithItsCauseAndOneFileIsStillReplaced) {
  harness::TempDir dir;
  const bool before = fylo2::testing::useLocks(false);
  Replacement files[2];
  Replacement* all[2] = {&files[0], &files[1]};
  ASSERT_TRUE(files[0].open(dir.file("g.dat")));
  ASSERT_TRUE(files[1].open(dir.file("g.sas")));
  Replacement* failed = nullptr;
  EXPECT_FALSE(fylo2::commitAll(all, 2, &failed));
  ASSERT_NE(failed, nullptr);
  const std::string cause = fylo2::failureCause(*failed);
  EXPECT_NE(cause.find(dir.str()), std::string::npos) << cause;
  EXPECT_NE(cause.find("lock"), std::string::npos) << cause;
  // One file alone needs no journal: its rename is whole by itself.
  EXPECT_TRUE(fylo2::replaceFile(dir.file("one.txt"), "one", 3));
  fylo2::testing::useLocks(before);
  EXPECT_EQ(namesIn(dir.str()), std::vector<std::string>{"one.txt"});
}

// ---------------------------------------------------------------------------------------------
// Waits and failures, told

std::vector<std::string> waitTexts;
int goesBeforeStop = 0;
harness::HeldFolder* releasedWhenTheWaitBegins = nullptr;
bool recordWait(fylo2::Wait phase, const std::string& text) {
  waitTexts.push_back(phase == fylo2::Wait::Begins ? "begins: " + text : phase == fylo2::Wait::Goes ? "goes" : "ends");
  if (phase == fylo2::Wait::Begins && releasedWhenTheWaitBegins) {
    EXPECT_EQ(releasedWhenTheWaitBegins->release(), 0);
  }
  return phase != fylo2::Wait::Goes || --goesBeforeStop > 0;
}

TEST(Waiting, SaysWhatItWaitsForAndCanBeStopped) {
  harness::TempDir dir;
  harness::writeFile(dir.file("w.txt"), "old");
  auto holder = std::make_unique<harness::HeldFolder>(dir.str());
  ASSERT_TRUE(holder->held);
  const int moment = fylo2::testing::setWaitMoment(0);
  const fylo2::WaitHandler previous = fylo2::setWaitHandler(recordWait);
  // Stopped by the user while it waits: nothing changes, and the failure says why.
  goesBeforeStop = 2;
  Replacement r;
  ASSERT_TRUE(r.open(dir.file("w.txt")));
  ASSERT_TRUE(r.write("new", 3));
  EXPECT_FALSE(r.commit());
  EXPECT_EQ(r.error(), ECANCELED);
  EXPECT_EQ(harness::readFile(dir.file("w.txt")), "old");
  ASSERT_GE(waitTexts.size(), 3u);
  EXPECT_EQ(waitTexts.front(), "begins: Waiting for another program that is writing in the folder " + dir.str() + ".");
  EXPECT_EQ(waitTexts.back(), "ends");
  EXPECT_NE(fylo2::failureCause(r).find("another program"), std::string::npos) << fylo2::failureCause(r);
  // Waiting on, it goes on once the other program is done.
  waitTexts.clear();
  goesBeforeStop = 1 << 30;
  releasedWhenTheWaitBegins = holder.get();
  EXPECT_TRUE(fylo2::replaceFile(dir.file("w.txt"), "new", 3));
  releasedWhenTheWaitBegins = nullptr;
  EXPECT_EQ(harness::readFile(dir.file("w.txt")), "new");
  EXPECT_EQ(waitTexts.back(), "ends");
  EXPECT_EQ(harness::readFile(dir.file("held.dat")), "held");
  fylo2::setWaitHandler(previous);
  fylo2::testing::setWaitMoment(moment);
}

// A rename that fails half way, with taking the group back failing too (a failed rename, a folder
// made read-only half way): the cause, and that the next write there puts the files back.
int failSecondRenameAndTheTakingBack(Step step, const char*) {
  static int renames = 0;
  if (step == Step::Rename && ++renames >= 2) return EACCES;
  return 0;
}

TEST(Failure, SaysItsCauseAndWhenTheNextWritePutsTheFilesBack) {
  harness::TempDir dir;
  const std::vector<Target> group = {{"f.dat", "old data", "new data"}, {"f.sas", "old sas", "new sas"},
                                     {"f.sps", "old sps", "new sps"}};
  for (const Target& t : group) harness::writeFile(dir.file(t.name), t.oldBytes);
  Replacement files[3];
  Replacement* all[3];
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(files[k].open(dir.file(group[size_t(k)].name)));
    ASSERT_TRUE(files[k].write(group[size_t(k)].newBytes.data(), group[size_t(k)].newBytes.size()));
    all[k] = &files[k];
  }
  fylo2::testing::setStepHook(failSecondRenameAndTheTakingBack);
  Replacement* failed = nullptr;
  EXPECT_FALSE(fylo2::commitAll(all, 3, &failed));
  fylo2::testing::setStepHook(nullptr);
  ASSERT_EQ(failed, &files[1]);
  EXPECT_EQ(fylo2::failureCause(*failed),
            std::string("Permission denied. Files already replaced in ") + dir.str() +
                " could not be put back yet; they will be at the next write there.");
  ASSERT_TRUE(fylo2::replaceFile(dir.file("other.txt"), "x", 1));
  for (const Target& t : group) EXPECT_EQ(harness::readFile(dir.file(t.name)), t.oldBytes) << t.name;
  // A failure whose group was taken back says only its cause.
  harness::FileSizeLimit limit(4096);
  Replacement big;
  ASSERT_TRUE(big.open(dir.file("f.dat")));
  const std::string bytes(8192, 'x');
  EXPECT_FALSE(big.write(bytes.data(), bytes.size()));
  EXPECT_FALSE(big.commit());
  EXPECT_EQ(fylo2::failureCause(big), std::string(std::strerror(EFBIG)) + ".");
}

}  // namespace
