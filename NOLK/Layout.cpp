// The Layout and Codes classes: a selection of a dat's layout items, and an open field's codes.
// Both raise the dat's numbered error when their dat is not open, and a label list made for a
// search is closed when the search ends.
#include "internal.h"
#include "nolk.h"

namespace nolk {

// ---------------------------------------------------------------------------------------------
// Layout

NolkDat* Layout::dat() const {
  // A Layout uses the dat's error, kUninitializedDat, when its dat usage does not resolve.
  NolkDat* d = datOf(datUsage_);
  if (!d) raise(kUninitializedDat);
  return d;
}

int32_t Layout::item(int32_t i) const {
  // Layout selections are numbered from 0, unlike the collections: valid indexes run from 0 to
  // Count()-1.
  if (i < 0 || i >= int32_t(items_.size()))
    throw automation::ComError(kOutOfRange, kSource, "Subscript out of range.");
  return items_[size_t(i)];
}

// Each selected item is a layout position. It is turned into its field index, and the label is
// read from that field.
std::string Layout::label(int32_t i) const {
  NolkDat* d = dat();
  int16_t field = NOLKIthLayOutFieldI(d, int16_t(item(i)));
  return vbText(kLabelBuffer, [&](char* b) { return NOLKIthFieldLabelVB(d, field, b); });
}

std::string Layout::Name(int32_t i, int16_t forceSubscripts) const {
  NolkDat* d = dat();
  int16_t position = int16_t(item(i));
  // The name is read by layout position, and forceSubscripts is passed through to the engine.
  return vbText(kNameBuffer, [&](char* b) { return NOLKIthLayOutNameVB(d, position, b, forceSubscripts); });
}

void Layout::Which(int32_t DatUsage, const std::string& FieldType) {
  NolkDat* d = datOf(DatUsage);
  // The dat is checked before Clear, so a Which that fails keeps the previous selection; a Which
  // that succeeds replaces it.
  if (DatUsage == 0 || !d) raise(kUninitializedDat);
  Clear();
  datUsage_ = DatUsage;
  fieldType_ = FieldType;
  int32_t n = NOLKLayOutCount(d);
  for (int32_t p = 0; p < n; ++p) {
    int16_t f = NOLKIthLayOutFieldI(d, int16_t(p));
    bool take = true;
    // With "k", a repeating key that is not distinct is taken only at the layout position where it
    // starts at the field's own start. For example, if it is laid out at positions 3 and 7 and
    // only position 3 starts there, only 3 is taken. Any type other than "k" or "w" takes every
    // position.
    if (FieldType == "k") {
      // Only the first occurrence of a repeating key, unless its occurrences are distinct.
      take = NOLKIthFieldKeyB(d, f) &&
             (!NOLKIthFieldRepeatsB(d, f) || NOLKIthFieldDistinctB(d, f) ||
              NOLKIthLayOutStart(d, int16_t(p)) == NOLKIthFieldStart(d, f));
    } else if (FieldType == "w") {
      take = NOLKIthFieldWeightedB(d, f) != 0;
    }
    if (take) items_.push_back(p);
  }
}

void Layout::SearchLabels(int32_t DatUsage, const std::string& SearchString) {
  // The selection is cleared and the new dat usage recorded before the dat is checked, so a
  // failure leaves an empty selection tied to that usage.
  Clear();
  datUsage_ = DatUsage;
  NolkDat* d = datOf(DatUsage);
  NolkDoc* list = d ? NOLKFieldLabelsOpen(d) : nullptr;
  if (!list) raise(kGlobalDocument);
  int32_t c = NOLKFieldLabelsSearch(list, SearchString.c_str());
  int32_t n = NOLKLayOutCount(d);
  for (int32_t k = 1; k <= c; ++k) {
    int32_t f = k == 1 ? NOLKFieldLabelsFirstI(list) : NOLKFieldLabelsNextI(list);
    // Every layout position that shows a matched field is added, in match order. A match laid out
    // at positions 2 and 5 adds both.
    for (int32_t p = 0; p < n; ++p)
      if (NOLKIthLayOutFieldI(d, int16_t(p)) == f) items_.push_back(p);
  }
  NOLKFieldLabelsClose(list);
}

// EndCol and StartCol take a layout position directly and not an index into the selection.
int32_t Layout::EndCol(int32_t i) const { return NOLKIthLayOutEnd(dat(), int16_t(i)); }
int32_t Layout::StartCol(int32_t i) const {
  return NOLKIthLayOutStart(dat(), int16_t(i));
}

void Layout::Clear() {
  // The dat usage is kept, so a cleared Layout still reports its DatUsage.
  fieldType_.clear();
  items_.clear();
}

const automation::DispatchTable& Layout::dispatch() const {
  using automation::Args;
  static const automation::DispatchTable table =
      automation::DispatchTable::of<Layout>()
          .get("Count", [](Layout& o, Args&) { return Variant(o.Count()); })
          .get("label", [](Layout& o, Args& a) { return Variant(o.label(a.lng(0))); })
          .get("Name", [](Layout& o, Args& a) { return Variant(o.Name(a.lng(0), a.integer(1))); })
          .get("DatUsage", [](Layout& o, Args&) { return Variant(o.DatUsage()); })
          .method("Which", [](Layout& o, Args& a) { o.Which(a.lng(0), a.str(1)); return Variant(); })
          .method("SearchLabels", [](Layout& o, Args& a) { o.SearchLabels(a.lng(0), a.str(1)); return Variant(); })
          .get("EndCol", [](Layout& o, Args& a) { return Variant(o.EndCol(a.lng(0))); })
          .get("StartCol", [](Layout& o, Args& a) { return Variant(o.StartCol(a.lng(0))); })
          .method("Clear", [](Layout& o, Args&) { o.Clear(); return Variant(); });
  return table;
}

// ---------------------------------------------------------------------------------------------
// Codes

NolkField* Codes::field() const { return fieldOf(fieldUsage_); }

int16_t Codes::Count() const { return int16_t(NOLKFieldCodeCount(field())); }

// When the field usage does not resolve, label and Code return an empty string instead of raising.
std::string Codes::label(const std::string& codeStr) const {
  NolkField* f = field();
  if (!f) return {};
  return vbText(kLabelBuffer, [&](char* b) { return NOLKCodeLabelVB(f, codeStr.c_str(), b); });
}

std::string Codes::Code(int16_t i) const {
  NolkField* f = field();
  if (!f) return {};
  return vbText(kNameBuffer, [&](char* b) { return NOLKIthCodeVB(f, i, b); });
}

const automation::DispatchTable& Codes::dispatch() const {
  using automation::Args;
  // Built once and shared by every Codes. Putting fieldUsage points this object at another open
  // field.
  static const automation::DispatchTable table =
      automation::DispatchTable::of<Codes>()
          .get("Count", [](Codes& o, Args&) { return Variant(o.Count()); })
          .get("label", [](Codes& o, Args& a) { return Variant(o.label(a.str(0))); })
          .get("Code", [](Codes& o, Args& a) { return Variant(o.Code(a.integer(0))); })
          .get("fieldUsage", [](Codes& o, Args&) { return Variant(o.fieldUsage()); })
          .put("fieldUsage", [](Codes& o, Args& a) { o.setFieldUsage(a.value().toLong()); return Variant(); });
  return table;
}

}  // namespace nolk
