// The console's text model (write interpretation, overflow, scrolling, the keyboard ring, the
// saved text), the log, the /w switch, the progress line, the audit argument, output files and
// what putting them in place tells in the console.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "console.h"
#include "console_model.h"
#include "fylo2_testing.h"
#include "harness.h"
#include "ravlo_range.h"
#include "stopped_group.h"

namespace {

using console::Model;

TEST(ConsoleModel, WriteInterpretation) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
    int column;
  } rows[] = {
      {"tab to column 8", "ab\tc", {"ab      c"}, 9},
      {"tab at column 8", "abcdefgh\tX", {"abcdefgh        X"}, 17},
      {"carriage return overwrites", "abc\rX", {"Xbc"}, 1},
      {"escape erases the logical line", "abc\x1b", {""}, 0},
      {"backspace at the line start", "a\n\bb", {"a", "b"}, 1},
      {"backspace erases one", "abc\b\bX", {"aX"}, 2},
      {"line feeds", "a\nb\n", {"a", "b", ""}, 0},
      {"ignored controls", std::string("a\x01\x0b\x0c\x1a\xff", 6) + "b", {"ab"}, 2},
      {"stored high bytes", "\x1c\xfe", {"\x1c\xfe"}, 2},
      {"bell stores nothing", "a\ab", {"ab"}, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Model m;
    int beeps = 0;
    m.beep = [&] { ++beeps; };
    m.write(row.text);
    EXPECT_EQ(m.lines(), row.lines);
    EXPECT_EQ(m.column(), row.column);
    EXPECT_EQ(beeps, row.text.find('\a') != std::string::npos ? 1 : 0);
  }
}

TEST(ConsoleModel, LongTextWrapsAt127Characters) {
  Model m;
  m.write(std::string(300, 'x'));
  ASSERT_EQ(m.lines().size(), 3u);
  EXPECT_EQ(m.lines()[0].size(), 127u);
  EXPECT_EQ(m.lines()[1].size(), 127u);
  EXPECT_EQ(m.lines()[2].size(), 46u);
  // A carriage return goes back to the start of the logical line, not of the display line.
  m.write("\rY");
  EXPECT_EQ(m.lines()[0][0], 'Y');
}

TEST(ConsoleModel, FortyThousandBytesDropWholeLinesFromTheTop) {
  Model m;
  m.resize(800, 25 * 16, 8, 16, 0, 0);  // 100 columns, 25 rows
  int written = 0, number = 0;
  while (written < 40000) {
    std::string chunk;
    while (chunk.size() < 4000) {
      char line[40];
      std::snprintf(line, sizeof line, "line %05d of the run\n", number++);
      chunk += line;
    }
    const unsigned fillBefore = m.fill();
    const int32_t linesBefore = m.lineCount(), droppedBefore = m.discardedLines();
    const bool fits = fillBefore + chunk.size() + 1 < m.size();
    m.write(chunk);
    written += int(chunk.size());
    const int32_t dropped = m.discardedLines() - droppedBefore;
    EXPECT_EQ(dropped > 0, !fits);
    // 22-byte lines: at least 4095 bytes, brought up to whole lines.
    if (!fits) {
      EXPECT_EQ(dropped, (4095 + 21) / 22);
    }
    EXPECT_EQ(m.lineCount(), linesBefore - dropped + int32_t(chunk.size() / 22));
    ASSERT_LT(m.fill(), m.size());
    EXPECT_EQ(m.buffer()[0], 0);
  }
  EXPECT_GT(m.discardedLines(), 0);
  // The first line kept is a whole line, and every line after it follows in order.
  std::vector<std::string> lines = m.lines();
  char first[40];
  std::snprintf(first, sizeof first, "line %05d of the run", m.discardedLines());
  EXPECT_EQ(lines.front(), first);
  EXPECT_EQ(int32_t(lines.size()), m.lineCount() + 1);
  // The view follows the cursor: its line sits about half a window from the top.
  EXPECT_EQ(m.firstVisibleLine(), m.lineCount() - 13);
}

TEST(ConsoleModel, NothingIsStoredOutsideTheBufferEvenForLongWrappedWrites) {
  Model m(4096);
  for (int k = 0; k < 20; ++k) m.write(std::string(4095, 'a' + k % 26));
  EXPECT_LT(m.fill(), m.size());
  for (const std::string& l : m.lines()) EXPECT_LE(l.size(), 127u);
}

TEST(ConsoleModel, ScrollTablesAndLimits) {
  Model m;
  m.resize(400, 160, 8, 16, 0, 0);  // 50 columns, 10 rows
  for (int k = 0; k < 30; ++k) m.write("row\n");
  EXPECT_EQ(m.scrollTable(true)[console::PageDown], 9);
  EXPECT_EQ(m.scrollTable(false)[console::PageDown], 25);
  const int32_t at = m.firstVisibleLine();
  EXPECT_EQ(at, 24);  // the view jumped to keep the cursor's line half a window from the top
  EXPECT_TRUE(m.scroll(true, console::Top));
  EXPECT_EQ(m.firstVisibleLine(), at - 1);  // the top end moves one line, not to the top
  EXPECT_TRUE(m.scroll(true, console::ThumbPosition, 1));
  EXPECT_EQ(m.firstVisibleLine(), 0);
  EXPECT_FALSE(m.scroll(true, console::LineUp));
  EXPECT_FALSE(m.scroll(true, console::EndScroll));
  EXPECT_TRUE(m.scroll(false, console::Bottom));
  EXPECT_EQ(m.firstVisibleColumn(), 126);
  m.displayUpdates = false;
  EXPECT_FALSE(m.scroll(false, console::Top));
}

TEST(ConsoleModel, KeyboardRingHolds255AndBeepsOnTheNext) {
  Model m;
  int beeps = 0;
  m.beep = [&] { ++beeps; };
  for (int k = 0; k < 255; ++k) EXPECT_TRUE(m.pushKey('a' + k % 26));
  EXPECT_FALSE(m.pushKey('!'));
  EXPECT_EQ(beeps, 1);
  for (int k = 0; k < 255; ++k) EXPECT_EQ(m.popKey(), 'a' + k % 26);
  EXPECT_EQ(m.popKey(), -1);
  // The indices wrap around.
  for (int k = 0; k < 600; ++k) {
    EXPECT_TRUE(m.pushKey('z'));
    EXPECT_EQ(m.popKey(), 'z');
  }
}

TEST(ConsoleModel, SavedTextHasTheCaptionCutAt124ThenEveryLine) {
  Model m;
  m.write("one\ntwo");
  std::string caption(130, 'c');
  EXPECT_EQ(m.savedText(caption), std::string(124, 'c') + "\r\n\r\none\r\ntwo\r\n");
}

// A console face with a model, as the window has, but no window.
class ModelDisplay : public console::Display {
 public:
  Model m;
  std::string caption;
  bool open = true, closeOnPump = false;
  console::Model* model() override { return &m; }
  void pump(bool) override {
    if (closeOnPump) open = closeOnPump = false;
  }
  bool alive() const override { return open; }
  void setCaption(const std::string& text) override { caption = text; }
};

class Console : public ::testing::Test {
 protected:
  ModelDisplay face;
  harness::TempDir dir;
  void SetUp() override { console::setDisplay(&face); }
  void TearDown() override { console::resetForTests(); }
};

TEST_F(Console, LogGetsRawTextInCrLfButNoProgressDots) {
  std::string name = dir.file("a.log");
  ASSERT_EQ(console::c_open_log(name.data()), 1);
  console::c_print("x\ty\b\x1bz\n");
  console::c_progress(10, 1, 0, 0, "records", nullptr);
  face.m.pushKey('n');
  EXPECT_EQ(console::c_ask("Stop?"), 0);
  console::c_close_log();
  EXPECT_EQ(harness::readFile(name), "x\ty\b\x1bz\r\nStop?\r\nEnter Y/N\r\nn");
  EXPECT_EQ(face.m.lines().back(), "n");
  // A final '+' appends, and is taken off the caller's text.
  std::string plus = name + "+";
  ASSERT_EQ(console::c_open_log(plus.data()), 1);
  EXPECT_STREQ(plus.c_str(), name.c_str());
  console::c_print("more\n");
  console::c_close_log();
  EXPECT_EQ(harness::readFile(name), "x\ty\b\x1bz\r\nStop?\r\nEnter Y/N\r\nnmore\r\n");
  char empty[] = "";
  EXPECT_EQ(console::c_open_log(empty), 0);
}

TEST_F(Console, AskEchoesRefusedKeysAndGetchMapsEnterAndCtrlZ) {
  for (char c : std::string("xy")) face.m.pushKey(static_cast<unsigned char>(c));
  EXPECT_EQ(console::c_ask("\nESC has been pressed. End application?"), 1);
  EXPECT_EQ(face.m.lines().back(), "xy");
  face.m.pushKey(13);
  face.m.pushKey(26);
  EXPECT_EQ(console::c_getch(), '\n');
  EXPECT_EQ(console::c_getch(), -1);
  EXPECT_EQ(console::c_kbhit(), 0);
  face.m.pushKey('k');
  EXPECT_EQ(console::c_kbhit(), 1);
}

TEST_F(Console, ProgressDotsWrapOnTheEleventhCall) {
  for (int k = 0; k < 10; ++k) console::c_progress(10, k, 100, console::now(), "records", ".");
  EXPECT_EQ(face.m.lines().back(), "..........");
  console::c_progress(10, 10, 100, console::now(), "records", ".");
  EXPECT_EQ(face.m.lines().back(), "..........");  // "\r." overwrote the first dot
  EXPECT_EQ(face.m.column(), 1);
  console::c_progress(10, 11, 100, console::now(), "records", ".");
  EXPECT_EQ(face.m.column(), 2);
  EXPECT_NE(face.caption.find("11.0%, 11 of 100 records, "), std::string::npos) << face.caption;
  // No dots for 0 dots a line: only the counter is cleared.
  console::c_progress(0, 0, 100, 0, "fields", nullptr);
  console::c_progress(10, 1, 100, console::now(), "fields", nullptr);
  EXPECT_EQ(face.m.column(), 3);
}

// What putting files in place tells the user is printed in the console: a wait for another
// program writing in the same folder says so and Ctrl+C stops it, the failure says why; what a
// recovery found is a line of its own.
TEST_F(Console, AWaitForAnotherWriterIsPrintedAndCtrlCStopsItAndNoticesArePrinted) {
  console::reportFilesInConsole();
  const int moment = fylo2::testing::setWaitMoment(0);
  auto shown = [&] {
    std::string all;
    for (const std::string& line : face.m.lines()) all += line;
    return all;
  };
  harness::HeldFolder other(dir.str());
  ASSERT_TRUE(other.held);
  face.m.pushKey(3);  // Ctrl+C, typed while it waits
  console::OutputFile out;
  ASSERT_TRUE(out.open(dir.file("w.txt")));
  ASSERT_TRUE(out.write("new"));
  EXPECT_FALSE(out.commit());
  EXPECT_NE(shown().find("Waiting for another program that is writing in the folder " + dir.str() +
                         ". It is held by process "),
            std::string::npos)
      << shown();
  EXPECT_NE(shown().find(". Press Ctrl+C to stop."), std::string::npos) << shown();
  EXPECT_EQ(out.cause(), "Stopped while waiting for another program that is writing in the folder " + dir.str() + ".");
  EXPECT_FALSE(std::filesystem::exists(dir.file("w.txt")));
  EXPECT_EQ(other.release(), 0);
  std::vector<std::string> left;  // the stopped write's temporary is gone
  for (const auto& e : std::filesystem::directory_iterator(dir.str())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"held.dat", "held.sas"}));

  // The window closed while it waits (here as it pumps the wait): the write stops the same way,
  // and its temporary goes.
  harness::HeldFolder again(dir.str());
  ASSERT_TRUE(again.held);
  face.closeOnPump = true;
  console::OutputFile closed;
  ASSERT_TRUE(closed.open(dir.file("c.txt")));
  ASSERT_TRUE(closed.write("new"));
  EXPECT_FALSE(closed.commit());
  face.open = true;
  EXPECT_EQ(again.release(), 0);
  left.clear();
  for (const auto& e : std::filesystem::directory_iterator(dir.str())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"held.dat", "held.sas"}));

  // A journal that cannot be proven to be this program's (an earlier form here): the next write
  // prints which files to check.
  harness::writeFile(dir.file(".nolk~journal"), "nolk journal 2\nold b.dat .nolk~0000000b~ 3 0\n");
  console::OutputFile next;
  ASSERT_TRUE(next.open(dir.file("next.txt")));
  EXPECT_NE(shown().find("In " + dir.str() + ", the record .nolk~journal of files being replaced together cannot "
                         "be proven to be from this user's program"),
            std::string::npos)
      << shown();
  EXPECT_NE(shown().find("Check b.dat"), std::string::npos) << shown();
  fylo2::testing::setWaitMoment(moment);
  fylo2::setWaitHandler(nullptr);
  fylo2::setNoticeHandler(nullptr);
}

TEST(ConsoleRun, ProgressCaptions) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const std::time_t t0 = 315626635;  // Wed Jan 02 02:03:55 1980
  EXPECT_EQ(console::timeText(t0), "Wed Jan 02 02:03:55 1980\n");
  EXPECT_EQ(console::progressCaption(256, 2048, t0, t0 + 2, "records", 1234.5e6),
            "12.5%, 256 of 2048 records, 128/sec., 1234.5MB free, finish: Wed Jan 02 02:04:11 1980");
  EXPECT_EQ(console::progressCaption(0, 10, t0, t0, "records", 0),
            "0.0%, 0 of 10 records, 0/sec.,   0.0MB free, finish: Wed Jan 02 02:03:55 1980");
  EXPECT_EQ(console::progressCaption(10, 10, t0, t0 + 5, "records", 0),
            "Completed: Wed Jan 02 02:04:00 1980");
  EXPECT_EQ(console::progressCaption(42, 0, t0, t0, "fields", 2.5e6), "42 fields,   2.5MB free");
}

TEST(ConsoleRun, WindowSwitchTakesTheFirstArgumentOnlyAndStopsAtDoubleSlash) {
  struct Row {
    std::vector<std::string> args;
    bool hold, normal, blocking, noHold, headless;
  } rows[] = {
      {{"x", "/wnh"}, true, true, false, false, false},
      {{"x", "/wn", "/wh"}, false, true, false, false, false},
      {{"x", "/whu"}, true, false, false, true, false},
      {{"x", "/wpzb", "a"}, false, false, true, false, true},
      {{"x", "//", "/wh"}, false, false, false, false, false},
      {{"x", "/W", "a", "/w"}, false, false, false, false, false},
  };
  for (auto& row : rows) {
    std::vector<char*> argv;
    for (auto& a : row.args) argv.push_back(a.data());
    console::WindowSwitch sw = console::scanWindowSwitch(int(argv.size()), argv.data());
    EXPECT_EQ(sw.hold, row.hold);
    EXPECT_EQ(sw.normal, row.normal);
    EXPECT_EQ(sw.blocking, row.blocking);
    EXPECT_EQ(sw.noHold, row.noHold);
    EXPECT_EQ(sw.headless, row.headless);
  }
}

TEST(ConsoleRun, AuditArgumentDropsOnePlusAndTheGroupingQuotes) {
  EXPECT_EQ(console::auditArgument(0, "C:/RUN/SAS.TRL"), "d0,C:/RUN/SAS.TRL");
  EXPECT_EQ(console::auditArgument(0, "/my runs/sas.trl+"), "d0,/my runs/sas.trl");
  EXPECT_EQ(console::auditArgument(1, "\"/a b\"+"), "d1,/a b");
  EXPECT_EQ(console::auditArgument(0, "x++"), "d0,x+");
}

TEST(ConsoleRun, ModuleBaseName) {
  EXPECT_EQ(console::moduleBaseName("/usr/bin/ravlo"), "ravlo");
  EXPECT_EQ(console::moduleBaseName("ledrix.exe"), "ledrix");
}

}  // namespace

namespace {

TEST(RavloProgress, TotalCountsFromTheFirstRecordAskedFor) {
  EXPECT_EQ(ravlo::recordsAsked(500, 1000, 1), 501);  // so the line ends at 100%, not 50%
  EXPECT_EQ(ravlo::recordsAsked(1, 10, 3), 4);        // 1, 4, 7, 10
  EXPECT_EQ(ravlo::recordsAsked(2, 40, 4), 10);
  EXPECT_EQ(ravlo::recordsAsked(5, 4, 1), 1);
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(console::progressCaption(ravlo::recordsAsked(500, 1000, 1), ravlo::recordsAsked(500, 1000, 1),
                                     315626635, 315626640, "records", 0),
            "Completed: Wed Jan 02 02:04:00 1980");
}

}  // namespace

namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Output files gather their pieces: many short ones and pieces longer than what is gathered at
// once must come out whole, in order, with every line feed (also one at a half-megabyte seam)
// written as CR LF in text mode and as it is in binary mode; nothing reaches the target before
// the commit.
TEST(OutputFiles, ShortAndLongPiecesComeOutInOrderWithTheirLineEnds) {
  harness::TempDir dir;
  std::string longPiece(3 * 524288 + 7, 'x');
  for (size_t at : {size_t(0), size_t(524287), size_t(524288), size_t(1048575), longPiece.size() - 1})
    longPiece[at] = '\n';
  std::string written;
  auto crlf = [](const std::string& s) {
    std::string t;
    for (char c : s) t += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return t;
  };
  for (int k = 0; k < 30000; ++k) written += "record " + std::to_string(k) + "\n";
  for (bool binary : {false, true}) {
    const std::string target = dir.file(binary ? "out.bin" : "out.txt");
    console::OutputFile out;
    ASSERT_TRUE(out.open(target, binary));
    for (int k = 0; k < 30000; ++k) ASSERT_TRUE(out.write("record " + std::to_string(k) + "\n"));
    ASSERT_TRUE(out.write(longPiece));
    ASSERT_TRUE(out.print("%s %d\n", "end", 7));
    EXPECT_FALSE(std::filesystem::exists(target));
    ASSERT_TRUE(out.commit());
    const std::string all = written + longPiece + "end 7\n";
    EXPECT_EQ(contents(target), binary ? all : crlf(all)) << (binary ? "binary" : "text");
  }
}

}  // namespace
