/*
 * Tests the three-part version type and the constraint type built on it. Version::parse takes
 * exactly three dot-separated decimal parts that each fit in 32 bits, trimming whitespace around
 * the whole text. On any other input it returns an error whose BadVersion kind keeps the input
 * unchanged. VersionReq::parse splits a comma-separated list, skips blank items, and reads each
 * item as a relation followed by a version. It stops at the first bad item, and matches holds only
 * when every comparator holds.
 */
#include "image/softdevice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vexload::image::softdevice {
namespace {

Version v(std::uint32_t major, std::uint32_t minor, std::uint32_t bugfix) {
  return Version{major, minor, bugfix};
}

// Leading zeros and one plus sign per part are accepted, and each part may reach 4294967295.
// Trimming covers non-ASCII spaces too, as the UTF-8 no-break and em spaces in the last case show.
TEST(Version, ParsesThreeDecimalParts) {
  struct Case {
    std::string_view in;
    Version out;
  } cases[] = {
      {"7.3.0", v(7, 3, 0)},
      {"  7.0.1\t", v(7, 0, 1)},
      {"07.00.01", v(7, 0, 1)},
      {"+7.+0.+1", v(7, 0, 1)},
      {"4294967295.0.4294967295", v(4294967295u, 0, 4294967295u)},
      {"\xc2\xa0"
       "1.2.3\xe2\x80\x83",
       v(1, 2, 3)},  // no-break space, em space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto parsed = Version::parse(c.in);
    // When parsing fails, the ASSERT ends this case before *parsed is read and shows the error
    // message.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(*parsed, c.out);
  }
}

// Every input here must give a BadVersion error and no other kind. They cover wrong part counts,
// empty parts, inner blanks, signs other than a single plus, hex, commas, trailing letters and
// values past 4294967295.
TEST(Version, RefusesAnythingElseAndKeepsTheTextAsGiven) {
  const std::string_view cases[] = {
      "",
      "7",
      "7.0",
      "7.0.1.2",
      "7.0.1.",
      ".7.0.1",
      "7..1",
      " ",
      "7 .0.1",
      "7. 0.1",
      "7.0.x",
      "-7.0.1",
      "7.0.+",
      "++7.0.1",
      "0x7.0.1",
      "4294967296.0.0",
      "7,0,1",
      "7.0.1a",
      "99999999999999999999.0.0",
  };
  for (const std::string_view in : cases) {
    SCOPED_TRACE(in);
    const auto parsed = Version::parse(in);
    ASSERT_FALSE(parsed.has_value());
    const auto* bad = std::get_if<Error::BadVersion>(&parsed.error().kind);
    ASSERT_NE(bad, nullptr);
    // The kept text is the input exactly, untrimmed, so " " is reported as " ".
    EXPECT_EQ(bad->text, in);
  }
}

TEST(Version, DisplaysInDecimalWithoutLeadingZeros) {
  EXPECT_EQ(Version::parse("07.00.01")->to_string(), "7.0.1");
  EXPECT_EQ(fmt::format("{}", v(7, 3, 0)), "7.3.0");
  // The width applies to the whole rendered text: "1.2.3" is five characters, so right-aligning it
  // in eight adds three spaces.
  EXPECT_EQ(fmt::format("[{:>8}]", v(1, 2, 3)), "[   1.2.3]");
  EXPECT_EQ(v(4294967295u, 0, 10).to_string(), "4294967295.0.10");
}

TEST(Version, OrdersByMajorThenMinorThenBugfix) {
  EXPECT_LT(v(6, 9, 9), v(7, 0, 0));
  EXPECT_LT(v(7, 0, 9), v(7, 1, 0));
  EXPECT_LT(v(7, 1, 0), v(7, 1, 1));
  EXPECT_EQ(v(7, 1, 1), v(7, 1, 1));
  // Major outranks any minor and bugfix, even the largest 32-bit values.
  EXPECT_GT(v(8, 0, 0), v(7, 4294967295u, 4294967295u));
}

TEST(VersionReq, BuiltinConstraintAcceptsTheSevenSeries) {
  const auto req = VersionReq::parse(">=7.0.1, <8.0.0");
  ASSERT_TRUE(req.has_value());
  struct Case {
    Version version;
    bool ok;
  } cases[] = {
      {v(7, 0, 1), true},  {v(7, 3, 0), true},  {v(7, 99, 99), true},
      {v(6, 1, 1), false}, {v(8, 0, 0), false}, {v(7, 0, 0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version.to_string());
    EXPECT_EQ(req->matches(c.version), c.ok);
  }
}

TEST(VersionReq, EveryRelation) {
  struct Case {
    std::string_view req;
    Version version;
    bool ok;
  } cases[] = {
      {"<7.0.1", v(7, 0, 0), true},   {"<7.0.1", v(7, 0, 1), false}, {"<=7.0.1", v(7, 0, 1), true},
      {"<=7.0.1", v(7, 0, 2), false}, {"=7.0.1", v(7, 0, 1), true},  {"=7.0.1", v(7, 0, 2), false},
      {"=7.0.1", v(7, 1, 1), false},  {"=7.0.1", v(6, 0, 1), false}, {">=7.0.1", v(7, 0, 1), true},
      {">=7.0.1", v(7, 0, 0), false}, {">7.0.1", v(7, 0, 2), true},  {">7.0.1", v(7, 0, 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} against {}", c.version, c.req));
    const auto req = VersionReq::parse(c.req);
    ASSERT_TRUE(req.has_value()) << req.error().message();
    EXPECT_EQ(req->matches(c.version), c.ok);
  }
}

// Blank items between commas are skipped when comparators are built, and blanks after a relation
// are allowed. The text member keeps the input with only outer whitespace trimmed, and formatting
// prints that text, so ", ,>=\t7.0.1,,<8.0.0," keeps its inner commas.
TEST(VersionReq, BlanksAndTrailingCommasAreHarmless) {
  const std::vector<Comparator> expected = {{Relation::GreaterEqual, v(7, 0, 1)},
                                            {Relation::Less, v(8, 0, 0)}};
  struct Case {
    std::string_view in;
    std::string_view kept;
  } cases[] = {
      {">=7.0.1,<8.0.0", ">=7.0.1,<8.0.0"},
      {"  >= 7.0.1 ,  < 8.0.0  ", ">= 7.0.1 ,  < 8.0.0"},
      {">=7.0.1, <8.0.0,", ">=7.0.1, <8.0.0,"},
      {"\n, ,>=\t7.0.1,,<8.0.0, \t", ", ,>=\t7.0.1,,<8.0.0,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto req = VersionReq::parse(c.in);
    ASSERT_TRUE(req.has_value()) << req.error().message();
    EXPECT_EQ(req->comparators, expected);
    EXPECT_EQ(req->text, c.kept);
    EXPECT_EQ(fmt::format("{}", *req), c.kept);
  }
}

// The relation is read as the longest known operator, and the rest goes to the version parser. The
// message quotes that rest untrimmed: "==7.0.1" takes "=" and fails on "=7.0.1", and ">= 7.0.x"
// reports " 7.0.x". An item with no known operator is a comparator error, and input with no
// non-blank item is an empty constraint.
TEST(VersionReq, ErrorsNameTheFirstBadPart) {
  struct Case {
    std::string_view in;
    std::string_view message;
  } cases[] = {
      {"7.0.1", R"("7.0.1" is not a version comparator)"},
      {"~7.0.1", R"("~7.0.1" is not a version comparator)"},
      {">=7.0.1, 8.0.0", R"("8.0.0" is not a version comparator)"},
      {"  !=7.0.1  ", R"("!=7.0.1" is not a version comparator)"},
      {">=7.0", R"("7.0" is not a major.minor.bugfix version)"},
      {">=7.0.1.2", R"("7.0.1.2" is not a major.minor.bugfix version)"},
      {"<8.0.", R"("8.0." is not a major.minor.bugfix version)"},
      {">= 7.0.x", R"(" 7.0.x" is not a major.minor.bugfix version)"},
      {"==7.0.1", R"("=7.0.1" is not a major.minor.bugfix version)"},
      {"=>7.0.1", R"(">7.0.1" is not a major.minor.bugfix version)"},
      {">=", R"("" is not a major.minor.bugfix version)"},
      {">=-7.0.1", R"("-7.0.1" is not a major.minor.bugfix version)"},
      {">=4294967296.0.0", R"("4294967296.0.0" is not a major.minor.bugfix version)"},
      // the first error ends the parse even when a later part is also bad
      {">=7.0, ~8", R"("7.0" is not a major.minor.bugfix version)"},
      {"\"7.0.1", R"("\"7.0.1" is not a version comparator)"},
      {"", "an empty version constraint"},
      {" \t ", "an empty version constraint"},
      {" , ,, ", "an empty version constraint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto req = VersionReq::parse(c.in);
    ASSERT_FALSE(req.has_value());
    EXPECT_EQ(req.error().message(), c.message);
    EXPECT_EQ(fmt::format("{}", req.error()), c.message);
  }
}

// The error kind is a variant, so a caller can tell the three failures apart and read the
// offending text without parsing the message.
TEST(VersionReq, ErrorKindsCarryTheirText) {
  const auto comparator = VersionReq::parse(" ~7.0.1 ");
  ASSERT_FALSE(comparator.has_value());
  const auto* bad_comparator = std::get_if<Error::BadComparator>(&comparator.error().kind);
  ASSERT_NE(bad_comparator, nullptr);
  EXPECT_EQ(bad_comparator->text, "~7.0.1");

  const auto version = VersionReq::parse(">= 7.a.1 ");
  ASSERT_FALSE(version.has_value());
  const auto* bad_version = std::get_if<Error::BadVersion>(&version.error().kind);
  ASSERT_NE(bad_version, nullptr);
  EXPECT_EQ(bad_version->text, " 7.a.1");

  const auto empty = VersionReq::parse(",");
  ASSERT_FALSE(empty.has_value());
  EXPECT_TRUE(std::holds_alternative<Error::EmptyConstraint>(empty.error().kind));
}

}  // namespace
}  // namespace vexload::image::softdevice
