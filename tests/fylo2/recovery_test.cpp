// What recovery of a stopped group may change, and what it must leave: files found under a
// journal's name that are not this user's program's own (planted or copied journals of every
// form, another user's, links, pipes, damaged ones), the form and limits of a journal, a group
// whose home folder is not the folder it was, a journal that waits while a later group writes
// its files, readers that wait for a writer, what the user is told, two users of one folder, a
// file system without locks, waits and failures.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fylo2.h"
#include "fylo2_testing.h"
#include "harness.h"
#include "journal.h"
#include "seal.h"
#include "stopped_group.h"

namespace {

using fylo2::Replacement;
using fylo2::testing::Step;
namespace journal = fylo2::journal;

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

// The files (path, new bytes) written as one group by a writer killed at the `nth` step `kind`.
int stepsLeft = 0;
Step stepKind = Step::Journal;
bool killedAtStep(Step kind, int nth, const std::vector<std::pair<std::string, std::string>>& files) {
  return inChild([&] {
           fylo2::setNoticeHandler([](const std::string&) {});
           stepKind = kind;
           stepsLeft = nth;
           fylo2::testing::setStepHook([](Step step, const char*) {
             if (step == stepKind && --stepsLeft == 0) ::raise(SIGKILL);
             return 0;
           });
           std::vector<std::unique_ptr<Replacement>> all;
           std::vector<Replacement*> group;
           for (const auto& [path, bytes] : files) {
             all.push_back(std::make_unique<Replacement>());
             if (!all.back()->open(path) || !all.back()->write(bytes.data(), bytes.size())) return 2;
             group.push_back(all.back().get());
           }
           return fylo2::commitAll(group.data(), group.size()) ? 0 : 1;
         }) == -SIGKILL;
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : harness::fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The names of one kind of ours in `folder`.
std::vector<std::string> ofKind(const std::string& folder, journal::Kind kind) {
  std::vector<std::string> out;
  for (const std::string& n : namesIn(folder))
    if (journal::kindOf(n.c_str()) == kind) out.push_back(n);
  return out;
}

// Every file of `folder` whose bytes are `bytes`.
std::vector<std::string> holding(const std::string& folder, const std::string& bytes) {
  std::vector<std::string> out;
  for (const std::string& n : namesIn(folder))
    if (harness::fs::is_regular_file(folder + "/" + n) && harness::readFile(folder + "/" + n) == bytes)
      out.push_back(n);
  return out;
}

// Every name of `folder` (followed into none) with its bytes or what it is, to show nothing changed;
// temporaries a killed writer left are not part of it (the next writer clears them).
std::string snapshot(const std::string& folder) {
  std::string out;
  for (const std::string& n : namesIn(folder)) {
    const journal::Kind kind = journal::kindOf(n.c_str());
    if (kind == journal::Kind::Temporary || kind == journal::Kind::Parked) continue;
    const std::string path = folder + "/" + n;
    struct stat st {};
    ::lstat(path.c_str(), &st);
    out += n + " " + std::to_string(st.st_uid) + ": ";
    if (S_ISREG(st.st_mode))
      out += harness::readFile(path);
    else if (S_ISLNK(st.st_mode))
      out += "link to " + harness::fs::read_symlink(path).string();
    else
      out += "mode " + std::to_string(st.st_mode);
    out += "\n";
  }
  return out;
}

// The hash of `bytes` as a journal of the earlier form names it (the form these tests write).
journal::Content contentOf(const std::string& bytes) {
  harness::TempDir dir;
  harness::writeFile(dir.file("c"), bytes);
  const int fd = ::open(dir.file("c").c_str(), O_RDONLY);
  journal::Content c;
  EXPECT_TRUE(journal::legacyContentOf(fd, c));
  ::close(fd);
  return c;
}

std::string hex16(uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

// A journal of an earlier form: its lines and their FNV-1a checksum.
std::string earlierForm(int form, const std::string& body) {
  std::string text = "nolk journal " + std::to_string(form) + "\n" + body;
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  int entries = 0;
  for (std::size_t at = 0; (at = body.find('\n', at)) != std::string::npos; ++at) ++entries;
  return text + "end " + std::to_string(entries) + " " + hex16(h) + "\n";
}

// A text sealed as this user's program seals a journal (`key` another one, to stand for a journal
// copied from another user or machine).
// `lines` other than -1 is the count the end line gives instead of the true one.
std::string sealed(const std::string& body, const std::string& key = {}, int lines = -1) {
  std::string text = "nolk journal 3\n" + body, own;
  if (key.empty()) {
    EXPECT_TRUE(fylo2::seal::key(true, own));
  }
  std::size_t count = 0;
  for (char c : text) count += c == '\n';
  text += "end " + (lines < 0 ? std::to_string(count) : std::to_string(lines));
  const std::string mac = fylo2::seal::hmac(key.empty() ? own : key, text.data(), text.size());
  return text + " " + fylo2::seal::hex(mac) + "\n";
}

// ---------------------------------------------------------------------------------------------
// Journals found in a folder that this user's program did not write

// Files copied into a folder beside the user's own, as an archive unpacked there leaves them: a
// journal and a backup holding other bytes, nothing of the user's overwritten. A reader's open
// and a writer there change none of the user's files, leave the planted ones as they are, and
// say so once.
TEST(PlantedJournal, NeverChangesTheUsersFilesAndIsToldOnce) {
  struct Case {
    const char* what;
    const char* name;
    std::string (*text)(const std::string& in);
  };
  const Case cases[] = {
      {"the first form", ".nolk~journal",
       [](const std::string& in) {
         struct stat st {};
         ::stat((in + "/made.txt").c_str(), &st);
         return earlierForm(1, "old t.dbf .nolk~0000000a~\nnew made.txt " + std::to_string(st.st_dev) + " " +
                                   std::to_string(st.st_ino) + "\n");
       }},
      {"the second form, knowing the content", ".nolk~journal",
       [](const std::string&) {
         const journal::Content table = contentOf("1000.00"), empty = contentOf("");
         return earlierForm(
             2, "old t.dbf .nolk~0000000a~ 7 " + hex16(table.hash) + "\nnew empty.txt 0 " + hex16(empty.hash) + "\n");
       }},
      {"the second form, set aside", ".nolk~0000000b~waiting",
       [](const std::string&) {
         return earlierForm(2, "old t.dbf .nolk~0000000a~ 7 " + hex16(contentOf("1000.00").hash) + "\n");
       }},
      {"the present form, unsealed", ".nolk~0000000c~journal",
       [](const std::string&) {
         std::string t = sealed("token 0123456789abcdef\nstate pending\nold t.dbf .nolk~0000000a~ 7 " +
                                hex16(contentOf("1000.00").hash) + "\n");
         return t.substr(0, t.size() - 65) + std::string(64, '0') + "\n";
       }},
      {"the present form, sealed with another key", ".nolk~0000000c~journal",
       [](const std::string&) {
         return sealed("token 0123456789abcdef\nstate pending\nold t.dbf .nolk~0000000a~ 7 " +
                           hex16(contentOf("1000.00").hash) + "\nnew empty.txt 0 " + hex16(contentOf("").hash) + "\n",
                       std::string(32, 'k'));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    harness::TempDir dir;
    const std::string in = dir.str();
    harness::writeFile(in + "/t.dbf", "1000.00");
    harness::writeFile(in + "/empty.txt", "");
    harness::writeFile(in + "/made.txt", "made");
    harness::writeFile(in + "/.nolk~0000000a~", "99999.00");
    harness::writeFile(in + "/" + c.name, c.text(in));
    const std::string before = snapshot(in);
    {
      Notices notices;
      fylo2::recoverFolderOf(in + "/t.dbf");  // as a read-only open of the table does
      EXPECT_EQ(snapshot(in), before);
      ASSERT_EQ(Notices::all().size(), 1u) << notices.joined();
      EXPECT_NE(notices.joined().find(c.name), std::string::npos) << notices.joined();
      EXPECT_NE(notices.joined().find("t.dbf"), std::string::npos) << notices.joined();
    }
    // Told once: neither the next open nor a writer says it again, or changes anything.
    Notices later;
    fylo2::recoverFolderOf(in + "/t.dbf");
    Replacement a, b;
    Replacement* group[] = {&a, &b};
    ASSERT_TRUE(a.open(in + "/x.dat") && a.write("x", 1) && b.open(in + "/x.sas") && b.write("y", 1));
    EXPECT_TRUE(fylo2::commitAll(group, 2));
    EXPECT_EQ(Notices::all().size(), 0u) << later.joined();
    harness::fs::remove(in + "/x.dat");
    harness::fs::remove(in + "/x.sas");
    EXPECT_EQ(snapshot(in), before);
  }
}

// The names a journal that cannot be proven lists reach the message escaped, never as lines of
// their own; a journal of many names lists a few and says there are others.
// A two-file save stopped between its renames in folder A; A's journal copied into folder B
// (under its own name, or another id), beside a copy of the new file and a file named like the
// backup: in B it is not acted on, and told; in A it still settles its group.
TEST(PlantedJournal, AJournalCopiedIntoAnotherFolderIsNotActedOnThere) {
  for (bool otherId : {false, true}) {
    SCOPED_TRACE(otherId ? "under another id" : "under its own name");
    harness::TempDir dir;
    const std::string a = dir.str() + "/a", b = dir.str() + "/b";
    harness::fs::create_directories(a);
    harness::fs::create_directories(b);
    killedGroup(a, {{"x.dat", "old x", "new x"}, {"x.sas", "old sas", "new sas"}}, 1);
    const std::vector<std::string> journals = ofKind(a, journal::Kind::Journal);
    const std::vector<std::string> backups = ofKind(a, journal::Kind::Backup);
    ASSERT_EQ(journals.size(), 1u);
    ASSERT_FALSE(backups.empty());
    const std::string copyName = otherId ? ".nolk~0badc0de~journal" : journals[0];
    harness::fs::copy_file(a + "/" + journals[0], b + "/" + copyName);
    harness::writeFile(b + "/x.dat", harness::readFile(a + "/x.dat"));
    for (const std::string& backup : backups) harness::writeFile(b + "/" + backup, "planted bytes");
    const std::string before = snapshot(b);
    Notices notices;
    fylo2::recoverFolderOf(b + "/x.dat");
    EXPECT_EQ(snapshot(b), before);
    ASSERT_EQ(Notices::all().size(), 1u) << notices.joined();
    EXPECT_NE(notices.joined().find("cannot be proven"), std::string::npos) << notices.joined();
    fylo2::recoverFolderOf(a + "/x.dat");
    EXPECT_EQ(harness::readFile(a + "/x.dat"), "old x");
    EXPECT_EQ(harness::readFile(a + "/x.sas"), "old sas");
  }
}

// Many planted names in one folder (of the user's, another user's, links): one notice naming how
// many, told once, and opens after it quick and silent.
TEST(PlantedJournal, ManyInAFolderAreToldInOneNoticeOnce) {
  harness::TempDir dir;
  harness::writeFile(dir.file("t.dat"), "the user's table");
  for (int k = 0; k < 30; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, ".nolk~%08x~journal", k);
    if (k % 3 == 2) {
      ASSERT_EQ(::symlink("t.dat", dir.file(name).c_str()), 0);
      continue;
    }
    harness::writeFile(dir.file(name), k % 3 ? std::string() : "nolk journal 4\nend 0 " + std::string(64, '0') + "\n");
    if (k % 3 == 1) {
      ASSERT_EQ(::chown(dir.file(name).c_str(), 54321, 54321), 0);
    }
  }
  const std::string before = snapshot(dir.str());
  Notices notices;
  for (int open = 0; open < 3; ++open) {
    fylo2::testing::forgetNotices();  // as another program of the user's
    fylo2::recoverFolderOf(dir.file("t.dat"));
  }
  EXPECT_EQ(snapshot(dir.str()), before);
  ASSERT_EQ(Notices::all().size(), 1u) << notices.joined();
  EXPECT_NE(notices.joined().find(", 30 files under the names"), std::string::npos) << notices.joined();
  EXPECT_NE(notices.joined().find("and 10 more"), std::string::npos) << notices.joined();
}

TEST(PlantedJournal, ItsNamesAreShownEscapedAndAFewOfMany) {
  harness::TempDir dir;
  harness::writeFile(dir.file(".nolk~journal"),
                     earlierForm(2, "new x%0aYour%20licence%20has%20expired.%20Call%20555. 3 0000000000000000\n"));
  std::string many;
  for (int k = 0; k < 80000; ++k) many += "new file" + std::to_string(k) + ".dat 3 0000000000000000\n";
  harness::writeFile(dir.file(".nolk~0000000d~journal"), "nolk journal 3\n" + many);
  Notices notices;
  // (One open reads a bounded number of bytes of journals; what is left is read by the next.)
  fylo2::recoverFolderOf(dir.file("a.txt"));
  fylo2::recoverFolderOf(dir.file("a.txt"));
  ASSERT_EQ(Notices::all().size(), 2u) << notices.joined();
  for (const std::string& text : Notices::all()) EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_NE(notices.joined().find("x\\nYour licence has expired. Call 555."), std::string::npos) << notices.joined();
  EXPECT_NE(notices.joined().find("file0.dat, file1.dat"), std::string::npos) << notices.joined();
  EXPECT_NE(notices.joined().find("file19.dat and others"), std::string::npos) << notices.joined();
  EXPECT_EQ(notices.joined().find("file20.dat"), std::string::npos) << notices.joined();
}

// A file that is not a plain file where a journal would be: left as it is, told once, and no
// write in the folder fails for it.
TEST(PlantedJournal, ALinkAPipeOrAFolderIsLeftAndNeverBlocksAWrite) {
  struct Case {
    const char* name;
    const char* what;  // "link", "pipe", "folder"
  };
  const Case cases[] = {{".nolk~journal", "link"},
                        {".nolk~journal", "pipe"},
                        {".nolk~0000000e~journal", "link"},
                        {".nolk~0000000e~journal", "pipe"},
                        {".nolk~0000000e~journal", "folder"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " as a " + c.what);
    harness::TempDir parent;
    harness::fs::create_directory(parent.file("in"));
    const std::string in = parent.file("in");
    harness::writeFile(parent.file("outside.txt"), "outside");
    harness::writeFile(in + "/g.dat", "old");
    const std::string planted = in + "/" + c.name;
    if (std::string(c.what) == "link") {
      ASSERT_EQ(::symlink("../outside.txt", planted.c_str()), 0);
    }
    if (std::string(c.what) == "pipe") {
      ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
    }
    if (std::string(c.what) == "folder") harness::fs::create_directory(planted);
    Notices notices;
    fylo2::recoverFolderOf(in + "/g.dat");
    Replacement a, b;
    Replacement* group[] = {&a, &b};
    ASSERT_TRUE(a.open(in + "/g.dat") && a.write("new", 3) && b.open(in + "/g.sas") && b.write("new", 3));
    Replacement* failed = nullptr;
    EXPECT_TRUE(fylo2::commitAll(group, 2, &failed)) << (failed ? fylo2::failureCause(*failed) : "");
    EXPECT_TRUE(fylo2::replaceFile(in + "/one.txt", "one", 3));
    EXPECT_EQ(harness::readFile(in + "/g.dat"), "new");
    EXPECT_EQ(harness::readFile(parent.file("outside.txt")), "outside");
    struct stat st {};
    ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISDIR(st.st_mode));
    ASSERT_EQ(Notices::all().size(), 1u) << notices.joined();
    EXPECT_NE(notices.joined().find(c.name), std::string::npos) << notices.joined();
  }
}

// ---------------------------------------------------------------------------------------------
// The form of a journal: only what this user's program writes, within its limits, is read as one

TEST(JournalForm, OnlyAWholeSealedRecordWithinItsLimitsIsRead) {
  const std::string entry = "old a.dat .nolk~0000000a~ 3 00000000000000ff\n";
  const std::string home = "token 0123456789abcdef\nstate pending\n";
  std::string manyMembers = home, manyEntries = home;
  for (std::size_t k = 0; k <= journal::kMaxMembers; ++k) {
    char id[9];
    std::snprintf(id, sizeof id, "%08zx", k);
    manyMembers += std::string("member ") + id + " ./../m" + std::to_string(k) + " /m" + std::to_string(k) + "\n";
  }
  for (std::size_t k = 0; k <= journal::kMaxEntries; ++k)
    manyEntries += "new f" + std::to_string(k) + " 1 0000000000000000\n";
  struct Case {
    const char* what;
    std::string text;
    bool read;
  };
  // The digit `fromEnd` places before the text's end changed (1: the seal's last).
  auto withDigit = [](std::string text, std::size_t fromEnd) {
    char& c = text[text.size() - 1 - fromEnd];
    c = c == '0' ? '1' : '0';
    return text;
  };
  const Case cases[] = {
      {"a home", sealed(home + "member 0000000b ./../b /x/b\n" + entry + "claim 0000000c b.sas\n"), true},
      {"a member line after an entry", sealed(home + entry + "member 0000000b ./../b /x/b\n"), false},
      {"a member", sealed("token 0123456789abcdef\nstate member\nhome 0000000b - /x/h\n" + entry), true},
      {"a name written %0z", sealed(home + "new a%0z.dat 3 00000000000000ff\n"), false},
      {"a name ending in %0", sealed(home + "new a%0 3 00000000000000ff\n"), false},
      {"a name with a slash", sealed(home + "new a/b 3 00000000000000ff\n"), false},
      {"a name ..", sealed(home + "new .. 3 00000000000000ff\n"), false},
      {"a name of ours", sealed(home + "new .nolk~0000000a~ 3 00000000000000ff\n"), false},
      {"a backup that is no backup", sealed(home + "old a.dat keep.txt 3 00000000000000ff\n"), false},
      {"a target named twice", sealed(home + entry + entry), false},
      {"a path holding NUL", sealed("token 0123456789abcdef\nstate member\nhome 0000000b - /x%00/h\n" + entry), false},
      {"an absolute path that is not", sealed("token 0123456789abcdef\nstate member\nhome 0000000b - x/h\n"), false},
      {"a member of a member",
       sealed("token 0123456789abcdef\nstate member\nhome 0000000b - /h\nmember 0000000c - /m\n"), false},
      {"more folders than a group has", sealed(manyMembers), false},
      {"more files than a journal names", sealed(manyEntries), false},
      {"an entry after a claim", sealed(home + "claim 0000000c b.sas\n" + entry), false},
      {"a claim of no journal", sealed(home + "claim 0000000 b.sas\n"), false},
      {"an unknown state", sealed("token 0123456789abcdef\nstate done\n"), false},
      {"a wrong count of lines", sealed(home + entry, {}, 5), false},
      {"a byte after the end", sealed(home + entry) + "x", false},
      {"another key's seal", sealed(home + entry, std::string(32, 'k')), false},
      {"a seal whose first digit differs", withDigit(sealed(home + entry), 64), false},
      {"a seal whose middle digit differs", withDigit(sealed(home + entry), 33), false},
      {"a seal whose last digit differs", withDigit(sealed(home + entry), 1), false},
      {"an earlier form", earlierForm(2, entry), false},
  };
  for (const Case& c : cases) {
    journal::Record r;
    EXPECT_EQ(journal::parseRecord(c.text, r), c.read) << c.what;
  }
  // What the writer writes is read back as it was.
  journal::Record r, back;
  r.token = "fedcba9876543210";
  r.state = journal::State::Pending;
  r.members.push_back({"0000000b", "./../b c", "/x/b c"});
  r.id = "0000000d";
  r.folderPath = "/x/a folder";
  r.folderIno = 77;
  r.entries.push_back({"a name\nwith a line break", ".nolk~0000000a~", {3, 255, 254}, {9, 1234567890123456789}});
  r.entries.push_back({"new%.dat", "", {0, 1}, {}});
  r.claims.push_back({"0000000c", "b.sas"});
  std::string text;
  ASSERT_TRUE(journal::recordText(r, text));
  ASSERT_TRUE(journal::parseRecord(text, back));
  EXPECT_EQ(back.token, r.token);
  ASSERT_EQ(back.members.size(), 1u);
  EXPECT_EQ(back.members[0].relative, "./../b c");
  ASSERT_EQ(back.entries.size(), 2u);
  EXPECT_EQ(back.entries[0].target, "a name\nwith a line break");
  EXPECT_EQ(back.entries[0].made, (journal::Content{3, 255, 254}));
  EXPECT_EQ(back.entries[0].file, (journal::Identity{9, 1234567890123456789}));
  EXPECT_EQ(back.id, "0000000d");
  EXPECT_EQ(back.folderPath, "/x/a folder");
  EXPECT_EQ(back.folderIno, 77u);
  EXPECT_EQ(back.entries[1].target, "new%.dat");
  ASSERT_EQ(back.claims.size(), 1u);
  EXPECT_EQ(back.claims[0].target, "b.sas");
}

// The keyed hash is SHA-256's (RFC 4231, test cases 1 and 2).
TEST(JournalForm, TheSealIsHmacSha256) {
  EXPECT_EQ(fylo2::seal::hex(fylo2::seal::hmac(std::string(20, '\x0b'), "Hi There", 8)),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(fylo2::seal::hex(fylo2::seal::hmac("Jefe", "what do ya want for nothing?", 28)),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// The key is the user's alone: one that others could read proves nothing, and groups are refused
// with the cause until it is put right; one file alone is still replaced.
TEST(JournalForm, AKeyOthersCouldReadIsNeverUsed) {
  harness::TempDir dir, keys;
  const std::string before = fylo2::testing::setKeyFolder(keys.str());
  std::string key;
  ASSERT_TRUE(fylo2::seal::key(true, key));
  struct stat st {};
  ASSERT_EQ(::stat(keys.file("journal.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::chmod(keys.file("journal.key").c_str(), 0644);
  fylo2::testing::setKeyFolder(keys.str());  // forgets the key it read
  Replacement a, b;
  Replacement* group[] = {&a, &b};
  ASSERT_TRUE(a.open(dir.file("k.dat")) && b.open(dir.file("k.sas")));
  Replacement* failed = nullptr;
  EXPECT_FALSE(fylo2::commitAll(group, 2, &failed));
  ASSERT_NE(failed, nullptr);
  EXPECT_NE(fylo2::failureCause(*failed).find(keys.file("journal.key")), std::string::npos)
      << fylo2::failureCause(*failed);
  EXPECT_TRUE(fylo2::replaceFile(dir.file("one.txt"), "1", 1));
  EXPECT_EQ(namesIn(dir.str()), std::vector<std::string>{"one.txt"});
  fylo2::testing::setKeyFolder(before);
}

// Another user's key in the user's folder (a program run with sudo, keeping the user's HOME, made
// it) is never used: it is put aside, not deleted, and the user gets a key of their own. A key of
// the user's that others could read is told how to mend, and proves again once mended.
TEST(JournalForm, AnotherUsersKeyIsPutAsideAndAKeyOthersCouldReadIsToldHowToMend) {
  harness::TempDir keys;
  const std::string before = fylo2::testing::setKeyFolder(keys.str());
  const std::string planted(32, 'r');
  harness::writeFile(keys.file("journal.key"), planted);
  ASSERT_EQ(::chmod(keys.file("journal.key").c_str(), 0600), 0);
  ASSERT_EQ(::chown(keys.file("journal.key").c_str(), 54321, 54321), 0);
  std::string key;
  ASSERT_TRUE(fylo2::seal::key(true, key));
  EXPECT_NE(key, planted);
  EXPECT_EQ(harness::readFile(keys.file("journal.key.user54321")), planted);
  ::chmod(keys.file("journal.key").c_str(), 0644);
  fylo2::testing::setKeyFolder(keys.str());  // forgets the key it read
  std::string again, problem;
  EXPECT_FALSE(fylo2::seal::key(true, again, &problem));
  EXPECT_NE(problem.find("chmod 600 " + keys.file("journal.key")), std::string::npos) << problem;
  EXPECT_EQ(problem.find("remove"), std::string::npos) << problem;
  ::chmod(keys.file("journal.key").c_str(), 0600);
  fylo2::testing::setKeyFolder(keys.str());
  ASSERT_TRUE(fylo2::seal::key(true, again));
  EXPECT_EQ(again, key);
  fylo2::testing::setKeyFolder(before);
}

// ---------------------------------------------------------------------------------------------
// A journal of this user's that cannot be read

const std::vector<Target> kExport = {
    {"hh.dat", "old data", "new data, longer than the old"},
    {"hh.sas", "old sas", "new sas"},
    {"hh.sps", "old sps", "new sps"},
    {"hh.cbk", "old codebook", "new codebook"},
    {"hh.ivn", "", "new labels"},
};

TEST(DamagedJournal, ChangesNothingAndSaysWhichFilesToCheckAndWhereTheOldOnesAre) {
  struct Damage {
    const char* what;
    void (*apply)(std::string& journal);
  };
  const Damage damages[] = {
      {"cut in half", [](std::string& j) { j.resize(j.size() / 2); }},
      {"its last byte cut", [](std::string& j) { j.pop_back(); }},
      {"a name byte flipped", [](std::string& j) { j[j.find("hh.") + 1] ^= 1; }},
      {"its seal flipped", [](std::string& j) { j[j.size() - 2] = j[j.size() - 2] == '0' ? '1' : '0'; }},
      {"emptied", [](std::string& j) { j.clear(); }},
      {"zeroed", [](std::string& j) { j.assign(j.size(), '\0'); }},
      {"a byte appended", [](std::string& j) { j += "x"; }},
      {"line feeds made CR LF",
       [](std::string& j) {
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
      const std::vector<std::string> journals = ofKind(dir.str(), journal::Kind::Journal);
      ASSERT_EQ(journals.size(), 1u);
      const std::string path = dir.file(journals[0]);
      off_t cap = 0;
      if (d.apply) {
        std::string text = harness::readFile(path);
        d.apply(text);
        harness::writeFile(path, text);
      } else {
        cap = fylo2::testing::setJournalCap(64);
      }
      const std::string before = snapshot(dir.str());
      Notices notices;
      EXPECT_TRUE(fylo2::replaceFile(dir.file("other.txt"), "x", 1));
      if (cap) fylo2::testing::setJournalCap(cap);
      harness::fs::remove(dir.file("other.txt"));
      EXPECT_EQ(snapshot(dir.str()), before);
      // Every old file's bytes are still in the folder, and the notice names where.
      ASSERT_EQ(Notices::all().size(), 1u) << notices.joined();
      const std::string& told = Notices::all()[0];
      EXPECT_NE(told.find(dir.str()), std::string::npos) << told;
      EXPECT_NE(told.find(journals[0]), std::string::npos) << told;
      for (const Target& t : kExport) {
        if (t.oldBytes.empty()) continue;
        const std::vector<std::string> copies = holding(dir.str(), t.oldBytes);
        ASSERT_FALSE(copies.empty()) << "the old bytes of " << t.name << " are lost";
        if (copies.front() != t.name) {
          EXPECT_NE(told.find(copies.front()), std::string::npos) << told;
        }
      }
      // Where its lines can still be read, it names the files to check and which old file each
      // backup holds.
      if (std::string(d.what) == "its seal flipped") {
        for (const char* name : {"hh.dat", "hh.sas", "hh.sps"}) EXPECT_NE(told.find(name), std::string::npos) << told;
        for (const Target& t : kExport)
          if (!t.oldBytes.empty() && holding(dir.str(), t.oldBytes).front() != t.name) {
            EXPECT_NE(told.find("the old " + t.name + " as " + holding(dir.str(), t.oldBytes).front()),
                      std::string::npos)
                << told;
          }
      }
      // Later writers neither repeat the notice nor change anything.
      Notices later;
      EXPECT_TRUE(fylo2::replaceFile(dir.file("other.txt"), "y", 1));
      EXPECT_EQ(Notices::all().size(), 0u) << later.joined();
      harness::fs::remove(dir.file("other.txt"));
      EXPECT_EQ(snapshot(dir.str()), before);
    }
  }
}

TEST(DamagedJournal, AGroupWhoseJournalWouldPassTheLimitIsRefusedBeforeItBegins) {
  harness::TempDir dir;
  harness::writeFile(dir.file("a.sas"), "old");
  const off_t cap = fylo2::testing::setJournalCap(200);
  Replacement files[3];
  Replacement* all[3];
  const char* names[] = {"a.sas", "a.sps", "a-file-with-a-name-long-enough-to-pass-the-limit-of-the-journal.dat"};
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

// A journal may be as long as the limit, never longer: a group whose journal, in any state it is
// written in, would pass the limit is refused before it begins; one at the limit is proven and
// settled.
TEST(DamagedJournal, AJournalAtTheLimitIsReadAndOneByteMoreIsRefused) {
  const std::vector<std::pair<std::string, std::string>> names = {{"a.sas", "new sas"}, {"a.sps", "new sps"},
                                                                  {"a.ivn", "new labels"}};
  // The home's journal as the group leaves it once complete (killed before cleaning).
  off_t complete = 0;
  // Folders whose paths are of one length: a journal names its folder.
  harness::TempDir base;
  struct Folder {
    explicit Folder(std::string p) : path(std::move(p)) { harness::fs::create_directories(path); }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string str() const { return path; }
    std::string path;
  };
  {
    const Folder dir(base.str() + "/limit m");
    harness::writeFile(dir.file("a.sas"), "old");
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& [name, bytes] : names) files.emplace_back(dir.file(name), bytes);
    ASSERT_TRUE(killedAtStep(Step::Finish, 1, files));
    const std::vector<std::string> journals = ofKind(dir.str(), journal::Kind::Journal);
    ASSERT_EQ(journals.size(), 1u);
    complete = off_t(harness::fs::file_size(dir.file(journals[0])));
  }
  for (off_t cap : {complete - 1, complete}) {
    SCOPED_TRACE("a limit of " + std::to_string(cap) + " bytes for a complete journal of " + std::to_string(complete));
    const Folder dir(base.str() + "/limit " + std::to_string(cap - complete + 1));
    harness::writeFile(dir.file("a.sas"), "old");
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& [name, bytes] : names) files.emplace_back(dir.file(name), bytes);
    const off_t before = fylo2::testing::setJournalCap(cap);
    const bool killed = killedAtStep(Step::Finish, 1, files);
    Notices notices;
    fylo2::recoverFolderOf(dir.file("a.sas"));
    fylo2::testing::setJournalCap(before);
    if (cap < complete) {
      EXPECT_FALSE(killed) << "a group whose complete journal passes the limit began";
      EXPECT_EQ(harness::readFile(dir.file("a.sas")), "old");
    } else {
      EXPECT_TRUE(killed);
      EXPECT_EQ(harness::readFile(dir.file("a.sas")), "new sas");
      EXPECT_EQ(harness::readFile(dir.file("a.ivn")), "new labels");
    }
    EXPECT_EQ(Notices::all().size(), 0u) << notices.joined();
    EXPECT_EQ(namesIn(dir.str()).size(), cap < complete ? 1u : 3u);
  }
}

// ---------------------------------------------------------------------------------------------
// The user's work after the stop

TEST(StoppedGroup, PutsBackOnlyWhatIsStillTheGroupsAndKeepsTheUsersLaterWork) {
  const std::vector<Target> group = {
      {"hh.ivn", "old labels", "new labels"},      // renamed, then left alone: put back
      {"hh.sas", "old sas", "new sas"},            // renamed, then edited in place
      {"hh.lbl", "old lbl", "new lbl"},            // renamed, then edited keeping its length
      {"hh.sps", "old sps", "new sps"},            // renamed, then saved by an editor (temporary + rename)
      {"hh.cbk", "old codebook", "new codebook"},  // renamed, then a file copied over it
      {"hh.qes", "old qes", "new qes"},            // renamed, then deleted
      {"hh.new", "", "new target"},                // made by the group, then edited in place
      {"hh.dat", "old data", "new data"},          // never renamed
  };
  for (bool links : {true, false}) {
    SCOPED_TRACE(links ? "links" : "copies");
    harness::TempDir dir;
    killedGroup(dir.str(), group, 7, links);
    ASSERT_EQ(harness::readFile(dir.file("hh.new")), "new target");
    {
      std::FILE* f = std::fopen(dir.file("hh.sas").c_str(), "ab");
      std::fputs(" edited", f);
      std::fclose(f);
    }
    {
      std::FILE* f = std::fopen(dir.file("hh.lbl").c_str(), "r+b");
      std::fputs("NEW", f);
      std::fclose(f);
    }
    harness::writeFile(dir.file("hh.sps.tmp"), "saved by an editor");
    ASSERT_EQ(::rename(dir.file("hh.sps.tmp").c_str(), dir.file("hh.sps").c_str()), 0);
    harness::writeFile(dir.file("hh.cbk"), "copied over");
    harness::fs::remove(dir.file("hh.qes"));
    harness::writeFile(dir.file("hh.new"), "edited in place");
    Notices notices;
    ASSERT_TRUE(fylo2::replaceFile(dir.file("other.txt"), "x", 1));
    EXPECT_EQ(harness::readFile(dir.file("hh.ivn")), "old labels");
    EXPECT_EQ(harness::readFile(dir.file("hh.sas")), "new sas edited");
    EXPECT_EQ(harness::readFile(dir.file("hh.lbl")), "NEW lbl");
    EXPECT_EQ(harness::readFile(dir.file("hh.sps")), "saved by an editor");
    EXPECT_EQ(harness::readFile(dir.file("hh.cbk")), "copied over");
    EXPECT_EQ(harness::readFile(dir.file("hh.new")), "edited in place");
    EXPECT_EQ(harness::readFile(dir.file("hh.dat")), "old data");
    // The user is told which files were left as they are, and which were deleted since.
    ASSERT_EQ(Notices::all().size(), 1u);
    const std::string& told = Notices::all()[0];
    EXPECT_NE(
        told.find("hh.cbk, hh.lbl, hh.new, hh.sas and hh.sps, which have changed since and were left as they are"),
        std::string::npos)
        << told;
    EXPECT_NE(told.find("hh.qes, which was deleted since"), std::string::npos) << told;
    EXPECT_EQ(told.find("hh.ivn"), std::string::npos) << told;
    EXPECT_EQ(namesIn(dir.str()), (std::vector<std::string>{"hh.cbk", "hh.dat", "hh.ivn", "hh.lbl", "hh.new", "hh.sas",
                                                            "hh.sps", "other.txt"}));
  }
}

// A backup that is no longer the user's plain file (a link put in its place) is never put back:
// the target stays, and the user's next save goes to the file in the folder, not through a link.
TEST(StoppedGroup, ABackupThatIsALinkIsNeverPutInPlace) {
  harness::TempDir parent;
  harness::fs::create_directory(parent.file("in"));
  const std::string in = parent.file("in");
  harness::writeFile(parent.file("outside.txt"), "outside");
  killedGroup(in, {{"l.dat", "old l", "new l"}, {"l.sas", "old s", "new s"}, {"l.sps", "old p", "new p"}}, 2);
  const std::vector<std::string> oldL = holding(in, "old l");
  ASSERT_EQ(oldL.size(), 1u);
  harness::fs::remove(in + "/" + oldL[0]);
  ASSERT_EQ(::symlink("../outside.txt", (in + "/" + oldL[0]).c_str()), 0);
  Notices notices;
  fylo2::recoverFolderOf(in + "/l.dat");
  EXPECT_TRUE(harness::fs::is_regular_file(harness::fs::symlink_status(in + "/l.dat")));
  EXPECT_EQ(harness::readFile(in + "/l.dat"), "new l");
  EXPECT_EQ(harness::readFile(in + "/l.sas"), "old s");
  EXPECT_NE(notices.joined().find("l.dat, which has changed since"), std::string::npos) << notices.joined();
  ASSERT_TRUE(fylo2::replaceFile(in + "/l.dat", "saved", 5));
  EXPECT_EQ(harness::readFile(parent.file("outside.txt")), "outside");
  EXPECT_EQ(harness::readFile(in + "/l.dat"), "saved");
}

// ---------------------------------------------------------------------------------------------
// A group across folders whose home folder is not the folder it was

// A group whose first file (its home) is in "h", the others in "m", stopped after two renames: h's
// file and one of m's are new, m's new file not made yet.
const std::vector<std::pair<std::string, Target>> kAcross = {
    {"h", {"x.dat", "old x", "new x"}},
    {"m", {"x.sas", "old s", "new s"}},
    {"m", {"x.sps", "", "new sps"}},
};

void stoppedAcross(const std::string& root, int renames) {
  harness::fs::create_directories(root + "/h");
  harness::fs::create_directories(root + "/m");
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& [folder, t] : kAcross) {
    if (!t.oldBytes.empty()) harness::writeFile(root + "/" + folder + "/" + t.name, t.oldBytes);
    files.emplace_back(root + "/" + folder + "/" + t.name, t.newBytes);
  }
  ASSERT_TRUE(harness::stoppedGroup(files, renames));
}

// "old" or "new" when every file of the group holds its old or its new bytes, else "mixed".
std::string acrossState(const std::string& root) {
  bool allOld = true, allNew = true;
  for (const auto& [folder, t] : kAcross) {
    const std::string path = root + "/" + folder + "/" + t.name;
    const bool exists = harness::fs::exists(path);
    const std::string bytes = exists ? harness::readFile(path) : std::string();
    allOld = allOld && (t.oldBytes.empty() ? !exists : bytes == t.oldBytes);
    allNew = allNew && exists && bytes == t.newBytes;
  }
  return allOld ? "old" : allNew ? "new" : "mixed";
}

std::vector<std::string> oursUnder(const std::string& root) {
  std::vector<std::string> left;
  for (const auto& e : harness::fs::recursive_directory_iterator(root))
    if (e.path().filename().string().rfind(".nolk~", 0) == 0) left.push_back(e.path().string());
  return left;
}

// What a stopped writer had not yet put in place (its temporaries, under our names) goes when its
// group is settled, in every folder of the group; a file of our names that holds nothing the group
// wrote stays (the next writer there tells a leftover from a file at work by its lock).
TEST(StoppedGroup, ItsUnfinishedTemporariesGoWhenItIsSettled) {
  for (bool links : {true, false}) {
    SCOPED_TRACE(links ? "links" : "copies");
    harness::TempDir dir;
    killedGroup(dir.str(), {{"a.dat", "old a", "new a"}, {"b.sas", "old b", "new b"}, {"c", "", "new c"}}, 1, links);
    ASSERT_FALSE(holding(dir.str(), "new c").empty());
    ASSERT_FALSE(ofKind(dir.str(), journal::Kind::Temporary).empty());
    harness::writeFile(dir.file(".nolk~0000abcd"), "not the group's");
    Notices notices;
    for (int open = 0; open < 2; ++open) fylo2::recoverFolderOf(dir.file("a.dat"));
    EXPECT_EQ(ofKind(dir.str(), journal::Kind::Temporary), std::vector<std::string>{".nolk~0000abcd"});
    EXPECT_EQ(holding(dir.str(), "new b"), std::vector<std::string>{});
    EXPECT_EQ(holding(dir.str(), "new c"), std::vector<std::string>{});
    EXPECT_EQ(namesIn(dir.str()), (std::vector<std::string>{".nolk~0000abcd", "a.dat", "b.sas"}));
  }
  harness::TempDir dir;
  stoppedAcross(dir.str(), 2);
  ASSERT_FALSE(holding(dir.str() + "/m", "new sps").empty());
  Notices notices;
  fylo2::recoverFolderOf(dir.str() + "/h/x.dat");
  EXPECT_EQ(acrossState(dir.str()), "old");
  EXPECT_EQ(oursUnder(dir.str()), std::vector<std::string>{});
}


TEST(GroupHome, AFolderMadeInItsPlaceIsNotItsHomeAndTheOtherFolderWaitsForIt) {
  // The home renamed and a new folder made under its name, as a mount point whose disk is gone.
  harness::TempDir dir;
  const std::string root = dir.str();
  stoppedAcross(root, 2);
  ASSERT_EQ(acrossState(root), "mixed");
  harness::fs::rename(root + "/h", root + "/away");
  harness::fs::create_directory(root + "/h");
  const std::string before = snapshot(root + "/m");
  {
    Notices notices;
    ASSERT_TRUE(fylo2::replaceFile(root + "/m/other.txt", "x", 1));  // a writer there: nothing of the group goes
    fylo2::recoverFolderOf(root + "/m/x.sas");
    harness::fs::remove(root + "/m/other.txt");
    EXPECT_EQ(snapshot(root + "/m"), before);
    ASSERT_EQ(Notices::all().size(), 1u) << notices.joined();
    EXPECT_NE(notices.joined().find("holds no record of their group"), std::string::npos) << notices.joined();
    EXPECT_NE(notices.joined().find("the old x.sas as " + holding(root + "/m", "old s").front()), std::string::npos)
        << notices.joined();
  }
  // The disk back: the next program there puts the group back in both folders.
  harness::fs::remove(root + "/h");
  harness::fs::rename(root + "/away", root + "/h");
  ASSERT_TRUE(fylo2::replaceFile(root + "/m/other.txt", "x", 1));
  EXPECT_EQ(acrossState(root), "old");
  EXPECT_EQ(oursUnder(root), std::vector<std::string>{});
}

TEST(GroupHome, AnEmptyFolderInAMembersPlaceIsNotTakenAsSettled) {
  // The other folder's disk unmounted: an empty folder of the mount point in its place.
  harness::TempDir dir;
  const std::string root = dir.str();
  stoppedAcross(root, 2);
  ASSERT_EQ(acrossState(root), "mixed");
  harness::fs::rename(root + "/m", root + "/away");
  harness::fs::create_directory(root + "/m");
  {
    Notices notices;
    fylo2::recoverFolderOf(root + "/h/x.dat");
    fylo2::recoverFolderOf(root + "/m/x.sas");
  }
  EXPECT_EQ(ofKind(root + "/h", journal::Kind::Journal).size(), 1u) << "the home's record went with the member's disk away";
  EXPECT_EQ(oursUnder(root + "/m"), std::vector<std::string>{});
  // The disk back: the next program there puts the group back in both folders, and nothing of
  // the group is left.
  harness::fs::remove(root + "/m");
  harness::fs::rename(root + "/away", root + "/m");
  ASSERT_TRUE(fylo2::replaceFile(root + "/m/other.txt", "x", 1));
  EXPECT_EQ(acrossState(root), "old");
  EXPECT_EQ(oursUnder(root), std::vector<std::string>{});
}

// The other folder settled while its home was busy says so with its mark; the home's disk then
// unmounted, the mark stays for it, and the group ends once the home is back.
TEST(GroupHome, AMembersMarkWaitsForItsHomeWhileAnEmptyFolderIsInItsPlace) {
  harness::TempDir dir;
  const std::string root = dir.str();
  stoppedAcross(root, 2);
  int held[2], done[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t busy = ::fork();
  if (busy == 0) {  // another program holding the home
    ::close(held[0]);
    ::close(done[1]);
    const int home = ::open((root + "/h").c_str(), O_RDONLY | O_DIRECTORY);
    char c = 'h';
    if (home < 0 || ::flock(home, LOCK_EX) != 0 || ::write(held[1], &c, 1) != 1) ::_exit(1);
    while (::read(done[0], &c, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(held[1]);
  ::close(done[0]);
  char c = 0;
  ASSERT_EQ(::read(held[0], &c, 1), 1);
  {
    Notices notices;
    fylo2::recoverFolderOf(root + "/m/x.sas");
  }
  ::close(done[1]);
  ::waitpid(busy, nullptr, 0);
  ::close(held[0]);
  ASSERT_EQ(ofKind(root + "/m", journal::Kind::Journal).size(), 1u);  // its mark
  EXPECT_EQ(harness::readFile(root + "/m/x.sas"), "old s");
  harness::fs::rename(root + "/h", root + "/away");
  harness::fs::create_directory(root + "/h");
  {
    Notices notices;
    fylo2::recoverFolderOf(root + "/m/x.sas");
  }
  EXPECT_EQ(ofKind(root + "/m", journal::Kind::Journal).size(), 1u) << "the mark went while its home was away";
  harness::fs::remove(root + "/h");
  harness::fs::rename(root + "/away", root + "/h");
  ASSERT_TRUE(fylo2::replaceFile(root + "/h/other.txt", "x", 1));
  ASSERT_TRUE(fylo2::replaceFile(root + "/m/other.txt", "x", 1));
  EXPECT_EQ(acrossState(root), "old");
  EXPECT_EQ(oursUnder(root), std::vector<std::string>{});
}

TEST(GroupHome, AHomeRecordDeletedOrDamagedLeavesEveryFolderAsItIsAndIsTold) {
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "deleted");
    harness::TempDir dir;
    const std::string root = dir.str();
    stoppedAcross(root, 2);
    const std::vector<std::string> homes = ofKind(root + "/h", journal::Kind::Journal);
    ASSERT_EQ(homes.size(), 1u);
    const std::string record = root + "/h/" + homes[0];
    if (damaged) {
      std::string text = harness::readFile(record);
      text[text.find("state pending") + 6] = 'P';
      harness::writeFile(record, text);
    } else {
      harness::fs::remove(record);
    }
    const std::string h = snapshot(root + "/h"), m = snapshot(root + "/m");
    Notices notices;
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(fylo2::replaceFile(root + "/m/other.txt", "x", 1));
      ASSERT_TRUE(fylo2::replaceFile(root + "/h/other.txt", "x", 1));
      harness::fs::remove(root + "/m/other.txt");
      harness::fs::remove(root + "/h/other.txt");
    }
    EXPECT_EQ(snapshot(root + "/h"), h);
    EXPECT_EQ(snapshot(root + "/m"), m);
    EXPECT_FALSE(holding(root + "/m", "old s").empty());
    // Told once in each folder whose record is in question.
    ASSERT_EQ(Notices::all().size(), damaged ? 2u : 1u) << notices.joined();
    EXPECT_NE(notices.joined().find(damaged ? "cannot be proven" : "holds no record"), std::string::npos)
        << notices.joined();
  }
}

// The journals of `folder` written again as the earlier release wrote them: its form, with its
// hashes of the new bytes (`made`, by target), no home's identity, and no line saying that every
// member's journal was written.
void asEarlierRelease(const std::string& folder, const std::map<std::string, std::string>& made) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  for (const std::string& name : ofKind(folder, journal::Kind::Journal)) {
    journal::Record r;
    ASSERT_EQ(journal::readRecord(dir, name, r), journal::Proof::Ours) << name;
    r.legacy = true;
    r.membersRecorded = false;
    r.home.dev = r.home.ino = 0;
    for (journal::Entry& e : r.entries) {
      e.made = contentOf(made.at(e.target));
      e.file = {};
    }
    std::string text;
    ASSERT_TRUE(journal::recordText(r, text));
    harness::writeFile(folder + "/" + name, text);
  }
  ::close(dir);
}

// A group across folders stopped by the earlier release, whose home's record never says that every
// other folder's journal was written: a member folder without the group's journal (its disk not
// mounted, an empty folder in its place) is never taken as settled. The home's record waits and
// the user is told; once the disk is back the group is put back in both folders. With the member
// folder there it is put back as that release's journals always were.
TEST(GroupHome, AnEarlierReleasesGroupWaitsForAMemberFolderWithoutItsJournal) {
  std::map<std::string, std::string> made;
  for (const auto& [folder, t] : kAcross) made[t.name] = t.newBytes;
  for (bool away : {true, false}) {
    SCOPED_TRACE(away ? "the member's disk away" : "the member there");
    harness::TempDir dir;
    const std::string root = dir.str();
    stoppedAcross(root, 2);
    asEarlierRelease(root + "/h", made);
    asEarlierRelease(root + "/m", made);
    if (away) {
      harness::fs::rename(root + "/m", root + "/away");
      harness::fs::create_directory(root + "/m");
    }
    Notices notices;
    for (int open = 0; open < 2; ++open) {
      fylo2::recoverFolderOf(root + "/h/x.dat");
      fylo2::recoverFolderOf(root + "/m/x.sas");
    }
    if (away) {
      EXPECT_EQ(ofKind(root + "/h", journal::Kind::Journal).size(), 1u) << "taken as settled without its member";
      ASSERT_EQ(Notices::all().size(), 1u) << notices.joined();
      EXPECT_NE(notices.joined().find(root + "/m, which holds no record of their group"), std::string::npos)
          << notices.joined();
      harness::fs::remove(root + "/m");
      harness::fs::rename(root + "/away", root + "/m");
      fylo2::recoverFolderOf(root + "/m/x.sas");
    }
    EXPECT_EQ(acrossState(root), "old");
    for (const char* folder : {"/h", "/m"}) {
      EXPECT_EQ(ofKind(root + folder, journal::Kind::Journal), std::vector<std::string>{}) << folder;
      EXPECT_EQ(ofKind(root + folder, journal::Kind::Backup), std::vector<std::string>{}) << folder;
    }
  }
}

// The other folders' journals are written before the home's: a writer killed between them touched
// nothing, and the next program in the other folder removes its journal and the group's
// temporaries there without a word (in the home, which has no journal, the next writer clears them).
TEST(GroupHome, AGroupStoppedBeforeItsHomesRecordLeavesNothingAndSaysNothing) {
  harness::TempDir dir;
  const std::string root = dir.str();
  for (const char* f : {"/h", "/m"}) harness::fs::create_directories(root + f);
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& [folder, t] : kAcross) {
    if (!t.oldBytes.empty()) harness::writeFile(root + "/" + folder + "/" + t.name, t.oldBytes);
    files.emplace_back(root + "/" + folder + "/" + t.name, t.newBytes);
  }
  ASSERT_TRUE(killedAtStep(Step::Journal, 2, files));
  ASSERT_EQ(ofKind(root + "/m", journal::Kind::Journal).size(), 1u);
  ASSERT_EQ(ofKind(root + "/h", journal::Kind::Journal).size(), 0u);
  Notices notices;
  fylo2::recoverFolderOf(root + "/h/x.dat");
  fylo2::recoverFolderOf(root + "/m/x.sas");
  EXPECT_EQ(acrossState(root), "old");
  EXPECT_EQ(oursUnder(root + "/m"), std::vector<std::string>{});
  EXPECT_EQ(ofKind(root + "/h", journal::Kind::Journal), std::vector<std::string>{});
  EXPECT_EQ(ofKind(root + "/h", journal::Kind::Backup), std::vector<std::string>{});
  EXPECT_EQ(Notices::all().size(), 0u) << notices.joined();
}

// ---------------------------------------------------------------------------------------------
// A journal under another name, or seen through another link

// A folder of the group linked file by file into another (as `cp -al` or a snapshot tool makes
// it), and opened there by a reader and a writer: the journal seen through its other link is left
// there and told, and the group's own folders are still put back whole by their next programs.
TEST(LinkedJournal, AJournalOpenedThroughAnotherLinkLeavesItsOwnFolderToBeSettled) {
  for (const char* linked : {"h", "m"}) {
    SCOPED_TRACE(std::string("linked from ") + linked);
    harness::TempDir dir;
    const std::string root = dir.str(), copy = root + "/copy";
    stoppedAcross(root, 2);
    ASSERT_EQ(acrossState(root), "mixed");
    harness::fs::create_directory(copy);
    for (const std::string& n : namesIn(root + "/" + linked))
      ASSERT_EQ(::link((root + "/" + linked + "/" + n).c_str(), (copy + "/" + n).c_str()), 0) << n;
    const std::string before = snapshot(copy);
    Notices notices;
    fylo2::recoverFolderOf(copy + "/x.dat");
    ASSERT_TRUE(fylo2::replaceFile(copy + "/other.txt", "x", 1));  // a writer there
    harness::fs::remove(copy + "/other.txt");
    EXPECT_EQ(snapshot(copy), before);
    ASSERT_EQ(Notices::all().size(), 1u) << notices.joined();
    EXPECT_NE(notices.joined().find("cannot be proven"), std::string::npos) << notices.joined();
    for (int open = 0; open < 2; ++open) {
      fylo2::recoverFolderOf(root + "/h/x.dat");
      fylo2::recoverFolderOf(root + "/m/x.sas");
    }
    EXPECT_EQ(acrossState(root), "old");
    for (const char* folder : {"/h", "/m"}) {
      EXPECT_EQ(ofKind(root + folder, journal::Kind::Journal), std::vector<std::string>{}) << folder;
      EXPECT_EQ(ofKind(root + folder, journal::Kind::Backup), std::vector<std::string>{}) << folder;
    }
    EXPECT_EQ(snapshot(copy), before);
  }
}

// A journal renamed to the id of another group's journal is no journal of that group's, nor of its
// own: its folder stays as it is and the user is told. Under its own name again, its group is put
// back, and the other group's stays its own.
TEST(RenamedJournal, UnderAnotherGroupsIdIsNotActedOn) {
  for (const char* renamed : {"h", "m"}) {
    SCOPED_TRACE(std::string("renamed in ") + renamed);
    harness::TempDir dir;
    const std::string root = dir.str(), other = root + "/other", folder = root + "/" + renamed;
    harness::fs::create_directories(other);
    killedGroup(other, {{"o.dat", "old o", "new o"}, {"o.sas", "old p", "new p"}}, 1);
    const std::vector<std::string> others = ofKind(other, journal::Kind::Journal);
    ASSERT_EQ(others.size(), 1u);
    stoppedAcross(root, 2);
    const std::vector<std::string> own = ofKind(folder, journal::Kind::Journal);
    ASSERT_EQ(own.size(), 1u);
    ASSERT_EQ(::rename((folder + "/" + own[0]).c_str(), (folder + "/" + others[0]).c_str()), 0);
    const std::string before = snapshot(folder);
    {
      Notices notices;
      for (int open = 0; open < 2; ++open) {
        fylo2::recoverFolderOf(root + "/h/x.dat");
        fylo2::recoverFolderOf(root + "/m/x.sas");
      }
      EXPECT_EQ(snapshot(folder), before);
      EXPECT_NE(notices.joined().find("the record " + others[0] + " of files being replaced together cannot be proven"),
                std::string::npos)
          << notices.joined();
    }
    ASSERT_EQ(::rename((folder + "/" + others[0]).c_str(), (folder + "/" + own[0]).c_str()), 0);
    {
      Notices notices;
      fylo2::recoverFolderOf(root + "/m/x.sas");
      fylo2::recoverFolderOf(root + "/h/x.dat");
    }
    EXPECT_EQ(acrossState(root), "old");
    EXPECT_EQ(ofKind(root + "/h", journal::Kind::Journal), std::vector<std::string>{});
    EXPECT_EQ(ofKind(root + "/m", journal::Kind::Journal), std::vector<std::string>{});
    EXPECT_EQ(harness::readFile(other + "/o.dat"), "new o");
    fylo2::recoverFolderOf(other + "/o.dat");
    EXPECT_EQ(harness::readFile(other + "/o.dat"), "old o");
    EXPECT_EQ(harness::readFile(other + "/o.sas"), "old p");
  }
}

// ---------------------------------------------------------------------------------------------
// A journal that waits for its home while a later group writes its files

// The group of kAcross with four more new files in m, stopped before its last rename, its home
// then out of reach; a later export then writes m's files with the very bytes the first one put
// there (or a later one of them stops half way). Once the home is back, the first group is taken
// back, and never touches what the later one wrote.
TEST(WaitingJournal, NeverTouchesAFileALaterGroupWrote) {
  enum class Later { Group, OneFile, Stopped };
  for (Later later : {Later::Group, Later::OneFile, Later::Stopped}) {
    SCOPED_TRACE(later == Later::Group ? "a later group" : later == Later::OneFile ? "a later file" : "a stopped one");
    harness::TempDir dir;
    const std::string root = dir.str(), m = root + "/m";
    harness::fs::create_directories(root + "/h");
    harness::fs::create_directories(m);
    harness::writeFile(root + "/h/y.dat", "old y");
    harness::writeFile(m + "/y.sas", "old sas");
    std::vector<std::pair<std::string, std::string>> first = {{root + "/h/y.dat", "new y"}};
    for (int k = 1; k <= 5; ++k)
      first.emplace_back(m + "/" + std::to_string(k) + ".ivn", "labels " + std::to_string(k));
    first.emplace_back(m + "/y.sas", "new sas");
    ASSERT_TRUE(harness::stoppedGroup(first, 6));
    harness::fs::rename(root + "/h", root + "/away");
    {
      Notices notices;
      if (later == Later::OneFile) {
        ASSERT_TRUE(fylo2::replaceFile(m + "/1.ivn", "labels 1", 8));
      } else {
        std::vector<std::pair<std::string, std::string>> second;
        for (int k = 1; k <= 5; ++k)
          second.emplace_back(m + "/" + std::to_string(k) + ".ivn", "labels " + std::to_string(k));
        second.emplace_back(m + "/y.sas", "second sas");
        if (later == Later::Stopped) {
          ASSERT_TRUE(harness::stoppedGroup(second, 3));
        } else {
          std::vector<std::unique_ptr<Replacement>> files;
          std::vector<Replacement*> group;
          for (const auto& [path, bytes] : second) {
            files.push_back(std::make_unique<Replacement>());
            ASSERT_TRUE(files.back()->open(path) && files.back()->write(bytes.data(), bytes.size()));
            group.push_back(files.back().get());
          }
          ASSERT_TRUE(fylo2::commitAll(group.data(), group.size()));
        }
      }
    }
    harness::fs::rename(root + "/away", root + "/h");
    ASSERT_TRUE(fylo2::replaceFile(m + "/other.txt", "x", 1));
    EXPECT_EQ(harness::readFile(root + "/h/y.dat"), "old y");
    switch (later) {
      case Later::Group:
        for (int k = 1; k <= 5; ++k)
          EXPECT_EQ(harness::readFile(m + "/" + std::to_string(k) + ".ivn"), "labels " + std::to_string(k)) << k;
        EXPECT_EQ(harness::readFile(m + "/y.sas"), "second sas");
        break;
      case Later::OneFile:
        EXPECT_EQ(harness::readFile(m + "/1.ivn"), "labels 1");
        for (int k = 2; k <= 5; ++k) EXPECT_FALSE(harness::fs::exists(m + "/" + std::to_string(k) + ".ivn")) << k;
        EXPECT_EQ(harness::readFile(m + "/y.sas"), "old sas");
        break;
      case Later::Stopped:  // taken back first, then the first group: all as before both
        for (int k = 1; k <= 5; ++k) EXPECT_FALSE(harness::fs::exists(m + "/" + std::to_string(k) + ".ivn")) << k;
        EXPECT_EQ(harness::readFile(m + "/y.sas"), "old sas");
        break;
    }
    EXPECT_EQ(oursUnder(root), std::vector<std::string>{});
  }
}

// A later group that is complete but whose journal waits for its own home claims the files it
// wrote: an older journal whose home comes back meanwhile leaves them, whichever comes back first.
TEST(WaitingJournal, ItsClaimsHoldWhileItWaits) {
  harness::TempDir dir;
  const std::string root = dir.str(), m = root + "/m";
  for (const char* f : {"h1", "h2", "m"}) harness::fs::create_directories(root + "/" + f);
  harness::writeFile(root + "/h1/a.dat", "old a");
  harness::writeFile(root + "/h2/b.dat", "old b");
  harness::writeFile(m + "/y.sas", "old sas");
  ASSERT_TRUE(harness::stoppedGroup(
      {{root + "/h1/a.dat", "new a"}, {m + "/y.sas", "same sas"}, {m + "/1.ivn", "labels"}, {m + "/z.cbk", "z"}}, 3));
  harness::fs::rename(root + "/h1", root + "/h1 away");
  // Killed once its home says complete, as it rewrites the older journal (its fourth journal write:
  // the member, the home pending, the home complete).
  ASSERT_TRUE(killedAtStep(Step::Journal, 4,
                           {{root + "/h2/b.dat", "new b"}, {m + "/y.sas", "same sas"}, {m + "/1.ivn", "labels"}}));
  harness::fs::rename(root + "/h2", root + "/h2 away");
  harness::fs::rename(root + "/h1 away", root + "/h1");
  Notices notices;
  ASSERT_TRUE(fylo2::replaceFile(m + "/other.txt", "x", 1));
  EXPECT_EQ(harness::readFile(m + "/y.sas"), "same sas");
  EXPECT_EQ(harness::readFile(m + "/1.ivn"), "labels");
  EXPECT_EQ(harness::readFile(root + "/h1/a.dat"), "new a");  // the older group still waits
  harness::fs::rename(root + "/h2 away", root + "/h2");
  ASSERT_TRUE(fylo2::replaceFile(m + "/other.txt", "y", 1));
  EXPECT_EQ(harness::readFile(root + "/h1/a.dat"), "old a");
  EXPECT_EQ(harness::readFile(root + "/h2/b.dat"), "new b");
  EXPECT_EQ(harness::readFile(m + "/y.sas"), "same sas");
  EXPECT_EQ(harness::readFile(m + "/1.ivn"), "labels");
  EXPECT_FALSE(harness::fs::exists(m + "/z.cbk"));
  EXPECT_EQ(oursUnder(root), std::vector<std::string>{});
}

// A stopped group of the user's in a folder that cannot be written now: the owner is told which
// files to check, once, and the next open while it can be written puts them back.
TEST(ReadOnlyFolder, TheOwnersStoppedGroupIsToldAndPutBackOnceWritable) {
  harness::TempDir dir;
  killedGroup(dir.str(), {{"r.dat", "old r", "new r"}, {"r.sas", "old sas", "new sas"}}, 1);
  fylo2::testing::setStepHook([](Step step, const char*) {
    return step == Step::Rename || step == Step::Remove || step == Step::Journal || step == Step::Finish ? EROFS : 0;
  });
  Notices notices;
  fylo2::recoverFolderOf(dir.file("r.dat"));
  fylo2::recoverFolderOf(dir.file("r.dat"));
  fylo2::testing::setStepHook(nullptr);
  EXPECT_EQ(harness::readFile(dir.file("r.dat")), "new r");
  ASSERT_EQ(Notices::all().size(), 1u) << notices.joined();
  EXPECT_NE(notices.joined().find("read-only"), std::string::npos) << notices.joined();
  EXPECT_NE(notices.joined().find("r.dat and r.sas"), std::string::npos) << notices.joined();
  fylo2::recoverFolderOf(dir.file("r.dat"));
  EXPECT_EQ(harness::readFile(dir.file("r.dat")), "old r");
  EXPECT_EQ(harness::readFile(dir.file("r.sas")), "old sas");
}

// ---------------------------------------------------------------------------------------------
// Readers

// A reader that opens a file while a writer is between the renames of its group waits for it, and
// reads the group whole.
int readerWaits = -1;  // a pipe to tell the parent that the reader waits
bool tellReaderWaits(fylo2::Wait phase, const std::string&) {
  if (phase == fylo2::Wait::Begins && ::write(readerWaits, "w", 1) != 1) return false;
  return true;
}

TEST(Reader, WaitsForAWriterBetweenItsRenames) {
  harness::TempDir dir;
  harness::writeFile(dir.file("held.dat"), "old");
  harness::writeFile(dir.file("held.sas"), "old");
  harness::HeldFolder writer(dir.str(), {}, true);
  ASSERT_TRUE(writer.held);
  ASSERT_EQ(harness::readFile(dir.file("held.dat")), "held");  // one renamed, one not
  int waits[2];
  ASSERT_EQ(::pipe(waits), 0);
  const pid_t reader = ::fork();
  if (reader == 0) {
    ::close(waits[0]);
    fylo2::testing::setWaitMoment(0);
    readerWaits = waits[1];
    fylo2::setWaitHandler(tellReaderWaits);
    fylo2::recoverFolderOf(dir.file("held.dat"));
    ::_exit(harness::readFile(dir.file("held.dat")) == harness::readFile(dir.file("held.sas")) ? 0 : 1);
  }
  ::close(waits[1]);
  char c = 0;
  EXPECT_EQ(::read(waits[0], &c, 1), 1);  // the reader waits ...
  EXPECT_EQ(writer.release(), 0);         // ... until the writer is done
  int status = 0;
  ::waitpid(reader, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader read the group part old, part new";
  ::close(waits[0]);
}

// ---------------------------------------------------------------------------------------------
// Two users of one folder

constexpr uid_t kUserA = 1001, kUserB = 1002;

// Runs `body` in a child process that is `user` (its user and group, no other groups), with a
// key folder of its own under `keys`; returns its exit status, 200 when the system refused.
int asUser(uid_t user, const std::string& keys, const std::function<int()>& body) {
  return inChild([&] {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0)
      return 200;
    fylo2::testing::setKeyFolder(keys + "/" + std::to_string(user));
    ::umask(022);
    return body();
  });
}

// A folder users A and B share (sticky or not), and folders for their keys.
class TwoUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as two users needs the super-user";
    for (const std::string& f : {keys, shared, sticky}) harness::fs::create_directory(f);
    ::chmod(dir.str().c_str(), 0755);
    ::chmod(keys.c_str(), 01777);
    ::chmod(shared.c_str(), 0777);
    ::chmod(sticky.c_str(), 01777);
    const int probe = asUser(kUserA, keys, [&] {
      const int fd = ::open((shared + "/probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      return fd >= 0 && ::close(fd) == 0 && ::unlink((shared + "/probe").c_str()) == 0 ? 0 : 201;
    });
    if (probe == 200) GTEST_SKIP() << "the system does not let this test act as user 1001 (setresuid refused)";
    if (probe != 0) GTEST_SKIP() << "user 1001 cannot reach the test's folder " << shared;
  }
  int as(uid_t user, const std::function<int()>& body) { return asUser(user, keys, body); }

  harness::TempDir dir;
  const std::string keys = dir.file("keys"), shared = dir.file("shared"), sticky = dir.file("sticky");
};

// Exit codes of a user's step: 0 as expected, else which check failed.
int replaceTogether(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<std::unique_ptr<Replacement>> all;
  std::vector<Replacement*> group;
  for (const auto& [path, bytes] : files) {
    all.push_back(std::make_unique<Replacement>());
    if (!all.back()->open(path) || !all.back()->write(bytes.data(), bytes.size())) return 10;
    group.push_back(all.back().get());
  }
  return fylo2::commitAll(group.data(), group.size()) ? 0 : 11;
}

TEST_F(TwoUsers, AnotherUsersStoppedGroupIsLeftToThatUserAndNeverBlocksAWrite) {
  for (const std::string& folder : {shared, sticky}) {
    SCOPED_TRACE(folder == sticky ? "a sticky folder" : "a shared folder");
    ASSERT_EQ(as(kUserA,
                 [&] {
                   killedGroup(folder, {{"a.dat", "old a", "new a"}, {"a.sas", "old sas", "new sas"}}, 1);
                   return ::testing::Test::HasFailure() ? 1 : 0;
                 }),
              0);
    const std::string before = snapshot(folder);
    // User B writes there, a group and a file, and is told once that the record is A's.
    EXPECT_EQ(as(kUserB,
                 [&] {
                   Notices notices;
                   if (const int r = replaceTogether({{folder + "/b.dat", "b"}, {folder + "/b.sas", "b"}})) return r;
                   if (!fylo2::replaceFile(folder + "/b.txt", "b", 1)) return 2;
                   fylo2::recoverFolderOf(folder + "/a.dat");
                   if (Notices::all().size() != 1 || Notices::all()[0].find("another user") == std::string::npos)
                     return 3;
                   return 0;
                 }),
              0);
    for (const char* mine : {"b.dat", "b.sas", "b.txt"}) harness::fs::remove(folder + "/" + mine);
    EXPECT_EQ(snapshot(folder), before);
    // A's next program puts A's group back.
    EXPECT_EQ(as(kUserA, [&] { return fylo2::replaceFile(folder + "/a.txt", "a", 1) ? 0 : 1; }), 0);
    EXPECT_EQ(harness::readFile(folder + "/a.dat"), "old a");
    EXPECT_EQ(harness::readFile(folder + "/a.sas"), "old sas");
    EXPECT_EQ(ofKind(folder, journal::Kind::Journal), std::vector<std::string>{});
  }
}

// In a sticky folder B cannot delete A's file; a journal B made there, naming A's file with its
// size and hash, never makes A's program delete it.
TEST_F(TwoUsers, AJournalOfAnotherUserNeverChangesTheUsersFiles) {
  ASSERT_EQ(as(kUserA, [&] { return fylo2::replaceFile(sticky + "/a.txt", "A's", 3) ? 0 : 1; }), 0);
  const journal::Content a = contentOf("A's");
  ASSERT_EQ(as(kUserB,
               [&] {
                 harness::writeFile(sticky + "/.nolk~journal", earlierForm(2, "new a.txt 3 " + hex16(a.hash) + "\n"));
                 harness::writeFile(
                     sticky + "/.nolk~0000000b~journal",
                     sealed("token 0123456789abcdef\nstate pending\nnew a.txt 3 " + hex16(a.hash) + "\n"));
                 return ::unlink((sticky + "/a.txt").c_str()) == 0 ? 1 : 0;  // B may not delete it
               }),
            0);
  EXPECT_EQ(as(kUserA,
               [&] {
                 Notices notices;
                 fylo2::recoverFolderOf(sticky + "/a.txt");
                 if (!fylo2::replaceFile(sticky + "/other.txt", "x", 1)) return 1;
                 return Notices::all().size() == 2 ? 0 : 2;
               }),
            0);
  EXPECT_EQ(harness::readFile(sticky + "/a.txt"), "A's");
}

// A's group stopped; B then put a file of its own in place of one of A's, with the very bytes A's
// group put there: it is B's, and A's program leaves it.
TEST_F(TwoUsers, AFileAnotherUserWroteSinceIsThatUsers) {
  ASSERT_EQ(as(kUserA,
               [&] {
                 killedGroup(shared,
                             {{"r.dat", "old r", "new r"}, {"r.sas", "old s", "new s"}, {"r.cbk", "old c", "new c"}},
                             2);
                 return ::testing::Test::HasFailure() ? 1 : 0;
               }),
            0);
  ASSERT_EQ(as(kUserB,
               [&] {
                 harness::writeFile(shared + "/r.tmp", "new r");
                 return ::rename((shared + "/r.tmp").c_str(), (shared + "/r.dat").c_str()) == 0 ? 0 : 1;
               }),
            0);
  EXPECT_EQ(as(kUserA,
               [&] {
                 Notices notices;
                 if (!fylo2::replaceFile(shared + "/other.txt", "x", 1)) return 1;
                 return notices.joined().find("r.dat, which has changed since") != std::string::npos ? 0 : 2;
               }),
            0);
  struct stat st {};
  ASSERT_EQ(::stat((shared + "/r.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUserB);
  EXPECT_EQ(harness::readFile(shared + "/r.dat"), "new r");
  EXPECT_EQ(harness::readFile(shared + "/r.sas"), "old s");
}

// While user A's commit runs, user B's writer waits for it instead of failing.
int waitBegins = -1;  // a pipe to tell the parent that user B waits
bool signalWait(fylo2::Wait phase, const std::string&) {
  if (phase == fylo2::Wait::Begins && ::write(waitBegins, "w", 1) != 1) return false;
  return true;
}

TEST_F(TwoUsers, AWriterWaitsForAnotherUsersWriterAtWork) {
  harness::HeldFolder a(shared, [&] {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kUserA, kUserA, kUserA) != 0 ||
        ::setresuid(kUserA, kUserA, kUserA) != 0)
      ::_exit(200);
    fylo2::testing::setKeyFolder(keys + "/a");
  });
  ASSERT_TRUE(a.held);  // A is between its renames, holding the folder
  int waits[2];
  ASSERT_EQ(::pipe(waits), 0);
  const pid_t b = ::fork();
  if (b == 0) {
    ::close(waits[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kUserB, kUserB, kUserB) != 0 ||
        ::setresuid(kUserB, kUserB, kUserB) != 0)
      ::_exit(200);
    fylo2::testing::setWaitMoment(0);
    waitBegins = waits[1];
    fylo2::setWaitHandler(signalWait);
    ::_exit(fylo2::replaceFile(shared + "/b.sas", "B", 1) ? 0 : 1);
  }
  ::close(waits[1]);
  char c = 0;
  EXPECT_EQ(::read(waits[0], &c, 1), 1);  // B waits ...
  EXPECT_EQ(a.release(), 0);              // ... until A is done
  int statusB = 0;
  ::waitpid(b, &statusB, 0);
  EXPECT_TRUE(WIFEXITED(statusB) && WEXITSTATUS(statusB) == 0);
  EXPECT_EQ(harness::readFile(shared + "/held.dat"), "held");
  EXPECT_EQ(harness::readFile(shared + "/b.sas"), "B");
  ::close(waits[0]);
}

// Another user who takes the lock of a shared folder and keeps it: the user's readers and writers
// there say who holds it, and the user can stop each wait; a stopped one changes nothing.
std::string heldText;
int goesLeft = 0;
bool stopAfterAFewGoes(fylo2::Wait phase, const std::string& text) {
  if (phase == fylo2::Wait::Begins) heldText = text;
  return phase != fylo2::Wait::Goes || --goesLeft > 0;
}

TEST_F(TwoUsers, AnotherUsersLockIsToldWithItsHolderAndTheWaitCanBeStopped) {
  const std::string folder = sticky;
  ASSERT_EQ(as(kUserB, [&] { return fylo2::replaceFile(folder + "/b.dat", "old", 3) ? 0 : 1; }), 0);
  // User A takes the folder's lock and keeps it until the test ends.
  int held[2], done[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t a = ::fork();
  if (a == 0) {
    ::close(held[0]);
    ::close(done[1]);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kUserA, kUserA, kUserA) != 0 ||
        ::setresuid(kUserA, kUserA, kUserA) != 0 || dir < 0 || ::flock(dir, LOCK_EX) != 0)
      ::_exit(200);
    char c = 'h';
    if (::write(held[1], &c, 1) != 1) ::_exit(201);
    while (::read(done[0], &c, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(held[1]);
  ::close(done[0]);
  char c = 0;
  ASSERT_EQ(::read(held[0], &c, 1), 1);
  const std::string holder = "process " + std::to_string(a) + " of user ";
  // Each check of user B's: its own exit code.
  const int b = as(kUserB, [&] {
    fylo2::testing::setWaitMoment(0);
    fylo2::setWaitHandler(stopAfterAFewGoes);
    goesLeft = 3;
    if (fylo2::recoverFolderOf(folder + "/b.dat")) return 1;  // a reader
    if (heldText.find(holder) == std::string::npos || heldText.find(folder) == std::string::npos) return 2;
    if (fylo2::stoppedWaitText(folder + "/b.dat").find(folder) == std::string::npos) return 3;
    heldText.clear();
    goesLeft = 3;
    int error = 0;
    if (fylo2::replaceFile(folder + "/b.dat", "new", 3, &error) || error != ECANCELED) return 4;  // a writer
    if (heldText.find(holder) == std::string::npos) return 5;
    goesLeft = 3;
    if (replaceTogether({{folder + "/b.dat", "new"}, {folder + "/b.sas", "new"}}) != 11) return 6;  // a group
    return 0;
  });
  ::close(done[1]);
  int status = 0;
  ::waitpid(a, &status, 0);
  ::close(held[0]);
  EXPECT_EQ(b, 0) << "user B's check that failed";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(harness::readFile(folder + "/b.dat"), "old");
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{"b.dat"});  // nothing of B's waits left behind
}

// ---------------------------------------------------------------------------------------------
// A file system without locks

TEST(NoLocks, AGroupIsNeverPutInPlaceAsIfTheFolderWereLocked) {
  harness::TempDir dir;
  harness::writeFile(dir.file("held.dat"), "old");
  harness::writeFile(dir.file("held.sas"), "old");
  // A writer where nothing locks, and, when it gets between its renames, another program that
  // opens a file in the folder then.
  harness::HeldFolder writer(
      dir.str(), [] { fylo2::testing::useLocks(false); }, true);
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
  EXPECT_EQ(waitTexts.front().rfind("begins: Waiting for another program that is writing in the folder " + dir.str() +
                                        ". It is held by process ",
                                    0),
            0u)
      << waitTexts.front();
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
  const std::vector<Target> group = {
      {"f.dat", "old data", "new data"}, {"f.sas", "old sas", "new sas"}, {"f.sps", "old sps", "new sps"}};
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
  EXPECT_EQ(fylo2::failureCause(*failed), std::string("Permission denied. Files already replaced in ") + dir.str() +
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
