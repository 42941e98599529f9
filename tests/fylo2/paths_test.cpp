// Paths: splitting and joining, normalization, existence and find-first lookups (with the fallback
// that ignores letter case), renames, the read-only attribute, disk space and the media check.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fylo2.h"
#include "fylo2_testing.h"
#include "harness.h"

namespace {

using namespace fylo2;

// Fixture giving each test a fresh temporary folder; `make` creates a file in it and returns its
// full path, while `at` only builds a path, so a test can ask for names that differ in case from
// what `make` wrote.
class Paths : public ::testing::Test {
 protected:
  harness::TempDir dir;
  harness::ScriptedSink sink;
  // Parent folders are created first so nested names such as "sub/inner.dat" work; the default
  // bytes "x" give a file of length 1.
  std::string make(const std::string& name, const std::string& bytes = "x") {
    std::string p = dir.file(name);
    harness::fs::create_directories(harness::fs::path(p).parent_path());
    harness::writeFile(p, bytes);
    return p;
  }
  std::string at(const std::string& name) { return dir.file(name); }
};

// ---------------------------------------------------------------------------------------------
// Splitting, joining, normalizing

struct SplitCase {
  // The input path, then the parts wfsplitpath must return (`dir` keeps its trailing separator and
  // `ext` keeps its dot), then the result that both wfnormalize and NormalizePath must give.
  const char* path;
  const char* dir;
  const char* fname;
  const char* ext;
  const char* normalized;
};

// gtest calls this to name a failing parameter, so only the input path is printed.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << "path[" << c.path << "]"; }

class Split : public ::testing::TestWithParam<SplitCase> {};

// The drive part is always empty, and joining the split parts gives the exact input back even
// where normalizing changes it: "a.b/c.html" joins back unchanged but normalizes to "a.b/c.htm".
TEST_P(Split, SplitJoinAndNormalize) {
  const SplitCase& c = GetParam();
  SplitPath* s = wfsplitpath(c.path);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->drive, "");
  EXPECT_STREQ(s->dir, c.dir);
  EXPECT_STREQ(s->fname, c.fname);
  EXPECT_STREQ(s->ext, c.ext);
  EXPECT_STREQ(wfmakepath(s), c.path) << "joining the parts gives the path back";
  EXPECT_STREQ(wfnormalize(c.path), c.normalized);
  // NormalizePath writes into a caller buffer of kPathMax bytes; it must agree with the
  // pointer-returning wfnormalize.
  char out[kPathMax];
  NormalizePath(c.path, out);
  EXPECT_STREQ(out, c.normalized);
}

// The extension starts at the last dot of the name only: "x.tar.gz" splits into "x.tar" and ".gz",
// "doc." keeps "." as its extension, and "a.b/c" has none.
INSTANTIATE_TEST_SUITE_P(
    Cases, Split,
    ::testing::Values(SplitCase{"/data/set/X.SET", "/data/set/", "X", ".SET", "/data/set/X.SET"},
                      SplitCase{"name", "", "name", "", "name"},
                      SplitCase{"dir/", "dir/", "", "", "dir/"},
                      SplitCase{"a.b/c", "a.b/", "c", "", "a.b/c"},  // dots of a directory are no extension
                      SplitCase{"a.b/c.html", "a.b/", "c", ".html", "a.b/c.htm"},
                      SplitCase{"rel/x.tar.gz", "rel/", "x.tar", ".gz", "rel/x.tar.gz"},
                      SplitCase{"doc.", "", "doc", ".", "doc."},
                      SplitCase{"/", "/", "", "", "/"}));

// Each of the three entry points turns a null argument into a null result instead of failing.
TEST(Split, NullsAndJoiningChangedParts) {
  EXPECT_EQ(wfsplitpath(nullptr), nullptr);
  EXPECT_EQ(wfmakepath(nullptr), nullptr);
  EXPECT_EQ(wfnormalize(nullptr), nullptr);

  SplitPath p{};
  // Whatever the drive field holds, it never appears in the joined path.
  std::strcpy(p.drive, "C:");  // no drives here: never part of a path
  // Neither a trailing separator in `dir` nor a dot in `ext` is given, and wfmakepath adds both:
  // "/sets/demo" + "/" + "demo" + "." + "idr".
  std::strcpy(p.dir, "/sets/demo");
  std::strcpy(p.fname, "demo");
  std::strcpy(p.ext, "idr");
  EXPECT_STREQ(wfmakepath(&p), "/sets/demo/demo.idr");
  p.ext[0] = 0;
  EXPECT_STREQ(wfmakepath(&p), "/sets/demo/demo") << "no dot without an extension";
  p.dir[0] = 0;
  EXPECT_STREQ(wfmakepath(&p), "demo") << "no separator without a directory";

  // Unterminated fields are cut, never read past.
  std::memset(&p, 'a', sizeof p);
  // After the memset every field is 'a' with no terminator, so the join must stop within each
  // field's size; the result stays shorter than kPathMax.
  std::string joined = wfmakepath(&p);
  EXPECT_LT(joined.size(), std::size_t(kPathMax));
}

// The prefix joins with the file name to give the path back; the parent is a folder one can open.
TEST(Split, AFoldersPrefixAndItsParentKeepTheirOwnForms) {
  // `prefix` keeps the trailing "/" so it can be joined straight to a name; `parent` drops it and
  // falls back to "." when the path has no folder, while the root stays "/".
  struct Case {
    const char* path;
    const char* prefix;
    const char* parent;
  } cases[] = {
      {"/sets/demo/demo.idr", "/sets/demo/", "/sets/demo"},
      {"sets/demo.idr", "sets/", "sets"},
      {"demo.idr", "", "."},
      {"/demo.idr", "/", "/"},
      {"/sets/", "/sets/", "/sets"},
      {"", "", "."},
  };
  // Streaming c.path names the failing case, since all cases share one test.
  for (const Case& c : cases) {
    EXPECT_EQ(fylo2::folderPrefix(c.path), c.prefix) << c.path;
    EXPECT_EQ(fylo2::parentFolder(c.path), c.parent) << c.path;
  }
}

// A file's name, stub and extension: the stub ends at the name's first ".", the extension follows
// its last, and a "." of a folder is neither.
TEST(Split, AFilesStubAndExtensionComeFromItsNameOnly) {
  // The stub ends at the first dot and the extension (without its dot) follows the last:
  // "demo.set.idr" gives stub "demo", extension "idr", and `without` removes only ".idr"; a
  // trailing dot, as in "person.", gives an empty extension and is dropped by `without`.
  struct Case {
    const char* path;
    const char* name;
    const char* stub;
    const char* extension;
    const char* without;
  } cases[] = {
      {"/sets/demo.v2/demo.set.idr", "demo.set.idr", "demo", "idr", "/sets/demo.v2/demo.set"},
      {"/sets/demo.v2/readme", "readme", "readme", "", "/sets/demo.v2/readme"},
      {"person.", "person.", "person", "", "person"},
      {"/sets/", "", "", "", "/sets/"},
      {"ravlo", "ravlo", "ravlo", "", "ravlo"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fylo2::fileName(c.path), c.name) << c.path;
    EXPECT_EQ(fylo2::fileStub(c.path), c.stub) << c.path;
    EXPECT_EQ(fylo2::fileExtension(c.path), c.extension) << c.path;
    EXPECT_EQ(fylo2::withoutExtension(c.path), c.without) << c.path;
  }
}

// A folder name of 300 characters: splitting cuts `dir` to fit its field, normalizing refuses the
// path outright, and the existence check reports 0.
TEST(Split, LongPathsAreCutOrRefused) {
  std::string longPath = "/" + std::string(300, 'd') + "/file.dat";
  SplitPath* s = wfsplitpath(longPath.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_LT(std::strlen(s->dir), sizeof s->dir);
  EXPECT_EQ(wfnormalize(longPath.c_str()), nullptr);
  // The buffer is preset so the check proves NormalizePath writes an empty string rather than
  // leaving the buffer as it was.
  char out[kPathMax] = "unchanged";
  NormalizePath(longPath.c_str(), out);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(wfexists(longPath.c_str()), 0);
}

// ---------------------------------------------------------------------------------------------
// Existence and find-first

TEST_F(Paths, ExistsAfterNormalization) {
  make("X.SET");
  make("x.html");
  make("lower.set");
  make("sub/inner.dat");
  // "x.html" is created, yet it is reported missing because its name normalizes to "x.htm", which
  // does not exist; "X.SET" matches "*.Set" only through the fallback that ignores case.
  struct {
    std::string name;
    int exists;
  } cases[] = {
      {"X.SET", 1},
      {"x.html", 0},         // a four-letter extension never exists
      {"x.htm", 0},          // normalizes to itself, but no such file
      {"*.SET", 1},          // wildcards match
      {"*.Set", 1},          // by the fallback that ignores case
      {"?.SET", 1},
      {"*.zzz", 0},
      {"sub", 1},            // directories exist too
      {"SUB/INNER.DAT", 1},  // every component ignoring case
      {"sub/inner.dat", 1},
      {"Lower.Set", 1},
      {"missing.set", 0},
      {"sub/missing.dat", 0},
  };
  // Every name is placed inside the temporary folder through `at`.
  for (const auto& c : cases) EXPECT_EQ(wfexists(at(c.name).c_str()), c.exists) << c.name;
  EXPECT_EQ(wfexists(nullptr), 0);
  EXPECT_EQ(wfexists(""), 0);
}

TEST_F(Paths, ResolvePrefersTheExactNameThenTheFirstInByteOrder) {
  make("data.set");
  make("DATA.SET");
  make("Data.Set");
  make("Dir/Sub/FILE.dat");
  // An empty `found` means the lookup fails, and the check below then expects the buffer to hold
  // the asked path as it was given.
  struct {
    std::string asked;
    std::string found;  // "" when nothing matches
  } cases[] = {
      {"data.set", "data.set"},
      {"Data.Set", "Data.Set"},
      {"dATA.sET", "DATA.SET"},  // "DATA.SET" < "Data.Set" < "data.set"
      {"dir/sub/file.DAT", "Dir/Sub/FILE.dat"},
      {"DIR/SUB/file.dat", "Dir/Sub/FILE.dat"},
      {"dir/other/file.dat", ""},
      {"dir/sub/file.dat/x", ""},
  };
  for (const auto& c : cases) {
    char resolved[kPathMax];
    // On success the buffer holds the on-disk spelling of every component, e.g. "dir/sub/file.DAT"
    // becomes "Dir/Sub/FILE.dat".
    bool ok = resolveExisting(at(c.asked).c_str(), resolved, sizeof resolved);
    EXPECT_EQ(ok, !c.found.empty()) << c.asked;
    EXPECT_EQ(std::string(resolved), at(c.found.empty() ? c.asked : c.found)) << c.asked;
  }
  // Eight bytes cannot hold the full temporary path, so the call fails but still leaves a
  // terminated string inside the buffer.
  char small[8];
  EXPECT_FALSE(resolveExisting(at("data.set").c_str(), small, sizeof small));
  EXPECT_LT(std::strlen(small), sizeof small);
}

// The results are kept in locals so the working directory is restored before anything is checked;
// the resolved name stays relative and takes the on-disk case "Rel/ONE.DAT".
TEST_F(Paths, RelativeNamesResolveFromTheCurrentDirectory) {
  make("Rel/ONE.DAT", "1");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.str().c_str()), 0);
  char resolved[kPathMax];
  bool ok = resolveExisting("rel/one.dat", resolved, sizeof resolved);
  int exists = wfexists("rel/one.dat");
  ASSERT_EQ(chdir(old), 0);
  EXPECT_TRUE(ok);
  EXPECT_STREQ(resolved, "Rel/ONE.DAT");
  EXPECT_EQ(exists, 1);
}

// b is zeroed and one byte longer than the 7 bytes read, so it stays terminated for EXPECT_STREQ.
TEST_F(Paths, OpeningAnExistingFileIgnoresCaseButCreatingKeepsTheName) {
  make("SET/DATA.DAT", "payload");
  File* f = wfopen(at("set/data.dat").c_str(), "r");
  char b[8] = {};
  EXPECT_EQ(wfreads(f, b, 7, -1), 7);
  EXPECT_STREQ(b, "payload");
  EXPECT_EQ(std::string(wfname(f)), at("SET/DATA.DAT")) << "the handle names the file it opened";
  wfclose(f);

  // Creating with "w+" keeps the exact name asked for, so "data.dat" is made beside "DATA.DAT"
  // instead of truncating it.
  f = wfopenb(at("SET/data.dat").c_str(), "w+", 0);  // a new file of its own name
  wfclose(f);
  EXPECT_EQ(harness::readFile(at("SET/DATA.DAT")), "payload");
  EXPECT_TRUE(harness::fs::exists(at("SET/data.dat")));

  // A failed read-only open is expected to end in a fatal error containing "unable to open" rather
  // than return a handle.
  EXPECT_FATAL(wfopen(at("set/nothing.dat").c_str(), "r"), "unable to open");
}

// The file's access and modification times are both set to the epoch, so wffiletime has a known
// value to report.
TEST_F(Paths, FindFirstLookups) {
  std::string p = make("Codes/BOOK.BCF", "0123456789");
  struct timespec times[2] = {{0, 0}, {0, 0}};  // written at the start of 1970
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);

  EXPECT_EQ(FileLength(at("codes/book.bcf").c_str()), 10);
  // A folder reports length 0, the same as a missing file.
  EXPECT_EQ(FileLength(at("Codes").c_str()), 0);
  EXPECT_EQ(FileLength(at("codes/none.bcf").c_str()), 0);
  EXPECT_EQ(wffiletime(at("codes/book.bcf").c_str()), 116444736000000000ull);  // 1970 in 1601 units
  EXPECT_EQ(wffiletime(at("codes/none.bcf").c_str()), 0u);
  // FullPath returns only the matching file name in its on-disk case, not the folder, for an exact
  // name or a wildcard alike.
  EXPECT_STREQ(FullPath(at("codes/book.bcf").c_str()), "BOOK.BCF");
  EXPECT_STREQ(FullPath(at("Codes/*.bcf").c_str()), "BOOK.BCF");
  EXPECT_EQ(FullPath(at("codes/none.bcf").c_str()), nullptr);

  // FullPathTo returns 0 whether or not it finds the file, so the preset text is the only sign
  // that a miss left the buffer alone.
  char out[kPathMax] = "untouched";
  EXPECT_EQ(FullPathTo(at("codes/none.bcf").c_str(), out), 0);
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(FullPathTo(at("codes/book.bcf").c_str(), out), 0);
  EXPECT_STREQ(out, "BOOK.BCF");

  // The length can also be taken from an open descriptor; an invalid one (-1) gives 0.
  int fd = ::open(p.c_str(), O_RDONLY);
  EXPECT_EQ(hFileLength(fd), 10);
  ::close(fd);
  EXPECT_EQ(hFileLength(-1), 0);
}

// Matches of the exact case win, and ties go to byte order: "*.DAT" matches "A.DAT" and "c.DAT"
// exactly and picks "A.DAT"; "*.Dat" matches nothing exactly, so all three qualify and 'A' < 'b' <
// 'c' picks "A.DAT".
TEST_F(Paths, WildcardsPreferExactCaseThenByteOrder) {
  make("b.dat");
  make("A.DAT");
  make("c.DAT");
  EXPECT_STREQ(FullPath(at("*.dat").c_str()), "b.dat");
  EXPECT_STREQ(FullPath(at("*.DAT").c_str()), "A.DAT");
  EXPECT_STREQ(FullPath(at("*.Dat").c_str()), "A.DAT");
  EXPECT_STREQ(FullPath(at("*.*").c_str()), "A.DAT");
  EXPECT_STREQ(FullPath(at("?.d*").c_str()), "b.dat");
}

// ---------------------------------------------------------------------------------------------
// Removing and renaming

TEST_F(Paths, RenameRefusesAnExistingTarget) {
  // wfrename returns 1 on success and 0 when the target exists, leaving both files as they were; a
  // missing or null source also gives 0.
  std::string a = make("a.txt", "first");
  std::string b = make("b.txt", "second");
  EXPECT_EQ(wfrename(a.c_str(), b.c_str()), 0);
  EXPECT_EQ(harness::readFile(a), "first");
  EXPECT_EQ(harness::readFile(b), "second");

  std::string c = at("c.txt");
  EXPECT_EQ(wfrename(a.c_str(), c.c_str()), 1);
  EXPECT_FALSE(harness::fs::exists(a));
  EXPECT_EQ(harness::readFile(c), "first");
  EXPECT_EQ(wfrename(a.c_str(), at("d.txt").c_str()), 0);
  EXPECT_EQ(wfrename(nullptr, c.c_str()), 0);

  // wfremove returns nonzero when it removes a file and 0 when the file is already gone.
  EXPECT_NE(wfremove(c.c_str()), 0);
  EXPECT_FALSE(harness::fs::exists(c));
  EXPECT_EQ(wfremove(c.c_str()), 0);
}

// ---------------------------------------------------------------------------------------------
// The read-only attribute

TEST_F(Paths, ReadOnlyAttributeFollowsTheModeBits) {
  // SetReadOnly returns 1 even when the file is already as asked; making a file read-only clears
  // the write bit for owner, group and others.
  std::string p = make("ro.dat", "keep");
  EXPECT_EQ(GetReadOnly(p.c_str()), 0);
  EXPECT_EQ(SetReadOnly(p.c_str(), 0), 1) << "already as asked";
  EXPECT_EQ(SetReadOnly(p.c_str(), 1), 1);
  namespace fs = harness::fs;
  EXPECT_EQ(fs::status(p).permissions() & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
            fs::perms::none);
  EXPECT_EQ(GetReadOnly(p.c_str()), 1);
  EXPECT_EQ(wfcheckwriteable(p.c_str()), 1);
  EXPECT_EQ(GetReadOnly(at("RO.DAT").c_str()), 1) << "found ignoring case";
  EXPECT_EQ(SetReadOnly(p.c_str(), 1), 1);
  EXPECT_EQ(SetReadOnly(p.c_str(), 0), 1);
  EXPECT_EQ(GetReadOnly(p.c_str()), 0);

  // A missing file reads as not read-only, and setting the attribute on it fails with 0.
  EXPECT_EQ(GetReadOnly(at("none.dat").c_str()), 0);
  EXPECT_EQ(SetReadOnly(at("none.dat").c_str(), 1), 0);
  EXPECT_EQ(GetReadOnly(nullptr), 0);
}

// Root may write whatever the mode bits say, so as root the case runs again in a child process of
// this test program that has dropped to an unprivileged user (setpriv), and must pass there. The
// program and its libraries are copied into a folder that user can read, since the build folder
// may lie where it cannot.
bool runAsUnprivilegedUser(const std::string& filter, std::string& output) {
  // The copy lives in a temporary folder that is given to user 65534 below, so that user can read
  // and run it.
  harness::TempDir tmp;
  namespace fs = std::filesystem;
  std::error_code ec;
  // /proc/self/exe names the running test program.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return false;
  fs::create_directory(tmp.path() / "lib");
  fs::copy_file(self, tmp.path() / "test", ec);
  // Every entry starting with "lib" in the "lib" folder beside the program's own folder is copied;
  // copy errors are ignored here and would surface only as a failing child.
  for (const auto& e : fs::directory_iterator(self.parent_path().parent_path() / "lib", ec))
    if (e.path().filename().string().rfind("lib", 0) == 0) fs::copy(e.path(), tmp.path() / "lib" / e.path().filename(), ec);
  // Every copied file, and then the folder itself, must belong to user 65534, otherwise the run
  // gives up.
  for (const auto& e : fs::recursive_directory_iterator(tmp.path()))
    if (chown(e.path().c_str(), 65534, 65534) != 0) return false;
  if (chown(tmp.str().c_str(), 65534, 65534) != 0) return false;
  const std::string log = tmp.file("child.log");
  const std::string program = tmp.file("test");
  // TMPDIR puts the child's own temporary folders inside this owned folder; LD_LIBRARY_PATH points
  // it at the copied libraries.
  const std::string tmpdir = "TMPDIR=" + tmp.str();
  const std::string libs = "LD_LIBRARY_PATH=" + tmp.file("lib");
  const std::string gtestFilter = "--gtest_filter=" + filter;
  // setpriv switches the real and effective user and group to 65534 and drops supplementary
  // groups; env then sets the two variables and runs the copy with a filter for the single test.
  std::vector<const char*> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env",
                                   tmpdir.c_str(), libs.c_str(), program.c_str(), gtestFilter.c_str(), nullptr};
  pid_t pid = fork();
  // In the child, standard output and error go to the log so the parent can show them.
  if (pid == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execvp("setpriv", const_cast<char* const*>(argv.data()));
    // Reached only when execvp fails; _exit skips the forked copy's exit handlers.
    _exit(127);
  }
  int status = 0;
  // A failed fork or wait counts as a failed run.
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  output = harness::readFile(log);
  // Only a normal exit with status 0 counts as passing.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The parent also looks for "[  PASSED  ] 1 test." in the log, since a filter that matched no test
// would still exit with 0.
TEST_F(Paths, ReadOnlyFileCannotBeOpenedForWriting) {
  if (geteuid() == 0) {
    std::string output;
    EXPECT_TRUE(runAsUnprivilegedUser("Paths.ReadOnlyFileCannotBeOpenedForWriting", output)) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    return;
  }
  // Both writing modes must fail fatally and leave the bytes as they were, while a plain read open
  // still succeeds.
  std::string p = make("ro.dat", "keep");
  ASSERT_EQ(SetReadOnly(p.c_str(), 1), 1);
  EXPECT_FATAL(wfopenb(p.c_str(), "w", 0), "unable to open " + p);
  EXPECT_FATAL(wfopenb(p.c_str(), "r+", 0), "unable to open " + p);
  EXPECT_EQ(harness::readFile(p), "keep");
  File* f = wfopen(p.c_str(), "r");
  wfclose(f);
}

// ---------------------------------------------------------------------------------------------
// Disk space and drives

TEST_F(Paths, DiskSpace) {
  // The sizes come as doubles; free space can never exceed the total.
  double total = wftotalspaced(dir.str().c_str());
  double free = wffreespaced(dir.str().c_str());
  EXPECT_GT(total, 0);
  EXPECT_GT(free, 0);
  EXPECT_LE(free, total);
  // A location that does not exist yet is measured on the disk that would hold it.
  EXPECT_EQ(wftotalspaced(at("not/yet/there.dat").c_str()), total);
  // A null path gives 0 for both sizes.
  EXPECT_EQ(wffreespaced(nullptr), 0);
  EXPECT_EQ(wftotalspaced(nullptr), 0);
  EXPECT_EQ(wffirstfixed(), 0);
}

// ---------------------------------------------------------------------------------------------
// Removable and optical media

class Media : public Paths {
 protected:
  // Per-test files that stand in for the system's mount table and fstab, written in their line
  // formats.
  std::string mounts, fstab;
  // Mount tables name directories by their real paths.
  std::string at(const std::string& name) { return harness::fs::canonical(dir.path()).string() + "/" + name; }
  // An iso9660 disc on "cdrom" with a tmpfs mounted inside it, an ext4 disk, and a "dvd" listed
  // only in fstab, after a comment line.
  void SetUp() override {
    harness::fs::create_directories(at("cdrom/sub"));
    harness::fs::create_directories(at("cdrom/inner"));
    harness::fs::create_directories(at("disk"));
    harness::fs::create_directories(at("dvd"));
    mounts = at("mounts");
    fstab = at("fstab");
    harness::writeFile(mounts, "/dev/sda1 / ext4 rw 0 0\n"
                               "/dev/sr0 " + at("cdrom") + " iso9660 ro 0 0\n"
                               "tmpfs " + at("cdrom/inner") + " tmpfs rw 0 0\n"
                               "/dev/sdb1 " + at("disk") + " ext4 rw 0 0\n");
    harness::writeFile(fstab, "# comment\n/dev/sr1 " + at("dvd") + " udf,iso9660 user,noauto 0 0\n");
  }
};

// mediaByTables reads the two given files; the deepest mount point that contains the path by whole
// components decides, so "cdrom2" is not under "cdrom".
TEST_F(Media, MountTableAndFstabDecide) {
  struct {
    std::string path;
    bool media;
  } cases[] = {
      {at("cdrom"), true},
      {at("cdrom/sub"), true},
      {at("cdrom/sub/missing/deeper.set"), true},  // the nearest existing directory decides
      {at("cdrom/inner"), false},                  // another file system mounted on the disc
      {at("disk"), false},
      {at("dvd"), true},                           // listed in fstab, disc taken out
      {at("dvd/x.set"), true},
      {at("cdrom2"), false},                       // a name that only begins like the mount point
  };
  for (const auto& c : cases)
    EXPECT_EQ(fylo2::testing::mediaByTables(c.path.c_str(), mounts.c_str(), fstab.c_str()), c.media) << c.path;
  // When neither table can be read, nothing counts as media.
  EXPECT_FALSE(fylo2::testing::mediaByTables(at("cdrom").c_str(), at("none1").c_str(), at("none2").c_str()));
}

// `calls` is static so the lambda captures nothing and converts to the MediaCheck function
// pointer.
TEST_F(Media, TheCheckIsReplaceable) {
  static int calls = 0;
  MediaCheck previous = setMediaCheck([](const char*) {
    ++calls;
    return true;
  });
  EXPECT_TRUE(isRemovableMedia(dir.str().c_str()));
  EXPECT_EQ(calls, 1);
  // Passing nullptr restores the default check and hands back the lambda, which is not null.
  EXPECT_NE(setMediaCheck(nullptr), nullptr);
  // The default check again: a temporary directory is on no removable or optical medium.
  EXPECT_FALSE(isRemovableMedia(dir.str().c_str()));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(previous(dir.str().c_str()));  // what setMediaCheck handed back was that default
}

}  // namespace
