// Field list files (see fieldlist.h).
#include "fieldlist.h"

#include <fstream>
#include <iterator>
#include <utility>

#include "fundo2.h"
#include "newfile.h"
#include "prompt.h"

namespace nolkascx {

// The comma goes before each name after the first, so the line after a break starts with it. For
// example, nine names with perLine 7 give "a,b,c,d,e,f,g\r\n,h,i". A perLine of 0 or less gives
// one line.
std::string CommaTextFromList(const std::vector<std::string>& names, int perLine) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) text += ",";
    text += names[i];
    if (perLine > 0 && (i + 1) % size_t(perLine) == 0) text += "\r\n";
  }
  return text;
}

// `at` runs up to text.size() inclusive so that the piece after the last comma is taken. For
// example, "a,,b, ,c" gives a and b: the empty piece is skipped, and the blank one stops before c.
std::vector<std::string> ListFromCommaText(const std::string& text) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at <= text.size()) {
    size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    const std::string piece = text.substr(at, comma - at);
    at = comma + 1;
    if (piece.empty()) continue;
    std::string name = fundo2::trim(piece, " \t");
    if (name.empty()) break;  // blanks only: the list ends here
    names.push_back(std::move(name));
  }
  return names;
}

bool WriteFieldListFile(const std::string& path, const std::vector<std::string>& names) {
  exportfiles::NewFile file;
  return file.open(path) && file.write(CommaTextFromList(names, 7)) && file.commit();
}

bool ReadFieldListFile(const std::string& path, std::vector<std::string>& names) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string text;
  for (char c : bytes)
    if (c != '\r' && c != '\n') text += c;
  names = ListFromCommaText(text);
  return true;
}

// The blank after the name keeps a short name from matching a longer one: AGE matches "AGE Age at
// visit" but not "AGEGRP Group".
bool IsFieldInList(const std::string& name, const std::vector<std::string>& fieldsAndLabels) {
  for (const std::string& entry : fieldsAndLabels)
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == ' ')
      return true;
  return false;
}

bool ValidateFieldList(std::vector<std::string>& names, const std::vector<std::string>& fieldsAndLabels) {
  for (size_t k = 0; k < names.size();) {
    if (IsFieldInList(names[k], fieldsAndLabels)) {
      ++k;
      continue;
    }
    const int answer = prompt::message("Delete field from list? (No will clear the list.)", prompt::Icon::Question,
                                       prompt::Buttons::YesNo, names[k] + " is not a valid field name. ", prompt::Yes);
    // Any answer but Yes clears the whole list, so the caller gets either a fully valid list or an
    // empty one.
    if (answer != prompt::Yes) {
      names.clear();
      return false;
    }
    names.erase(names.begin() + long(k));
    // The check starts again from the top. Names already passed were valid, so only invalid names
    // are ever asked about.
    k = 0;
  }
  return true;
}

}  // namespace nolkascx
