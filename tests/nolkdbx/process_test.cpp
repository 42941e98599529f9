// The database export server as its clients see it: a test client creates a nolkdbx process and
// runs a saved field list's export to a database file (the server's user goes through its windows
// as a forms script says, its dialogs' answers from a prompt script); it hears the table's name, progress and one
// Finished, the table holds the records, and the server ends.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "../dao/fixture.h"
#include "fieldlist.h"
#include "fixture.h"
#include "forms_harness.h"
#include "server_process.h"

namespace {

using harness::exitStatus;
using harness::waitFor;

using Client = harness::ExportClient;

// Whether a process that is not this one's child has ended (gone, or a zombie).
bool processEnded(int64_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

class Process : public dbxtest::Fixture {
 protected:
  void SetUp() override {
    harness::qtApp();
    dbxtest::Fixture::SetUp();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ASSERT_TRUE(nolkascx::WriteFieldListFile(dir.file("house.kfl"), {"HH", "NAME"}));
    // The wizard's field dialog is cancelled; the saved field list is opened from the menu, the
    // export started there and its format chosen.
    harness::writeFile(dir.file("forms"), "window MDI\nform SelFlds\nclick Cancel\nmenu mnuFileOpen\nmenu mnuExportStart\n"
                                          "form frmTarget\nchoose List1 Jet 2.x\nclick cmdSelect\n");
    setenv("NOLK_FORMS_SCRIPT", dir.file("forms").c_str(), 1);
    setenv("NOLK_PROMPT_SCRIPT", dir.file("prompts").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("NOLK_FORMS_SCRIPT");
    unsetenv("NOLK_PROMPT_SCRIPT");
    dbxtest::Fixture::TearDown();
  }
  // Starts a server whose save dialog answers `destination` and names its export.
  int64_t start(Client& client, const std::string& destination, const std::string& dat = "HOUSE") {
    harness::writeFile(dir.file("prompts"), "1 " + dir.file("house.kfl") + "\n1 " + destination + "\n");
    client.server = harness::createServer("NolkDBXServer.Export", dir.file("server.err"));
    EXPECT_TRUE(automation::call(client.server, "AddObjectReference", client.shared_from_this()).toBool());
    automation::call(client.server, "Create", std::string("T7"), placement.setPath, dat);
    return automation::serverProcessId(client.server);
  }
};

TEST_F(Process, ASavedFieldListIsExportedToADatabaseAndTheServerEnds) {
  auto client = std::make_shared<Client>();
  const std::string destination = out.file("homes.mdb");
  const int64_t pid = start(*client, destination);
  automation::call(client->server, "Go");
  ASSERT_TRUE(waitFor([&] { return client->finished > 0; })) << harness::readFile(dir.file("server.err"));
  EXPECT_EQ(client->names, std::vector<std::string>({destination + ">homes"}));
  ASSERT_FALSE(client->progress.empty());
  EXPECT_EQ(client->progress.back(), std::make_pair(4, 4));
  EXPECT_EQ(client->finished, 1);
  EXPECT_TRUE(client->subProcesses.empty());
  for (const std::string& t : client->tags) EXPECT_EQ(t, "T7");
  EXPECT_EQ(exitStatus(pid), 0);
  // The user's way: the field list's open dialog and the destination; the wizard, declined with
  // its field dialog, asked nothing more.
  EXPECT_EQ(harness::promptsAnswered(dir.file("server.err")),
            std::vector<std::string>({"Opening a field list file.", "Specify the base file export destination."}));
  int status = -1;
  EXPECT_EQ(harness::runProgram({"sqlite3", "-batch", destination, "SELECT count(*) FROM homes WHERE NAME LIKE 'O''NEIL%';"}, &status),
            "1\n");
  EXPECT_EQ(status, 0);
  auto db = dao::Database::Open(destination, false, true, "");
  EXPECT_EQ(daotest::readAll(*db, "homes").size(), 4u);
}

// An export its target cannot hold is refused before its first record, and that refusal is all the
// user hears: the client hears nothing, no file is made, and the server's windows stay with their
// field list, so the user chooses another target and the export runs.
TEST_F(Process, ARefusedExportKeepsTheWindowsForAnotherTarget) {
  mkset::Set big;
  big.name = "BIG";
  mkset::Dat d;
  d.name = "PERSON";
  d.fields = {dbxtest::field("ID", 1, 5, 2, 1)};
  d.hierLevel = 1;
  d.keys[0] = 0;
  d.records.emplace();
  for (int id = 1; id <= 8192; ++id) d.records->push_back(std::string(5 - std::to_string(id).size(), ' ') + std::to_string(id));
  big.dats = {d};
  harness::TempDir where;
  const std::string setPath = mkset::write(big, where.str()).setPath;
  ASSERT_TRUE(nolkascx::WriteFieldListFile(dir.file("ids.kfl"), {"ID"}));
  harness::writeFile(dir.file("forms"), "window MDI\nform SelFlds\nclick Cancel\nmenu mnuFileOpen\nmenu mnuExportStart\n"
                                        "form frmTarget\nchoose List1 Lotus WK3\nclick cmdSelect\n"
                                        "menu mnuExportTarget\nform frmTarget\nchoose List1 Jet 2.x\nclick cmdSelect\n"
                                        "menu mnuExportStart\n");
  const std::string refused = out.file("big.wk3"), destination = out.file("big.mdb");
  harness::writeFile(dir.file("prompts"), "1 " + dir.file("ids.kfl") + "\n1 " + refused + "\n1\n1 " + destination + "\n");
  auto client = std::make_shared<Client>();
  client->server = harness::createServer("NolkDBXServer.Export", dir.file("server.err"));
  EXPECT_TRUE(automation::call(client->server, "AddObjectReference", client->shared_from_this()).toBool());
  automation::call(client->server, "Create", std::string("T7"), setPath, std::string("PERSON"));
  const int64_t pid = automation::serverProcessId(client->server);
  automation::call(client->server, "Go");
  ASSERT_TRUE(waitFor([&] { return client->finished > 0; })) << harness::readFile(dir.file("server.err"));
  EXPECT_EQ(client->finished, 1);
  EXPECT_EQ(client->ending, automation::kRunDone);
  EXPECT_EQ(client->names, std::vector<std::string>({destination + ">big"}));
  EXPECT_EQ(exitStatus(pid), 0);
  EXPECT_EQ(out.names(), std::vector<std::string>({"big.mdb"}));
  const std::vector<std::string> told = harness::promptsAnswered(dir.file("server.err"));
  EXPECT_EQ(std::count(told.begin(), told.end(),
                       refused + " cannot hold this export: a table of Lotus WK3 holds at most 8192 rows (its header and "
                                 "8191 records), and 8192 records are selected. Choose another target (Export > Select "
                                 "target) or select fewer records."),
            1);
  auto db = dao::Database::Open(destination, false, true, "");
  EXPECT_EQ(daotest::readAll(*db, "big").size(), 8192u);
}

// Started from another folder (as the main program starts it), the server still finds its help
// file beside the program: Help > Contents, Help > Search and the Help buttons of the field and
// record dialogs each show their page.
TEST_F(Process, HelpShowsItsPagesWhenTheServerIsStartedFromAnotherFolder) {
  harness::writeFile(dir.file("forms"), std::string(harness::kExportHelpSteps) +
                                            "window MDI\nmenu mnuHelpSearch\n"
                                            "window Help\nsee Page Export output options\n"
                                            "window MDI\nmenu mnuFileExit\n");
  std::filesystem::create_directory(dir.file("elsewhere"));
  const std::filesystem::path home = std::filesystem::current_path();
  std::filesystem::current_path(dir.file("elsewhere"));
  // The words of Help > Search (one page holds both); the wizard, declined, asks nothing.
  harness::writeFile(dir.file("prompts"), "1 destination codebook\n");
  auto client = std::make_shared<Client>();
  client->server = harness::createServer("NolkDBXServer.Export", dir.file("server.err"));
  std::filesystem::current_path(home);
  EXPECT_TRUE(automation::call(client->server, "AddObjectReference", client->shared_from_this()).toBool());
  automation::call(client->server, "Create", std::string("T7"), placement.setPath, std::string("HOUSE"));
  const int64_t pid = automation::serverProcessId(client->server);
  automation::call(client->server, "Go");
  EXPECT_EQ(exitStatus(pid), 0) << harness::readFile(dir.file("server.err"));
  EXPECT_EQ(harness::promptsAnswered(dir.file("server.err")).back(), "Enter search string.");
}

TEST_F(Process, AGoThatCannotOpenTheDatNamesTheFailureAndTheServerEnds) {
  auto client = std::make_shared<Client>();
  const int64_t pid = start(*client, out.file("homes.mdb"), "NOSUCH");
  EXPECT_THROW(automation::call(client->server, "Go"), automation::ComError);
  client->server.reset();
  EXPECT_NE(exitStatus(pid), -2);
  const std::string errors = harness::readFile(dir.file("server.err"));
  EXPECT_NE(errors.find("prompt: Unable to open NOSUCH."), std::string::npos) << errors;
  EXPECT_EQ(errors.find("prompt: terminating"), std::string::npos) << errors;
  EXPECT_TRUE(out.empty());
}

TEST_F(Process, AFatalEndingWithItsWindowsOpenIsWrittenTellsTheClientAndEnds) {
  // A forms step that cannot be played is a fatal ending, here with the frame and base window up.
  harness::writeFile(dir.file("forms"), "window MDI\nform SelFlds\nclick Cancel\nmenu mnuNoSuchItem\n");
  auto client = std::make_shared<Client>();
  const int64_t pid = start(*client, out.file("homes.mdb"));
  automation::call(client->server, "Go");
  ASSERT_TRUE(waitFor([&] { return client->finished > 0; })) << harness::readFile(dir.file("server.err"));
  EXPECT_EQ(exitStatus(pid), 255);
  EXPECT_EQ(client->finished, 1);
  const std::string errors = harness::readFile(dir.file("server.err"));
  EXPECT_NE(errors.find("line 4: "), std::string::npos) << errors;
  EXPECT_TRUE(out.empty());
}

TEST_F(Process, AClientKilledDuringTheExportLeavesTheTableWholeAndNothingBesideIt) {
  // Enough households that the export is under way when the client dies at its first progress.
  constexpr int32_t kHouses = 999;
  mkset::Set many = dbxtest::set();
  mkset::Dat& houses = many.dats[0];
  houses.records.reset();
  houses.recordCount = kHouses;
  houses.recordMaker = [](int32_t n) {
    char record[32];
    std::snprintf(record, sizeof record, "%3d%-20s", int(n), "HOUSE");
    return std::string(record);
  };
  harness::TempDir big;
  const std::string setPath = mkset::write(many, big.str()).setPath;
  const std::string destination = out.file("homes.mdb");
  harness::writeFile(dir.file("prompts"), "1 " + dir.file("house.kfl") + "\n1 " + destination + "\n");
  const std::string pidFile = dir.file("server.pid"), errors = dir.file("server.err");
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/dying_client";
  std::vector<std::string> words = {exe, "NolkDBXServer.Export", setPath, "HOUSE", pidFile};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t clientPid = 0;
  ASSERT_EQ(posix_spawn(&clientPid, exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ::waitpid(clientPid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << harness::readFile(errors);
  ASSERT_TRUE(std::filesystem::exists(pidFile)) << harness::readFile(errors);
  const int64_t serverPid = std::stoll(harness::readFile(pidFile));
  const bool ended = waitFor([&] { return processEnded(serverPid); });
  if (!ended) ::kill(pid_t(serverPid), SIGKILL);
  ASSERT_TRUE(ended) << harness::readFile(errors);
  // The server finished the export on its own: the whole table, and no temporary beside it.
  EXPECT_EQ(out.names(), std::vector<std::string>({"homes.mdb"}));
  auto db = dao::Database::Open(destination, false, true, "");
  EXPECT_EQ(daotest::readAll(*db, "homes").size(), size_t(kHouses));
}

}  // namespace
