#pragma once

// The stamp before every watched line: the local wall-clock time to the
// millisecond, with the zone's offset.

#include <chrono>
#include <cstdint>
#include <string>

namespace vexload::watch {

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

// "2026-12-09T19:08:34.123+01:00" for `millis` since the epoch, shown in a
// zone `offset` seconds east of UTC.
[[nodiscard]] std::string format_stamp(std::int64_t millis, std::int64_t offset);
// The clock's current time, stamped in its local zone.
[[nodiscard]] std::string stamp_now(Clock& clock);

}  // namespace vexload::watch
