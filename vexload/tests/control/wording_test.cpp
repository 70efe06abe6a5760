// The wording machinery every command's lines go through: filling a
// template, choosing the template an outcome takes, and the values every
// line gets, on a small table whose templates say which one was taken.

#include "control/wording.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "control/sentences.hpp"

namespace vexload::control {
namespace {

// Own wordings keyed by reason: the cases below show Refused{5} picking the kNoConsumer entry and
// Refused{4} the kBusy entry.
constexpr std::array<Refusal, 2> kOwnRefusals{{
    {RefusalReason::kNoConsumer, "{label} own-5"},
    {RefusalReason::kBusy, "{label} own-4"},
}};

// Every template names its own field, so a test can tell which one was chosen from the text alone.
const Wording kTable{
    .no_board = "no board",
    .applied = "{label} applied {value}",
    .refused = "{label} refused {reason}",
    .no_reply = "{label} no reply",
    .probe_unanswered = "{label} probe {explanation}",
    .unsupported = "{label} unsupported",
    .refusals = kOwnRefusals,
    .cleared = "{label} cleared",
    .read_back = "{label} read back {value}",
};

// The same table without reasons of its own, nor templates of a clear and a
// read-back.
const Wording kPlainTable = [] {
  // Copies kTable and empties the fallback-bearing fields, so clears and read-backs use applied
  // and every refusal uses refused.
  Wording plain = kTable;
  plain.refusals = {};
  plain.cleared = {};
  plain.read_back = {};
  return plain;
}();

// The values hold a duplicate key "a" and a key whose value is empty, so precedence and empty
// replacement are both checked.
TEST(Fill, ReplacesEveryKeyItHasAValueFor) {
  const std::vector<Value> values{{"a", "1"}, {"b", "two"}, {"a", "shadowed"}, {"empty", ""}};
  struct Case {
    std::string_view text;
    std::string filled;
  } cases[] = {
      {"", ""},
      {"no keys at all", "no keys at all"},
      {"{a}", "1"},
      {"{a}{b}{a}", "1two1"},
      {"x={a}, y={b}.", "x=1, y=two."},
      {"the first value of a key counts: {a}", "the first value of a key counts: 1"},
      {"[{empty}]", "[]"},
      {"{unknown} stays", "{unknown} stays"},
      {"{} stays", "{} stays"},
      {"an open { without a close", "an open { without a close"},
      {"{a} then { open", "1 then { open"},
      {"a close } alone", "a close } alone"},
      {"{{a}}", "{{a}}"},
  };
  // Only a complete {key} with a known key is replaced; unknown keys, "{}", lone braces and
  // doubled braces stay as written.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fill(c.text, values), c.filled);
  }
}

// A value is put in as it is: braces in it are not read as keys again.
TEST(Fill, AValueIsNotFilledAgain) {
  // Filling is a single pass: "{a}" becomes "{b}" and that result is not filled again.
  const std::vector<Value> values{{"a", "{b}"}, {"b", "no"}};
  EXPECT_EQ(fill("{a} {b}", values), "{b} no");
}

// Applied picks by what was asked and falls back to applied when that template is empty; Refused
// checks the own reasons first, whatever was asked, then falls back to refused; the other outcomes
// map straight to their template.
TEST(TextFor, EachOutcomeTakesItsTemplate) {
  struct Case {
    const char* what;
    const Wording* wording;
    ControlOutcome outcome;
    Asked asked;
    std::string_view text;
  } cases[] = {
      {"applied to a set", &kTable, Applied{}, Asked::Set, kTable.applied},
      {"applied to a clear", &kTable, Applied{}, Asked::Clear, kTable.cleared},
      {"applied to a read-back", &kTable, Applied{}, Asked::ReadBack, kTable.read_back},
      {"a clear without its own template", &kPlainTable, Applied{}, Asked::Clear, kPlainTable.applied},
      {"a read-back without its own template", &kPlainTable, Applied{}, Asked::ReadBack, kPlainTable.applied},
      {"a reason worded by the command", &kTable, Refused{5}, Asked::Set, kOwnRefusals[0].text},
      {"the second reason worded by the command", &kTable, Refused{4}, Asked::Set, kOwnRefusals[1].text},
      {"a reason worded by the command, for a clear", &kTable, Refused{5}, Asked::Clear,
       kOwnRefusals[0].text},
      {"any other reason", &kTable, Refused{3}, Asked::Set, kTable.refused},
      {"a reason without a name", &kTable, Refused{0}, Asked::ReadBack, kTable.refused},
      {"no own reasons at all", &kPlainTable, Refused{5}, Asked::Set, kPlainTable.refused},
      {"no reply", &kTable, NoReply{}, Asked::Clear, kTable.no_reply},
      {"probe unanswered", &kTable, ProbeUnanswered{}, Asked::ReadBack, kTable.probe_unanswered},
      {"unsupported", &kTable, Unsupported{}, Asked::Set, kTable.unsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.wording->text_for(c.outcome, c.asked), c.text);
  }
}

// The reason comes from the code: 3 gives "the firmware refused the value" and 0 gives "an unnamed
// reason"; a reason with its own wording shows no {reason}; cleared uses no {value}.
TEST(OutcomeLine, FillsTheLabelTheReasonTheExplanationAndTheCommandsValues) {
  const std::vector<Value> values{{"value", "v=1"}};
  const std::string explanation(kNoEnvelopeExplanation);
  struct Case {
    const char* what;
    ControlOutcome outcome;
    Asked asked;
    std::string line;
  } cases[] = {
      {"applied", Applied{}, Asked::Set, "3-2.4 applied v=1"},
      {"read back", Applied{}, Asked::ReadBack, "3-2.4 read back v=1"},
      {"cleared", Applied{}, Asked::Clear, "3-2.4 cleared"},
      {"refused with a named reason", Refused{3}, Asked::Set, "3-2.4 refused the firmware refused the value"},
      {"refused with an unnamed reason", Refused{0}, Asked::Set, "3-2.4 refused an unnamed reason"},
      {"refused with a reason of its own", Refused{4}, Asked::Set, "3-2.4 own-4"},
      {"no reply", NoReply{}, Asked::Set, "3-2.4 no reply"},
      {"probe unanswered", ProbeUnanswered{}, Asked::Set, "3-2.4 probe " + explanation},
      {"unsupported", Unsupported{}, Asked::Set, "3-2.4 unsupported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome_line(kTable, "3-2.4", c.outcome, values, c.asked), c.line);
  }
}

// A command's own values come first, so a value it names "label" is the one
// its line shows.
TEST(OutcomeLine, TheCommandsValuesComeFirst) {
  // The caller's "label" comes before the label outcome_line adds, and the first value of a key
  // wins, so "board 1 (3-2)" replaces "3-2".
  const std::vector<Value> values{{"label", "board 1 (3-2)"}, {"value", "v=1"}};
  EXPECT_EQ(outcome_line(kTable, "3-2", Applied{}, values), "board 1 (3-2) applied v=1");
}

}  // namespace
}  // namespace vexload::control
