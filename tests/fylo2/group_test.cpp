// Files put in place together: a fault at every step of the commit (a failed step, two failed
// steps so that taking the group back fails too, or the process killed there), with hard links and
// unnamed temporaries and without either, while another writer opens a file in the folder just
// before the fault; a journal left by a stopped writer, whole or damaged; two writers of one folder; a
// group of more files than are held open.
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

#include "fylo2.h"
#include "fylo2_testing.h"
#include "harness.h"

namespace {

using fylo2::Replacement;
using fylo2::testing::Step;

enum class Fault { Fail, FailTwice, Kill };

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

// What the hook of a committing child does, and at which step.
struct Injection {
  int steps = 0;
  int at = 0;  // 0: never
  Fault fault = Fault::Fail;
  const OtherWriter* other = nullptr;  // writes in the folder just before the fault
} injection;

int injectFault(Step, const char*) {
  ++injection.steps;
  if (injection.steps == injection.at) {
    // Another writer of the folder just before the fault: it must leave the backups alone.
    if (injection.other && !injection.other->writes()) return 0;
    if (injection.fault == Fault::Kill) ::raise(SIGKILL);
    return EIO;
  }
  if (injection.at > 0 && injection.steps == injection.at + 1 && injection.fault == Fault::FailTwice) return EIO;
  return 0;
}

struct GroupFile {
  const char* name;
  const char* oldBytes;  // nullptr: the file does not exist before
  const char* newBytes;
};

const GroupFile kGroup[] = {
    {"a.dat", "old data, longer than the new", "new data"},
    {"a.sas", "old sas", "new sas program"},
    {"a.sps", nullptr, "new sps"},
    {"a.cbk", "old codebook", "new codebook"},
};

struct ChildRun {
  bool killed = false;
  bool committed = false;
  int steps = 0;
};

// A child that writes the group and commits it under the injection; parks the first file.
ChildRun commitInChild(const std::string& folder, bool links, int at, Fault fault) {
  OtherWriter other(folder);
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    fylo2::testing::useLinks(links);
    fylo2::testing::useUnnamedTemporaries(links);
    std::vector<std::unique_ptr<Replacement>> files;
    std::vector<Replacement*> all;
    for (const GroupFile& g : kGroup) {
      files.push_back(std::make_unique<Replacement>());
      if (!files.back()->open(folder + "/" + g.name) || !files.back()->write(g.newBytes, std::strlen(g.newBytes)))
        ::_exit(2);
      all.push_back(files.back().get());
    }
    if (!files[0]->park()) ::_exit(2);
    injection = {0, at, fault, &other};
    fylo2::testing::setStepHook(injectFault);
    const bool ok = fylo2::commitAll(all.data(), all.size());
    fylo2::testing::setStepHook(nullptr);
    const int steps = injection.steps;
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

void writeOldGroup(const harness::TempDir& dir) {
  for (const GroupFile& g : kGroup)
    if (g.oldBytes) harness::writeFile(dir.file(g.name), g.oldBytes);
  harness::writeFile(dir.file("keep.txt"), "unrelated");
}

// "old" or "new" when every file of the group holds all of its old or all of its new bytes (a
// missing file counts as the old state of a file that did not exist), else "mixed".
std::string groupState(const harness::TempDir& dir) {
  bool allOld = true, allNew = true;
  for (const GroupFile& g : kGroup) {
    const std::string path = dir.file(g.name);
    const bool exists = harness::fs::exists(path);
    const std::string bytes = exists ? harness::readFile(path) : std::string();
    allOld = allOld && (g.oldBytes ? exists && bytes == g.oldBytes : !exists);
    allNew = allNew && exists && bytes == g.newBytes;
  }
  return allOld ? "old" : allNew ? "new" : "mixed";
}

std::vector<std::string> expectedNames(bool groupNew) {
  std::vector<std::string> names = {"a.cbk", "a.dat", "a.sas", "keep.txt", "other.txt"};
  if (groupNew) names.push_back("a.sps");
  std::sort(names.begin(), names.end());
  return names;
}

class EveryStep : public ::testing::TestWithParam<std::tuple<Fault, bool>> {};

TEST_P(EveryStep, LeavesTheGroupWhollyOldOrWhollyNewAndTheNextWriterLeavesNothingElse) {
  const auto [fault, links] = GetParam();
  int total;
  {
    harness::TempDir dir;
    writeOldGroup(dir);
    const ChildRun clean = commitInChild(dir.str(), links, 0, fault);
    ASSERT_TRUE(clean.committed);
    ASSERT_GT(clean.steps, 0);
    EXPECT_EQ(groupState(dir), "new");
    total = clean.steps;
  }
  for (int at = 1; at <= total; ++at) {
    SCOPED_TRACE("fault at step " + std::to_string(at) + " of " + std::to_string(total));
    harness::TempDir dir;
    writeOldGroup(dir);
    const ChildRun run = commitInChild(dir.str(), links, at, fault);
    EXPECT_EQ(run.killed, fault == Fault::Kill);
    EXPECT_FALSE(run.committed);
    const std::string state = groupState(dir);
    // A failure is taken back at once, unless taking it back failed too; a kill may leave a mix.
    if (fault == Fault::Fail) {
      EXPECT_EQ(state, "old");
    }
    // The next writer of the folder finishes what the stopped one left.
    ASSERT_TRUE(fylo2::replaceFile(dir.file("other.txt"), "x", 1));
    EXPECT_EQ(groupState(dir), "old");
    EXPECT_EQ(harness::readFile(dir.file("keep.txt")), "unrelated");
    EXPECT_EQ(dir.names(), expectedNames(false));
  }
}

std::string caseName(const ::testing::TestParamInfo<EveryStep::ParamType>& info) {
  static const char* const kFault[] = {"Fail", "FailTwice", "Kill"};
  return std::string(kFault[int(std::get<0>(info.param))]) + (std::get<1>(info.param) ? "_links" : "_noLinks");
}

INSTANTIATE_TEST_SUITE_P(Faults, EveryStep,
                         ::testing::Combine(::testing::Values(Fault::Fail, Fault::FailTwice, Fault::Kill),
                                            ::testing::Bool()),
                         caseName);

// ---------------------------------------------------------------------------------------------
// Journals left in a folder by a writer that stopped

std::string journalWithEnd(const std::string& body, int entries) {
  std::string text = "nolk journal 1\n" + body;
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  char end[64];
  std::snprintf(end, sizeof end, "end %d %016llx\n", entries, static_cast<unsigned long long>(h));
  return text + end;
}

std::string identity(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino);
}

TEST(StoppedJournal, IsTakenBackWhenWholeAndNeverReachesBeyondItsFolderWhenDamaged) {
  struct Case {
    const char* what;
    bool restores;  // a.dat gets its old bytes back from the backup, made.txt goes
    std::string (*journal)(const std::string& in);
  };
  const Case cases[] = {
      {"whole", true,
       [](const std::string& in) {
         return journalWithEnd("old a.dat .nolk~0000000a~\nnew made.txt " + identity(in + "/made.txt") + "\n", 2);
       }},
      {"cut short", false,
       [](const std::string& in) {
         return journalWithEnd("old a.dat .nolk~0000000a~\nnew keep.txt " + identity(in + "/keep.txt") + "\n", 2)
             .substr(0, 60);
       }},
      {"a wrong checksum", false,
       [](const std::string& in) {
         std::string j = journalWithEnd("new keep.txt " + identity(in + "/keep.txt") + "\n", 1);
         j[j.size() - 3] ^= 1;
         return j;
       }},
      {"a target outside the folder", false,
       [](const std::string&) { return journalWithEnd("old ../outside.txt .nolk~0000000a~\n", 1); }},
      {"a backup that is not a backup", false,
       [](const std::string&) { return journalWithEnd("old a.dat keep.txt\n", 1); }},
      {"a new target that is another file", false,
       [](const std::string& in) { return journalWithEnd("new keep.txt " + identity(in + "/a.dat") + "\n", 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    harness::TempDir parent;
    harness::fs::create_directory(parent.file("in"));
    harness::writeFile(parent.file("outside.txt"), "outside");
    const std::string in = parent.file("in");
    harness::writeFile(in + "/a.dat", "new data");
    harness::writeFile(in + "/.nolk~0000000a~", "old data");
    harness::writeFile(in + "/keep.txt", "unrelated");
    harness::writeFile(in + "/made.txt", "made by the stopped writer");
    harness::writeFile(in + "/.nolk~journal", c.journal(in));
    ASSERT_TRUE(fylo2::replaceFile(in + "/other.txt", "x", 1));
    EXPECT_EQ(harness::readFile(in + "/a.dat"), c.restores ? "old data" : "new data");
    EXPECT_EQ(harness::readFile(in + "/keep.txt"), "unrelated");
    EXPECT_EQ(harness::readFile(parent.file("outside.txt")), "outside");
    // Journal and backup are gone either way (a backup no whole journal names is a leftover).
    std::vector<std::string> names = {"a.dat", "keep.txt", "other.txt"};
    if (!c.restores) names.push_back("made.txt");
    std::sort(names.begin(), names.end());
    std::vector<std::string> left;
    for (const auto& e : harness::fs::directory_iterator(in)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, names);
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
