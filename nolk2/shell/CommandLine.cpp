// Reading the main program's command line: comma-separated keys, matched ignoring the case of A-Z
// whatever the locale, with blanks around each token dropped; the values (paths) keep their case.
#include "CommandLine.h"

#include "fundo2.h"

namespace nolk2 {
namespace {

size_t findKey(const std::string& token, const std::string& upperKey) { return fundo2::upper(token).find(upperKey); }

}  // namespace

CommandLine ParseCommandLine(const std::string& line) {
  static const std::string kExport = "EXPORTEXEPATH=", kStartup = "STARTUPSET=";
  CommandLine out;
  size_t start = 0;
  while (start <= line.size()) {
    size_t comma = line.find(',', start);
    std::string token = fundo2::trim(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    start = comma == std::string::npos ? line.size() + 1 : comma + 1;
    if (token.empty()) continue;
    if (size_t at = findKey(token, kExport); at != std::string::npos)
      out.exportExePath = token.substr(at + kExport.size());
    else if (size_t at2 = findKey(token, kStartup); at2 != std::string::npos)
      out.startupSet = token.substr(at2 + kStartup.size());
  }
  return out;
}

}  // namespace nolk2
