#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <variant>
#include <vector>

#include "sys/error.hpp"

namespace vexload::sys {

// One read never returns more than this.
inline constexpr std::size_t kReadChunk = 4096;

// What one bounded read gave.
struct Nothing {};    // no bytes arrived within the timeout
struct EndOfFile {};  // the other side closed (a board unplugged, or a pseudo-terminal's master gone)
using Bytes = std::vector<std::uint8_t>;
using Received = std::variant<Bytes, Nothing, EndOfFile>;

// An owned, open descriptor of a serial device, closed exactly once when the
// value goes. The descriptor is non-blocking; every wait is a poll(2).
class Fd {
 public:
  // Opens `path` read-write, without becoming its controlling terminal and
  // without waiting for carrier.
  [[nodiscard]] static std::expected<Fd, Error> open_serial(const std::filesystem::path& path);

  // Takes ownership of an open descriptor.
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept;
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  // The descriptor number, for calls of the caller's own (tcflush). -1 once closed.
  [[nodiscard]] int get() const noexcept { return fd_; }
  // Closes now; the outcome of close(2) is of no use on a serial port.
  void close() noexcept;

  // The port's current terminal attributes.
  [[nodiscard]] std::expected<::termios, Error> termios() const;
  // Raw 8-bit at 115200 baud, receiver on, modem lines ignored, DTR and RTS
  // raised. A device without modem lines (a pseudo-terminal) is accepted.
  [[nodiscard]] std::expected<void, Error> set_raw_115200_dtr_rts();
  // Raw at 1200 baud: the touch a running board answers, once the port is
  // closed again, by restarting into its bootloader.
  [[nodiscard]] std::expected<void, Error> set_baud_1200();

  // Waits up to `timeout` (a negative one counts as zero) for input and reads
  // at most kReadChunk bytes of it.
  [[nodiscard]] std::expected<Received, Error> read_available(std::chrono::nanoseconds timeout);
  // Writes all of `bytes` unless `deadline` passes first.
  [[nodiscard]] std::expected<void, Error> write_all(std::span<const std::uint8_t> bytes,
                                                     std::chrono::steady_clock::time_point deadline);

  // The device number of the opened node.
  [[nodiscard]] std::expected<dev_t, Error> rdev() const;

 private:
  int fd_ = -1;
};

// A duration as a poll(2) timeout: whole milliseconds, rounded down, between 0
// and INT_MAX.
[[nodiscard]] int poll_millis(std::chrono::nanoseconds timeout);

}  // namespace vexload::sys
