#include "sys/mapping.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "sys/fd.hpp"
#include "testing/temp_dir.hpp"

namespace vexload::sys {
namespace {

// Bytes 0..255 over and over: a byte read from the wrong place shows.
std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 7 % 251);
  return text;
}

TEST(Mapping, AnyOffsetAndLengthGiveThoseBytes) {
  const testing::TempDir dir;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::string text = pattern(3 * page + 100);
  const auto path = dir.write("file", text);
  auto file = Fd::open(path, O_RDONLY);
  ASSERT_TRUE(file);
  struct Case {
    std::size_t offset;
    std::size_t length;
  } cases[] = {{0, 1}, {1, 10}, {page - 1, 2}, {page, page}, {page + 5000, 100}, {0, text.size()}, {7, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const auto mapping = Mapping::map(file->get(), c.offset, c.length);
    ASSERT_TRUE(mapping) << mapping.error().message();
    EXPECT_EQ(mapping->bytes(), std::string_view(text).substr(c.offset, c.length));
  }
  EXPECT_FALSE(Mapping::map(-1, 0, 10));
}

// A file cut short under its mapping: the pages it no longer reaches read
// as zeros, the guard says so once, and the pages it still has are intact.
TEST(Mapping, AFileCutShortReadsAsZerosAndIsNoted) {
  const testing::TempDir dir;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::string text(3 * page, 'a');
  const auto path = dir.write("file", text);
  auto file = Fd::open(path, O_RDONLY);
  ASSERT_TRUE(file);
  auto mapping = Mapping::map(file->get(), 0, text.size());
  ASSERT_TRUE(mapping);
  ShrinkGuard guard;
  guard.cover(mapping->bytes());
  EXPECT_FALSE(guard.shrank());
  ASSERT_EQ(::truncate(path.c_str(), static_cast<::off_t>(page)), 0);
  const std::string_view bytes = mapping->bytes();
  EXPECT_EQ(bytes[page - 1], 'a');
  EXPECT_EQ(bytes[2 * page + 10], '\0');
  EXPECT_EQ(bytes[page], '\0');
  EXPECT_TRUE(guard.shrank());
  EXPECT_FALSE(guard.shrank());
}

}  // namespace
}  // namespace vexload::sys
