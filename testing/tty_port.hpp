#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <utility>

#include "envelope.hpp"
#include "sys/error.hpp"

namespace vexload::testing {

// A serial device opened the way the tool opens a board's transport port
// (read-write, no controlling terminal, non-blocking, raw 8-bit at 115200
// baud), as an envelope port. Reads and writes wait with poll(2).
class TtyPort final : public envelope::Port {
 public:
  [[nodiscard]] static std::expected<TtyPort, sys::Error> open(const std::filesystem::path& path);

  // Takes ownership of an open descriptor as it is (no terminal set-up).
  explicit TtyPort(int fd) noexcept : fd_(fd) {}
  TtyPort(TtyPort&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  TtyPort& operator=(TtyPort&& other) noexcept;
  TtyPort(const TtyPort&) = delete;
  TtyPort& operator=(const TtyPort&) = delete;
  ~TtyPort() override;

  [[nodiscard]] int get() const { return fd_; }

  [[nodiscard]] std::expected<void, sys::Error> discard_input() override;
  [[nodiscard]] std::expected<void, sys::Error> write_all(std::span<const std::uint8_t> bytes,
                                                          envelope::Clock::time_point deadline) override;
  [[nodiscard]] std::expected<envelope::Received, sys::Error> read_available(
      std::chrono::nanoseconds timeout) override;

 private:
  int fd_ = -1;
};

}  // namespace vexload::testing
