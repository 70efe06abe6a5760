#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "sys/error.hpp"

namespace vexload::sys {

// An owned, open descriptor, closed exactly once when the value goes: a file
// read or written whole, a pipe, or the descriptor under a serial port.
class Fd {
 public:
  // Opens `path` with open(2) `flags` (close-on-exec added), making it with
  // `mode` when the flags say O_CREAT. The error is the system's, without a
  // context: the caller knows what it was opening.
  [[nodiscard]] static std::expected<Fd, Error> open(const std::filesystem::path& path, int flags,
                                                     ::mode_t mode = 0666);

  // Takes ownership of an open descriptor.
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept;
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  // The descriptor number, for calls of the caller's own (tcflush). -1 once closed.
  [[nodiscard]] int get() const noexcept { return fd_; }
  // Closes now; the outcome of close(2) is of no use to any caller.
  void close() noexcept;

  // Everything from the current offset to the end. More than `limit` bytes
  // is an error (InvalidInput) rather than a longer read: no more than
  // `limit` + 1 bytes are read, however long the file or stream runs.
  // `expected_size`, when the caller knows it (a regular file's size), is
  // reserved at once, so that a large file is not copied as it grows.
  [[nodiscard]] std::expected<std::string, Error> read_to_end(std::size_t limit,
                                                              std::size_t expected_size = 0);
  // Writes all of `bytes`, in as many calls as it takes; a write that takes
  // nothing ends it with an error.
  [[nodiscard]] std::expected<void, Error> write_all(std::span<const std::uint8_t> bytes);
  [[nodiscard]] std::expected<void, Error> write_all(std::string_view text);
  // Flushes what was written to the device (fsync).
  [[nodiscard]] std::expected<void, Error> sync();

 private:
  int fd_ = -1;
};

}  // namespace vexload::sys
