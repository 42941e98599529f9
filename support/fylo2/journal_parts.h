// Inside the journal: what its own files (the form, the files, the notices, our names, putting
// back and recovery) share and no other part of Fylo2 uses. Not installed; no other library
// includes it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "journal.h"

namespace fylo2::journal {

// Our names: this prefix, then the name's id of eight hex digits (see Kind).
constexpr char kPrefix[] = ".nolk~";
constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
constexpr std::size_t kHexDigits = 8;

// Names a notice lists before it says how many more there are.
constexpr std::size_t kMaxListed = 20;

// The random bits our names and tokens are drawn from (seeded afresh in a forked child).
std::mt19937_64& randomBits();

// Names as a notice lists them: shown, at most kMaxListed, then how many more (or, with `others`,
// that there are others).
std::string listed(const std::vector<std::string>& names, bool others = false);
// A notice about the file `st` that the user gets once, whichever program of theirs meets it.
void tellOnce(const std::string& what, const struct stat& st, const std::string& text);

// The entry of the user's plain file `name` in the folder open as `dir`; false for anything else.
bool usersFile(int dir, const std::string& name, struct stat& st);

// What can still be read of a journal that cannot be proven: the targets its lines name (at most
// a notice's worth; `others` says there are more), and the backups named beside old ones. Linear.
void salvage(const std::string& text, std::vector<std::string>& targets,
             std::vector<std::pair<std::string, std::string>>& backups, bool& others);

}  // namespace fylo2::journal
