// The program-wide state the windows share (the search words and history, the dialogs' results, the
// window counter, the open set and text windows) and its test-only reset. The search history keeps
// each text once, exactly as typed.
#include "Globals.h"

#include <algorithm>

namespace nolk2 {

int16_t WindowCounter = 1;
std::string CurrentSearchString;
std::string DialogResultText;
int16_t DialogResultCode = 0;
QPointer<QWidget> SearchTarget;
std::string HelpFile;
QPointer<QWidget> HostForm;
QPointer<QObject> CurrentTab;
std::string ChosenDocuments;
std::vector<std::string> SearchHistory;
std::vector<std::pair<std::string, QPointer<QWidget>>> RTChildren;
std::vector<std::pair<std::string, QPointer<SetChild>>> OpenSetWindows;

bool AddToSearchHistory(const std::string& text) {
  if (text.empty()) return false;
  if (std::find(SearchHistory.begin(), SearchHistory.end(), text) != SearchHistory.end()) return false;
  SearchHistory.push_back(text);
  return true;
}

std::string NextWindowNumber() {
  std::string n = " (" + std::to_string(WindowCounter) + ")";
  ++WindowCounter;
  return n;
}

void resetGlobals() {
  WindowCounter = 1;
  CurrentSearchString.clear();
  DialogResultText.clear();
  DialogResultCode = 0;
  SearchTarget = nullptr;
  HostForm = nullptr;
  CurrentTab = nullptr;
  ChosenDocuments.clear();
  SearchHistory.clear();
  RTChildren.clear();
  OpenSetWindows.clear();
}

}  // namespace nolk2
