/*
 * Table-driven checks of the ASCII helpers: lower and equal_ignoring_case fold only 'A' to 'Z',
 * and hex_value, is_hex_digit and is_digit must agree with one table of digit values.
 */
#include "util/ascii.hpp"

#include <gtest/gtest.h>

namespace vexload::util::ascii {
namespace {

TEST(Ascii, LowersCapitalsOnly) {
  struct Case {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"", ""},
      {"AbC-09_z", "abc-09_z"},
      {"\xc3\x89T\xc3\xa9", "\xc3\x89t\xc3\xa9"},  // bytes outside ASCII stay as they are
      {"@[`{", "@[`{"},                            // the neighbours of the letters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(lower(c.in), c.out);
    // Each expected output is the lowercased input, so every pair must also compare equal ignoring
    // case.
    EXPECT_TRUE(equal_ignoring_case(c.in, c.out));
  }
  EXPECT_FALSE(equal_ignoring_case("abc", "abcd"));
  EXPECT_FALSE(equal_ignoring_case("\xc3\x89", "\xc3\xa9"));
}

TEST(Ascii, HexDigits) {
  struct Case {
    char c;
    int value;
  } cases[] = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
      {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {' ', -1}, {'\xaa', -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.c);
    EXPECT_EQ(hex_value(c.c), c.value);
    // A value of -1 marks a non-digit, so both predicates are derived from the value column rather
    // than listed apart.
    EXPECT_EQ(is_hex_digit(c.c), c.value >= 0);
    EXPECT_EQ(is_digit(c.c), c.value >= 0 && c.value < 10);
  }
}

}  // namespace
}  // namespace vexload::util::ascii
