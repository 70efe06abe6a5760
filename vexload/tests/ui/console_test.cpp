/*
 * Tests Console, which prompts on an output stream and reads answers line by line from an input
 * stream, and Assumed, which answers as --yes would without reading. Scripted ties a Console to
 * string streams, so each test feeds text and compares everything printed.
 */
#include "ui/console.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace vexload::ui {
namespace {

struct Scripted {
  std::istringstream in;
  std::ostringstream out;
  Console console;
  // Members are built in declaration order, so in and out exist before console is constructed from
  // them.
  Scripted(std::string input, bool quiet = false) : in(std::move(input)), console(quiet, in, out) {}
};

TEST(Console, ConfirmAcceptsOnlyYAndYes) {
  struct Case {
    std::string input;
    bool answer;
  } cases[] = {
      {"y\n", true},       {"  Y \n", true}, {"yes\n", true},
      {"\tYES  \n", true}, {"ye\n", false},  {"yeah\n", false},
      {"n\n", false},      {"\n", false},    {"y", true} /* last line without a newline */,
  };
  // Answers are trimmed and compared without case, and only y and yes count. A last line without a
  // newline still counts.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Scripted s(c.input);
    const auto answer = s.console.confirm("Write it?");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, c.answer);
    EXPECT_EQ(s.out.str(), "Write it? [y/N] ");
  }
}

TEST(Console, ConfirmAtEndOfInputIsNoAfterANewline) {
  Scripted s("");
  const auto answer = s.console.confirm("Write it?");
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(*answer);
  // At end of input the prompt line gets a newline, so later output starts on a line of its own.
  EXPECT_EQ(s.out.str(), "Write it? [y/N] \n");
}

TEST(Console, AskTrimsAndTreatsBlankAsDefault) {
  Scripted s("  869.5  \n   \n");
  auto first = s.console.ask("frequency (Hz) [869463000]:");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, "869.5");
  auto second = s.console.ask("again:");
  ASSERT_TRUE(second.has_value());
  // A blank answer, like end of input, gives an empty optional, which the caller takes as the
  // default.
  EXPECT_FALSE(second->has_value());
  auto third = s.console.ask("end:");
  ASSERT_TRUE(third.has_value());
  EXPECT_FALSE(third->has_value());
  EXPECT_EQ(s.out.str(), "frequency (Hz) [869463000]: again: end: \n");
}

TEST(Console, WaitForHumanIgnoresTheLineAndEndOfInput) {
  Scripted s("whatever\n");
  EXPECT_TRUE(s.console.wait_for_human("double-tap reset").has_value());
  EXPECT_TRUE(s.console.wait_for_human("again").has_value());
  // The line's text is discarded, and end of input on the second call still succeeds.
  EXPECT_EQ(s.out.str(), "double-tap reset\n  press Enter when done: again\n  press Enter when done: ");
}

TEST(Console, QuietSilencesSayButNotPromptsOrErrors) {
  Scripted s("y\n", /*quiet=*/true);
  s.console.say("transcript");
  ASSERT_TRUE(s.console.confirm("Go?").has_value());
  s.console.error("3-2: the board failed");
  EXPECT_EQ(s.out.str(), "Go? [y/N] 3-2: the board failed\n");

  Scripted loud("");
  loud.console.say("transcript");
  loud.console.error("3-2: the board failed");
  EXPECT_EQ(loud.out.str(), "transcript\n3-2: the board failed\n");

  std::ostringstream out;
  // Quiet Assumed prints neither say() nor its own yes, but errors still appear.
  Assumed assumed(/*quiet=*/true, out);
  assumed.say("transcript");
  ASSERT_TRUE(assumed.confirm("Go?").has_value());
  assumed.error("3-2: the board failed");
  EXPECT_EQ(out.str(), "3-2: the board failed\n");
}

TEST(Console, ReadErrorIsReturned) {
  Scripted s("y\n");
  // A stream in a bad state gives an error, not a No.
  s.in.setstate(std::ios::badbit);
  EXPECT_FALSE(s.console.confirm("Go?").has_value());
}

TEST(Assumed, AnswersItself) {
  std::ostringstream out;
  Assumed assumed(false, out);
  EXPECT_EQ(assumed.confirm("Write it?"), true);
  const auto asked = assumed.ask("Radio settings?");
  ASSERT_TRUE(asked.has_value());
  EXPECT_FALSE(asked->has_value());
  EXPECT_EQ(out.str(), "Write it? yes (--yes)\nRadio settings? — taking the default (--yes)\n");
}

TEST(Assumed, QuietAnswersWithoutPrinting) {
  std::ostringstream out;
  Assumed assumed(true, out);
  EXPECT_EQ(assumed.confirm("Write it?"), true);
  assumed.say("line");
  EXPECT_EQ(out.str(), "");
}

TEST(Assumed, RefusesTheStepThatNeedsHands) {
  std::ostringstream out;
  Assumed assumed(false, out);
  // Assumed cannot do a physical step, so it fails and names the step in the error message instead
  // of printing it.
  const auto done = assumed.wait_for_human("double-tap reset");
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().category, sys::Category::Other);
  EXPECT_EQ(done.error().message(),
            "this board needs a step that cannot be automated, and --yes was given:\ndouble-tap reset");
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace vexload::ui
