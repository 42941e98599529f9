// Accounts of restricted sets: a file of lines "name:hash", the hash libsodium's argon2id string
// (salt and cost inside it). No password is ever kept or logged in clear; the file is replaced
// whole (a temporary, then a rename) when a user is added.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace web {

class Accounts {
 public:
  // Reads the file; a missing file is no accounts. Throws std::runtime_error on a damaged line.
  void load(const std::string& path);
  // True when the user exists and the password is theirs (a slow check either way, so a missing
  // name takes as long as a wrong password).
  bool verify(const std::string& user, const std::string& password) const;
  bool empty() const { return users_.empty(); }

 private:
  std::map<std::string, std::string> users_;
};

// A user name is 1 to 64 letters, digits, ".", "-", "_" or "@".
bool goodUserName(const std::string& name);
// Adds or replaces a user in the file; throws std::runtime_error with the reason.
void addUser(const std::string& path, const std::string& user, const std::string& password);

}  // namespace web
