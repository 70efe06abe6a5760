/*
 * Checks parse: the whole text, an optional single sign then digits only, must fit the target type
 * or the result is empty; base 16 takes either letter case but no prefix.
 */
#include "util/integers.hpp"

#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

namespace vexload::util::integers {
namespace {

TEST(Integers, WholeTextInTheTypesRange) {
  struct Case {
    std::string_view text;
    std::optional<std::uint8_t> u8;
    // Each text is parsed as both types, so a case where only one column is empty shows where the
    // range alone decides, as with "256" or "-1".
    std::optional<std::int32_t> i32;
  } cases[] = {
      {"0", 0, 0},
      {"+7", 7, 7},
      {"255", 255, 255},
      {"256", std::nullopt, 256},
      {"007", 7, 7},
      {"-1", std::nullopt, -1},
      {"-0", std::nullopt, 0},
      {"-2147483648", std::nullopt, INT32_MIN},
      {"-2147483649", std::nullopt, std::nullopt},
      {"2147483648", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"1a", std::nullopt, std::nullopt},
      {"0x1", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse<std::uint8_t>(c.text), c.u8);
    // For the unsigned type any leading minus fails, even "-0", while int32 takes its full range
    // down to INT32_MIN and no further.
    EXPECT_EQ(parse<std::int32_t>(c.text), c.i32);
  }
}

TEST(Integers, Base16TakesEitherCase) {
  struct Case {
    std::string_view text;
    std::optional<std::uint16_t> value;
  } cases[] = {
      {"239a", 0x239a},       {"239A", 0x239a},    {"+ffff", 0xffff},  {"10000", std::nullopt},
      {"0x71", std::nullopt}, {"g", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // "10000" in base 16 is 65536, one past the largest uint16_t, so it fails.
    EXPECT_EQ(parse<std::uint16_t>(c.text, 16), c.value);
  }
}

}  // namespace
}  // namespace vexload::util::integers
