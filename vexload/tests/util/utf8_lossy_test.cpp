#include "util/utf8_lossy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vexload {
namespace {

constexpr std::string_view kFffd = "\xef\xbf\xbd";

// ASCII is copied in runs; each case is also tried inside long ASCII on both
// sides, where the runs are long enough to be taken in blocks.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubsequence) {
  struct Case {
    std::string_view bytes;
    std::string expected;
  } const cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"N\xc5\x93ud \xe2\x80\x94", "N\xc5\x93ud \xe2\x80\x94"},
      {"a\xffz", "a" + std::string(kFffd) + "z"},
      {"a\xe2\x82z", "a" + std::string(kFffd) + "z"},         // cut short: one
      {"\xff\xfe", std::string(kFffd) + std::string(kFffd)},  // two lone bytes: two
      {"\xc0\xaf", std::string(kFffd) + std::string(kFffd)},  // overlong
      {"end\xf0\x9f\x98", "end" + std::string(kFffd)},        // cut at the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(util::utf8_lossy::decode(c.bytes), c.expected);
    for (const std::size_t run : {7u, 64u, 65u, 130u}) {
      const std::string before(run, 'x');
      const std::string after(run + 3, 'y');
      EXPECT_EQ(util::utf8_lossy::decode(before + std::string(c.bytes) + after), before + c.expected + after);
    }
  }
}

}  // namespace
}  // namespace vexload
