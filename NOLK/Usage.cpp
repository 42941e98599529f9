// The Usage class: the dialog members, the search loop of the four label searches, and the field
// questions.
#include "Usage.h"

#include <algorithm>
#include <functional>

#include "dialogs.h"
#include "forms.h"
#include "internal.h"
#include "nolk.h"
#include "shell.h"

namespace nolk {

namespace {

// Shared by every Usage object created through the registration at the end of this file. Callbacks
// that are not set make QueryAssist, BuildQuery and RecodeAssist throw kMemberNotFound.
Assistants assistants;

// The text the four label searches prompt with for code labels (two blanks after "data." and
// after "error.").
constexpr const char* kCodeLabelNote =
    "Note: This search will be conducted on labels for the possible codes which this data can "
    "contain. Fields may be found which were originally designed to contain a particular code and "
    "label but the code is NOT present in the data.  This is not an error.  No records will be "
    "found in this case. To continue, enter one or more search strings separated by spaces and "
    "click OK.";

// Gives a dialog the caption and help its caller chose, loads it and runs it modally; the answer
// is what the dialog left in the shared dialog state.
template <class Form>
std::string runDialog(Form& dialog, const std::string& Title, int16_t HelpId, const std::string& HelpFile) {
  // Caption and help are set before load(), because load reads them. The answer comes from the
  // shared state, which SelFlds and SelFldsCLS clear in load so that a cancel gives "".
  dialog.HelpId = HelpId;
  dialog.HelpFile = HelpFile;
  dialog.Title = Title;
  dialog.load();
  forms::runModal(dialog);
  return dialogState().DialogResult;
}

// Gives "" when SetUsage names no open set, and otherwise the name read through vbText with a
// kNameBuffer-sized buffer.
std::string setName(int32_t SetUsage) {
  NolkSet* set = setOf(SetUsage);
  if (!set) return {};
  return vbText(kNameBuffer, [&](char* b) { return NOLKNameVB(set, b); });
}

std::string datName(int32_t DatUsage) {
  NolkDat* dat = datOf(DatUsage);
  if (!dat) return {};
  return vbText(kNameBuffer, [&](char* b) { return NOLKDatNameVB(dat, b); });
}

// The search loop: the given text or a prompt, then the dialog until it is not left with "Search
// again". Returns the search text of the last showing, "" when a prompt ended the search;
// `givenCleared` empties SearchString once a given text has been taken.
std::string searchLoop(std::string& SearchString, bool givenCleared, const std::string& promptText,
                       const std::string& title, const std::function<void()>& show) {
  // Trace with SearchString "age sex": the words become LastSearch and the dialog is shown. If it
  // closes with DialogStatus -1 ("Search again"), the prompt opens prefilled with "age sex". A
  // cancelled or empty prompt ends the loop with "".
  DialogState& state = dialogState();
  auto ask = [&] { return forms::InputBox(promptText, title, state.LastSearch).value_or(""); };
  std::string words;
  if (!SearchString.empty()) {
    words = SearchString;
    // The clearing lasts only when the search ends empty. Both callers write the last words back
    // into SearchString when words is non-empty.
    if (givenCleared) SearchString.clear();
  } else {
    words = ask();
  }
  for (;;) {
    state.LastSearch = words;
    // Checked before showing, so an empty search never opens the dialog, yet LastSearch is already
    // "".
    if (words.empty()) return {};
    show();
    // Any status other than -1 ends the loop with the words. The callers treat only status 0 as a
    // choice.
    if (state.DialogStatus != -1) return words;
    words = ask();
  }
}

// What a set-wide search returns: the words, then the chosen dats. A comma in the words would read
// as a dat name to the caller, who splits the result at commas, so it becomes a blank here.
std::string setWideResult(const std::string& words) {
  // Gives "" unless the dialog ended with status 0 and a non-empty choice. Words "income, tax"
  // with DialogResult "DAT1,DAT2" give "income  tax,DAT1,DAT2".
  const DialogState& state = dialogState();
  if (state.DialogStatus != 0 || state.DialogResult.empty()) return {};
  std::string first = words;
  std::replace(first.begin(), first.end(), ',', ' ');
  return first + "," + state.DialogResult;
}

std::string globalSearch(bool codes, int32_t SetUsage, std::string& SearchString, bool Tips,
                         const std::string& Title, int16_t HelpId, const std::string& HelpFile,
                         std::string& foundList) {
  // givenCleared is false, so a given SearchString is kept. foundList is set from DialogText only
  // on status 0 and otherwise keeps what the caller passed in.
  std::string name = setName(SetUsage);
  std::string words = searchLoop(
      SearchString, false, codes ? kCodeLabelNote : text::kEnterWords,
      codes ? "Searching all code labels in set " + name : text::kAllFieldLabels + name, [&] {
        // A fresh dialog is built for each round. Search comes from LastSearch, which searchLoop
        // set to this round's words just before calling show.
        GlobalSearch dialog(codes);
        dialog.Search = dialogState().LastSearch;
        dialog.SetUsage = SetUsage;
        dialog.Tips = Tips;
        dialog.HelpId = HelpId;
        dialog.HelpFile = HelpFile;
        dialog.Title = Title;
        dialog.load();
        forms::runModal(dialog);
      });
  if (words.empty()) return {};
  // Hands the last words searched back to the caller, including words typed in a later "Search
  // again" round.
  SearchString = words;
  if (dialogState().DialogStatus == 0) foundList = dialogState().DialogText;
  return setWideResult(words);
}

std::string datSearch(bool codes, int32_t DatUsage, int16_t SelectingCount,
                      std::string& SearchString, bool ShowSearchAll, bool Tips,
                      const std::string& Title, int16_t HelpId, const std::string& HelpFile) {
  // A field-label search clears a given SearchString before showing. Both kinds return
  // DialogResult only when the dialog ended with status 0, and "" otherwise.
  std::string name = datName(DatUsage);
  std::string words = searchLoop(
      SearchString, !codes, codes ? kCodeLabelNote : text::kEnterWords,
      codes ? "Searching code labels in " + name : text::kFieldLabelsIn + name, [&] {
        LabelSearch dialog(codes);
        dialog.SelectingCount = SelectingCount;
        dialog.Tips = Tips;
        dialog.HelpId = HelpId;
        dialog.HelpFile = HelpFile;
        dialog.DatUsage = DatUsage;
        dialog.Title = Title;
        dialog.ShowSearchAll = ShowSearchAll;
        dialog.load();
        forms::runModal(dialog);
      });
  if (words.empty()) return {};
  SearchString = words;
  return dialogState().DialogStatus == 0 ? dialogState().DialogResult : std::string();
}

}  // namespace

// Replaces all three callbacks at once. A member left empty in `a` makes its method throw from
// then on.
void setAssistants(const Assistants& a) { assistants = a; }

// Uses kCodeLabelNote as the prompt and "Searching all code labels in set " plus the set name as
// its caption.
std::string Usage::GlobalCodeLabelsSearch(int32_t SetUsage, std::string& SearchString, bool Tips,
                                          const std::string& Title, int16_t HelpId,
                                          const std::string& HelpFile, std::string& foundList) {
  return globalSearch(true, SetUsage, SearchString, Tips, Title, HelpId, HelpFile, foundList);
}

std::string Usage::GlobalFieldLabelsSearch(int32_t SetUsage, std::string& SearchString, bool Tips,
                                           const std::string& Title, int16_t HelpId,
                                           const std::string& HelpFile, std::string& foundList) {
  return globalSearch(false, SetUsage, SearchString, Tips, Title, HelpId, HelpFile, foundList);
}

// Returns the comma-joined names chosen in SelFlds, or "" when the dialog is cancelled or nothing
// is chosen.
std::string Usage::SelectFields(int32_t DatUsage, int16_t SelectingCount, int16_t LimitCount,
                                Collection& FieldsAndLabels, bool Tips, const std::string& Title,
                                int16_t HelpId, const std::string& HelpFile, bool AcceptBlanks,
                                bool PreselectOnly) {
  SelFlds dialog;
  dialog.PreselectOnly = PreselectOnly;
  dialog.Tips = Tips;
  dialog.SelectingCount = SelectingCount;
  dialog.LimitCount = LimitCount;
  dialog.FieldsAndLabels = FieldsAndLabels;
  dialog.DatUsage = DatUsage;
  dialog.AcceptBlanks = AcceptBlanks;
  return runDialog(dialog, Title, HelpId, HelpFile);
}

// SelFldsCLS runs its own code-label search on SearchString in load, and returns a single field
// name or "".
std::string Usage::SelectFieldsCLS(int32_t DatUsage, Collection& FieldsAndLabels,
                                   const std::string& SearchString, bool Tips,
                                   const std::string& Title, int16_t HelpId,
                                   const std::string& HelpFile) {
  SelFldsCLS dialog;
  dialog.Tips = Tips;
  dialog.FieldsAndLabels = FieldsAndLabels;
  dialog.SearchString = SearchString;
  dialog.DatUsage = DatUsage;
  return runDialog(dialog, Title, HelpId, HelpFile);
}

// The given SearchString is emptied on entry and holds the last words again only when the search
// did not end empty.
std::string Usage::FieldLabelsSearch(int32_t DatUsage, int16_t SelectingCount,
                                     std::string& SearchString, bool ShowSearchAll, bool Tips,
                                     const std::string& Title, int16_t HelpId,
                                     const std::string& HelpFile) {
  return datSearch(false, DatUsage, SelectingCount, SearchString, ShowSearchAll, Tips, Title,
                   HelpId, HelpFile);
}

// ShowSearchAll is always true here, and a given SearchString is not cleared before the dialog.
std::string Usage::CodeLabelsSearchInFile(int32_t DatUsage, int16_t SelectingCount, bool Tips,
                                          std::string& SearchString, const std::string& Title,
                                          int16_t HelpId, const std::string& HelpFile) {
  return datSearch(true, DatUsage, SelectingCount, SearchString, true, Tips, Title, HelpId,
                   HelpFile);
}

std::string Usage::SelectCodes(int32_t DatUsage, int32_t fieldUsage, int16_t FieldHandle,
                               int16_t SelectingCount, bool Tips, const std::string& Title,
                               int16_t HelpId, const std::string& HelpFile) {
  SelCodes dialog;
  dialog.SelectingCount = SelectingCount;
  dialog.Tips = Tips;
  dialog.DatUsage = DatUsage;
  dialog.fieldUsage = fieldUsage;
  dialog.FieldHandle = FieldHandle;
  return runDialog(dialog, Title, HelpId, HelpFile);
}

std::string Usage::SelectCodesCLS(int32_t DatUsage, int32_t fieldUsage, int16_t FieldHandle,
                                  const std::string& SearchString, bool Tips,
                                  const std::string& Title, int16_t HelpId,
                                  const std::string& HelpFile) {
  SelCodesCLS dialog;
  dialog.Tips = Tips;
  dialog.DatUsage = DatUsage;
  dialog.fieldUsage = fieldUsage;
  dialog.FieldHandle = FieldHandle;
  dialog.SearchString = SearchString;
  return runDialog(dialog, Title, HelpId, HelpFile);
}

std::string Usage::SelectDat(int32_t SetUsage, bool Tips, const std::string& Title, int16_t HelpId,
                             const std::string& HelpFile) {
  SelDat dialog(false);
  dialog.SetUsage = SetUsage;
  dialog.Tips = Tips;
  return runDialog(dialog, Title, HelpId, HelpFile);
}

std::string Usage::SelectDatHierarchically(int32_t SetUsage, std::vector<int16_t>& a, bool Tips,
                                           const std::string& Title, int16_t HelpId,
                                           const std::string& HelpFile) {
  SelDat dialog(true);
  // a(0) .. a(n - 1) are the levels taken; a(n), the last element, is never read.
  int16_t n = int16_t(std::max<int>(int(a.size()) - 1, 0));
  dialog.setIntArrayBounds(n);
  for (int16_t i = 0; i < n; ++i) dialog.IntArray[size_t(i)] = a[size_t(i)];
  dialog.Tips = Tips;
  dialog.SetUsage = SetUsage;
  return runDialog(dialog, Title, HelpId, HelpFile);
}

double Usage::Query(int32_t DatUsage, const std::string& q) {
  // A handle of its own: the caller's dat keeps the query its window walks (a count here must
  // never leave a dat window walking the last code's query, or a query without a result).
  NolkDat* twin = NOLKDatTwinOpen(datOf(DatUsage));
  if (!twin) return 0;
  // Gives 0 when the twin cannot open or the query does not open. The twin is closed on every path
  // that opened it.
  double count = NOLKQueryOpen(twin, q.c_str(), 0) ? NOLKQueryCountWeighted(twin) : 0;
  NOLKDatClose(twin);
  return count;
}

bool Usage::QueryReads(int32_t DatUsage, const std::string& q) {
  NolkDat* twin = NOLKDatTwinOpen(datOf(DatUsage));
  if (!twin) return false;
  // True only when the query opens on a fresh twin; the twin is closed before returning.
  const bool reads = NOLKQueryOpen(twin, q.c_str(), 1) != 0;
  NOLKDatClose(twin);
  return reads;
}

std::string Usage::QueryAssist(int32_t DatUsage, Collection& FieldsAndLabels, bool Tips,
                               const std::string& Title, int16_t HelpId,
                               const std::string& HelpFile) {
  // A missing callback fails like an unknown member, and names the member in the error.
  if (!assistants.QueryAssist)
    throw automation::ComError(automation::kMemberNotFound, kSource, "QueryAssist");
  return assistants.QueryAssist(DatUsage, FieldsAndLabels, Tips, Title, HelpId, HelpFile);
}

// Gives -1 when the dat is not open. The subscript from NOLKFieldNameI is discarded. IsField,
// FieldIsKey and FieldIsRepeating all treat any negative result as "not a field".
int16_t Usage::FieldHandle(int32_t DatUsage, const std::string& f) {
  NolkDat* dat = datOf(DatUsage);
  if (!dat) return -1;
  int16_t subscript = 0;
  return NOLKFieldNameI(dat, f.c_str(), &subscript);
}

bool Usage::IsField(int32_t DatUsage, const std::string& f) { return FieldHandle(DatUsage, f) >= 0; }

std::string Usage::BuildQuery(int32_t DatUsage, Collection& FieldsAndLabels,
                              const std::string& defaultSelection, bool Tips,
                              const std::string& Title, int16_t HelpId,
                              const std::string& HelpFile) {
  if (!assistants.BuildQuery)
    throw automation::ComError(automation::kMemberNotFound, kSource, "BuildQuery");
  return assistants.BuildQuery(DatUsage, FieldsAndLabels, defaultSelection, Tips, Title, HelpId,
                               HelpFile);
}

std::string Usage::RecodeAssist(int32_t DatUsage, automation::Variant& FieldsAndLabels, bool Tips,
                                const std::string& Title, int16_t HelpId,
                                const std::string& HelpFile) {
  if (!assistants.RecodeAssist)
    throw automation::ComError(automation::kMemberNotFound, kSource, "RecodeAssist");
  return assistants.RecodeAssist(DatUsage, FieldsAndLabels, Tips, Title, HelpId, HelpFile);
}

std::string Usage::GetFirstCodeForLabelWIth(int32_t DatUsage, const std::string& FieldName,
                                            const std::string& SearchString) {
  // datOf may give null here, but FieldHandle then returns -1, so the function returns before
  // `dat` is used. The result is "" when the field is unknown, its labels cannot open, or no label
  // matches; otherwise it is the value of the first matching label.
  NolkDat* dat = datOf(DatUsage);
  int16_t index = FieldHandle(DatUsage, FieldName);
  if (index < 0) return {};
  NolkDoc* list = NOLKValueLabelsOpen(dat, index);
  if (!list) return {};
  std::string code;
  if (NOLKValueLabelsSearch(list, SearchString.c_str()) > 0) {
    int32_t first = NOLKValueLabelsFirstI(list);
    code = vbText(kNameBuffer, [&](char* b) { return NOLKIthValueVB(dat, index, first, b); });
  }
  // Closes the value-label list on each path after a successful open.
  NOLKValueLabelsClose(list);
  return code;
}

void Usage::GetFieldsAndLabels(int32_t DatUsage, const std::string& FieldType,
                               Collection& FieldsAndLabels) {
  forms::BusyCursor busy;
  Layout layout;
  layout.Which(DatUsage, FieldType);
  // "k" passes 0 to Name, and any other type passes 1.
  int16_t force = FieldType == "k" ? 0 : 1;
  // The check comes after Which has run. A missing collection throws kObjectNotSet, which the
  // dispatcher produces for an absent or non-collection argument.
  if (!FieldsAndLabels) throw automation::ComError(automation::kObjectNotSet, kSource, "Object variable not set.");
  // Appends "NAME label" items without clearing first, which is the form SelFlds splits at the
  // first blank. Callers that need a fresh list call EmptyCollection first.
  for (int32_t i = 0; i < layout.Count(); ++i)
    FieldsAndLabels->Add(layout.Name(i, force) + " " + layout.label(i));
}

void Usage::EmptyCollection(Collection& c) {
  if (!c) return;
  // Always removes item 1, because the remaining items move down after each removal. It removes
  // Count items in all, and a null collection is left alone.
  for (int32_t n = c->Count(); n > 0; --n) c->Remove(1);
}

std::string Usage::SearchCodeLabels(int32_t DatUsage, const std::string& SearchString,
                                    bool ShowProgress) {
  forms::BusyCursor busy;
  Flds flds;
  flds.SearchCodeLabels(DatUsage, SearchString, ShowProgress);
  std::string names;
  // Flds names are 1-based and joined with commas, for example "AGE,SEX"; no match gives "".
  for (int16_t i = 1; i <= flds.Count(); ++i) {
    if (i > 1) names += ",";
    names += flds.Name(i);
  }
  return names;
}

std::string Usage::SearchFieldLabels(int32_t DatUsage, const std::string& SearchString) {
  NolkDat* dat = datOf(DatUsage);
  // Gives "" when the dat is not open or its label list cannot open. The busy cursor starts only
  // after a successful open.
  NolkDoc* list = dat ? NOLKFieldLabelsOpen(dat) : nullptr;
  if (!list) return {};
  forms::BusyCursor busy;
  int32_t n = NOLKFieldLabelsSearch(list, SearchString.c_str());
  std::string names;
  for (int32_t k = 1; k <= n; ++k) {
    // The first match comes from FirstI and each later one from NextI, so the names keep the
    // search's own order.
    int32_t field = k == 1 ? NOLKFieldLabelsFirstI(list) : NOLKFieldLabelsNextI(list);
    if (k > 1) names += ",";
    names += vbText(kNameBuffer, [&](char* b) { return NOLKIthFieldNameVB(dat, int16_t(field), b); });
  }
  NOLKFieldLabelsClose(list);
  return names;
}

bool Usage::FieldIsKey(int32_t DatUsage, const std::string& f) {
  int16_t i = FieldHandle(DatUsage, f);
  // False for an unknown field. datOf is reached only after FieldHandle found the field, so the
  // dat is open.
  return i >= 0 && NOLKIthFieldKeyB(datOf(DatUsage), i) != 0;
}

bool Usage::FieldIsRepeating(int32_t DatUsage, const std::string& f) {
  int16_t i = FieldHandle(DatUsage, f);
  return i >= 0 && NOLKIthFieldRepeatsB(datOf(DatUsage), i) != 0;
}

// ---------------------------------------------------------------------------------------------
// Late binding

namespace {

using automation::Args;

// A collection argument: the caller's own collection, or Nothing.
Collection collectionArg(Args& a, std::size_t i) {
  // An absent argument, or an object that is not a Collection (dynamic_pointer_cast gives null),
  // reaches the method as null.
  if (!a.has(i)) return nullptr;
  return std::dynamic_pointer_cast<automation::Collection>(a.object(i));
}

// Runs `call` with a text argument passed by reference and writes it back.
template <class F>
Variant withText(Args& a, std::size_t i, F call) {
  // An absent argument is read as "". The possibly changed text is written back into argument i
  // after the call returns.
  std::string s = a.has(i) ? a.str(i) : std::string();
  Variant result = call(s);
  a.at(i) = Variant(s);
  return result;
}

}  // namespace

const automation::DispatchTable& Usage::dispatch() const {
  // Built once, on first use. Each lambda reads positional arguments from 0 and writes
  // by-reference ones back after the call. Positions differ between members: FieldLabelsSearch
  // takes its text at 2, CodeLabelsSearchInFile at 3.
  static const automation::DispatchTable table =
      automation::DispatchTable::of<Usage>()
          .method("GlobalCodeLabelsSearch",
                  [](Usage& o, Args& a) {
                    // Positions 1 (the search text) and 6 (the found list) are by reference, and
                    // both are written back after the search.
                    std::string s = a.has(1) ? a.str(1) : "", found = a.has(6) ? a.str(6) : "";
                    Variant r(o.GlobalCodeLabelsSearch(a.lng(0), s, a.boolean(2), a.str(3),
                                                       a.integer(4), a.str(5), found));
                    a.at(1) = Variant(s);
                    a.at(6) = Variant(found);
                    return r;
                  })
          .method("GlobalFieldLabelsSearch",
                  [](Usage& o, Args& a) {
                    std::string s = a.has(1) ? a.str(1) : "", found = a.has(6) ? a.str(6) : "";
                    Variant r(o.GlobalFieldLabelsSearch(a.lng(0), s, a.boolean(2), a.str(3),
                                                        a.integer(4), a.str(5), found));
                    a.at(1) = Variant(s);
                    a.at(6) = Variant(found);
                    return r;
                  })
          .method("SelectFields",
                  [](Usage& o, Args& a) {
                    Collection c = collectionArg(a, 3);
                    return Variant(o.SelectFields(a.lng(0), a.integer(1), a.integer(2), c,
                                                  a.boolean(4), a.str(5), a.integer(6), a.str(7),
                                                  a.boolean(8)));
                  })
          .method("SelectFieldsCLS",
                  [](Usage& o, Args& a) {
                    Collection c = collectionArg(a, 1);
                    return Variant(o.SelectFieldsCLS(a.lng(0), c, a.str(2), a.boolean(3), a.str(4),
                                                     a.integer(5), a.str(6)));
                  })
          .method("FieldLabelsSearch",
                  [](Usage& o, Args& a) {
                    return withText(a, 2, [&](std::string& s) {
                      return Variant(o.FieldLabelsSearch(a.lng(0), a.integer(1), s, a.boolean(3),
                                                         a.boolean(4), a.str(5), a.integer(6),
                                                         a.str(7)));
                    });
                  })
          .method("CodeLabelsSearchInFile",
                  [](Usage& o, Args& a) {
                    return withText(a, 3, [&](std::string& s) {
                      return Variant(o.CodeLabelsSearchInFile(a.lng(0), a.integer(1), a.boolean(2),
                                                              s, a.str(4), a.integer(5), a.str(6)));
                    });
                  })
          .method("SelectCodes",
                  [](Usage& o, Args& a) {
                    return Variant(o.SelectCodes(a.lng(0), a.lng(1), a.integer(2), a.integer(3),
                                                 a.boolean(4), a.str(5), a.integer(6), a.str(7)));
                  })
          .method("SelectCodesCLS",
                  [](Usage& o, Args& a) {
                    return Variant(o.SelectCodesCLS(a.lng(0), a.lng(1), a.integer(2), a.str(3),
                                                    a.boolean(4), a.str(5), a.integer(6), a.str(7)));
                  })
          .method("SelectDat",
                  [](Usage& o, Args& a) {
                    return Variant(o.SelectDat(a.lng(0), a.boolean(1), a.str(2), a.integer(3), a.str(4)));
                  })
          .method("SelectDatHierarchically",
                  [](Usage& o, Args& a) {
                    // The level array is read, passed by reference and written back to position 1.
                    std::vector<int16_t> levels = a.at(1).toIntegerArray();
                    Variant r(o.SelectDatHierarchically(a.lng(0), levels, a.boolean(2), a.str(3),
                                                        a.integer(4), a.str(5)));
                    a.at(1) = Variant(levels);
                    return r;
                  })
          .method("Query", [](Usage& o, Args& a) { return Variant(o.Query(a.lng(0), a.str(1))); })
          .method("QueryAssist",
                  [](Usage& o, Args& a) {
                    Collection c = collectionArg(a, 1);
                    return Variant(o.QueryAssist(a.lng(0), c, a.boolean(2), a.str(3), a.integer(4), a.str(5)));
                  })
          .method("IsField", [](Usage& o, Args& a) { return Variant(o.IsField(a.lng(0), a.str(1))); })
          .method("FieldHandle",
                  [](Usage& o, Args& a) { return Variant(o.FieldHandle(a.lng(0), a.str(1))); })
          .method("BuildQuery",
                  [](Usage& o, Args& a) {
                    Collection c = collectionArg(a, 1);
                    return Variant(o.BuildQuery(a.lng(0), c, a.str(2), a.boolean(3), a.str(4),
                                                a.integer(5), a.str(6)));
                  })
          .method("RecodeAssist",
                  [](Usage& o, Args& a) {
                    // Passes the raw Variant at position 1 instead of a collection.
                    return Variant(o.RecodeAssist(a.lng(0), a.at(1), a.boolean(2), a.str(3),
                                                  a.integer(4), a.str(5)));
                  })
          .method("GetFirstCodeForLabelWIth",
                  [](Usage& o, Args& a) {
                    return Variant(o.GetFirstCodeForLabelWIth(a.lng(0), a.str(1), a.str(2)));
                  })
          .method("GetFieldsAndLabels",
                  [](Usage& o, Args& a) {
                    // Here the collection is argument 2, after the dat and the field type.
                    Collection c = collectionArg(a, 2);
                    o.GetFieldsAndLabels(a.lng(0), a.str(1), c);
                    return Variant();
                  })
          .method("EmptyCollection",
                  [](Usage& o, Args& a) {
                    Collection c = collectionArg(a, 0);
                    o.EmptyCollection(c);
                    return Variant();
                  })
          .method("SearchCodeLabels",
                  [](Usage& o, Args& a) {
                    return Variant(o.SearchCodeLabels(a.lng(0), a.str(1), a.boolean(2)));
                  })
          .method("SearchFieldLabels",
                  [](Usage& o, Args& a) { return Variant(o.SearchFieldLabels(a.lng(0), a.str(1))); })
          .method("FieldIsKey", [](Usage& o, Args& a) { return Variant(o.FieldIsKey(a.lng(0), a.str(1))); })
          .method("FieldIsRepeating",
                  [](Usage& o, Args& a) { return Variant(o.FieldIsRepeating(a.lng(0), a.str(1))); });
  return table;
}

namespace {
// Each creation under this ProgID makes a new Usage, but all of them share the file-level
// assistants.
const automation::ClassRegistration registration(std::string(kProgIdPrefix) + "Usage",
                                                 [] { return std::make_shared<Usage>(); });
}  // namespace

}  // namespace nolk
