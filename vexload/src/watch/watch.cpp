#include "watch/watch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <limits>
#include <ostream>
#include <utility>

#include <fmt/format.h>

#include "bus/entry.hpp"
#include "util/overloaded.hpp"
#include "util/text.hpp"
#include "util/try.hpp"

namespace vexload::watch {

namespace {

constexpr std::string_view kRole = "debug port";
constexpr std::string_view kConsequence = "nothing was read";

Error io(sys::Error error) { return Error{Error::Io{std::move(error)}}; }

// ---- clocks and stamps ------------------------------------------------------

class SystemClock final : public Clock {
 public:
  std::int64_t wall_millis() override {
    const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    return now.time_since_epoch().count();
  }
  std::chrono::steady_clock::time_point monotonic() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::nanoseconds duration) override {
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

// ---- decoding ---------------------------------------------------------------

// The length of the well-formed UTF-8 sequence at the start of `bytes`, or,
// for an ill-formed one, the length of its maximal subpart (at least 1) as a
// negative number.
int sequence_length(std::span<const std::uint8_t> bytes) {
  const std::uint8_t lead = bytes[0];
  if (lead < 0x80) return 1;
  int length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    const auto index = static_cast<std::size_t>(i);
    if (index >= bytes.size()) return -i;
    const std::uint8_t b = bytes[index];
    if (b < low || b > high) return -i;
    low = 0x80;
    high = 0xBF;
  }
  return length;
}

// ---- the reopeners ----------------------------------------------------------

bool same_board(const usb::Device& watched, const usb::Device& listed) {
  if (watched.serial && listed.serial) return usb::same_serial(*watched.serial, *listed.serial);
  return watched.name == listed.name;
}

// Hands out the port setup opened, then finds the board on the bus again.
class BoardReopener {
 public:
  BoardReopener(usb::Sysfs sysfs, usb::Device device, std::string label, Opened first)
      : sysfs_(std::move(sysfs)),
        device_(std::move(device)),
        label_(std::move(label)),
        first_(std::move(first)) {}

  Reopen operator()(std::uint32_t attempt) {
    if (first_) return std::exchange(first_, std::nullopt).value();
    const auto path = debug_tty_now(sysfs_, device_);
    if (!path) return Wait{backoff(attempt)};
    auto port = flow::open_interface(sysfs_, device_, *path, flow::kDebugInterface, kRole, kConsequence);
    if (!port) return Wait{backoff(attempt)};
    return Opened{fmt::format("{} on {}", label_, path->string()), std::move(port->fd)};
  }

 private:
  usb::Sysfs sysfs_;
  usb::Device device_;
  std::string label_;
  std::optional<Opened> first_;
};

// Hands out the port setup opened, then opens the same path again.
class PathReopener {
 public:
  PathReopener(std::string path, Opened first) : path_(std::move(path)), first_(std::move(first)) {}

  Reopen operator()(std::uint32_t attempt) {
    if (first_) return std::exchange(first_, std::nullopt).value();
    auto port = sys::Fd::open_serial(path_);
    if (!port || !port->set_raw_115200_dtr_rts()) return Wait{backoff(attempt)};
    return Opened{path_, std::move(*port)};
  }

 private:
  std::string path_;
  std::optional<Opened> first_;
};

// ---- the loop ---------------------------------------------------------------

class Loop {
 public:
  Loop(Sink& sink, const Options& options)
      : sink_(sink), options_(options), clock_(options.clock != nullptr ? *options.clock : system_clock()) {}

  [[nodiscard]] bool stopped() const { return options_.stop && options_.stop(); }

  // Sleeps `delay` in slices, looking for a stop between them. False when stopped.
  [[nodiscard]] bool pause(std::chrono::milliseconds delay) const {
    const std::chrono::milliseconds slice = std::max(options_.read_slice, std::chrono::milliseconds{1});
    while (delay > std::chrono::milliseconds::zero()) {
      if (stopped()) return false;
      const auto step = std::min(delay, slice);
      clock_.sleep(step);
      delay -= step;
    }
    return true;
  }

  [[nodiscard]] std::expected<void, Error> write(std::string_view text) {
    auto written = sink_.line(text);
    if (!written) return std::unexpected(io(std::move(written).error()));
    return {};
  }

  [[nodiscard]] std::expected<void, Error> discarded(std::uint64_t n) {
    return write(fmt::format("[WATCH] discarded partial first line ({} bytes)", n));
  }

  // Reads one connection until the port goes away (its reason), a stop
  // (nothing) or a failed write.
  [[nodiscard]] std::expected<std::optional<std::string>, Error> follow(Opened& connection) {
    std::vector<std::uint8_t> carry;
    bool first_line = true;
    std::uint64_t discarded_bytes = 0;
    while (true) {
      if (stopped()) return std::nullopt;
      auto got = connection.port.read_available(options_.read_slice);
      std::string reason;
      if (!got) {
        reason = "read failed: " + got.error().message();
      } else if (std::holds_alternative<sys::EndOfFile>(*got)) {
        reason = "EOF, the port closed";
      } else if (auto* bytes = std::get_if<sys::Bytes>(&*got)) {
        carry.insert(carry.end(), bytes->begin(), bytes->end());
        VEXLOAD_TRY_VOID(cut(carry, first_line, discarded_bytes));
        continue;
      } else {
        continue;  // a silent port is watched for as long as it takes
      }
      if (first_line && discarded_bytes + carry.size() > 0) {
        VEXLOAD_TRY_VOID(discarded(discarded_bytes + carry.size()));
        carry.clear();
      }
      if (auto flushed = flush_carry(sink_, carry); !flushed) return std::unexpected(io(flushed.error()));
      VEXLOAD_TRY_VOID(
          write(fmt::format("[WATCH] {} went away ({}); reconnecting", connection.text, reason)));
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
        Reopen next = reopen(attempt);
        if (auto* wait = std::get_if<Wait>(&next)) {
          if (!pause(wait->delay)) return {};
          if (attempt < std::numeric_limits<std::uint32_t>::max()) ++attempt;
        } else {
          opened.emplace(std::move(std::get<Opened>(next)));
        }
      }
      if (gap_start) {
        const std::chrono::duration<double> gap = clock_.monotonic() - *gap_start;
        VEXLOAD_TRY_VOID(
            write(fmt::format("[WATCH] reconnected to {} after {:.1f}s gap", opened->text, gap.count())));
      } else {
        VEXLOAD_TRY_VOID(write(fmt::format("[WATCH] watching {}", opened->text)));
      }
      VEXLOAD_TRY(const auto gone, follow(*opened));
      if (!gone) return {};
      gap_start = clock_.monotonic();
      opened->port.close();
      attempt = 0;
    }
  }

 private:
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
      const std::uint64_t n = discarded_bytes + static_cast<std::uint64_t>(newline - carry.begin());
      carry.erase(carry.begin(), newline + 1);
      first_line = false;
      if (n > 0) {
        VEXLOAD_TRY_VOID(discarded(n));
      }
    }
    auto start = carry.begin();
    for (auto newline = std::find(start, carry.end(), '\n'); newline != carry.end();
         newline = std::find(start, carry.end(), '\n')) {
      const auto line = decode(std::span(start, newline + 1));
      start = newline + 1;
      if (auto written = write(line); !written) {
        carry.erase(carry.begin(), start);
        return written;
      }
    }
    carry.erase(carry.begin(), start);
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

// ---- signals ----------------------------------------------------------------

volatile std::sig_atomic_t g_caught = 0;

extern "C" void note_signal(int signal) { g_caught = signal; }

}  // namespace

// ---- Error ------------------------------------------------------------------

std::string Error::message() const {
  return std::visit(
      Overloaded{
          [](const Io& e) { return e.source.message(); },
          [](const QuietIntoVoid&) {
            return std::string(
                "--quiet without --out would watch into the void; give --out a file or drop --quiet");
          },
          [](const OpeningOut& e) { return fmt::format("opening {}: {}", e.path, e.source.message()); },
          [](const Candidates& e) { return e.source.message(); },
          [](const NoRunningBoard&) {
            return std::string(
                "no running Orvel on the bus. --watch reads a running board's debug log; a board in its "
                "bootloader has none.");
          },
          [](const SeveralRunning& e) {
            return "several running boards; name one with --watch <serial>:\n" + text::join(e.list, "\n");
          },
          [](const NoMatch& e) {
            return fmt::format("no running board answers to {}; attached and running are:\n{}",
                               text::quoted(e.text), text::join(e.list, "\n"));
          },
          [](const NoDebugPort& e) {
            return fmt::format("{}: the debug port (if00) never appeared", e.name);
          },
      },
      kind);
}

sys::Category Error::category() const {
  if (const auto* e = std::get_if<Io>(&kind)) return e->source.category;
  if (const auto* e = std::get_if<OpeningOut>(&kind)) return e->source.category;
  return sys::Category::Other;
}

// ---- public functions -------------------------------------------------------

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

std::string format_stamp(std::int64_t millis, std::int64_t offset) {
  const std::int64_t seconds = floor_div(millis, 1000);
  const std::int64_t ms = millis - seconds * 1000;
  const std::int64_t local = seconds + offset;
  const std::int64_t days = floor_div(local, 86400);
  const std::int64_t second_of_day = local - days * 86400;
  const Date date = civil_from_days(days);
  const std::int64_t magnitude = offset < 0 ? -offset : offset;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{}{:02}:{:02}", date.year, date.month,
                     date.day, second_of_day / 3600, second_of_day % 3600 / 60, second_of_day % 60, ms,
                     offset >= 0 ? '+' : '-', magnitude / 3600, magnitude % 3600 / 60);
}

std::string stamp_now(Clock& clock) {
  const std::int64_t millis = clock.wall_millis();
  return format_stamp(millis, clock.utc_offset(floor_div(millis, 1000)));
}

std::chrono::milliseconds backoff(std::uint32_t attempt) {
  const unsigned doublings = std::min<std::uint32_t>(attempt, kMaxDoublings);
  return std::min<std::chrono::milliseconds>(kFirstDelay * (std::chrono::milliseconds::rep{1} << doublings),
                                             kMaxDelay);
}

std::string decode(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r'))
    bytes = bytes.first(bytes.size() - 1);
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const int length = sequence_length(bytes);
    if (length > 0) {
      const auto n = static_cast<std::size_t>(length);
      text.append(reinterpret_cast<const char*>(bytes.data()), n);
      bytes = bytes.subspan(n);
    } else {
      text += "\xEF\xBF\xBD";  // U+FFFD
      bytes = bytes.subspan(static_cast<std::size_t>(-length));
    }
  }
  return text;
}

std::expected<void, sys::Error> Sink::line(std::string_view text) {
  std::string whole = stamp ? stamp() : std::string();
  whole += ' ';
  whole += text;
  whole += '\n';
  if (file) {
    std::string_view rest = whole;
    while (!rest.empty()) {
      const ssize_t n = ::write(file->get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(sys::last_error(fmt::format("writing {}", file_path)));
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  if (echo && terminal != nullptr) {
    terminal->write(whole.data(), static_cast<std::streamsize>(whole.size()));
    terminal->flush();
    terminal->clear();  // a terminal that went away is no reason to stop
  }
  return {};
}

std::expected<void, sys::Error> flush_carry(Sink& sink, std::vector<std::uint8_t>& carry) {
  if (carry.empty()) return {};
  const std::string line = decode(carry);
  carry.clear();
  return sink.line(line);
}

std::optional<std::filesystem::path> debug_tty_now(const usb::Sysfs& sysfs, const usb::Device& device) {
  const auto devices = sysfs.devices();
  if (!devices) return std::nullopt;
  const auto found = std::find_if(devices->begin(), devices->end(),
                                  [&](const usb::Device& listed) { return same_board(device, listed); });
  if (found == devices->end()) return std::nullopt;
  const usb::Interface* interface = found->find_interface(flow::kDebugInterface);
  if (interface == nullptr || !interface->tty) return std::nullopt;
  return sysfs.stable_tty_path(*interface->tty);
}

std::expected<flow::Candidate, Error> choose_target(const Catalogue& catalogue, const usb::Sysfs& sysfs,
                                                    std::string_view target) {
  auto candidates = flow::find_candidates(catalogue, sysfs);
  if (!candidates) return std::unexpected(Error{Error::Candidates{std::move(candidates).error()}});
  std::vector<flow::Candidate> running;
  std::vector<std::string> list;
  for (auto& candidate : *candidates) {
    if (candidate.in_bootloader) continue;
    list.push_back(candidate.describe());
    running.push_back(std::move(candidate));
  }
  if (target.empty()) {
    if (running.empty()) return std::unexpected(Error{Error::NoRunningBoard{}});
    if (running.size() > 1) return std::unexpected(Error{Error::SeveralRunning{std::move(list)}});
    return std::move(running.front());
  }
  const auto found = std::find_if(running.begin(), running.end(), [&](const flow::Candidate& c) {
    return c.device.name == target || (c.device.serial && usb::same_serial(*c.device.serial, target));
  });
  if (found == running.end()) {
    return std::unexpected(Error{Error::NoMatch{std::string(target), std::move(list)}});
  }
  return std::move(*found);
}

std::expected<void, Error> watch_loop(Reopener reopen, Sink& sink, const Options& options) {
  Loop loop(sink, options);
  return loop.run(reopen);
}

std::expected<void, Error> watch(const Catalogue& catalogue, const usb::Sysfs& sysfs, bool quiet,
                                 std::string_view target, const std::optional<std::filesystem::path>& out,
                                 std::ostream& terminal, const Options& options) {
  if (quiet && !out) return std::unexpected(Error{Error::QuietIntoVoid{}});
  Clock& clock = options.clock != nullptr ? *options.clock : system_clock();

  Sink sink;
  sink.echo = !quiet;
  sink.terminal = &terminal;
  sink.stamp = [&clock] { return stamp_now(clock); };
  if (out) {
    const int fd = ::open(out->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return std::unexpected(Error{Error::OpeningOut{out->string(), sys::os_error(errno, "")}});
    sink.file.emplace(fd);
    sink.file_path = out->string();
  }

  if (target.find('/') != std::string_view::npos) {
    // A device path: no board lookup at all.
    std::string path(target);
    auto port = sys::Fd::open_serial(path);
    if (!port) return std::unexpected(io(std::move(port).error()));
    if (auto configured = port->set_raw_115200_dtr_rts(); !configured) {
      return std::unexpected(io(std::move(configured).error()));
    }
    Opened first{path, std::move(*port)};
    return watch_loop(PathReopener(std::move(path), std::move(first)), sink, options);
  }

  VEXLOAD_TRY(flow::Candidate chosen, choose_target(catalogue, sysfs, target));
  auto tty = entry::wait_for_interface_tty(sysfs, chosen.device, flow::kDebugInterface, options.port_limit);
  if (!tty) return std::unexpected(io(std::move(tty).error()));
  if (!*tty) return std::unexpected(Error{Error::NoDebugPort{chosen.device.name}});
  auto port = flow::open_interface(sysfs, chosen.device, **tty, flow::kDebugInterface, kRole, kConsequence);
  if (!port) return std::unexpected(io(std::move(port).error()));
  std::string label = chosen.device.serial.value_or(chosen.device.name);
  Opened first{fmt::format("{} on {}", label, (*tty)->string()), std::move(port->fd)};
  return watch_loop(BoardReopener(sysfs, std::move(chosen.device), std::move(label), std::move(first)), sink,
                    options);
}

// ---- Interrupts -------------------------------------------------------------

struct Interrupts::Saved {
  struct sigaction interrupt{};
  struct sigaction terminate{};
  struct sigaction pipe{};
  bool pipe_saved = false;
};

Interrupts::Interrupts(bool ignore_broken_pipe) : saved_(std::make_unique<Saved>()) {
  g_caught = 0;
  struct sigaction catching{};
  catching.sa_handler = note_signal;
  ::sigemptyset(&catching.sa_mask);
  catching.sa_flags = 0;  // no SA_RESTART: a sleep or a poll returns at once
  ::sigaction(SIGINT, &catching, &saved_->interrupt);
  ::sigaction(SIGTERM, &catching, &saved_->terminate);
  if (ignore_broken_pipe) {
    struct sigaction ignoring{};
    ignoring.sa_handler = SIG_IGN;
    ::sigemptyset(&ignoring.sa_mask);
    saved_->pipe_saved = ::sigaction(SIGPIPE, &ignoring, &saved_->pipe) == 0;
  }
}

Interrupts::~Interrupts() {
  ::sigaction(SIGINT, &saved_->interrupt, nullptr);
  ::sigaction(SIGTERM, &saved_->terminate, nullptr);
  if (saved_->pipe_saved) ::sigaction(SIGPIPE, &saved_->pipe, nullptr);
}

int Interrupts::caught() noexcept { return g_caught; }

void Interrupts::end_as_caught() {
  const int signal = g_caught;
  if (signal == 0) return;
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
}

}  // namespace vexload::watch
