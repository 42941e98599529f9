// The cgroups' files read with their bounds checked (cgroup.h).
#include "cgroup.h"

#include <algorithm>
#include <charconv>
#include <fstream>

namespace fundo2::cgroup {

long long wholeNumber(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  long long n = -1;
  if (text.empty() || text.size() > 18) return -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  return error == std::errc() && end == text.data() + text.size() && n >= 0 ? n : -1;
}

std::string pathOf(std::string_view text, std::string_view controller) {
  while (!text.empty()) {
    // The last line need not end in a line feed; min against size covers that case.
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const size_t first = line.find(':');
    if (first == std::string_view::npos) continue;
    const size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first), names = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    // Lines without two colons, or whose path does not start with '/', are skipped. The first
    // matching line wins: "4:cpu,cpuacct:/a" with controller "cpuacct" gives "/a".
    if (path.empty() || path[0] != '/') continue;
    if (controller.empty()) {
      if (id == "0" && names.empty()) return std::string(path);
      continue;
    }
    // Names separated by commas ("cpu,cpuacct").
    for (std::string_view rest = names; !rest.empty();) {
      const size_t comma = std::min(rest.find(','), rest.size());
      if (rest.substr(0, comma) == controller) return std::string(path);
      rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
  }
  return {};
}

std::string firstOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(4096, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  // gcount is the number of bytes actually read, so a file that cannot be opened leaves "".
  text.resize(size_t(std::max<std::streamsize>(in.gcount(), 0)));
  return text;
}

}  // namespace fundo2::cgroup
