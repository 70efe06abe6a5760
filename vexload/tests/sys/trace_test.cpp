/*
 * Tests the trace helpers. say() writes only to the innermost Installed sink, and on() tells
 * whether any sink exists. hex() prints bytes up to kHexLimit, and duration() formats elapsed
 * time.
 */
#include "sys/trace.hpp"
#include "testing/trace_lines.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vexload::sys::trace {
namespace {

using namespace std::chrono_literals;

using Lines = testing::TraceLines;

TEST(Trace, NothingIsFormattedOrTakenWithoutASink) {
  int formatted = 0;
  const auto expensive = [&] {
    ++formatted;
    return 1;
  };
  ASSERT_FALSE(on());
  // Guarded by on(), the arguments are never evaluated when no sink is installed.
  if (on()) say("{}", expensive());
  EXPECT_EQ(formatted, 0);

  Lines outer;
  Lines inner;
  {
    const Installed first(outer);
    say("one {}", 1);
    {
      const Installed second(inner);
      say("two");
    }
    say("three");  // the outer sink again once the inner one's scope ends
  }
  say("four");  // nobody
  EXPECT_EQ(outer.seen, (std::vector<std::string>{"one 1", "three"}));
  EXPECT_EQ(inner.seen, (std::vector<std::string>{"two"}));
  EXPECT_FALSE(on());
}

TEST(Trace, HexShowsTheFirstBytesAndCountsTheRest) {
  std::vector<std::uint8_t> long_frame(kHexLimit + 6, 0xab);
  long_frame[0] = 0x00;
  const std::string shown = hex(long_frame);
  EXPECT_EQ(shown.substr(0, 9), "00 ab ab ");
  // Each shown byte takes two digits and a space, less the last space, then the suffix. The suffix
  // counts the whole frame, kHexLimit + 6 bytes.
  EXPECT_EQ(shown.size(), kHexLimit * 3 - 1 + std::string(" … (70 bytes)").size());
  EXPECT_TRUE(shown.ends_with("ab ab … (70 bytes)")) << shown;

  const std::vector<std::uint8_t> frame{0xa4, 0xa5, 0x04, 0x00, 0x00};
  EXPECT_EQ(hex(frame), "a4 a5 04 00 00");
  EXPECT_EQ(hex({}), "");
  EXPECT_EQ(hex(std::vector<std::uint8_t>(kHexLimit, 0x01)).find("bytes"), std::string::npos);
}

TEST(Trace, DurationsKeepThreeFiguresOrSo) {
  struct Case {
    std::chrono::steady_clock::duration elapsed;
    std::string shown;
  };
  // Below a second, milliseconds with two decimals under 10 and one decimal from 10. From a
  // second, seconds with two decimals.
  const Case cases[] = {
      {0ns, "0.00 ms"},       {420us, "0.42 ms"}, {9990us, "9.99 ms"}, {12300us, "12.3 ms"},
      {999900us, "999.9 ms"}, {1s, "1.00 s"},     {1250ms, "1.25 s"},  {90s, "90.00 s"},
  };
  for (const Case& c : cases) EXPECT_EQ(duration(c.elapsed), c.shown);
}

}  // namespace
}  // namespace vexload::sys::trace
