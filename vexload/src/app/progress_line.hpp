#pragma once

// A drive write's progress for the person at the terminal: one line on
// standard error, rewritten in place while the blocks go and erased when the
// write ends, so that the transcript on standard output reads the same with or
// without it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "drive/progress.hpp"

namespace vexload::app {

// "APP.UF2: 512 of 1600 blocks, 41.0 KiB/s, 0:14 left", redrawn at most every
// kRedraw and on the last block.
class ProgressLine final : public drive::WriteProgress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kRedraw{100};

  // Draws on `fd`, which the caller keeps open.
  explicit ProgressLine(int fd, Clock clock = std::chrono::steady_clock::now);

  void start(std::string_view name, std::size_t total) override;
  void advance(std::size_t done) override;
  void finish() override;

 private:
  void draw(std::size_t done, std::chrono::steady_clock::time_point now);
  void put(std::string_view bytes) const;

  int fd_;
  Clock clock_;
  std::string name_;
  std::size_t total_ = 0;
  std::chrono::steady_clock::time_point started_{};
  std::chrono::steady_clock::time_point drawn_{};
  bool shown_ = false;
};

// A ProgressLine on `fd` when `fd` is a terminal and the transcript is not
// silenced (--quiet); nothing otherwise.
[[nodiscard]] std::unique_ptr<ProgressLine> progress_line(int fd, bool quiet);

}  // namespace vexload::app
