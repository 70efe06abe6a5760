#pragma once

// A regular file read in place, window by window, rather than copied out of
// the page cache by read(2): for a file of gigabytes the copy costs more than
// the looking at it. A mapped file that shrinks under the reader (a log cut
// by copytruncate, say) would end the process with SIGBUS at the first page
// past its new end; while a `ShrinkGuard` covers a window, such a page reads
// as zeros instead and the guard says so.

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "sys/error.hpp"

namespace vexload::sys {

// `length` bytes of an open file from `offset`, mapped read-only; unmapped
// when the value goes.
class Mapping {
 public:
  // Maps from any offset: the mapping starts at the page that holds it. The
  // error is the system's, without a context.
  [[nodiscard]] static std::expected<Mapping, Error> map(int fd, std::uint64_t offset, std::size_t length);

  Mapping(Mapping&& other) noexcept;
  Mapping& operator=(Mapping&& other) noexcept;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping();

  [[nodiscard]] std::string_view bytes() const noexcept { return {data_, length_}; }

 private:
  Mapping(void* base, std::size_t mapped, const char* data, std::size_t length) noexcept
      : base_(base), mapped_(mapped), data_(data), length_(length) {}
  void release() noexcept;

  void* base_ = nullptr;
  std::size_t mapped_ = 0;
  const char* data_ = nullptr;
  std::size_t length_ = 0;
};

// While it lives, a SIGBUS at a page of the window it covers maps a page of
// zeros there and is noted; a SIGBUS anywhere else ends the process as it
// would have. One guard at a time; the previous action comes back when it goes.
class ShrinkGuard {
 public:
  ShrinkGuard();
  ~ShrinkGuard();
  ShrinkGuard(const ShrinkGuard&) = delete;
  ShrinkGuard& operator=(const ShrinkGuard&) = delete;

  // The window whose lost pages read as zeros from now on.
  void cover(std::string_view window) noexcept;
  // Whether a page of a covered window was lost since the last call.
  [[nodiscard]] bool shrank() noexcept;

 private:
  struct sigaction saved_{};
};

}  // namespace vexload::sys
