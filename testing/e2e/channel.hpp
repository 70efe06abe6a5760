#pragma once

// The stream socket between a test and the process that holds its private
// mount namespace: length-prefixed messages, some carrying descriptors.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sys/error.hpp"
#include "testing/e2e/unique_fd.hpp"

namespace vexload::testing::e2e {

// Descriptors passed in one message; more is refused.
inline constexpr std::size_t kMaxPassedFds = 64;

class Channel {
 public:
  using Clock = std::chrono::steady_clock;

  // Two connected ends, both close-on-exec.
  [[nodiscard]] static std::expected<std::pair<Channel, Channel>, sys::Error> pair();

  // Sends `bytes` as one message, with `fds` attached.
  [[nodiscard]] std::expected<void, sys::Error> send(std::string_view bytes,
                                                     std::span<const int> fds = {}) const;

  // Receives one message and the descriptors that came with it (close-on-exec).
  // Waits until `deadline` when one is given, else for as long as it takes;
  // the other end closing before a whole message arrived is an error.
  struct Message {
    std::string bytes;
    std::vector<UniqueFd> fds;
  };
  [[nodiscard]] std::expected<Message, sys::Error> receive(
      std::optional<Clock::time_point> deadline = std::nullopt) const;

  [[nodiscard]] int fd() const { return fd_.get(); }

 private:
  explicit Channel(UniqueFd fd) : fd_(std::move(fd)) {}

  [[nodiscard]] std::expected<void, sys::Error> receive_exact(
      std::span<char> into, std::vector<UniqueFd>& fds, std::optional<Clock::time_point> deadline) const;

  UniqueFd fd_;
};

// Little helpers for building and reading messages field by field.
class MessageWriter {
 public:
  MessageWriter& u64(std::uint64_t value);
  MessageWriter& i64(std::int64_t value) { return u64(static_cast<std::uint64_t>(value)); }
  MessageWriter& text(std::string_view value);
  [[nodiscard]] const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

class MessageReader {
 public:
  explicit MessageReader(std::string_view bytes) : rest_(bytes) {}
  [[nodiscard]] std::optional<std::uint64_t> u64();
  [[nodiscard]] std::optional<std::int64_t> i64();
  [[nodiscard]] std::optional<std::string> text();
  [[nodiscard]] bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

}  // namespace vexload::testing::e2e
