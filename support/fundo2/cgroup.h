// What the files of /proc and /sys say of the cgroups a process is in, read with every line and
// number's bounds checked (threads.cpp, memorylimit.cpp); what cannot be read is no limit.
#pragma once

#include <string>
#include <string_view>

namespace fundo2::cgroup {

// A whole number of up to 18 digits that is all of `text` (a line feed or blanks after it
// allowed); -1 otherwise.
long long wholeNumber(std::string_view text);

// The path of the process's cgroup in the hierarchy of /proc/self/cgroup's line "ID:NAMES:/path"
// whose names hold `controller` ("" for the v2 line "0::/path"), or nothing ("" is not a path).
std::string pathOf(std::string_view procSelfCgroup, std::string_view controller);

// The first 4 KB of a file; "" where it cannot be read.
std::string firstOf(const std::string& path);

}  // namespace fundo2::cgroup
