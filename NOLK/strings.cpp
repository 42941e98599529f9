// The object library's string table: its error texts and the name of the topics file.
#include "nolk.h"

namespace nolk {
namespace {

// Pairs a library string id with its text.
struct Entry {
  int id;
  const char* text;
};

// The ids have gaps (1, 10 and others are absent) and are each listed once, so a lookup matches at
// most one entry; id 27 is the topics file name, not an error.
constexpr Entry kStrings[] = {
    {2, "Invalid set source pathname."},
    {3, "Attempt to reuse a used set."},
    {4, "Unable to open subset."},
    {5, "Attempt to reuse a used Dat."},
    {6, "Dat use failed."},
    {7, "Dats sets usage already set."},
    {8, "Attempt to reuse a Doc."},
    {9, "Docs sets usage already set."},
    {11, "Attempt to reuse a field."},
    {12, "Fields dat usage already set."},
    {13, "Dat usage failed."},
    {14, "Unused set reference."},
    {15, "Unused doc reference."},
    {16, "Unused dat reference."},
    {17, "Unused field reference."},
    {18, "Doc use failed."},
    {19, "Uninitialized field."},
    {20, "Uninitialized dat."},
    {21, "Uninitialized doc."},
    {22, "Uninitialized set."},
    {25, "Failure to open a global document."},
    {27, "nolk.top"},
    {37, "Dat record selection failed."},
};

}  // namespace

// Linear scan of the table; an id not listed, such as 10, gives "".
const char* LoadString(int id) {
  for (const Entry& e : kStrings)
    if (e.id == id) return e.text;
  return "";
}

// Id 27 is excluded so the topics file name is never shown as an error text.
const char* errorText(int id) { return id == 27 ? "" : LoadString(id); }

// Id 22, for example, gives number 0x80040016 with source "Nolk" and text "Uninitialized set."; an
// unlisted id still throws, with empty text.
void raise(int id) { throw automation::ComError(automation::objectError(id), kSource, errorText(id)); }

// The path leads the message.
std::string setNotOpened(const std::string& path) {
  return path + " was unable to be opened..." + "you may have selected " + "the DOS installation directory " +
         "and not the source directory " + "of a pre-2.0 version set, " +
         "OR this set may have been compiled and not indexed.";
}

}  // namespace nolk
