/*
 * Checks parse_storm, which turns a COUNT[,BYTES] text into a record count and a body size. Both
 * accepted spellings and each kind of refusal are checked, with the exact refusal message.
 */
#include "settings/storm.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vexload::settings::storm {
namespace {

// Fields may be split by commas, spaces or both, and empty fields between them are skipped. A
// leading plus is accepted and outer spaces are trimmed. A missing BYTES becomes 304, and 1000 and
// 1024 are the largest values that pass.
TEST(ParseStorm, Values) {
  struct Case {
    std::string_view value;
    std::uint16_t count, bytes;
  } good[] = {{"10", 10, 304},  {"10,200", 10, 200},       {"10 200", 10, 200}, {"10,,200", 10, 200},
              {"+7, +0", 7, 0}, {"1000,1024", 1000, 1024}, {" 3 ", 3, 304}};
  for (const auto& c : good) {
    SCOPED_TRACE(c.value);
    const auto storm = parse_storm(c.value);
    ASSERT_TRUE(storm.has_value()) << storm.error();
    EXPECT_EQ(storm->count, c.count);
    EXPECT_EQ(storm->bytes, c.bytes);
  }
}

// Only format faults carry the help text in front; range faults stand alone. "0,5000" shows the
// zero-count check comes before the byte limit. "65536" shows a count past 16 bits is a format
// fault, not the 1000 limit.
TEST(ParseStorm, Errors) {
  const std::string help =
      "a storm is COUNT[,BYTES]: how many records, and how many body bytes each (default 304)";
  struct Case {
    std::string_view value;
    std::string message;
  } bad[] = {
      {"1,2,3", help + R"(; "1,2,3" has 3 value(s))"},
      {"  ", help + R"(; "" has 0 value(s))"},
      {"x", help + R"(; "x" is not a record count)"},
      {"-1", help + R"(; "-1" is not a record count)"},
      {"65536", help + R"(; "65536" is not a record count)"},
      {"5,1.5", help + R"(; "1.5" is not a size in bytes)"},
      {"0", "a storm of 0 records would append nothing"},
      {"0,2000", "a storm of 0 records would append nothing"},
      {"0,5000", "a storm of 0 records would append nothing"},
      {"1001", "1001 records is more than the board accepts (1000)"},
      {"5,1025", "1025 B is larger than the board accepts (1024)"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.value);
    const auto storm = parse_storm(c.value);
    ASSERT_FALSE(storm.has_value());
    EXPECT_EQ(storm.error(), c.message);
  }
}

}  // namespace
}  // namespace vexload::settings::storm
