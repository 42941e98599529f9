// The codebook of an imported set: what was imported from where, each field with its columns, type,
// label, missing code and value labels, and every note of what the set holds otherwise than the
// file did. Text of CR LF lines in the set's code page, written whole or not at all.
#pragma once

#include <filesystem>
#include <string>

#include "importer.h"

namespace nolkimport {

bool writeCodebook(const std::filesystem::path& path, const std::string& file, const Header& header,
                   const ImportResult& result, int32_t maxCodes, std::string& error);

}  // namespace nolkimport
