// Tables counted in one pass over the records against the same tables counted cell by cell: every
// event the same, in the same order, every number the same to the last bit; for counts, percents
// and rates, statistics beside counts, pages, codes kept as record maps and as lists, a detailed field, recodes of
// overlapping categories and a field crossed with ranges of itself, retraction, footnote marks,
// "?" and "diagnostics", with and without a weight (one weight of -1.0) and a selection, both set
// versions, and a memory budget that walks the dat a page or two at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "engine.h"
#include "fixture.h"
#include "tabinternal.h"

namespace {

const char* kSurvey = R"set(
set ONEP label "One-pass survey"
dat PERSON label "Persons" records 40000 level 1 key 1 PID hasweights pop 2 data survey 5
field PID label "Person" start 1 len 5 type 2 key indexed pk 1
field SEX label "Sex" start 6 len 1 type 2 key indexed few
  value 1 "Male"
  value 2 "Female"
  draw 1:48 2:52
field AGEG label "Age group" start 7 len 1 type 2 key indexed
  draw 1:20 2:25 3:25 4:20 5:10
field REGION label "Region" start 8 len 2 type 1 key indexed
  draw N:30 E:20 S:25 W:15 NY:10
field INC label "Income" start 10 len 3 type 2 key indexed
  draw 1:5 2:5 3:5 4:5 5:5 6:5 7:5 8:5 9:5 10:5 11:5 12:5 13:5 14:5 15:5 16:5 17:5 18:5 19:5 20:5 101:1 102:1 103:1
field PW label "Person weight" start 13 len 8 type 3 weighted weights random 5 0.5 3.0
dat POP label "Population" popfile
field SEX label "Sex" start 1 len 1 type 2 key indexed
field AGEG label "Age group" start 2 len 1 type 2 key indexed
field PP label "People" start 3 len 1 type 3 weighted rateweight weights 1000 2000 3000 4000 500 1500 2500 3500 4500 600
record "11"
record "12"
record "13"
record "14"
record "15"
record "21"
record "22"
record "23"
record "24"
record "25"
)set";

const char* kRecodes =
    "#recode AR \"Age ranges\" \r\n   on AGEG :1 to 2 \"Young\", >=4 \"Old\", <2 \"First\", :2 to 4 \"Middle\", "
    ">5 \"None\";\r\n"
    "#recode IG \"Income groups\" \r\n   on INC <5 \"Low\", :5 to 15 \"Middle\", >15 \"High\";\r\n";

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(TabOnePass, TablesEqualThoseCountedCellByCell) {
  for (mkset::Version version : {mkset::Version::V2, mkset::Version::V1}) {
    harness::TempDir dir;
    mkset::Set set = mkset::parse(kSurvey);
    set.dats[0].fields[5].weights[777] = -1.0;
    mkset::Options options;
    options.version = version;
    const std::string path = mkset::write(set, dir.str(), options).setPath;
    const std::string recodes = dir.file("groups.rcd");
    harness::writeFile(recodes, kRecodes);
    NolkSet* handle = NOLKOpen(path.c_str(), "SrFrIrArMrRr", 0, 0);
    ASSERT_NE(handle, nullptr);
    const int32_t usage = automation::registerUsage(automation::HandleKind::Set, handle);
    harness::ScriptedSink prompts;

    auto build = [&](const char* expression, const char* selection, bool weighted, bool onePass) {
      harness::Override<bool> pass(tabctl::countInOnePass, onePass);
      auto tab = tabctl::makeTab();
      tabfix::Recorder rec;
      rec.attach(*tab);
      tab->Use(usage, "person");
      EXPECT_TRUE(tab->AttachRecodes(recodes, false)) << tab->RecodeErrorText();
      if (weighted) tab->setWeight("PW");
      tab->setSelection(selection);
      tab->setFTQuantityZeroID("-");
      tab->setFTQuantityZero("Quantity zero");
      tab->setFTDenominatorUnavailableID("x");
      tab->setFTDenominatorUnavailable("Not available");
      tab->setFTStatisticallyUnreliableRateID("*");
      tab->setFTStatisticallyUnreliableRate("Unreliable");
      EXPECT_TRUE(tab->Build(expression, 1, 1)) << tab->ParseError();
      EXPECT_EQ(tab->CellsDone(), tab->CellCount());
      return rec.events;
    };
    for (int64_t budget : {int64_t(64) << 20, int64_t(2) << 20}) {
      nolk::setMemoryBudget(handle, budget);
      for (const char* expression :
           {"SEX,REGION", "#+SEX+REGION,#+AGEG", "#+SEX*REGION,%+AGEG%", "AGEG%,#+REGION/zeros",
            "#+SEX,#@ per 100000+AGEG@ per 100000", "#+AGEG,#+AR", "#+AR,AGEG%", "#+INC,#+IG",
            "#+IG*SEX,%+REGION%", "SEX,#+AGEG,#+%", "PID,#", "AGEG*AGEG,#", "#+SEX,(#+REGION)*(#+mean(INC))", "#+SEX*AR,n(INC)+sum(INC)+min(INC)+max(INC)",
            "PID,mean(INC)+min(INC)", "?;#+SEX,#+AGEG",
            "diagnostics;SEX,#+AR"}) {
        for (const char* selection : {"", "PID<=20000 and AGEG!=5", "SEX=2"}) {
          // A detailed field (a code a record) only as a whole: cell by cell with a selection it
          // takes minutes.
          if (std::strncmp(expression, "PID,", 4) == 0 && (*selection || budget < (int64_t(64) << 20))) continue;
          for (bool weighted : {false, true}) {
            SCOPED_TRACE(std::string(expression) + " selection '" + selection + "' weighted " +
                         std::to_string(weighted) + " budget " + std::to_string(budget) + " version " +
                         std::to_string(int(version)));
            const std::vector<tabfix::Event> cells = build(expression, selection, weighted, false);
            const std::vector<tabfix::Event> pass = build(expression, selection, weighted, true);
            ASSERT_EQ(pass.size(), cells.size());
            for (size_t k = 0; k < cells.size(); ++k) {
              const tabfix::Event &a = pass[k], &b = cells[k];
              ASSERT_TRUE(a.kind == b.kind && a.row == b.row && a.col == b.col && a.text == b.text &&
                          a.align == b.align && sameBits(a.number, b.number))
                  << "event " << k << ": " << tabfix::show(a) << " against " << tabfix::show(b);
            }
          }
        }
      }
    }
    automation::unregisterUsage(usage);
    NOLKClose(handle);
  }
}


// One control builds its tables again and again while its selection, recodes and weight change
// in between: what a build kept (the selection's records, the recode's and the fields'
// numberings) serves only the same selection and categories, and every table is the one a control
// counting cell by cell builds with the same settings, event for event.
TEST(TabOnePass, ASelectionRecodeOrWeightChangedBetweenBuildsGivesTheCellsCountedCellByCell) {
  harness::TempDir dir;
  const std::string path = mkset::write(mkset::parse(kSurvey), dir.str()).setPath;
  const std::string recodes = dir.file("groups.rcd"), others = dir.file("others.rcd");
  harness::writeFile(recodes, kRecodes);
  harness::writeFile(others, "#recode AR \"Age ranges\" \r\n   on AGEG :1 to 3 \"Young\", >=4 \"Old\";\r\n"
                             "#recode IG \"Income groups\" \r\n   on INC <10 \"Low\", >=10 \"High\";\r\n");
  NolkSet* handle = NOLKOpen(path.c_str(), "SrFrIrArMrRr", 0, 0);
  ASSERT_NE(handle, nullptr);
  const int32_t usage = automation::registerUsage(automation::HandleKind::Set, handle);
  harness::ScriptedSink prompts;
  struct Settings {
    const char* selection;
    const char* recodes;
    bool weighted;
  };
  auto settle = [&](tabctl::Tab& tab, const Settings& s) {
    EXPECT_TRUE(tab.AttachRecodes(s.recodes, false)) << tab.RecodeErrorText();
    tab.setWeight(s.weighted ? "PW" : "");
    tab.setSelection(s.selection);
  };
  auto kept = tabctl::makeTab();
  tabfix::Recorder keptEvents;
  keptEvents.attach(*kept);
  kept->Use(usage, "person");
  const std::vector<Settings> steps = {
      {"AGEG<3", recodes.c_str(), false}, {"AGEG<3", recodes.c_str(), false}, {"AGEG<4", recodes.c_str(), false},
      {"AGEG<3", recodes.c_str(), true},  {"AGEG<3", others.c_str(), true},   {"AGEG<3", recodes.c_str(), true},
      {"SEX=2", others.c_str(), false},   {"", others.c_str(), false},        {"SEX=2 or INC>100", recodes.c_str(), false},
  };
  for (const char* expression : {"#+SEX*AR,#+IG", "#+AR,mean(INC)"}) {
    for (size_t k = 0; k < steps.size(); ++k) {
      SCOPED_TRACE(std::string(expression) + " step " + std::to_string(k) + " selection '" + steps[k].selection + "'");
      settle(*kept, steps[k]);
      keptEvents.events.clear();
      EXPECT_TRUE(kept->Build(expression, 1, 1)) << kept->ParseError();
      harness::Override<bool> cellByCell(tabctl::countInOnePass, false);
      auto plain = tabctl::makeTab();
      tabfix::Recorder plainEvents;
      plainEvents.attach(*plain);
      plain->Use(usage, "person");
      settle(*plain, steps[k]);
      EXPECT_TRUE(plain->Build(expression, 1, 1)) << plain->ParseError();
      ASSERT_EQ(keptEvents.events.size(), plainEvents.events.size());
      for (size_t e = 0; e < plainEvents.events.size(); ++e) {
        const tabfix::Event &a = keptEvents.events[e], &b = plainEvents.events[e];
        ASSERT_TRUE(a.kind == b.kind && a.row == b.row && a.col == b.col && a.text == b.text && sameBits(a.number, b.number))
            << "event " << e << ": " << tabfix::show(a) << " against " << tabfix::show(b);
      }
    }
  }
  kept.reset();
  automation::unregisterUsage(usage);
  NOLKClose(handle);
}

// The codes of a field are read and stated once while the control stays bound: later builds give
// the same events, with /labels or without, and a control bound anew to another dat of another
// set reads that dat's codes.
TEST(TabOnePass, LaterBuildsOfTheSameBindingGiveTheSameTables) {
  tabfix::Bound b;
  ASSERT_NE(b.set, nullptr);
  auto build = [&](const char* expression) {
    b.events().clear();
    EXPECT_TRUE(b.tab->Build(expression, 1, 1)) << b.tab->ParseError();
    return b.events();
  };
  const std::vector<tabfix::Event> first = build("#+SEX,#+AGE");
  const std::vector<tabfix::Event> labels = build("#+SEX,#+AGE/labels");
  EXPECT_FALSE(tabfix::sameEvents(labels, first));
  EXPECT_TRUE(tabfix::sameEvents(build("#+SEX,#+AGE"), first));
  EXPECT_TRUE(tabfix::sameEvents(build("#+SEX,#+AGE/labels"), labels));

  harness::TempDir dir;
  const std::string other = mkset::write(mkset::parse(R"set(
set OTHER label "Another set"
dat PERSONS label "Persons"
field SEX label "Sex" start 1 len 1 type 2 key indexed
field AGE label "Age" start 2 len 1 type 2 key indexed
record "17"
record "28"
record "28"
)set"), dir.str()).setPath;
  NolkSet* set = NOLKOpen(other.c_str(), "SrFrIrArMrRr", 0, 0);
  ASSERT_NE(set, nullptr);
  const int32_t usage = automation::registerUsage(automation::HandleKind::Set, set);
  b.tab->Use(usage, "PERSONS");
  EXPECT_TRUE(tabfix::sameEvents(build("#+SEX,#+AGE"), tabfix::parse(R"x(
r2: T3 "Total" r; T4 "AGE" l
r3: T4 "7" r; T5 "8" r
r4: T1 "Total" l; N3 3; N4 1; N5 2
r5: T1 "SEX" l; T2 "1" l; N3 1; N4 1; N5 0
r6: T2 "2" l; N3 2; N4 0; N5 2
)x")));
  b.tab->Unbind();
  automation::unregisterUsage(usage);
  NOLKClose(set);
}

}  // namespace

namespace {

// The bytes this process has read from files so far (-1 when the system does not say).
int64_t bytesRead() {
  FILE* io = std::fopen("/proc/self/io", "r");
  if (!io) return -1;
  long long rchar = -1;
  char line[128];
  while (std::fgets(line, sizeof line, io))
    if (std::sscanf(line, "rchar: %lld", &rchar) == 1) break;
  std::fclose(io);
  return rchar;
}

// A budget with room for two numberings of a field's twenty codes: the one used longest ago makes
// room for a third, so that a return to the table built just before it finds its numbering kept
// and reads none of its record maps again (as many bytes as its build that found it kept the
// first time), where making room from the numbering used last would read them all.
TEST(TabOnePass, ANumberingUsedLongestAgoMakesRoomForANewOne) {
  std::string description =
      "set KEEP label \"Kept numberings\"\n"
      "dat PERSON label \"Persons\" records 200000 hasweights data survey 7\n";
  std::string draw;
  for (int code = 1; code <= 20; ++code) draw += " " + std::to_string(code) + ":5";
  for (int f = 1; f <= 3; ++f)
    description += "field F" + std::to_string(f) + " label \"F" + std::to_string(f) + "\" start " +
                   std::to_string(2 * f - 1) + " len 2 type 2 key indexed\n  draw" + draw + "\n";
  description += "field PW label \"Weight\" start 7 len 8 type 3 weighted weights random 5 0.5 3.0\n";
  harness::TempDir dir;
  const std::string path = mkset::write(mkset::parse(description), dir.str()).setPath;
  NolkSet* set = NOLKOpen(path.c_str(), "SrFrIrArMrRr", 0, 0);
  ASSERT_NE(set, nullptr);
  if (bytesRead() < 0) {
    NOLKClose(set);
    GTEST_SKIP() << "the system does not say how many bytes a process read";
  }
  // Seven pages of records: a numbering of twenty codes takes 6 bit planes of 7,126 words.
  const int64_t numbering = int64_t(6) * 7 * (32576 / 32) * 4;
  nolk::setMemoryBudget(set, 4 * (2 * numbering + numbering / 2));
  const int32_t usage = automation::registerUsage(automation::HandleKind::Set, set);
  {
    auto tab = tabctl::makeTab();
    tab->Use(usage, "PERSON");
    tab->setWeight("PW");
    auto build = [&](const char* expression) {
      const int64_t before = bytesRead();
      EXPECT_TRUE(tab->Build(expression, 1, 1)) << tab->ParseError();
      EXPECT_EQ(tab->BuildError(), "");
      return bytesRead() - before;
    };
    const int64_t fresh = build("#+F1,#");
    build("#+F2,#");
    const int64_t kept = build("#+F1,#");  // F2's numbering is now the one used longest ago
    build("#+F3,#");
    const int64_t again = build("#+F1,#");
    // Twenty maps of seven pages are read when a numbering is made.
    EXPECT_GT(fresh, kept + 20 * 7 * 4096);
    EXPECT_LE(again, kept + 16 * 4096);
  }
  automation::unregisterUsage(usage);
  NOLKClose(set);
}

}  // namespace

namespace {

// A build's pass raises Counting while it counts, and StopBuild from that event stops it there: the
// build returns True with no data cell written after the headings, and the next build is whole.
TEST(TabOnePass, AStopWhileThePassCountsEndsTheBuildThere) {
  tabfix::Bound b;
  ASSERT_NE(b.set, nullptr);
  b.tab->setWeight("W");
  int raised = 0;
  bool stopping = true;
  QObject::connect(b.tab.get(), &tabctl::Tab::Counting, [&] {
    ++raised;
    if (stopping) b.tab->StopBuild();
  });
  EXPECT_TRUE(b.tab->Build("#+SEX,#+AGE", 1, 1));
  EXPECT_GT(raised, 0);
  EXPECT_EQ(b.tab->CellsDone(), 0);
  EXPECT_EQ(b.tab->BuildError(), "");
  for (const tabfix::Event& e : b.events()) EXPECT_NE(e.kind, 'N') << tabfix::show(e);
  stopping = false;
  b.events().clear();
  EXPECT_TRUE(b.tab->Build("#+SEX,#+AGE", 1, 1));
  EXPECT_EQ(b.tab->CellsDone(), b.tab->CellCount());
}

}  // namespace

namespace {

// A table crossing a field of 1,000,000 codes takes a while to lay out (each code's category, each
// row's path) before its pass counts a record: a stop asked for from another thread meanwhile
// ends the build at once (the goal is 100 ms; the bound leaves room for a loaded machine), and
// nothing is written. Counting is raised meanwhile, so a host hears its user's stop
// (Esc) there too.
TEST(TabOnePass, AStopWhileATableOfAFieldOfManyCodesIsLaidOutOrCountedIsHeardAtOnce) {
  tabfix::Bound b("HH", R"set(
set WIDE file WIDE label "A million households" minor 0
dat HH label "Households" records 1000000 level 1 key 1 HHID hasweights data survey 7
field HHID label "Household" start 1 len 7 type 2 key indexed pk 1
field INCOME label "Income" start 8 len 9 type 3 implied 2
  draw 0:10 10000-900000:90
field W label "Weight" start 17 len 8 type 3 weights random 11 0.5 2.5
)set");
  ASSERT_NE(b.set, nullptr);
  b.tab->setWeight("W");
  using Clock = std::chrono::steady_clock;
  // Four times the goal, more on a loaded machine; laying the table out takes several times that.
  const auto kBound = std::chrono::milliseconds(int64_t(harness::loadedBound(400)));
  for (int delayMs : {30, 60}) {
    SCOPED_TRACE("stopped " + std::to_string(delayMs) + " ms in");
    b.events().clear();
    std::atomic<Clock::rep> stoppedAt{0};
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      stoppedAt = Clock::now().time_since_epoch().count();
      b.tab->StopBuild();
    });
    const bool began = b.tab->Build("#+HHID,#+mean(INCOME)", 1, 1);
    const Clock::time_point returned = Clock::now();
    stopper.join();
    const auto delay = returned - Clock::time_point(Clock::duration(stoppedAt.load()));
    EXPECT_TRUE(began);
    EXPECT_LT(delay, kBound)
        << std::chrono::duration_cast<std::chrono::milliseconds>(delay).count() << " ms from the stop to the return";
    EXPECT_LT(b.tab->CellsDone(), b.tab->CellCount());
    for (const tabfix::Event& e : b.events()) EXPECT_NE(e.kind, 'N') << tabfix::show(e);
  }
  auto atOnce = QObject::connect(b.tab.get(), &tabctl::Tab::Counting, [&] { b.tab->StopBuild(); });
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(b.tab->Build("#+HHID,#+mean(INCOME)", 1, 1));
  EXPECT_LT(Clock::now() - start, kBound) << "a stop from the first Counting";
  EXPECT_LT(b.tab->CellsDone(), b.tab->CellCount());
  QObject::disconnect(atOnce);
  // Stops that fall within the counting of the table, past its lay-out, in blocks of 400,000
  // cells each whose emptying and adding hear a stop as they go: heard within a small part of the
  // goal above. (A build that ends whole keeps its cells, and the next is quick.)
  // On a machine busier than two tasks a processor the lay-out itself takes longer than these
  // delays, so they would land in it instead: that part is then left to the benchmark.
  const auto kCounting = std::chrono::milliseconds(int64_t(harness::loadedBound(50)));
  int heard = 0;
  const bool timed = harness::loadedBound(1) <= 3;
  if (!timed) std::cout << "stops within the counting not tried: the machine is too busy to time them\n";
  for (int delayMs : timed ? std::vector<int>{1400, 2800} : std::vector<int>{}) {
    SCOPED_TRACE("stopped " + std::to_string(delayMs) + " ms in");
    std::atomic<Clock::rep> stoppedAt{0};
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      stoppedAt = Clock::now().time_since_epoch().count();
      b.tab->StopBuild();
    });
    b.tab->Build("#+HHID,#+mean(INCOME)", 1, 1);
    const Clock::time_point returned = Clock::now();
    stopper.join();
    // A build that ended before the stop came has nothing to hear, and the next have its cells.
    if (b.tab->CellsDone() == b.tab->CellCount()) break;
    ++heard;
    const auto delay = returned - Clock::time_point(Clock::duration(stoppedAt.load()));
    EXPECT_LT(delay, kCounting) << std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()
                                << " ms from the stop to the return";
  }
  if (timed) EXPECT_GT(heard, 0) << "every stop came after its build ended";
  // A whole build raises Counting all along while it lays the table out and counts, and writes its
  // cells one by one after, hearing a stop at each: the longest stretch without one of these
  // events is within the bound, and a stop in the middle of that stretch of the next build ends it
  // within the bound.
  // (The recorder's million events, which it copies as it grows, would make stretches of their own.)
  QObject::disconnect(b.tab.get(), nullptr, nullptr, nullptr);
  std::vector<Clock::time_point> raised;
  auto raise = [&] { raised.push_back(Clock::now()); };
  const QMetaObject::Connection heardAt[] = {QObject::connect(b.tab.get(), &tabctl::Tab::Counting, raise),
                                             QObject::connect(b.tab.get(), &tabctl::Tab::NumberCell, raise),
                                             QObject::connect(b.tab.get(), &tabctl::Tab::TextCell, raise)};
  const Clock::time_point began = Clock::now();
  EXPECT_TRUE(b.tab->Build("#+HHID,#+mean(INCOME)", 1, 1));
  raised.push_back(Clock::now());
  for (const QMetaObject::Connection& c : heardAt) QObject::disconnect(c);
  EXPECT_EQ(b.tab->CellsDone(), b.tab->CellCount());
  Clock::duration longest{};
  Clock::time_point longestFrom = began, from = began;
  for (const Clock::time_point& at : raised) {
    if (at - from > longest) longest = at - from, longestFrom = from;
    from = at;
  }
  auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  std::cout << "longest stretch without an event: " << ms(longest) << " ms, from " << ms(longestFrom - began)
            << " ms into a build of " << ms(raised.back() - began) << " ms\n";
  // The goal itself, more on a loaded machine.
  const auto kStretch = std::chrono::milliseconds(int64_t(harness::loadedBound(100)));
  EXPECT_LT(longest, kStretch) << ms(longest) << " ms without an event, from " << ms(longestFrom - began)
                             << " ms into a build of " << ms(raised.back() - began) << " ms";
  {
    const auto stopAfter = longestFrom - began + longest / 2;
    std::atomic<Clock::rep> stoppedAt{0};
    std::thread stopper([&] {
      std::this_thread::sleep_for(stopAfter);
      stoppedAt = Clock::now().time_since_epoch().count();
      b.tab->StopBuild();
    });
    b.tab->Build("#+HHID,#+mean(INCOME)", 1, 1);
    const Clock::time_point returned = Clock::now();
    stopper.join();
    const auto delay = returned - Clock::time_point(Clock::duration(stoppedAt.load()));
    // A build quicker than the one before may end before the stop comes: nothing to hear then.
    if (b.tab->CellsDone() < b.tab->CellCount())
      EXPECT_LT(delay, kStretch) << ms(delay) << " ms from a stop " << ms(stopAfter) << " ms in to the return";
  }
}

}  // namespace
