// Replacing a whole file: one table of targets (new, existing with its own mode, a link, a
// dangling link, a read-only folder, a full disk, a link loop, a folder, a name of 250 bytes), each
// with unnamed and with named temporaries; what a killed process leaves and what the next write
// clears; several files put in place together or not at all.
#include <fcntl.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "fylo2.h"
#include "fylo2_testing.h"
#include "harness.h"

namespace {

using fylo2::Replacement;

// Checks fylo2::replaceFile, Replacement and commitAll by building each target situation in a
// fresh temporary folder, running the write under an optional hindrance, then comparing the
// target's bytes and mode and the folder's listing with what was there before. Replacing runs
// every row of the case table once with unnamed and once with named temporaries, chosen through
// useUnnamedTemporaries, which each fixture's TearDown sets back to unnamed. Leftovers forks a
// child that opens and writes a Replacement and then kills itself, so the parent can see what a
// dead writer leaves and what a later replaceFile removes. ReplacingTogether opens three
// Replacements, optionally spoils the last, and expects commitAll to put in place all of them or
// none.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// Uses lstat so a symbolic link is reported as itself rather than as what it names; a missing path
// gives false.
bool isLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Sorted so that listings taken before and after a write compare equal whatever order the
// directory yields; entries are bare names, not paths.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : harness::fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The umask can only be read by setting it, so it is set to 0 and put straight back; with a mask
// of 022 this gives 0644, the mode a newly created file is expected to get.
mode_t createdMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// A process without the super-user's way past permissions, for as long as the object lives.
class OrdinaryUser {
 public:
  // setfsuid changes only the identity used for file access checks, so as root the process becomes
  // user 65534 and a 0555 folder refuses new entries, which root would otherwise pass; a non-root
  // process is left as it is, since permissions already bind it.
  OrdinaryUser() {
    if (::geteuid() == 0) ::setfsuid(65534);
  }
  // Gives root back its file access identity so the chmod calls that follow, and TearDown, act as
  // root again.
  ~OrdinaryUser() {
    if (::geteuid() == 0) ::setfsuid(0);
  }
};

enum class Before { Nothing, Old, LinkToOld, DanglingLink, LinkLoop, Folder };
enum class Hindrance { None, ReadOnlyFolder, FullDisk };

struct Case {
  const char* what;
  Before before;
  Hindrance hindrance;
  std::size_t nameLength;  // 0: "out.txt"
  int error;               // 0: the replacement succeeds
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

// EFBIG is what a write past a process file size limit fails with, matching the 4096-byte
// FileSizeLimit used for FullDisk; the 250- and 255-byte names sit near and at the usual 255-byte
// limit for one name component.
const Case kCases[] = {
    {"a new file", Before::Nothing, Hindrance::None, 0, 0},
    {"an old file with its own mode", Before::Old, Hindrance::None, 0, 0},
    {"a link to an old file", Before::LinkToOld, Hindrance::None, 0, 0},
    {"a dangling link", Before::DanglingLink, Hindrance::None, 0, 0},
    {"a name of 250 bytes", Before::Old, Hindrance::None, 250, 0},
    {"a name of 255 bytes", Before::Nothing, Hindrance::None, 255, 0},
    {"a read-only folder", Before::Old, Hindrance::ReadOnlyFolder, 0, EACCES},
    {"a full disk", Before::Old, Hindrance::FullDisk, 0, EFBIG},
    {"a link through a full disk", Before::LinkToOld, Hindrance::FullDisk, 0, EFBIG},
    {"a link loop", Before::LinkLoop, Hindrance::None, 0, ELOOP},
    {"a folder", Before::Folder, Hindrance::None, 0, EISDIR},
};

class Replacing : public ::testing::TestWithParam<std::tuple<Case, bool>> {
 protected:
  // Runs even after a failed assertion, so the next test starts with unnamed temporaries and the
  // folder is writable again.
  void TearDown() override {
    fylo2::testing::useUnnamedTemporaries(true);
    ::chmod(dir.file("in").c_str(), 0755);
  }
  harness::TempDir dir;
};

TEST_P(Replacing, TheTargetHoldsAllTheNewBytesOrAllItsOldOnes) {
  const auto& [c, unnamed] = GetParam();
  fylo2::testing::useUnnamedTemporaries(unnamed);
  const std::string folder = dir.file("in");
  harness::fs::create_directory(folder);
  const std::string target = folder + "/" + (c.nameLength ? std::string(c.nameLength, 'n') : std::string("out.txt"));
  const std::string real = dir.file("in/real.txt");  // what the links name
  // For the two link cases the bytes must land in real.txt while the link stays, so holder moves
  // there; for a loop or folder it stays the target.
  std::string holder = target;                       // the file whose bytes change
  switch (c.before) {
    case Before::Nothing: break;
    case Before::Old:
      harness::writeFile(target, "old bytes");
      ::chmod(target.c_str(), 0640);
      break;
    case Before::LinkToOld:
      harness::writeFile(real, "old bytes");
      ::chmod(real.c_str(), 0640);
      ::symlink("real.txt", target.c_str());
      holder = real;
      break;
    case Before::DanglingLink:
      ::symlink("real.txt", target.c_str());
      holder = real;
      break;
    case Before::LinkLoop:
      ::symlink("out.txt", target.c_str());
      break;
    case Before::Folder: harness::fs::create_directory(target); break;
  }
  // Only these two leave old bytes with mode 0640 to preserve; a dangling link has a name but no
  // file behind it.
  const bool hadOld = c.before == Before::Old || c.before == Before::LinkToOld;
  const std::vector<std::string> before = namesIn(folder);
  // 100000 bytes exceed the 4096-byte limit, so the FullDisk cases fail part way through writing
  // rather than at open.
  const std::string bytes(100000, 'x');
  bool ok;
  int error = 0;
  {
    // Both hindrances live in this block, so they are lifted straight after the call and before
    // any check reads or lists files.
    std::unique_ptr<OrdinaryUser> user;
    std::unique_ptr<harness::FileSizeLimit> limit;
    if (c.hindrance == Hindrance::ReadOnlyFolder) {
      ::chmod(folder.c_str(), 0555);
      user = std::make_unique<OrdinaryUser>();
    }
    if (c.hindrance == Hindrance::FullDisk) limit = std::make_unique<harness::FileSizeLimit>(4096);
    ok = fylo2::replaceFile(target, bytes.data(), bytes.size(), &error);
  }
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(ok, c.error == 0);
  EXPECT_EQ(error, c.error);
  if (c.error == 0) {
    EXPECT_EQ(harness::readFile(holder), bytes);
    // A replaced file must keep its old 0640 mode; a file made from nothing gets 0666 less the
    // umask, as an ordinary create would.
    EXPECT_EQ(modeOf(holder), hadOld ? mode_t(0640) : createdMode());
    // When holder differs the target must still be the link naming real.txt; otherwise it must be
    // a plain file, not a link.
    EXPECT_EQ(isLink(target), holder != target);
  } else if (hadOld) {
    EXPECT_EQ(harness::readFile(holder), "old bytes");
    EXPECT_EQ(modeOf(holder), mode_t(0640));
  }
  // Nothing of the temporary is left: the folder holds what it held, and the new file if made.
  std::vector<std::string> after = namesIn(folder);
  std::vector<std::string> expected = before;
  if (c.error == 0 && !hadOld) {
    // Strips the folder and slash; for a dangling link this is real.txt, the file the write
    // created behind the link, which was not listed before.
    const std::string made = holder.substr(folder.size() + 1);
    if (std::find(expected.begin(), expected.end(), made) == expected.end()) expected.push_back(made);
    std::sort(expected.begin(), expected.end());
  }
  EXPECT_EQ(after, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Replacing, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const auto& info) {
                           // Builds the test name from the case text with each non-alphanumeric
                           // byte turned into an underscore, e.g. "a new file" with unnamed
                           // temporaries becomes a_new_file_unnamed.
                           std::string name = std::get<0>(info.param).what;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name + (std::get<1>(info.param) ? "_unnamed" : "_named");
                         });

class Leftovers : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override { fylo2::testing::useUnnamedTemporaries(true); }
  harness::TempDir dir;

  // A child that begins replacing `target` and is killed half way.
  void killedWhileWriting(const std::string& target) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      fylo2::testing::useUnnamedTemporaries(GetParam());
      Replacement r;
      // _exit leaves the child without running the parent's test teardown; exiting here means the
      // child never reached the kill, and the parent's WIFSIGNALED check then fails.
      if (!r.open(target) || !r.write("half", 4)) ::_exit(1);
      ::raise(SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Only a death by signal shows the child was killed while its temporary held the four bytes.
    ASSERT_TRUE(WIFSIGNALED(status));
  }
};

TEST_P(Leftovers, AKilledWriterLeavesNothingOrWhatTheNextWriteClears) {
  const std::string target = dir.file("out.txt");
  harness::writeFile(target, "old bytes");
  killedWhileWriting(target);
  EXPECT_EQ(harness::readFile(target), "old bytes");
  // Unnamed, nothing is left at all; named, one file of ours that the next write takes away.
  const std::vector<std::string> left = dir.names();
  // Unnamed, only out.txt is listed; named, out.txt plus the dead child's temporary.
  EXPECT_EQ(left.size(), GetParam() ? 1u : 2u);
  // A writer still at work keeps its temporary through another's write in the same folder.
  fylo2::testing::useUnnamedTemporaries(GetParam());
  // A live writer for other.txt; with named temporaries its temporary shows in the listing while
  // other.txt itself does not exist yet.
  Replacement working;
  ASSERT_TRUE(working.open(dir.file("other.txt")));
  ASSERT_TRUE(working.write("other", 5));
  const std::vector<std::string> atWork = dir.names();
  ASSERT_TRUE(fylo2::replaceFile(target, "new", 3));
  std::vector<std::string> expected = atWork;
  // Drops from the working listing only what the dead child left, other than out.txt: named, that
  // leaves out.txt and the live writer's temporary, 2 names; unnamed, just out.txt.
  expected.erase(std::remove_if(expected.begin(), expected.end(),
                                [&](const std::string& n) {
                                  return std::find(left.begin(), left.end(), n) != left.end() && n != "out.txt";
                                }),
                 expected.end());
  EXPECT_EQ(dir.names(), expected);
  EXPECT_EQ(expected.size(), GetParam() ? 1u : 2u);
  ASSERT_TRUE(working.commit());
  EXPECT_EQ(harness::readFile(dir.file("other.txt")), "other");
  // Exactly these two names after the commit show the live writer's temporary became other.txt and
  // nothing else remains.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"other.txt", "out.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Temporaries, Leftovers, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "unnamed" : "named"); });

// Three files put in place together: a failure at any of them leaves all three old files; no
// files at all are in place at once.
TEST(ReplacingTogether, EveryTargetGetsItsNewBytesOrEveryOneKeepsItsOld) {
  Replacement* none = nullptr;
  // An empty list commits trivially and reports success.
  EXPECT_TRUE(fylo2::commitAll(nullptr, 0, &none));
  enum class Fault { None, FullDiskAtTheLast, LastTargetBecomesAFolder };
  for (Fault fault : {Fault::None, Fault::FullDiskAtTheLast, Fault::LastTargetBecomesAFolder}) {
    SCOPED_TRACE(int(fault));
    harness::TempDir dir;
    const std::vector<std::string> targets = {dir.file("a.sas"), dir.file("a.sps"), dir.file("a.exp")};
    harness::writeFile(targets[0], "old sas");
    harness::writeFile(targets[1], "old sps");  // a.exp is new
    Replacement files[3];
    for (int k = 0; k < 3; ++k) {
      ASSERT_TRUE(files[k].open(targets[size_t(k)]));
      ASSERT_TRUE(files[k].write("new", 3));
    }
    if (fault == Fault::FullDiskAtTheLast) {
      // The limit lasts only for this block; 8192 bytes past a 4096-byte limit make the write
      // fail, leaving the third Replacement failed before commitAll sees it.
      harness::FileSizeLimit limit(4096);
      const std::string big(8192, 'x');
      EXPECT_FALSE(files[2].write(big.data(), big.size()));
    }
    if (fault == Fault::LastTargetBecomesAFolder) {
      // A non-empty folder at a.exp cannot be replaced by a file, so the third target fails only
      // when committed, after the first two were reached.
      harness::fs::create_directory(targets[2]);
      harness::writeFile(targets[2] + "/inside", "");
    }
    Replacement* all[] = {&files[0], &files[1], &files[2]};
    Replacement* failed = nullptr;
    const bool ok = fylo2::commitAll(all, 3, &failed);
    EXPECT_EQ(ok, fault == Fault::None);
    // The failed out-parameter must point at the third Replacement, the one that could not be put
    // in place.
    EXPECT_EQ(failed, ok ? nullptr : &files[2]);
    EXPECT_EQ(harness::readFile(targets[0]), ok ? "new" : "old sas");
    EXPECT_EQ(harness::readFile(targets[1]), ok ? "new" : "old sps");
    // In the folder case a.exp exists either way, so its existence says nothing about the outcome.
    if (fault != Fault::LastTargetBecomesAFolder) {
      EXPECT_EQ(harness::fs::exists(targets[2]), ok);
    }
    // A failed commit leaves no temporaries and no a.exp unless the folder put there; success
    // lists all three.
    const std::vector<std::string> names =
        fault == Fault::LastTargetBecomesAFolder ? std::vector<std::string>{"a.exp", "a.sas", "a.sps"}
        : ok                                     ? std::vector<std::string>{"a.exp", "a.sas", "a.sps"}
                                                 : std::vector<std::string>{"a.sas", "a.sps"};
    EXPECT_EQ(dir.names(), names);
  }
}

}  // namespace
