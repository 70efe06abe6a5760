/*
 * Tests NodeName, truncate_on_char_boundary and the error messages. parse takes names a user
 * types, and decode takes names read back from a board. Each case table pairs an input with either
 * acceptance or an error kind. On acceptance, the stored text and length must equal the input
 * bytes exactly. parse is run through both its text and byte-span overloads, decode only through
 * bytes.
 */
#include "quillomer_core/node_name.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillomer_core {
namespace {

using Kind = decltype(NodeNameError::kind);

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Views the string's bytes without copying, so the span is only usable while that string lives, as
// each case's string does for its loop pass.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What a parse or decode gave: the accepted text, or the error kind.
struct Expect {
  bool ok;
  // Only read when ok is false.
  Kind kind{};  // when not ok
};
constexpr Expect kOk{true};
Expect fails(Kind kind) { return {false, kind}; }

// A failure is compared twice: first by variant index, so a wrong alternative is reported on its
// own, then by equality with a NodeNameError built from the wanted kind, which also involves
// payloads such as the TooLong byte count.
void check(const std::expected<NodeName, NodeNameError>& got, std::string_view input, const Expect& want) {
  if (want.ok) {
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->as_str(), input);
    EXPECT_EQ(got->length(), input.size());
  } else {
    ASSERT_FALSE(got.has_value()) << "accepted " << got->as_str();
    EXPECT_EQ(got.error().kind.index(), want.kind.index()) << got.error().message();
    EXPECT_EQ(got.error(), NodeNameError{want.kind});
  }
}

// The order of the cases shows which check wins. Eleven three-byte characters make 33 bytes and
// fail as TooLong{33}, though there are only 11 characters. A leading tab is reported as a control
// character rather than as edge whitespace.
TEST(NodeNameParse, ChecksInOrder) {
  struct Case {
    std::string input;
    Expect want;
  } cases[] = {
      {"Orvel bench 4", kOk},
      {repeat("a", 32), kOk},
      {"caf\xc3\xa9", kOk},
      {"a\xc2\xa0"
       "b",
       kOk},  // no-break space inside is fine
      {repeat("a", 33), fails(NodeNameError::TooLong{33})},
      {repeat("\xe2\x82\xac", 11), fails(NodeNameError::TooLong{33})},
      // Length is judged before encoding: 40 bytes that are not UTF-8.
      {repeat("\xff", 40), fails(NodeNameError::TooLong{40})},
      {"\xff\xfe", fails(NodeNameError::NotUtf8{})},
      {"ab\xe2\x82", fails(NodeNameError::NotUtf8{})},
      {"", fails(NodeNameError::Empty{})},
      {" ", fails(NodeNameError::EdgeWhitespace{})},
      {"a\tb", fails(NodeNameError::ControlCharacter{})},
      {"\tab", fails(NodeNameError::ControlCharacter{})},  // control before whitespace
      {"a\x7f", fails(NodeNameError::ControlCharacter{})},
      {"a\xc2\x85"
       "b",
       fails(NodeNameError::ControlCharacter{})},  // U+0085 is a C1 control
      {"a\xc2\x9f", fails(NodeNameError::ControlCharacter{})},
      {" Bob", fails(NodeNameError::EdgeWhitespace{})},
      {"Bob ", fails(NodeNameError::EdgeWhitespace{})},
      {"Bob\xc2\xa0", fails(NodeNameError::EdgeWhitespace{})},
      {"\xe3\x80\x80"
       "Bob",
       fails(NodeNameError::EdgeWhitespace{})},  // U+3000
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    // The same input through both overloads must give the same outcome.
    check(NodeName::parse(c.input), c.input, c.want);
    check(NodeName::parse(bytes_of(c.input)), c.input, c.want);
  }
}

// decode accepts an empty name and surrounding blanks, which parse rejects, but still enforces
// length, UTF-8 and control characters. The NUL case builds its string with an explicit length of
// 3 so the embedded zero byte is kept.
TEST(NodeNameDecode, AcceptsWhatABoardMayHold) {
  struct Case {
    std::string input;
    Expect want;
  } cases[] = {
      {"", kOk},
      {" padded ", kOk},
      {repeat("z", 32), kOk},
      {repeat("z", 33), fails(NodeNameError::TooLong{33})},
      {"\xff\xfe", fails(NodeNameError::NotUtf8{})},
      {"a\nb", fails(NodeNameError::ControlCharacter{})},
      {std::string("a\0b", 3), fails(NodeNameError::ControlCharacter{})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    check(NodeName::decode(bytes_of(c.input)), c.input, c.want);
  }
}

// Names that differ only by a trailing blank compare unequal. A default NodeName equals the decode
// of an empty span, and both fmt and gtest printing show the bare text.
TEST(NodeName, EqualityIsLengthAndBytes) {
  const auto stored = NodeName::parse("Orvel bench");
  const auto reported = NodeName::decode(bytes_of("Orvel bench "));
  const auto same = NodeName::decode(bytes_of("Orvel bench"));
  ASSERT_TRUE(stored && reported && same);
  EXPECT_NE(*stored, *reported);
  EXPECT_EQ(*stored, *same);
  EXPECT_EQ(NodeName{}, *NodeName::decode({}));
  EXPECT_EQ(fmt::format("[{}]", *stored), "[Orvel bench]");
  EXPECT_EQ(testing::PrintToString(*stored), "Orvel bench");
}

// The texts are compared verbatim, so any change to the wording in NodeNameError must be made here
// as well.
TEST(NodeNameError, Messages) {
  EXPECT_EQ(NodeNameError{NodeNameError::TooLong{33}}.message(),
            "a node name may be at most 32 bytes of UTF-8 and this one is 33; the name travels in every "
            "announce, so the bound is airtime and not storage (note that a non-ASCII character costs 2 to 4 "
            "bytes)");
  EXPECT_EQ(NodeNameError{NodeNameError::Empty{}}.message(),
            "a node name cannot be empty; clear the name instead to go back to the derived default");
  EXPECT_EQ(NodeNameError{NodeNameError::NotUtf8{}}.message(), "a node name must be valid UTF-8");
  EXPECT_EQ(NodeNameError{NodeNameError::ControlCharacter{}}.message(),
            "a node name may not contain control characters; they corrupt the board's own log lines and are "
            "invisible in the name itself");
  EXPECT_EQ(NodeNameError{NodeNameError::EdgeWhitespace{}}.message(),
            "a node name may not begin or end with whitespace: it is invisible, and the name would read back "
            "differently from the one that was typed");
}

// Example: "ab" then three four-byte characters, cut at 11. Bytes 0 to 1 are "ab", then the
// characters fill 2 to 5, 6 to 9 and 10 to 13. Keeping 11 bytes would split the third character,
// so the cut walks back to 10. Whitespace at the end, including no-break space and U+3000, is then
// dropped whole.
TEST(TruncateOnCharBoundary, NeverSplitsACharacterNorEndsInWhitespace) {
  const std::string four = "\xf0\x9f\x98\x80";  // U+1F600, 4 bytes
  struct Case {
    std::string text;
    std::size_t max;
    std::string want;
  } cases[] = {
      {"abcdefghijkl", 11, "abcdefghijk"},
      {"ab" + four + four + four, 11, "ab" + four + four},
      {"abcdefghij k", 11, "abcdefghij"},  // 11th byte is a blank
      {"short ", 11, "short"},             // nothing cut, blank still dropped
      {"abc", 11, "abc"},
      {"abc", 3, "abc"},
      {"abc", 0, ""},
      {four, 3, ""},                              // cut walks back to the start
      {"abc\xc2\xa0\xc2\xa0xyz", 7, "abc"},       // two no-break spaces dropped whole
      {"ab \xe3\x80\x80\xe3\x80\x80", 20, "ab"},  // U+3000 twice, then a blank
      {"   ", 11, ""},
      {"", 11, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " at " + std::to_string(c.max));
    const auto got = truncate_on_char_boundary(c.text, c.max);
    EXPECT_EQ(got, c.want);
    // Equal data pointers show the result views the input's storage.
    EXPECT_EQ(got.data(), c.text.data());  // a prefix, not a copy
  }
}

}  // namespace
}  // namespace quillomer_core
