// The table server as its clients see it: a test client creates nolktab processes, registers its
// callback object and receives the cells, one call each or in blocks; busy answers, lost cells,
// two clients at once, failures of the request, stopping, how each run ends, and the end of the
// process.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QScreen>

#include "../tabctl/fixture.h"
#include "Server.h"
#include "automation.h"
#include "forms_harness.h"
#include "harness.h"
#include "server_process.h"
#include "tabcells.h"

namespace {

using automation::ObjectPtr;
using automation::Variant;
using harness::exitStatus;
using harness::waitFor;

// The client's callback object: every call recorded as text; Finished drops the registration and
// the server, as the table window does, and keeps the ending and lost cells it was told. A client
// that takes blocks records their cells the same way.
class Client : public automation::Object {
 public:
  std::vector<std::string> cells;
  std::vector<std::string> tags;
  int finished = 0;
  int32_t ending = -1, lost = -1;
  bool dropAnswer = false;
  ObjectPtr server;
  std::function<void(const std::string&)> during;
  std::string failCell;  // a cell whose call fails (not busy)

  void record(const std::string& tag, const std::string& cell) {
    if (cell == failCell) throw automation::ComError(automation::kFail, "Client", "cannot write " + cell);
    tags.push_back(tag);
    cells.push_back(cell);
    if (during) during(cell);
  }
  static std::string number(const std::string& row, const std::string& col, const std::string& value,
                            const std::string& format, int32_t todo, int32_t done) {
    return "N " + row + " " + col + " " + value + " " + format + " " + std::to_string(todo) + "/" +
           std::to_string(done);
  }

 protected:
  const automation::DispatchTable& dispatch() const override {
    using automation::Args;
    static const automation::DispatchTable table =
        automation::DispatchTable::of<Client>()
            .method("InText",
                    [](Client& c, Args& a) {
                      c.record(a.str(0), "T " + std::to_string(a.lng(1)) + " " + std::to_string(a.lng(2)) +
                                             " " + a.str(3) + " " + a.str(4));
                      return Variant();
                    })
            .method("InNumber",
                    [](Client& c, Args& a) {
                      c.record(a.str(0), number(std::to_string(a.lng(1)), std::to_string(a.lng(2)), a.str(3),
                                                a.str(4), a.lng(5), a.lng(6)));
                      return Variant();
                    })
            .method("DeleteCell",
                    [](Client& c, Args& a) {
                      c.record(a.str(0), "D " + std::to_string(a.lng(1)) + " " + std::to_string(a.lng(2)));
                      return Variant();
                    })
            .method("Finished", [](Client& c, Args& a) {
              ++c.finished;
              c.tags.push_back(a.str(0));
              c.ending = a.lng(1);
              c.lost = a.lng(2);
              if (c.server) {
                c.dropAnswer =
                    automation::call(c.server, "DropObjectReference", c.shared_from_this()).toBool();
                c.server.reset();
              }
              return Variant();
            });
    return table;
  }
};

// A client that also takes blocks of cells; it counts the calls that brought cells.
class BlockClient : public Client {
 public:
  int cellCalls = 0;
  int blockCalls = 0;

  automation::Variant invoke(std::string_view member, automation::CallKind kind,
                             std::vector<automation::Variant>& args) override {
    if (member == "InText" || member == "InNumber" || member == "DeleteCell") ++cellCalls;
    if (member != "InCells") return Client::invoke(member, kind, args);
    ++blockCalls;
    const std::string tag = args.at(0).toString(), block = args.at(1).toString();
    tabctl::CellReader reader(block);
    tabctl::PackedCell cell;
    std::vector<std::string> got;
    while (reader.next(cell)) {
      const std::string row = std::to_string(cell.row), col = std::to_string(cell.col);
      if (cell.kind == 'N') {
        Variant value(cell.number);  // written as the single-cell call writes it
        got.push_back(number(row, col, value.toString(), std::string(cell.text), cell.todo, cell.done));
      } else if (cell.kind == 'T') {
        got.push_back("T " + row + " " + col + " " + std::string(cell.text) + " " + std::string(cell.align));
      } else {
        got.push_back("D " + row + " " + col);
      }
    }
    EXPECT_FALSE(reader.damaged());
    // A block holding the failing cell fails whole: none of its cells is written.
    if (std::find(got.begin(), got.end(), failCell) != got.end())
      throw automation::ComError(automation::kFail, "Client", "cannot write " + failCell);
    for (const std::string& g : got) record(tag, g);
    return {};
  }
};

// Sends the child's standard error to a file while it starts.
class ServerOutput {
 public:
  explicit ServerOutput(const std::string& path) : path_(path) {}
  ObjectPtr start() { return harness::createServer("NolkTableServer.Table", path_); }
  int count(const std::string& text) const {
    std::string all = harness::readFile(path_);
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  std::string text() const { return harness::readFile(path_); }

 private:
  std::string path_;
};

class NolkTab : public ::testing::Test {
 protected:
  void SetUp() override {
    harness::qtApp();
    harness::writeFile(fixture.dir.file("script"), "");
    setenv("NOLK_PROMPT_SCRIPT", fixture.dir.file("script").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("NOLK_TEST_TABLE_START_MS", "0", 1);  // no second's wait before each build
  }
  void TearDown() override { unsetenv("NOLK_TEST_TABLE_START_MS"); }

  struct Conversation {
    std::shared_ptr<Client> client = std::make_shared<Client>();
    ObjectPtr server;
    int64_t pid = 0;
    std::unique_ptr<ServerOutput> output;
  };

  Conversation open(const std::string& name, std::shared_ptr<Client> client = std::make_shared<Client>()) {
    Conversation c;
    c.client = std::move(client);
    c.output = std::make_unique<ServerOutput>(fixture.dir.file(name + ".err"));
    c.server = c.output->start();
    c.pid = automation::serverProcessId(c.server);
    c.client->server = c.server;
    return c;
  }

  void create(Conversation& c, const std::string& tag, const std::string& setPath, const std::string& dat,
              const std::string& expression, const std::string& selection = "") {
    automation::call(c.server, "Create", tag, setPath, dat, expression, "", 1, 1, selection, "",
                     "#,##0", "##0.0", "##0.0", "", "", "", "", "", "");
  }

  tabfix::Bound fixture;  // the small set (its own control is not used)
};

// E1's cells as the client receives them.
std::vector<std::string> e1Cells() {
  return {"T 2 3 Total r", "T 2 4 AGE l", "T 3 4 1 r", "T 3 5 2 r", "T 3 6 3 r", "T 4 1 Total l",
          "N 4 3 20 #,##0 12/1", "N 4 4 7 #,##0 12/2", "N 4 5 9 #,##0 12/3", "N 4 6 4 #,##0 12/4",
          "T 5 1 SEX l", "T 5 2 1 l", "N 5 3 9 #,##0 12/5", "N 5 4 3 #,##0 12/6",
          "N 5 5 4 #,##0 12/7", "N 5 6 2 #,##0 12/8", "T 6 2 2 l", "N 6 3 11 #,##0 12/9",
          "N 6 4 4 #,##0 12/10", "N 6 5 5 #,##0 12/11", "N 6 6 2 #,##0 12/12"};
}

TEST_F(NolkTab, AClientReceivesItsTableDropsItsReferenceInFinishedAndTheServerEnds) {
  Conversation c = open("full");
  auto stranger = std::make_shared<Client>();
  ASSERT_TRUE(automation::call(c.server, "AddObjectReference", c.client).toBool());
  EXPECT_FALSE(automation::call(c.server, "DropObjectReference", stranger).toBool());
  create(c, "T1", fixture.setPath, "PERSONS", "#+SEX,#+AGE");
  automation::call(c.server, "Go");
  c.server.reset();  // the client keeps it only in its callback object
  ASSERT_TRUE(waitFor([&] { return c.client->finished > 0; }));
  EXPECT_EQ(c.client->cells, e1Cells());
  EXPECT_EQ(c.client->finished, 1);
  EXPECT_EQ(c.client->ending, automation::kRunDone);
  EXPECT_EQ(c.client->lost, 0);
  EXPECT_TRUE(c.client->dropAnswer);
  for (const std::string& t : c.client->tags) EXPECT_EQ(t, "T1");
  EXPECT_EQ(exitStatus(c.pid), 0) << c.output->text();
  EXPECT_EQ(c.output->count("prompt:"), 0) << c.output->text();
}

// A table of statistics of a numeric field reaches the client as any other: the weighted means with
// the field's decimals, and the mark of a cell that uses no record.
TEST_F(NolkTab, StatisticsOfANumericFieldReachTheClientWeighted) {
  Conversation c = open("statistics");
  ASSERT_TRUE(automation::call(c.server, "AddObjectReference", c.client).toBool());
  automation::call(c.server, "Create", "S", fixture.setPath, "PERSONS", "AGE,mean(EARN)+n(EARN)", "", 1, 1, "SEX=2", "W",
                   "#,##0", "##0.0", "##0.0", "", "--", "", "", "", "");
  automation::call(c.server, "Go");
  c.server.reset();
  ASSERT_TRUE(waitFor([&] { return c.client->finished > 0; }));
  // Ages 18-64 and 65 and over of the women: (130 + 160 + 180 + 200) / 4 and (80 + 100) / 2, at
  // weights 120 and 250; no woman under 18 states her earnings, so her row goes. Six of the 11
  // women (weights 980 of 1,500) state their earnings, as the note under the table says.
  EXPECT_EQ(c.client->cells,
            (std::vector<std::string>{"T 2 3 Mean of EARN r", "T 2 4 Records of EARN r", "T 3 1 AGE l", "T 3 2 1 l",
                                      "T 3 3 -- r", "N 3 4 0 #,##0 6/2", "D 3 1", "D 3 2", "D 3 3", "D 3 4",
                                      "T 3 1 AGE l", "T 3 2 2 l", "N 3 3 167.5 #,##0.00 6/3", "N 3 4 4 #,##0 6/4",
                                      "T 4 2 3 l", "N 4 3 90 #,##0.00 6/5", "N 4 4 2 #,##0 6/6",
                                      "T 6 1 mean(EARN) uses only the records that state EARN: 980 of the 1,500 counted, "
                                      "weighted (6 of 11 records). l"}));
  EXPECT_EQ(c.client->ending, automation::kRunDone);
  EXPECT_EQ(exitStatus(c.pid), 0) << c.output->text();
}

// Without a screen nolktab builds with Qt Core alone; nolktabw, which it becomes when there is a
// screen, shows the window. Both give the client the very same conversation.
TEST_F(NolkTab, WithOrWithoutTheWindowTheClientGetsTheSameTable) {
  struct Case {
    const char* program;
    bool window;
  } cases[] = {{"nolktab", false}, {nolktab::kWindowProgram, true}};
  for (const Case& x : cases) {
    SCOPED_TRACE(x.program);
    automation::registerServer("NOLKTableServer.Table", x.program);
    Conversation c = open(x.program);
    automation::registerServer("NOLKTableServer.Table", "nolktab");
    ASSERT_TRUE(automation::call(c.server, "AddObjectReference", c.client).toBool());
    create(c, "W", fixture.setPath, "PERSONS", "#+SEX,#+AGE");
    // The server is at work (its run made) until it sends Finished.
    const std::string maps = harness::readFile("/proc/" + std::to_string(c.pid) + "/maps");
    EXPECT_EQ(maps.find("libQt6Widgets") != std::string::npos, x.window);
    EXPECT_NE(maps.find("libQt6Core"), std::string::npos);
    automation::call(c.server, "Go");
    c.server.reset();
    ASSERT_TRUE(waitFor([&] { return c.client->finished > 0; }));
    EXPECT_EQ(c.client->cells, e1Cells());
    EXPECT_EQ(c.client->ending, automation::kRunDone);
    EXPECT_EQ(exitStatus(c.pid), 0) << c.output->text();
    EXPECT_EQ(c.output->count("prompt:"), 0) << c.output->text();
  }
}

// The window is shown only where there is a screen: not under Qt's platforms without one, nor
// with no platform named and no display.
TEST(NolkTabServer, TheWindowNeedsAScreen) {
  struct Case {
    const char *platform, *display, *wayland;
    bool screen;
  } cases[] = {
      {"offscreen", ":0", nullptr, false},
      {"offscreen:fontengine=freetype", nullptr, nullptr, false},
      {"minimal", nullptr, nullptr, false},
      {"xcb", ":0", nullptr, true},
      {"wayland;xcb", nullptr, "wayland-0", true},
      {"offscreenx", nullptr, nullptr, true},
      {nullptr, ":1", nullptr, true},
      {"", nullptr, "wayland-0", true},
      {nullptr, nullptr, nullptr, false},
      {"", "", "", false},
  };
  for (const Case& x : cases) {
    SCOPED_TRACE(std::string(x.platform ? x.platform : "(unset)") + " " + (x.display ? x.display : "(unset)"));
    EXPECT_EQ(nolktab::screenForWindow(x.platform, x.display, x.wayland), x.screen);
  }
}

// A client that takes blocks gets the very cells, in the same order, in far fewer calls.
TEST_F(NolkTab, AClientThatTakesBlocksGetsTheSameCellsInFewCalls) {
  auto client = std::make_shared<BlockClient>();
  Conversation c = open("blocks", client);
  ASSERT_TRUE(automation::call(c.server, "AddObjectReference", c.client).toBool());
  create(c, "T1", fixture.setPath, "PERSONS", "#+SEX,#+AGE");
  automation::call(c.server, "Go");
  c.server.reset();
  ASSERT_TRUE(waitFor([&] { return c.client->finished > 0; }));
  EXPECT_EQ(c.client->cells, e1Cells());
  EXPECT_EQ(client->cellCalls, 0);
  EXPECT_GE(client->blockCalls, 1);
  EXPECT_LT(size_t(client->blockCalls), e1Cells().size() / 2);
  EXPECT_EQ(c.client->ending, automation::kRunDone);
  EXPECT_EQ(exitStatus(c.pid), 0) << c.output->text();
}

// However long the client stays busy (a question box of its own is open), no cell is given up and
// nothing is said about it; Finished waits the same way.
TEST_F(NolkTab, BusyCellsAndFinishedAreRepeatedUntilTheyGetThrough) {
  for (int rejections : {3, 11, 40}) {
    SCOPED_TRACE(rejections);
    Conversation c = open("busy" + std::to_string(rejections));
    ASSERT_TRUE(automation::call(c.server, "AddObjectReference", c.client).toBool());
    create(c, "B", fixture.setPath, "PERSONS", "#+SEX,#+AGE");
    int numbers = 0;
    c.client->during = [&](const std::string& cell) {
      // Before Finished: more rejections than any cell would be given.
      if (cell[0] == 'N' && ++numbers == 12) automation::rejectNextCalls(25);
    };
    automation::call(c.server, "Go");
    automation::rejectNextCalls(rejections);  // the first cell meets them
    c.server.reset();
    ASSERT_TRUE(waitFor([&] { return c.client->finished > 0; }, 120));
    EXPECT_EQ(c.client->cells, e1Cells());
    EXPECT_EQ(c.client->finished, 1);
    EXPECT_EQ(c.client->lost, 0);
    EXPECT_EQ(exitStatus(c.pid), 0);
    EXPECT_EQ(c.output->count("prompt:"), 0) << c.output->text();
  }
}

// A cell that the client fails otherwise than busy is lost, and Finished says how many were.
TEST_F(NolkTab, CellsTheClientFailsAreCountedInFinished) {
  Conversation c = open("lost");
  c.client->failCell = "N 5 4 3 #,##0 12/6";
  ASSERT_TRUE(automation::call(c.server, "AddObjectReference", c.client).toBool());
  create(c, "L", fixture.setPath, "PERSONS", "#+SEX,#+AGE");
  automation::call(c.server, "Go");
  c.server.reset();
  ASSERT_TRUE(waitFor([&] { return c.client->finished > 0; }));
  std::vector<std::string> want = e1Cells();
  want.erase(std::find(want.begin(), want.end(), c.client->failCell));
  EXPECT_EQ(c.client->cells, want);
  EXPECT_EQ(c.client->ending, automation::kRunDone);
  EXPECT_EQ(c.client->lost, 1);
  EXPECT_EQ(exitStatus(c.pid), 0);
}

// A block of cells that the client fails otherwise than busy is lost whole: Finished counts every
// cell of it, and the cells of the other blocks still arrive in order.
TEST_F(NolkTab, ABlockTheClientFailsIsCountedWholeInFinished) {
  auto client = std::make_shared<BlockClient>();
  Conversation c = open("lostblock", client);
  c.client->failCell = "N 5 4 3 #,##0 12/6";
  ASSERT_TRUE(automation::call(c.server, "AddObjectReference", c.client).toBool());
  create(c, "L", fixture.setPath, "PERSONS", "#+SEX,#+AGE");
  automation::call(c.server, "Go");
  c.server.reset();
  ASSERT_TRUE(waitFor([&] { return c.client->finished > 0; }));
  const std::vector<std::string> all = e1Cells();
  const std::vector<std::string>& got = c.client->cells;
  EXPECT_EQ(client->cellCalls, 0);
  EXPECT_EQ(std::find(got.begin(), got.end(), c.client->failCell), got.end());
  ASSERT_LT(got.size(), all.size());
  // What arrived is the table with one run of cells (the failed block) taken out.
  size_t head = 0;
  while (head < got.size() && got[head] == all[head]) ++head;
  const size_t missing = all.size() - got.size();
  EXPECT_TRUE(std::equal(got.begin() + long(head), got.end(), all.begin() + long(head + missing)));
  EXPECT_EQ(c.client->lost, int32_t(missing));
  EXPECT_EQ(c.client->ending, automation::kRunDone);
  EXPECT_EQ(exitStatus(c.pid), 0);
}

TEST_F(NolkTab, TwoClientsAtOnceEachGetOnlyTheirOwnCells) {
  Conversation a = open("a"), b = open("b");
  ASSERT_TRUE(automation::call(a.server, "AddObjectReference", a.client).toBool());
  ASSERT_TRUE(automation::call(b.server, "AddObjectReference", b.client).toBool());
  EXPECT_NE(a.pid, b.pid);
  create(a, "A", fixture.setPath, "PERSONS", "#+SEX,#+AGE");
  create(b, "B", fixture.setPath, "PERSONS", "SEX,#");
  automation::call(a.server, "Go");
  automation::call(b.server, "Go");
  a.server.reset();
  b.server.reset();
  ASSERT_TRUE(waitFor([&] { return a.client->finished > 0 && b.client->finished > 0; }));
  EXPECT_EQ(a.client->cells, e1Cells());
  EXPECT_EQ(b.client->cells, (std::vector<std::string>{"T 2 3 Total r", "T 3 1 SEX l", "T 3 2 1 l",
                                                       "N 3 3 9 #,##0 2/1", "T 4 2 2 l",
                                                       "N 4 3 11 #,##0 2/2"}));
  for (const std::string& t : a.client->tags) EXPECT_EQ(t, "A");
  for (const std::string& t : b.client->tags) EXPECT_EQ(t, "B");
  EXPECT_EQ(exitStatus(a.pid), 0);
  EXPECT_EQ(exitStatus(b.pid), 0);
}

TEST_F(NolkTab, AFailedSetOrDatIsReportedStepByStepAndTheRunStillFinishesOnce) {
  struct Case {
    std::string setPath, dat;
    std::vector<std::string> messages;
  } cases[] = {
      {fixture.dir.file("NOSUCH.SET"), "PERSONS",
       {" was unable to be opened", " at dats use.SetUsage: 0. DatName: PERSONS",
        " at dat use.SetPath: " + fixture.dir.file("NOSUCH.SET") + ". DatName: PERSONS"}},
      {fixture.setPath, "NOSUCH", {" at dat use.SetPath: " + fixture.setPath + ". DatName: NOSUCH"}},
      {fixture.setPath, "", {" at dat use.SetPath: " + fixture.setPath + ". DatName: "}},
  };
  for (const Case& x : cases) {
    SCOPED_TRACE(x.setPath + " " + x.dat);
    Conversation c = open("fail");
    ASSERT_TRUE(automation::call(c.server, "AddObjectReference", c.client).toBool());
    create(c, "F", x.setPath, x.dat, "#+SEX,#+AGE");
    automation::call(c.server, "Go");
    c.server.reset();
    ASSERT_TRUE(waitFor([&] { return c.client->finished > 0; }));
    EXPECT_TRUE(c.client->cells.empty());
    EXPECT_EQ(c.client->finished, 1);
    EXPECT_EQ(c.client->ending, automation::kRunFailed);
    EXPECT_EQ(exitStatus(c.pid), 0);
    for (const std::string& m : x.messages) EXPECT_EQ(c.output->count(m), 1) << m << "\n" << c.output->text();
  }
}

TEST_F(NolkTab, EnditInsideACellStopsTheBuildAndFinishedFollows) {
  Conversation c = open("endit");
  ASSERT_TRUE(automation::call(c.server, "AddObjectReference", c.client).toBool());
  create(c, "E", fixture.setPath, "PERSONS", "#+SEX,#+AGE");
  std::weak_ptr<automation::Object> server = c.server;
  c.client->during = [&](const std::string& cell) {
    if (cell == "T 3 4 1 r")
      if (auto s = server.lock()) automation::call(s, "Endit");
  };
  automation::call(c.server, "Go");
  ASSERT_TRUE(waitFor([&] { return c.client->finished > 0; }));
  const std::vector<std::string> all = e1Cells();
  EXPECT_EQ(c.client->cells, std::vector<std::string>(all.begin(), all.begin() + 3));
  EXPECT_EQ(c.client->ending, automation::kRunStopped);
  c.server.reset();
  EXPECT_EQ(exitStatus(c.pid), 0);
}

// Endit in the second the server waits before it builds ends the run then, not when the second is
// up: Finished (stopped) comes with no cell.
TEST_F(NolkTab, EnditBeforeTheBuildBeginsEndsTheRunAtOnce) {
  setenv("NOLK_TEST_TABLE_START_MS", "1000", 1);
  Conversation c = open("early");
  ASSERT_TRUE(automation::call(c.server, "AddObjectReference", c.client).toBool());
  create(c, "E", fixture.setPath, "PERSONS", "#+SEX,#+AGE");
  automation::call(c.server, "Go");
  const auto asked = std::chrono::steady_clock::now();
  automation::call(c.server, "Endit");
  ASSERT_TRUE(waitFor([&] { return c.client->finished > 0; }));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500));
  EXPECT_TRUE(c.client->cells.empty());
  EXPECT_EQ(c.client->ending, automation::kRunStopped);
  c.server.reset();
  EXPECT_EQ(exitStatus(c.pid), 0);
}

TEST(NolkTabServer, AFatalMessageStillSendsFinishedToTheClient) {
  // The client stands in this process; what it is sent shows on standard error.
  EXPECT_EXIT(
      {
        class Witness : public automation::Object {
         public:
          automation::Variant invoke(std::string_view member, automation::CallKind,
                                     std::vector<automation::Variant>& args) override {
            std::fprintf(stderr, "client got %s %s\n", std::string(member).c_str(),
                         args.at(0).toString().c_str());
            return {};
          }
        };
        nolktab::client().object = std::make_shared<Witness>();
        nolktab::client().connected = true;
        nolktab::client().tag = "X";
        nolktab::installFatalEnding();
        prompt::fatal("the end");
      },
      ::testing::ExitedWithCode(255), "the end\nclient got Finished X");
}

// The build waits a second after Go, unless a test says otherwise.
TEST(NolkTabWindow, TheStartTimerWaitsASecondUnlessATestSetsItsInterval) {
  harness::qtApp();
  struct Case {
    const char* value;  // nullptr: unset
    int interval;
  } cases[] = {{nullptr, 1000}, {"0", 0}, {"250", 250}, {"soon", 1000}, {"5000", 1000}};
  for (const Case& x : cases) {
    SCOPED_TRACE(x.value ? x.value : "unset");
    if (x.value) setenv("NOLK_TEST_TABLE_START_MS", x.value, 1);
    else unsetenv("NOLK_TEST_TABLE_START_MS");
    nolktab::TableWindow w;
    EXPECT_EQ(w.timer().interval(), x.interval);
  }
  unsetenv("NOLK_TEST_TABLE_START_MS");
}

}  // namespace

namespace {

// The set's path shows whole where it fits, else cut in the middle (its start and its file name
// kept), the whole path always in the tooltip; the window never grows past the screen for it.
// "Cells done" shows 0 from the start, before the build begins.
TEST(NolkTabWindow, TheSetsPathShowsWholeOrCutInTheMiddleAndCellsDoneStartsAtZero) {
  harness::qtApp();
  const std::string shortPath = "/data/surveys/2021/TABS.SET";
  std::string longPath = "/data";
  while (longPath.size() < 600) longPath += "/a-folder-of-the-survey-archive";
  longPath += "/TABS.SET";
  for (const std::string& path : {shortPath, longPath}) {
    SCOPED_TRACE(path.size());
    nolktab::TableWindow w;
    EXPECT_EQ(w.panel("CellsDonePanel").toStdString(), "0");
    w.setSetName(path);
    w.show();
    QCoreApplication::processEvents();
    auto* panel = w.findChild<QLabel*>(QStringLiteral("SetPanel"));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->toolTip().toStdString(), path);
    const QString shown = panel->text();
    if (path == shortPath) {
      EXPECT_EQ(shown.toStdString(), path);
    } else {
      EXPECT_TRUE(shown.startsWith(QStringLiteral("/data/a-folder"))) << shown.toStdString();
      EXPECT_TRUE(shown.endsWith(QStringLiteral("/TABS.SET"))) << shown.toStdString();
      EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
      EXPECT_LE(panel->fontMetrics().horizontalAdvance(shown), panel->contentsRect().width());
      EXPECT_LE(w.frameGeometry().width(), w.screen()->availableGeometry().width());
    }
    EXPECT_EQ(w.panel("CellsDonePanel").toStdString(), "0");
  }
}

TEST(NolkTabWindow, ThePanelsShowTheRequestAndTheCountersFollowTheCells) {
  harness::qtApp();
  tabfix::Bound b;
  harness::ScriptedSink prompts;
  QPointer<nolktab::TableWindow> w = new nolktab::TableWindow;  // the run unloads it
  w->setSetName(b.setPath);
  w->setDatName("PERSONS");
  w->setTableExpression("#+SEX,#+AGE");
  w->UseTab(b.setUsage, "PERSONS");
  w->Expression = "#+SEX,#+AGE";
  w->Row = w->Col = 1;
  // An empty setting leaves the control's own value, except the quantity-zero mark, which is
  // always passed.
  w->tab().setDefaultCountMask("0.0");
  w->tab().setFTQuantityZeroID("z");
  w->Selection = "SEX=2";
  w->Expression = "#+SEX,#+AGE/zeros";
  w->show();
  EXPECT_EQ(w->panel("SetPanel").toStdString(), b.setPath);
  EXPECT_EQ(w->panel("TableExpressionPanel").toStdString(), "#+SEX,#+AGE");
  EXPECT_EQ(w->panel("DatPanel").toStdString(), "PERSONS");
  EXPECT_EQ(w->windowTitle().toStdString(), "NOLKTable");
  // Away from the screen's top left, where the client's menus are.
  EXPECT_EQ(w->pos(), QPoint(forms::pixels(5640), forms::pixels(5070)));
  // Seen at the cells as the build goes by, without a client, and when the run unloads the window.
  auto shown = [&] {
    return w->windowTitle().toStdString() + " " + w->panel("CellsDonePanel").toStdString() + " " +
           w->panel("CellCountPanel").toStdString();
  };
  std::vector<std::string> seen;
  std::vector<std::string> formats;
  QObject::connect(&w->tab(), &tabctl::Tab::NumberCell, [&](int32_t, int32_t, double, const std::string& f) {
    formats.push_back(f);
    seen.push_back(shown());
  });
  struct AtUnload : QObject {
    std::function<void()> f;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::DeferredDelete && f) std::exchange(f, nullptr)();
      return false;
    }
  } atUnload;
  std::string last;
  atUnload.f = [&] {
    last = shown();
    if (const char* keep = std::getenv("NOLK_SCREENSHOT")) w->grab().save(QString::fromLocal8Bit(keep));
  };
  w->installEventFilter(&atUnload);
  w->timer().setInterval(0);
  w->StartTableTimer();
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (w && std::chrono::steady_clock::now() < end) QCoreApplication::processEvents();
  EXPECT_TRUE(w.isNull());  // unloaded at the end of the run
  ASSERT_EQ(seen.size(), 12u);
  // The count shows from the first text cell on; the caption and the done panel follow the cells
  // as the window repaints (never ahead of them, always agreeing) and show the whole table at the end.
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(seen[i]);
    const QStringList parts = QString::fromStdString(seen[i]).split(QLatin1Char(' '));  // title, done, count
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[2], "12");
    if (parts[1] == "0") {  // before the first count is shown: 0 from the start
      EXPECT_EQ(parts[0], "NOLKTable");
      continue;
    }
    const int done = parts[1].toInt();
    EXPECT_LE(done, int(i) + 1);
    EXPECT_EQ(parts[0], QString::number(100.0 * done / 12, 'f', 2) + "%");
  }
  EXPECT_EQ(last, "100.00% 12 12");
  EXPECT_EQ(formats, std::vector<std::string>(12, "0.0"));  // zeros without a mark
}

// A table of a few thousand cells: the caption and the done panel follow the count about ten times
// a second, not at every pass of the pump (each change lays the window out and repaints it), and
// show the whole count at the end.
TEST(NolkTabWindow, TheCountShowsAboutTenTimesASecond) {
  harness::qtApp();
  harness::TempDir dir;
  mkset::Set set;
  set.name = "MANY";
  mkset::Dat d;
  d.name = "P";
  d.recordCount = 40000;
  for (auto [name, start] : {std::pair{"A", 1}, std::pair{"B", 3}}) {
    mkset::Field f;
    f.name = name;
    f.start = int16_t(start);
    f.length = 2;
    f.type = 2;
    f.key = f.indexed = f.few = true;
    d.fields.push_back(f);
  }
  d.recordMaker = [](int32_t n) {
    char text[8];
    std::snprintf(text, sizeof text, "%2d%2d", 1 + n % 40, 1 + (n / 40) % 90);
    return std::string(text);
  };
  set.dats.push_back(d);
  const std::string setPath = mkset::write(set, dir.str()).setPath;
  NolkSet* opened = NOLKOpen(setPath.c_str(), "SrFrIrArMrRr", 0, 0);
  ASSERT_NE(opened, nullptr);
  const int32_t usage = automation::registerUsage(automation::HandleKind::Set, opened);
  {
    harness::ScriptedSink prompts;
    QPointer<nolktab::TableWindow> w = new nolktab::TableWindow;  // the run unloads it
    w->UseTab(usage, "P");
    w->Expression = "B,A/zeros";  // 90 rows of 40 columns
    w->Row = w->Col = 1;
    w->show();
    int titles = 0;
    QObject::connect(w, &QWidget::windowTitleChanged, [&] { ++titles; });
    std::string last;
    struct AtUnload : QObject {
      std::function<void()> f;
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::DeferredDelete && f) std::exchange(f, nullptr)();
        return false;
      }
    } atUnload;
    atUnload.f = [&] { last = w->windowTitle().toStdString() + " " + w->panel("CellsDonePanel").toStdString(); };
    w->installEventFilter(&atUnload);
    w->timer().setInterval(0);
    const auto start = std::chrono::steady_clock::now();
    w->StartTableTimer();
    const auto end = start + std::chrono::seconds(60);
    while (w && std::chrono::steady_clock::now() < end) QCoreApplication::processEvents();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(w.isNull());
    EXPECT_EQ(last, "100.00% 3600");
    EXPECT_GE(titles, 1);
    EXPECT_LE(titles, 2 + ms / 100) << ms << " ms";
  }
  automation::unregisterUsage(usage);
  NOLKClose(opened);
}

}  // namespace
