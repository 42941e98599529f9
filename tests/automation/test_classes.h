// Small classes that the automation tests create in process and in a server process.
#pragma once

#include <string>

#include "automation.h"

namespace testclasses {

using automation::Args;
using automation::ObjectPtr;
using automation::Variant;

// A calculator with the shapes of member that the product's classes have: methods, properties,
// properties with an argument, arguments by reference, numbered errors, and a client that it calls
// back (registered with AddObjectReference, as a table window hands itself to its server).
class Calc : public automation::Object {
 public:
  ~Calc() override;
  int32_t Add(int32_t a, int32_t b) { return a + b; }
  std::string Name() const { return name_; }
  void setName(const std::string& n) { name_ = n; }
  double Scale(int16_t i) const;           // a property with an argument
  void setScale(int16_t i, double v);
  void Swap(Variant& a, Variant& b) { std::swap(a, b); }  // both by reference
  Variant Echo(const Variant& v) { return v; }
  [[noreturn]] void Fail(int id);          // raises 0x80040000 + id, source "Nolk"
  int32_t ProcessId() const;
  void RejectNext(int n) { automation::rejectNextCalls(n); }
  bool AddObjectReference(ObjectPtr caller);
  bool DropObjectReference(ObjectPtr caller);
  // Calls the client's Ping(i) for i = 1..n and returns the sum of what it answered.
  int32_t CallBack(int32_t n);
  // Calls the client's Ping(0) from inside a modal state.
  void CallBackModal();
  // Sends Finished(tag) to the client from the event loop, after Go has returned; writes to
  // `reportFile` whether this object had been released when Finished returned.
  void Go(const std::string& tag, const std::string& reportFile);
  [[noreturn]] void Die();
  // Keeps this server process alive (a ServerLock) until the file `path` exists.
  void KeepAliveUntil(const std::string& path);
  // Works (a WorkScope, letting messages run) until the file `path` exists; the file `done` says
  // "working" meanwhile and "done" at the end.
  void WorkUntil(const std::string& path, const std::string& done);
  int32_t Total(ObjectPtr collection);  // sums Item(1..Count) of a collection
  // Busy for half a second without letting messages run (a long step of work); Naps counts them.
  void Nap();
  int32_t naps = 0;
  ObjectPtr MakeCollection(int32_t n);  // a collection holding 1..n

  std::string className() const override { return "Calc"; }

 protected:
  const automation::DispatchTable& dispatch() const override;

 private:
  std::string name_;
  double scale_[4] = {0, 0, 0, 0};
  ObjectPtr client_;
  bool connected_ = false;
};

// The client side of the callbacks.
class Client : public automation::Object {
 public:
  int32_t Ping(int32_t i);
  void Finished(const std::string& tag);
  std::string className() const override { return "Client"; }
  void peerDisconnected() override { disconnected = true; }

  int pings = 0;
  std::string finishedTag;
  ObjectPtr server;          // released inside Finished
  bool dropAnswer = false;   // what DropObjectReference answered inside Finished
  bool callServerInPing = false;
  int32_t serverAnswer = 0;  // Add(i, 100) asked of the server inside Ping
  bool disconnected = false;
  int32_t rejectedInPing = 0;  // the error number of a call to the server made inside Ping

 protected:
  const automation::DispatchTable& dispatch() const override;
};

void registerAll();  // "AutomationTest.Calc" in this process

}  // namespace testclasses
