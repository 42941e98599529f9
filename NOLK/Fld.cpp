// The Fld and Flds classes: one field of a dat, and collections of field references. A member used
// before the object refers to an open dat raises the class's numbered error instead of reaching the
// engine; an object refers once only, a bound collection is not filled again, and an opened field
// and every series or label list are closed with the object or the search.
#include "Progress.h"
#include "internal.h"
#include "nolk.h"

namespace nolk {

// ---------------------------------------------------------------------------------------------
// Fld

Fld::~Fld() {
  // Only a field opened by Use holds an engine field to close.
  if (usage_ == 0) return;
  NolkField* f = fieldOf(usage_);
  automation::unregisterUsage(usage_);
  if (f) NOLKFieldClose(f);
}

// A field refers to an open dat's usage, not to a set. A dat usage that does not resolve raises
// kUninitializedField.
NolkDat* Fld::refDat() const {
  NolkDat* d = datOf(datUsage_);
  if (!d) raise(kUninitializedField);
  return d;
}

Variant Fld::Handle() const {
  // Called only for its check: the handle cannot be read before Refer or after the dat has closed.
  refDat();
  return Variant(handle_);
}

std::string Fld::label() const {
  NolkDat* d = refDat();
  // The label and name are read from the dat by position, so a referred field is enough.
  return vbText(kLabelBuffer, [&](char* b) { return NOLKIthFieldLabelVB(d, handle_, b); });
}

std::string Fld::Name() const {
  NolkDat* d = refDat();
  return vbText(kNameBuffer, [&](char* b) { return NOLKIthFieldNameVB(d, handle_, b); });
}

// Whether the field is weighted is asked of the dat by position; the field does not need to be
// open.
bool Fld::IsWeight() const { return NOLKIthFieldWeightedB(refDat(), handle_) != 0; }

int32_t Fld::Usage() const {
  if (usage_ == 0) raise(kUnusedField);
  return usage_;
}

void Fld::Refer(int32_t DatUsage, int16_t Handle) {
  // Only an object that holds an open field is refused. Refer records the dat and position without
  // checking either.
  if (usage_ != 0) raise(kReusedField);
  datUsage_ = DatUsage;
  handle_ = Handle;
}

void Fld::Use(int32_t DatUsage, int16_t Handle) {
  Refer(DatUsage, Handle);
  NolkDat* d = datOf(DatUsage);
  // A dat usage that does not resolve and a failed open both end in kFieldUse, after the dat and
  // handle are already recorded.
  NolkField* f = d ? NOLKIthFieldOpen(d, Handle, 0, 1) : nullptr;
  if (!f) raise(kFieldUse);
  usage_ = automation::registerUsage(automation::HandleKind::Field, f);
}

const automation::DispatchTable& Fld::dispatch() const {
  using automation::Args;
  static const automation::DispatchTable table =
      automation::DispatchTable::of<Fld>()
          .get("Handle", [](Fld& o, Args&) { return o.Handle(); })
          .get("label", [](Fld& o, Args&) { return Variant(o.label()); })
          .get("Name", [](Fld& o, Args&) { return Variant(o.Name()); })
          .get("IsWeight", [](Fld& o, Args&) { return Variant(o.IsWeight()); })
          .get("Usage", [](Fld& o, Args&) { return Variant(o.Usage()); })
          .method("Use", [](Fld& o, Args& a) { o.Use(a.lng(0), a.integer(1)); return Variant(); })
          .method("Refer", [](Fld& o, Args& a) { o.Refer(a.lng(0), a.integer(1)); return Variant(); });
  return table;
}

// ---------------------------------------------------------------------------------------------
// Flds

NolkDat* Flds::bind(int32_t DatUsage) {
  // A second fill raises kFieldsBound. bound_ is set before the dat check, so a failed bind also
  // blocks any retry.
  if (bound_) raise(kFieldsBound);
  bound_ = true;
  datUsage_ = DatUsage;
  NolkDat* d = datOf(DatUsage);
  if (!d) raise(kUninitializedField);
  return d;
}

void Flds::add(int16_t position) {
  auto f = std::make_shared<Fld>();
  f->Refer(datUsage_, position);
  items_.push_back(std::move(f));
}

const Fld& Flds::item(int16_t i) const {
  // Numbered from 1: item 1 is items_[0], and 0 or Count()+1 throws kOutOfRange.
  if (i < 1 || i > Count()) throw automation::ComError(kOutOfRange, kSource, "Subscript out of range.");
  return *items_[size_t(i - 1)];
}

std::string Flds::label(int16_t i) const { return item(i).label(); }
std::string Flds::Name(int16_t i) const { return item(i).Name(); }

void Flds::Refer(int32_t DatUsage) {
  NolkDat* d = bind(DatUsage);
  int16_t n = NOLKDatFieldCount(d);
  // Item k refers to field handle k-1 of the dat.
  for (int16_t i = 0; i < n; ++i) add(i);
}

void Flds::Which(int32_t DatUsage, const std::string& FieldType) {
  NolkDat* d = bind(DatUsage);
  // FieldTypeMask turns the type text into a mask, which is narrowed to a byte for the engine.
  NolkNameSeries* series = NOLKSeriesFieldNHOpen(d, uint8_t(FieldTypeMask(FieldType)));
  // If no series can be opened, the collection is left bound and empty without an error, unlike
  // SearchLabels, which raises.
  if (!series) return;
  int32_t n = NOLKSeriesFieldNHCount(series);
  // Each handle in the series is added as a referred field, in series order.
  for (int32_t s = 0; s < n; ++s) add(NOLKSeriesFieldNHIthHandle(series, s));
  NOLKSeriesFieldNHClose(series);
}

void Flds::SearchLabels(int32_t DatUsage, const std::string& SearchString) {
  NolkDat* d = bind(DatUsage);
  NolkDoc* list = NOLKFieldLabelsOpen(d);
  if (!list) raise(kGlobalDocument);
  // Matches are walked with First and then Next, one per count; the label list is closed after the
  // walk.
  int32_t c = NOLKFieldLabelsSearch(list, SearchString.c_str());
  for (int32_t k = 1; k <= c; ++k) add(int16_t(k == 1 ? NOLKFieldLabelsFirstI(list) : NOLKFieldLabelsNextI(list)));
  NOLKFieldLabelsClose(list);
}

// Each field of the dat is tested with ValueLabelMatchCount, and a field whose count is non-zero
// is added. ShowProgress decides whether the panel is shown; captions use the field's name.
void Flds::SearchCodeLabels(int32_t DatUsage, const std::string& SearchString, bool ShowProgress) {
  NolkDat* d = bind(DatUsage);
  int16_t n = NOLKDatFieldCount(d);
  SearchPanel panel(ShowProgress, n);
  auto name = [d](int16_t i) {
    return vbText(kCaptionNameBuffer, [&](char* b) { return NOLKIthFieldNameVB(d, i, b); });
  };
  panel.Update("Searching " + name(0), 0);
  for (int16_t i = 0; i < n; ++i) {
    if (ValueLabelMatchCount(DatUsage, i, SearchString) != 0) add(i);
    panel.Update("Searching " + name(i), i);
  }
}

const automation::DispatchTable& Flds::dispatch() const {
  using automation::Args;
  // Built once and shared by every Flds. SearchCodeLabels takes its third argument as a boolean
  // for ShowProgress.
  static const automation::DispatchTable table =
      automation::DispatchTable::of<Flds>()
          .get("Count", [](Flds& o, Args&) { return Variant(o.Count()); })
          .get("label", [](Flds& o, Args& a) { return Variant(o.label(a.integer(0))); })
          .get("Name", [](Flds& o, Args& a) { return Variant(o.Name(a.integer(0))); })
          .get("DatUsage", [](Flds& o, Args&) { return Variant(o.DatUsage()); })
          .method("Refer", [](Flds& o, Args& a) { o.Refer(a.lng(0)); return Variant(); })
          .method("Which", [](Flds& o, Args& a) { o.Which(a.lng(0), a.str(1)); return Variant(); })
          .method("SearchLabels", [](Flds& o, Args& a) { o.SearchLabels(a.lng(0), a.str(1)); return Variant(); })
          .method("SearchCodeLabels", [](Flds& o, Args& a) {
            o.SearchCodeLabels(a.lng(0), a.str(1), a.boolean(2));
            return Variant();
          });
  return table;
}

}  // namespace nolk
