#pragma once

// Watching one running board's debug port: the firmware's log, cut into
// lines, each stamped with the local wall-clock time and written to standard
// output, to an append-only file, or both. The watch follows the board across
// resets, reflashes and unplugs, and runs until it is told to stop.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bundle/catalogue.hpp"
#include "bus/boards.hpp"
#include "bus/flow_error.hpp"
#include "sys/error.hpp"
#include "sys/fd.hpp"
#include "bus/usb.hpp"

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

// The watch's error: a setup failure or a failed write to the --out file.
struct Error {
  struct Io {  // a system error, as the system gave it
    sys::Error source;
  };
  struct QuietIntoVoid {};
  struct OpeningOut {
    std::string path;
    sys::Error source;
  };
  struct Candidates {  // the boards on the bus could not be listed
    flow::Error source;
  };
  struct NoRunningBoard {};
  struct SeveralRunning {
    std::vector<std::string> list;  // Candidate::describe of every running board
  };
  struct NoMatch {
    std::string text;  // the target as given
    std::vector<std::string> list;
  };
  struct NoDebugPort {
    std::string name;  // the device's name
  };

  std::variant<Io, QuietIntoVoid, OpeningOut, Candidates, NoRunningBoard, SeveralRunning, NoMatch,
               NoDebugPort>
      kind;

  [[nodiscard]] std::string message() const;
  // The kind of system error this is: the underlying one where a system call
  // failed, else Other.
  [[nodiscard]] sys::Category category() const;
};

// Where the watch takes the time from, and how it sleeps. The binary uses
// system_clock(); tests put a clock of their own behind it.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch, negative before it.
  [[nodiscard]] virtual std::int64_t wall_millis() = 0;
  // A clock that never goes back, for measuring gaps.
  [[nodiscard]] virtual std::chrono::steady_clock::time_point monotonic() = 0;
  virtual void sleep(std::chrono::nanoseconds duration) = 0;
  // The local zone's offset from UTC at `seconds` since the epoch, in
  // seconds east; 0 when the zone cannot be had.
  [[nodiscard]] virtual std::int64_t utc_offset(std::int64_t seconds) = 0;
};

// The host's clocks; its sleep returns early when a signal arrives.
[[nodiscard]] Clock& system_clock();

// How a watch runs beside its required inputs.
struct Options {
  Clock* clock = nullptr;  // system_clock() when null
  // Asked before every read and reopen attempt and between slices of a
  // backoff wait; true ends the watch (the port is closed, nothing more is
  // written). Never asked when empty.
  std::function<bool()> stop{};
  std::chrono::milliseconds read_slice = kReadSlice;
  std::chrono::milliseconds port_limit = kDebugPortLimit;
};

// Every output line goes here.
struct Sink {
  std::optional<sys::Fd> file;  // the --out file, opened for appending
  std::string file_path;        // its name, for the error of a failed write
  bool echo = true;             // also to `terminal`
  std::ostream* terminal = nullptr;
  std::function<std::string()> stamp;

  // Writes "{stamp} {text}\n": whole to the file first, then to the
  // terminal, which is flushed. Only the file's error is returned.
  [[nodiscard]] std::expected<void, sys::Error> line(std::string_view text);
};

// What a reopener hands the loop.
struct Opened {
  std::string text;  // names the port in [WATCH] lines
  sys::Fd port;      // open and configured
};
struct Wait {
  std::chrono::milliseconds delay;
};
using Reopen = std::variant<Opened, Wait>;
// Called with the number of failed tries since the port last went away.
using Reopener = std::move_only_function<Reopen(std::uint32_t attempt)>;

// Sets up the watch and runs it. Returns nothing once `options.stop` asked it
// to end; otherwise only with an error.
[[nodiscard]] std::expected<void, Error> watch(const Catalogue& catalogue, const usb::Sysfs& sysfs,
                                               bool quiet, std::string_view target,
                                               const std::optional<std::filesystem::path>& out,
                                               std::ostream& terminal, const Options& options = {});

// Reads connection after connection from `reopen` and writes their lines to
// `sink`. Returns nothing when stopped, else the error of a failed write.
[[nodiscard]] std::expected<void, Error> watch_loop(Reopener reopen, Sink& sink, const Options& options);

// The running board `target` names: the only one for an empty target, else by
// device name or serial.
[[nodiscard]] std::expected<flow::Candidate, Error> choose_target(const Catalogue& catalogue,
                                                                  const usb::Sysfs& sysfs,
                                                                  std::string_view target);

// The path of `device`'s interface-0 tty as the bus shows it now.
[[nodiscard]] std::optional<std::filesystem::path> debug_tty_now(const usb::Sysfs& sysfs,
                                                                 const usb::Device& device);

// Writes a non-empty `carry` as one line and empties it.
[[nodiscard]] std::expected<void, sys::Error> flush_carry(Sink& sink, std::vector<std::uint8_t>& carry);

// The bytes of one line as text: invalid UTF-8 becomes U+FFFD (one for each
// maximal invalid subsequence), trailing CR and LF are removed.
[[nodiscard]] std::string decode(std::span<const std::uint8_t> bytes);

// "2026-12-09T19:08:34.123+01:00" for `millis` since the epoch, shown in a
// zone `offset` seconds east of UTC.
[[nodiscard]] std::string format_stamp(std::int64_t millis, std::int64_t offset);
// The clock's current time, stamped in its local zone.
[[nodiscard]] std::string stamp_now(Clock& clock);

// The wait before reopen attempt `attempt`: 250 ms doubling to 5 s.
[[nodiscard]] std::chrono::milliseconds backoff(std::uint32_t attempt);

// Catches SIGINT and SIGTERM while it lives, so that a watch can end between
// two reads with its port closed and its output flushed. With
// `ignore_broken_pipe`, a standard output that goes away is an ignored write
// error rather than the end of the process. The previous actions come back
// when the value goes.
class Interrupts {
 public:
  explicit Interrupts(bool ignore_broken_pipe);
  ~Interrupts();
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;

  // The signal caught, or 0.
  [[nodiscard]] static int caught() noexcept;
  // Ends the process as the caught signal would have without this guard.
  // Returns only when no signal was caught.
  void end_as_caught();

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

}  // namespace vexload::watch
