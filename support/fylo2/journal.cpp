// The journal of files replaced together (fylo2.h describes it): its form and seal, the folder's
// lock, and recovery. Recovery acts only on what it can prove: a journal this user's program
// wrote (a plain file of the user's, sealed with the user's key), naming plain names of its own
// folder; it changes only the user's plain files that still hold the very bytes the group put
// there, never a file a later group wrote; a group across folders is settled by the journal of
// its home folder, which says positively whether the group was complete. Anything else found under
// a journal's name is left as it is and told once.
#include "journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <xxhash.h>

#include "prompt.h"
#include "seal.h"

namespace fylo2 {

namespace {

constexpr char kPrefix[] = ".nolk~";
constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
constexpr std::size_t kHexDigits = 8;
constexpr char kHead[] = "nolk journal 4\n";
constexpr char kLegacyHead[] = "nolk journal 3\n";  // the earlier form: still read and proven
constexpr char kLockName[] = ".nolk~lock";
// Journals read in one recovery of a folder, by number and by bytes (the first is always read):
// the rest wait for the next, so that an open of a folder stays quick whatever it holds.
constexpr std::size_t kMaxRead = 4096;
constexpr off_t kMaxReadBytes = off_t(2) << 20;
// Files of a journal's name that are not ours, told one by one up to this many in a folder; more
// are told in one notice.
constexpr std::size_t kToldOneByOne = 3;
// Names a notice lists before it says how many more there are.
constexpr std::size_t kMaxListed = 20;

bool linksOn = true, unnamedOn = true, locksOn = true, realSyncs = true;
testing::StepHook stepHook = nullptr;
// A journal longer than this is not one of ours: a group whose journal would be is refused.
off_t largest = off_t(1) << 22;
int waitMoment = 1000;  // milliseconds before a waiting writer says so

bool defaultWait(Wait phase, const std::string& text) {
  if (phase == Wait::Begins) std::fprintf(stderr, "%s\n", text.c_str());
  return true;
}

WaitHandler waitHandler = defaultWait;
NoticeHandler noticeHandler = nullptr;

}  // namespace

namespace journal {

bool faulted(testing::Step step, const std::string& path) {
  const int e = stepHook ? stepHook(step, path.c_str()) : 0;
  if (e == 0) return false;
  errno = e;
  return true;
}

bool syncFile(int fd, const std::string& path) {
  if (faulted(testing::Step::Sync, path)) return false;
  return !realSyncs || ::fsync(fd) == 0;
}

bool syncFolder(const std::string& folder) {
  if (faulted(testing::Step::SyncFolder, folder)) return false;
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

uid_t user() {
  // The file-system user: the owner of the files this process makes (setfsuid with an id that is
  // no user's changes nothing and answers the current one).
  return uid_t(::setfsuid(uid_t(-1)));
}

Kind kindOf(const char* name) {
  if (std::strncmp(name, kPrefix, kPrefixLength) != 0) return Kind::Other;
  const char* p = name + kPrefixLength;
  if (std::strcmp(p, "journal") == 0) return Kind::Legacy;
  for (std::size_t k = 0; k < kHexDigits; ++k, ++p)
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return Kind::Other;
  if (*p == '\0') return Kind::Temporary;
  if (std::strcmp(p, "~") == 0) return Kind::Backup;
  if (std::strcmp(p, "~journal") == 0) return Kind::Journal;
  if (std::strcmp(p, "~waiting") == 0) return Kind::Legacy;
  if (std::strcmp(p, "~kept") == 0 || std::strcmp(p, "~group") == 0) return Kind::Kept;
  if (*p != '.' || p[1] == '\0') return Kind::Other;
  for (++p; *p; ++p)
    if (*p < '0' || *p > '9') return Kind::Other;
  return Kind::Parked;
}

std::string journalName(const std::string& id) { return std::string(kPrefix) + id + "~journal"; }

std::string idOf(const std::string& name) { return name.substr(kPrefixLength, kHexDigits); }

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

namespace {

// The names again, in fixed slots a signal handler reads: a slot is free (0), being written (1)
// or holds a name (2). A name that finds no free slot is still removed by a normal ending.
constexpr int kSignalSlots = 256;
// Zeros from the start, as the program is loaded: a slot set at start-up would take a page fault
// for each of its 256 pages in every process, writing or not.
struct SignalSlot {
  std::atomic<int> state{0};
  char path[PATH_MAX] = {};
};
constinit SignalSlot signalSlots[kSignalSlots];

}  // namespace

void PendingNames::insert(const std::string& path) {
  if (!names_.insert(path).second || path.size() >= PATH_MAX) return;
  for (SignalSlot& slot : signalSlots) {
    int free = 0;
    if (!slot.state.compare_exchange_strong(free, 1)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.state.store(2);
    return;
  }
}

void PendingNames::erase(const std::string& path) {
  if (names_.erase(path) == 0) return;
  for (SignalSlot& slot : signalSlots)
    if (slot.state.load() == 2 && std::strcmp(slot.path, path.c_str()) == 0) {
      slot.state.store(0);
      return;
    }
}

void PendingNames::clear() {
  names_.clear();
  for (SignalSlot& slot : signalSlots) slot.state.store(0);
}

PendingNames& pendingNames() {
  static PendingNames names;
  return names;
}

void unlinkPendingFromSignal() {
  for (SignalSlot& slot : signalSlots)
    if (slot.state.load() == 2) ::unlink(slot.path);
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

bool contentOf(int fd, Content& content) {
  struct State {
    XXH3_state_t* s = XXH3_createState();
    ~State() { XXH3_freeState(s); }
  } state;
  if (!state.s || XXH3_128bits_reset(state.s) != XXH_OK) {
    errno = ENOMEM;
    return false;
  }
  std::vector<unsigned char> buffer(std::size_t(1) << 20);
  uint64_t total = 0;
  for (off_t at = 0;;) {
    const long n = readAllAt(fd, buffer.data(), long(buffer.size()), at);
    if (n < 0) return false;
    XXH3_128bits_update(state.s, buffer.data(), std::size_t(n));
    total += uint64_t(n);
    at += n;
    if (n < long(buffer.size())) break;
  }
  const XXH128_hash_t h = XXH3_128bits_digest(state.s);
  content = {total, h.low64, h.high64, false};
  return true;
}

bool identityOf(int fd, Identity& identity) {
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0) return false;
  identity.ino = st.stx_ino;
  identity.born = (st.stx_mask & STATX_BTIME) ? int64_t(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec : 0;
  return true;
}

bool legacyContentOf(int fd, Content& content) {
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
  content = {total, h, 0, true};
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
  seal::saveTold();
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

std::string shown(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  return out;
}

namespace {

// Names as a notice lists them: shown, at most kMaxListed, then how many more (or, with `others`,
// that there are others).
std::string listed(const std::vector<std::string>& names, bool others = false) {
  std::vector<std::string> shownNames;
  for (std::size_t k = 0; k < names.size() && k < kMaxListed; ++k) shownNames.push_back(shown(names[k]));
  if (names.size() > kMaxListed) shownNames.push_back(std::to_string(names.size() - kMaxListed) + " more");
  if (others && names.size() <= kMaxListed) shownNames.push_back("others");
  return nameList(shownNames);
}

// A notice about the file `st` that the user gets once, whichever program of theirs meets it.
void tellOnce(const std::string& what, const struct stat& st, const std::string& text) {
  if (seal::told(what, st)) return;
  seal::remember(what, st);
  notice(text);
}

// ---------------------------------------------------------------------------------------------
// The form of a journal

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

int hexDigit(char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; }

// The name a word of a journal stands for: "%" is always followed by two hex digits.
bool unescaped(const std::string& text, std::string& name) {
  name.clear();
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] != '%') {
      name += text[k];
      continue;
    }
    if (k + 2 >= text.size()) return false;
    const int high = hexDigit(text[k + 1]), low = hexDigit(text[k + 2]);
    if (high < 0 || low < 0) return false;
    name += char(high * 16 + low);
    k += 2;
  }
  return true;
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
    const int d = base == 16 ? hexDigit(c) : c >= '0' && c <= '9' ? c - '0' : -1;
    if (d < 0) return false;
    if (base == 10 && value > (UINT64_MAX - uint64_t(d)) / 10) return false;
    value = value * uint64_t(base) + uint64_t(d);
  }
  return true;
}

bool hexWord(const std::string& text, std::size_t digits) {
  return text.size() == digits && std::all_of(text.begin(), text.end(), [](char c) { return hexDigit(c) >= 0; });
}

// A target a journal may name: a plain name in its own folder, never one of ours.
bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && name.compare(0, kPrefixLength, kPrefix) != 0;
}

// A path of a place: "-" for none; a relative one begins with ".", an absolute one with "/".
std::string pathWord(const std::string& path) { return path.empty() ? "-" : escaped(path); }

bool pathOf(const std::string& word, char first, std::string& path) {
  if (word == "-") {
    path.clear();
    return true;
  }
  return unescaped(word, path) && !path.empty() && path[0] == first && path.find('\0') == std::string::npos;
}

std::string placeLine(const char* what, const Place& p) {
  std::string line = std::string(what) + " " + p.id + " " + pathWord(p.relative) + " " + pathWord(p.absolute);
  if (p.ino != 0) line += " " + std::to_string(p.dev) + " " + std::to_string(p.ino);
  return line + "\n";
}

bool placeOf(const std::vector<std::string>& w, Place& p) {
  if (w.size() == 6 && (!number(w[4], p.dev) || !number(w[5], p.ino) || p.ino == 0)) return false;
  return (w.size() == 4 || w.size() == 6) && hexWord(w[1], kHexDigits) && pathOf(w[2], '.', p.relative) &&
         pathOf(w[3], '/', p.absolute) && (!p.relative.empty() || !p.absolute.empty()) && ((p.id = w[1]), true);
}

const char* const kStates[] = {"member", "pending", "complete", "undone", "settled"};

// The words of a line, split at single blanks.
void wordsOf(const char* line, std::size_t n, std::vector<std::string>& words) {
  words.clear();
  for (std::size_t w = 0; w <= n;) {
    std::size_t space = w;
    while (space < n && line[space] != ' ') ++space;
    words.emplace_back(line + w, space - w);
    w = space + 1;
  }
}

std::string keyTag(const std::string& key) {
  return key.empty() ? "none" : seal::hex(seal::sha256(key.data(), key.size())).substr(0, 16);
}

}  // namespace

bool recordText(const Record& r, std::string& text, std::string* problem) {
  std::string key;
  if (!seal::key(true, key, problem)) {
    errno = ENOKEY;
    return false;
  }
  // A journal of the earlier form, rewritten as it settles, keeps its form: its hashes are that form's.
  text = r.legacy ? kLegacyHead : kHead;
  text += "token " + r.token + "\n";
  text += std::string("state ") + kStates[int(r.state)] + "\n";
  if (!r.legacy) text += "folder " + r.id + " " + std::to_string(r.folderIno) + " " + pathWord(r.folderPath) + "\n";
  if (memberState(r.state)) text += placeLine("home", r.home);
  for (const Place& m : r.members) text += placeLine("member", m);
  if (r.membersRecorded) text += "recorded\n";
  for (const Entry& e : r.entries) {
    text += (e.backup.empty() ? "new " : "old ") + escaped(e.target);
    if (!e.backup.empty()) text += " " + e.backup;
    text += " " + std::to_string(e.made.size) + " ";
    if (r.legacy)
      text += hex16(e.made.hash) + "\n";
    else
      text += hex16(e.made.high) + hex16(e.made.hash) + " " + std::to_string(e.file.ino) + " " +
              std::to_string(e.file.born) + "\n";
  }
  for (const Claim& c : r.claims) text += "claim " + c.id + " " + escaped(c.target) + "\n";
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  text += "end " + std::to_string(lines);
  const std::string mac = seal::hmac(key, text.data(), text.size());
  if (mac.size() != 32) {
    if (problem) *problem = "The journal's seal cannot be computed (libcrypto).";
    errno = ENOKEY;
    return false;
  }
  text += " " + seal::hex(mac) + "\n";
  return true;
}

bool parseRecord(const std::string& text, Record& r) {
  r = Record{};
  // The seal first: nothing of a text that this user's key did not seal is looked at.
  constexpr std::size_t kMac = 64;
  const std::size_t headLength = sizeof kHead - 1;
  if (text.size() < headLength + kMac + 8 || text.back() != '\n') return false;
  if (text.compare(0, headLength, kLegacyHead) == 0)
    r.legacy = true;
  else if (text.compare(0, headLength, kHead) != 0)
    return false;
  const std::size_t last = text.rfind('\n', text.size() - 2) + 1;
  const std::size_t macAt = text.size() - 1 - kMac;
  if (last < headLength || macAt < last + 6 || text[macAt - 1] != ' ' || text.compare(last, 4, "end ") != 0)
    return false;
  std::string key;
  if (!seal::key(false, key)) return false;
  const std::string mac = seal::hex(seal::hmac(key, text.data(), macAt - 1));
  if (mac.size() != kMac) return false;
  unsigned char differ = 0;
  for (std::size_t k = 0; k < kMac; ++k) differ |= uint8_t(mac[k] ^ text[macAt + k]);
  if (differ != 0) return false;
  uint64_t lines = 0;
  if (!number(text.substr(last + 4, macAt - 1 - last - 4), lines)) return false;
  // Then every line, in its order: token, state, the home or the members, entries, claims.
  std::vector<std::string> w;
  std::size_t count = 1, at = headLength;
  int stage = 0;  // 0 token, 1 state, 2 places, 3 entries, 4 claims
  std::set<std::string> targets;
  for (; at < last; ++count) {
    const std::size_t eol = text.find('\n', at);
    wordsOf(text.data() + at, eol - at, w);
    at = eol + 1;
    if (stage == 0) {
      if (w.size() != 2 || w[0] != "token" || !hexWord(w[1], 16)) return false;
      r.token = w[1];
      stage = 1;
    } else if (stage == 1) {
      const auto s = std::find(std::begin(kStates), std::end(kStates), w.size() == 2 && w[0] == "state" ? w[1] : "");
      if (s == std::end(kStates)) return false;
      r.state = State(s - std::begin(kStates));
      stage = 2;
      if (!r.legacy) {
        // Where it was written: its own id, its folder's inode and real path.
        if (at >= last) return false;
        const std::size_t end = text.find('\n', at);
        wordsOf(text.data() + at, end - at, w);
        at = end + 1;
        ++count;
        if (w.size() != 4 || w[0] != "folder" || !hexWord(w[1], kHexDigits) || !number(w[2], r.folderIno) ||
            !pathOf(w[3], '/', r.folderPath) || r.folderPath.empty())
          return false;
        r.id = w[1];
      }
      if (memberState(r.state)) {
        if (at >= last) return false;
        const std::size_t end = text.find('\n', at);
        wordsOf(text.data() + at, end - at, w);
        at = end + 1;
        ++count;
        if (w[0] != "home" || !placeOf(w, r.home)) return false;
      }
    } else if (stage == 2 && w[0] == "member") {
      Place p;
      if (memberState(r.state) || r.members.size() >= kMaxMembers || !placeOf(w, p)) return false;
      r.members.push_back(std::move(p));
    } else if (stage == 2 && w.size() == 1 && w[0] == "recorded" && !r.members.empty() && !r.membersRecorded) {
      r.membersRecorded = true;
    } else if (stage <= 3 && (w[0] == "old" || w[0] == "new")) {
      stage = 3;
      Entry e;
      const bool old = w[0] == "old";
      const std::size_t size = old ? 3 : 2;  // the words after it: the hash, then the file's identity
      if (w.size() != size + (r.legacy ? 2 : 4) || r.entries.size() >= kMaxEntries || !unescaped(w[1], e.target) ||
          !plainName(e.target) || !number(w[size], e.made.size))
        return false;
      const std::string& hash = w[size + 1];
      if (r.legacy) {
        if (!hexWord(hash, 16) || !number(hash, e.made.hash, 16)) return false;
        e.made.legacy = true;
      } else {
        uint64_t born = 0;
        if (!hexWord(hash, 32) || !number(hash.substr(0, 16), e.made.high, 16) ||
            !number(hash.substr(16), e.made.hash, 16) || !number(w[size + 2], e.file.ino) ||
            !number(w[size + 3], born) || born > uint64_t(INT64_MAX))
          return false;
        e.file.born = int64_t(born);
      }
      if (!targets.insert(e.target).second) return false;
      if (old) {
        e.backup = w[2];
        if (kindOf(e.backup.c_str()) != Kind::Backup) return false;
      }
      r.entries.push_back(std::move(e));
    } else if (w[0] == "claim") {
      stage = 4;
      Claim c;
      if (w.size() != 3 || r.claims.size() >= kMaxEntries || !hexWord(w[1], kHexDigits) || !unescaped(w[2], c.target) ||
          !plainName(c.target))
        return false;
      c.id = w[1];
      r.claims.push_back(std::move(c));
    } else {
      return false;
    }
  }
  return stage >= 2 && count == lines;
}

namespace {

// Whether a journal read as `name` in the folder open as `dir` is where it was written: under its
// own id, in its folder (the very folder, or one at its path: the same disk mounted again). One
// of the earlier form binds nothing.
bool boundTo(int dir, const std::string& name, Record& r) {
  if (r.legacy) return true;
  if (kindOf(name.c_str()) != Kind::Journal || idOf(name) != r.id) return false;
  struct stat st;
  if (::fstat(dir, &st) != 0) return false;
  r.sameFolder = uint64_t(st.st_ino) == r.folderIno;
  if (r.sameFolder) return true;
  char link[PATH_MAX + 1];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(dir)).c_str(), link, PATH_MAX);
  return n > 0 && std::string(link, std::size_t(n)) == r.folderPath;
}

}  // namespace

Proof readRecord(int dir, const std::string& name, Record& record, struct stat* stOut, std::string* textOut) {
  struct stat st {};
  if (textOut) textOut->clear();
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT) return Proof::Missing;
    const bool known = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (stOut) *stOut = st;
    errno = e;
    if (known && !S_ISREG(st.st_mode)) return Proof::NotAFile;
    if (known && st.st_uid != user()) return Proof::Foreign;
    return Proof::Unreadable;
  }
  Proof proof = Proof::Unproven;
  if (::fstat(fd, &st) != 0) {
    proof = Proof::Unreadable;
  } else if (!S_ISREG(st.st_mode)) {
    proof = Proof::NotAFile;
  } else if (st.st_uid != user()) {
    proof = Proof::Foreign;
  } else if (st.st_size <= largest) {
    std::string text(std::size_t(st.st_size), '\0');
    if (readAllAt(fd, reinterpret_cast<unsigned char*>(text.data()), long(text.size()), 0) != long(text.size()))
      proof = Proof::Unreadable;
    else if (parseRecord(text, record) && boundTo(dir, name, record))
      proof = Proof::Ours;
    if (textOut) textOut->swap(text);
  }
  const int e = errno;
  ::close(fd);
  if (stOut) *stOut = st;
  errno = e;
  return proof;
}

bool writeRecord(const std::string& folder, const std::string& id, const Record& given) {
  Record record = given;
  if (!placeRecord(folder, id, record)) return false;
  std::string text;
  if (!recordText(record, text)) return false;
  if (off_t(text.size()) > largest) {
    errno = E2BIG;
    return false;
  }
  std::string temp;
  const int fd = createNamed(folder, temp);
  if (fd < 0) return false;
  bool ok =
      writeAllAt(fd, reinterpret_cast<const unsigned char*>(text.data()), long(text.size()), 0) && syncFile(fd, temp);
  const std::string path = joined(folder, journalName(id));
  // Renamed while still open and locked: another program's writer in the folder takes an
  // unlocked temporary for a leftover and removes it.
  ok = ok && !faulted(testing::Step::Journal, path) && ::rename(temp.c_str(), path.c_str()) == 0;
  const int e = errno;
  if (!ok) ::unlink(temp.c_str());
  ::close(fd);
  pendingNames().erase(temp);
  errno = e;
  return ok && syncFolder(folder);
}

bool markSettled(const std::string& folder, const std::string& id, const Record& member) {
  Record mark = member;
  mark.state = State::Settled;
  mark.entries.clear();
  mark.claims.clear();
  return writeRecord(folder, id, mark);
}

bool settledMark(int dir, const std::string& id, const std::string& token) {
  Record r;
  return readRecord(dir, journalName(id), r) == Proof::Ours && r.token == token && r.state == State::Settled;
}

bool placeRecord(const std::string& folder, const std::string& id, Record& record) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return false;
  record.folderPath = realFolder(folder);
  if (record.folderPath.empty()) return false;
  // A record read in a folder that is not the very one it was written in (its disk mounted again)
  // can no longer tell its files by their inodes.
  if (record.folderIno != 0 && record.folderIno != uint64_t(st.st_ino))
    for (Entry& e : record.entries) e.file = {};
  record.id = id;
  record.folderIno = uint64_t(st.st_ino);
  return true;
}

bool removeRecord(const std::string& folder, const std::string& id) {
  const std::string path = joined(folder, journalName(id));
  if (faulted(testing::Step::Finish, path)) return false;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  return syncFolder(folder);
}

// ---------------------------------------------------------------------------------------------
// The folder's lock

bool FolderLock::attempt(bool exclusive) {
  if (!locksOn) {
    errno = ENOLCK;
    return false;
  }
  int r;
  if (fd_ < 0) {
    do r = ::flock(dir_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL && errno != ENOSYS && errno != EBADF) return false;
    // A folder that cannot be locked: the lock file in it, the same for every writer there.
    fd_ = ::openat(dir_, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd_ < 0 && errno == EACCES && !exclusive)
      fd_ = ::openat(dir_, kLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      errno = ENOLCK;
      return false;
    }
    struct stat folder;
    if (st.st_uid == user() && ::fstat(dir_, &folder) == 0)
      ::fchmod(fd_, mode_t(0600 | (folder.st_mode & 0066)));  // whoever writes in the folder locks it
  }
  if (!ofd_) {
    do r = ::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r == 0 || errno == EWOULDBLOCK) return r == 0;
    if (errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL && errno != ENOSYS) return false;
    ofd_ = true;  // a file system without flock: record locks of the open file, where it has those
  }
  struct flock fl {};
  fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  do r = ::fcntl(fd_, F_OFD_SETLK, &fl);
  while (r != 0 && errno == EINTR);
  if (r == 0) return true;
  // No locks at all: the folder cannot keep two writers apart, so it is never used as if it could.
  errno = errno == EAGAIN || errno == EACCES ? EWOULDBLOCK : ENOLCK;
  return false;
}

namespace {

// Who holds the lock of the file `fd` (the folder, or its lock file), as the system's table of
// locks tells it: "process 1234 of user name" (the user by number where it has no name); empty
// where nothing is known (a holder in another process namespace, a system without the table).
std::string lockHolder(int fd) {
  struct stat locked;
  if (fd < 0 || ::fstat(fd, &locked) != 0) return {};
  std::ifstream table("/proc/locks");
  if (!table) return {};
  char device[32];
  std::snprintf(device, sizeof device, "%02x:%02x:", ::major(locked.st_dev), ::minor(locked.st_dev));
  const std::string file = device + std::to_string(locked.st_ino);
  std::string line;
  long holder = 0;
  // The table is bounded by the system's locks; a machine with very many is read only so far.
  for (int lines = 0; lines < 100000 && std::getline(table, line); ++lines) {
    if (line.find("->") != std::string::npos) continue;  // a waiter, not a holder
    char kind[16], advisory[16], access[16], id[64];
    long pid = 0;
    if (std::sscanf(line.c_str(), "%*d: %15s %15s %15s %ld %63s", kind, advisory, access, &pid, id) != 5) continue;
    if (id != file || pid <= 0 || pid == long(::getpid())) continue;
    holder = pid;
    if (std::strcmp(access, "WRITE") == 0) break;
  }
  if (holder == 0) return {};
  struct stat process;
  if (::stat(("/proc/" + std::to_string(holder)).c_str(), &process) != 0) return {};
  std::string who = "user " + std::to_string(process.st_uid);
  struct passwd entry, *found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(process.st_uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name &&
      *found->pw_name)
    who = std::string("user ") + found->pw_name;
  return "process " + std::to_string(holder) + " of " + who;
}

}  // namespace

static void onEndingSignal(int signal) {
  const int e = errno;
  unlinkPendingFromSignal();
  std::signal(signal, SIG_DFL);
  errno = e;
  std::raise(signal);
}

bool FolderLock::take(const std::string& folder, bool exclusive, bool wait) {
  release();
  folder_ = folder;
  dir_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_ < 0 && errno == EACCES) dir_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_ < 0) return false;
  if (attempt(exclusive)) return true;
  if (errno != EWOULDBLOCK || !wait) {
    const int e = errno;
    release();
    errno = e;
    return false;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point told = start;
  bool waiting = false;
  std::string text = "Waiting for another program that is writing in the folder " + folder_ + ".";
  auto stop = [&](int error) {
    if (waiting) waitHandler(Wait::Ends, text);
    release();
    errno = error;
    return false;
  };
  for (int pause = 2;; pause = std::min(pause * 2, 50)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    if (attempt(exclusive)) break;
    if (errno != EWOULDBLOCK) return stop(errno);
    const Clock::time_point now = Clock::now();
    if (!waiting && now - start >= std::chrono::milliseconds(waitMoment)) {
      waiting = true;
      told = now;
      const std::string holder = lockHolder(fd_ >= 0 ? fd_ : dir_);
      if (!holder.empty()) text += " It is held by " + holder + ".";
      if (!waitHandler(Wait::Begins, text)) return stop(ECANCELED);
    } else if (waiting && now - told >= std::chrono::milliseconds(100)) {
      told = now;
      if (!waitHandler(Wait::Goes, text)) return stop(ECANCELED);
    }
  }
  if (waiting) waitHandler(Wait::Ends, text);
  return true;
}

void FolderLock::release() {
  if (fd_ >= 0) ::close(fd_);
  if (dir_ >= 0) ::close(dir_);
  fd_ = dir_ = -1;
  ofd_ = false;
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

// The folder a place names, seen from `from`: relative first (it holds after a disk is mounted
// elsewhere), then absolute; "" when neither is a folder now.
std::string folderOf(const std::string& from, const Place& place) {
  if (!place.relative.empty()) {
    const std::string base = realFolder(from);
    if (!base.empty() && isFolder(joined(base, place.relative))) return joined(base, place.relative);
  }
  if (!place.absolute.empty() && isFolder(place.absolute)) return place.absolute;
  return std::string();
}

// The entry of the user's plain file `name` in the folder open as `dir`; false for anything else.
bool usersFile(int dir, const std::string& name, struct stat& st) {
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == user();
}

// The content of the user's plain file open as `fd` (whose status is `st`), compared with `want`:
// the size first, so that a file of another size is never read.
bool holds(int fd, const struct stat& st, const Content& want) {
  if (uint64_t(st.st_size) != want.size) return false;
  Content now;
  return (want.legacy ? legacyContentOf(fd, now) : contentOf(fd, now)) && now == want;
}

// Whether the target open as `fd` is the very file the entry says the group put there.
bool sameFile(int fd, const Entry& e) {
  if (e.file.ino == 0) return true;
  Identity now;
  return identityOf(fd, now) && now.ino == e.file.ino && (e.file.born == 0 || now.born == e.file.born);
}

// Whether the entry `name` of the folder `dir` is still the file open as `fd`.
bool stillThere(int dir, const std::string& name, const struct stat& opened) {
  struct stat now;
  return ::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == opened.st_dev &&
         now.st_ino == opened.st_ino;
}

enum class Found { Gone, Other, Open };

// Opens the target `name` to look at it: Gone when there is none, Other when it is not the user's
// plain file (a link, a pipe, another user's), Open with `fd` and `st` otherwise. False with errno
// when it cannot be looked at.
bool openTarget(int dir, const std::string& name, int& fd, struct stat& st, Found& found) {
  fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      found = Found::Gone;
      return true;
    }
    if (errno == ELOOP || errno == EACCES || errno == ENXIO || errno == EPERM || errno == EWOULDBLOCK) {
      found = Found::Other;
      return true;
    }
    return false;
  }
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return false;
  }
  found = S_ISREG(st.st_mode) && st.st_uid == user() ? Found::Open : Found::Other;
  if (found == Found::Other) ::close(fd);
  return true;
}

// One entry taken back; see undoEntries.
bool undoOne(int dir, const std::string& folder, const Entry& e, bool byIdentity, std::vector<std::string>& changed,
             std::vector<std::string>& deleted) {
  struct stat backup {};
  if (!e.backup.empty()) {
    if (::fstatat(dir, e.backup.c_str(), &backup, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT;  // never renamed over (renames begin once every backup is made), or already back
    if (!S_ISREG(backup.st_mode) || backup.st_uid != user()) {
      changed.push_back(e.target);  // a backup that is no longer ours is never put anywhere
      return true;
    }
  }
  int fd;
  struct stat target {};
  Found found;
  if (!openTarget(dir, e.target, fd, target, found)) return false;
  if (found == Found::Gone) {
    if (!e.backup.empty()) deleted.push_back(e.target);  // renamed in, then deleted: the user's doing
    return true;                                         // a new target never made, or already taken back
  }
  if (found == Found::Other) {
    changed.push_back(e.target);
    return true;
  }
  // The group's only while it holds the group's bytes and, where the folder is the one written,
  // is the very file put there: a later group's file of the same bytes is another file.
  const bool ours = holds(fd, target, e.made) && (!byIdentity || sameFile(fd, e));
  bool old = false;
  if (!ours && !e.backup.empty()) {
    // Still the old file: never renamed over (the same file as its backup, or the same bytes).
    old = target.st_dev == backup.st_dev && target.st_ino == backup.st_ino;
    if (!old && target.st_size == backup.st_size) {
      const int b = ::openat(dir, e.backup.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      Content was, now;
      old = b >= 0 && contentOf(b, was) && contentOf(fd, now) && was == now;
      if (b >= 0) ::close(b);
    }
  }
  bool ok = true;
  if (ours && stillThere(dir, e.target, target)) {
    const std::string path = joined(folder, e.target);
    if (e.backup.empty())
      ok = !faulted(testing::Step::Remove, path) && (::unlinkat(dir, e.target.c_str(), 0) == 0 || errno == ENOENT);
    else
      ok = !faulted(testing::Step::Rename, path) && ::renameat(dir, e.backup.c_str(), dir, e.target.c_str()) == 0;
  } else if (!old) {
    changed.push_back(e.target);
  }
  const int error = errno;
  ::close(fd);
  errno = error;
  return ok;
}

}  // namespace

bool undoEntries(int dir, const std::string& folder, const std::vector<Entry>& entries, bool byIdentity,
                 std::vector<std::string>& changed, std::vector<std::string>& deleted) {
  bool ok = true;
  int error = 0;
  for (std::size_t k = entries.size(); k-- > 0;)
    if (!undoOne(dir, folder, entries[k], byIdentity, changed, deleted)) {
      ok = false;
      error = errno;
    }
  errno = error;
  return ok;
}

void removeBackups(int dir, const std::vector<Entry>& entries) {
  struct stat st;
  for (const Entry& e : entries)
    if (!e.backup.empty() && usersFile(dir, e.backup, st)) ::unlinkat(dir, e.backup.c_str(), 0);
}

bool settleClaims(const std::string& folder, int dir, const std::vector<Claim>& claims) {
  std::map<std::string, std::set<std::string>> byJournal;
  for (const Claim& c : claims) byJournal[c.id].insert(c.target);
  for (const auto& [id, targets] : byJournal) {
    Record older;
    if (readRecord(dir, journalName(id), older) != Proof::Ours) continue;
    std::vector<Entry> kept, dropped;
    for (Entry& e : older.entries) (targets.count(e.target) ? dropped : kept).push_back(std::move(e));
    if (dropped.empty()) continue;
    // The backups first: an older journal that still names them meanwhile finds them gone, and
    // the claims stay until it no longer names their targets.
    removeBackups(dir, dropped);
    older.entries = std::move(kept);
    if (!syncFolder(folder) || !writeRecord(folder, id, older)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Recovery

namespace {

// A file of a journal's name in the folder being settled.
struct Journal {
  std::string name, id;
  struct stat st {};
  Record record;
  bool settled = false, waits = false;
};

enum class Outcome { Done, Waits, Failed };

// The user's own name, for a notice that names the owner of a file.
std::string ownerName(uid_t uid) {
  if (const passwd* pw = ::getpwuid(uid); pw && pw->pw_name) return pw->pw_name;
  return "user " + std::to_string(uid);
}

// "a, which has changed since and was left as it is" and its plural.
std::string clause(std::vector<std::string> names, const char* one, const char* many) {
  std::sort(names.begin(), names.end());
  return listed(names) + (names.size() == 1 ? one : many);
}

void tellPutBack(const std::string& folder, const std::vector<std::string>& changed,
                 const std::vector<std::string>& deleted) {
  if (changed.empty() && deleted.empty()) return;
  std::string except;
  if (!changed.empty())
    except = clause(changed, ", which has changed since and was left as it is",
                    ", which have changed since and were left as they are");
  if (!deleted.empty())
    except += (except.empty() ? "" : ", and ") +
              clause(deleted, ", which was deleted since and stays so", ", which were deleted since and stay so");
  notice("A program that stopped while replacing files together in " + shown(folder) +
         " left them part old, part new; they were put back as they were, except " + except + ".");
}

// Where the old files named are kept, for those still there: "the old a.dat as .nolk~…~, …".
std::string keptText(int dir, const std::vector<std::pair<std::string, std::string>>& oldAndBackup) {
  std::vector<std::string> parts;
  struct stat st;
  for (const auto& [target, backup] : oldAndBackup)
    if (usersFile(dir, backup, st)) {
      if (parts.size() == kMaxListed) {
        parts.push_back("others");
        break;
      }
      parts.push_back("the old " + shown(target) + " as " + backup);
    }
  return nameList(parts);
}

std::vector<std::pair<std::string, std::string>> pairsOf(const std::vector<Entry>& entries) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Entry& e : entries)
    if (!e.backup.empty()) out.emplace_back(e.target, e.backup);
  return out;
}

// What can still be read of a journal that cannot be proven: the targets its lines name (at most
// a notice's worth; `others` says there are more), and the backups named beside old ones. Linear.
void salvage(const std::string& text, std::vector<std::string>& targets,
             std::vector<std::pair<std::string, std::string>>& backups, bool& others) {
  std::set<std::string> seen;
  std::vector<std::string> w;
  others = false;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t eol = pos;
    while (eol < text.size() && text[eol] != '\n' && text[eol] != '\r') ++eol;
    const std::size_t n = eol - pos;
    const char* line = text.data() + pos;
    pos = eol + 1;
    if (n < 4 || (std::strncmp(line, "old ", 4) != 0 && std::strncmp(line, "new ", 4) != 0)) continue;
    wordsOf(line, n, w);
    std::string name;
    if (w.size() < 3 || !unescaped(w[1], name) || !plainName(name) || seen.count(name)) continue;
    if (targets.size() == kMaxListed) {
      others = true;
      break;
    }
    seen.insert(name);
    targets.push_back(name);
    if (w[0] == "old" && kindOf(w[2].c_str()) == Kind::Backup) backups.emplace_back(name, w[2]);
  }
}

class Recovery {
 public:
  Recovery(const FolderLock& lock) : folder_(lock.folder()), dir_(lock.dir()) {}
  bool run(std::vector<Waiting>* waiting);

 private:
  // A file of a journal's name that is the user's but cannot be proven: what its lines still say.
  struct Unproven {
    std::string name, tag;
    struct stat st {};
    std::vector<std::string> targets;
    std::vector<std::pair<std::string, std::string>> kept;  // old file and backup
    bool others = false;
  };
  void look();
  void tellNotOurs(const std::string& name, Proof proof, const struct stat& st);
  void tellUnproven(const Unproven& u);
  void tellOthers();

  // A notice about a file that is not ours, given once: gathered, so that many in a folder are
  // told together.
  struct Other {
    std::string what, name, text;
    struct stat st {};
  };
  std::vector<Other> others_;
  int settledSinceLook_ = 0;  // journals settled since they were all read
  void gather(const std::string& what, const struct stat& st, const std::string& text, const std::string& name) {
    if (!seal::told(what, st)) others_.push_back({what, name, text, st});
  }
  Outcome settle(Journal& j);
  Outcome settleHome(Journal& j);
  Outcome settleMember(Journal& j);
  Outcome removeMarkOnceHomeIsDone(const Journal& j, const std::string& home);
  bool untouchedWithoutHome(const Record& r, const std::string& home) const;
  static bool homeIsTheOne(const Record& r, const std::string& home);
  bool claimed(const Journal& j) const;
  void tellReadOnly(const Journal& j);

  std::string folder_;
  int dir_;
  std::vector<Journal> ours_;
  std::vector<Unproven> unproven_;
  std::vector<std::string> backups_;  // every backup of the folder
};

// The journals of the folder: ours to settle, the rest told once.
void Recovery::look() {
  std::vector<std::string> names;
  const int copy = ::dup(dir_);
  DIR* d = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (!d) {
    if (copy >= 0) ::close(copy);
    return;
  }
  while (dirent* e = ::readdir(d)) {
    const Kind kind = kindOf(e->d_name);
    if (kind == Kind::Journal || kind == Kind::Legacy) names.push_back(e->d_name);
    if (kind == Kind::Backup) backups_.push_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  std::sort(backups_.begin(), backups_.end());
  std::string key;
  seal::key(false, key);
  const std::string unproven = "unproven " + keyTag(key);
  std::size_t read = 0;
  off_t readBytes = 0;
  // Begun at a name drawn afresh each time: where the budget leaves journals for later, every one
  // is read in its turn.
  std::rotate(names.begin(), names.begin() + std::ptrdiff_t(names.empty() ? 0 : randomBits()() % names.size()),
              names.end());
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(dir_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) {
      tellNotOurs(name, Proof::NotAFile, st);
      continue;
    }
    if (st.st_uid != user()) {
      tellNotOurs(name, Proof::Foreign, st);
      continue;
    }
    // What was found not to be ours, and told, is not read again while it stays as it was.
    if (seal::told(unproven, st)) continue;
    if (read > 0 && (read >= kMaxRead || readBytes + std::min(st.st_size, largest) > kMaxReadBytes)) continue;
    ++read;
    readBytes += std::min(st.st_size, largest);
    Journal j;
    std::string text;
    Proof proof = readRecord(dir_, name, j.record, &j.st, &text);
    if (kindOf(name.c_str()) == Kind::Legacy && proof == Proof::Ours) proof = Proof::Unproven;  // an earlier name
    if (proof == Proof::Ours) {
      j.name = name;
      j.id = idOf(name);
      ours_.push_back(std::move(j));
    } else if (proof == Proof::Unproven) {
      Unproven u{name, unproven, j.st, {}, {}, false};
      salvage(text, u.targets, u.kept, u.others);
      unproven_.push_back(std::move(u));
    } else if (proof == Proof::NotAFile || proof == Proof::Foreign) {
      tellNotOurs(name, proof, j.st);
    }
  }
  // Told once every journal of ours is known: the backups none of them names may be their old files.
  for (const Unproven& u : unproven_) tellUnproven(u);
  tellOthers();
}

void Recovery::tellOthers() {
  if (others_.size() <= kToldOneByOne) {
    for (const Other& o : others_) {
      seal::remember(o.what, o.st);
      notice(o.text);
    }
    return;
  }
  std::vector<std::string> names;
  for (const Other& o : others_) {
    names.push_back(o.name);
    seal::remember(o.what, o.st);
  }
  std::sort(names.begin(), names.end());
  notice("In " + shown(folder_) + ", " + std::to_string(names.size()) +
         " files under the names this program gives its records of files being replaced together are not "
         "this user's program's own (another user's, not plain files, or records that cannot be proven to be "
         "from this user's program), so they were left as they are and nothing they name was changed: " +
         listed(names) + ". If you do not know them, delete them.");
  others_.clear();
}

void Recovery::tellNotOurs(const std::string& name, Proof proof, const struct stat& st) {
  const std::string at = "In " + shown(folder_) + ", ";
  if (proof == Proof::NotAFile)
    gather("not a file", st,
             at + shown(name) +
                 " is not a plain file (a link, a folder or a pipe) where this program keeps its "
                 "record of files being replaced together, so it was left as it is. If you do not "
                 "know it, delete it.",
             name);
  else
    gather("another user's", st,
             at + "the record " + shown(name) + " of files being replaced together belongs to another user (" +
                 shown(ownerName(st.st_uid)) +
                 "), so it was left as it is: the files it names are that user's to "
                 "settle, by that user's next program there.",
             name);
}

void Recovery::tellUnproven(const Unproven& u) {
  std::set<std::string> accounted;
  for (const Journal& j : ours_)
    for (const Entry& e : j.record.entries) accounted.insert(e.backup);
  for (const auto& k : u.kept) accounted.insert(k.second);
  std::vector<std::string> loose;
  for (const std::string& b : backups_)
    if (!accounted.count(b)) loose.push_back(b);
  std::string message = "In " + shown(folder_) + ", the record " + shown(u.name) +
                        " of files being replaced together cannot be proven to be from this user's program "
                        "(it is damaged, from an earlier version, was copied from elsewhere, or was sealed with "
                        "another key: the key " +
                        shown(seal::folder() + "/journal.key") +
                        " was replaced, or another configuration folder was in use), so nothing it names was changed. ";
  message += u.targets.empty() ? "Check the files replaced there at the time: they may be part old, part new."
                               : "Check " + listed(u.targets, u.others) + ": they may be part old, part new.";
  const std::string keptNow = keptText(dir_, u.kept);
  if (!keptNow.empty()) message += " Kept there are " + keptNow + ".";
  if (!loose.empty()) message += " Old files may be kept there as " + listed(loose) + ".";
  message +=
      " Once checked, delete " + shown(u.name) + (keptNow.empty() && loose.empty() ? "." : " and the old files.");
  gather(u.tag, u.st, message, u.name);
}

// Whether another journal of ours in the folder, still to be settled, claims targets of `j`: its
// group came later, and decides them.
bool Recovery::claimed(const Journal& j) const {
  for (const Journal& other : ours_)
    if (&other != &j && (!other.settled || other.waits))
      for (const Claim& c : other.record.claims)
        if (c.id == j.id) return true;
  return false;
}

Outcome Recovery::settle(Journal& j) {
  // Read again once another journal was settled since: a later group settled meanwhile may have
  // rewritten it (its claims made good), or settling a group's other folder may have settled it;
  // what was read at first may name files no longer its own.
  if (settledSinceLook_ == 0) return memberState(j.record.state) ? settleMember(j) : settleHome(j);
  Record now;
  struct stat st {};
  const Proof proof = readRecord(dir_, j.name, now, &st);
  if (proof == Proof::Missing) return Outcome::Done;
  if (proof != Proof::Ours || now.token != j.record.token) return Outcome::Waits;
  j.record = std::move(now);
  j.st = st;
  return memberState(j.record.state) ? settleMember(j) : settleHome(j);
}

// Whether every other folder of the group whose home journal is `id` in `home` is settled (it
// holds the group's Settled mark, or no journal of the group while the home says not every
// member's was written), settling those no writer holds now. A folder without the group's journal
// after they all were is not: it may be the empty folder of a mount point whose disk, with the
// journal, is away.
bool membersSettled(const std::string& home, const Record& record) {
  bool all = true;
  for (const Place& m : record.members) {
    const std::string folder = folderOf(home, m);
    if (folder.empty()) {
      all = false;
      continue;
    }
    FolderLock lock;
    if (lock.take(folder, true, false)) recover(lock);  // (the home, held here, is skipped from there)
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    const bool none = dir >= 0 && ::fstatat(dir, journalName(m.id).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
                      errno == ENOENT;
    if (dir < 0 || !((none && !record.membersRecorded) || settledMark(dir, m.id, record.token))) all = false;
    if (dir >= 0) ::close(dir);
  }
  return all;
}

// Once the home's record is gone, the members' marks go (those a writer holds now, and those out
// of reach, go when their folder is next settled).
void removeMarks(const std::string& home, const Record& record) {
  for (const Place& m : record.members) {
    const std::string folder = folderOf(home, m);
    FolderLock lock;
    if (folder.empty() || !lock.take(folder, true, false)) continue;
    if (settledMark(lock.dir(), m.id, record.token)) removeRecord(folder, m.id);
  }
}

Outcome Recovery::settleHome(Journal& j) {
  Record& r = j.record;
  if (r.state == State::Pending) {
    std::vector<std::string> changed, deleted;
    if (!undoEntries(dir_, folder_, r.entries, r.sameFolder, changed, deleted)) return Outcome::Failed;
    removeBackups(dir_, r.entries);
    if (!syncFolder(folder_)) return Outcome::Failed;
    tellPutBack(folder_, changed, deleted);
    if (!r.members.empty()) {
      // Its own folder is old again; the journal stays, saying so, until every other folder is.
      r.state = State::Undone;
      r.entries.clear();
      r.claims.clear();
      if (!writeRecord(folder_, j.id, r)) return Outcome::Failed;
    }
  } else if (r.state == State::Complete && !(r.entries.empty() && r.claims.empty())) {
    if (!settleClaims(folder_, dir_, r.claims)) return Outcome::Failed;
    removeBackups(dir_, r.entries);
    if (!syncFolder(folder_)) return Outcome::Failed;
    if (!r.members.empty()) {
      r.entries.clear();
      r.claims.clear();
      if (!writeRecord(folder_, j.id, r)) return Outcome::Failed;
    }
  }
  if (r.members.empty() || membersSettled(folder_, r)) {
    if (!removeRecord(folder_, j.id)) return Outcome::Failed;
    removeMarks(folder_, r);
  }
  return Outcome::Done;
}

Outcome Recovery::settleMember(Journal& j) {
  const Record& r = j.record;
  const std::string home = folderOf(folder_, r.home);
  const std::string homeShown = shown(!home.empty()              ? home
                                      : !r.home.absolute.empty() ? r.home.absolute
                                                                 : "another folder");
  std::string why;
  Record h;
  if (r.state == State::Settled) {
    // Its files are settled: the mark waits for the home to see it, and goes once the home
    // holds no record of the group.
    if (home.empty()) return Outcome::Waits;
    const int dir = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const Proof proof = dir >= 0 ? readRecord(dir, journalName(r.home.id), h) : Proof::Unreadable;
    if (dir >= 0) ::close(dir);
    if (proof != Proof::Missing && !(proof == Proof::Ours && h.token != r.token)) {
      if (proof != Proof::Ours) return Outcome::Waits;
      FolderLock lock;
      if (lock.take(home, true, false)) recover(lock);
    }
    return removeMarkOnceHomeIsDone(j, home);
  }
  if (home.empty()) {
    why = "which cannot be reached now";
  } else if (untouchedWithoutHome(r, home)) {
    return removeRecord(folder_, j.id) ? Outcome::Done : Outcome::Failed;
  } else {
    const int dir = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const Proof proof = dir >= 0 ? readRecord(dir, journalName(r.home.id), h) : Proof::Unreadable;
    if (dir >= 0) ::close(dir);
    if (proof == Proof::Missing)
      why = "which holds no record of their group (it may not be the folder it was, or the record was deleted)";
    else if (proof != Proof::Ours || h.token != r.token || memberState(h.state))
      why = "whose record of their group there, " + journalName(r.home.id) +
            ", cannot be proven to be from this user's program";
  }
  if (!why.empty()) {
    if (seal::told("waiting", j.st)) return Outcome::Waits;
    const std::string kept = keptText(dir_, pairsOf(r.entries));
    std::vector<std::string> targets;
    for (const Entry& e : r.entries) targets.push_back(e.target);
    tellOnce("waiting", j.st,
             "Files in " + shown(folder_) + " were being replaced together with files in " + homeShown + ", " + why +
                 "; they are left as they are" + (kept.empty() ? std::string() : ", with " + kept) +
                 ", until the group's record there says how it ended. If that folder is on a disk that is not "
                 "there now, bring it back; if it is gone for good, check " +
                 listed(targets) + " and delete " + shown(j.name) + (kept.empty() ? "." : " and the old files."));
    return Outcome::Waits;
  }
  if (h.state == State::Complete) {
    if (!settleClaims(folder_, dir_, r.claims)) return Outcome::Failed;
  } else {
    std::vector<std::string> changed, deleted;
    if (!undoEntries(dir_, folder_, r.entries, r.sameFolder, changed, deleted)) return Outcome::Failed;
    tellPutBack(folder_, changed, deleted);
  }
  removeBackups(dir_, r.entries);
  if (!syncFolder(folder_) || !markSettled(folder_, j.id, r)) return Outcome::Failed;
  // The home's journal goes once every folder of the group says it is settled (unless a writer is
  // at work there), and the marks with it.
  {
    FolderLock lock;
    if (lock.take(home, true, false)) recover(lock);
  }
  return removeMarkOnceHomeIsDone(j, home);
}

// Whether the member journal `r` names a group that never touched this folder and whose home
// record is gone from the very folder it was written in: a writer stopped before the home said
// every member's journal was written, whose home then took this folder for settled (it was out of
// reach). No backup it names is here and no target is the file the group would have put there.
bool Recovery::untouchedWithoutHome(const Record& r, const std::string& home) const {
  struct stat st;
  if (r.home.ino == 0 || !homeIsTheOne(r, home)) return false;
  const int dir = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const bool gone = ::fstatat(dir, journalName(r.home.id).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
  ::close(dir);
  if (!gone) return false;
  for (const Entry& e : r.entries) {
    if (!e.backup.empty() && (::fstatat(dir_, e.backup.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT))
      return false;
    const int fd = ::openat(dir_, e.target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno != ENOENT) return false;
      continue;
    }
    // The very file the group made is there (or, where identities say nothing, its bytes are).
    Content now;
    Identity file;
    const bool same = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
                      (r.sameFolder && e.file.ino != 0
                           ? !identityOf(fd, file) || (file.ino == e.file.ino && (e.file.born == 0 || file.born == e.file.born))
                           : !contentOf(fd, now) || now == e.made);
    ::close(fd);
    if (same) return false;
  }
  return true;
}

// Whether `home` is the very folder the member journal `r` names as its home: the same file
// system and inode. Where this folder itself is no longer the one the journal was written in (a
// disk mounted again with other inode numbers), identities say nothing, and its path is taken.
bool Recovery::homeIsTheOne(const Record& r, const std::string& home) {
  struct stat st;
  if (r.home.ino == 0 || !r.sameFolder) return true;
  return ::stat(home.c_str(), &st) == 0 && uint64_t(st.st_dev) == r.home.dev && uint64_t(st.st_ino) == r.home.ino;
}

// A member's Settled mark, removed once its home holds no record of the group (the home, held
// here while this folder is, could not remove it). An empty folder in the home's place (a mount
// point whose disk is away) is not its home: the mark waits for it.
Outcome Recovery::removeMarkOnceHomeIsDone(const Journal& j, const std::string& home) {
  const int dir = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Record h;
  const Proof proof = dir >= 0 ? readRecord(dir, journalName(j.record.home.id), h) : Proof::Unreadable;
  if (dir >= 0) ::close(dir);
  if (proof == Proof::Missing && !homeIsTheOne(j.record, home)) return Outcome::Waits;
  if (proof == Proof::Missing || (proof == Proof::Ours && h.token != j.record.token))
    return removeRecord(folder_, j.id) ? Outcome::Done : Outcome::Failed;
  return Outcome::Waits;
}

// A group of the user's that cannot be settled because its folder cannot be written (read-only
// media): the owner is told which files to check, once.
void Recovery::tellReadOnly(const Journal& j) {
  std::vector<std::string> targets;
  for (const Entry& e : j.record.entries) targets.push_back(e.target);
  tellOnce("read-only", j.st,
           "A program of yours stopped while it replaced files together in " + shown(folder_) +
               ", and that folder cannot be written now (it is read-only), so they could not be put back: " +
               (targets.empty() ? std::string("the files replaced there at the time")
                                : listed(targets)) +
               " may be part old, part new. They are put back as they were the next time this program opens a "
               "file there while it can be written.");
}

bool Recovery::run(std::vector<Waiting>* waiting) {
  look();
  struct statvfs fs {};
  if (!ours_.empty() && ::fstatvfs(dir_, &fs) == 0 && (fs.f_flag & ST_RDONLY)) {
    for (const Journal& j : ours_) tellReadOnly(j);
    errno = EROFS;
    return false;
  }
  // Homes say how their groups stand, so they go first; a journal whose targets a later group
  // claims waits for that group.
  std::stable_partition(ours_.begin(), ours_.end(), [](const Journal& j) { return !memberState(j.record.state); });
  for (bool progress = true; progress;) {
    progress = false;
    for (Journal& j : ours_) {
      if (j.settled || claimed(j)) continue;
      switch (settle(j)) {
        case Outcome::Failed:
          if (errno == EROFS) {
            tellReadOnly(j);
            errno = EROFS;
          }
          return false;
        case Outcome::Done:
          j.settled = progress = true;
          ++settledSinceLook_;
          break;
        case Outcome::Waits: j.settled = j.waits = true; break;  // its claims stand meanwhile
      }
    }
  }
  if (waiting)
    for (const Journal& j : ours_)
      if (j.waits || !j.settled) {
        Waiting w{j.id, {}};
        for (const Entry& e : j.record.entries) w.targets.push_back(e.target);
        waiting->push_back(std::move(w));
      }
  return true;
}

}  // namespace

bool recover(const FolderLock& lock, std::vector<Waiting>* waiting) {
  Recovery r(lock);
  return r.run(waiting);
}

bool holdsJournals(int dir) {
  const int copy = ::dup(dir);
  DIR* d = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (!d) {
    if (copy >= 0) ::close(copy);
    return false;
  }
  bool any = false;
  while (dirent* e = ::readdir(d)) {
    const Kind kind = kindOf(e->d_name);
    if ((any = kind == Kind::Journal || kind == Kind::Legacy)) break;
  }
  ::closedir(d);
  return any;
}

void recoverIdle(const std::string& folder) {
  FolderLock lock;
  if (lock.take(folder, true, false)) recover(lock);
}

}  // namespace journal

NoticeHandler setNoticeHandler(NoticeHandler handler) {
  const NoticeHandler old = noticeHandler;
  noticeHandler = handler;
  return old;
}

void removeTemporariesOnEndingSignals() {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction now {};
    if (::sigaction(signal, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;  // another's, or ignored
    struct sigaction ours {};
    ours.sa_handler = journal::onEndingSignal;
    sigemptyset(&ours.sa_mask);
    ::sigaction(signal, &ours, nullptr);
  }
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
