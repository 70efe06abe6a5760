#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/error.hpp"
#include "sys/fd.hpp"

namespace vexload::sys {

// A directory held open while a tree is walked: its entries are listed and
// the paths below it are opened relative to it, so each lookup starts here
// rather than from the root of the filesystem again. Listing reads the
// kernel's entries directly, with their types, in as few calls as it takes.
class Dir {
 public:
  struct Entry {
    std::string name;
    unsigned char type = 0;  // the d_type of getdents64: DT_DIR, DT_LNK, DT_UNKNOWN...
  };

  // Opens directory `path`: absolute, or relative to the working directory.
  // The error is the system's, without a context.
  [[nodiscard]] static std::expected<Dir, Error> open(const std::filesystem::path& path);
  // Opens directory `path` below this one (links followed).
  [[nodiscard]] std::expected<Dir, Error> open_inside(std::string_view path) const;

  // Every entry but "." and "..", in the directory's own order.
  [[nodiscard]] std::expected<std::vector<Entry>, Error> entries() const;
  // Whether `entry` of this directory is a directory, a link being followed
  // to see; only links and entries of unknown type cost a call.
  [[nodiscard]] bool is_directory(const Entry& entry) const;
  // Whether `path` below this directory is a regular file (links followed).
  [[nodiscard]] bool is_regular_file(std::string_view path) const;
  // The descriptor, to open files below it with openat(2).
  [[nodiscard]] int fd() const noexcept { return fd_.get(); }

 private:
  explicit Dir(Fd fd) noexcept : fd_(std::move(fd)) {}

  Fd fd_;
  mutable bool listed_ = false;
};

}  // namespace vexload::sys
