// Field list files (.kfl): a window's field names, "," between them, CR LF after every seventh
// name (the next line begins with its ","), no line end of its own after the last name. Read line
// by line and joined with nothing between the lines, so both a program-written file and one broken
// by hand after a comma read the same. Plain C++; the questions go through the prompt layer.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace nolkascx {

// The names joined by ",", with CR LF after every `perLine`-th name.
std::string CommaTextFromList(const std::vector<std::string>& names, int perLine);

// The pieces between commas, trimmed; an empty piece is passed over, a piece of blanks ends the list.
std::vector<std::string> ListFromCommaText(const std::string& text);

// Writes the list as a field list file (replaced only when complete); false when it could not be.
bool WriteFieldListFile(const std::string& path, const std::vector<std::string>& names);

// The names of a field list file; false when it cannot be read. Lines may end in CR LF, LF or CR.
bool ReadFieldListFile(const std::string& path, std::vector<std::string>& names);

// True when `name` is one of the window's layout items: an entry of `fieldsAndLabels` begins with
// exactly the name followed by a blank.
bool IsFieldInList(const std::string& name, const std::vector<std::string>& fieldsAndLabels);

// Offers each name that is no field for deletion ("Delete field from list? (No will clear the
// list.)"); Yes removes it and checks again from the top, No clears the list. True when every name
// that is left is a field.
bool ValidateFieldList(std::vector<std::string>& names, const std::vector<std::string>& fieldsAndLabels);

}  // namespace nolkascx
