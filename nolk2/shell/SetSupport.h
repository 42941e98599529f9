// Opening, finding and closing set windows. A set file is open in one window at most.
#pragma once

#include <string>

namespace nolk2 {

// Opens the set in a new set window unless it is open already ("" does nothing).
void OpenSet(const std::string& file);
// True when a set window shows that set file (compared ignoring letter case).
bool IsSetOpen(const std::string& file);
// Closes every set window (stopping at one whose set runs a table or an export), then every other
// window through its own close check (stopping at the first that refuses).
void CloseAllSetWindows();

}  // namespace nolk2
