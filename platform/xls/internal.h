// Pieces of the .xls module shared by its writer and reader.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace xls {

// A compound file holding one stream `name` (padded to the size that keeps it out of the small
// stream area).
std::string compoundFile(const std::string& stream, const std::string& name);

// The same file around a stream of `size` bytes that the caller writes itself: `head`, then the
// stream, then `tail`.
struct CompoundFrame {
  std::string head, tail;
};
CompoundFrame compoundFrame(size_t size, const std::string& name);

// The stream "Workbook" (or, when there is none, "Book") of a compound file; nullopt when neither
// is there. Throws Error on a damaged container.
std::optional<std::string> compoundStream(const std::string& file);

// True when the bytes start like a compound file.
bool isCompoundFile(const std::string& file);

}  // namespace xls
