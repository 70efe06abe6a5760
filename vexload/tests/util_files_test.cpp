/*
 * Tests read_file: it returns a file's whole content byte for byte when it is no longer than the
 * given limit, otherwise an InvalidInput error, and system failures come back with the operating
 * system's message and no path in front.
 */
#include "util/files.hpp"

#include <string>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace vexload::files {
namespace {

TEST(ReadFile, WholeFileWithinItsLimit) {
  testing::TempDir dir;
  const std::string big(200'000, 'x');  // more than one read's worth
  struct Case {
    const char* name;
    std::string content;
    // A limit equal to the content's length still reads; one byte more fails.
    std::size_t limit;
    bool read;
  } const cases[] = {
      {"empty", "", 0, true},
      {"bytes as they are", std::string("a\0\xff\r\n", 5), 5, true},
      {"exactly the limit", "12345", 5, true},
      {"one byte over", "123456", 5, false},
      {"large, no limit", big, kNoLimit, true},
      {"large, over the limit", big, 100'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.write("file", c.content);
    const auto got = read_file(path, c.limit);
    if (c.read) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.content);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().category, sys::Category::InvalidInput);
      // The message names the limit itself, so a limit of 5 gives "longer than 5 bytes".
      EXPECT_EQ(got.error().message(), "longer than " + std::to_string(c.limit) + " bytes");
    }
  }
}

TEST(ReadFile, SystemErrorsWithoutAContext) {
  testing::TempDir dir;
  const auto missing = read_file(dir.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().category, sys::Category::NotFound);
  // Only the system's text and its error number appear, with no file name added.
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

  const auto directory = read_file(dir.path());
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().message(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace vexload::files
