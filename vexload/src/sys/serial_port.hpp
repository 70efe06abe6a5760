#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sys/error.hpp"
#include "sys/fd.hpp"

namespace vexload::sys {

// One read never returns more than this.
inline constexpr std::size_t kReadChunk = 4096;

// What one bounded read gave (`Received`): the Bytes read, or one of these.
struct Nothing {};    // no bytes arrived within the timeout
struct EndOfFile {};  // the other side closed (a board unplugged, or a pseudo-terminal's master gone)
using Bytes = std::vector<std::uint8_t>;
using Received = std::variant<Bytes, Nothing, EndOfFile>;

// A board's serial port: its owned descriptor, non-blocking, every wait a
// poll(2). Tests put a pipe or a socket behind one.
class SerialPort : public Fd {
 public:
  // Opens `path` read-write, without becoming its controlling terminal and
  // without waiting for carrier.
  [[nodiscard]] static std::expected<SerialPort, Error> open_serial(const std::filesystem::path& path);

  // Takes ownership of an open descriptor; `path` names it in the --verbose log.
  explicit SerialPort(int fd, std::filesystem::path path = {}) noexcept : Fd(fd), path_(std::move(path)) {}

  // The path it was opened by; empty when it was handed over as a descriptor.
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

  // The port's current terminal attributes.
  [[nodiscard]] std::expected<::termios, Error> termios() const;
  // Raw 8-bit at 115200 baud, receiver on, modem lines ignored, DTR and RTS
  // raised. A device without modem lines (a pseudo-terminal) is accepted.
  [[nodiscard]] std::expected<void, Error> set_raw_115200_dtr_rts();
  // Raw at 1200 baud: the touch a running board answers, once DTR drops, by
  // restarting into its bootloader.
  [[nodiscard]] std::expected<void, Error> set_baud_1200();
  // Drops DTR (TIOCMBIC) without closing the port, as a hang-up on close does
  // only while HUPCL is set. A device without modem lines (a pseudo-terminal)
  // is accepted: there is nothing to drop.
  [[nodiscard]] std::expected<void, Error> clear_dtr();

  // Waits up to `timeout` (a negative one counts as zero) for input and reads
  // at most kReadChunk bytes of it.
  [[nodiscard]] std::expected<Received, Error> read_available(std::chrono::nanoseconds timeout);
  // Writes all of `bytes` unless `deadline` passes first.
  [[nodiscard]] std::expected<void, Error> write_all(std::span<const std::uint8_t> bytes,
                                                     std::chrono::steady_clock::time_point deadline);

  // The device number of the opened node.
  [[nodiscard]] std::expected<dev_t, Error> rdev() const;

 private:
  // Logs the settings the port now has, after `what` changed them.
  void trace_settings(std::string_view what) const;

  std::filesystem::path path_;
};

// Terminal attributes as the --verbose log shows them: "115200 baud, 8 bits,
// raw, CLOCAL on, HUPCL on, CRTSCTS off".
[[nodiscard]] std::string describe(const ::termios& attributes);

// A duration as a poll(2) timeout: whole milliseconds, rounded down, between 0
// and INT_MAX.
[[nodiscard]] int poll_millis(std::chrono::nanoseconds timeout);

}  // namespace vexload::sys
