// The Dat and Dats classes: one dat of a set, and collections of dat references. A Dat refers to
// its set by usage and opens the engine's dat only when asked; a member used before the object
// refers to a set, or after its set has closed, raises the class's numbered error instead of
// reaching the engine, an object refers once only, and an opened dat is closed with the object.
#include "Progress.h"
#include "forms.h"
#include "internal.h"
#include "nolk.h"

namespace nolk {

// ---------------------------------------------------------------------------------------------
// Dat

Dat::~Dat() {
  // An object that was only referred, or never set up, has a usage of 0 and holds no engine dat,
  // so there is nothing to release.
  if (usage_ == 0) return;
  // The dat is looked up before its usage is unregistered, and it is closed only if the usage
  // still resolved to one.
  NolkDat* d = datOf(usage_);
  automation::unregisterUsage(usage_);
  if (d) NOLKDatClose(d);
}

// Every member that reads through the set goes through this check: a set usage that does not
// resolve, because Refer was never called or the set has closed, raises kUninitializedDat.
NolkSet* Dat::refSet() const {
  NolkSet* s = setOf(setUsage_);
  if (!s) raise(kUninitializedDat);
  return s;
}

// The set is checked first, so a dat whose set has closed raises kUninitializedDat even if it was
// opened; a dat that resolves no engine dat of its own raises kUnusedDat.
NolkDat* Dat::ownDat() const {
  refSet();
  NolkDat* d = datOf(usage_);
  if (!d) raise(kUnusedDat);
  return d;
}

// Runs the set check only for its error, so the handle cannot be read before a Refer or after the
// set has closed.
Variant Dat::Handle() const {
  refSet();
  return Variant(handle_);
}

std::string Dat::label() const {
  NolkSet* s = refSet();
  // Label and name are read from the set by position, so a referred Dat is enough and no engine
  // dat needs to be open.
  return vbText(kLabelBuffer, [&](char* b) { return NOLKIthDatLabelVB(s, handle_, b); });
}

std::string Dat::Name() const {
  NolkSet* s = refSet();
  return vbText(kNameBuffer, [&](char* b) { return NOLKIthDatNameVB(s, handle_, b); });
}

int32_t Dat::Usage() const {
  // Usage is non-zero only after Use or PreRefer succeeded, so a referred-only Dat raises here.
  if (usage_ == 0) raise(kUnusedDat);
  return usage_;
}

void Dat::Refer(int32_t SetUsage, int16_t Handle) {
  // Only an object that already holds an engine dat is refused. Refer itself only records the set
  // and position and does not check that the set exists; later members make that check.
  if (usage_ != 0) raise(kReusedDat);
  setUsage_ = SetUsage;
  handle_ = Handle;
}

void Dat::open(int32_t SetUsage, int16_t Handle, bool full) {
  // Refer runs first, so a reused object raises kReusedDat before the engine is asked for
  // anything.
  Refer(SetUsage, Handle);
  NolkSet* s = setOf(SetUsage);
  NolkDat* d = nullptr;
  // full chooses between opening the dat and taking an engine reference to it. A set usage that
  // does not resolve leaves d null.
  if (s) d = full ? NOLKIthDatOpen(s, Handle) : NOLKIthDatReference(s, Handle);
  // A missing set and an engine failure both raise kDatUse. The set and handle are already
  // recorded by then, so the object behaves as referred.
  if (!d) raise(kDatUse);
  usage_ = automation::registerUsage(automation::HandleKind::Dat, d);
}

void Dat::Use(int32_t SetUsage, int16_t Handle) { open(SetUsage, Handle, true); }
void Dat::PreRefer(int32_t SetUsage, int16_t Handle) { open(SetUsage, Handle, false); }

// The selection needs an opened dat. The text is stored only after the engine accepts it, so a
// rejected selection (a 0 result) leaves Selection with its previous text.
void Dat::setSelection(const std::string& text) {
  NolkDat* d = datOf(usage_);
  if (!d) raise(kUnusedDat);
  if (NOLKViewSelOpen(d, text.c_str()) == 0) raise(kSelection);
  selection_ = text;
}

// Hierarchy level, pop-file and variable flags are looked up in the set by position and need only
// a Refer. Record length and count go through ownDat and need Use or PreRefer.
int16_t Dat::HierLevel() const { return NOLKIthDatHierLevel(refSet(), handle_); }
bool Dat::IsPopFile() const { return NOLKIthDatIsPopFileB(refSet(), handle_) != 0; }
bool Dat::IsVariable() const {
  return NOLKIthDatIsVariableB(refSet(), handle_) != 0;
}
int16_t Dat::RecordLength() const { return NOLKDatRecLen(ownDat()); }
int32_t Dat::RecordCount() const { return NOLKDatRecordCount(ownDat()); }

const automation::DispatchTable& Dat::dispatch() const {
  using automation::Args;
  // Built once, on the first call, and shared by every Dat. It maps automation gets, puts and
  // method calls onto the members; the set usage comes in as a long and the handle as an integer.
  static const automation::DispatchTable table =
      automation::DispatchTable::of<Dat>()
          .get("Handle", [](Dat& o, Args&) { return o.Handle(); })
          .get("label", [](Dat& o, Args&) { return Variant(o.label()); })
          .get("Name", [](Dat& o, Args&) { return Variant(o.Name()); })
          .get("Usage", [](Dat& o, Args&) { return Variant(o.Usage()); })
          .method("Use", [](Dat& o, Args& a) { o.Use(a.lng(0), a.integer(1)); return Variant(); })
          .method("Refer", [](Dat& o, Args& a) { o.Refer(a.lng(0), a.integer(1)); return Variant(); })
          .get("Selection", [](Dat& o, Args&) { return Variant(o.Selection()); })
          .put("Selection", [](Dat& o, Args& a) { o.setSelection(a.value().toString()); return Variant(); })
          .get("HierLevel", [](Dat& o, Args&) { return Variant(o.HierLevel()); })
          .get("IsPopFile", [](Dat& o, Args&) { return Variant(o.IsPopFile()); })
          .get("IsVariable", [](Dat& o, Args&) { return Variant(o.IsVariable()); })
          .method("PreRefer", [](Dat& o, Args& a) { o.PreRefer(a.lng(0), a.integer(1)); return Variant(); })
          .get("RecordLength", [](Dat& o, Args&) { return Variant(o.RecordLength()); })
          .get("RecordCount", [](Dat& o, Args&) { return Variant(o.RecordCount()); });
  return table;
}

// ---------------------------------------------------------------------------------------------
// Dats

NolkSet* Dats::bind(int32_t SetUsage) {
  // A collection is filled only once, so any second Refer, Search, SearchGlobalCodeLabels or
  // DatHandle raises kDatsBound. bound_ is set before the set is checked, so a bind that fails on
  // an unknown set still marks the collection as bound.
  if (bound_) raise(kDatsBound);
  bound_ = true;
  setUsage_ = SetUsage;
  NolkSet* s = setOf(SetUsage);
  if (!s) raise(kUninitializedDat);
  return s;
}

void Dats::add(int16_t position) {
  // Each entry is a referred Dat and is never opened, so filling a collection holds no engine
  // dats.
  auto d = std::make_shared<Dat>();
  d->Refer(setUsage_, position);
  items_.push_back(std::move(d));
}

const Dat& Dats::item(int16_t i) const {
  // Items are numbered from 1: item 1 is items_[0]. Both 0 and Count()+1 throw kOutOfRange.
  if (i < 1 || i > Count()) throw automation::ComError(kOutOfRange, kSource, "Subscript out of range.");
  return *items_[size_t(i - 1)];
}

std::string Dats::label(int16_t i) const { return item(i).label(); }
std::string Dats::Name(int16_t i) const { return item(i).Name(); }
int16_t Dats::HierLevel(int16_t i) const { return item(i).HierLevel(); }
bool Dats::IsPopFile(int16_t i) const { return item(i).IsPopFile(); }

void Dats::Refer(int32_t SetUsage) {
  NolkSet* s = bind(SetUsage);
  int16_t n = NOLKDatCount(s);
  // Adds every dat in set order, so item k refers to handle k-1. For example, a set of 3 dats
  // gives items 1 to 3 with handles 0, 1 and 2.
  for (int16_t i = 0; i < n; ++i) add(i);
}

namespace {
// The set's global field-label list, closed when it goes out of scope.
struct GlobalFieldLabels {
  // Null when the engine could not open the list. The destructor then closes nothing, and Search
  // raises kGlobalDocument.
  NolkDoc* list;
  explicit GlobalFieldLabels(NolkSet* s) : list(NOLKGlobalFieldLabelsOpen(s)) {}
  ~GlobalFieldLabels() {
    if (list) NOLKGlobalFieldLabelsClose(list);
  }
};
}  // namespace

void Dats::Search(int32_t SetUsage, const std::string& SearchString) {
  NolkSet* s = bind(SetUsage);
  GlobalFieldLabels labels(s);
  if (!labels.list) raise(kGlobalDocument);
  // The engine's match count drives the walk. The first match comes from First and each later one
  // from Next, so they must be read in this order; a count of 0 or less adds nothing.
  int32_t c = NOLKGlobalFieldLabelsSearch(labels.list, SearchString.c_str());
  for (int32_t k = 1; k <= c; ++k)
    add(int16_t(k == 1 ? NOLKGlobalFieldLabelsFirstI(labels.list) : NOLKGlobalFieldLabelsNextI(labels.list)));
}

// Opens each dat in turn and scans its fields. A dat joins the collection at its first field whose
// value labels match, and the break makes sure it is added only once.
void Dats::SearchGlobalCodeLabels(int32_t SetUsage, const std::string& SearchString) {
  NolkSet* s = bind(SetUsage);
  forms::BusyCursor busy;
  int16_t n = NOLKDatCount(s);
  SearchPanel panel(true, n);
  auto name = [s](int16_t i) {
    return vbText(kLabelBuffer, [&](char* b) { return NOLKIthDatNameVB(s, i, b); });
  };
  panel.Update("Searching " + name(0), 0);
  for (int16_t i = 0; i < n; ++i) {
    {
      Dat dat;  // released before the next dat: its handle is closed
      dat.Use(SetUsage, i);
      // Usage cannot raise here, because a failed Use has already raised.
      NolkDat* d = datOf(dat.Usage());
      int16_t fields = NOLKDatFieldCount(d);
      for (int16_t j = 0; j < fields; ++j) {
        if (ValueLabelMatchCount(dat.Usage(), j, SearchString) > 0) {
          add(i);
          break;
        }
      }
    }
    panel.Update("Searching " + name(i), i);
  }
}

// Binds the collection even though it adds nothing to it, so this object cannot be filled
// afterwards. The names are compared exactly and the first match wins; -1 means that no dat has
// that name.
int16_t Dats::DatHandle(int32_t SetUsage, const std::string& datName) {
  NolkSet* s = bind(SetUsage);
  int16_t n = NOLKDatCount(s);
  for (int16_t i = 0; i < n; ++i) {
    std::string name = vbText(kNameBuffer, [&](char* b) { return NOLKIthDatNameVB(s, i, b); });
    if (name == datName) return i;
  }
  return -1;
}

const automation::DispatchTable& Dats::dispatch() const {
  using automation::Args;
  static const automation::DispatchTable table =
      automation::DispatchTable::of<Dats>()
          .get("Count", [](Dats& o, Args&) { return Variant(o.Count()); })
          .get("label", [](Dats& o, Args& a) { return Variant(o.label(a.integer(0))); })
          .get("Name", [](Dats& o, Args& a) { return Variant(o.Name(a.integer(0))); })
          .get("HierLevel", [](Dats& o, Args& a) { return Variant(o.HierLevel(a.integer(0))); })
          .get("IsPopFile", [](Dats& o, Args& a) { return Variant(o.IsPopFile(a.integer(0))); })
          .get("SetUsage", [](Dats& o, Args&) { return Variant(o.SetUsage()); })
          .method("Refer", [](Dats& o, Args& a) { o.Refer(a.lng(0)); return Variant(); })
          .method("Search", [](Dats& o, Args& a) { o.Search(a.lng(0), a.str(1)); return Variant(); })
          .method("SearchGlobalCodeLabels",
                  [](Dats& o, Args& a) { o.SearchGlobalCodeLabels(a.lng(0), a.str(1)); return Variant(); })
          .method("DatHandle", [](Dats& o, Args& a) { return Variant(o.DatHandle(a.lng(0), a.str(1))); });
  return table;
}

}  // namespace nolk
