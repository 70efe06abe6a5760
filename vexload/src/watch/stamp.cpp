/*
 * Turns a wall-clock reading into a local stamp, and supplies the host's own clock behind the
 * Clock interface. stamp_now reads the milliseconds, asks the clock for the zone offset at that
 * whole second, and hands both to format_stamp. format_stamp splits the time into seconds and
 * milliseconds, shifts it by the offset, then splits it again into days and second of day.
 * civil_from_days turns the day count into a date, and floor_div rounds each split down so that
 * times before the epoch keep non-negative remainders.
 */
#include "watch/stamp.hpp"

#include <ctime>

#include <fmt/format.h>

namespace vexload::watch {

namespace {

class SystemClock final : public Clock {
 public:
  std::int64_t wall_millis() override {
    const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    return now.time_since_epoch().count();
  }
  std::chrono::steady_clock::time_point monotonic() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::nanoseconds duration) override {
    // A negative duration would give nanosleep a negative tv_sec, so zero and below return at
    // once.
    if (duration <= std::chrono::nanoseconds::zero()) return;
    const auto secs = std::chrono::floor<std::chrono::seconds>(duration);
    ::timespec request{.tv_sec = static_cast<std::time_t>(secs.count()),
                       .tv_nsec = static_cast<long>((duration - secs).count())};
    // Once only: a signal cuts the sleep short, and the caller looks at why.
    ::nanosleep(&request, nullptr);
  }
  std::int64_t utc_offset(std::int64_t seconds) override {
    const auto when = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (::localtime_r(&when, &local) == nullptr) return 0;
    return local.tm_gmtoff;
  }
};

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  // Rounds toward negative infinity: floor_div(-1500, 1000) gives q = -1 with remainder -500, and
  // the signs differ, so the result is -2.
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct Date {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Day 0 is 1970-01-01 in the proleptic Gregorian calendar (Howard Hinnant's
// days-to-civil).
Date civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;                                       // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return Date{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

std::string format_stamp(std::int64_t millis, std::int64_t offset) {
  const std::int64_t seconds = floor_div(millis, 1000);
  const std::int64_t ms = millis - seconds * 1000;
  // With millis 0 and offset 3600, local is 3600, days is 0 and second_of_day is 3600, giving
  // 1970-01-01T01:00:00.000+01:00.
  const std::int64_t local = seconds + offset;
  const std::int64_t days = floor_div(local, 86400);
  const std::int64_t second_of_day = local - days * 86400;
  const Date date = civil_from_days(days);
  // The sign is written on its own, so an offset of -5400 prints as "-01:30".
  const std::int64_t magnitude = offset < 0 ? -offset : offset;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{}{:02}:{:02}", date.year, date.month,
                     date.day, second_of_day / 3600, second_of_day % 3600 / 60, second_of_day % 60, ms,
                     offset >= 0 ? '+' : '-', magnitude / 3600, magnitude % 3600 / 60);
}

std::string stamp_now(Clock& clock) {
  const std::int64_t millis = clock.wall_millis();
  return format_stamp(millis, clock.utc_offset(floor_div(millis, 1000)));
}

}  // namespace vexload::watch
