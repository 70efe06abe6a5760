#pragma once

// The watch's loop: reading one connection to the debug port after another,
// cutting what arrives into lines, and writing each line, stamped, to the
// sink; between connections, the reopener finds the port again.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bus/usb.hpp"
#include "sys/error.hpp"
#include "sys/fd.hpp"
#include "sys/serial_port.hpp"
#include "watch/error.hpp"
#include "watch/stamp.hpp"

namespace vexload::watch {

// One read of the port waits at most this long, so a stop is seen promptly.
inline constexpr std::chrono::milliseconds kReadSlice{200};
// How long the chosen board's debug port (if00) may take to show up.
inline constexpr std::chrono::milliseconds kDebugPortLimit{2000};
// A line that never ends is cut into pieces longer than this.
inline constexpr std::size_t kMaxCarry = 16384;
// Reopen delays double from the first to the cap.
inline constexpr std::chrono::milliseconds kFirstDelay{250};
inline constexpr std::chrono::milliseconds kMaxDelay{5000};
inline constexpr unsigned kMaxDoublings = 6;

// How a watch runs beside its required inputs.
// What a line the watch writes itself tells; None for a board's own line.
enum class Event { None, Watching, WentAway, Reconnected, Discarded };

struct Options {
  Clock* clock = nullptr;  // system_clock() when null
  // Asked before every read and reopen attempt and between slices of a
  // backoff wait; true ends the watch (the port is closed, nothing more is
  // written). Never asked when empty.
  std::function<bool()> stop{};
  std::chrono::milliseconds read_slice = kReadSlice;
  std::chrono::milliseconds port_limit = kDebugPortLimit;
  // The terminal is a terminal: lines show there with their colours and no
  // other control (the --out file keeps the bytes as they came).
  bool on_a_terminal = false;
  // Given (--json), each line's copy to the terminal is what this makes of
  // its stamp, its text and, for a [WATCH] line, the event it tells,
  // followed by a line feed; the --out file keeps its text lines.
  std::function<std::string(std::string_view stamp, std::string_view text, Event event)> shape{};
};

// Every output line goes here.
struct Sink {
  std::optional<sys::Fd> file;  // the --out file, opened for appending
  std::string file_path;        // its name, for the error of a failed write
  bool echo = true;             // also to `terminal`
  std::ostream* terminal = nullptr;
  bool escaped = false;  // lines go to `terminal` as util::text::shown keeping colours
  std::function<std::string()> stamp;
  // The terminal's copy in another shape (Options::shape).
  std::function<std::string(std::string_view stamp, std::string_view text, Event event)> shape;

  // Writes "{stamp} {text}\n": whole to the file first, then to the
  // terminal, which is flushed. `event` tells what a line the watch wrote itself says.
  // Only the file's error is returned.
  [[nodiscard]] std::expected<void, sys::Error> line(std::string_view text, Event event = Event::None);
};

// What a reopener hands the loop.
struct Opened {
  std::string text;      // names the port in [WATCH] lines
  sys::SerialPort port;  // open and configured
};
struct Wait {
  std::chrono::milliseconds delay;
};
using Reopen = std::variant<Opened, Wait>;
// Called with the number of failed tries since the port last went away.
using Reopener = std::move_only_function<Reopen(std::uint32_t attempt)>;

// Hands out `first`, then finds `device` on the bus again and opens its
// debug port; `label` names the board in [WATCH] lines.
[[nodiscard]] Reopener board_reopener(bus::usb::Sysfs sysfs, bus::usb::Device device, std::string label,
                                      Opened first);
// Hands out `first`, then opens the same path again.
[[nodiscard]] Reopener path_reopener(std::string path, Opened first);

// Reads connection after connection from `reopen` and writes their lines to
// `sink`. Returns nothing when stopped, else the error of a failed write.
[[nodiscard]] std::expected<void, Error> watch_loop(Reopener reopen, Sink& sink, const Options& options);

// Writes a non-empty `carry` as one line and empties it.
[[nodiscard]] std::expected<void, sys::Error> flush_carry(Sink& sink, std::vector<std::uint8_t>& carry);

// The bytes of one line as text: invalid UTF-8 becomes U+FFFD (one for each
// maximal invalid subsequence), trailing CR and LF are removed.
[[nodiscard]] std::string decode(std::span<const std::uint8_t> bytes);

// The wait before reopen attempt `attempt`: 250 ms doubling to 5 s.
[[nodiscard]] std::chrono::milliseconds backoff(std::uint32_t attempt);

}  // namespace vexload::watch
