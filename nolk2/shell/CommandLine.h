// The main program's command line: comma-separated tokens with the keys "StartupSet=" (a set file
// to open at start) and "ExportExePath=" (the directory of the extraction programs). Keys are
// found ignoring letter case anywhere in a token; the value is the rest of the token after its
// key, with its letter case kept (paths are case-sensitive here). Blanks around a token are
// dropped, empty tokens skipped, other tokens ignored; a later token of a key replaces an earlier
// one, and a token holding both keys counts for ExportExePath.
#pragma once

#include <string>

namespace nolk2 {

struct CommandLine {
  std::string startupSet;
  std::string exportExePath;
};

CommandLine ParseCommandLine(const std::string& line);

}  // namespace nolk2
