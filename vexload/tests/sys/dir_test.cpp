/*
 * Checks sys::Dir. open gives a directory handle or an error, and entries lists the names in it.
 * is_directory and is_regular_file look up entries and relative paths through symbolic links, and
 * open_inside opens a subdirectory relative to the handle.
 */
#include "sys/dir.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace vexload::sys {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Collects names into a set so comparisons ignore order. A failed listing is recorded as a test
// failure and yields an empty set.
std::set<std::string> names_of(const Dir& dir) {
  const auto entries = dir.entries();
  EXPECT_TRUE(entries.has_value());
  std::set<std::string> names;
  if (entries) {
    for (const auto& entry : *entries) names.insert(entry.name);
  }
  return names;
}

// More entries than one call of the kernel hands over, listed twice: every
// name once each time, and no "." or "..".
TEST(Dir, ListsEveryEntryOfALargeDirectoryAgainAndAgain) {
  TempDir temp;
  std::set<std::string> written;
  for (int i = 0; i < 600; ++i) {
    // Each name is i padded with leading zeros to 80 characters (7 becomes 79 zeros then 7), so
    // all names are distinct and long.
    const std::string name = fmt::format("{:0>80}", i);
    temp.write(name, "");
    written.insert(name);
  }
  const auto dir = Dir::open(temp.path());
  ASSERT_TRUE(dir.has_value()) << dir.error().message();
  EXPECT_EQ(names_of(*dir), written);
  EXPECT_EQ(names_of(*dir), written);
  // The set would hide a name listed twice, so the count is checked as well.
  EXPECT_EQ(dir->entries()->size(), written.size());
}

TEST(Dir, TellsDirectoriesThroughLinksAndOpensBelowItself) {
  TempDir temp;
  temp.write("real/inside/file", "x");
  fs::create_directory_symlink("real", temp.path() / "link");
  fs::create_symlink("real/inside/file", temp.path() / "file_link");
  fs::create_symlink("nowhere", temp.path() / "dangling");
  const auto dir = Dir::open(temp.path());
  ASSERT_TRUE(dir.has_value());
  const auto entries = dir->entries();
  ASSERT_TRUE(entries.has_value());
  for (const auto& entry : *entries) {
    SCOPED_TRACE(entry.name);
    // is_directory follows links: "link" counts as a directory, while "file_link" and the dangling
    // link do not.
    EXPECT_EQ(dir->is_directory(entry), entry.name == "real" || entry.name == "link");
  }
  EXPECT_TRUE(dir->is_regular_file("link/inside/file"));
  EXPECT_TRUE(dir->is_regular_file("file_link"));
  EXPECT_FALSE(dir->is_regular_file("real/inside"));
  EXPECT_FALSE(dir->is_regular_file("dangling"));
  // A path holding a NUL byte gives false.
  EXPECT_FALSE(dir->is_regular_file(std::string("real\0x", 6)));

  // open_inside follows the "link" symlink and lists only what lies below it.
  const auto inside = dir->open_inside("link/inside");
  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ(names_of(*inside), std::set<std::string>{"file"});
  const auto not_a_dir = dir->open_inside("file_link");
  ASSERT_FALSE(not_a_dir.has_value());
  // Errors carry the system's text and errno in the form "text (os error N)".
  EXPECT_EQ(not_a_dir.error().message(), "Not a directory (os error 20)");
  const auto missing = Dir::open(temp.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vexload::sys
