// Values, errors, late binding and collections.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>

#include "automation.h"
#include "fundo2.h"

namespace automation {

// The source is passed as empty by every throw in this file; the number is one of the k-constants
// the caller checks.
ComError::ComError(int32_t number, std::string source, std::string description)
    : number_(number), source_(std::move(source)), description_(std::move(description)) {}

namespace {

// Raised for a value of the wrong kind or text that is not a number; overflow() below is raised
// for a value out of range.
[[noreturn]] void mismatch() { throw ComError(kTypeMismatch, "", "Type mismatch"); }
[[noreturn]] void overflow() { throw ComError(kOverflow, "", "Overflow"); }

using fundo2::lower;

// A text as a number, in the C locale, with blanks around it allowed.
double parseNumber(const std::string& s) {
  // Only spaces and tabs are trimmed, so "  12.5\t" gives 12.5, while text that is blank or empty
  // after trimming is a type mismatch.
  const std::string t = fundo2::trim(s, " \t");
  if (t.empty()) mismatch();
  const char* first = t.data();
  const char* last = t.data() + t.size();
  // from_chars does not accept a leading '+', so it is skipped here: "+7" reads as 7.
  if (*first == '+') ++first;
  double d = 0;
  auto r = std::from_chars(first, last, d);
  // A number too large for a double, such as "1e999", is an overflow and not a mismatch.
  if (r.ec == std::errc::result_out_of_range) overflow();
  // Trailing characters fail as well: "12abc" stops parsing at 'a', so r.ptr differs from last.
  if (r.ec != std::errc() || r.ptr != last) mismatch();
  return d;
}

// Rounds half to even and checks the range, as the runtime's conversions to whole numbers do.
template <class T>
T wholeNumber(double d) {
  // NaN has no whole value and compares false with both bounds, so it is rejected before the range
  // check.
  if (std::isnan(d)) overflow();
  double r = std::nearbyint(d);  // the default rounding mode rounds half to even
  // The range is checked after rounding. For int16_t, 32767.4 rounds to 32767 and passes, while
  // 32767.5 rounds to the even 32768 and overflows.
  if (r < static_cast<double>(std::numeric_limits<T>::min()) ||
      r > static_cast<double>(std::numeric_limits<T>::max()))
    overflow();
  return static_cast<T>(r);
}

}  // namespace

int16_t Variant::toInteger() const {
  switch (type()) {
    case VarType::Long: {
      int32_t v = std::get<int32_t>(v_);
      if (v < INT16_MIN || v > INT16_MAX) overflow();
      return static_cast<int16_t>(v);
    }
    case VarType::Integer: return std::get<int16_t>(v_);
    default: return wholeNumber<int16_t>(toDouble());
  }
}

// An Integer always fits in a Long, so it widens with no check; other kinds round as in toInteger.
int32_t Variant::toLong() const {
  switch (type()) {
    case VarType::Integer: return std::get<int16_t>(v_);
    case VarType::Long: return std::get<int32_t>(v_);
    default: return wholeNumber<int32_t>(toDouble());
  }
}

// Empty counts as 0 and True as -1. Objects and arrays reach the default branch and are a type
// mismatch.
double Variant::toDouble() const {
  switch (type()) {
    case VarType::Empty: return 0;
    case VarType::Integer: return std::get<int16_t>(v_);
    case VarType::Long: return std::get<int32_t>(v_);
    case VarType::Double: return std::get<double>(v_);
    case VarType::Boolean: return std::get<bool>(v_) ? -1 : 0;
    case VarType::String: {
      const std::string& s = std::get<std::string>(v_);
      // "True" and "False" match in any letter case before the number parse, so "true" gives -1.
      if (fundo2::sameIgnoringCase(s, "True")) return -1;
      if (fundo2::sameIgnoringCase(s, "False")) return 0;
      return parseNumber(s);
    }
    default: mismatch();
  }
}

bool Variant::toBool() const {
  switch (type()) {
    case VarType::Boolean: return std::get<bool>(v_);
    default: return toDouble() != 0;
  }
}

std::string Variant::toString() const {
  switch (type()) {
    case VarType::Empty: return {};
    case VarType::Integer: return std::to_string(std::get<int16_t>(v_));
    case VarType::Long: return std::to_string(std::get<int32_t>(v_));
    case VarType::Double: {
      // Up to 15 significant digits, exponent as "1E+20", independent of the locale.
      char buf[64];
      // This gives at most 15 significant digits in the shortest general form: 0.1 gives "0.1" and
      // 1/3 gives "0.333333333333333". 1e20 gives "1e+20", which the loop below turns into
      // "1E+20".
      auto r = std::to_chars(buf, buf + sizeof buf, std::get<double>(v_), std::chars_format::general, 15);
      std::string s(buf, r.ptr);
      for (char& c : s)
        if (c == 'e') c = 'E';
      return s;
    }
    case VarType::Boolean: return std::get<bool>(v_) ? "True" : "False";
    case VarType::String: return std::get<std::string>(v_);
    default: mismatch();
  }
}

// Empty converts to a null pointer instead of failing. An Object variant may itself hold a null
// pointer.
ObjectPtr Variant::toObject() const {
  if (type() == VarType::Empty) return nullptr;
  if (type() != VarType::Object) mismatch();
  return std::get<ObjectPtr>(v_);
}

std::vector<int16_t> Variant::toIntegerArray() const {
  if (type() != VarType::IntegerArray) mismatch();
  return std::get<std::vector<int16_t>>(v_);
}

// An Object variant whose pointer is null reports "Nothing"; otherwise it reports the object's own
// class name.
std::string Variant::typeName() const {
  switch (type()) {
    case VarType::Empty: return "Empty";
    case VarType::Integer: return "Integer";
    case VarType::Long: return "Long";
    case VarType::Double: return "Double";
    case VarType::Boolean: return "Boolean";
    case VarType::String: return "String";
    case VarType::Object: {
      const ObjectPtr& o = std::get<ObjectPtr>(v_);
      return o ? o->className() : "Nothing";
    }
    case VarType::IntegerArray: return "Integer()";
  }
  return "Empty";
}

// std::variant compares the alternative first, so Integer 1 and Long 1 are not equal.
bool Variant::operator==(const Variant& other) const { return v_ == other.v_; }

// ---------------------------------------------------------------------------------------------

Variant& Args::at(std::size_t i) {
  // A missing argument at i is reported as a parameter that is not optional, not as a subscript
  // error.
  if (i >= v_.size()) throw ComError(kParamNotOptional, "", "Argument not optional");
  return v_[i];
}

// Gives the last argument; an empty list is reported as a missing argument.
Variant& Args::value() {
  if (v_.empty()) throw ComError(kParamNotOptional, "", "Argument not optional");
  return v_.back();
}

// The name is stored in lower case so that lookup ignores case. Duplicates are kept, but find
// returns the earliest matching entry.
DispatchTable& DispatchTable::add(std::string_view name, CallKind kind, Fn fn) {
  entries_.push_back({lower(name), kind, std::move(fn)});
  return *this;
}

const DispatchTable::Fn* DispatchTable::find(std::string_view name, CallKind kind) const {
  std::string key = lower(name);
  auto lookup = [&](CallKind k) -> const Fn* {
    for (const Entry& e : entries_)
      if (e.kind == k && e.name == key) return &e.fn;
    return nullptr;
  };
  const Fn* f = lookup(kind);
  // A late-bound caller cannot tell a method from a property get.
  if (!f && kind == CallKind::Method) f = lookup(CallKind::PropertyGet);
  // The other direction also applies: reading "Add" as a property finds Collection's Add method.
  if (!f && kind == CallKind::PropertyGet) f = lookup(CallKind::Method);
  return f;
}

// Matches a name of any call kind.
bool DispatchTable::has(std::string_view name) const {
  std::string key = lower(name);
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == key; });
}

Object::~Object() = default;

// The base table is empty, so invoke on an object without its own table always throws member not
// found.
const DispatchTable& Object::dispatch() const {
  static const DispatchTable none;
  return none;
}

// An unknown name, or a kind with no entry even after find's fallback, throws kMemberNotFound
// before any argument is read.
Variant Object::invoke(std::string_view member, CallKind kind, std::vector<Variant>& args) {
  const DispatchTable::Fn* fn = dispatch().find(member, kind);
  if (!fn) throw ComError(kMemberNotFound, "", "Member not found");
  Args a(args);
  return (*fn)(*this, a);
}

namespace detail {
void requireObject(const ObjectPtr& o) {
  if (!o) throw ComError(kObjectNotSet, "", "Object variable or With block variable not set");
}
}  // namespace detail

// ---------------------------------------------------------------------------------------------

void Collection::Add(Variant item) { items_.push_back(std::move(item)); }

// Indexes are 1-based: Remove(1) erases items_[0], and 0 or Count()+1 is out of range. Later items
// move down by one.
void Collection::Remove(int32_t i) {
  if (i < 1 || i > Count()) throw ComError(kSubscriptOutOfRange, "", "Subscript out of range");
  items_.erase(items_.begin() + (i - 1));
}

const Variant& Collection::Item(int32_t i) const {
  if (i < 1 || i > Count()) throw ComError(kSubscriptOutOfRange, "", "Subscript out of range");
  return items_[static_cast<std::size_t>(i - 1)];
}

const DispatchTable& Collection::dispatch() const {
  // The table is built once, on the first call, and shared by all collections. Item is a get, but
  // find's fallback also lets callers use it as a method.
  static const DispatchTable table =
      DispatchTable::of<Collection>()
          .method("Add", [](Collection& c, Args& a) { c.Add(a.at(0)); return Variant(); })
          .method("Remove", [](Collection& c, Args& a) { c.Remove(a.lng(0)); return Variant(); })
          .get("Count", [](Collection& c, Args&) { return Variant(c.Count()); })
          .get("Item", [](Collection& c, Args& a) { return c.Item(a.lng(0)); });
  return table;
}

// ---------------------------------------------------------------------------------------------
// Usages

namespace {
// The kind is stored with the handle, so handleOf refuses a lookup of the wrong kind.
struct UsageEntry {
  HandleKind kind;
  void* handle;
};
// Threads that each build with a control of their own register and look up usages side by side.
struct UsageTable {
  std::mutex lock;
  Usage next = 1;
  std::vector<std::pair<Usage, UsageEntry>> live;  // few at a time; kept sorted by usage
};
UsageTable& usages() {
  static auto* t = new UsageTable;  // never destroyed: objects may close handles while the process ends
  return *t;
}
}  // namespace

// A null handle gives 0, which is never issued because next starts at 1. Numbers only increase, so
// push_back keeps live sorted for the binary searches below.
Usage registerUsage(HandleKind kind, void* handle) {
  if (!handle) return 0;
  UsageTable& t = usages();
  std::lock_guard<std::mutex> hold(t.lock);
  if (t.next == std::numeric_limits<Usage>::max()) return 0;  // never wrap round to reuse
  Usage u = t.next++;
  t.live.push_back({u, {kind, handle}});
  return u;
}

// A usage that is unknown or already removed is ignored.
void unregisterUsage(Usage usage) {
  std::lock_guard<std::mutex> hold(usages().lock);
  auto& live = usages().live;
  auto it = std::lower_bound(live.begin(), live.end(), usage,
                             [](const auto& e, Usage u) { return e.first < u; });
  if (it != live.end() && it->first == usage) live.erase(it);
}

// Returns null for an unknown usage, or for a known one registered under a different kind.
void* handleOf(Usage usage, HandleKind kind) {
  std::lock_guard<std::mutex> hold(usages().lock);
  const auto& live = usages().live;
  auto it = std::lower_bound(live.begin(), live.end(), usage,
                             [](const auto& e, Usage u) { return e.first < u; });
  if (it == live.end() || it->first != usage || it->second.kind != kind) return nullptr;
  return it->second.handle;
}

}  // namespace automation
