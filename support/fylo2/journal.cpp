// The journal of files replaced together (fylo2.h describes it): its form, the folder's lock, the
// record of a group that spans folders, and recovery. Recovery puts back only what a stopped group
// itself wrote: a target is taken back only while it still holds the very bytes the group put
// there (by their hash, never by device and inode, which change when a disk is mounted again), a
// journal it cannot read never costs a backup, and a group across folders is settled by its record
// in one of them, so that all its folders end old or all new.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <thread>

#include "journal.h"
#include "prompt.h"

namespace fylo2 {

namespace {

constexpr char kPrefix[] = ".nolk~";
constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
constexpr std::size_t kHexDigits = 8;
constexpr char kFirstHead[] = "nolk journal 1\n";
constexpr char kHead[] = "nolk journal 2\n";
constexpr char kGroupHead[] = "nolk group 2\n";

bool linksOn = true, unnamedOn = true, locksOn = true, realSyncs = true;
testing::StepHook stepHook = nullptr;
// A journal longer than this is not one of ours: a group whose journal would be is refused.
off_t largest = off_t(1) << 26;
int waitMoment = 1000;  // milliseconds before a waiting writer says so

bool defaultWait(Wait phase, const std::string& text) {
  if (phase == Wait::Begins) std::fprintf(stderr, "%s\n", text.c_str());
  return true;
}

WaitHandler waitHandler = defaultWait;
NoticeHandler noticeHandler = nullptr;

}  // namespace

namespace journal {

const char kJournalName[] = ".nolk~journal";

int stepFault(testing::Step step, const std::string& path) { return stepHook ? stepHook(step, path.c_str()) : 0; }

bool syncFile(int fd, const std::string& path) {
  if (const int e = stepFault(testing::Step::Sync, path)) {
    errno = e;
    return false;
  }
  return !realSyncs || ::fsync(fd) == 0;
}

bool syncFolder(const std::string& folder) {
  if (const int e = stepFault(testing::Step::SyncFolder, folder)) {
    errno = e;
    return false;
  }
  if (!realSyncs) return true;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // Some file systems cannot sync a folder; their renames are then as durable as they make them.
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
  const int e = errno;
  ::close(fd);
  errno = e;
  return ok;
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

Kind kindOf(const char* name) {
  if (std::strncmp(name, kPrefix, kPrefixLength) != 0) return Kind::Other;
  const char* p = name + kPrefixLength;
  for (std::size_t k = 0; k < kHexDigits; ++k, ++p)
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return Kind::Other;
  if (*p == '\0') return Kind::Temporary;
  if (std::strcmp(p, "~") == 0) return Kind::Backup;
  if (std::strcmp(p, "~kept") == 0) return Kind::Kept;
  if (std::strcmp(p, "~waiting") == 0) return Kind::Waiting;
  if (std::strcmp(p, "~group") == 0) return Kind::Group;
  if (*p != '.' || p[1] == '\0') return Kind::Other;
  for (++p; *p; ++p)
    if (*p < '0' || *p > '9') return Kind::Other;
  return Kind::Parked;
}

namespace {

std::mt19937_64& randomBits() {
  static std::mt19937_64 random;
  // Seeded again in a forked child, which would otherwise draw the names its parent draws.
  static pid_t seededFor = 0;
  if (seededFor != ::getpid()) {
    seededFor = ::getpid();
    random.seed(std::random_device{}() ^ (uint64_t(seededFor) << 32) ^ uint64_t(std::random_device{}()));
  }
  return random;
}

}  // namespace

std::string freshName(const std::string& folder, const char* suffix) {
  char hex[kHexDigits + 1];
  std::snprintf(hex, sizeof hex, "%08x", unsigned(randomBits()() & 0xffffffffu));
  return joined(folder, std::string(kPrefix) + hex + suffix);
}

std::string newToken() {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(randomBits()()));
  return hex;
}

std::set<std::string>& pendingNames() {
  static std::set<std::string> names;
  return names;
}

int createNamed(const std::string& folder, std::string& path) {
  for (int tries = 0; tries < 100; ++tries) {
    path = freshName(folder);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    pendingNames().insert(path);
    ::flock(fd, LOCK_EX | LOCK_NB);
    // A cleaner that met the name before its lock was taken may have removed it: make another.
    struct stat mine, named;
    if (::fstat(fd, &mine) == 0 && ::lstat(path.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
        mine.st_dev == named.st_dev)
      return fd;
    pendingNames().erase(path);
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

mode_t sharedMode(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return 0600;
  return mode_t(0600 | (st.st_mode & 0044) | (st.st_mode & 0022));
}

bool contentOf(int fd, Content& content) {
  // Four lanes of 64 bits over 32-byte stripes, then the tail: fast enough to hash every new file
  // of a group once, and far from any chance of taking a user's edit for the group's bytes.
  constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull, kP2 = 0xC2B2AE3D27D4EB4Full, kP3 = 0x165667B19E3779F9ull;
  auto rotl = [](uint64_t v, int r) { return (v << r) | (v >> (64 - r)); };
  auto round = [&](uint64_t lane, uint64_t word) { return rotl(lane + word * kP2, 31) * kP1; };
  uint64_t lanes[4] = {kP1 + kP2, kP2, 0, uint64_t(0) - kP1};
  std::vector<unsigned char> buffer(std::size_t(1) << 20);
  uint64_t total = 0;
  uint64_t tail = kP3;
  for (off_t at = 0;;) {
    const long n = readAllAt(fd, buffer.data(), long(buffer.size()), at);
    if (n < 0) return false;
    const std::size_t stripes = std::size_t(n) / 32;
    for (std::size_t s = 0; s < stripes; ++s)
      for (int l = 0; l < 4; ++l) {
        uint64_t word;
        std::memcpy(&word, buffer.data() + s * 32 + std::size_t(l) * 8, 8);
        lanes[l] = round(lanes[l], word);
      }
    for (std::size_t k = stripes * 32; k < std::size_t(n); ++k) tail = rotl(tail ^ (buffer[k] * kP3), 11) * kP1;
    total += uint64_t(n);
    at += n;
    if (n < long(buffer.size())) break;
  }
  uint64_t h = rotl(lanes[0], 1) + rotl(lanes[1], 7) + rotl(lanes[2], 12) + rotl(lanes[3], 18);
  for (uint64_t lane : lanes) h = (h ^ round(0, lane)) * kP1 + kP3;
  h ^= tail + total;
  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  h *= kP3;
  h ^= h >> 32;
  content = {total, h};
  return true;
}

bool linksAllowed() { return linksOn; }
bool unnamedAllowed() { return unnamedOn; }
off_t journalCap() { return largest; }

// ---------------------------------------------------------------------------------------------
// Notices

namespace {
std::vector<std::string>& pendingNotices() {
  static std::vector<std::string> texts;
  return texts;
}
}  // namespace

void notice(const std::string& text) { pendingNotices().push_back(text); }

void flushNotices() {
  std::vector<std::string> texts;
  texts.swap(pendingNotices());
  for (const std::string& text : texts) {
    if (noticeHandler)
      noticeHandler(text);
    else
      prompt::message(text, prompt::Icon::Warning);
  }
}

std::string nameList(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) out += k + 1 == names.size() ? " and " : ", ";
    out += names[k];
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The form of a journal and of a group record

namespace {

std::string escaped(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c <= ' ' || c == '%' || c == 0x7f) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02x", c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  return out;
}

bool unescaped(const std::string& text, std::string& name) {
  name.clear();
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] != '%') {
      name += text[k];
      continue;
    }
    if (k + 2 >= text.size()) return false;
    unsigned value = 0;
    for (int d = 1; d <= 2; ++d) {
      const char c = text[k + std::size_t(d)];
      value = value * 16 + unsigned(c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 99);
    }
    if (value > 255) return false;
    name += char(value);
    k += 2;
  }
  return true;
}

// A path in a journal: "-" for none (a relative one always begins with ".", an absolute one "/").
std::string pathWord(const std::string& path) { return path.empty() ? "-" : escaped(path); }

bool pathOf(const std::string& word, std::string& path) {
  if (word == "-") {
    path.clear();
    return true;
  }
  return unescaped(word, path) && !path.empty() && (path[0] == '.' || path[0] == '/');
}

uint64_t checksum(const char* bytes, std::size_t n) {
  uint64_t h = 14695981039346656037ull;
  for (std::size_t k = 0; k < n; ++k) h = (h ^ uint8_t(bytes[k])) * 1099511628211ull;
  return h;
}

std::string hex16(uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

bool number(const std::string& text, uint64_t& value, int base = 10) {
  if (text.empty() || text.size() > (base == 10 ? 20u : 16u)) return false;
  value = 0;
  for (char c : text) {
    const int d = c >= '0' && c <= '9' ? c - '0' : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    if (base == 10 && value > (UINT64_MAX - uint64_t(d)) / 10) return false;
    value = value * uint64_t(base) + uint64_t(d);
  }
  return true;
}

// A target a journal may name: a plain name in its own folder, never one of ours.
bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && name != kJournalName && kindOf(name.c_str()) == Kind::Other;
}

std::string withEnd(std::string text, std::size_t entries) {
  return text + "end " + std::to_string(entries) + " " + hex16(checksum(text.data(), text.size())) + "\n";
}

std::vector<std::string> wordsOf(const std::string& line) {
  std::vector<std::string> words;
  for (std::size_t w = 0; w <= line.size();) {
    const std::size_t space = std::min(line.find(' ', w), line.size());
    words.push_back(line.substr(w, space - w));
    w = space + 1;
  }
  return words;
}

// The lines between `head` and the end line of a whole, undamaged text; false for anything else.
bool bodyLines(const std::string& text, const char* head, std::vector<std::string>& lines) {
  lines.clear();
  const std::size_t headLength = std::strlen(head);
  if (text.size() <= headLength || text.compare(0, headLength, head) != 0 || text.back() != '\n') return false;
  const std::size_t lastLine = text.rfind('\n', text.size() - 2) + 1;
  if (lastLine < headLength) return false;
  for (std::size_t pos = headLength; pos < lastLine;) {
    const std::size_t eol = text.find('\n', pos);
    lines.push_back(text.substr(pos, eol - pos));
    pos = eol + 1;
  }
  std::size_t entries = 0;
  for (const std::string& l : lines)
    if (l.compare(0, 4, "old ") == 0 || l.compare(0, 4, "new ") == 0 || l.compare(0, 7, "member ") == 0) ++entries;
  const std::string end = "end " + std::to_string(entries) + " " + hex16(checksum(text.data(), lastLine)) + "\n";
  return text.compare(lastLine, std::string::npos, end) == 0;
}

struct Parsed {
  std::vector<Entry> entries;
  bool grouped = false;
  GroupRef group;
};

bool parseJournal(const std::string& text, Parsed& out) {
  out = Parsed{};
  std::vector<std::string> lines;
  const bool first = text.compare(0, sizeof kFirstHead - 1, kFirstHead) == 0;
  if (!bodyLines(text, first ? kFirstHead : kHead, lines)) return false;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::vector<std::string> w = wordsOf(lines[k]);
    Entry e;
    if (!first && k == 0 && w.size() == 5 && w[0] == "group") {
      out.grouped = true;
      GroupRef& g = out.group;
      uint64_t token;
      if (!number(w[1], token, 16) || w[1].size() != 16 || !unescaped(w[2], g.record) ||
          kindOf(g.record.c_str()) != Kind::Group || !pathOf(w[3], g.relative) || !pathOf(w[4], g.absolute) ||
          (!g.absolute.empty() && g.absolute[0] != '/') || (!g.relative.empty() && g.relative[0] != '.'))
        return false;
      g.token = w[1];
      continue;
    }
    if (first && w.size() == 4 && w[0] == "new") {
      e.firstForm = true;
      if (!unescaped(w[1], e.target) || !number(w[2], e.dev) || !number(w[3], e.ino)) return false;
    } else if (first && w.size() == 3 && w[0] == "old") {
      e.firstForm = true;
      if (!unescaped(w[1], e.target) || !unescaped(w[2], e.backup)) return false;
    } else if (!first && w.size() == 4 && w[0] == "new") {
      if (!unescaped(w[1], e.target) || !number(w[2], e.made.size) || !number(w[3], e.made.hash, 16)) return false;
    } else if (!first && w.size() == 5 && w[0] == "old") {
      if (!unescaped(w[1], e.target) || !unescaped(w[2], e.backup) || !number(w[3], e.made.size) ||
          !number(w[4], e.made.hash, 16))
        return false;
    } else {
      return false;
    }
    if (!plainName(e.target) || (!e.backup.empty() && kindOf(e.backup.c_str()) != Kind::Backup)) return false;
    out.entries.push_back(std::move(e));
  }
  return true;
}

// What can still be read of a damaged journal: the targets and backups its lines name.
void salvage(const std::string& text, std::vector<std::string>& targets) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find_first_of("\r\n", pos);
    if (eol == std::string::npos) eol = text.size();
    const std::vector<std::string> w = wordsOf(text.substr(pos, eol - pos));
    pos = eol + 1;
    std::string name;
    if (w.size() >= 3 && (w[0] == "old" || w[0] == "new") && unescaped(w[1], name) && plainName(name) &&
        std::find(targets.begin(), targets.end(), name) == targets.end())
      targets.push_back(name);
  }
}

struct Member {
  std::string relative, absolute;
};

bool parseGroupRecord(const std::string& text, std::string& token, std::vector<Member>& members) {
  std::vector<std::string> lines;
  members.clear();
  if (!bodyLines(text, kGroupHead, lines) || lines.empty()) return false;
  const std::vector<std::string> first = wordsOf(lines[0]);
  uint64_t value;
  if (first.size() != 2 || first[0] != "token" || first[1].size() != 16 || !number(first[1], value, 16)) return false;
  token = first[1];
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::vector<std::string> w = wordsOf(lines[k]);
    Member m;
    if (w.size() != 3 || w[0] != "member" || !pathOf(w[1], m.relative) || !pathOf(w[2], m.absolute)) return false;
    members.push_back(m);
  }
  return true;
}

// The whole text of a small file of ours; false (errno) when it cannot be read or passes the cap.
bool readSmall(const std::string& path, std::string& text, bool* tooLong = nullptr) {
  if (tooLong) *tooLong = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok && st.st_size > largest) {
    if (tooLong) *tooLong = true;
    ok = false;
    errno = EFBIG;
  }
  if (ok) {
    text.assign(std::size_t(st.st_size), '\0');
    ok = readAllAt(fd, reinterpret_cast<unsigned char*>(text.data()), long(text.size()), 0) == long(text.size());
  }
  const int e = errno;
  ::close(fd);
  errno = e;
  return ok;
}

// The names in `folder` of one kind.
std::vector<std::string> namesOfKind(const std::string& folder, Kind kind) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d))
      if (kindOf(e->d_name) == kind) names.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::string journalText(const std::vector<Entry>& entries, const GroupRef* group) {
  std::string text = kHead;
  if (group)
    text += "group " + group->token + " " + escaped(group->record) + " " + pathWord(group->relative) + " " +
            pathWord(group->absolute) + "\n";
  for (const Entry& e : entries) {
    text += (e.backup.empty() ? "new " : "old ") + escaped(e.target);
    if (!e.backup.empty()) text += " " + escaped(e.backup);
    text += " " + std::to_string(e.made.size) + " " + hex16(e.made.hash) + "\n";
  }
  return withEnd(text, entries.size());
}

// ---------------------------------------------------------------------------------------------
// Paths between the folders of a group

std::string realFolder(const std::string& folder) {
  char* real = ::realpath(folder.c_str(), nullptr);
  if (!real) return std::string();
  std::string out = real;
  std::free(real);
  return out;
}

std::string relativePath(const std::string& from, const std::string& to) {
  auto parts = [](const std::string& path) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < path.size();) {
      const std::size_t slash = std::min(path.find('/', at), path.size());
      if (slash > at) out.push_back(path.substr(at, slash - at));
      at = slash + 1;
    }
    return out;
  };
  const std::vector<std::string> a = parts(from), b = parts(to);
  std::size_t common = 0;
  while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
  std::string out = ".";
  for (std::size_t k = common; k < a.size(); ++k) out += "/..";
  for (std::size_t k = common; k < b.size(); ++k) out += "/" + b[k];
  return out;
}

namespace {

bool isFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder a journal or a group record names: relative to `from` first (it holds after a disk is
// mounted elsewhere), then absolute; "" when neither is a folder now.
std::string folderNamed(const std::string& from, const std::string& relative, const std::string& absolute) {
  if (!relative.empty()) {
    const std::string base = realFolder(from);
    if (!base.empty() && isFolder(joined(base, relative))) return joined(base, relative);
  }
  if (!absolute.empty() && isFolder(absolute)) return absolute;
  return std::string();
}

// Whether `folder` still holds a journal (its own or one set aside) of the group `token`; a
// journal that cannot be read might.
bool namesGroup(const std::string& folder, const std::string& token) {
  std::vector<std::string> paths = {joined(folder, kJournalName)};
  for (const std::string& n : namesOfKind(folder, Kind::Waiting)) paths.push_back(joined(folder, n));
  for (const std::string& p : paths) {
    std::string text;
    if (!readSmall(p, text)) {
      if (errno == ENOENT) continue;
      return true;
    }
    if (text.find("\ngroup " + token + " ") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool writeGroupRecord(const std::string& path, const std::string& token,
                      const std::vector<std::pair<std::string, std::string>>& members) {
  std::string text = std::string(kGroupHead) + "token " + token + "\n";
  for (const auto& [relative, absolute] : members)
    text += "member " + pathWord(relative) + " " + pathWord(absolute) + "\n";
  text = withEnd(text, members.size());
  if (const int e = stepFault(testing::Step::Group, path)) {
    errno = e;
    return false;
  }
  const std::string home = parentFolder(path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, sharedMode(home));
  bool ok = writeAllAt(fd, reinterpret_cast<const unsigned char*>(text.data()), long(text.size()), 0) &&
            syncFile(fd, path);
  int e = errno;
  ::close(fd);
  if (ok && !syncFolder(home)) {
    ok = false;
    e = errno;
  }
  if (!ok) ::unlink(path.c_str());
  errno = e;
  return ok;
}

bool removeGroupRecord(const std::string& path) {
  if (const int fault = stepFault(testing::Step::Finish, path)) {
    errno = fault;
    return false;
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  syncFolder(parentFolder(path));
  return true;
}

// ---------------------------------------------------------------------------------------------
// Taking back

namespace {

// The content of the file `name` in the folder open as `dir`; false with errno (ENOENT for none,
// ELOOP for a symbolic link or anything but a plain file).
bool contentAt(int dir, const std::string& name, Content& content, struct stat* st = nullptr) {
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat own;
  bool ok = ::fstat(fd, &own) == 0;
  if (ok && !S_ISREG(own.st_mode)) {
    ok = false;
    errno = ELOOP;
  }
  ok = ok && contentOf(fd, content);
  const int e = errno;
  ::close(fd);
  if (st) *st = own;
  errno = e;
  return ok;
}

// One entry of the first form: the backup over the target whatever it holds, a new target only
// when it is the very file the journal names.
bool undoFirstForm(int dir, const std::string& folder, const Entry& e) {
  struct stat st;
  if (e.backup.empty()) {
    if (::fstatat(dir, e.target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        uint64_t(st.st_dev) == e.dev && uint64_t(st.st_ino) == e.ino && ::unlinkat(dir, e.target.c_str(), 0) != 0)
      return false;
    return true;
  }
  if (::fstatat(dir, e.backup.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (const int fault = stepFault(testing::Step::Rename, joined(folder, e.target))) {
    errno = fault;
    return false;
  }
  if (::renameat(dir, e.backup.c_str(), dir, e.target.c_str()) != 0) return false;
  ::unlinkat(dir, e.backup.c_str(), 0);  // still there when it was a second name of the target
  return true;
}

bool undoOne(int dir, const std::string& folder, const Entry& e, std::vector<std::string>& changed) {
  if (e.firstForm) return undoFirstForm(dir, folder, e);
  struct stat backup;
  if (!e.backup.empty() && ::fstatat(dir, e.backup.c_str(), &backup, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT;  // never renamed over (renames begin once every backup is made), or already back
  Content now;
  struct stat target;
  if (!contentAt(dir, e.target, now, &target)) {
    if (errno == ENOENT && e.backup.empty()) return true;  // never made, or already taken back
    if (errno != ENOENT && errno != ELOOP) return false;
    changed.push_back(e.target);  // removed or replaced by something else since: the user's
    return true;
  }
  if (now == e.made) {
    const std::string path = joined(folder, e.target);
    if (e.backup.empty()) {
      if (const int fault = stepFault(testing::Step::Remove, path)) {
        errno = fault;
        return false;
      }
      return ::unlinkat(dir, e.target.c_str(), 0) == 0 || errno == ENOENT;
    }
    if (const int fault = stepFault(testing::Step::Rename, path)) {
      errno = fault;
      return false;
    }
    return ::renameat(dir, e.backup.c_str(), dir, e.target.c_str()) == 0;
  }
  if (!e.backup.empty()) {
    // Still the old file: never renamed over (the same file as its backup, or the same bytes).
    if (target.st_dev == backup.st_dev && target.st_ino == backup.st_ino) return true;
    Content old;
    if (contentAt(dir, e.backup, old) && old == now) return true;
  }
  changed.push_back(e.target);
  return true;
}

}  // namespace

bool undoEntries(const std::string& folder, const std::vector<Entry>& entries, std::vector<std::string>& changed) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  bool ok = true;
  int error = 0;
  for (std::size_t k = entries.size(); k-- > 0;)
    if (!undoOne(dir, folder, entries[k], changed)) {
      ok = false;
      error = errno;
    }
  ::close(dir);
  errno = error;
  return ok;
}

// ---------------------------------------------------------------------------------------------
// Recovery

namespace {

void removeBackups(const std::string& folder, const std::vector<Entry>& entries) {
  for (const Entry& e : entries)
    if (!e.backup.empty()) ::unlink(joined(folder, e.backup).c_str());
}

// Backups that no journal set aside in the folder names: left by a writer that stopped after its
// group was complete (or taken back), before it removed them. False when a journal set aside
// cannot be read (then none is taken for a leftover).
bool leftoverBackups(const std::string& folder, std::vector<std::string>& out) {
  out = namesOfKind(folder, Kind::Backup);
  if (out.empty()) return true;
  for (const std::string& w : namesOfKind(folder, Kind::Waiting)) {
    std::string text;
    Parsed p;
    if (!readSmall(joined(folder, w), text) || !parseJournal(text, p)) return false;
    for (const Entry& e : p.entries) out.erase(std::remove(out.begin(), out.end(), e.backup), out.end());
  }
  return true;
}

void clearLeftoverBackups(const std::string& folder) {
  std::vector<std::string> leftovers;
  if (leftoverBackups(folder, leftovers))
    for (const std::string& b : leftovers) ::unlink(joined(folder, b).c_str());
}

// A journal that cannot be read: nothing is put back, and every backup of the folder is kept under
// a name that nothing removes, for the user to check. False when a backup could not be kept.
bool keepDamaged(const std::string& folder, const std::string& text, bool tooLong) {
  std::vector<std::string> backups, kept, targets;
  if (!leftoverBackups(folder, backups)) backups = namesOfKind(folder, Kind::Backup);
  salvage(text, targets);
  for (const std::string& b : backups) {
    const std::string keep = b + "kept";
    if (::rename(joined(folder, b).c_str(), joined(folder, keep).c_str()) != 0) return false;
    kept.push_back(keep);
  }
  if (!backups.empty()) syncFolder(folder);
  if (backups.empty() && targets.empty()) return true;
  std::string message = "The record of files being replaced together in " + folder + " is " +
                        (tooLong ? "too long to be one of ours" : "damaged") + ", so they were not put back. ";
  message += targets.empty() ? "Check the files replaced there at the time: they may be part old, part new."
                             : "Check " + nameList(targets) + ": they may be part old, part new.";
  if (!kept.empty())
    message += " The old " + std::string(kept.size() == 1 ? "file is" : "files are") + " kept there as " +
               nameList(kept) + ".";
  notice(message);
  return true;
}

enum class Outcome { Done, Failed, Unknown };

// Finishes the part of a stopped group that a journal of `folder` describes: taken back while the
// group was not complete, left new once it was. `undone` says which; `home` is the group's home
// folder when it has one and it was found.
Outcome settle(const std::string& folder, const Parsed& p, bool& undone, std::string& home) {
  undone = true;
  if (p.grouped) {
    home = folderNamed(folder, p.group.relative, p.group.absolute);
    if (home.empty()) return Outcome::Unknown;
    struct stat st;
    if (::lstat(joined(home, p.group.record).c_str(), &st) == 0)
      undone = true;
    else if (errno == ENOENT)
      undone = false;
    else
      return Outcome::Unknown;
  }
  if (undone) {
    std::vector<std::string> changed;
    if (!undoEntries(folder, p.entries, changed) || !syncFolder(folder)) return Outcome::Failed;
    if (!changed.empty()) {
      std::sort(changed.begin(), changed.end());
      notice("A program that stopped while replacing files together in " + folder +
             " left them part old, part new; they were put back as they were, except " + nameList(changed) + ", " +
             (changed.size() == 1 ? "which has" : "which have") + " changed since and " +
             (changed.size() == 1 ? "was" : "were") + " left as " + (changed.size() == 1 ? "it is." : "they are."));
    }
  }
  removeBackups(folder, p.entries);
  return Outcome::Done;
}

void finishGroup(const std::string& home, const std::string& record, const std::string& token);

// Journals set aside in `folder` until their group's home could be reached: settled when it can.
void retryWaiting(const std::string& folder) {
  for (const std::string& name : namesOfKind(folder, Kind::Waiting)) {
    const std::string path = joined(folder, name);
    std::string text, home;
    Parsed p;
    bool undone;
    if (!readSmall(path, text) || !parseJournal(text, p) || settle(folder, p, undone, home) != Outcome::Done)
      continue;
    ::unlink(path.c_str());
    syncFolder(folder);
    if (p.grouped && undone) finishGroup(home, p.group.record, p.group.token);
  }
}

// The records of groups whose home is `folder`: each group's other folders are settled where they
// can be, and the record goes once no folder holds a journal of its group.
void retryGroups(const std::string& folder) {
  for (const std::string& name : namesOfKind(folder, Kind::Group)) {
    std::string text, token;
    std::vector<Member> members;
    if (readSmall(joined(folder, name), text) && parseGroupRecord(text, token, members))
      finishGroup(folder, name, token);
  }
}

// A group taken back in one of its folders: its other folders are taken back now where no writer
// holds them, and its record goes once no folder of it still holds its journal.
void finishGroup(const std::string& home, const std::string& record, const std::string& token) {
  const std::string path = joined(home, record);
  std::string text, recorded;
  std::vector<Member> members;
  if (!readSmall(path, text) || !parseGroupRecord(text, recorded, members) || recorded != token) return;
  bool settled = true;
  for (const Member& m : members) {
    const std::string folder = folderNamed(home, m.relative, m.absolute);
    if (folder.empty()) {
      settled = false;
      continue;
    }
    {
      Journal other;
      if (other.lock(folder, Journal::Try) && !other.recover()) other.close(true);
    }
    if (namesGroup(folder, token)) settled = false;
  }
  if (settled) removeGroupRecord(path);
}

}  // namespace

bool Journal::lock(const std::string& folder, int mode) {
  close();
  folder_ = folder;
  path_ = joined(folder, kJournalName);
  for (;;) {
    created_ = removed_ = false;
    fd_ = ::open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    writable_ = fd_ >= 0;
    // Another user's journal this one may not write: its lock serves, and a new one replaces it.
    if (fd_ < 0 && errno == EACCES) fd_ = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0 && errno == ENOENT) {
      if (!(mode & Create)) return false;
      fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd_ < 0 && errno == EEXIST) continue;
      if (fd_ < 0) return false;
      ::fchmod(fd_, sharedMode(folder_));
      created_ = writable_ = true;
    }
    if (fd_ < 0) return false;
    struct stat mine, named;
    if (::fstat(fd_, &mine) != 0 || !S_ISREG(mine.st_mode)) {
      give(EEXIST);
      return false;
    }
    if (!take(mode & Wait)) {
      const int e = errno;
      if (created_) ::unlink(path_.c_str());  // made for nothing: no journal stays behind
      give(e);
      return false;
    }
    // A writer that finished removed or renewed the journal while this one waited: take the new one.
    if (::lstat(path_.c_str(), &named) == 0 && mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) return true;
    ::close(fd_);
    fd_ = -1;
  }
}

bool Journal::take(bool wait) {
  auto attempt = [this]() {
    int r;
    if (!locksOn) {
      errno = ENOLCK;
      return -1;
    }
    if (!ofd_) {
      do r = ::flock(fd_, LOCK_EX | LOCK_NB);
      while (r != 0 && errno == EINTR);
      if (r == 0 || errno == EWOULDBLOCK) return r;
      if (errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL && errno != ENOSYS) return -1;
      ofd_ = true;  // a file system without flock: record locks of the open file, where it has those
    }
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    do r = ::fcntl(fd_, F_OFD_SETLK, &fl);
    while (r != 0 && errno == EINTR);
    if (r == 0) return 0;
    if (errno == EAGAIN || errno == EACCES) {
      errno = EWOULDBLOCK;
      return -1;
    }
    // No locks at all: the journal cannot keep two writers apart, so it is never used as if it could.
    errno = ENOLCK;
    return -1;
  };
  if (attempt() == 0) return true;
  if (errno != EWOULDBLOCK || !wait) return false;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point told = start;
  bool waiting = false;
  const std::string text = "Waiting for another program that is writing in the folder " + folder_ + ".";
  for (int pause = 2;; pause = std::min(pause * 2, 50)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    if (attempt() == 0) break;
    if (errno != EWOULDBLOCK) {
      const int e = errno;
      if (waiting) waitHandler(Wait::Ends, text);
      errno = e;
      return false;
    }
    const Clock::time_point now = Clock::now();
    if (!waiting && now - start >= std::chrono::milliseconds(waitMoment)) {
      waiting = true;
      told = now;
      if (!waitHandler(Wait::Begins, text)) {
        waitHandler(Wait::Ends, text);
        errno = ECANCELED;
        return false;
      }
    } else if (waiting && now - told >= std::chrono::milliseconds(100)) {
      told = now;
      if (!waitHandler(Wait::Goes, text)) {
        waitHandler(Wait::Ends, text);
        errno = ECANCELED;
        return false;
      }
    }
  }
  if (waiting) waitHandler(Wait::Ends, text);
  return true;
}

void Journal::give(int error) {
  ::close(fd_);
  fd_ = -1;
  errno = error;
}

// A fresh, empty journal of this process in the journal's place, locked before it is there: the
// settled one is gone at once, and no other writer ever holds the folder in between.
bool Journal::renew() {
  std::string fresh;
  const int fd = createNamed(folder_, fresh);
  if (fd < 0) return false;
  ::fchmod(fd, sharedMode(folder_));
  const int old = fd_;
  fd_ = fd;
  const bool ofd = ofd_;
  ofd_ = false;
  // The fresh file is this process's own: its lock is free unless the file system has none.
  ::flock(fd, LOCK_UN);
  if (!take(false) || ::rename(fresh.c_str(), path_.c_str()) != 0) {
    const int e = errno;
    ::unlink(fresh.c_str());
    pendingNames().erase(fresh);
    ::close(fd_);
    fd_ = old;
    ofd_ = ofd;
    errno = e;
    return false;
  }
  pendingNames().erase(fresh);
  ::close(old);
  syncFolder(folder_);
  created_ = writable_ = true;
  removed_ = false;
  return true;
}

bool Journal::recover() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return false;
  if (st.st_size == 0) {
    // Empty and made by this writer: no group was pending, and backups are leftovers. Empty but
    // found so, beside backups: a journal emptied after its group began, which nothing can read.
    std::vector<std::string> leftovers;
    if (!created_ && leftoverBackups(folder_, leftovers) && !leftovers.empty() && !keepDamaged(folder_, "", false))
      return false;
  } else {
    std::string text;
    bool tooLong = false;
    Parsed p;
    if (!readSmall(path_, text, &tooLong) && !tooLong) return false;
    if (tooLong || !parseJournal(text, p)) {
      if (!keepDamaged(folder_, tooLong ? std::string() : text, tooLong) || !renew()) return false;
    } else {
      bool undone;
      std::string home;
      switch (settle(folder_, p, undone, home)) {
        case Outcome::Failed: return false;
        case Outcome::Unknown: {
          // Its group's home folder cannot be reached: set aside until it can, with its backups.
          const std::string aside = freshName(folder_, "~waiting");
          if (::rename(path_.c_str(), aside.c_str()) != 0 || !renew()) return false;
          notice("Files in " + folder_ + " were being replaced together with files in " +
                 (p.group.absolute.empty() ? std::string("another folder") : p.group.absolute) +
                 ", which cannot be reached now; they are left as they are until it can, and put back then if "
                 "need be at a write in " + folder_ + ".");
          break;
        }
        case Outcome::Done:
          if (!renew()) return false;
          if (p.grouped && undone) finishGroup(home, p.group.record, p.group.token);
          break;
      }
    }
  }
  retryWaiting(folder_);
  clearLeftoverBackups(folder_);
  retryGroups(folder_);
  return true;
}

bool Journal::record(const std::vector<Entry>& entries, const GroupRef* group) {
  if (!writable_ && !renew()) return false;
  const std::string text = journalText(entries, group);
  if (const int fault = stepFault(testing::Step::Journal, path_)) {
    errno = fault;
    return false;
  }
  return ::ftruncate(fd_, 0) == 0 &&
         writeAllAt(fd_, reinterpret_cast<const unsigned char*>(text.data()), long(text.size()), 0) &&
         syncFile(fd_, path_) && syncFolder(folder_);
}

bool Journal::remove() {
  if (const int fault = stepFault(testing::Step::Finish, path_)) {
    errno = fault;
    return false;
  }
  if (::unlink(path_.c_str()) != 0) return false;
  removed_ = true;
  syncFolder(folder_);
  return true;
}

void Journal::close(bool keep) {
  if (fd_ < 0) return;
  if (!removed_ && !keep) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  ofd_ = false;
}

void recoverIdle(const std::string& folder) {
  Journal j;
  if (j.lock(folder, Journal::Try) && !j.recover()) j.close(true);
}

}  // namespace journal

NoticeHandler setNoticeHandler(NoticeHandler handler) {
  const NoticeHandler old = noticeHandler;
  noticeHandler = handler;
  return old;
}

WaitHandler setWaitHandler(WaitHandler handler) {
  const WaitHandler old = waitHandler == defaultWait ? nullptr : waitHandler;
  waitHandler = handler ? handler : defaultWait;
  return old;
}

namespace testing {
namespace {
template <class T>
T exchanged(T& setting, T value) {
  const T old = setting;
  setting = value;
  return old;
}
}  // namespace

bool useUnnamedTemporaries(bool on) { return exchanged(unnamedOn, on); }
bool useLinks(bool on) { return exchanged(linksOn, on); }
bool useLocks(bool on) { return exchanged(locksOn, on); }
bool useRealSyncs(bool on) { return exchanged(realSyncs, on); }
off_t setJournalCap(off_t bytes) { return exchanged(largest, bytes); }
int setWaitMoment(int milliseconds) { return exchanged(waitMoment, milliseconds); }
StepHook setStepHook(StepHook hook) { return exchanged(stepHook, hook); }
}  // namespace testing

}  // namespace fylo2
