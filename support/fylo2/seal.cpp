// The user's seal on journals (seal.h): SHA-256 and its keyed hash (RFC 2104) from OpenSSL's
// libcrypto, the key in the user's configuration folder, and the list of notices already given.
#include "seal.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "fylo2.h"
#include "fylo2_testing.h"
#include "journal.h"

namespace fylo2::seal {

namespace {

std::string testFolder;  // set by a test

constexpr char kKeyName[] = "journal.key";
constexpr char kToldName[] = "journal.told";
constexpr std::size_t kKeyBytes = 32;
// The list of notices keeps the latest ones: enough for every file a user meets, small to read.
constexpr std::size_t kToldKept = 20000;
constexpr off_t kToldLargest = off_t(kToldKept) * 2 * 33;

// Whether `path` is there and another user's: a folder of settings this process never takes as
// its own (a program run as another user, say with sudo, that kept this user's HOME).
bool anotherUsers(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && st.st_uid != journal::user();
}

std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/' && !anotherUsers(home)) return home;
  if (const passwd* pw = ::getpwuid(journal::user()); pw && pw->pw_dir) return pw->pw_dir;
  return std::string();
}

// The folder, made private to the user when it is not there yet.
bool madeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
  if (errno != ENOENT) return false;
  const std::size_t slash = path.rfind('/');
  if (slash == 0 || slash == std::string::npos || !madeFolder(path.substr(0, slash))) return false;
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// The whole of a small regular file of the user's alone at `path`; false (errno) otherwise.
bool readPrivate(const std::string& path, off_t largest, std::string& text, struct stat& st) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && (!S_ISREG(st.st_mode) || st.st_uid != journal::user() || (st.st_mode & 077) != 0)) {
    ok = false;
    errno = EPERM;
  }
  if (ok && st.st_size > largest) {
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

// Writes `bytes` as a new private file and links it in as `path` (or, with `replace`, renames it
// over `path`), so that the name never holds a part of it; false with EEXIST when `path` exists
// and is not to be replaced. Only the key is made durable: a lost notice list costs a notice.
bool installPrivate(const std::string& path, const std::string& bytes, bool replace) {
  const std::string folder = parentFolder(path);
  char name[] = "/.nolk.XXXXXX";
  std::string temp = folder + name;
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0 &&
            writeAllAt(fd, reinterpret_cast<const unsigned char*>(bytes.data()), long(bytes.size()), 0) &&
            (replace || ::fsync(fd) == 0);
  ::close(fd);
  if (ok) ok = replace ? ::rename(temp.c_str(), path.c_str()) == 0 : ::link(temp.c_str(), path.c_str()) == 0;
  const int e = errno;
  ::unlink(temp.c_str());
  if (ok && !replace) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  errno = e;
  return ok;
}

struct Cache {
  std::string folder, key;
  uid_t user = uid_t(-1);
};

Cache& cachedKey() {
  static Cache c;
  return c;
}

std::set<std::string>& toldHere() {
  static std::set<std::string> keys;
  return keys;
}

std::string toldKey(const std::string& what, const struct stat& st) {
  const std::string identity = what + "\n" + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
                               std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                               std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_uid);
  return hex(sha256(identity.data(), identity.size()).substr(0, 16));
}

}  // namespace

std::string sha256(const void* bytes, std::size_t n) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes, n, out, &length, EVP_sha256(), nullptr) != 1) return std::string();
  return std::string(reinterpret_cast<const char*>(out), length);
}

std::string hmac(const std::string& key, const void* bytes, std::size_t n) {
  unsigned char out[EVP_MAX_MD_SIZE];
  std::size_t length = 0;
  // An empty answer never equals a seal: a failure proves nothing.
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                 static_cast<const unsigned char*>(bytes), n, out, sizeof out, &length))
    return std::string();
  return std::string(reinterpret_cast<const char*>(out), length);
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string folder() {
  if (!testFolder.empty()) return testFolder;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/' && !anotherUsers(config))
    return std::string(config) + "/nolk";
  const std::string home = homeFolder();
  return home.empty() ? std::string() : home + "/.config/nolk";
}

bool key(bool make, std::string& out, std::string* problem) {
  Cache& c = cachedKey();
  const std::string where = folder();
  if (!c.key.empty() && c.folder == where && c.user == journal::user()) {
    out = c.key;
    return true;
  }
  auto fail = [&](const std::string& text) {
    if (problem) *problem = text;
    return false;
  };
  if (where.empty()) return fail("There is no folder for this user's settings (HOME is not set).");
  const std::string path = where + "/" + kKeyName;
  std::string bytes;
  struct stat st {};
  const bool read = readPrivate(path, off_t(kKeyBytes), bytes, st);
  int error = read ? 0 : errno;
  if (!read && (error == EPERM || error == EACCES)) {
    struct stat own {};
    if (::lstat(path.c_str(), &own) == 0 && own.st_uid != journal::user()) {
      // Another user's key in this user's folder (a program run as that user with this user's
      // HOME made it): never used, and put aside rather than deleted, so that nothing sealed with
      // any key is lost; this user then has a key of their own.
      const std::string aside = path + ".user" + std::to_string(own.st_uid);
      if (::rename(path.c_str(), aside.c_str()) != 0)
        return fail("The key " + path + " belongs to another user (" + std::to_string(own.st_uid) +
                    "), so it is not used, and it cannot be put aside (" + std::strerror(errno) +
                    "). Have that user remove it (for example with sudo rm " + path + ").");
      error = ENOENT;
    } else if (error == EPERM && S_ISREG(own.st_mode)) {
      return fail("The key " + path +
                  " may be read by others, so it proves nothing. Make it this user's alone (chmod 600 " + path +
                  "): journals sealed with it are then proven again.");
    }
  }
  if (!read) {
    if (error == EFBIG || error == EPERM)
      return fail("The key " + path + " is not a key (not a plain file of a key's length). Move it away, and a "
                  "new one is made.");
    if (error != ENOENT) return fail("The key " + path + " cannot be read (" + std::strerror(error) + ").");
    if (!make) return false;
    bytes.assign(kKeyBytes, '\0');
    for (std::size_t at = 0; at < kKeyBytes;) {
      const ssize_t n = ::getrandom(bytes.data() + at, kKeyBytes - at, 0);
      if (n < 0 && errno != EINTR)
        return fail(std::string("No random key can be made (") + std::strerror(errno) + ").");
      if (n > 0) at += std::size_t(n);
    }
    if (!madeFolder(where) || (!installPrivate(path, bytes, false) && errno != EEXIST))
      return fail("The key " + path + " cannot be made (" + std::strerror(errno) + ").");
    // Another program of the user may have made it first: its key is the one.
    if (!readPrivate(path, off_t(kKeyBytes), bytes, st))
      return fail("The key " + path + " cannot be read (" + std::strerror(errno) + ").");
  }
  if (bytes.size() != kKeyBytes)
    return fail("The key " + path + " is damaged (shorter than a key). Move it away, and a new one is made.");
  c = {where, bytes, journal::user()};
  out = bytes;
  return true;
}

namespace {

// The list as last read (kept while its file stays as it was), and what this process has yet to
// add to it.
struct ToldFile {
  std::set<std::string> keys;
  ino_t ino = 0;
  off_t size = -1;
  timespec mtime{};
  std::string folder;
  std::vector<std::string> unsaved;
};

ToldFile& toldFile() {
  static ToldFile t;
  return t;
}

std::vector<std::string> toldLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    if (end - at == 32) lines.push_back(text.substr(at, 32));
    at = end + 1;
  }
  return lines;
}

}  // namespace

bool told(const std::string& what, const struct stat& st) {
  const std::string k = toldKey(what, st);
  if (toldHere().count(k)) return true;
  const std::string where = folder();
  if (where.empty()) return false;
  ToldFile& t = toldFile();
  struct stat now {};
  if (::stat((where + "/" + kToldName).c_str(), &now) != 0) return false;
  if (t.folder != where || now.st_ino != t.ino || now.st_size != t.size || now.st_mtim.tv_sec != t.mtime.tv_sec ||
      now.st_mtim.tv_nsec != t.mtime.tv_nsec) {
    std::string text;
    struct stat own {};
    t.keys.clear();
    t.folder = where;
    t.size = -1;
    if (!readPrivate(where + "/" + kToldName, kToldLargest, text, own)) return false;
    for (std::string& line : toldLines(text)) t.keys.insert(std::move(line));
    t.ino = own.st_ino;
    t.size = own.st_size;
    t.mtime = own.st_mtim;
  }
  if (!t.keys.count(k)) return false;
  toldHere().insert(k);
  return true;
}

void remember(const std::string& what, const struct stat& st) {
  const std::string k = toldKey(what, st);
  if (toldHere().insert(k).second) toldFile().unsaved.push_back(k);
}

void saveTold() {
  ToldFile& t = toldFile();
  if (t.unsaved.empty()) return;
  std::vector<std::string> adding;
  adding.swap(t.unsaved);
  const std::string where = folder();
  if (where.empty() || !madeFolder(where)) return;
  const std::string path = where + "/" + kToldName;
  std::string text;
  struct stat own {};
  if (!readPrivate(path, kToldLargest, text, own) && errno != ENOENT && errno != EFBIG) return;
  // The latest notices, these last; whole lines only.
  std::vector<std::string> lines = toldLines(text);
  lines.insert(lines.end(), adding.begin(), adding.end());
  if (lines.size() > kToldKept) lines.erase(lines.begin(), lines.end() - std::ptrdiff_t(kToldKept));
  std::string out;
  out.reserve(lines.size() * 33);
  for (const std::string& l : lines) out += l + "\n";
  installPrivate(path, out, true);
}

}  // namespace fylo2::seal

namespace fylo2::testing {

std::string setKeyFolder(const std::string& folder) {
  std::string old = seal::testFolder;
  seal::testFolder = folder;
  seal::cachedKey() = {};
  seal::toldHere().clear();
  seal::toldFile() = {};
  return old;
}

void forgetNotices() {
  seal::toldHere().clear();
  seal::toldFile().unsaved.clear();
  seal::toldFile().size = -1;
}

}  // namespace fylo2::testing
