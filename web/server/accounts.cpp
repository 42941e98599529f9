// Argon2id through libsodium's crypto_pwhash_str, at its interactive cost: about a tenth of a
// second and 64 MB a check, which bounds guessing together with the login limits of sessions.cpp.
#include "accounts.h"

#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace web {

namespace {
// sodium_init returns a negative value only on failure (0 on first start, 1 when already started),
// so every entry point can call this again and only a real failure throws.
void sodiumReady() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}
}  // namespace

bool goodUserName(const std::string& name) {
  // The allowed characters exclude ':', so a name can never contain the separator of the file's
  // "name:hash" lines.
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
          c == '_' || c == '@'))
      return false;
  return true;
}

void Accounts::load(const std::string& path) {
  sodiumReady();
  users_.clear();
  std::ifstream in(path);
  // users_ was already cleared, so reloading from a file that has gone leaves no accounts instead
  // of the previous ones.
  if (!in) return;
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    // Drops a trailing carriage return, so a file saved with CRLF line endings still parses.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t colon = line.find(':');
    // The name ends at the first colon, and the hash must begin "$argon2id$" and be shorter than
    // crypto_pwhash_STRBYTES, which counts the terminating NUL; n counts blank and '#' lines too,
    // so the error names the line as an editor numbers it.
    if (colon == std::string::npos || !goodUserName(line.substr(0, colon)) ||
        line.compare(colon + 1, 10, "$argon2id$") != 0 || line.size() - colon - 1 >= crypto_pwhash_STRBYTES)
      throw std::runtime_error(path + ", line " + std::to_string(n) + ": not a user and an argon2id hash");
    // When a name appears twice, the later line wins.
    users_[line.substr(0, colon)] = line.substr(colon + 1);
  }
}

bool Accounts::verify(const std::string& user, const std::string& password) const {
  auto it = users_.find(user);
  // A hash of nothing in particular, checked for a missing user so the answer takes as long.
  static const std::string dummy = [] {
    char out[crypto_pwhash_STRBYTES];
    sodiumReady();
    if (crypto_pwhash_str(out, "x", 1, crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
      return std::string();
    return std::string(out);
  }();
  // A missing user still costs a full verification against the dummy hash; the result is then
  // discarded by the check on the next lines.
  const std::string& hash = it == users_.end() ? dummy : it->second;
  const bool ok = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  return ok && it != users_.end();
}

void addUser(const std::string& path, const std::string& user, const std::string& password) {
  sodiumReady();
  if (!goodUserName(user)) throw std::runtime_error("A user name is 1 to 64 letters, digits, '.', '-', '_' or '@'.");
  if (password.size() < 8) throw std::runtime_error("A password needs at least 8 characters.");
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw std::runtime_error("Out of memory while hashing the password.");
  std::ostringstream kept;
  bool replaced = false;
  {
    std::ifstream in(path);
    std::string line;
    while (in && std::getline(in, line)) {
      // The match includes the colon, so adding "ann" does not replace the line "anna:...".
      if (line.compare(0, user.size() + 1, user + ":") == 0) {
        kept << user << ":" << hash << "\n";
        replaced = true;
      } else if (!line.empty()) {
        kept << line << "\n";
      }
    }
  }
  if (!replaced) kept << user << ":" << hash << "\n";
  // The temporary file sits beside the target and carries the process id, so the rename stays on
  // one filesystem and two processes never write the same temporary.
  const std::string tmp = path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << kept.str();
    out.flush();
    if (!out) {
      std::remove(tmp.c_str());
      throw std::runtime_error("Cannot write " + tmp);
    }
  }
  // If the rename fails, the old file is left untouched and the temporary is removed.
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    throw std::runtime_error("Cannot replace " + path);
  }
}

}  // namespace web
