#include "sys/files.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "sys/fd.hpp"
#include "testing/runaway_files.hpp"
#include "testing/temp_dir.hpp"

namespace vexload::sys {
namespace {

TEST(ReadFile, WholeFileWithinItsLimit) {
  testing::TempDir dir;
  const std::string big(200'000, 'x');  // more than one read's worth
  struct Case {
    const char* name;
    std::string content;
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
      EXPECT_EQ(got.error().message(), "longer than " + std::to_string(c.limit) + " bytes");
    }
  }
}

TEST(ReadFile, SystemErrorsWithoutAContext) {
  testing::TempDir dir;
  const auto missing = read_file(dir.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().category, sys::Category::NotFound);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

  const auto directory = read_file(dir.path());
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().message(), "Is a directory (os error 21)");
}

// What a device or the kernel hands over is read with a limit, and then only
// a regular file within it is read: anything else must neither wait (a FIFO
// with no writer blocks the open, one whose writer never finishes blocks the
// read) nor run on (a device that never ends, a file far longer than real).
TEST(ReadFile, WithALimitOnlyARegularFileWithinItIsRead) {
  namespace fs = std::filesystem;
  testing::TempDir dir;
  testing::Fifo silent(dir.path() / "silent-fifo", false);
  testing::Fifo endless(dir.path() / "endless-fifo", true);
  fs::create_symlink("/dev/zero", dir.path() / "zero");
  fs::create_directory(dir.path() / "directory");
  testing::make_sparse(dir.path() / "sparse", std::uintmax_t{4} << 30);  // 4 GiB
  const std::function<void()> nothing_to_release = [] {};
  struct Case {
    const char* name;
    fs::path path;
    std::size_t limit;
    std::string message;
    std::function<void()> release;
  } const cases[] = {
      {"a FIFO no one writes to", silent.path(), 64 * 1024, "a FIFO, not a regular file",
       [&] { silent.release(); }},
      {"a FIFO whose writer never finishes", endless.path(), 1024 * 1024, "a FIFO, not a regular file",
       [&] { endless.release(); }},
      {"a link to /dev/zero", dir.path() / "zero", 64 * 1024 * 1024, "a character device, not a regular file",
       nothing_to_release},
      {"a directory", dir.path() / "directory", 64 * 1024, "a directory, not a regular file",
       nothing_to_release},
      {"a sparse 4 GiB file", dir.path() / "sparse", 1024 * 1024, "longer than 1048576 bytes",
       nothing_to_release},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = testing::without_waiting([&] { return read_file(c.path, c.limit); }, c.release);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().category, sys::Category::InvalidInput);
    EXPECT_EQ(got.error().message(), c.message);
  }
}

// The limit also holds for what is already open and never ends, and no more
// than one byte past it is taken: a sysfs attribute's size says nothing, and a
// device may hand over far more than asked for.
TEST(ReadToEnd, TakesOneBytePastTheLimitAndNoMore) {
  auto zero = sys::Fd::open("/dev/zero", O_RDONLY);
  ASSERT_TRUE(zero.has_value()) << zero.error().message();
  const auto endless = zero->read_to_end(100'000);
  ASSERT_FALSE(endless.has_value());
  EXPECT_EQ(endless.error().message(), "longer than 100000 bytes");

  // A pipe holding 20000 bytes whose writer stays: 10001 are taken, the rest stay.
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  sys::Fd reader(ends[0]);
  sys::Fd writer(ends[1]);
  ASSERT_TRUE(writer.write_all(std::string(20'000, 'x')).has_value());
  const auto got = reader.read_to_end(10'000);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "longer than 10000 bytes");
  int left = 0;
  ASSERT_EQ(::ioctl(reader.get(), FIONREAD, &left), 0);
  EXPECT_EQ(left, 20'000 - 10'001);
}

}  // namespace
}  // namespace vexload::sys
