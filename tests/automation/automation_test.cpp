#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "automation.h"
#include "harness.h"
#include "test_classes.h"

extern char** environ;

namespace {

using namespace automation;
using testclasses::Calc;
using testclasses::Client;

constexpr char kLocal[] = "AutomationTest.Calc";    // in process
constexpr char kRemote[] = "AutomationTest.Remote";  // one server process per object

class Automation : public ::testing::Test {
 protected:
  void SetUp() override {
    testclasses::registerAll();
    registerServer(kRemote, "automation_test_server");
    setCallTimeout(20000);
  }
};

// True when the process has ended (gone, or a zombie waiting for its parent).
bool processEnded(int64_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Pumps calls and events until `done` holds or the time is up.
bool pumpUntil(const std::function<bool()>& done, int ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    pumpOnce();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Runs `f` and returns the number of the ComError it raised (0 when none).
int32_t errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ComError& e) {
    return e.number();
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------

TEST(Variant, ConversionsFollowTheFormsRuntime) {
  EXPECT_EQ(Variant(int16_t(7)).toLong(), 7);
  EXPECT_EQ(Variant(true).toLong(), -1);
  EXPECT_EQ(Variant(2.5).toLong(), 2);   // half to even
  EXPECT_EQ(Variant(3.5).toLong(), 4);
  EXPECT_EQ(Variant(-2.5).toInteger(), -2);
  EXPECT_EQ(Variant(" 42 ").toLong(), 42);
  EXPECT_EQ(Variant("1.5").toInteger(), 2);
  EXPECT_EQ(Variant().toLong(), 0);
  EXPECT_EQ(Variant().toString(), "");
  EXPECT_EQ(Variant(false).toString(), "False");
  EXPECT_EQ(Variant(0.1).toString(), "0.1");
  EXPECT_EQ(Variant(1e20).toString(), "1E+20");
  EXPECT_EQ(Variant(int32_t(-5)).toString(), "-5");
  EXPECT_TRUE(Variant("True").toBool());
  EXPECT_FALSE(Variant("0").toBool());
  EXPECT_EQ(errorOf([] { Variant(int32_t(40000)).toInteger(); }), kOverflow);
  EXPECT_EQ(errorOf([] { Variant(3e9).toLong(); }), kOverflow);
  EXPECT_EQ(errorOf([] { Variant("12abc").toLong(); }), kTypeMismatch);
  EXPECT_EQ(errorOf([] { Variant("").toLong(); }), kTypeMismatch);
  EXPECT_EQ(errorOf([] { Variant(int32_t(1)).toObject(); }), kTypeMismatch);
  EXPECT_EQ(Variant().toObject(), nullptr);
}

TEST(Variant, TypeNames) {
  EXPECT_EQ(Variant().typeName(), "Empty");
  EXPECT_EQ(Variant(int16_t(1)).typeName(), "Integer");
  EXPECT_EQ(Variant(int32_t(1)).typeName(), "Long");
  EXPECT_EQ(Variant(1.0).typeName(), "Double");
  EXPECT_EQ(Variant(true).typeName(), "Boolean");
  EXPECT_EQ(Variant("x").typeName(), "String");
  EXPECT_EQ(Variant(ObjectPtr()).typeName(), "Nothing");
  EXPECT_EQ(Variant(std::make_shared<Collection>()).typeName(), "Collection");
  EXPECT_EQ(Variant(std::vector<int16_t>{1, 2}).typeName(), "Integer()");
}

// The same conversation, early bound and late bound, in process and in a server process.
TEST_F(Automation, LateAndEarlyBindingGiveTheSameResults) {
  struct Results {
    std::vector<Variant> values;
  };
  auto early = [] {
    auto c = std::make_shared<Calc>();
    Results r;
    r.values.push_back(Variant(c->Add(2, 3)));
    c->setName("first");
    r.values.push_back(Variant(c->Name()));
    c->setScale(2, 1.5);
    r.values.push_back(Variant(c->Scale(2)));
    r.values.push_back(Variant(c->Scale(1)));
    Variant a(int32_t(1)), b("two");
    c->Swap(a, b);
    r.values.push_back(a);
    r.values.push_back(b);
    r.values.push_back(c->Echo(Variant(std::vector<int16_t>{3, -4})));
    r.values.push_back(c->Echo(Variant(int16_t(-7))));
    r.values.push_back(c->Echo(Variant(true)));
    r.values.push_back(c->Echo(Variant()));
    r.values.push_back(c->Echo(Variant(ObjectPtr())));
    r.values.push_back(c->Echo(Variant(-0.125)));
    r.values.push_back(c->Echo(Variant(std::string("caf\xe9\0x", 6))));  // bytes, not UTF-8
    return r;
  };
  auto late = [](const ObjectPtr& o) {
    Results r;
    r.values.push_back(call(o, "add", 2, 3));  // names ignore case
    put(o, "NAME", "first");
    r.values.push_back(get(o, "Name"));
    put(o, "Scale", int16_t(2), 1.5);  // a property with an argument: index, then value
    r.values.push_back(get(o, "Scale", int16_t(2)));
    r.values.push_back(get(o, "Scale", int16_t(1)));
    std::vector<Variant> args{Variant(int32_t(1)), Variant("two")};
    o->invoke("Swap", CallKind::Method, args);  // by reference: the caller sees the swap
    r.values.push_back(args[0]);
    r.values.push_back(args[1]);
    r.values.push_back(call(o, "Echo", std::vector<int16_t>{3, -4}));
    r.values.push_back(call(o, "Echo", int16_t(-7)));
    r.values.push_back(call(o, "Echo", true));
    r.values.push_back(call(o, "Echo", Variant()));
    r.values.push_back(call(o, "Echo", ObjectPtr()));
    r.values.push_back(call(o, "Echo", -0.125));
    r.values.push_back(call(o, "Echo", std::string("caf\xe9\0x", 6)));
    return r;
  };
  Results expected = early();
  ASSERT_EQ(expected.values[0].toLong(), 5);
  ASSERT_EQ(expected.values[4].toString(), "two");
  for (const char* progId : {kLocal, kRemote}) {
    SCOPED_TRACE(progId);
    ObjectPtr o = createObject(progId);
    EXPECT_EQ(isRemote(o), progId == std::string(kRemote));
    Results got = late(o);
    ASSERT_EQ(got.values.size(), expected.values.size());
    for (std::size_t i = 0; i < got.values.size(); ++i) {
      EXPECT_EQ(got.values[i].typeName(), expected.values[i].typeName()) << "value " << i;
      EXPECT_TRUE(got.values[i] == expected.values[i]) << "value " << i << ": " << got.values[i].typeName();
    }
  }
}

TEST_F(Automation, UnknownMemberIsMemberNotFound) {
  for (const char* progId : {kLocal, kRemote}) {
    SCOPED_TRACE(progId);
    ObjectPtr o = createObject(progId);
    EXPECT_EQ(errorOf([&] { call(o, "NoSuchMember"); }), hresult(0x80020003));
    EXPECT_EQ(errorOf([&] { put(o, "ProcessId", 5); }), hresult(0x80020003));  // read-only
    EXPECT_EQ(errorOf([&] { call(o, "Add", 1); }), kParamNotOptional);
    EXPECT_EQ(call(o, "Add", 1, 2).toLong(), 3);  // the object still serves after errors
  }
  EXPECT_EQ(errorOf([] { call(nullptr, "Add", 1, 2); }), kObjectNotSet);
}

TEST_F(Automation, NumberedErrorsCarryNumberSourceAndText) {
  for (const char* progId : {kLocal, kRemote}) {
    SCOPED_TRACE(progId);
    ObjectPtr o = createObject(progId);
    try {
      call(o, "Fail", 20);
      ADD_FAILURE() << "no error";
    } catch (const ComError& e) {
      EXPECT_EQ(e.number(), hresult(0x80040014));
      EXPECT_EQ(e.source(), "Nolk");
      EXPECT_EQ(e.description(), "Uninitialized dat.");
    }
    EXPECT_EQ(errorOf([&] { call(o, "Fail", 37); }), hresult(0x80040025));
  }
  EXPECT_EQ(objectError(37), hresult(0x80040025));
}

TEST_F(Automation, CreationByProgId) {
  EXPECT_EQ(createObject("automationtest.CALC")->className(), "Calc");
  EXPECT_EQ(errorOf([] { createObject("No.SuchClass"); }), kClassNotRegistered);
  registerServer("AutomationTest.Missing", "no_such_server_program");
  EXPECT_EQ(errorOf([] { createObject("AutomationTest.Missing"); }), kServerExecFailure);
  // A program that is not a server ends without answering.
  registerServer("AutomationTest.NotAServer", "/bin/true");
  EXPECT_EQ(errorOf([] { createObject("AutomationTest.NotAServer"); }), kServerExecFailure);
}

// A request that must not hold up its caller: a call to a process busy with a long step returns
// after its own time, the step still gets it, and its late reply is not taken for another call's.
TEST_F(Automation, ACallWithinATimeReturnsInTimeAndIsStillServed) {
  ObjectPtr server = createObject(kRemote);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(errorOf([&] { callWithin(100, server, "Nap"); }), kCallTimeout);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_LT(waited, std::chrono::milliseconds(400));
  // The next calls wait as long as the process needs, and get their own replies.
  EXPECT_EQ(get(server, "Naps").toLong(), 1);
  EXPECT_EQ(call(server, "Add", 2, 3).toLong(), 5);
  // An object of this process answers at once, and the time does not carry over to later calls.
  ObjectPtr local = createObject(kLocal);
  EXPECT_EQ(callWithin(100, local, "Naps").toLong(), 0);
  call(server, "Nap");
  EXPECT_EQ(get(server, "Naps").toLong(), 2);
}

TEST_F(Automation, EachRemoteObjectGetsItsOwnProcess) {
  ObjectPtr a = createObject(kRemote);
  ObjectPtr b = createObject(kRemote);
  int32_t pa = get(a, "ProcessId").toLong();
  int32_t pb = get(b, "ProcessId").toLong();
  EXPECT_NE(pa, pb);
  EXPECT_NE(pa, getpid());
  EXPECT_EQ(pa, serverProcessId(a));
  put(a, "Name", "a");
  put(b, "Name", "b");
  EXPECT_EQ(get(a, "Name").toString(), "a");
  EXPECT_EQ(get(b, "Name").toString(), "b");

  a.reset();  // the last release ends that server; the other one goes on
  EXPECT_TRUE(pumpUntil([&] { return processEnded(pa); }));
  EXPECT_FALSE(processEnded(pb));
  EXPECT_EQ(call(b, "Add", 40, 2).toLong(), 42);
}

TEST_F(Automation, AServerLockKeepsTheProcessAfterTheRelease) {
  harness::TempDir dir;
  std::string go = dir.file("go");
  ObjectPtr server = createObject(kRemote);
  int64_t pid = serverProcessId(server);
  call(server, "KeepAliveUntil", go);
  server.reset();
  EXPECT_FALSE(pumpUntil([&] { return processEnded(pid); }, 300));
  harness::writeFile(go, "");
  EXPECT_TRUE(pumpUntil([&] { return processEnded(pid); }));
}

TEST_F(Automation, CallbacksAreServedWhileTheCallerWaits) {
  ObjectPtr server = createObject(kRemote);
  auto client = std::make_shared<Client>();
  client->server = server;
  ASSERT_TRUE(call(server, "AddObjectReference", client).toBool());
  EXPECT_EQ(call(server, "CallBack", 3).toLong(), 10 + 20 + 30);
  EXPECT_EQ(client->pings, 3);

  // The callback calls the server again while the server waits for the callback's answer.
  client->callServerInPing = true;
  EXPECT_EQ(call(server, "CallBack", 2).toLong(), 10 + 20);
  EXPECT_EQ(client->serverAnswer, 2 + 100);
  EXPECT_EQ(client->rejectedInPing, 0);

  // The server sees the client's own object again, not a stranger.
  EXPECT_FALSE(call(server, "DropObjectReference", std::make_shared<Client>()).toBool());
  EXPECT_TRUE(call(server, "DropObjectReference", client).toBool());
  client->server.reset();
}

TEST_F(Automation, ReleaseInsideFinishedIsServedAndEndsTheServer) {
  harness::TempDir dir;
  std::string report = dir.file("report");
  ObjectPtr server = createObject(kRemote);
  int64_t pid = serverProcessId(server);
  auto client = std::make_shared<Client>();
  client->server = server;
  ASSERT_TRUE(call(server, "AddObjectReference", client).toBool());
  call(server, "Go", "Tab7", report);  // returns at once; Finished comes from the server's loop
  server.reset();                      // the client now holds the server only through `client`
  harness::writeFile(report + ".go", "");
  ASSERT_TRUE(pumpUntil([&] { return !client->finishedTag.empty(); }));
  EXPECT_EQ(client->finishedTag, "Tab7");
  EXPECT_TRUE(client->dropAnswer);
  EXPECT_EQ(client->server, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return processEnded(pid); }));
  // The server's object was gone before its Finished call returned.
  EXPECT_EQ(harness::readFile(report), "released");
}

TEST_F(Automation, ASideInAModalStateAnswersBusy) {
  ObjectPtr server = createObject(kRemote);
  auto client = std::make_shared<Client>();
  client->server = server;
  client->callServerInPing = true;
  ASSERT_TRUE(call(server, "AddObjectReference", client).toBool());
  call(server, "CallBackModal");
  EXPECT_EQ(client->pings, 1);
  EXPECT_EQ(client->rejectedInPing, kCallRejected);
  {
    ModalScope modal;
    EXPECT_TRUE(busy());
  }
  EXPECT_FALSE(busy());
  client->server.reset();
}

TEST(Busy, RetryRepeatsTenTimesThenGivesUpWithAMessage) {
  harness::ScriptedSink sink;
  int tries = 0;
  EXPECT_FALSE(retryWhileBusy([&] {
    ++tries;
    throw ComError(kCallRejected);
  }));
  EXPECT_EQ(tries, 11);
  ASSERT_EQ(sink.prompts.size(), 1u);
  EXPECT_EQ(sink.prompts[0].text, "Unable to release server reference.  Retry later.");
  EXPECT_EQ(sink.prompts[0].caption, std::optional<std::string>("Remote Server Disconnect Error"));
  EXPECT_EQ(sink.prompts[0].icon, prompt::Icon::Warning);
  EXPECT_EQ(sink.prompts[0].buttons, prompt::Buttons::OK);

  tries = 0;
  EXPECT_TRUE(retryWhileBusy([&] {
    if (++tries <= 3) throw ComError(kCallRejected);
  }));
  EXPECT_EQ(tries, 4);

  tries = 0;  // any other error ends the call at once
  EXPECT_EQ(errorOf([&] { retryWhileBusy([&] { ++tries; throw ComError(kDisconnected); }); }), kDisconnected);
  EXPECT_EQ(tries, 1);
  EXPECT_EQ(sink.prompts.size(), 1u);
}

TEST(Busy, RandomWaitsFollowTheRuntimeSequence) {
  // The forms runtime's generator, never seeded.
  EXPECT_NEAR(rnd(), 0.7055475, 1e-6);
  EXPECT_NEAR(rnd(), 0.5334240, 1e-6);
  EXPECT_NEAR(rnd(), 0.5795186, 1e-6);
}

TEST_F(Automation, RetryAcrossProcesses) {
  harness::ScriptedSink sink;
  ObjectPtr server = createObject(kRemote);
  int32_t sum = 0;
  // Ten rejections: the tenth repeat gets through.
  call(server, "RejectNext", 10);
  EXPECT_TRUE(retryWhileBusy([&] { sum = call(server, "Add", 1, 2).toLong(); }));
  EXPECT_EQ(sum, 3);
  EXPECT_TRUE(sink.prompts.empty());
  // Eleven: every try is rejected, the caller gives up, and the server has no rejection left.
  call(server, "RejectNext", 11);
  EXPECT_FALSE(retryWhileBusy([&] { sum = call(server, "Add", 2, 2).toLong(); }));
  EXPECT_EQ(sink.prompts.size(), 1u);
  EXPECT_EQ(call(server, "Add", 3, 3).toLong(), 6);
}

TEST_F(Automation, AServerThatEndsDisconnectsItsClient) {
  ObjectPtr server = createObject(kRemote);
  auto client = std::make_shared<Client>();
  ASSERT_TRUE(call(server, "AddObjectReference", client).toBool());
  EXPECT_EQ(errorOf([&] { call(server, "Die"); }), kDisconnected);
  EXPECT_EQ(errorOf([&] { call(server, "Add", 1, 1); }), kDisconnected);
  EXPECT_TRUE(client->disconnected);  // the callback object is told
}

TEST_F(Automation, KillingTheClientEndsTheServer) {
  harness::TempDir dir;
  std::string pidFile = dir.file("server.pid");
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/automation_test_server";
  std::vector<char*> argv{exe.data(), const_cast<char*>("--client"), pidFile.data(), nullptr};
  pid_t clientPid = 0;
  ASSERT_EQ(posix_spawn(&clientPid, exe.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  bool started = pumpUntil([&] { return std::filesystem::exists(pidFile); });
  if (!started) {
    ::kill(clientPid, SIGKILL);
    ::waitpid(clientPid, nullptr, 0);
    FAIL() << "the client did not start its server";
  }
  int64_t serverPid = std::stoll(harness::readFile(pidFile));
  EXPECT_FALSE(processEnded(serverPid));
  ::kill(clientPid, SIGKILL);
  ::waitpid(clientPid, nullptr, 0);
  bool ended = pumpUntil([&] { return processEnded(serverPid); });
  if (!ended) ::kill(static_cast<pid_t>(serverPid), SIGKILL);
  EXPECT_TRUE(ended);
}

TEST_F(Automation, AServerAtWorkWhenItsClientIsKilledFinishesTheWorkThenEnds) {
  harness::TempDir dir;
  const std::string pidFile = dir.file("server.pid"), go = dir.file("go"), done = dir.file("done");
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/automation_test_server";
  std::vector<char*> argv{exe.data(), const_cast<char*>("--worker"), const_cast<char*>(pidFile.c_str()),
                          const_cast<char*>(go.c_str()), const_cast<char*>(done.c_str()), nullptr};
  pid_t clientPid = 0;
  ASSERT_EQ(posix_spawn(&clientPid, exe.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  // The client is killed once the server is at work.
  const bool started = pumpUntil([&] { return std::filesystem::exists(pidFile) && std::filesystem::exists(done); });
  ::kill(clientPid, SIGKILL);
  ::waitpid(clientPid, nullptr, 0);
  ASSERT_TRUE(started);
  const int64_t serverPid = std::stoll(harness::readFile(pidFile));
  // Past the second a lost client gives a server: the work goes on.
  pumpUntil([] { return false; }, 1500);
  EXPECT_FALSE(processEnded(serverPid));
  harness::writeFile(go, "");
  EXPECT_TRUE(pumpUntil([&] { return harness::readFile(done) == "done"; }));
  const bool ended = pumpUntil([&] { return processEnded(serverPid); });
  if (!ended) ::kill(static_cast<pid_t>(serverPid), SIGKILL);
  EXPECT_TRUE(ended);
}

TEST_F(Automation, CollectionsAreNumberedFromOne) {
  auto c = std::make_shared<Collection>();
  c->Add(Variant("a"));
  c->Add(Variant("b"));
  c->Add(Variant("c"));
  c->Remove(2);
  EXPECT_EQ(c->Count(), 2);
  EXPECT_EQ(c->Item(2).toString(), "c");
  EXPECT_EQ(get(c, "Item", 1).toString(), "a");
  EXPECT_EQ(get(c, "count").toLong(), 2);
  EXPECT_EQ(errorOf([&] { c->Item(0); }), kSubscriptOutOfRange);
  EXPECT_EQ(errorOf([&] { get(c, "Item", 3); }), kSubscriptOutOfRange);
  EXPECT_EQ(errorOf([&] { call(c, "Remove", 3); }), kSubscriptOutOfRange);

  // Collections cross the process boundary as objects, in both directions.
  ObjectPtr server = createObject(kRemote);
  auto numbers = std::make_shared<Collection>();
  for (int32_t i : {4, 5, 6}) numbers->Add(Variant(i));
  EXPECT_EQ(call(server, "Total", numbers).toLong(), 15);
  ObjectPtr made = call(server, "MakeCollection", 4).toObject();
  ASSERT_TRUE(isRemote(made));
  EXPECT_EQ(made->className(), "Collection");
  EXPECT_EQ(get(made, "Count").toLong(), 4);
  EXPECT_EQ(get(made, "Item", 4).toLong(), 4);
  EXPECT_EQ(errorOf([&] { get(made, "Item", 5); }), kSubscriptOutOfRange);
  // A server's collection handed back to it is its own object again.
  EXPECT_EQ(call(server, "Total", made).toLong(), 1 + 2 + 3 + 4);
}

TEST(Usages, MapToHandlesOfTheirKindAndStaleOnesToNull) {
  int set = 0, dat = 0, other = 0;
  Usage s = registerUsage(HandleKind::Set, &set);
  Usage d = registerUsage(HandleKind::Dat, &dat);
  EXPECT_GT(s, 0);
  EXPECT_GT(d, s);
  EXPECT_EQ(handleOf<int>(s, HandleKind::Set), &set);
  EXPECT_EQ(handleOf<int>(d, HandleKind::Dat), &dat);
  EXPECT_EQ(handleOf(d, HandleKind::Set), nullptr);    // wrong kind
  EXPECT_EQ(handleOf(0, HandleKind::Set), nullptr);    // not open
  EXPECT_EQ(handleOf(d + 100, HandleKind::Dat), nullptr);  // unknown
  EXPECT_EQ(handleOf(-1, HandleKind::Dat), nullptr);
  EXPECT_EQ(registerUsage(HandleKind::Field, nullptr), 0);

  unregisterUsage(d);
  EXPECT_EQ(handleOf(d, HandleKind::Dat), nullptr);  // stale
  EXPECT_EQ(handleOf<int>(s, HandleKind::Set), &set);
  // Even the same handle opened again gets a new number, so the stale one stays null.
  Usage again = registerUsage(HandleKind::Dat, &dat);
  Usage third = registerUsage(HandleKind::Document, &other);
  EXPECT_NE(again, d);
  EXPECT_GT(again, d);
  EXPECT_GT(third, again);
  EXPECT_EQ(handleOf(d, HandleKind::Dat), nullptr);
  EXPECT_EQ(handleOf<int>(again, HandleKind::Dat), &dat);
  unregisterUsage(12345);  // ignored
}

}  // namespace

// A loop's pump is due at its first record whatever the clock reads, then only when the clock is
// read (every 64th call) and the period has passed since the last due call.
static std::chrono::steady_clock::time_point fakeNow;
static std::chrono::steady_clock::time_point readFakeClock() { return fakeNow; }

TEST(PumpPace, DueFirstThenAtMostOncePerPeriod) {
  using namespace std::chrono;
  // A clock just after the machine booted and one far from it: the first call is due in both.
  for (const auto start : {steady_clock::time_point{}, steady_clock::time_point{} + hours(24 * 400)}) {
    SCOPED_TRACE(duration_cast<hours>(start.time_since_epoch()).count());
    fakeNow = start;
    automation::PumpPace hourly(hours(1), &readFakeClock);
    EXPECT_TRUE(hourly.due());
    std::vector<int> dueCalls;
    for (int k = 2; k <= 1000; ++k) {
      if (k == 300) fakeNow += minutes(59);  // not yet a period since the first
      if (k == 600) fakeNow += minutes(1);   // now exactly a period: due at the next clock read
      if (hourly.due()) dueCalls.push_back(k);
    }
    EXPECT_EQ(dueCalls, std::vector<int>({641}));
  }

  automation::PumpPace always(microseconds(0));
  std::vector<int> dueCalls;
  for (int k = 1; k <= 200; ++k)
    if (always.due()) dueCalls.push_back(k);
  EXPECT_EQ(dueCalls, std::vector<int>({1, 65, 129, 193}));
}
