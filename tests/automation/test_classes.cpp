/*
 * Implements the two test classes that the automation tests reach through the automation layer:
 * Calc, the callee, and Client, the object Calc calls back. Each class answers calls through a
 * static DispatchTable that maps a member name to a lambda. The lambda unpacks the Args, calls the
 * C++ member and wraps the result in a Variant. Calc keeps the client handed to AddObjectReference
 * and calls its Ping and Finished. Client's Finished drops itself from the server and then
 * releases its server pointer. Go, KeepAliveUntil and WorkUntil poll for files on a timer or in a
 * loop, so a test decides from outside when they end.
 */
#include "test_classes.h"

#include <unistd.h>

#include <QTimer>
#include <cstdio>
#include <fstream>

namespace testclasses {

using automation::ComError;
using automation::DispatchTable;

Calc::~Calc() = default;

double Calc::Scale(int16_t i) const {
  // Valid indexes are 0 to 3, one for each slot of scale_. Scale(4) throws a subscript error
  // instead of reading past the array, and setScale below keeps the same rule.
  if (i < 0 || i > 3) throw ComError(automation::kSubscriptOutOfRange, "Calc", "Subscript out of range");
  return scale_[i];
}

void Calc::setScale(int16_t i, double v) {
  if (i < 0 || i > 3) throw ComError(automation::kSubscriptOutOfRange, "Calc", "Subscript out of range");
  scale_[i] = v;
}

void Calc::Fail(int id) {
  // The error number comes from objectError(id). Id 20 gets a fixed description and any other id
  // gets "Error <id>", so Fail(7) says "Error 7".
  throw ComError(automation::objectError(id), "Nolk", id == 20 ? "Uninitialized dat." : "Error " + std::to_string(id));
}

// The id of the process that runs this object, so a test can tell which process answered; the
// client mode of the server program writes it to a file.
int32_t Calc::ProcessId() const { return static_cast<int32_t>(::getpid()); }

bool Calc::AddObjectReference(ObjectPtr caller) {
  // Replaces any earlier client. The call always answers true.
  client_ = std::move(caller);
  connected_ = true;
  return true;
}

bool Calc::DropObjectReference(ObjectPtr caller) {
  // Only the registered client may drop itself; another object gets false and connected_ is left
  // as it was. client_ is not cleared, so the pointer is still held after a drop.
  if (caller.get() != client_.get()) return false;
  connected_ = false;
  return true;
}

int32_t Calc::CallBack(int32_t n) {
  int32_t sum = 0;
  // The client is called synchronously for i = 1 to n in order. With the Client below, whose Ping
  // returns i * 10, n = 3 gives 10 + 20 + 30 = 60; n <= 0 gives 0 with no call.
  for (int32_t i = 1; i <= n; ++i) sum += automation::call(client_, "Ping", i).toLong();
  return sum;
}

void Calc::CallBackModal() {
  // The scope lives until the end of the method, so the client's Ping arrives while the modal
  // state is held.
  automation::ModalScope modal;
  automation::call(client_, "Ping", 0);
}

void Calc::Go(const std::string& tag, const std::string& reportFile) {
  // A weak pointer, so the timer's lambda does not keep this Calc alive and the report can tell
  // whether it was released.
  std::weak_ptr<Calc> self = std::static_pointer_cast<Calc>(shared_from_this());
  // A copy of the client, so Finished can still reach it after this Calc has gone.
  ObjectPtr client = client_;
  // Finished waits for the client's go-ahead (a file beside the report), so the client has
  // dropped its own references first whatever the load on the machine.
  auto timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, self, client, tag, reportFile] {
    // Every 10 ms tick returns here until the file "<reportFile>.go" exists.
    if (!std::ifstream(reportFile + ".go")) return;
    timer->stop();
    // The timer was made with new and no parent, so it deletes itself once this slot is done.
    timer->deleteLater();
    // The strong reference lasts only long enough to read connected_. If it were held across
    // Finished, the client's drop could never release this object and the report would always say
    // "alive".
    auto me = self.lock();
    bool connected = me && me->connected_;
    me.reset();
    // Finished is skipped when the object is gone or the client has already dropped itself.
    if (connected)
      automation::retryWhileBusy([&] { automation::call(client, "Finished", tag); });
    // Written after Finished has returned, so "released" means that no strong reference was left
    // once the client had dropped its own.
    std::ofstream(reportFile) << (self.expired() ? "released" : "alive");
  });
  timer->start(10);
}

// _exit ends the process at once without running destructors or exit handlers. For that reason the
// dispatch lambda for Die needs no return.
void Calc::Die() { ::_exit(0); }

// Blocks the thread for 0.5 s without pumping messages; naps counts the calls and the "Naps"
// property reads it.
void Calc::Nap() {
  ::usleep(500000);
  ++naps;
}

void Calc::KeepAliveUntil(const std::string& path) {
  // The lock is shared, so the lambda's copy keeps it alive. The lambda is mutable so that it can
  // reset that copy and let the process go once the file exists.
  auto lock = std::make_shared<automation::ServerLock>();
  auto timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, lock, path]() mutable {
    if (!std::ifstream(path)) return;
    lock.reset();
    // deleteLater also ends the ticks, because the timer is destroyed with its connection.
    timer->deleteLater();
  });
  timer->start(20);
}

void Calc::WorkUntil(const std::string& path, const std::string& done) {
  // The WorkScope is held for the whole wait, including the calls to pumpOnce.
  automation::WorkScope work;
  {
    // The file is written under a temporary name and renamed, so a reader watching done never sees
    // it empty or half written.
    const std::string tmp = done + ".tmp";
    std::ofstream(tmp) << "working";
    std::rename(tmp.c_str(), done.c_str());
  }
  // Polls every 5 ms and pumps one round of messages each time, so calls can still arrive while
  // this method works.
  while (!std::ifstream(path)) {
    automation::pumpOnce();
    ::usleep(5000);
  }
  // Overwritten in place, not renamed, once path has appeared.
  std::ofstream(done) << "done";
}

int32_t Calc::Total(ObjectPtr collection) {
  // Items are numbered from 1, so a collection with Count 3 holding 1, 2 and 3 totals 6.
  int32_t n = automation::get(collection, "Count").toLong();
  int32_t sum = 0;
  for (int32_t i = 1; i <= n; ++i) sum += automation::get(collection, "Item", i).toLong();
  return sum;
}

ObjectPtr Calc::MakeCollection(int32_t n) {
  auto c = std::make_shared<automation::Collection>();
  // Holds 1 to n, so n <= 0 gives an empty collection.
  for (int32_t i = 1; i <= n; ++i) c->Add(Variant(i));
  return c;
}

const DispatchTable& Calc::dispatch() const {
  // A function-local static, built once on first use and shared by every Calc. The get and put
  // entries pair up into properties, and put reads the assigned value from a.value(). Swap gets
  // the argument slots themselves from a.at, so a by-reference swap reaches the caller. Fail and
  // Die need no return because they never come back.
  static const DispatchTable table =
      DispatchTable::of<Calc>()
          .method("Add", [](Calc& c, Args& a) { return Variant(c.Add(a.lng(0), a.lng(1))); })
          .get("Name", [](Calc& c, Args&) { return Variant(c.Name()); })
          .put("Name", [](Calc& c, Args& a) { c.setName(a.value().toString()); return Variant(); })
          .get("Scale", [](Calc& c, Args& a) { return Variant(c.Scale(a.integer(0))); })
          .put("Scale", [](Calc& c, Args& a) { c.setScale(a.integer(0), a.value().toDouble()); return Variant(); })
          .method("Swap", [](Calc& c, Args& a) { c.Swap(a.at(0), a.at(1)); return Variant(); })
          .method("Echo", [](Calc& c, Args& a) { return c.Echo(a.at(0)); })
          .method("Fail", [](Calc& c, Args& a) -> Variant { c.Fail(a.lng(0)); })
          .get("ProcessId", [](Calc& c, Args&) { return Variant(c.ProcessId()); })
          .method("RejectNext", [](Calc& c, Args& a) { c.RejectNext(a.lng(0)); return Variant(); })
          .method("AddObjectReference", [](Calc& c, Args& a) { return Variant(c.AddObjectReference(a.object(0))); })
          .method("DropObjectReference", [](Calc& c, Args& a) { return Variant(c.DropObjectReference(a.object(0))); })
          .method("CallBack", [](Calc& c, Args& a) { return Variant(c.CallBack(a.lng(0))); })
          .method("CallBackModal", [](Calc& c, Args&) { c.CallBackModal(); return Variant(); })
          .method("Go", [](Calc& c, Args& a) { c.Go(a.str(0), a.str(1)); return Variant(); })
          .method("Die", [](Calc& c, Args&) -> Variant { c.Die(); })
          .method("KeepAliveUntil", [](Calc& c, Args& a) { c.KeepAliveUntil(a.str(0)); return Variant(); })
          .method("WorkUntil", [](Calc& c, Args& a) { c.WorkUntil(a.str(0), a.str(1)); return Variant(); })
          .method("Total", [](Calc& c, Args& a) { return Variant(c.Total(a.object(0))); })
          .method("MakeCollection", [](Calc& c, Args& a) { return Variant(c.MakeCollection(a.lng(0))); })
          .method("Nap", [](Calc& c, Args&) { c.Nap(); return Variant(); })
          .get("Naps", [](Calc& c, Args&) { return Variant(c.naps); });
  return table;
}

int32_t Client::Ping(int32_t i) {
  // The count is taken before any nested call, so pings rises even when the call to the server
  // fails.
  ++pings;
  if (callServerInPing && server) {
    try {
      // A call back into the server made while the server is still waiting on this Ping. A
      // ComError is not passed on; its number is kept in rejectedInPing, for example after the
      // server's RejectNext.
      serverAnswer = automation::call(server, "Add", i, 100).toLong();
    } catch (const ComError& e) {
      rejectedInPing = e.number();
    }
  }
  return i * 10;
}

void Client::Finished(const std::string& tag) {
  finishedTag = tag;
  // Passes itself so that Calc's pointer comparison matches the client it registered. The drop has
  // to come before server is released below.
  dropAnswer = automation::call(server, "DropObjectReference", shared_from_this()).toBool();
  server.reset();
}

const DispatchTable& Client::dispatch() const {
  // Built once, like Calc's table.
  static const DispatchTable table =
      DispatchTable::of<Client>()
          .method("Ping", [](Client& c, Args& a) { return Variant(c.Ping(a.lng(0))); })
          .method("Finished", [](Client& c, Args& a) { c.Finished(a.str(0)); return Variant(); });
  return table;
}

void registerAll() {
  // Registers only the in-process class name; the server program registers "AutomationTest.Remote"
  // itself.
  automation::registerClass("AutomationTest.Calc", [] { return std::make_shared<Calc>(); });
}

}  // namespace testclasses
