// The form of a journal: its text, line by line (fylo2.h shows it), and the seal that ends it, the
// user's keyed hash over every byte before it. A text is taken only whole: sealed by this user's
// key first, then every line of its form, in its order, within the journal's limits; nothing of a
// text that fails is used. What an unproven text still names is salvaged for the user's notice.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>

#include "journal_parts.h"
#include "seal.h"

namespace fylo2::journal {

namespace {

constexpr char kHead[] = "nolk journal 4\n";
constexpr char kLegacyHead[] = "nolk journal 3\n";  // the earlier form: still read and proven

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

// The entry a line of words names ("old" or "new" first): its target, the backup of an old one,
// the bytes the group puts there, and the file (none in the earlier form).
bool entryOf(const std::vector<std::string>& w, bool legacy, Entry& e) {
  const bool old = w[0] == "old";
  const std::size_t size = old ? 3 : 2;  // the words after it: the hash, then the file's identity
  if (w.size() != size + (legacy ? 2 : 4) || !unescaped(w[1], e.target) || !plainName(e.target) ||
      !number(w[size], e.made.size))
    return false;
  const std::string& hash = w[size + 1];
  if (legacy) {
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
  if (old) {
    e.backup = w[2];
    if (kindOf(e.backup.c_str()) != Kind::Backup) return false;
  }
  return true;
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
  auto nextLine = [&] {
    const std::size_t eol = text.find('\n', at);
    wordsOf(text.data() + at, eol - at, w);
    at = eol + 1;
  };
  for (; at < last; ++count) {
    nextLine();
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
        nextLine();
        ++count;
        if (w.size() != 4 || w[0] != "folder" || !hexWord(w[1], kHexDigits) || !number(w[2], r.folderIno) ||
            !pathOf(w[3], '/', r.folderPath) || r.folderPath.empty())
          return false;
        r.id = w[1];
      }
      if (memberState(r.state)) {
        if (at >= last) return false;
        nextLine();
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
      if (r.entries.size() >= kMaxEntries || !entryOf(w, r.legacy, e) || !targets.insert(e.target).second)
        return false;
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

}  // namespace fylo2::journal
