#include "quillomer_core/utf8.hpp"

#include <gtest/gtest.h>

namespace quillomer_core::utf8 {
namespace {

TEST(Utf8, ValidatesWellFormedSequencesOnly) {
  struct Case {
    std::string_view text;
    bool ok;
  } cases[] = {
      {"", true},
      {"abc", true},
      {"\xc3\xa9\xe2\x80\x94\xf0\x9f\x98\x80", true},
      {"\xff\xfe", false},
      {"\xc0\xaf", false},          // overlong '/'
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xe2\x80", false},          // truncated
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(valid(c.text), c.ok);
  }
}

TEST(Utf8, DecodesOneCharacterOrTheMaximalSubpartOfAnInvalidOne) {
  struct Case {
    std::string_view text;
    long code_point;
    std::size_t length;
  } cases[] = {
      {"a", 'a', 1},
      {"\xc3\xa9", 0xE9, 2},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xff", -1, 1},
      {"\x80", -1, 1},              // stray continuation
      {"\xe2\x82z", -1, 2},         // truncated before another character
      {"\xf0\x9f\x98", -1, 3},      // truncated at the end
      {"\xc0\xaf", -1, 1},          // overlong: no well-formed start
      {"\xe0\x80\x80", -1, 1},      // overlong three-byte form
      {"\xed\xa0\x80", -1, 1},      // surrogate
      {"\xf4\x90\x80\x80", -1, 1},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const Decoded decoded = decode_at(c.text, 0);
    EXPECT_EQ(decoded.code_point, c.code_point);
    EXPECT_EQ(decoded.length, c.length);
    // next_code_point agrees, and steps one byte past an invalid sequence.
    std::size_t pos = 0;
    EXPECT_EQ(next_code_point(c.text, pos), c.code_point);
    EXPECT_EQ(pos, c.code_point < 0 ? 1 : c.length);
  }
}

}  // namespace
}  // namespace quillomer_core::utf8
