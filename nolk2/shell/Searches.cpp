// The searches over a whole set: all documents, all field labels and all code labels. Each runs
// through the object library's Usage; the dats a label search found are all listed before the first
// window opens, so what an opened window does cannot change which others open, and a set window
// closed meanwhile stops the rest. A search that finds nothing offers the scope dialog again.
#include "Searches.h"

#include <QApplication>
#include <QPointer>

#include "GDocSrch.h"
#include "Globals.h"
#include "MDI.h"
#include "Openers.h"
#include "ScopeDialogs.h"
#include "SetChild.h"
#include "automation.h"
#include "forms.h"

namespace nolk2 {
namespace {

bool tipsOn() { return MDI::instance() && MDI::instance()->tipsOn(); }
std::string helpFile() { return MDI::instance() ? MDI::instance()->helpFile() : std::string(); }

std::vector<std::string> splitAtCommas(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!piece.empty()) out.push_back(piece);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

void labelSearch(int32_t setUsage, SetChild* setWindow, bool fieldLabels) {
  QPointer<SetChild> window = setWindow;
  std::string words = CurrentSearchString;
  std::string found, result;
  const std::string fn = window ? window->fn() : std::string();
  try {
    automation::ObjectPtr usage = automation::createObject("NOLKInProcessDLL.Usage");
    std::vector<automation::Variant> args{
        automation::Variant(setUsage),
        automation::Variant(words),
        automation::Variant(tipsOn()),
        automation::Variant((fieldLabels ? "Searching all field labels in " : "Searching all code labels in ") + fn),
        automation::Variant(int16_t(fieldLabels ? 5100 : 5150)),
        automation::Variant(helpFile()),
        automation::Variant(found)};
    result = usage->invoke(fieldLabels ? "GlobalFieldLabelsSearch" : "GlobalCodeLabelsSearch",
                           automation::CallKind::Method, args)
                 .toString();
    words = args[1].toString();
    found = args[6].toString();
  } catch (...) {
  }
  if (!window) return;
  if (fieldLabels) window->UpdateGFLB(found);
  else window->UpdateGCLB(found);
  if (!result.empty()) {
    // Every dat is known before the first window opens: what an opened window does changes nothing.
    for (const std::string& dat : datsOfLabelSearch(result, words)) {
      if (!window) return;
      if (fieldLabels) OpenDatChild(dat, window, words, "");
      else OpenDatChild(dat, window, "", words);
    }
  } else if (!words.empty()) {
    SearchAgain(words, setUsage, window);
  }
}

}  // namespace

std::vector<std::string> datsOfLabelSearch(const std::string& result, const std::string& words) {
  // The result begins with the words the search used; only what follows them lists dats.
  if (!words.empty() && result.compare(0, words.size() + 1, words + ",") == 0)
    return splitAtCommas(result.substr(words.size() + 1));
  std::vector<std::string> pieces = splitAtCommas(result);
  if (!pieces.empty()) pieces.erase(pieces.begin());
  return pieces;
}

void SearchAllFieldLabelsOfSet(int32_t setUsage, SetChild* setWindow) { labelSearch(setUsage, setWindow, true); }

void SearchAllCodeLabelsOfSet(int32_t setUsage, SetChild* setWindow) { labelSearch(setUsage, setWindow, false); }

void SearchAllDocumentsOfSet(int32_t setUsage, SetChild* setWindow) {
  QPointer<SetChild> window = setWindow;
  GDocSrch::Ending ending;
  {
    GDocSrch dialog;
    dialog.setTips(tipsOn());
    dialog.setSetUsage(setUsage);
    dialog.setHelpId(5000);
    dialog.setHelpFile(helpFile());
    dialog.setTitle("Searching all documents in " + (window ? window->fn() : std::string()));
    forms::runModal(dialog);
    ending = dialog.ending();
  }
  if (!window) return;
  window->UpdateGDS(ending == GDocSrch::Ending::Open ? DialogResultText : std::string());
  if (ending == GDocSrch::Ending::Open) {
    if (!ChosenDocuments.empty()) {
      const std::string words = CurrentSearchString;
      for (const std::string& name : splitAtCommas(ChosenDocuments)) {
        QApplication::processEvents();
        if (!window) return;
        OpenLVWChild(name, window, words);
      }
    } else if (!CurrentSearchString.empty()) {
      SearchAgain(CurrentSearchString, setUsage, window);
    }
  } else if (ending == GDocSrch::Ending::SearchTop) {
    SearchAgain(DialogResultText, setUsage, window);
  }
}

void SearchAgain(const std::string& words, int32_t setUsage, SetChild* setWindow) {
  QPointer<SetChild> window = setWindow;
  if (!words.empty()) CurrentSearchString = words;
  {
    ScopeDialog dialog(ScopeDialog::Kind::SearchAll);
    // The caption names the set the search runs over.
    dialog.fn = window ? window->fn() : std::string();
    forms::runModal(dialog);
  }
  if (!window) return;
  switch (DialogResultCode) {
    case 4: SearchAllDocumentsOfSet(setUsage, window); break;
    case 5: SearchAllCodeLabelsOfSet(setUsage, window); break;
    case 6: SearchAllFieldLabelsOfSet(setUsage, window); break;
    default: break;
  }
}

}  // namespace nolk2
