// The TOML reader under the catalogue and the manifest, on what a downloaded
// file may hold beyond ASCII.

#include <gtest/gtest.h>

#include <string>

#include "bundle/toml_reader.hpp"

namespace vexload::bundle::manifest::toml_reader {
namespace {

// Letters from each range the library's generated whitespace test got wrong,
// and the whitespace it must still tell apart from them.
struct Letter {
  const char* name;
  std::string utf8;
};
const Letter kLetters[] = {
    {"U+00E9 (latin)", "\u00e9"},     {"U+027F (IPA)", "\u027f"},      {"U+0322 (combining)", "\u0322"},
    {"U+1500 (syllabics)", "\u1500"}, {"U+1D00 (phonetic)", "\u1d00"}, {"U+2C60 (latin ext.)", "\u2c60"},
    {"U+3001 (CJK comma)", "\u3001"}, {"U+FB30 (hebrew)", "\ufb30"},   {"U+FEFE (arabic)", "\ufefe"},
};

TEST(TomlReader, KeysWithLettersBeyondAscii) {
  for (const Letter& letter : kLetters) {
    SCOPED_TRACE(letter.name);
    // Quoted, the letter is a key like any other.
    const auto quoted = parse("[board.\"r" + letter.utf8 + "\"]\nfamily = \"nrf52840\"\n");
    ASSERT_TRUE(quoted.has_value()) << quoted.error().message();
    EXPECT_TRUE((*quoted)["board"]["r" + letter.utf8]["family"].is_string());
    // Bare, it is a syntax error on the header's line.
    const auto bare = parse("# a board\n[board.r" + letter.utf8 + "]\n");
    ASSERT_FALSE(bare.has_value());
    EXPECT_EQ(bare.error().key, "");
    EXPECT_EQ(bare.error().line, 2u) << bare.error().message();
  }
  // Whitespace beyond ASCII is still told apart, and refused: TOML has only
  // spaces and tabs.
  const auto spaced = parse("a\u3000= 1\n");
  ASSERT_FALSE(spaced.has_value());
  EXPECT_EQ(spaced.error().message(),
            "Error while parsing key: expected space or tab, saw '\\u3000' (line 1, column 2)");
}

// A key that cannot start where the parser expected one is a syntax error
// like any other, not an assertion of the library's.
TEST(TomlReader, AKeyThatCannotStartIsASyntaxError) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {std::string("[\0]\n", 4),
       "Error while parsing key: expected bare key starting character or string delimiter, saw '\\u0000' "
       "(line 1, column 2)"},
      {std::string("[\0board]\n", 9),
       "Error while parsing key: expected bare key starting character or string delimiter, saw '\\u0000' "
       "(line 1, column 2)"},
      {"[board.r\u00a9 ]\n",
       "Error while parsing table header: expected ']', saw '\u00a9' (line 1, column 9)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto parsed = parse(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message(), c.message);
  }
}

}  // namespace
}  // namespace vexload::bundle::manifest::toml_reader
