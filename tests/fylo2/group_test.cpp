// Files put in place together: a fault at every step of the commit (a failed step, two failed
// steps so that taking the group back fails too, the process killed there, killed and its disk
// then mounted as another device, or the power lost there), with hard links and unnamed
// temporaries and without either, in one folder and across two, while another writer opens a file
// in the folder just before the fault; one file's durability; two writers of one folder; a group
// of more files than are held open.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "disk_model.h"
#include "fylo2.h"
#include "fylo2_testing.h"
#include "harness.h"
#include "stopped_group.h"

namespace {

using fylo2::Replacement;
using fylo2::testing::Step;

// Another writer, in a process of its own that knows none of the test's files: on each request it
// opens a replacement of `intruder.txt` in the folder (which clears what it takes for leftovers)
// and drops it. Made before the files it must not know.
class OtherWriter {
 public:
  explicit OtherWriter(const std::string& folder) {
    int request[2], reply[2];
    if (::pipe(request) != 0 || ::pipe(reply) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(request[1]);
      ::close(reply[0]);
      char c;
      while (::read(request[0], &c, 1) == 1) {
        Replacement r;
        c = r.open(folder + "/intruder.txt") ? 'y' : 'n';
        r.abandon();
        if (::write(reply[1], &c, 1) != 1) break;
      }
      ::_exit(0);
    }
    ::close(request[0]);
    ::close(reply[1]);
    request_ = request[1];
    reply_ = reply[0];
  }
  ~OtherWriter() {
    ::close(request_);
    ::close(reply_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool writes() const {
    char c = 'w';
    return ::write(request_, &c, 1) == 1 && ::read(reply_, &c, 1) == 1 && c == 'y';
  }

 private:
  pid_t pid_ = -1;
  int request_ = -1, reply_ = -1;
};

// The two layouts of a group: all in one folder, or across a folder and its subfolder "b", one of
// them reached through a symbolic link. `path` is under the test's folder; a file with `link`
// is that symbolic link, and the file it names holds the bytes.
struct GroupFile {
  const char* path;
  const char* oldBytes;  // nullptr: the file does not exist before
  const char* newBytes;
  const char* link = nullptr;
};

const std::vector<GroupFile> kOneFolder = {
    {"a.dat", "old data, longer than the new", "new data"},
    {"a.sas", "old sas", "new sas program"},
    {"a.sps", nullptr, "new sps"},
    {"a.cbk", "old codebook", "new codebook"},
};

const std::vector<GroupFile> kTwoFolders = {
    {"a.dat", "old data, longer than the new", "new data"},
    {"b/a.sas", "old sas", "new sas program"},
    {"a.sps", nullptr, "new sps"},
    {"b/a.cbk", nullptr, "new codebook"},
    {"a.log", "old log", "new log", "b/log.txt"},
};

enum class Layout { OneFolder, TwoFolders };

const std::vector<GroupFile>& groupOf(Layout layout) { return layout == Layout::OneFolder ? kOneFolder : kTwoFolders; }

std::vector<std::string> foldersOf(const std::string& root, Layout layout) {
  if (layout == Layout::OneFolder) return {root};
  return {root, root + "/b"};
}

void writeOldGroup(const std::string& root, Layout layout) {
  harness::fs::create_directories(root + "/b");
  for (const GroupFile& g : groupOf(layout)) {
    if (g.link) ::symlink(g.link, (root + "/" + g.path).c_str());
    if (g.oldBytes) harness::writeFile(root + "/" + (g.link ? g.link : g.path), g.oldBytes);
  }
  harness::writeFile(root + "/keep.txt", "unrelated");
}

// "old" or "new" when every file of the group holds all of its old or all of its new bytes (a
// missing file counts as the old state of a file that did not exist), else "mixed".
std::string groupState(const std::string& root, Layout layout) {
  bool allOld = true, allNew = true;
  for (const GroupFile& g : groupOf(layout)) {
    const std::string path = root + "/" + g.path;
    const bool exists = harness::fs::exists(path);
    const std::string bytes = exists ? harness::readFile(path) : std::string();
    allOld = allOld && (g.oldBytes ? exists && bytes == g.oldBytes : !exists);
    allNew = allNew && exists && bytes == g.newBytes;
  }
  if (harness::readFile(root + "/keep.txt") != "unrelated") return "keep.txt changed";
  return allOld ? "old" : allNew ? "new" : "mixed";
}

// Names of ours left anywhere under `root`.
std::vector<std::string> oursLeft(const std::string& root) {
  std::vector<std::string> left;
  for (const auto& e : harness::fs::recursive_directory_iterator(root))
    if (e.path().filename().string().rfind(".nolk~", 0) == 0) left.push_back(e.path().string());
  return left;
}

// How a committing child is stopped at a step: the step fails; it and the next fail (so that
// taking the group back fails too); the process is killed there; killed, and the tree then found
// in its place with other inode numbers (a removable disk mounted again); or the power is lost
// there (only what was synced is kept, as the disk model says).
enum class Fault { Fail, FailTwice, Kill, Remount, PowerLoss };

// What the hook of a committing child does, and at which step.
struct Injection {
  bool counting = false;
  int steps = 0;
  int at = 0;  // 0: never
  Fault fault = Fault::Fail;
  const OtherWriter* other = nullptr;  // writes in the folder just before the fault
  diskmodel::DiskModel* disk = nullptr;
  std::string root, image;
} injection;

// The tree as it is now (everything done so far kept), written under `to`.
void copyTree(const std::string& root, const std::vector<std::string>& folders, const std::string& to) {
  diskmodel::DiskModel now(root, folders);
  now.image(to);
}

[[noreturn]] void stopHere(Layout layout) {
  if (injection.fault == Fault::PowerLoss) injection.disk->image(injection.image);
  if (injection.fault == Fault::Remount) copyTree(injection.root, foldersOf(injection.root, layout), injection.image);
  ::raise(SIGKILL);
  ::_exit(3);
}

Layout childLayout = Layout::OneFolder;

int injectFault(Step step, const char* path) {
  if (!injection.counting) {
    injection.disk->step(step, path);
    return 0;
  }
  ++injection.steps;
  if (injection.steps == injection.at) {
    // Another writer of the folder just before the fault: it must leave the backups alone.
    if (injection.other && !injection.other->writes()) return 0;
    if (injection.fault == Fault::Fail || injection.fault == Fault::FailTwice) return EIO;
    stopHere(childLayout);
  }
  if (injection.at > 0 && injection.steps == injection.at + 1 && injection.fault == Fault::FailTwice) return EIO;
  injection.disk->step(step, path);
  return 0;
}

struct ChildRun {
  bool killed = false;
  bool committed = false;
  int steps = 0;
};

// A child that writes the group and commits it under the injection; parks the first file. With a
// power loss at `at` one past the last step, the disk's image is taken once the commit returned.
ChildRun commitInChild(const std::string& root, const std::string& image, Layout layout, bool links, int at,
                       Fault fault) {
  OtherWriter other(root);
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    fylo2::testing::useLinks(links);
    fylo2::testing::useUnnamedTemporaries(links);
    fylo2::testing::useRealSyncs(false);  // the disk model stands for the disk
    diskmodel::DiskModel disk(root, foldersOf(root, layout));
    childLayout = layout;
    injection = {false, 0, at, fault, &other, &disk, root, image};
    fylo2::testing::setStepHook(injectFault);
    std::vector<std::unique_ptr<Replacement>> files;
    std::vector<Replacement*> all;
    for (const GroupFile& g : groupOf(layout)) {
      files.push_back(std::make_unique<Replacement>());
      if (!files.back()->open(root + "/" + g.path) || !files.back()->write(g.newBytes, std::strlen(g.newBytes)))
        ::_exit(2);
      all.push_back(files.back().get());
    }
    if (!files[0]->park()) ::_exit(2);
    injection.counting = true;
    const bool ok = fylo2::commitAll(all.data(), all.size());
    injection.counting = false;
    const int steps = injection.steps;
    if (fault == Fault::PowerLoss && at == steps + 1) disk.image(image);
    fylo2::testing::setStepHook(nullptr);
    if (::write(pipeFds[1], &steps, sizeof steps) != sizeof steps) ::_exit(2);
    ::_exit(ok ? 0 : 1);
  }
  ::close(pipeFds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ChildRun run;
  run.killed = WIFSIGNALED(status);
  run.committed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!run.killed && ::read(pipeFds[0], &run.steps, sizeof run.steps) != sizeof run.steps) run.steps = -1;
  EXPECT_TRUE(run.killed || (WIFEXITED(status) && WEXITSTATUS(status) <= 1)) << "the child could not begin";
  ::close(pipeFds[0]);
  return run;
}

// The next program that comes to one folder of the group after the stopped writer: a writer in
// the first folder, a writer in the last, or a program that opens a file of the last to read it.
void nextProgram(const std::string& root, Layout layout, int which) {
  const std::vector<std::string> folders = foldersOf(root, layout);
  switch (which % 3) {
    case 0: ASSERT_TRUE(fylo2::replaceFile(folders.front() + "/other.txt", "x", 1)); break;
    case 1: ASSERT_TRUE(fylo2::replaceFile(folders.back() + "/other.txt", "x", 1)); break;
    default: {
      Replacement reader;  // opening a replacement recovers the folder as a reader's open does
      ASSERT_TRUE(reader.open(folders.back() + "/a.sas"));
      reader.abandon();
    }
  }
}

class EveryStep : public ::testing::TestWithParam<std::tuple<Fault, bool, Layout>> {
 protected:
  // The faults are the subject, not the disk: the power losses have their model.
  void SetUp() override { realSyncs_ = fylo2::testing::useRealSyncs(false); }
  void TearDown() override { fylo2::testing::useRealSyncs(realSyncs_); }
  bool realSyncs_ = true;
};

TEST_P(EveryStep, LeavesTheGroupWhollyOldOrWhollyNewAndTheNextProgramLeavesNothingElse) {
  const auto [fault, links, layout] = GetParam();
  int total;
  {
    harness::TempDir dir, image;
    writeOldGroup(dir.str(), layout);
    const ChildRun clean = commitInChild(dir.str(), image.str(), layout, links, 0, fault);
    ASSERT_TRUE(clean.committed);
    ASSERT_GT(clean.steps, 0);
    EXPECT_EQ(groupState(dir.str(), layout), "new");
    total = clean.steps;
  }
  // A power loss is also tried once the commit has returned: what it reported done stays done.
  const int last = fault == Fault::PowerLoss ? total + 1 : total;
  std::string firstNew;
  for (int at = 1; at <= last; ++at) {
    SCOPED_TRACE("fault at step " + std::to_string(at) + " of " + std::to_string(total));
    harness::TempDir dir, image;
    writeOldGroup(dir.str(), layout);
    const ChildRun run = commitInChild(dir.str(), image.str(), layout, links, at, fault);
    const bool stopped = fault == Fault::Kill || fault == Fault::Remount || fault == Fault::PowerLoss;
    EXPECT_EQ(run.killed, stopped && at <= total);
    // A failure is taken back at once, unless taking it back failed too; a reported success is new.
    if (fault == Fault::Fail || run.committed) {
      EXPECT_EQ(groupState(dir.str(), layout), run.committed ? "new" : "old");
    }
    // The disk found again where it was (a remount, or the machine started again after the power
    // loss): the image in the tree's place.
    const std::string root = dir.str(), before = root + " before";
    if (fault == Fault::Remount || fault == Fault::PowerLoss) {
      harness::fs::rename(root, before);
      harness::fs::rename(image.str(), root);
    }
    // The next program in one folder of the group finishes what the stopped writer left, in
    // every folder of the group.
    nextProgram(root, layout, at);
    const std::string state = groupState(root, layout);
    if (fault == Fault::Fail || fault == Fault::FailTwice) {
      EXPECT_EQ(state, run.committed ? "new" : "old");
    } else {
      EXPECT_TRUE(state == "old" || state == "new") << state;
      // Once a stop left the group new, every later stop does too.
      if (state == "new" && firstNew.empty()) firstNew = std::to_string(at);
      if (state == "old") {
        EXPECT_TRUE(firstNew.empty()) << "old again after a stop at step " << firstNew << " left it new";
      }
      if (at > total) {
        EXPECT_EQ(state, "new") << "a commit that returned is lost by a power loss";
      }
    }
    // Writers in every folder leave the group as it is and nothing of ours behind.
    for (const std::string& folder : foldersOf(root, layout))
      ASSERT_TRUE(fylo2::replaceFile(folder + "/other.txt", "y", 1));
    EXPECT_EQ(groupState(root, layout), state);
    EXPECT_EQ(oursLeft(root), std::vector<std::string>{});
    harness::fs::remove_all(before);
  }
}

std::string caseName(const ::testing::TestParamInfo<EveryStep::ParamType>& info) {
  static const char* const kFault[] = {"Fail", "FailTwice", "Kill", "Remount", "PowerLoss"};
  return std::string(kFault[int(std::get<0>(info.param))]) + (std::get<1>(info.param) ? "_links" : "_noLinks") +
         (std::get<2>(info.param) == Layout::OneFolder ? "_oneFolder" : "_twoFolders");
}

INSTANTIATE_TEST_SUITE_P(Faults, EveryStep,
                         ::testing::Combine(::testing::Values(Fault::Fail, Fault::FailTwice, Fault::Kill,
                                                              Fault::Remount, Fault::PowerLoss),
                                            ::testing::Bool(),
                                            ::testing::Values(Layout::OneFolder, Layout::TwoFolders)),
                         caseName);

// Removing the journals failing from the second removal on (a folder's journal gone, the next
// one's still there): the call's answer and the files agree, and stay so after the next writer.
int failRemovalsAfterTheFirst(Step step, const char*) {
  static int removals = 0;
  return step == Step::Finish && ++removals > 1 ? EIO : 0;
}

TEST(TwoFolders, AJournalThatCannotBeRemovedLeavesTheGroupAsTheCallSays) {
  harness::TempDir dir;
  writeOldGroup(dir.str(), Layout::TwoFolders);
  std::vector<std::unique_ptr<Replacement>> files;
  std::vector<Replacement*> all;
  for (const GroupFile& g : kTwoFolders) {
    files.push_back(std::make_unique<Replacement>());
    ASSERT_TRUE(files.back()->open(dir.file(g.path)));
    ASSERT_TRUE(files.back()->write(g.newBytes, std::strlen(g.newBytes)));
    all.push_back(files.back().get());
  }
  fylo2::testing::setStepHook(failRemovalsAfterTheFirst);
  const bool ok = fylo2::commitAll(all.data(), all.size());
  fylo2::testing::setStepHook(nullptr);
  const std::string expected = ok ? "new" : "old";
  EXPECT_EQ(groupState(dir.str(), Layout::TwoFolders), expected);
  ASSERT_TRUE(fylo2::replaceFile(dir.file("b/other.txt"), "x", 1));
  EXPECT_EQ(groupState(dir.str(), Layout::TwoFolders), expected);
  ASSERT_TRUE(fylo2::replaceFile(dir.file("other.txt"), "x", 1));
  EXPECT_EQ(groupState(dir.str(), Layout::TwoFolders), expected);
  EXPECT_EQ(oursLeft(dir.str()), std::vector<std::string>{});
}

// One file alone: once its commit returned, a power loss keeps the new file.
TEST(OneFile, IsDurableOnceItsCommitReturned) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    harness::TempDir dir, image;
    harness::writeFile(dir.file("one.txt"), "old");
    const pid_t pid = ::fork();
    if (pid == 0) {
      fylo2::testing::useUnnamedTemporaries(unnamed);
      fylo2::testing::useRealSyncs(false);
      diskmodel::DiskModel disk(dir.str(), {dir.str()});
      static diskmodel::DiskModel* model;
      model = &disk;
      fylo2::testing::setStepHook([](Step step, const char* path) {
        model->step(step, path);
        return 0;
      });
      if (!fylo2::replaceFile(dir.file("one.txt"), "new", 3)) ::_exit(1);
      disk.image(image.str());
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(harness::readFile(image.file("one.txt")), "new");
  }
}

// ---------------------------------------------------------------------------------------------
// A later group over files an older journal names while it waits for its home

// A group (home "h", files in "h" and "m") stopped half way, its home then out of reach; a later
// group in "m" that writes two of its files, and one of its own, is killed at each step of its
// commit. The next program in "m" leaves the later group wholly old or wholly new; once "h" is
// back, the older group is taken back without touching what the later one wrote.
int killAt = 0, stepsSeen = 0;
int killAtStep(Step, const char*) {
  if (++stepsSeen == killAt) ::raise(SIGKILL);
  return 0;
}

// The later group killed at every step; its next program runs while the waiting journal's home is
// still away (the later journal settled first), or once it is back (both found together).
TEST(LaterGroup, OverAWaitingJournalIsWholeAtEveryStep) {
  for (bool homeBackFirst : {false, true}) {
    int total = -1;
    for (int at = 0; total < 0 || at <= total; ++at) {
      SCOPED_TRACE("killed at step " + std::to_string(at) + " of " + std::to_string(total) +
                   (homeBackFirst ? ", the home back first" : ""));
      harness::TempDir dir;
      const std::string root = dir.str(), h = root + "/h", m = root + "/m";
      harness::fs::create_directories(h);
      harness::fs::create_directories(m);
      harness::writeFile(h + "/y.dat", "old y");
      harness::writeFile(m + "/y.sas", "old sas");
      harness::writeFile(m + "/y.cbk", "old cbk");
      ASSERT_TRUE(harness::stoppedGroup(
          {{h + "/y.dat", "new y"}, {m + "/y.sas", "g1 sas"}, {m + "/1.ivn", "labels"}, {m + "/y.cbk", "g1 cbk"}}, 3));
      harness::fs::rename(h, root + "/away");
      int pipeFds[2];
      ASSERT_EQ(::pipe(pipeFds), 0);
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(pipeFds[0]);
        fylo2::setNoticeHandler([](const std::string&) {});
        const std::pair<const char*, const char*> later[] = {
            {"y.sas", "g2 sas"}, {"1.ivn", "labels"}, {"2.ivn", "g2 labels"}};
        std::vector<std::unique_ptr<Replacement>> files;
        std::vector<Replacement*> all;
        for (const auto& [name, bytes] : later) {
          files.push_back(std::make_unique<Replacement>());
          if (!files.back()->open(m + "/" + name) || !files.back()->write(bytes, std::strlen(bytes))) ::_exit(2);
          all.push_back(files.back().get());
        }
        killAt = at;
        fylo2::testing::setStepHook(killAtStep);
        const bool ok = fylo2::commitAll(all.data(), all.size());
        if (::write(pipeFds[1], &stepsSeen, sizeof stepsSeen) != sizeof stepsSeen) ::_exit(2);
        ::_exit(ok ? 0 : 1);
      }
      ::close(pipeFds[1]);
      int status = 0, steps = -1;
      ::waitpid(pid, &status, 0);
      if (at == 0) {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_EQ(::read(pipeFds[0], &steps, sizeof steps), ssize_t(sizeof steps));
        total = steps;
      } else {
        EXPECT_TRUE(WIFSIGNALED(status));
      }
      ::close(pipeFds[0]);
      const fylo2::NoticeHandler quiet = fylo2::setNoticeHandler([](const std::string&) {});
      bool isNew = false;
      if (!homeBackFirst) {
        ASSERT_TRUE(fylo2::replaceFile(m + "/other.txt", "x", 1));
        isNew = harness::readFile(m + "/y.sas") == "g2 sas" && harness::readFile(m + "/1.ivn") == "labels" &&
                harness::fs::exists(m + "/2.ivn") && harness::readFile(m + "/2.ivn") == "g2 labels";
        const bool isOld = harness::readFile(m + "/y.sas") == "g1 sas" &&
                           harness::readFile(m + "/1.ivn") == "labels" && !harness::fs::exists(m + "/2.ivn");
        EXPECT_TRUE(isNew || isOld) << "the later group is part old, part new";
      }
      harness::fs::rename(root + "/away", h);
      ASSERT_TRUE(fylo2::replaceFile(m + "/other.txt", "y", 1));
      fylo2::setNoticeHandler(quiet);
      if (homeBackFirst) isNew = harness::readFile(m + "/y.sas") == "g2 sas";
      if (at == 0) {
        EXPECT_TRUE(isNew);
      }
      EXPECT_EQ(harness::readFile(h + "/y.dat"), "old y");
      EXPECT_EQ(harness::readFile(m + "/y.cbk"), "old cbk");
      if (isNew) {
        EXPECT_EQ(harness::readFile(m + "/y.sas"), "g2 sas");
        EXPECT_EQ(harness::readFile(m + "/1.ivn"), "labels");
        EXPECT_EQ(harness::readFile(m + "/2.ivn"), "g2 labels");
      } else {
        EXPECT_EQ(harness::readFile(m + "/y.sas"), "old sas");
        EXPECT_FALSE(harness::fs::exists(m + "/1.ivn"));
        EXPECT_FALSE(harness::fs::exists(m + "/2.ivn"));
      }
      EXPECT_EQ(oursLeft(root), std::vector<std::string>{});
    }
  }
}

// Another program that opens a file of the folder at any step of a group (clearing what it takes
// for leftovers) never stops the group.
const OtherWriter* intruder = nullptr;
int intruderAt = 0, intruderSteps = 0;
int intrudeAtStep(Step, const char*) {
  if (++intruderSteps == intruderAt && !intruder->writes()) return EIO;
  return 0;
}

TEST(OtherProgram, OpeningAFileOfTheFolderAtAnyStepNeverStopsAGroup) {
  for (Layout layout : {Layout::OneFolder, Layout::TwoFolders}) {
    for (std::size_t folder = 0; folder < foldersOf("", layout).size(); ++folder) {
      int total = -1;
      for (int at = 0; total < 0 || at <= total; ++at) {
        SCOPED_TRACE("at step " + std::to_string(at) + " of " + std::to_string(total) + " in folder " +
                     std::to_string(folder) + (layout == Layout::OneFolder ? " of one" : " of two"));
        harness::TempDir dir;
        const std::string root = dir.str();
        writeOldGroup(root, layout);
        OtherWriter other(foldersOf(root, layout)[folder]);
        std::vector<std::unique_ptr<Replacement>> files;
        std::vector<Replacement*> all;
        for (const GroupFile& g : groupOf(layout)) {
          files.push_back(std::make_unique<Replacement>());
          ASSERT_TRUE(files.back()->open(root + "/" + g.path));
          ASSERT_TRUE(files.back()->write(g.newBytes, std::strlen(g.newBytes)));
          all.push_back(files.back().get());
        }
        intruder = &other;
        intruderAt = at;
        intruderSteps = 0;
        const fylo2::testing::StepHook before = fylo2::testing::setStepHook(intrudeAtStep);
        Replacement* failed = nullptr;
        const bool ok = fylo2::commitAll(all.data(), all.size(), &failed);
        fylo2::testing::setStepHook(before);
        if (at == 0) total = intruderSteps;
        EXPECT_TRUE(ok) << (failed ? fylo2::failureCause(*failed) : std::string());
        EXPECT_EQ(groupState(root, layout), "new");
        EXPECT_EQ(oursLeft(root), std::vector<std::string>{});
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Two writers of one folder, and groups larger than the files a writer keeps open

// Writer 0 renames every 20 ms; writer 1 begins 50 ms late and then renames every 5 ms, so that
// without a lock each of them would be the last to rename some of the files.
int writer = 0;
int paceRenames(Step step, const char*) {
  static int renames = 0;
  if (step == Step::Rename) ::usleep(writer == 0 ? 20000 : renames++ == 0 ? 50000 : 5000);
  return 0;
}

TEST(TwoWriters, NeverMixTheirGroups) {
  harness::TempDir dir;
  const char* names[] = {"t.dat", "t.sas", "t.sps", "t.cbk"};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
      writers[w] = ::fork();
      if (writers[w] == 0) {
        ::close(start[1]);
        char go;
        if (::read(start[0], &go, 1) != 0) ::_exit(2);
        writer = w;
        fylo2::testing::setStepHook(paceRenames);
        Replacement files[4];
        Replacement* all[4];
        for (int k = 0; k < 4; ++k) {
          const std::string bytes = "writer " + std::to_string(w);
          if (!files[k].open(dir.file(names[k])) || !files[k].write(bytes.data(), bytes.size())) ::_exit(2);
          all[k] = &files[k];
        }
        ::_exit(fylo2::commitAll(all, 4) ? 0 : 1);
      }
    }
    ::close(start[0]);
    ::close(start[1]);  // both begin together
    for (pid_t pid : writers) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string first = harness::readFile(dir.file(names[0]));
    for (const char* n : names) EXPECT_EQ(harness::readFile(dir.file(n)), first) << n;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"t.cbk", "t.dat", "t.sas", "t.sps"}));
  }
}

TEST(ManyFiles, ParkedFilesSurviveAnotherWriterAndAllArePutInPlace) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    const bool before = fylo2::testing::useUnnamedTemporaries(unnamed);
    harness::TempDir dir;
    OtherWriter other(dir.str());
    constexpr int kFiles = 77;
    std::vector<std::unique_ptr<Replacement>> files;
    std::vector<Replacement*> all;
    for (int k = 0; k < kFiles; ++k) {
      const std::string name = dir.file("F" + std::to_string(k) + ".ivn");
      if (k % 2) harness::writeFile(name, "old");
      files.push_back(std::make_unique<Replacement>());
      ASSERT_TRUE(files.back()->open(name));
      ASSERT_TRUE(files.back()->write("new", 3));
      ASSERT_TRUE(files.back()->park());
      all.push_back(files.back().get());
    }
    // Another writer of the folder while every file waits closed.
    ASSERT_TRUE(other.writes());
    ASSERT_TRUE(fylo2::commitAll(all.data(), all.size()));
    for (int k = 0; k < kFiles; ++k) EXPECT_EQ(harness::readFile(dir.file("F" + std::to_string(k) + ".ivn")), "new");
    EXPECT_EQ(dir.names().size(), std::size_t(kFiles));
    fylo2::testing::useUnnamedTemporaries(before);
  }
}

}  // namespace
