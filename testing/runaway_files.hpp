#pragma once

// Files that a read from a drive or from sysfs must not take at their word:
// a FIFO where a regular file belongs, with or without a writer that never
// finishes, and a sparse file far longer than anything real.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <utility>

#include <gtest/gtest.h>

namespace vexload::testing {

// A FIFO made at a path. With `writer`, the test holds its write end open
// with the pipe full, so a reader that opens it is never told the end and
// blocks once it has read what is there; without, opening it for reading
// blocks until someone writes. Removed with its writer when the value goes.
class Fifo {
 public:
  Fifo(std::filesystem::path path, bool writer);
  ~Fifo();
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  // Lets a reader stuck on the FIFO finish: a writer comes and goes, and the
  // held write end is closed, so the reader sees the end.
  void release();

 private:
  std::filesystem::path path_;
  int writer_ = -1;
};

// Makes `path` a sparse file of `size` bytes: no disk used, every byte zero.
void make_sparse(const std::filesystem::path& path, std::uintmax_t size);

// Calls `read` on another thread and hands back its result. A read still
// waiting after `patience` fails the test, and `release` then lets it finish
// so that the test ends instead of hanging.
template <class Read>
auto without_waiting(Read read, const std::function<void()>& release,
                     std::chrono::seconds patience = std::chrono::seconds(10)) {
  auto pending = std::async(std::launch::async, std::move(read));
  if (pending.wait_for(patience) != std::future_status::ready) {
    ADD_FAILURE() << "the read was still waiting after " << patience.count() << " s";
    release();
  }
  return pending.get();
}

}  // namespace vexload::testing
