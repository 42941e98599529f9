// Inside Fylo2: what proves that a journal of files replaced together is this user's own (a keyed
// hash, HMAC-SHA-256, with a key only the user can read, kept in the user's configuration folder),
// and the short list of notices already given, so that a file left as it is is told about once.
// Not installed; no other library includes it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace fylo2::seal {

// SHA-256 of `n` bytes, and the keyed hash of RFC 2104 over it (32 bytes each).
std::string sha256(const void* bytes, std::size_t n);
std::string hmac(const std::string& key, const void* bytes, std::size_t n);
std::string hex(const std::string& bytes);

// The folder that holds the key and the list of notices: the test's when set, else
// $XDG_CONFIG_HOME/nolk, else ~/.config/nolk.
std::string folder();

// The user's key, made (32 random bytes, mode 0600, in a folder of mode 0700) when `make` and
// there is none. False with `problem` set (a text for the user) when there is no key, or when the
// file is not the user's alone: a key others could read or replace proves nothing.
bool key(bool make, std::string& out, std::string* problem = nullptr);

// Whether the notice `what` about the file `st` was already given (by any program of this user);
// `remember` records that it now is.
bool told(const std::string& what, const struct stat& st);
void remember(const std::string& what, const struct stat& st);
// Writes what was remembered to the list, once for many (the notices are then given).
void saveTold();

}  // namespace fylo2::seal
