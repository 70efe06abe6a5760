/*
 * Runs the watch. A reopener hands out serial connections, and Loop reads each one in timed
 * slices, cuts the bytes into lines and passes them to the Sink. The Sink stamps each line and
 * writes it to the --out file and, when set, to the terminal. Both reopeners return the already
 * opened first connection on their first call; after that they try to open the port again and
 * answer with a backoff Wait when that fails. Loop::run alternates getting a connection and
 * following it until the port goes away or a stop is asked for, and its only errors are failed
 * sink writes. On each connection the board's first partial line is counted and reported, never
 * shown.
 */
#include "watch/loop.hpp"

#include <algorithm>
#include <limits>
#include <ostream>
#include <utility>

#include <fmt/format.h>

#include "util/text.hpp"
#include "util/try.hpp"
#include "util/utf8_lossy.hpp"
#include "watch/target.hpp"

namespace vexload::watch {

namespace {

// ---- the reopeners ----------------------------------------------------------

class BoardReopener {
 public:
  BoardReopener(bus::usb::Sysfs sysfs, bus::usb::Device device, std::string label, Opened first)
      : sysfs_(std::move(sysfs)),
        device_(std::move(device)),
        label_(std::move(label)),
        first_(std::move(first)) {}

  Reopen operator()(std::uint32_t attempt) {
    // std::exchange empties first_, so the prepared connection is handed out only once; later
    // calls look the device up again.
    if (first_) return std::exchange(first_, std::nullopt).value();
    const auto path = debug_tty_now(sysfs_, device_);
    // No tty yet, for example while the board re-enumerates, means wait: attempt 2 waits 250 ms ×
    // 4 = 1000 ms.
    if (!path) return Wait{backoff(attempt)};
    auto port = open_debug_port(sysfs_, device_, *path);
    if (!port) return Wait{backoff(attempt)};
    return Opened{fmt::format("{} on {}", label_, path->string()), std::move(port->fd)};
  }

 private:
  bus::usb::Sysfs sysfs_;
  bus::usb::Device device_;
  std::string label_;
  std::optional<Opened> first_;
};

class PathReopener {
 public:
  PathReopener(std::string path, Opened first) : path_(std::move(path)), first_(std::move(first)) {}

  Reopen operator()(std::uint32_t attempt) {
    if (first_) return std::exchange(first_, std::nullopt).value();
    auto port = open_path_port(path_);
    if (!port) return Wait{backoff(attempt)};
    // Here the path itself names the port in [WATCH] lines.
    return Opened{path_, std::move(*port)};
  }

 private:
  std::string path_;
  std::optional<Opened> first_;
};

// ---- the loop ---------------------------------------------------------------

class Loop {
 public:
  // options_ is a reference, so the Options must outlive the Loop; with no clock given, the system
  // clock is used.
  Loop(Sink& sink, const Options& options)
      : sink_(sink), options_(options), clock_(options.clock != nullptr ? *options.clock : system_clock()) {}

  [[nodiscard]] bool stopped() const { return options_.stop && options_.stop(); }

  // Sleeps `delay` in slices, looking for a stop between them. False when stopped.
  [[nodiscard]] bool pause(std::chrono::milliseconds delay) const {
    // A zero or negative read_slice would never shrink `delay`, hence the 1 ms floor. With 200 ms
    // slices, 1000 ms is five sleeps, each after a stop check.
    const std::chrono::milliseconds slice = std::max(options_.read_slice, std::chrono::milliseconds{1});
    while (delay > std::chrono::milliseconds::zero()) {
      if (stopped()) return false;
      const auto step = std::min(delay, slice);
      clock_.sleep(step);
      delay -= step;
    }
    return true;
  }

  [[nodiscard]] std::expected<void, Error> write(std::string_view text, Event event = Event::None) {
    auto written = sink_.line(text, event);
    if (!written) return std::unexpected(Error::io(std::move(written).error()));
    return {};
  }

  [[nodiscard]] std::expected<void, Error> discarded(std::uint64_t n) {
    return write(fmt::format("[WATCH] discarded partial first line ({} bytes)", n), Event::Discarded);
  }

  // Reads one connection until the port goes away (its reason), a stop
  // (nothing) or a failed write.
  [[nodiscard]] std::expected<std::optional<std::string>, Error> follow(Opened& connection) {
    // carry holds the bytes after the last line feed. This state belongs to one connection, so
    // each reconnect again treats its first line as partial.
    std::vector<std::uint8_t> carry;
    bool first_line = true;
    std::uint64_t discarded_bytes = 0;
    while (true) {
      if (stopped()) {
        // What the board was in the middle of saying (a hung board's last
        // words) is kept, as it is when the port goes away.
        VEXLOAD_TRY_VOID(end_connection(carry, first_line, discarded_bytes));
        return std::nullopt;
      }
      // One read waits at most read_slice, so even on a silent port a stop is seen within about
      // one slice.
      auto got = connection.port.read_available(options_.read_slice);
      std::string reason;
      if (!got) {
        reason = "read failed: " + got.error().message();
      } else if (std::holds_alternative<sys::EndOfFile>(*got)) {
        reason = "EOF, the port closed";
      } else if (auto* bytes = std::get_if<sys::Bytes>(&*got)) {
        carry.insert(carry.end(), bytes->begin(), bytes->end());
        // Complete lines are written as soon as they arrive; only the unfinished tail stays in
        // carry.
        VEXLOAD_TRY_VOID(cut(carry, first_line, discarded_bytes));
        continue;
      } else {
        continue;  // a silent port is watched for as long as it takes
      }
      // The leftover text is written before the went-away line, so the lines keep the board's
      // order.
      VEXLOAD_TRY_VOID(end_connection(carry, first_line, discarded_bytes));
      VEXLOAD_TRY_VOID(write(fmt::format("[WATCH] {} went away ({}); reconnecting", connection.text, reason),
                             Event::WentAway));
      // A reason, as opposed to nullopt, tells run to reconnect.
      return reason;
    }
  }

  [[nodiscard]] std::expected<void, Error> run(Reopener& reopen) {
    std::uint32_t attempt = 0;
    std::optional<std::chrono::steady_clock::time_point> gap_start;
    while (true) {
      std::optional<Opened> opened;
      while (!opened) {
        if (stopped()) return {};
        // attempt is 0 on the first try after a loss and counts failed tries since then.
        Reopen next = reopen(attempt);
        if (auto* wait = std::get_if<Wait>(&next)) {
          if (!pause(wait->delay)) return {};
          // Saturates rather than wrapping to 0; backoff stops doubling after 6 anyway.
          if (attempt < std::numeric_limits<std::uint32_t>::max()) ++attempt;
        } else {
          opened.emplace(std::move(std::get<Opened>(next)));
        }
      }
      // gap_start is set only after a connection is lost, so the first connection reports
      // "watching". The gap runs from the loss to the reopen and includes the backoff waits.
      if (gap_start) {
        const std::chrono::duration<double> gap = clock_.monotonic() - *gap_start;
        VEXLOAD_TRY_VOID(
            write(fmt::format("[WATCH] reconnected to {} after {:.1f}s gap", opened->text, gap.count()),
                  Event::Reconnected));
      } else {
        VEXLOAD_TRY_VOID(write(fmt::format("[WATCH] watching {}", opened->text), Event::Watching));
      }
      VEXLOAD_TRY(const auto gone, follow(*opened));
      // nullopt means a stop was asked for, which ends the watch without error.
      if (!gone) return {};
      gap_start = clock_.monotonic();
      // The old port is closed before reopening. attempt restarts at 0, so the first retry that
      // fails waits 250 ms.
      opened->port.close();
      attempt = 0;
    }
  }

 private:
  // Writes what a connection that ends leaves unfinished: the count of a
  // first line that never ended, else the pending text as a line of its own.
  [[nodiscard]] std::expected<void, Error> end_connection(std::vector<std::uint8_t>& carry, bool first_line,
                                                          std::uint64_t discarded_bytes) {
    // If no line feed ever came, everything received counts as discarded: 30 earlier bytes plus 12
    // pending reports 42. carry is then empty, so flush_carry writes nothing more.
    if (first_line && discarded_bytes + carry.size() > 0) {
      VEXLOAD_TRY_VOID(discarded(discarded_bytes + carry.size()));
      carry.clear();
    }
    if (auto flushed = flush_carry(sink_, carry); !flushed)
      return std::unexpected(Error::io(flushed.error()));
    return {};
  }

  // Cuts the lines out of `carry` and writes them.
  [[nodiscard]] std::expected<void, Error> cut(std::vector<std::uint8_t>& carry, bool& first_line,
                                               std::uint64_t& discarded_bytes) {
    if (first_line) {
      const auto newline = std::find(carry.begin(), carry.end(), '\n');
      if (newline == carry.end()) {
        // The line the board was in the middle of: counted, never kept.
        discarded_bytes += carry.size();
        carry.clear();
        return {};
      }
      // n counts the bytes before the first line feed but not the feed itself: 10 earlier bytes
      // plus "ab\n" gives 12.
      const std::uint64_t n = discarded_bytes + static_cast<std::uint64_t>(newline - carry.begin());
      carry.erase(carry.begin(), newline + 1);
      first_line = false;
      // A connection that begins right at a line boundary reports nothing.
      if (n > 0) {
        VEXLOAD_TRY_VOID(discarded(n));
      }
    }
    auto start = carry.begin();
    for (auto newline = std::find(start, carry.end(), '\n'); newline != carry.end();
         newline = std::find(start, carry.end(), '\n')) {
      // The span includes the line feed; decode strips it along with any CR before it.
      const auto line = decode(std::span(start, newline + 1));
      start = newline + 1;
      if (auto written = write(line); !written) {
        // On a failed write the lines already written are dropped, so carry keeps only the
        // unwritten ones.
        carry.erase(carry.begin(), start);
        return written;
      }
    }
    carry.erase(carry.begin(), start);
    // A tail that grows past kMaxCarry without a line feed is written as one piece, and the rest
    // starts a new line. The check runs once per read, so a piece can be somewhat longer than the
    // limit.
    if (carry.size() > kMaxCarry) {
      const auto line = decode(carry);
      carry.clear();
      VEXLOAD_TRY_VOID(write(line));
    }
    return {};
  }

  Sink& sink_;
  const Options& options_;
  Clock& clock_;
};

}  // namespace

Reopener board_reopener(bus::usb::Sysfs sysfs, bus::usb::Device device, std::string label, Opened first) {
  return BoardReopener(std::move(sysfs), std::move(device), std::move(label), std::move(first));
}

Reopener path_reopener(std::string path, Opened first) {
  return PathReopener(std::move(path), std::move(first));
}

std::expected<void, Error> watch_loop(Reopener reopen, Sink& sink, const Options& options) {
  Loop loop(sink, options);
  return loop.run(reopen);
}

std::chrono::milliseconds backoff(std::uint32_t attempt) {
  // Attempt 0 waits 250 ms, attempt 3 waits 2000 ms, and attempt 4 waits 4000 ms. From attempt 5
  // on, 8000 ms is capped to 5000 ms. Capping the doublings keeps the shift small for any attempt.
  const unsigned doublings = std::min<std::uint32_t>(attempt, kMaxDoublings);
  return std::min<std::chrono::milliseconds>(kFirstDelay * (std::chrono::milliseconds::rep{1} << doublings),
                                             kMaxDelay);
}

std::string decode(std::span<const std::uint8_t> bytes) {
  // Strips any mix of trailing CR and LF, so "ok\r\n" becomes "ok"; CR and LF elsewhere stay.
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r'))
    bytes = bytes.first(bytes.size() - 1);
  return util::utf8_lossy::decode(bytes);
}

std::expected<void, sys::Error> Sink::line(std::string_view text, Event event) {
  // With no stamp function the line still starts with a space: " text".
  const std::string stamped = stamp ? stamp() : std::string();
  std::string whole = stamped;
  whole += ' ';
  whole += text;
  whole += '\n';
  // The file gets the raw stamped line first. A failed file write returns before the terminal sees
  // the line.
  if (file) {
    if (auto written = file->write_all(whole); !written) {
      return std::unexpected(
          sys::with_context(std::move(written).error(), fmt::format("writing {}", file_path)));
    }
  }
  if (echo && terminal != nullptr) {
    if (shape) {
      // The shape function gets the stamp and text separately and replaces the whole terminal
      // copy.
      whole = shape(stamped, text, event);
      whole += '\n';
    } else if (escaped) {
      // line_feeds keeps the trailing line feed, and colours keeps the board's SGR sequences.
      whole = util::text::shown(whole, {.line_feeds = true, .colours = true});
    }
    terminal->write(whole.data(), static_cast<std::streamsize>(whole.size()));
    terminal->flush();
    // Resetting the stream's error state lets later lines be tried again.
    terminal->clear();  // a terminal that went away is no reason to stop
  }
  return {};
}

std::expected<void, sys::Error> flush_carry(Sink& sink, std::vector<std::uint8_t>& carry) {
  // An empty carry writes nothing; otherwise the tail becomes one line even without a line feed.
  if (carry.empty()) return {};
  const std::string line = decode(carry);
  carry.clear();
  return sink.line(line);
}

}  // namespace vexload::watch
