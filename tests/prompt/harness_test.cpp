// The scripted prompt sink is what every window test relies on, so its own rules are pinned here:
// answers are taken in order, a prompt nobody scripted fails the test, and so does an answer that
// no prompt took.
#include <gtest/gtest-spi.h>

#include "harness.h"

namespace {

int ask(prompt::Buttons buttons, const std::string& text) {
  return prompt::message(text, prompt::Icon::Question, buttons);
}

TEST(ScriptedSink, AnswersInTheOrderScriptedAndRecordsEveryPrompt) {
  harness::ScriptedSink sink;
  sink.answer(prompt::Yes).answer(prompt::No);
  EXPECT_EQ(ask(prompt::Buttons::YesNo, "first"), prompt::Yes);
  EXPECT_EQ(ask(prompt::Buttons::YesNo, "second"), prompt::No);
  ASSERT_EQ(sink.prompts.size(), 2u);
  EXPECT_EQ(sink.prompts[0].text, "first");
  EXPECT_EQ(sink.pending(), 0u);
}

TEST(ScriptedSink, AQuestionNobodyScriptedFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        harness::ScriptedSink sink;
        EXPECT_EQ(ask(prompt::Buttons::YesNo, "unexpected"), prompt::Cancel);
      },
      "unscripted prompt: unexpected");
}

TEST(ScriptedSink, AnAnswerNoPromptTookFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        harness::ScriptedSink sink;
        sink.answer(prompt::Yes).answer(prompt::OK, "left over");
        ask(prompt::Buttons::YesNo, "only one");
      },
      "1 scripted answer(s) never asked for; the first was button 1 with \"left over\"");
}

TEST(ScriptedSink, AnUnscriptedOkBoxIsAnsweredOnlyWhenAllowed) {
  {
    harness::ScriptedSink sink;
    EXPECT_EQ(ask(prompt::Buttons::OK, "note"), prompt::OK);
  }
  EXPECT_NONFATAL_FAILURE(
      {
        harness::ScriptedSink sink;
        sink.allowUnscriptedOk = false;
        ask(prompt::Buttons::OK, "note");
      },
      "unscripted prompt: note");
}

}  // namespace
