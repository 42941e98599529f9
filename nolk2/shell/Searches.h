// The set-wide searches: all field labels, all code labels and all documents of a set. Each takes
// the shared search words (or asks for them), shows the hits in a modal dialog, writes the hits
// under the set window's search node and opens a window for every hit the user picks; a search
// that opens nothing goes on to the set's scope dialog (SearchAgain) for the same words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nolk2 {

class SetChild;

void SearchAllFieldLabelsOfSet(int32_t setUsage, SetChild* setWindow);
void SearchAllCodeLabelsOfSet(int32_t setUsage, SetChild* setWindow);
void SearchAllDocumentsOfSet(int32_t setUsage, SetChild* setWindow);
// Shows the scope dialog SearchAll with the words (kept as they were when "") and runs the search
// chosen there.
void SearchAgain(const std::string& words, int32_t setUsage, SetChild* setWindow);

// The dat names of a set-wide label search's result ("words,DAT1,DAT2"), given the words the
// search used: the words may hold commas of their own.
std::vector<std::string> datsOfLabelSearch(const std::string& result, const std::string& words);

}  // namespace nolk2
