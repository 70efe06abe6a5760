#include "quillomer_core/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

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

// The ASCII run is skipped in blocks of 64 bytes and then byte by byte: a
// sequence is put at every position around those steps, within long ASCII.
TEST(Utf8, FindsWhereAsciiEndsAtEveryPositionOfALongText) {
  struct Case {
    std::string_view sequence;
    bool ok;
  } const cases[] = {
      {"\xc3\xa9", true}, {"\xf0\x9f\x98\x80", true}, {"\xff", false}, {"\xe2\x80", false}, {"\x80", false},
  };
  for (const auto& c : cases) {
    for (std::size_t at = 0; at <= 200; ++at) {
      SCOPED_TRACE(testing::PrintToString(c.sequence) + " at " + std::to_string(at));
      const std::string text = std::string(at, 'a') + std::string(c.sequence) + std::string(150, 'b');
      EXPECT_EQ(ascii_run_end(text, 0), at);
      EXPECT_EQ(ascii_run_end(text, at + c.sequence.size()), text.size());
      EXPECT_EQ(valid(text), c.ok);
      EXPECT_TRUE(valid(std::string(at, 'a')));
      EXPECT_EQ(ascii_run_end(std::string(at, 'a'), 0), at);
    }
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
