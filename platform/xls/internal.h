// Pieces of the .xls module shared by its writer and reader.
#pragma once

#include <optional>
#include <string>

namespace xls {

// A compound file holding one stream `name` (padded to the size that keeps it out of the small
// stream area).
std::string compoundFile(const std::string& stream, const std::string& name);

// The stream "Book" or "Workbook" of a compound file, when the file is one and the stream lies in
// the regular sectors; nullopt when it is not there or only in the small stream area. Throws Error
// on a damaged container.
std::optional<std::string> compoundStream(const std::string& file);

// True when the bytes start like a compound file.
bool isCompoundFile(const std::string& file);

}  // namespace xls
