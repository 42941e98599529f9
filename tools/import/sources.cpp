// Chooses the reader by the file's extension.
#include <filesystem>

#include "fundo2.h"
#include "sources.h"

namespace nolkimport {

std::unique_ptr<Source> openSource(const std::string& path, const SourceOptions& options,
                                   std::string& error) {
  // The extension is lower-cased first, so ".CSV" or ".Tsv" reaches the CSV reader as ".csv" does,
  // and the other readers get it in that form.
  std::string extension = fundo2::lower(std::filesystem::path(path).extension().string());
  if (extension == ".csv" || extension == ".txt" || extension == ".tsv") return csvSource(path, options.labels, options.typesFromRows);
  // A labels dictionary given with any other kind of file is an error rather than ignored.
  if (!options.labels.empty()) {
    error = "A dictionary of labels is read only for a CSV file: " + path + " has its own labels.";
    return nullptr;
  }
  // statSource gives null for an extension it does not read, which falls through to the error
  // below.
  if (auto s = statSource(path, extension, options.catalog)) return s;
  error = path + ": not a kind of file that can be imported (.sav .zsav .por .dta .xpt .sas7bdat .csv)";
  return nullptr;
}

}  // namespace nolkimport
