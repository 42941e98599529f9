// The Doc and Docs classes: one document of a set, and collections of document references. A member
// used before the object refers to an open set raises the class's numbered error instead of
// reaching the engine; an object refers once only, a bound collection is not filled again, and an
// opened document and every search list are closed with the object or the search.
#include "internal.h"
#include "nolk.h"

namespace nolk {

namespace {
// Resolves a usage registered as a document. Callers here only test the result for null before
// using it.
NolkDoc* docOf(int32_t usage) { return automation::handleOf<NolkDoc>(usage, automation::HandleKind::Document); }
}  // namespace

// ---------------------------------------------------------------------------------------------
// Doc

Doc::~Doc() {
  // Only a Doc opened by Use holds an engine document to close.
  if (usage_ == 0) return;
  NolkDoc* d = docOf(usage_);
  automation::unregisterUsage(usage_);
  if (d) NOLKDocClose(d);
}

// An unresolved set usage, because Refer was never called or the set has closed, raises
// kUninitializedDoc before the engine is reached.
NolkSet* Doc::refSet() const {
  NolkSet* s = setOf(setUsage_);
  if (!s) raise(kUninitializedDoc);
  return s;
}

std::string Doc::label() const {
  NolkSet* s = refSet();
  return vbText(kLabelBuffer, [&](char* b) { return NOLKIthDocLabelVB(s, handle_, b); });
}

int16_t Doc::Handle() const {
  // Unlike Dat, the handle comes back as a plain int16 once the set check has passed.
  refSet();
  return handle_;
}

std::string Doc::Name() const {
  NolkSet* s = refSet();
  return vbText(kNameBuffer, [&](char* b) { return NOLKIthDocNameVB(s, handle_, b); });
}

int32_t Doc::Usage() const {
  if (usage_ == 0) raise(kUnusedDoc);
  return usage_;
}

void Doc::Refer(int32_t SetUsage, int16_t Handle) {
  // Refused only once a document is open. Refer only records the set and position.
  if (usage_ != 0) raise(kReusedDoc);
  setUsage_ = SetUsage;
  handle_ = Handle;
}

void Doc::Use(int32_t SetUsage, int16_t Handle) {
  Refer(SetUsage, Handle);
  NolkSet* s = setOf(SetUsage);
  // A missing set and a failed open both raise kDocUse. The set and handle are already recorded,
  // so the object stays referred.
  NolkDoc* d = s ? NOLKIthDocOpen(s, Handle) : nullptr;
  if (!d) raise(kDocUse);
  usage_ = automation::registerUsage(automation::HandleKind::Document, d);
}

int32_t Doc::GetMatchingLineCount(const std::string& s) {
  // Needs an opened document. The search text and the two fixed arguments go to the engine, and
  // its count is returned unchanged.
  NolkDoc* d = docOf(usage_);
  if (!d) raise(kUnusedDoc);
  return NOLKDocSearch(d, s.c_str(), -1, 0);
}

const automation::DispatchTable& Doc::dispatch() const {
  using automation::Args;
  // Built once and shared by every Doc; it maps automation names onto the members.
  static const automation::DispatchTable table =
      automation::DispatchTable::of<Doc>()
          .get("label", [](Doc& o, Args&) { return Variant(o.label()); })
          .get("Handle", [](Doc& o, Args&) { return Variant(o.Handle()); })
          .get("Name", [](Doc& o, Args&) { return Variant(o.Name()); })
          .get("Usage", [](Doc& o, Args&) { return Variant(o.Usage()); })
          .method("Use", [](Doc& o, Args& a) { o.Use(a.lng(0), a.integer(1)); return Variant(); })
          .method("Refer", [](Doc& o, Args& a) { o.Refer(a.lng(0), a.integer(1)); return Variant(); })
          .method("GetMatchingLineCount", [](Doc& o, Args& a) { return Variant(o.GetMatchingLineCount(a.str(0))); });
  return table;
}

// ---------------------------------------------------------------------------------------------
// Docs

NolkSet* Docs::bind(int32_t SetUsage) {
  // A second fill raises kDocsBound. The flag is set before the set is checked, so a failed bind
  // still counts as bound.
  if (bound_) raise(kDocsBound);
  bound_ = true;
  setUsage_ = SetUsage;
  NolkSet* s = setOf(SetUsage);
  if (!s) raise(kUninitializedDoc);
  return s;
}

void Docs::add(int16_t position) {
  // Entries are referred only, so a filled collection holds no open engine documents.
  auto d = std::make_shared<Doc>();
  d->Refer(setUsage_, position);
  items_.push_back(std::move(d));
}

const Doc& Docs::item(int16_t i) const {
  // Numbered from 1: item 1 is items_[0], and any number outside 1 to Count() throws kOutOfRange.
  if (i < 1 || i > Count()) throw automation::ComError(kOutOfRange, kSource, "Subscript out of range.");
  return *items_[size_t(i - 1)];
}

std::string Docs::label(int16_t i) const { return item(i).label(); }
// The handle is returned as decimal text, so handle 5 reads as "5".
std::string Docs::Handle(int16_t i) const { return std::to_string(item(i).Handle()); }
std::string Docs::Name(int16_t i) const { return item(i).Name(); }

void Docs::Search(int32_t SetUsage, const std::string& SearchString) {
  NolkSet* s = bind(SetUsage);
  NolkDoc* list = NOLKGlobalDocOpen(s);
  if (!list) raise(kGlobalDocument);
  // The match count is narrowed to int16 before the walk. Matches are read First and then Next,
  // one per count, and the list is closed after the last one.
  int16_t c = int16_t(NOLKGlobalDocSearch(list, SearchString.c_str()));
  for (int16_t k = 1; k <= c; ++k) add(int16_t(k == 1 ? NOLKGlobalDocFirstI(list) : NOLKGlobalDocNextI(list)));
  NOLKGlobalDocClose(list);
}

void Docs::Refer(int32_t SetUsage) {
  NolkSet* s = bind(SetUsage);
  int16_t n = NOLKDocCount(s);
  // Item k refers to document handle k-1, in set order.
  for (int16_t i = 0; i < n; ++i) add(i);
}

const automation::DispatchTable& Docs::dispatch() const {
  using automation::Args;
  static const automation::DispatchTable table =
      automation::DispatchTable::of<Docs>()
          .get("Count", [](Docs& o, Args&) { return Variant(o.Count()); })
          .get("label", [](Docs& o, Args& a) { return Variant(o.label(a.integer(0))); })
          .get("Handle", [](Docs& o, Args& a) { return Variant(o.Handle(a.integer(0))); })
          .get("Name", [](Docs& o, Args& a) { return Variant(o.Name(a.integer(0))); })
          .get("SetUsage", [](Docs& o, Args&) { return Variant(o.SetUsage()); })
          .method("Search", [](Docs& o, Args& a) { o.Search(a.lng(0), a.str(1)); return Variant(); })
          .method("Refer", [](Docs& o, Args& a) { o.Refer(a.lng(0)); return Variant(); });
  return table;
}

}  // namespace nolk
