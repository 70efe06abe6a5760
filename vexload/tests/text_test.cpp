/*
 * Tests the text helpers. quoted() wraps a string in double quotes with escapes, trim() and the
 * split functions treat Unicode white space as white space, and join() separates items with a
 * comma and a space.
 */
#include "util/text.hpp"

#include <gtest/gtest.h>

namespace vexload::text {
namespace {

TEST(Quoted, EscapesQuotesBackslashesAndControls) {
  struct Case {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {R"(a"b)", R"("a\"b")"},
      {R"(a\b)", R"("a\\b")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string_view("\x00\x1b\x7f", 3), R"("\u{0}\u{1b}\u{7f}")"},
      {"\xc2\x85", R"("\u{85}")"},
      {"caf\xc3\xa9 \xe2\x80\x94", "\"caf\xc3\xa9 \xe2\x80\x94\""},
      {"\xff", R"("\x{ff}")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(quoted(c.in), c.out);
  }
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim("  a b \t\n"), "a b");
  EXPECT_EQ(trim("\xc2\xa0x\xe3\x80\x80"), "x");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim(""), "");
}

TEST(Split, ItemsAtCommasAndWhiteSpaceWordsAtWhiteSpace) {
  EXPECT_EQ(split_items(" a,,b\tc\xc2\xa0"
                        "d ,"),
            (std::vector<std::string_view>{"a", "b", "c", "d"}));
  EXPECT_TRUE(split_items(",, ,").empty());
  EXPECT_TRUE(split_items("").empty());
  EXPECT_EQ(split_words(" a,b  c\xe3\x80\x80"
                        "d"),
            (std::vector<std::string_view>{"a,b", "c", "d"}));
}

TEST(Join, CommaSeparated) {
  EXPECT_EQ(join({}), "");
  EXPECT_EQ(join({"a"}), "a");
  EXPECT_EQ(join({"a", "b", "c"}), "a, b, c");
}

}  // namespace
}  // namespace vexload::text
