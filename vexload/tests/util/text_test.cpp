/*
 * Tests the text helpers: quoted wraps text in quotes and escapes it, shown escapes device text so
 * a terminal prints its controls instead of acting on them, Outside applies shown when formatted,
 * trim drops white space at the ends, split_items and split_words cut lists, and join puts items
 * back together.
 */
#include "util/text.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vexload::util::text {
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

// What a hostile device's text looks like on a terminal: every control but
// tab visible, printable text and UTF-8 as they were; the program's own line
// feeds and a log's colours only where asked for.
TEST(Shown, EscapesControlsVisiblyAndKeepsWhatIsAskedFor) {
  struct Case {
    const char* name;
    std::string in;
    // Keep opts back in what is otherwise escaped: line_feeds keeps only '\n' while '\r' is still
    // escaped, and colours keeps only complete colour sequences, leaving other escape sequences
    // and unfinished ones escaped.
    Keep keep;
    std::string out;
  } const cases[] = {
      {"printable, UTF-8, tab and backslash",
       "Orvel T114 \xc3\xa9\xe2\x80\x94\tC:\\x",
       {},
       "Orvel T114 \xc3\xa9\xe2\x80\x94\tC:\\x"},
      {"OSC title and screen clear",
       "AB\x1b]0;PWNED\x07"
       "CD\x1b[2J",
       {},
       "AB\\u{1b}]0;PWNED\\u{7}CD\\u{1b}[2J"},
      {"CR, BS, LF and DEL", "a\rb\bc\nd\x7f", {}, "a\\rb\\u{8}c\\nd\\u{7f}"},
      {"C1 CSI and NEL",
       "x\xc2\x9b"
       "2Jy\xc2\x85",
       {},
       "x\\u{9b}2Jy\\u{85}"},
      {"bidirectional override and isolate",
       "a\xe2\x80\xae"
       "b\xe2\x81\xa6",
       {},
       "a\\u{202e}b\\u{2066}"},
      {"invalid UTF-8", "a\xff\xc3", {}, "a\\x{ff}\\x{c3}"},
      {"the program's own line feeds", "one\ntwo\r", {.line_feeds = true}, "one\ntwo\\r"},
      {"colours kept, other sequences not",
       "\x1b[31mRED\x1b[0m \x1b[1;32mok\x1b[m\x1b]52;c;Zm9v\x07\x1b[2J",
       {.colours = true},
       "\x1b[31mRED\x1b[0m \x1b[1;32mok\x1b[m\\u{1b}]52;c;Zm9v\\u{7}\\u{1b}[2J"},
      {"an unfinished colour", "\x1b[31", {.colours = true}, "\\u{1b}[31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A default Keep has no flags set, so each case that names none expects the fully escaped
    // form.
    EXPECT_EQ(shown(c.in, c.keep), c.out);
  }
  // Outside text formats as it is shown and compares as it came.
  const Outside serial("AB\x1b[2J");
  EXPECT_EQ(fmt::format("[{}]", serial), "[AB\\u{1b}[2J]");
  EXPECT_EQ(serial, "AB\x1b[2J");
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim("  a b \t\n"), "a b");
  // White space outside ASCII is removed too, not only blanks, tabs and line feeds.
  EXPECT_EQ(trim("\xc2\xa0x\xe3\x80\x80"), "x");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim(""), "");
}

TEST(Split, ItemsAtCommasAndWhiteSpaceWordsAtWhiteSpace) {
  EXPECT_EQ(split_items(" a,,b\tc\xc2\xa0"
                        "d ,"),
            (std::vector<std::string_view>{"a", "b", "c", "d"}));
  // Empty items between commas are dropped, so input made only of separators gives an empty list.
  EXPECT_TRUE(split_items(",, ,").empty());
  EXPECT_TRUE(split_items("").empty());
  // split_words cuts only at white space, so "a,b" stays one word.
  EXPECT_EQ(split_words(" a,b  c\xe3\x80\x80"
                        "d"),
            (std::vector<std::string_view>{"a,b", "c", "d"}));
}

TEST(Join, CommaSeparated) {
  EXPECT_EQ(join({}), "");
  EXPECT_EQ(join({"a"}), "a");
  // Items are joined with a comma and a space; an empty list gives an empty string.
  EXPECT_EQ(join({"a", "b", "c"}), "a, b, c");
}

}  // namespace
}  // namespace vexload::util::text
