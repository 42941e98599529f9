// The codebook of an imported set, written as one of its documents.
#include "codebook.h"


#include "plan.h"

namespace nolkimport {

namespace {

// Type 1 is text and type 2 a whole number; any other type value is named a real number.
const char* typeName(const FieldPlan& f) {
  return f.type == 1 ? "text" : f.type == 2 ? "whole number" : "real number";
}

}  // namespace

// Writes the heading lines, then one block per field, then the notes. Field k takes its value
// labels from header.columns[k], and only when the header has that many columns.
std::string codebookText(const std::string& file, const Header& header, const ImportResult& r, int32_t maxCodes) {
  std::string out;
  auto line = [&](const std::string& text) { out += text + "\n"; };
  line("Codebook of dat " + r.datName);
  line("Made from " + header.format + " " + std::filesystem::path(file).filename().string());
  if (!header.fileLabel.empty()) line("Label: " + header.fileLabel);
  line(std::to_string(r.records) + " records of " + std::to_string(r.fields.size()) + " fields");
  for (const FieldPlan& f : r.fields)
    if (f.weight) line("Weight: " + f.name);
  line("Fields of at most " + std::to_string(maxCodes) + " codes have a value index.");
  line("");
  for (size_t k = 0; k < r.fields.size(); ++k) {
    const FieldPlan& f = r.fields[k];
    // The column range runs from start to start plus width minus one, so start 5 and width 3 print
    // as "5-7".
    std::string head = f.name + "  columns " + std::to_string(f.start) + "-" + std::to_string(f.start + f.width - 1) +
                       ", " + typeName(f);
    // Implied decimals are shown only for real-number fields that are not marked shortest and have
    // a nonzero implied count.
    if (f.type == 3 && !f.shortest && f.implied) head += ", " + std::to_string(f.implied) + " implied decimals";
    if (f.indexed) head += ", indexed (" + std::to_string(f.codes) + " codes)";
    if (f.key) head += ", a key: indexed (a code a record)";
    line(head);
    if (f.original != f.name) line("    in the file: " + f.original);
    if (!f.label.empty()) line("    " + f.label);
    if (f.hasMissing) line("    missing code: " + f.missing);
    if (f.weight) line("    the dat's weight");
    if (k < header.columns.size())
      for (const ValueLabel& v : header.columns[k].labels) {
        // A label with a tag prints the field's missing code when it has one, otherwise a dot and
        // the tag character. An untagged label prints its text for text fields and numberText of
        // its number for the rest.
        std::string code = v.tag ? (f.hasMissing ? f.missing : std::string(".") + v.tag)
                           : f.type == 1 ? v.text : numberText(f, v.number);
        line("    " + code + " = " + v.label);
      }
  }
  // The Notes section appears only when there is at least one note.
  if (!r.notes.empty()) {
    line("");
    line("Notes");
    for (const std::string& n : r.notes) line("    " + n);
  }
  return out;
}

}  // namespace nolkimport
