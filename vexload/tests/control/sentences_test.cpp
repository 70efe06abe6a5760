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
      {3, "the firmware refused the value"},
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
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(refusal_text(c.reason), c.text);
  }
}

}  // namespace
}  // namespace vexload::control
