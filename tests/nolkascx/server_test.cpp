// The server's Export class against a client object in the same process: registering and
// dropping the client, the callbacks by name with the tag first, a busy client, the drop inside
// Finished, and a Go that fails.
#include <gtest/gtest.h>

#include "harness.h"
#include "server.h"

namespace {

using automation::ComError;
using automation::Variant;
using nolkascx::ExportServer;

// A client's callback object: records each call as "Member(arg,arg)", and rejects the next
// `busy` calls as busy; `onFinished` runs inside Finished.
class Client : public automation::Object {
 public:
  std::vector<std::string> calls;
  int busy = 0, rejected = 0;
  std::function<void()> onFinished;

  Variant invoke(std::string_view member, automation::CallKind, std::vector<Variant>& args) override {
    if (busy > 0) {
      --busy;
      ++rejected;
      throw ComError(automation::kCallRejected);
    }
    std::string text = std::string(member) + "(";
    for (size_t k = 0; k < args.size(); ++k) text += (k ? "," : "") + args[k].toString();
    calls.push_back(text + ")");
    if (member == "Finished" && onFinished) onFinished();
    return {};
  }
};

class Server : public ::testing::Test {
 protected:
  harness::ScriptedSink sink;
  std::shared_ptr<ExportServer> server = std::make_shared<ExportServer>();
  std::shared_ptr<Client> client = std::make_shared<Client>();
};

TEST_F(Server, CallbacksGoToTheRegisteredClientByNameWithTheTagFirst) {
  automation::ObjectPtr s = server;
  EXPECT_TRUE(automation::call(s, "AddObjectReference", automation::ObjectPtr(client)).toBool());
  automation::call(s, "Create", std::string("T7"), std::string("/sets/demo.set"), std::string("PERSON"));
  EXPECT_EQ(server->SetPath(), "/sets/demo.set");
  EXPECT_EQ(server->DatName(), "PERSON");
  server->SendExportName("/out/x.sas");
  server->SendExportSubProcess(" (values)");
  server->SendExportProgress(20480, 100);
  server->ShutDownClient();
  EXPECT_EQ(client->calls, std::vector<std::string>({"ExportName(T7,/out/x.sas)", "ExportSubProcess(T7, (values))",
                                                     "ExportProgress(T7,20480,100)", "Finished(T7,1)"}));
  // Another object cannot drop the client; the client itself can, twice; then nothing is sent.
  auto other = std::make_shared<Client>();
  EXPECT_FALSE(server->DropObjectReference(other));
  EXPECT_TRUE(server->DropObjectReference(client));
  EXPECT_TRUE(automation::call(s, "DropObjectReference", automation::ObjectPtr(client)).toBool());
  server->SendExportName("/out/x.sps");
  EXPECT_EQ(client->calls.size(), 4u);
  // A second registration replaces the first.
  EXPECT_TRUE(server->AddObjectReference(client));
  EXPECT_TRUE(server->AddObjectReference(other));
  EXPECT_FALSE(server->DropObjectReference(client));
  server->ShutDownClient();
  EXPECT_EQ(other->calls, std::vector<std::string>({"Finished(T7,1)"}));
}

// Finished says how the run ended (stopped until a run says otherwise), and waits for as long as
// the client is busy: a window that never heard it would think its server had died.
TEST_F(Server, FinishedTellsTheEndingAndWaitsForABusyClient) {
  server->Create("T", "", "");
  server->AddObjectReference(client);
  struct Case {
    int32_t ending;  // -1: none set
    int busy;
    const char* call;
  } cases[] = {{-1, 0, "Finished(T,1)"},
               {automation::kRunDone, 0, "Finished(T,0)"},
               {automation::kRunFailed, 25, "Finished(T,2)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    client->calls.clear();
    client->busy = c.busy;
    sink.clear();
    if (c.ending >= 0) server->setRunEnding(c.ending);
    server->ShutDownClient();
    EXPECT_EQ(client->calls, std::vector<std::string>({c.call}));
    EXPECT_TRUE(sink.prompts.empty());
  }
}

TEST_F(Server, ABusyClientGetsTheCallAfterAtMostTenRepeats) {
  server->Create("T", "", "");
  server->AddObjectReference(client);
  for (int busy : {0, 3, 10, 11}) {
    SCOPED_TRACE(busy);
    client->calls.clear();
    client->busy = busy;
    client->rejected = 0;
    sink.clear();
    server->SendExportProgress(10, 5);
    EXPECT_EQ(client->rejected, busy);
    EXPECT_EQ(client->calls.size(), busy <= 10 ? 1u : 0u);
    if (busy > 10) {
      ASSERT_EQ(sink.prompts.size(), 1u);
      EXPECT_EQ(sink.lastText(), "Unable to release server reference.  Retry later.");
      EXPECT_EQ(sink.prompts[0].caption.value_or(""), "Remote Server Disconnect Error");
      client->busy = 0;
    } else {
      EXPECT_TRUE(sink.prompts.empty());
    }
  }
  EXPECT_TRUE(server->ClientConnected());  // a dropped callback leaves the client registered
}

TEST_F(Server, TheClientDropsInsideFinishedSoASecondFinishedSendsNothing) {
  server->AddObjectReference(client);
  client->onFinished = [&] { EXPECT_TRUE(server->DropObjectReference(client)); };
  server->ShutDownClient();
  server->ShutDownClient();  // the frame's close request after the run's ending
  EXPECT_EQ(client->calls, std::vector<std::string>({"Finished(,1)"}));
  EXPECT_FALSE(server->ClientConnected());
}

TEST_F(Server, GoLoadsTheFrameAndAFailureEndsTheProcessAfterTerminating) {
  int loads = 0, ends = 0, stops = 0;
  server->loadFrame = [&](ExportServer& s) {
    ++loads;
    if (s.DatName() == "NOPE") throw ComError(automation::kFail, "Exp", "Unable to open NOPE.");
  };
  server->endProcess = [&] { ++ends; };
  server->stopIt = [&] { ++stops; };
  automation::ObjectPtr s = server;
  server->Create("T", "/x.set", "PERSON");
  automation::call(s, "Go");
  automation::call(s, "Endit");
  EXPECT_EQ(std::vector<int>({loads, ends, stops}), std::vector<int>({1, 0, 1}));
  server->Create("T", "/x.set", "NOPE");
  EXPECT_THROW(automation::call(s, "Go"), ComError);
  EXPECT_EQ(sink.lastText(), "terminating");
  EXPECT_EQ(ends, 1);
}

}  // namespace
