/*
 * Pins the exact wording of two kinds of text from control/sentences: the sentence chosen for each
 * refusal reason byte, and the explanation added when a board does not answer the capability
 * probe. Reasons 1 to 8 each have their own sentence. Reason 0 and the unlisted codes 9, 200 and
 * 255 all get the "an unnamed reason" fallback, which covers both ends of the byte range.
 */
#include "control/sentences.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace vexload::control {
namespace {

TEST(RefusalText, KnownAndUnnamedReasons) {
  struct Case {
    std::uint8_t reason;
    std::string_view text;
  } cases[] = {
      {0, "an unnamed reason"},
      {1, "the firmware does not accept this frame type"},
      {2, "the firmware calls the frame malformed"},
      {3, "the firmware refused the value"},
      {4, "the firmware is busy"},
      {5, "this binary carries no consumer for the frame"},
      {6, "the board applied the value but could not write it to flash, so a reset would lose it"},
      {7,
       "the board has no calendar clock yet, so it withheld the announce (reason=no-clock on its debug "
       "port); "
       "seed one with --set-time or a GNSS fix and retry"},
      {8,
       "the value is on the board's flash page and takes effect at the next reset, but the carrier it "
       "configures "
       "did not come up on this boot, so nothing is running it yet"},
      {9, "an unnamed reason"},
      {200, "an unnamed reason"},
      {255, "an unnamed reason"},
  };
  for (const auto& c : cases) {
    // Tags any failure with the reason code being checked, so a mismatch in the loop names its
    // case.
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(refusal_text(c.reason), c.text);
  }
}

// The sentence every "did not answer the capability probe" line ends with; the
// command tests take it from here, so its words are pinned only here.
TEST(NoEnvelopeExplanation, NamesBothCausesAndWhatToDoAboutEach) {
  // The whole sentence is compared, so a change in wording fails here once, not in every command
  // test that appends it.
  EXPECT_EQ(
      kNoEnvelopeExplanation,
      "Either this firmware predates the control envelope, or the transport port has stopped answering. A board that took envelope commands before is the second case: reset it and retry. Only a board that never spoke the envelope needs the current bundle flashed.");
}

}  // namespace
}  // namespace vexload::control
