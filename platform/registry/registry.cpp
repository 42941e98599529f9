// The file-backed registry. Each call that opens or writes a key reads its root's hive file afresh,
// so that hand edits are seen and no stale copy is ever written back; an open key keeps a snapshot
// of its own names and values for enumeration.
#include "registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>

#include "fundo2.h"
#include "fylo2.h"

namespace registry {

namespace {

// How a key may be used, as its file's access= line sets it. Full lets a key take values and new
// subkeys. Read refuses any opening that asks for one of kWriteRights. None refuses every opening.
// A key without an access= line is Full.
enum class Access { Full, Read, None };

// One named value of a key. An empty name is the key's default value, written as @ in the file.
// From the file, a REG_SZ's data ends in a zero byte and a REG_DWORD's is four bytes, lowest
// first.
struct Value {
  std::string name;
  uint32_t type = REG_NONE;
  std::vector<uint8_t> data;
};

// Key and value names are compared after fundo2::upper, so "Run" and "RUN" find the same entry;
// the spelling that is shown and written is the one stored with the entry.
std::string fold(const std::string& s) { return fundo2::upper(s); }

// list keeps the values in the order they were added: it is the order of enumeration and of the
// lines written back. index must stay in step with list, which only set keeps by adding to both.
struct Values {
  std::vector<Value> list;
  std::unordered_map<std::string, size_t> index;  // folded name -> position in list

  const Value* find(const std::string& name) const {
    auto it = index.find(fold(name));
    return it == index.end() ? nullptr : &list[it->second];
  }
  // Replaces a value of that name in place, or appends a new one.
  void set(Value v) {
    // Example: with "Path" present, set of "PATH" replaces its type and data in place, and the
    // name stays "Path".
    std::string f = fold(v.name);
    auto it = index.find(f);
    if (it != index.end()) {
      v.name = list[it->second].name;  // keep the name as first written
      list[it->second] = std::move(v);
    } else {
      // list.size() taken before the push_back is the position the new value gets.
      index.emplace(std::move(f), list.size());
      list.push_back(std::move(v));
    }
  }
};

// One key of a parsed hive. children is a std::map on folded names, so subkeys are enumerated and
// written in the order of their upper-cased names, not in the file's order. A key made only as the
// parent of a deeper section stays unlisted until its own section comes.
struct Node {
  std::string name;
  Access access = Access::Full;
  bool listed = false;  // had a section of its own in the file
  Values values;
  std::map<std::string, std::unique_ptr<Node>> children;  // folded name -> key

  Node* child(const std::string& n) const {
    auto it = children.find(fold(n));
    return it == children.end() ? nullptr : it->second.get();
  }
};

// Thrown by the parser and loadHive; the public calls catch it and return its code through fail.
struct Failure {
  long code;
  std::string detail;
};

// Text of the last outcome, returned by lastError. The public calls below end through fail or ok,
// so it speaks of the most recent one.
std::string g_lastError;

// Records the text and passes the code on, so that callers can write return fail(...).
long fail(long code, std::string detail) {
  g_lastError = std::move(detail);
  return code;
}

long ok() {
  g_lastError.clear();
  return ERROR_SUCCESS;
}

// Indexed by root - HKEY_CLASSES_ROOT, so the seven names must follow the order of the predefined
// root values, which validRoot takes to be consecutive.
const char* const kRootNames[] = {"HKEY_CLASSES_ROOT",     "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                  "HKEY_USERS",            "HKEY_PERFORMANCE_DATA",
                                  "HKEY_CURRENT_CONFIG",   "HKEY_DYN_DATA"};

bool validRoot(uint32_t root) { return root >= HKEY_CLASSES_ROOT && root <= HKEY_DYN_DATA; }

// Splits on backslashes and keeps empty parts. "" gives no parts, "A\\\\B" gives "A", "", "B", and
// a trailing backslash gives a final empty part. Every caller treats an empty part as an error or
// as a missing key.
std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  if (path.empty()) return parts;
  size_t start = 0;
  for (;;) {
    size_t bs = path.find('\\', start);
    parts.push_back(path.substr(start, bs == std::string::npos ? std::string::npos : bs - start));
    if (bs == std::string::npos) break;
    start = bs + 1;
  }
  return parts;
}

// ---- reading a hive file ----

std::string hex2(unsigned v) {
  // Two lowercase digits of the low byte of v. For example, 9 gives "09".
  static const char digits[] = "0123456789abcdef";
  return {digits[(v >> 4) & 15], digits[v & 15]};
}

// -1 marks a character that is not a hexadecimal digit. Every caller checks for it before using
// the digit.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a hive's text into root_, one line at a time. current_ is the key of the last [section];
// access= and value lines belong to it. Any error throws Failure with ERROR_BADDB, naming the file
// and the line.
class Parser {
 public:
  Parser(const std::string& file, const std::string& rootName, Node& root)
      : file_(file), rootName_(rootName), root_(root) {}

  // line_ counts from 1 for the messages. A trailing \r is dropped, so CRLF files parse. A last
  // line without a newline is still read, and text ending in "\n" yields no extra empty line.
  void parse(const std::string& text) {
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      size_t end = nl == std::string::npos ? text.size() : nl;
      ++line_;
      std::string l = text.substr(pos, end - pos);
      if (!l.empty() && l.back() == '\r') l.pop_back();
      parseLine(l);
      pos = end + 1;
    }
  }

 private:
  // Never returns, so the checks after a call may rely on the condition having held.
  [[noreturn]] void error(const std::string& what) const {
    throw Failure{ERROR_BADDB,
                  "The registry file " + file_ + " is damaged at line " + std::to_string(line_) +
                      ": " + what + "."};
  }

  // Blanks around a line are trimmed first. "access=" must be lowercase with no blank before the
  // =.
  void parseLine(const std::string& raw) {
    std::string l = fundo2::trim(raw, " \t");
    if (l.empty() || l[0] == ';') return;
    if (l[0] == '[') return parseSection(l);
    if (l.compare(0, 7, "access=") == 0) return parseAccess(l.substr(7));
    if (l[0] == '"' || l[0] == '@') return parseValue(l);
    error("a line must be a [key], a \"name\"=value, an access= line or a ; comment");
  }

  // "[HKEY_CURRENT_USER\\Software\\X]" must begin with this hive's root name, in any case. Missing
  // keys on the way are created unlisted. So a section may come after one of its descendants, but
  // a second section for the same key is refused.
  void parseSection(const std::string& l) {
    if (l.back() != ']') error("a key's line must end with ]");
    // The key's line starts with [ and ends with ], so "[" is refused above, and "[]" gives no
    // parts and is refused below.
    std::vector<std::string> parts = splitPath(l.substr(1, l.size() - 2));
    if (parts.empty() || fold(parts[0]) != fold(rootName_))
      error("the key is not below " + rootName_);
    Node* node = &root_;
    for (size_t i = 1; i < parts.size(); ++i) {
      const std::string& name = parts[i];
      if (name.empty()) error("a key name is empty");
      // Key names are limited to 255 bytes, without control characters. The writer prints names
      // unquoted, so these limits keep every section line readable again.
      if (name.size() > 255) error("a key name is longer than 255 characters");
      for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) error("a key name holds a control character");
      Node* next = node->child(name);
      if (!next) {
        auto fresh = std::make_unique<Node>();
        fresh->name = name;
        next = fresh.get();
        node->children.emplace(fold(name), std::move(fresh));
      }
      node = next;
    }
    if (node->listed) error("the key is listed twice");
    node->listed = true;
    current_ = node;
  }

  // Only the exact words full, read and none are taken; the word itself is compared
  // case-sensitively.
  void parseAccess(const std::string& v) {
    if (!current_) error("access= comes before any [key]");
    if (v == "full")
      current_->access = Access::Full;
    else if (v == "read")
      current_->access = Access::Read;
    else if (v == "none")
      current_->access = Access::None;
    else
      error("access must be full, read or none");
  }

  // A quoted text from l[pos] (at the opening quote); pos ends after the closing quote.
  std::string quoted(const std::string& l, size_t& pos) const {
    // Reads the escapes \\, \" and \xHH; any other escape is an error. For example, a\x09b gives
    // a, a tab, then b.
    std::string out;
    ++pos;
    for (;;) {
      if (pos >= l.size()) error("a quoted text has no closing quote");
      char c = l[pos++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos >= l.size()) error("a quoted text has no closing quote");
      char e = l[pos++];
      if (e == '\\' || e == '"') {
        out += e;
      } else if (e == 'x') {
        int hi = pos < l.size() ? hexDigit(l[pos]) : -1;
        int lo = pos + 1 < l.size() ? hexDigit(l[pos + 1]) : -1;
        if (hi < 0 || lo < 0) error("\\x must be followed by two hexadecimal digits");
        // Example: \x1f gives 1*16+15 = 31.
        out += static_cast<char>(hi * 16 + lo);
        pos += 2;
      } else {
        error(std::string("unknown escape \\") + e);
      }
    }
  }

  // @ names the default value, whose name is empty. Blanks may stand before the =, and the data is
  // trimmed. Text becomes REG_SZ with a closing zero byte. dword: takes exactly eight digits:
  // dword:0000012c is 300, stored as 2c 01 00 00. hex: is REG_BINARY, and hex(t): gives type t.
  void parseValue(const std::string& l) {
    if (!current_) error("a value comes before any [key]");
    Value v;
    size_t pos = 0;
    if (l[0] == '@')
      pos = 1;
    else
      v.name = quoted(l, pos);
    while (pos < l.size() && (l[pos] == ' ' || l[pos] == '\t')) ++pos;
    if (pos >= l.size() || l[pos] != '=') error("a value's name must be followed by =");
    std::string data = fundo2::trim(l.substr(pos + 1), " \t");
    if (!data.empty() && data[0] == '"') {
      size_t p = 0;
      std::string text = quoted(data, p);
      // The quoted text must end the line: "a" b is refused.
      if (p != data.size()) error("text follows the closing quote");
      v.type = REG_SZ;
      v.data.assign(text.begin(), text.end());
      v.data.push_back(0);
    } else if (data.compare(0, 6, "dword:") == 0) {
      std::string digits = data.substr(6);
      if (digits.size() != 8) error("dword: must be followed by 8 hexadecimal digits");
      uint32_t n = 0;
      for (char c : digits) {
        int d = hexDigit(c);
        if (d < 0) error("dword: must be followed by 8 hexadecimal digits");
        n = n * 16 + static_cast<uint32_t>(d);
      }
      v.type = REG_DWORD;
      for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<uint8_t>(n >> (8 * i)));
    } else if (data.compare(0, 3, "hex") == 0) {
      size_t p = 3;
      v.type = REG_BINARY;
      // Up to eight digits, which fill 32 bits. Without a ")", t is empty and an error is raised,
      // so close+1 is reached only when close was found.
      if (p < data.size() && data[p] == '(') {
        size_t close = data.find(')', p);
        std::string t = close == std::string::npos ? "" : data.substr(p + 1, close - p - 1);
        if (t.empty() || t.size() > 8) error("hex( must give the type in hexadecimal and a )");
        uint32_t type = 0;
        for (char c : t) {
          int d = hexDigit(c);
          if (d < 0) error("hex( must give the type in hexadecimal and a )");
          type = type * 16 + static_cast<uint32_t>(d);
        }
        v.type = type;
        p = close + 1;
      }
      if (p >= data.size() || data[p] != ':') error("hex must be followed by :");
      v.data = bytes(data.substr(p + 1));
    } else {
      error("a value must be a \"text\", dword:, hex: or hex(type):");
    }
    // set would quietly replace a value listed twice, so a duplicate is refused here first.
    if (current_->values.find(v.name)) error("the value is listed twice in its key");
    current_->values.set(std::move(v));
  }

  // "01, 02,ff" gives 1, 2 and 255; blanks may stand around the commas. An empty list gives no
  // bytes. A trailing comma finds no digit after it and is an error.
  std::vector<uint8_t> bytes(const std::string& s) const {
    std::vector<uint8_t> out;
    std::string t = fundo2::trim(s, " \t");
    if (t.empty()) return out;
    size_t pos = 0;
    for (;;) {
      while (pos < t.size() && t[pos] == ' ') ++pos;
      int hi = pos < t.size() ? hexDigit(t[pos]) : -1;
      int lo = pos + 1 < t.size() ? hexDigit(t[pos + 1]) : -1;
      if (hi < 0 || lo < 0) error("hex bytes must be pairs of hexadecimal digits separated by commas");
      out.push_back(static_cast<uint8_t>(hi * 16 + lo));
      pos += 2;
      while (pos < t.size() && t[pos] == ' ') ++pos;
      if (pos == t.size()) return out;
      if (t[pos] != ',') error("hex bytes must be pairs of hexadecimal digits separated by commas");
      ++pos;
    }
  }

  std::string file_;
  std::string rootName_;
  Node& root_;
  Node* current_ = nullptr;
  int line_ = 0;
};

// Reads a root's hive; a missing file is an empty root. Throws Failure.
std::unique_ptr<Node> loadHive(uint32_t root) {
  // A missing file is an empty root, so a first write creates the hive. Other open failures map to
  // access denied or cannot read.
  auto node = std::make_unique<Node>();
  std::string path = hivePath(root);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return node;
    int err = errno;
    throw Failure{err == EACCES || err == EPERM ? ERROR_ACCESS_DENIED : ERROR_CANTREAD,
                  "The registry file " + path + " cannot be read: " + std::strerror(err) + "."};
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read cut short by a signal is tried again, not taken as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      throw Failure{ERROR_CANTREAD,
                    "The registry file " + path + " cannot be read: " + std::strerror(err) + "."};
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // A parse error throws out of here; the descriptor is already closed.
  Parser(path, rootName(root), *node).parse(text);
  return node;
}

// ---- writing a hive file ----

std::string quote(const std::string& s) {
  // Writes what quoted reads. Backslash and quote are escaped, control bytes become \xHH (a tab
  // becomes \x09), and every other byte, those above 0x7f included, is written as it is.
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x" + hex2(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string hexList(const std::vector<uint8_t>& data) {
  std::string out;
  for (size_t i = 0; i < data.size(); ++i) {
    if (i) out += ',';
    out += hex2(data[i]);
  }
  return out;
}

// Text form only when the data holds exactly one zero byte, and it is the last. "ab\0" is written
// "ab", while "a\0b\0" is written as hex(type):61,00,62,00. A REG_DWORD of another length than
// four also goes out as hex(type):.
std::string valueLine(const Value& v) {
  std::string line = v.name.empty() ? "@" : quote(v.name);
  line += '=';
  const auto& d = v.data;
  bool plainText = v.type == REG_SZ && !d.empty() && d.back() == 0 &&
                   std::find(d.begin(), d.end() - 1, 0) == d.end() - 1;
  if (plainText) {
    line += quote(std::string(d.begin(), d.end() - 1));
  } else if (v.type == REG_DWORD && d.size() == 4) {
    // d[3] is cast because a byte promoted to int and shifted by 24 may not fit in int; the three
    // lower bytes always do.
    uint32_t n = d[0] | d[1] << 8 | d[2] << 16 | static_cast<uint32_t>(d[3]) << 24;
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", n);
    line += buf;
  } else if (v.type == REG_BINARY) {
    line += "hex:" + hexList(d);
  } else {
    char buf[24];
    // Buffer of 24 holds "hex(" with up to eight digits and "):".
    std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
    line += buf + hexList(d);
  }
  return line;
}

// Writes every node, listed or not, so after a save each key has a section of its own. access= is
// written only when not Full, since Full is what a missing line means. Subkey paths are built from
// the stored names, in folded order.
void writeKey(std::string& out, const Node& node, const std::string& path) {
  out += "[" + path + "]\n";
  if (node.access == Access::Read) out += "access=read\n";
  if (node.access == Access::None) out += "access=none\n";
  for (const Value& v : node.values.list) out += valueLine(v) + "\n";
  out += "\n";
  for (const auto& [folded, child] : node.children) writeKey(out, *child, path + "\\" + child->name);
}

// Read-only file systems and permission errors count as access denied; anything else is cannot
// write.
long writeError(int err, const std::string& what) {
  return fail(err == EACCES || err == EPERM || err == EROFS ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE,
              what + ": " + std::strerror(err) + ".");
}

// Writes the whole hive through a temporary file in the same folder, renamed over the old one.
long saveHive(uint32_t root, const Node& hive) {
  // The first line is a ; comment naming the root, which the parser skips.
  std::string dir = directory();
  std::string path = hivePath(root);
  std::string text = "; " + rootName(root) + "\n";
  writeKey(text, hive, rootName(root));

  struct stat st;
  // Only an existing file is checked; when stat fails, the folder chain is made below.
  if (::stat(path.c_str(), &st) == 0) {
    // The owner's write permission is what marks a hive read-only, also for a privileged user.
    if (!(st.st_mode & S_IWUSR))
      return fail(ERROR_ACCESS_DENIED, "The registry file " + path + " is read-only.");
  } else {
    // Create the folder (and those above it) on the first write.
    for (size_t p = dir.find('/', 1);; p = dir.find('/', p + 1)) {
      // Each prefix up to the next '/', from index 1. For "/home/u/x", this makes "/home",
      // "/home/u", then the whole path; folders that already exist are passed over.
      std::string part = dir.substr(0, p);
      if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
        return writeError(errno, "The registry folder " + part + " cannot be made");
      if (p == std::string::npos) break;
    }
  }

  int err = 0;
  // err goes to writeError, which chooses between access denied and cannot write.
  if (!fylo2::replaceFile(path, text.data(), text.size(), &err))
    return writeError(err, "The registry file " + path + " cannot be written");
  return ok();
}

// No parts gives the root itself. An empty part, or a name with no such child, gives nullptr.
Node* findKey(Node& root, const std::vector<std::string>& parts) {
  Node* node = &root;
  for (const std::string& p : parts) {
    node = p.empty() ? nullptr : node->child(p);
    if (!node) return nullptr;
  }
  return node;
}

// The rights that count as writing. A Read key still opens for any other rights.
constexpr uint32_t kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK;

}  // namespace

// What an opening returns. root and parts find the key again in a freshly read hive when writing.
// subKeys and values are copied at opening, so later writes through other handles or by hand are
// not seen here.
struct Key {
  uint32_t root = 0;
  std::string path;
  std::vector<std::string> parts;
  uint32_t access = 0;
  std::vector<std::string> subKeys;  // in enumeration order
  Values values;
};

std::string lastError() { return g_lastError; }

// NOLK_REGISTRY_DIR is taken as given. XDG_DATA_HOME is used only when absolute. Otherwise HOME,
// then the password entry's home, then ".": with HOME=/home/u this gives
// /home/u/.local/share/nolk/registry.
std::string directory() {
  const char* env = std::getenv("NOLK_REGISTRY_DIR");
  if (env && *env) return env;
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return std::string(data) + "/nolk/registry";
  const char* home = std::getenv("HOME");
  std::string h = home && *home ? home : "";
  if (h.empty()) {
    const passwd* pw = ::getpwuid(::getuid());
    h = pw && pw->pw_dir ? pw->pw_dir : ".";
  }
  return h + "/.local/share/nolk/registry";
}

// "" for a root outside the predefined range; hivePath gives "" in that case too.
std::string rootName(uint32_t root) {
  return validRoot(root) ? kRootNames[root - HKEY_CLASSES_ROOT] : "";
}

// Example: HKEY_CURRENT_USER gives <directory>/HKEY_CURRENT_USER.reg.
std::string hivePath(uint32_t root) {
  return validRoot(root) ? directory() + "/" + rootName(root) + ".reg" : "";
}

// The checks both ways of opening a key begin with: a place for the key, a predefined root, and
// its hive read whole.
static long beginOpening(uint32_t root, HKEY* result, std::unique_ptr<Node>& hive) {
  // *result is nulled before any later check can fail, so on every failure after this one the
  // caller holds nullptr.
  if (!result) return fail(ERROR_INVALID_PARAMETER, "No place for the key was given.");
  *result = nullptr;
  if (!validRoot(root)) return fail(ERROR_INVALID_HANDLE, "The root key is not a predefined one.");
  try {
    hive = loadHive(root);
  } catch (const Failure& f) {
    return fail(f.code, f.detail);
  }
  return ERROR_SUCCESS;
}

// An empty subKey opens the root itself, since splitPath gives no parts. The values are moved out
// of the node because the hive is thrown away on return.
long RegOpenKeyEx(uint32_t root, const std::string& subKey, uint32_t, uint32_t access,
                  HKEY* result) {
  std::unique_ptr<Node> hive;
  if (const long r = beginOpening(root, result, hive); r != ERROR_SUCCESS) return r;
  std::vector<std::string> parts = splitPath(subKey);
  Node* node = findKey(*hive, parts);
  if (!node) return fail(ERROR_FILE_NOT_FOUND, "The key " + subKey + " does not exist.");
  if (node->access == Access::None || (node->access == Access::Read && (access & kWriteRights)))
    return fail(ERROR_ACCESS_DENIED, "Access to the key " + subKey + " is denied.");
  auto key = std::make_unique<Key>();
  key->root = root;
  key->path = subKey;
  key->parts = std::move(parts);
  key->access = access;
  key->subKeys.reserve(node->children.size());
  for (const auto& [folded, child] : node->children) key->subKeys.push_back(child->name);
  key->values = std::move(node->values);
  *result = key.release();
  return ok();
}

// An existing key is opened without writing anything. Otherwise each missing key on the path is
// made and marked listed, and the whole hive is saved. Only the parent of each new key must be
// Full.
long RegCreateKeyEx(uint32_t root, const std::string& subKey, uint32_t access, HKEY* result) {
  std::unique_ptr<Node> hive;
  if (const long r = beginOpening(root, result, hive); r != ERROR_SUCCESS) return r;
  const std::vector<std::string> parts = splitPath(subKey);
  if (!findKey(*hive, parts)) {
    Node* node = hive.get();
    for (const std::string& p : parts) {
      if (p.empty()) return fail(ERROR_INVALID_PARAMETER, "The key " + subKey + " has an empty name in it.");
      if (Node* next = node->child(p)) {
        node = next;
        continue;
      }
      if (node->access != Access::Full) return fail(ERROR_ACCESS_DENIED, "Access to the key " + subKey + " is denied.");
      auto made = std::make_unique<Node>();
      made->name = p;
      made->listed = true;
      node = (node->children[fold(p)] = std::move(made)).get();
    }
    if (const long r = saveHive(root, *hive); r != ERROR_SUCCESS) return r;
  }
  // The key is opened through a fresh read of the hive, with the usual access check. An existing
  // Read key asked for write rights is refused here.
  return RegOpenKeyEx(root, subKey, 0, access, result);
}

// Deletes the handle; it must not be used or closed again.
long RegCloseKey(HKEY key) {
  if (!key) return fail(ERROR_INVALID_HANDLE, "The key is not open.");
  delete key;
  return ok();
}

// Counts and lengths come from the handle's copy; lengths are in bytes, without a terminating
// zero.
long RegQueryInfoKey(HKEY key, KeyInfo* info) {
  if (!key) return fail(ERROR_INVALID_HANDLE, "The key is not open.");
  if (!info) return fail(ERROR_INVALID_PARAMETER, "No place for the answer was given.");
  KeyInfo k;
  k.subKeys = static_cast<uint32_t>(key->subKeys.size());
  for (const auto& s : key->subKeys)
    k.maxSubKeyLen = std::max<uint32_t>(k.maxSubKeyLen, static_cast<uint32_t>(s.size()));
  k.values = static_cast<uint32_t>(key->values.list.size());
  for (const auto& v : key->values.list) {
    k.maxValueNameLen = std::max<uint32_t>(k.maxValueNameLen, static_cast<uint32_t>(v.name.size()));
    k.maxValueLen = std::max<uint32_t>(k.maxValueLen, static_cast<uint32_t>(v.data.size()));
  }
  *info = k;
  return ok();
}

// index counts from 0, and ERROR_NO_MORE_ITEMS ends the listing. bufferSize must hold the name and
// a zero: "Run" needs 4.
long RegEnumKey(HKEY key, uint32_t index, std::string* name, uint32_t bufferSize) {
  if (!key) return fail(ERROR_INVALID_HANDLE, "The key is not open.");
  if (!name) return fail(ERROR_INVALID_PARAMETER, "No place for the name was given.");
  if (!(key->access & KEY_ENUMERATE_SUB_KEYS))
    return fail(ERROR_ACCESS_DENIED, "The key was not opened to list its subkeys.");
  if (index >= key->subKeys.size()) return fail(ERROR_NO_MORE_ITEMS, "No more subkeys.");
  const std::string& s = key->subKeys[index];
  if (s.size() + 1 > bufferSize) return fail(ERROR_MORE_DATA, "The subkey's name does not fit.");
  *name = s;
  return ok();
}

// *nameLen goes in as the room for the name and its zero, and comes back as the name's length
// without it. "Path" needs at least 5 and returns 4. On ERROR_MORE_DATA it is left unchanged.
long RegEnumValue(HKEY key, uint32_t index, std::string* name, uint32_t* nameLen, uint32_t* type,
                  std::vector<uint8_t>* data) {
  if (!key) return fail(ERROR_INVALID_HANDLE, "The key is not open.");
  if (!name || !nameLen) return fail(ERROR_INVALID_PARAMETER, "No place for the name was given.");
  if (!(key->access & KEY_QUERY_VALUE))
    return fail(ERROR_ACCESS_DENIED, "The key was not opened to read its values.");
  if (index >= key->values.list.size()) return fail(ERROR_NO_MORE_ITEMS, "No more values.");
  const Value& v = key->values.list[index];
  if (v.name.size() + 1 > *nameLen) return fail(ERROR_MORE_DATA, "The value's name does not fit.");
  *name = v.name;
  *nameLen = static_cast<uint32_t>(v.name.size());
  if (type) *type = v.type;
  if (data) *data = v.data;
  return ok();
}

// With no data but a size, this only reports the size needed. With data and a size too small,
// *size gets the size needed and ERROR_MORE_DATA is returned. For example, a four-byte dword
// against *size 2 sets it to 4.
long RegQueryValueEx(HKEY key, const std::string& name, uint32_t* type, std::vector<uint8_t>* data,
                     uint32_t* size) {
  if (!key) return fail(ERROR_INVALID_HANDLE, "The key is not open.");
  if (data && !size) return fail(ERROR_INVALID_PARAMETER, "A buffer was given without its size.");
  if (!(key->access & KEY_QUERY_VALUE))
    return fail(ERROR_ACCESS_DENIED, "The key was not opened to read its values.");
  const Value* v = key->values.find(name);
  if (!v) return fail(ERROR_FILE_NOT_FOUND, "The value " + name + " does not exist.");
  if (type) *type = v->type;
  uint32_t needed = static_cast<uint32_t>(v->data.size());
  if (data) {
    if (needed > *size) {
      *size = needed;
      return fail(ERROR_MORE_DATA, "The value " + name + " does not fit the buffer.");
    }
    *data = v->data;
  }
  if (size) *size = needed;
  return ok();
}

// The hive is read afresh, so the key may be gone (ERROR_KEY_DELETED) or its access changed since
// it was opened. The handle's own copy is updated only after the save succeeds. A size of 0 with
// no data stores an empty value.
long RegSetValueEx(HKEY key, const std::string& name, uint32_t type, const uint8_t* data,
                   uint32_t size) {
  if (!key) return fail(ERROR_INVALID_HANDLE, "The key is not open.");
  if (size && !data) return fail(ERROR_INVALID_PARAMETER, "No data was given.");
  if (!(key->access & KEY_SET_VALUE))
    return fail(ERROR_ACCESS_DENIED, "The key was not opened to set its values.");
  std::unique_ptr<Node> hive;
  try {
    hive = loadHive(key->root);
  } catch (const Failure& f) {
    return fail(f.code, f.detail);
  }
  Node* node = findKey(*hive, key->parts);
  if (!node) return fail(ERROR_KEY_DELETED, "The key " + key->path + " no longer exists.");
  if (node->access != Access::Full)
    return fail(ERROR_ACCESS_DENIED, "Access to the key " + key->path + " is denied.");
  Value v;
  v.name = name;
  v.type = type;
  v.data.assign(data, data + size);
  // v is copied, not moved, because it goes into the handle's values after the save.
  node->values.set(v);
  long r = saveHive(key->root, *hive);
  if (r != ERROR_SUCCESS) return r;
  key->values.set(std::move(v));
  return ok();
}

}  // namespace registry
