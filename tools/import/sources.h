// The readers behind openSource, one per kind of file.
#pragma once

#include "source.h"

namespace nolkimport {

std::unique_ptr<Source> csvSource(const std::string& path, const std::string& labels, bool typesFromRows);
// `extension` in lower case with its dot; null for one ReadStat does not read.
std::unique_ptr<Source> statSource(const std::string& path, const std::string& extension,
                                   const std::string& catalog);

}  // namespace nolkimport
