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

}  // namespace
}  // namespace quillomer_core::utf8
