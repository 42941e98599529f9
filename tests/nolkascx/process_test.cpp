// The ASCII export server as its clients see it: a test client creates nolkascx processes,
// registers its callback object and runs a saved field list's export (the server's user goes
// through its windows as a forms script says, its file dialogs and questions answered by a prompt
// script); it receives the file names in writer order, the sub-process texts,
// progress that never goes back and one Finished, inside which it drops its reference; the server
// ends. Also busy callbacks, Endit during the writers, and a Go that fails.
#include <filesystem>

#include "fieldlist.h"
#include "forms_harness.h"
#include "server_process.h"
#include "survey.h"

namespace {

using harness::exitStatus;
using harness::waitFor;

using Client = harness::ExportClient;

class Process : public survey::Fixture {
 protected:
  void SetUp() override {
    harness::qtApp();
    survey::Fixture::SetUp();
    std::filesystem::create_directory(dir.file("out"));
    setenv("NOLK_PROMPT_SCRIPT", dir.file("prompts").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ASSERT_TRUE(nolkascx::WriteFieldListFile(dir.file("person.kfl"), {"HH", "PN", "SEX", "AGE"}));
    // The wizard's field dialog at the base window's first focus is cancelled, which ends the
    // wizard; the saved field list is opened from the menu and the export started there.
    prompts("1 " + dir.file("person.kfl") + "\n1 " + target + "\n");
    harness::writeFile(dir.file("forms"), "window MDI\n"
                                          "form SelFlds\nclick Cancel\n"
                                          "menu mnuFileOpen\n"
                                          "menu mnuExportStart\n"
                                              "form OutputOptions\n"
                                          "check Codebook\ncheck SasInput\nuncheck SASLabels\nuncheck SASAsLibrary\n"
                                          "check SPSSInput\ncheck QuentaInput\nuncheck QuentaLabels\n"
                                          "click Export\n");
    setenv("NOLK_FORMS_SCRIPT", dir.file("forms").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("NOLK_FORMS_SCRIPT");
    survey::Fixture::TearDown();
  }
  void prompts(const std::string& lines) { harness::writeFile(dir.file("prompts"), lines); }
  // Starts a server with its standard error in `errors`, registers and names the export.
  int64_t start(Client& client, const std::string& dat) {
    client.server = harness::createServer("NolkASCXServer.Export", dir.file("server.err"));
    EXPECT_TRUE(automation::call(client.server, "AddObjectReference", client.shared_from_this()).toBool());
    automation::call(client.server, "Create", std::string("T9"), placement.setPath, dat);
    return automation::serverProcessId(client.server);
  }

  const std::string target = dir.file("out/person.exp");
};

TEST_F(Process, ASavedFieldListIsExportedAndTheServerEndsAfterOneFinished) {
  auto client = std::make_shared<Client>();
  const int64_t pid = start(*client, "PERSON");
  automation::call(client->server, "Go");
  ASSERT_TRUE(waitFor([&] { return client->finished > 0; })) << harness::readFile(dir.file("server.err"));
  const std::string out = dir.file("out/");
  EXPECT_EQ(client->names, std::vector<std::string>({out + "person.cbk", out + "person.sas", out + "person.sps",
                                                     out + "person.qes", target}));
  EXPECT_EQ(client->subProcesses, std::vector<std::string>({" (formats)", "", " (formats)", " (values)", " (.qes)"}));
  ASSERT_FALSE(client->progress.empty());
  EXPECT_EQ(client->progress.back(), std::make_pair(5, 5));
  // The data export's reports never go back.
  for (size_t k = client->progress.size() - 1; k > 0 && client->progress[k - 1].first == 5; --k)
    EXPECT_LE(client->progress[k - 1].second, client->progress[k].second);
  EXPECT_EQ(client->finished, 1);
  EXPECT_TRUE(client->dropAnswer);
  for (const std::string& t : client->tags) EXPECT_EQ(t, "T9");
  EXPECT_EQ(exitStatus(pid), 0);
  std::string expected;
  for (const auto& p : survey::persons()) {
    const std::string r = survey::personRecord(p);
    expected += r.substr(0, 3) + r.substr(3, 2) + r.substr(5, 1) + r.substr(7, 3) + "\r\n";
  }
  EXPECT_EQ(harness::readFile(target), expected);
  // The user's way: the field list's open dialog and the destination; the wizard, declined, asked
  // nothing more.
  EXPECT_EQ(harness::promptsAnswered(dir.file("server.err")),
            std::vector<std::string>({"Opening a field list file.", "Selecting a destination for export."}));
}

// Started from another folder (as the main program starts it), the server still finds its help
// file beside the program: Help > Contents and the Help buttons of the field, record and
// output-options dialogs each show their own page.
TEST_F(Process, HelpShowsItsPagesWhenTheServerIsStartedFromAnotherFolder) {
  harness::writeFile(dir.file("forms"), std::string(harness::kExportHelpSteps) +
                                            "window MDI\nmenu mnuFileOpen\nmenu mnuExportStart\n"
                                            "form OutputOptions\nclick Help\nclick Cancel\n"
                                            "window Help\nsee Page Export output options\n"
                                            "window MDI\nmenu mnuFileExit\n");
  std::filesystem::create_directory(dir.file("elsewhere"));
  const std::filesystem::path home = std::filesystem::current_path();
  std::filesystem::current_path(dir.file("elsewhere"));
  auto client = std::make_shared<Client>();
  const int64_t pid = start(*client, "PERSON");
  std::filesystem::current_path(home);
  automation::call(client->server, "Go");
  EXPECT_EQ(exitStatus(pid), 0) << harness::readFile(dir.file("server.err"));
  EXPECT_EQ(client->finished, 0);
  EXPECT_FALSE(std::filesystem::exists(target));  // the output options were cancelled
}

TEST_F(Process, EnditDuringTheWritersEndsStoppedWithOneFinished) {
  auto client = std::make_shared<Client>();
  const int64_t pid = start(*client, "PERSON");
  client->onName = [&](const std::string& name) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".sas" && client->server) automation::call(client->server, "Endit");
  };
  automation::call(client->server, "Go");
  ASSERT_TRUE(waitFor([&] { return client->finished > 0; })) << harness::readFile(dir.file("server.err"));
  // The program stopped inside is not kept; no later program is begun; the data step still runs.
  EXPECT_EQ(client->names.back(), target);
  EXPECT_EQ(client->names.size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(dir.file("out/person.sas")));
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(client->finished, 1);
  EXPECT_EQ(exitStatus(pid), 0);
}

TEST_F(Process, BusyCallbacksAreRepeatedTenTimesThenDropped) {
  for (int busy : {10, 11}) {
    SCOPED_TRACE(busy);
    // The warning box of a dropped callback comes last.
    prompts("1 " + dir.file("person.kfl") + "\n1 " + target + "\n1\n");
    auto client = std::make_shared<Client>();
    const int64_t pid = start(*client, "PERSON");
    // The first callback (the codebook's name) meets a busy client: the rejections are set before
    // Go, so that no callback can come between them and the export's start.
    automation::rejectNextCalls(busy);
    automation::call(client->server, "Go");
    ASSERT_TRUE(waitFor([&] { return client->finished > 0; })) << harness::readFile(dir.file("server.err"));
    EXPECT_EQ(client->names.size(), busy <= 10 ? 5u : 4u);
    EXPECT_EQ(harness::readFile(dir.file("server.err")).find("prompt: Unable to release server reference.") !=
                  std::string::npos,
              busy > 10);
    EXPECT_EQ(exitStatus(pid), 0) << harness::readFile(dir.file("server.err"));
  }
}

TEST_F(Process, AFormsScriptStepThatCannotBePlayedEndsTheServerWithItsLine) {
  harness::writeFile(dir.file("forms"), "window MDI\nform SelFlds\nclick Cancel\nmenu mnuFileOpen\nmenu mnuExportStart\n"
                                            "form OutputOptions\ncheck Codebok\nclick Export\n");
  auto client = std::make_shared<Client>();
  const int64_t pid = start(*client, "PERSON");
  automation::call(client->server, "Go");
  ASSERT_TRUE(waitFor([&] { return client->finished > 0; })) << harness::readFile(dir.file("server.err"));
  EXPECT_NE(exitStatus(pid), 0);
  EXPECT_NE(harness::readFile(dir.file("server.err"))
                .find("forms script " + dir.file("forms") + " line 7: no control Codebok in OutputOptions"),
            std::string::npos)
      << harness::readFile(dir.file("server.err"));
  EXPECT_TRUE(client->names.empty());
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(Process, AFatalEndingWithWindowsOpenIsWrittenTellsTheClientAndEnds) {
  // Forms steps that cannot be played are fatal endings: with the frame and base window up, and
  // inside the output options dialog.
  const std::string opened = "window MDI\nform SelFlds\nclick Cancel\nmenu mnuFileOpen\n";
  for (const std::string& script : {opened + "menu mnuNoSuchItem\n",
                                    opened + "menu mnuExportStart\nform OutputOptions\ncheck NoSuchBox\n"}) {
    SCOPED_TRACE(script);
    harness::writeFile(dir.file("forms"), script);
    prompts("1 " + dir.file("person.kfl") + "\n1 " + target + "\n");
    auto client = std::make_shared<Client>();
    const int64_t pid = start(*client, "PERSON");
    automation::call(client->server, "Go");
    ASSERT_TRUE(waitFor([&] { return client->finished > 0; })) << harness::readFile(dir.file("server.err"));
    EXPECT_EQ(exitStatus(pid), 255);
    EXPECT_EQ(client->finished, 1);
    EXPECT_TRUE(client->dropAnswer);
    const std::string errors = harness::readFile(dir.file("server.err"));
    EXPECT_NE(errors.find("forms script " + dir.file("forms") + " line "), std::string::npos) << errors;
    EXPECT_FALSE(std::filesystem::exists(target));
  }
}

TEST_F(Process, AGoThatCannotOpenTheDatFailsAndTheServerEnds) {
  prompts("1\n");
  auto client = std::make_shared<Client>();
  const int64_t pid = start(*client, "NOSUCH");
  EXPECT_THROW(automation::call(client->server, "Go"), automation::ComError);
  client->server.reset();
  EXPECT_NE(harness::readFile(dir.file("server.err")).find("prompt: terminating"), std::string::npos);
  EXPECT_NE(exitStatus(pid), -2);
}

}  // namespace
