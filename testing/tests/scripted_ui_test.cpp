/*
 * Checks ScriptedUi, which hands out queued replies in order to confirm, ask and wait_for_human
 * and records every call. It covers what an empty queue gives with and without
 * fail_when_exhausted, queued failures returned as errors, and a reply queued for the wrong kind
 * of call.
 */
#include "testing/scripted_ui.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace vexload::testing {
namespace {

using Kind = ScriptedUi::Event::Kind;

TEST(ScriptedUi, RepliesInOrderAndRecordsEverything) {
  ScriptedUi ui;
  // say uses no reply; confirm_with, answer (spaces kept as is), no_answer and done are each used
  // once, so pending ends at 0.
  ui.confirm_with(true).answer(" 869.5 ").no_answer().done();
  ui.say("one");
  EXPECT_EQ(ui.confirm("go?").value(), true);
  EXPECT_EQ(ui.ask("freq").value(), std::optional<std::string>(" 869.5 "));
  EXPECT_EQ(ui.ask("bw").value(), std::optional<std::string>());
  EXPECT_TRUE(ui.wait_for_human("double-tap").has_value());
  ui.say("two");

  EXPECT_EQ(ui.pending(), 0u);
  EXPECT_EQ(ui.lines(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(ui.prompts(), (std::vector<std::string>{"go?", "freq", "bw", "double-tap"}));
  EXPECT_EQ(ui.events(), (std::vector<ScriptedUi::Event>{{Kind::Say, "one"},
                                                         {Kind::Confirm, "go?"},
                                                         {Kind::Ask, "freq"},
                                                         {Kind::Ask, "bw"},
                                                         {Kind::WaitForHuman, "double-tap"},
                                                         {Kind::Say, "two"}}));
}

TEST(ScriptedUi, AnEmptyQueueActsLikeEndOfInputUnlessToldToFail) {
  ScriptedUi ui;
  // With nothing queued, confirm gives false, ask gives no answer and the wait succeeds; after
  // fail_when_exhausted each of them returns an error instead.
  EXPECT_EQ(ui.confirm("go?").value(), false);
  EXPECT_EQ(ui.ask("freq").value(), std::optional<std::string>());
  EXPECT_TRUE(ui.wait_for_human("tap").has_value());

  ui.fail_when_exhausted();
  EXPECT_FALSE(ui.confirm("go?").has_value());
  EXPECT_FALSE(ui.ask("freq").has_value());
  EXPECT_FALSE(ui.wait_for_human("tap").has_value());
}

TEST(ScriptedUi, QueuedFailuresComeBackAsIoErrors) {
  ScriptedUi ui;
  ui.fail(sys::other("tty gone", sys::Category::NotFound)).fail();
  const auto first = ui.confirm("go?");
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().category, sys::Category::NotFound);
  EXPECT_EQ(first.error().message(), "tty gone");
  const auto second = ui.ask("freq");
  ASSERT_FALSE(second.has_value());
  // fail() with no argument gives this default message.
  EXPECT_EQ(second.error().message(), "reading standard input failed");
}

TEST(ScriptedUi, AReplyOfTheWrongSortFailsTheTest) {
  // The mismatched reply must record a non-fatal failure whose message contains "not for confirm",
  // and confirm still returns an error.
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedUi ui;
        ui.answer("yes");
        EXPECT_FALSE(ui.confirm("go?").has_value());
      },
      "not for confirm");
}

}  // namespace
}  // namespace vexload::testing
