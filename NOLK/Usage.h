// The Usage class: the object library's door to its selection and label-search dialogs and to a few
// questions about a dat's fields. It holds no state: every dialog member fills one dialog, shows it
// through forms::runModal and returns what the dialog left in the shared dialog state (shell.h);
// "" means cancelled or nothing chosen. Created by "NOLKInProcessDLL.Usage", called early (the
// members below, in their interface order) or late by member name; in/out arguments are written
// back for late-bound callers too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "automation.h"

namespace nolk {

using Collection = std::shared_ptr<automation::Collection>;

class Usage : public automation::Object {
 public:
  // Set-wide label searches: "words,DAT1,DAT2" (or ""), the words in SearchString and the found
  // lines, joined by CR, in foundList.
  std::string GlobalCodeLabelsSearch(int32_t SetUsage, std::string& SearchString, bool Tips,
                                     const std::string& Title, int16_t HelpId,
                                     const std::string& HelpFile, std::string& foundList);
  std::string GlobalFieldLabelsSearch(int32_t SetUsage, std::string& SearchString, bool Tips,
                                      const std::string& Title, int16_t HelpId,
                                      const std::string& HelpFile, std::string& foundList);
  // With `PreselectOnly`, a list of one field to choose one from starts with it selected (the
  // weight dialogs: a dat's only weight).
  std::string SelectFields(int32_t DatUsage, int16_t SelectingCount, int16_t LimitCount,
                           Collection& FieldsAndLabels, bool Tips, const std::string& Title,
                           int16_t HelpId, const std::string& HelpFile, bool AcceptBlanks,
                           bool PreselectOnly = false);
  std::string SelectFieldsCLS(int32_t DatUsage, Collection& FieldsAndLabels,
                              const std::string& SearchString, bool Tips, const std::string& Title,
                              int16_t HelpId, const std::string& HelpFile);
  // Label searches in one dat: field names joined by ", ".
  std::string FieldLabelsSearch(int32_t DatUsage, int16_t SelectingCount, std::string& SearchString,
                                bool ShowSearchAll, bool Tips, const std::string& Title,
                                int16_t HelpId, const std::string& HelpFile);
  std::string CodeLabelsSearchInFile(int32_t DatUsage, int16_t SelectingCount, bool Tips,
                                     std::string& SearchString, const std::string& Title,
                                     int16_t HelpId, const std::string& HelpFile);
  std::string SelectCodes(int32_t DatUsage, int32_t fieldUsage, int16_t FieldHandle,
                          int16_t SelectingCount, bool Tips, const std::string& Title,
                          int16_t HelpId, const std::string& HelpFile);
  std::string SelectCodesCLS(int32_t DatUsage, int32_t fieldUsage, int16_t FieldHandle,
                             const std::string& SearchString, bool Tips, const std::string& Title,
                             int16_t HelpId, const std::string& HelpFile);
  std::string SelectDat(int32_t SetUsage, bool Tips, const std::string& Title, int16_t HelpId,
                        const std::string& HelpFile);
  // `a` holds the levels of the dats an export has, base dat first, and one unused last element.
  std::string SelectDatHierarchically(int32_t SetUsage, std::vector<int16_t>& a, bool Tips,
                                      const std::string& Title, int16_t HelpId,
                                      const std::string& HelpFile);
  // The weighted count of the records the query text selects; 0 when the engine refuses it. The
  // count runs on a handle of its own, so the query of the caller's dat handle stays as it was.
  double Query(int32_t DatUsage, const std::string& q);
  // Whether the engine reads the query text as a record expression of the dat, without counting;
  // the engine's warning goes to the prompt sink. On a handle of its own, as Query.
  bool QueryReads(int32_t DatUsage, const std::string& q);
  // The query assistant, the record-expression editor and the recode assistant are shown by the
  // assistants' own module, which installs them here (setAssistants); until then they raise
  // automation::kMemberNotFound.
  std::string QueryAssist(int32_t DatUsage, Collection& FieldsAndLabels, bool Tips,
                          const std::string& Title, int16_t HelpId, const std::string& HelpFile);
  bool IsField(int32_t DatUsage, const std::string& f);
  int16_t FieldHandle(int32_t DatUsage, const std::string& f);
  std::string BuildQuery(int32_t DatUsage, Collection& FieldsAndLabels,
                         const std::string& defaultSelection, bool Tips, const std::string& Title,
                         int16_t HelpId, const std::string& HelpFile);
  std::string RecodeAssist(int32_t DatUsage, automation::Variant& FieldsAndLabels, bool Tips,
                           const std::string& Title, int16_t HelpId, const std::string& HelpFile);
  std::string GetFirstCodeForLabelWIth(int32_t DatUsage, const std::string& FieldName,
                                       const std::string& SearchString);
  void GetFieldsAndLabels(int32_t DatUsage, const std::string& FieldType,
                          Collection& FieldsAndLabels);
  void EmptyCollection(Collection& c);
  std::string SearchCodeLabels(int32_t DatUsage, const std::string& SearchString, bool ShowProgress);
  std::string SearchFieldLabels(int32_t DatUsage, const std::string& SearchString);
  bool FieldIsKey(int32_t DatUsage, const std::string& f);
  bool FieldIsRepeating(int32_t DatUsage, const std::string& f);

  std::string className() const override { return "Usage"; }

 protected:
  const automation::DispatchTable& dispatch() const override;
};

// The assistants' dialogs, installed by their module: each shows its dialog and returns its text.
struct Assistants {
  std::string (*QueryAssist)(int32_t DatUsage, Collection& FieldsAndLabels, bool Tips,
                             const std::string& Title, int16_t HelpId,
                             const std::string& HelpFile) = nullptr;
  std::string (*BuildQuery)(int32_t DatUsage, Collection& FieldsAndLabels,
                            const std::string& defaultSelection, bool Tips,
                            const std::string& Title, int16_t HelpId,
                            const std::string& HelpFile) = nullptr;
  std::string (*RecodeAssist)(int32_t DatUsage, automation::Variant& FieldsAndLabels, bool Tips,
                              const std::string& Title, int16_t HelpId,
                              const std::string& HelpFile) = nullptr;
};
void setAssistants(const Assistants& assistants);

// The part of `text` between the first character of `pair` and the next last character of `pair`
// after it; "" when either is missing.
std::string BetweenDelimiters(const std::string& text, const std::string& pair);

}  // namespace nolk
