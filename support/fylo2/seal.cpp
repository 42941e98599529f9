// The user's seal on journals (seal.h): SHA-256 (FIPS 180-4), its keyed hash (RFC 2104), the key in
// the user's configuration folder, and the list of notices already given.
#include "seal.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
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

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

uint32_t rotr(uint32_t v, int r) { return (v >> r) | (v << (32 - r)); }

class Sha256 {
 public:
  void add(const void* data, std::size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    total_ += n;
    while (n > 0) {
      const std::size_t take = std::min(n, sizeof block_ - fill_);
      std::memcpy(block_ + fill_, p, take);
      fill_ += take;
      p += take;
      n -= take;
      if (fill_ == sizeof block_) {
        compress();
        fill_ = 0;
      }
    }
  }
  std::string finish() {
    const uint64_t bits = total_ * 8;
    const unsigned char one = 0x80, zero = 0;
    add(&one, 1);
    while (fill_ != 56) add(&zero, 1);
    unsigned char length[8];
    for (int k = 0; k < 8; ++k) length[k] = static_cast<unsigned char>(bits >> (56 - 8 * k));
    add(length, 8);
    std::string out(32, '\0');
    for (int k = 0; k < 32; ++k) out[std::size_t(k)] = char(state_[k / 4] >> (24 - 8 * (k % 4)));
    return out;
  }

 private:
  void compress() {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t)
      w[t] = uint32_t(block_[4 * t]) << 24 | uint32_t(block_[4 * t + 1]) << 16 | uint32_t(block_[4 * t + 2]) << 8 |
             uint32_t(block_[4 * t + 3]);
    for (int t = 16; t < 64; ++t) {
      const uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4], f = state_[5], g = state_[6],
             h = state_[7];
    for (int t = 0; t < 64; ++t) {
      const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[t] + w[t];
      const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
  }

  uint32_t state_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  unsigned char block_[64] = {};
  std::size_t fill_ = 0;
  uint64_t total_ = 0;
};

std::string testFolder;  // set by a test

constexpr char kKeyName[] = "journal.key";
constexpr char kToldName[] = "journal.told";
constexpr std::size_t kKeyBytes = 32;
// The list of notices keeps the latest ones: enough for every file a user meets, small to read.
constexpr std::size_t kToldKept = 2000;
constexpr off_t kToldLargest = off_t(kToldKept) * 2 * 33;

std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) return pw->pw_dir;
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
  Sha256 h;
  h.add(bytes, n);
  return h.finish();
}

std::string hmac(const std::string& key, const void* bytes, std::size_t n) {
  unsigned char block[64] = {};
  if (key.size() > sizeof block) {
    const std::string short_ = sha256(key.data(), key.size());
    std::memcpy(block, short_.data(), short_.size());
  } else {
    std::memcpy(block, key.data(), key.size());
  }
  unsigned char inner[64], outer[64];
  for (int k = 0; k < 64; ++k) {
    inner[k] = block[k] ^ 0x36;
    outer[k] = block[k] ^ 0x5c;
  }
  Sha256 in;
  in.add(inner, sizeof inner);
  in.add(bytes, n);
  const std::string first = in.finish();
  Sha256 out;
  out.add(outer, sizeof outer);
  out.add(first.data(), first.size());
  return out.finish();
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
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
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
  if (!readPrivate(path, off_t(kKeyBytes), bytes, st)) {
    if (errno == EPERM || errno == EFBIG)
      return fail("The key " + path +
                  " is not this user's alone (another owner, or others may read it); "
                  "remove it, and a new one is made.");
    if (errno != ENOENT) return fail("The key " + path + " cannot be read (" + std::strerror(errno) + ").");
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
  if (bytes.size() != kKeyBytes) return fail("The key " + path + " is damaged; remove it, and a new one is made.");
  c = {where, bytes, journal::user()};
  out = bytes;
  return true;
}

bool told(const std::string& what, const struct stat& st) {
  const std::string k = toldKey(what, st);
  if (toldHere().count(k)) return true;
  std::string text;
  struct stat own {};
  if (folder().empty() || !readPrivate(folder() + "/" + kToldName, kToldLargest, text, own)) return false;
  for (std::size_t at = 0; at + 32 <= text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    if (end - at == 32 && text.compare(at, 32, k) == 0) {
      toldHere().insert(k);
      return true;
    }
    at = end + 1;
  }
  return false;
}

void remember(const std::string& what, const struct stat& st) {
  const std::string k = toldKey(what, st);
  toldHere().insert(k);
  const std::string where = folder();
  if (where.empty() || !madeFolder(where)) return;
  const std::string path = where + "/" + kToldName;
  std::string text;
  struct stat own {};
  if (!readPrivate(path, kToldLargest, text, own) && errno != ENOENT && errno != EFBIG) return;
  // The latest notices, this one last; whole lines only.
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    if (end - at == 32) lines.push_back(text.substr(at, 32));
    at = end + 1;
  }
  if (lines.size() >= kToldKept) lines.erase(lines.begin(), lines.end() - std::ptrdiff_t(kToldKept - 1));
  lines.push_back(k);
  std::string out;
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
  return old;
}

void forgetNotices() { seal::toldHere().clear(); }

}  // namespace fylo2::testing
