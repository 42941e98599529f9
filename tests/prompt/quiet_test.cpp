// The scoped quiet sink: swallows what is asked inside it, answers with the default button, and
// always gives the previous sink back.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "prompt.h"

namespace {

TEST(QuietScope, SwallowsPromptsAnswersTheDefaultAndRestoresTheSinkEvenOnAnException) {
  harness::ScriptedSink outer;
  outer.allowUnscriptedOk = false;  // anything reaching the outer sink would fail the test
  {
    prompt::QuietScope quiet;
    EXPECT_EQ(prompt::sink(), &quiet);
    EXPECT_EQ(prompt::message("first", prompt::Icon::Warning), prompt::OK);
    EXPECT_EQ(prompt::message("ask", prompt::Icon::Question, prompt::Buttons::YesNo, std::nullopt,
                              prompt::No),
              prompt::No);
    prompt::Prompt dialog;
    dialog.kind = prompt::Kind::FileOpen;
    EXPECT_EQ(prompt::ask(dialog).button, prompt::Cancel);
    ASSERT_EQ(quiet.swallowed().size(), 3u);
    EXPECT_EQ(quiet.swallowed()[0].text, "first");
    EXPECT_EQ(quiet.swallowed()[1].text, "ask");
  }
  EXPECT_EQ(prompt::sink(), &outer);
  EXPECT_TRUE(outer.prompts.empty());

  try {
    prompt::QuietScope quiet;
    {
      prompt::QuietScope inner;  // nested scopes unwind in order
      throw std::runtime_error("out");
    }
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(prompt::sink(), &outer);
  outer.allowUnscriptedOk = true;
  EXPECT_EQ(prompt::message("seen", prompt::Icon::Information), prompt::OK);
  ASSERT_EQ(outer.prompts.size(), 1u);
  EXPECT_EQ(outer.prompts[0].text, "seen");
}

TEST(QuietScope, TwoThreadsEachInAScopeHearOnlyTheirOwnPromptsAndLeaveTheProcessSinkAsItWas) {
  harness::ScriptedSink outer;
  outer.allowUnscriptedOk = false;
  constexpr int kPrompts = 2000;
  std::vector<std::string> heard[2];
  std::atomic<int> ready{0};
  auto run = [&](int t) {
    prompt::QuietScope quiet;
    // Both scopes open before either asks, so a shared sink would mix them.
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    for (int i = 0; i < kPrompts; ++i) prompt::message("thread " + std::to_string(t), prompt::Icon::Warning);
    for (const prompt::Prompt& p : quiet.swallowed()) heard[t].push_back(p.text);
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  for (int t = 0; t < 2; ++t) {
    ASSERT_EQ(heard[t].size(), size_t(kPrompts));
    for (const std::string& text : heard[t]) ASSERT_EQ(text, "thread " + std::to_string(t));
  }
  EXPECT_EQ(prompt::sink(), &outer);
  EXPECT_TRUE(outer.prompts.empty());
}

}  // namespace
