// Objects that programs and libraries share with each other: values (Variant), reference-counted
// objects called early (plain C++) or late (by member name), numbered errors (ComError), creation
// by ProgID of in-process classes and of single-use classes served by a process of their own, and
// the usage table that turns engine handles into 32-bit numbers.
//
// Everything runs on the thread that created the objects; nothing here is thread-safe. Calls to an
// object of another process are synchronous: while a side waits for its reply it keeps serving the
// calls that come in, so a callback may call back into its caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace automation {

// ---------------------------------------------------------------------------------------------
// Error numbers (signed 32-bit, as callers compare them)

constexpr int32_t hresult(uint32_t n) { return static_cast<int32_t>(n); }

constexpr int32_t kMemberNotFound = hresult(0x80020003);      // no member of that name
constexpr int32_t kTypeMismatch = hresult(0x800A000D);        // a value cannot become that type
constexpr int32_t kOverflow = hresult(0x800A0006);            // a number does not fit the type
constexpr int32_t kParamNotOptional = hresult(0x8002000F);    // a required argument is missing
constexpr int32_t kCallRejected = hresult(0x80010001);        // the callee is busy; retry later
constexpr int32_t kDisconnected = hresult(0x80010108);        // the object's process has gone
constexpr int32_t kCallTimeout = hresult(0x8001011F);         // no reply within the call timeout
constexpr int32_t kFail = hresult(0x80004005);                // any other failure in a callee
constexpr int32_t kClassNotRegistered = hresult(0x80040154);  // createObject: unknown ProgID
constexpr int32_t kServerExecFailure = hresult(0x80080005);   // the server did not start
constexpr int32_t kSubscriptOutOfRange = hresult(0x800A0009); // collection index out of range
constexpr int32_t kObjectNotSet = hresult(0x800A005B);        // a call on Nothing
constexpr int32_t kObjectErrorBase = hresult(0x80040000);

// 0x80040000 + id: the number of an object library's own error with string id `id`.
constexpr int32_t objectError(int id) {
  return static_cast<int32_t>(0x80040000u + static_cast<uint32_t>(id));
}

// A failed call: its number, the component that raised it ("Nolk") and the text for the user.
class ComError : public std::exception {
 public:
  explicit ComError(int32_t number, std::string source = {}, std::string description = {});
  int32_t number() const { return number_; }
  const std::string& source() const { return source_; }
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  int32_t number_;
  std::string source_;
  std::string description_;
};

// ---------------------------------------------------------------------------------------------
// Values

class Object;
using ObjectPtr = std::shared_ptr<Object>;

// The kinds of value a Variant holds. Strings are bytes (Windows-1252 texts of the sets).
enum class VarType {
  Empty,
  Integer,       // int16_t
  Long,          // int32_t
  Double,        // double
  Boolean,       // bool (True is -1 as a number)
  String,        // std::string
  Object,        // ObjectPtr; a null pointer is Nothing
  IntegerArray,  // std::vector<int16_t>
};

class Variant {
 public:
  Variant() = default;
  Variant(int16_t v) : v_(v) {}
  Variant(int32_t v) : v_(v) {}
  Variant(double v) : v_(v) {}
  Variant(bool v) : v_(v) {}
  Variant(std::string v) : v_(std::move(v)) {}
  Variant(const char* v) : v_(std::string(v)) {}
  Variant(std::string_view v) : v_(std::string(v)) {}
  Variant(ObjectPtr v) : v_(std::move(v)) {}
  template <class T, class = std::enable_if_t<std::is_base_of_v<Object, T>>>
  Variant(std::shared_ptr<T> v) : v_(ObjectPtr(std::move(v))) {}
  Variant(std::vector<int16_t> v) : v_(std::move(v)) {}

  VarType type() const { return static_cast<VarType>(v_.index()); }
  bool isEmpty() const { return type() == VarType::Empty; }
  bool isObject() const { return type() == VarType::Object; }

  // Conversions as the forms runtime makes them: numbers widen and narrow (with overflow checks,
  // doubles rounding half to even), Booleans are -1 and 0, texts parse as numbers in the C locale,
  // Empty is 0, "" or False. A value that cannot convert raises kTypeMismatch; one that does not
  // fit raises kOverflow.
  int16_t toInteger() const;
  int32_t toLong() const;
  double toDouble() const;
  bool toBool() const;
  std::string toString() const;
  ObjectPtr toObject() const;  // Empty gives Nothing; anything else but an object mismatches
  std::vector<int16_t> toIntegerArray() const;

  // The forms runtime's TypeName: "Empty", "Integer", "Long", "Double", "Boolean", "String",
  // "Nothing", the object's class name, "Integer()".
  std::string typeName() const;

  // Same type and same value (objects: the same object).
  bool operator==(const Variant& other) const;

  // Direct access when the type is known.
  template <class T>
  const T* get() const { return std::get_if<T>(&v_); }
  template <class T>
  T* get() { return std::get_if<T>(&v_); }

 private:
  std::variant<std::monostate, int16_t, int32_t, double, bool, std::string, ObjectPtr,
               std::vector<int16_t>>
      v_;
};

// ---------------------------------------------------------------------------------------------
// Objects

enum class CallKind {
  Method,       // also reaches a property get of that name, as late-bound callers expect
  PropertyGet,  // also reaches a method of that name
  PropertyPut,  // the value to assign is the last argument
};

// The arguments of a late-bound call, in the order the caller wrote them. They are passed by
// reference: a member may assign to an argument and the caller sees the new value (also across
// processes).
class Args {
 public:
  explicit Args(std::vector<Variant>& values) : v_(values) {}
  std::size_t size() const { return v_.size(); }
  bool has(std::size_t i) const { return i < v_.size() && !v_[i].isEmpty(); }
  Variant& at(std::size_t i);  // a missing argument raises kParamNotOptional
  int16_t integer(std::size_t i) { return at(i).toInteger(); }
  int32_t lng(std::size_t i) { return at(i).toLong(); }
  double dbl(std::size_t i) { return at(i).toDouble(); }
  bool boolean(std::size_t i) { return at(i).toBool(); }
  std::string str(std::size_t i) { return at(i).toString(); }
  ObjectPtr object(std::size_t i) { return at(i).toObject(); }
  // The value to assign in a property put (the last argument).
  Variant& value();
  std::vector<Variant>& all() { return v_; }

 private:
  std::vector<Variant>& v_;
};

// The late-bound members of one class: methods, property gets and property puts by name (names
// are compared ignoring case). Build one static table per class:
//
//   const DispatchTable& Sum::dispatch() const {
//     static const DispatchTable table = DispatchTable::of<Sum>()
//         .method("Add", [](Sum& s, Args& a) { return Variant(s.Add(a.lng(0), a.lng(1))); })
//         .get("Total", [](Sum& s, Args&) { return Variant(s.Total()); })
//         .put("Total", [](Sum& s, Args& a) { s.setTotal(a.value().toLong()); return Variant(); });
//     return table;
//   }
class DispatchTable {
 public:
  using Fn = std::function<Variant(Object& self, Args& args)>;

  template <class T>
  class Builder;
  template <class T>
  static Builder<T> of() { return Builder<T>(); }

  DispatchTable() = default;
  DispatchTable& add(std::string_view name, CallKind kind, Fn fn);
  // Finds the member for a call; nullptr when there is none.
  const Fn* find(std::string_view name, CallKind kind) const;
  bool has(std::string_view name) const;

 private:
  struct Entry {
    std::string name;  // lower case
    CallKind kind;
    Fn fn;
  };
  std::vector<Entry> entries_;
};

template <class T>
class DispatchTable::Builder {
 public:
  using TypedFn = std::function<Variant(T&, Args&)>;
  Builder& method(std::string_view name, TypedFn fn) { return add(name, CallKind::Method, fn); }
  Builder& get(std::string_view name, TypedFn fn) { return add(name, CallKind::PropertyGet, fn); }
  Builder& put(std::string_view name, TypedFn fn) { return add(name, CallKind::PropertyPut, fn); }
  operator DispatchTable() const { return table_; }

 private:
  Builder& add(std::string_view name, CallKind kind, TypedFn fn) {
    table_.add(name, kind, [fn](Object& self, Args& args) { return fn(static_cast<T&>(self), args); });
    return *this;
  }
  DispatchTable table_;
};

// The base of every object. Early-bound callers call the C++ members of the class; late-bound
// callers go through invoke() by member name. The last release (the last ObjectPtr going away)
// runs the destructor, which closes what the object opened.
class Object : public std::enable_shared_from_this<Object> {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object();

  // Calls a member by name; an unknown member raises kMemberNotFound. Proxies of objects in
  // another process override this to send the call.
  virtual Variant invoke(std::string_view member, CallKind kind, std::vector<Variant>& args);

  // The class name that typeName() shows.
  virtual std::string className() const { return "Object"; }

  // Told when the process that held this object (it was handed to another process, a client
  // handing itself to a server for callbacks) has gone away without releasing it.
  virtual void peerDisconnected() {}

 protected:
  // The class's late-bound members; the default has none.
  virtual const DispatchTable& dispatch() const;
};

// Late-bound calls with the arguments written inline. Arguments are copied in; use
// Object::invoke with a vector to see values that the callee assigns to its arguments.
template <class... A>
Variant call(const ObjectPtr& o, std::string_view member, A&&... a);
template <class... A>
Variant get(const ObjectPtr& o, std::string_view member, A&&... index);
// put(o, "Name", value) or put(o, "Item", index..., value): the value comes last.
template <class... A>
void put(const ObjectPtr& o, std::string_view member, A&&... indexThenValue);

// A collection numbered from 1, as the forms runtime's Collection: Add, Remove(i), Count, Item(i)
// (early and late bound). An index outside 1..Count raises kSubscriptOutOfRange.
class Collection : public Object {
 public:
  void Add(Variant item);
  void Remove(int32_t i);
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  const Variant& Item(int32_t i) const;
  void Clear() { items_.clear(); }
  std::string className() const override { return "Collection"; }

 protected:
  const DispatchTable& dispatch() const override;

 private:
  std::vector<Variant> items_;
};

// ---------------------------------------------------------------------------------------------
// Creation by ProgID (ProgIDs compare ignoring case)

using Factory = std::function<ObjectPtr()>;

// An in-process class: createObject(progId) calls the factory.
void registerClass(std::string_view progId, Factory factory);

// Registers an in-process class from a static object of a library:
//   static automation::ClassRegistration reg("NOLKInProcessDLL.Nolk", [] { return ...; });
struct ClassRegistration {
  ClassRegistration(std::string_view progId, Factory factory) { registerClass(progId, std::move(factory)); }
};

// A single-use class of another program: every createObject(progId) starts `executable` (a file
// name, looked for beside the calling program's executable; an absolute path is taken as it is) as a process of its own that serves
// that one object. The table server and the two export servers are known without registering.
void registerServer(std::string_view progId, std::string_view executable);

// Creates an object by ProgID: in process when a factory is registered, else in a new server
// process. Raises kClassNotRegistered for an unknown ProgID and kServerExecFailure when the server
// cannot be started or does not answer.
ObjectPtr createObject(std::string_view progId);

// True when `o` is a proxy for an object of another process.
bool isRemote(const ObjectPtr& o);

// The process id of the server behind a proxy (0 for an in-process object).
int64_t serverProcessId(const ObjectPtr& o);

// The exit status of a server process that has ended and whose connection has closed (128 + the
// signal for one that was killed); -1 while it runs or for a process this one did not start.
int serverExitStatus(int64_t pid);

// How long a call to another process may wait for its reply, in milliseconds; 0 (the default)
// waits as long as the other process lives. A call that runs out of time raises kCallTimeout.
void setCallTimeout(int milliseconds);

// Calls the method `member` of `o` without arguments, waiting at most `milliseconds` for the reply
// of another process (an object of this one answers at once): a request that must not hold up its
// caller while the other process is busy. A call that runs out of time raises kCallTimeout; the
// call has gone all the same, the other process acts on it when it reads it, and its late reply
// is dropped. Calls made while this one waits keep their own timeout.
Variant callWithin(int milliseconds, const ObjectPtr& o, std::string_view member);

// ---------------------------------------------------------------------------------------------
// Serving objects to other processes

// Runs a server process: when the command line holds the arguments with which createObject starts
// a server, creates the object of the ProgID it names (registered with registerClass in this
// process), hands it to the client and serves calls until the process may end: the client has
// released the object and no ServerLock is held, or the client's connection has gone away. Needs
// a QCoreApplication (or QApplication); returns the exit status to return from main. Returns -1
// at once when the command line does not ask for a server.
int serve(int argc, char** argv);

// True when the command line is one with which createObject starts a server.
bool startedAsServer(int argc, char** argv);

// Keeps a server process alive after its object has been released (a window that is still up).
class ServerLock {
 public:
  ServerLock();
  ~ServerLock();
  ServerLock(const ServerLock&) = delete;
  ServerLock& operator=(const ServerLock&) = delete;
};

// How long a server whose client has gone may still stay in a modal loop before it ends (10
// seconds unless set).
void setOrphanSeconds(unsigned seconds);

// Work that a server finishes even when its client goes away meanwhile (an export under way):
// while one exists, a lost connection does not end the process; when the last one ends and the
// client is gone, the process ends as it would have.
class WorkScope {
 public:
  WorkScope();
  ~WorkScope();
  WorkScope(const WorkScope&) = delete;
  WorkScope& operator=(const WorkScope&) = delete;
};

// True while this process acts as a server and its client is still connected.
bool clientConnected();

// ---------------------------------------------------------------------------------------------
// Busy state and the callers' retry rule

// While a ModalScope exists (a modal dialog or message box is open) this side answers every call
// from another process with kCallRejected, as does the next `n` calls after rejectNextCalls(n)
// (for tests).
class ModalScope {
 public:
  ModalScope();
  ~ModalScope();
  ModalScope(const ModalScope&) = delete;
  ModalScope& operator=(const ModalScope&) = delete;
};
void rejectNextCalls(int n);
bool busy();
// How many calls from other processes this side has answered busy so far (for tests).
int64_t rejectedCalls();
// The process is ending where a modal scope will never close (a fatal message from inside a
// dialog): from now on calls are served, not answered busy, so that a client can still drop its
// reference inside the last Finished instead of having it repeated for ever.
void serveCallsWhileEnding();

// One pass of the message pump: serves the calls that other processes have sent and processes
// pending events of the Qt event loop when there is one.
void pumpOnce();

// For loops that let messages run after every record: `due()` is true at the first call, then at
// most once a period (the clock read every 64th call), so the calls of other processes are still
// served within about a period while a record costs a count, not an empty pass of the pump (which
// costs more than a record of most loops). The clock is replaceable so tests need not depend on
// what the steady clock reads (on Linux, the time since the machine booted).
class PumpPace {
 public:
  using Clock = std::chrono::steady_clock::time_point (*)();
  explicit PumpPace(std::chrono::microseconds period = std::chrono::milliseconds(1),
                    Clock clock = &std::chrono::steady_clock::now)
      : period_(period), clock_(clock) {}
  bool due() {
    if (++calls_ % 64 != 1) return false;
    const auto now = clock_();
    if (calls_ != 1 && now - last_ < period_) return false;
    last_ = now;
    return true;
  }

 private:
  std::chrono::microseconds period_;
  Clock clock_;
  std::chrono::steady_clock::time_point last_{};
  uint32_t calls_ = 0;
};

// The forms runtime's random generator (never seeded: every process draws the same sequence).
float rnd();

// Makes `call` and repeats it while it fails with kCallRejected, after a wait of
// round(2000 * rnd()) pump passes, at most `repeats` times. Returns true when a call got through
// (any other error propagates). After the last repeat is rejected too, shows "Unable to release
// server reference.  Retry later." titled "Remote Server Disconnect Error" and returns false.
bool retryWhileBusy(const std::function<void()>& call, int repeats = 10);

// Makes `call` and repeats it for as long as it fails with kCallRejected, so that nothing is lost
// while the other side shows a question box for minutes: the first ten repeats after the same random
// wait of pump passes as retryWhileBusy, later ones after waiting up to 20 ms for messages (no busy
// loop). Any other error propagates, kDisconnected included.
void callUntilAccepted(const std::function<void()>& call);

// One pass of the message pump that waits up to `milliseconds` for a call from another process
// when none is there.
void pumpWait(int milliseconds);

// How a server's run ended, as its Finished callback tells the client after the tag. A client
// that gets no value takes kRunDone.
enum RunEnding : int32_t {
  kRunDone = 0,     // the work is complete
  kRunStopped = 1,  // the client stopped it
  kRunFailed = 2,   // an error ended it or left it incomplete
};

// ---------------------------------------------------------------------------------------------
// Usages: engine handles as 32-bit numbers

using Usage = int32_t;  // 0: not open

enum class HandleKind { Set = 1, Dat, Field, Document };

// Registers a handle just opened and returns its new usage (counting up from 1, never reused in
// a process). A null handle gets usage 0.
Usage registerUsage(HandleKind kind, void* handle);
// Forgets a usage (when its handle is closed); an unknown usage is ignored.
void unregisterUsage(Usage usage);
// The handle of a usage of the expected kind; null for 0, a stale or unknown usage, or another kind.
void* handleOf(Usage usage, HandleKind kind);
template <class T>
T* handleOf(Usage usage, HandleKind kind) { return static_cast<T*>(handleOf(usage, kind)); }

// ---------------------------------------------------------------------------------------------

namespace detail {
template <class... A>
std::vector<Variant> pack(A&&... a) {
  std::vector<Variant> v;
  v.reserve(sizeof...(A));
  (v.emplace_back(std::forward<A>(a)), ...);
  return v;
}
void requireObject(const ObjectPtr& o);
}  // namespace detail

template <class... A>
Variant call(const ObjectPtr& o, std::string_view member, A&&... a) {
  detail::requireObject(o);
  auto args = detail::pack(std::forward<A>(a)...);
  return o->invoke(member, CallKind::Method, args);
}
template <class... A>
Variant get(const ObjectPtr& o, std::string_view member, A&&... index) {
  detail::requireObject(o);
  auto args = detail::pack(std::forward<A>(index)...);
  return o->invoke(member, CallKind::PropertyGet, args);
}
template <class... A>
void put(const ObjectPtr& o, std::string_view member, A&&... indexThenValue) {
  detail::requireObject(o);
  auto args = detail::pack(std::forward<A>(indexThenValue)...);
  o->invoke(member, CallKind::PropertyPut, args);
}

}  // namespace automation
