// The codebook of an imported set: what was imported from where, each field with its columns, type,
// label, missing code and value labels, and every note of what the set holds otherwise than the
// file did. Lines in the set's code page, each ending in a line feed: the text of the set's
// codebook document.
#pragma once

#include <filesystem>
#include <string>

#include "importer.h"

namespace nolkimport {

// The document's name among the set's documents.
constexpr const char* kCodebookName = "CODEBOOK.TXT";

std::string codebookText(const std::string& file, const Header& header, const ImportResult& result,
                         int32_t maxCodes);

}  // namespace nolkimport
