/*
 * Checks the text parser for fixed positions, the coordinate rounding it relies on, the exact
 * error wording for each rejected input, and the describe() rendering, each through a table of
 * cases run in a loop. A parsed FixedPosition holds latitude and longitude as int32 microdegrees
 * and an optional altitude as int32 centimetres, so 52.52 becomes 52'520'000 and 34 m becomes
 * 3'400. The last test wraps a position in a PositionRequest and checks that fixed_position_line
 * picks the wording template for each control outcome and fills it with the describe() text.
 */
#include "settings/position.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "control/set_position.hpp"
#include "testing/lines.hpp"

namespace vexload::settings::position {
namespace {

using ::testing::ElementsAre;

// Passed unchanged to both fixed_position_line and filled_line, so the comparison also covers
// where the label lands in each line.
constexpr std::string_view kLabel = "3-2.4";

// Signs and N/S/E/W letters may lead or trail a value in either case, with S and W negating.
// Commas, whitespace or both separate values, and empty items between separators are skipped, so "
// -33.9 , +18.4 ,, -2.5  " still has three values.
TEST(ParsePosition, AcceptsSignsLettersAndSeparators) {
  struct Case {
    std::string_view text;
    std::int32_t latitude;
    std::int32_t longitude;
    // Altitude is in centimetres: -2.5 m gives -250 and 1e2 m gives 10'000. The int32 edges
    // 21474836.47 m and -21474836.48 m are accepted, 0.005 m rounds away from zero to 1, and
    // 0.00499999 m drops to 0.
    std::optional<std::int32_t> altitude;
  } cases[] = {
      {"52.52,13.405,34", 52'520'000, 13'405'000, 3'400},
      {"52.52N 13.405E", 52'520'000, 13'405'000, std::nullopt},
      {"33.9S,18.4e", -33'900'000, 18'400'000, std::nullopt},
      {"N52.52,E13.405", 52'520'000, 13'405'000, std::nullopt},
      {"s33.9 w18.4", -33'900'000, -18'400'000, std::nullopt},
      {"  -33.9 , +18.4 ,, -2.5  ", -33'900'000, 18'400'000, -250},
      {"52.52\t13.4\xe2\x80\x83"
       "1e2",
       52'520'000, 13'400'000, 10'000},  // em space separates too
      {".5,5.", 500'000, 5'000'000, std::nullopt},
      {"5.2e1,-1.34E+1,+3.4e-1", 52'000'000, -13'400'000, 34},
      {"0S,-0", 0, 0, std::nullopt},
      {"90,-180", 90'000'000, -180'000'000, std::nullopt},
      {"90S,180W", -90'000'000, -180'000'000, std::nullopt},
      {"1,1,21474836.47", 1'000'000, 1'000'000, 2'147'483'647},
      {"1,1,-21474836.48", 1'000'000, 1'000'000, -2'147'483'647 - 1},
      {"1,1,0.005", 1'000'000, 1'000'000, 1},
      {"1,1,-0.005", 1'000'000, 1'000'000, -1},
      {"1,1,", 1'000'000, 1'000'000, std::nullopt},
      {"1,1,0.00499999", 1'000'000, 1'000'000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto position = parse_position(c.text);
    // On failure, ASSERT ends the test before *position is dereferenced and prints the parser's
    // own message.
    ASSERT_TRUE(position.has_value()) << position.error().message();
    EXPECT_EQ(*position,
              (FixedPosition{.altitude = c.altitude, .latitude = c.latitude, .longitude = c.longitude}));
  }
}

// Rounding works on the decimal digits as written: halves go away from zero and
// nothing is lost to binary fractions.
TEST(ParseCoordinate, RoundsHalvesAwayFromZero) {
  struct Case {
    std::string_view item;
    // Expected longitude in microdegrees; the seventh decimal decides the rounding, so 12.3456785
    // gives 12'345'679 and -179.9999995 lands exactly on -180'000'000. Exponents apply before
    // rounding: 5e-7 gives 1 and 1e-400 gives 0.
    std::int32_t microdegrees;
  } cases[] = {
      {"0.0000005", 1},
      {"-0.0000005", -1},
      {"0.0000005W", -1},
      {"0.00000049999", 0},
      {"-0.0000004", 0},
      {"0.0000015", 2},
      {"1.0000005", 1'000'001},
      {"4.0000015", 4'000'002},
      {"-179.9999995", -180'000'000},
      {"12.3456785", 12'345'679},
      {"0.000000999", 1},
      {"5e-7", 1},
      {"1e-400", 0},
      {"0000012.50000000000000000001", 12'500'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    // Parsed as a longitude so every row is in range, including the W suffix and values near -180
    // that a latitude would reject.
    const auto value = parse_coordinate(c.item, Coordinate::Longitude);
    ASSERT_TRUE(value.has_value()) << value.error().message();
    EXPECT_EQ(*value, c.microdegrees);
  }
}

TEST(ParsePosition, ErrorMessages) {
  // Range is judged after rounding: -180.0000005 rounds to -180'000'001 and fails, while
  // -179.9999995 passes in the rounding test. A large exponent that still reads as a number, such
  // as 1e99, gets the range message, while 1e400 and the inf or NaN spellings get the shorter
  // not-a-number form.
  struct Case {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"52.52 N 13.4 E",
       "a position is <latitude>,<longitude>[,<altitude in metres>] in decimal degrees (comma or space "
       "separated; sign or hemisphere letter); \"52.52 N 13.4 E\" has 4 value(s)"},
      {"  52.52\n",
       "a position is <latitude>,<longitude>[,<altitude in metres>] in decimal degrees (comma or space "
       "separated; sign or hemisphere letter); \"52.52\" has 1 value(s)"},
      {" , ",
       "a position is <latitude>,<longitude>[,<altitude in metres>] in decimal degrees (comma or space "
       "separated; sign or hemisphere letter); \",\" has 0 value(s)"},
      {"-33.9S,18.4", "\"-33.9S\": a latitude takes a sign or a hemisphere letter, not both"},
      {"33.9,W+18.4", "\"W+18.4\": a longitude takes a sign or a hemisphere letter, not both"},
      {"91,0", "\"91\": a latitude is at most 90°"},
      {"90.0000005,0", "\"90.0000005\": a latitude is at most 90°"},
      {"0,-180.0000006", "\"-180.0000006\": a longitude is at most 180°"},
      {"0,-180.0000005", "\"-180.0000005\": a longitude is at most 180°"},
      {"0,1e400", "\"1e400\" is not a longitude"},
      {"1e99,0", "\"1e99\": a latitude is at most 90°"},
      {"N,0", "\"N\" is not a latitude in decimal degrees (like 52.52, -13.4 or 13.4S)"},
      {"0,1.2.3", "\"1.2.3\" is not a longitude in decimal degrees (like 52.52, -13.4 or 13.4W)"},
      {"0,0x10", "\"0x10\" is not a longitude in decimal degrees (like 52.52, -13.4 or 13.4W)"},
      {"1e,0", "\"1e\" is not a latitude in decimal degrees (like 52.52, -13.4 or 13.4S)"},
      {"0,12N", "\"12N\" is not a longitude in decimal degrees (like 52.52, -13.4 or 13.4W)"},
      {"inf,0", "\"inf\" is not a latitude"},
      {"0,-NaN", "\"-NaN\" is not a longitude"},
      {"Infinity,0", "\"Infinity\" is not a latitude"},
      {"\"1\",0", "\"\\\"1\\\"\" is not a latitude in decimal degrees (like 52.52, -13.4 or 13.4S)"},
      {"1,1,21474836.48", "\"21474836.48\" does not fit the wire's altitude field (±21 474 836 m)"},
      {"1,1,-21474836.49", "\"-21474836.49\" does not fit the wire's altitude field (±21 474 836 m)"},
      {"1,1,inf", "\"inf\" is not an altitude in metres"},
      {"1,1,34m", "\"34m\" is not an altitude in metres (like 34 or -2.5)"},
      // The first error wins: the latitude is looked at before the longitude.
      {"x,y", "\"x\" is not a latitude in decimal degrees (like 52.52, -13.4 or 13.4S)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto position = parse_position(c.text);
    ASSERT_FALSE(position.has_value());
    EXPECT_EQ(position.error().message(), c.message);
  }
}

// Microdegrees print with six decimals and centimetres as metres with two, and alt_m is left out
// when there is no altitude. -5 cm prints as -0.05 and 7 microdegrees as 0.000007, so sign and
// size survive below one unit.
TEST(Describe, FixedPointDegreesAndMetres) {
  struct Case {
    FixedPosition position;
    std::string_view text;
  } cases[] = {
      {{.altitude = std::nullopt, .latitude = 52'520'000, .longitude = -13'400'000},
       "lat=52.520000 lon=-13.400000"},
      {{.altitude = 3'400, .latitude = -500'000, .longitude = 7}, "lat=-0.500000 lon=0.000007 alt_m=34.00"},
      {{.altitude = -5, .latitude = 0, .longitude = 180'000'000}, "lat=0.000000 lon=180.000000 alt_m=-0.05"},
      {{.altitude = -2'147'483'647 - 1, .latitude = -90'000'000, .longitude = 1},
       "lat=-90.000000 lon=0.000001 alt_m=-21474836.48"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(describe(c.position), c.text);
  }
}

// Which template of the fixed position's wording each answer takes, for a set
// and for a clear, and what fills it. The runs in
// control/set_position_test.cpp assert each of these lines whole.
TEST(Lines, EachAnswerTakesItsTemplate) {
  const control::Wording& w = control::kPositionWording;
  const FixedPosition where{.altitude = 3'400, .latitude = 52'520'000, .longitude = 13'405'000};
  // A set carries a position and a clear carries none; clears() tells them apart, and the set's
  // position is what fills the applied line.
  const PositionRequest set = PositionRequest::set(where);
  const PositionRequest clear = PositionRequest::clear();
  EXPECT_FALSE(set.clears());
  EXPECT_TRUE(clear.clears());
  // A board without a telemetry reporter is worded by the command itself.
  ASSERT_THAT(testing::own_reasons(w), ElementsAre(control::RefusalReason::kNoConsumer));
  const std::string_view no_reporter = testing::own_refusal(w, control::RefusalReason::kNoConsumer);
  // Each row gives the request, the outcome, the expected template and its placeholder values.
  // Refused{5} is expected to take the command's own refusal whatever was asked. Refused{3} falls
  // to the generic refused template with its reason filled in.
  const testing::LineCase<PositionRequest, control::ControlOutcome> cases[] = {
      {"set", set, control::Applied{}, w.applied, {{"position", "lat=52.520000 lon=13.405000 alt_m=34.00"}}},
      {"cleared", clear, control::Applied{}, w.cleared, {}},
      {"no reporter", set, control::Refused{5}, no_reporter, {}},
      {"no reporter for a clear", clear, control::Refused{5}, no_reporter, {}},
      {"refused", clear, control::Refused{3}, w.refused, {{"reason", "the firmware refused the value"}}},
      {"no reply", clear, control::NoReply{}, w.no_reply, {}},
      {"probe unanswered", set, control::ProbeUnanswered{}, w.probe_unanswered, {}},
      {"unsupported", clear, control::Unsupported{}, w.unsupported, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // filled_line puts the label and values into the template, so a mismatch shows either a wrong
    // template choice or wrong filling.
    EXPECT_EQ(control::fixed_position_line(kLabel, c.asked, c.answer),
              testing::filled_line(c.text, kLabel, c.values));
  }
}

}  // namespace
}  // namespace vexload::settings::position
