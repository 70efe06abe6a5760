#pragma once

// Request/reply exchanges with a running board over its control port: one
// framed request written per attempt, a bounded listen after each write, and
// the first reply an answer rule accepts, on the retry schedules of commands
// and of the capability probe. On top of that the capability probe, the
// probe-then-command pattern of the one-shot commands, and one operation per
// structured exchange.
//
// Frame layouts live in the core library (quillomer_core/envelope.hpp); which
// frame answers a request, and the classes of what came back, live in
// control/answer_rules. This module moves frames over the port and hands the
// replies to those rules.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "control/answer_rules.hpp"
#include "quillomer_core/envelope_records.hpp"
#include "sys/error.hpp"
#include "sys/serial_port.hpp"

namespace vexload::control {

using quillomer_core::Hash16;

using Clock = std::chrono::steady_clock;
using sys::Bytes;

// ---- The port ----------------------------------------------------------------

// What one bounded read gave: bytes, nothing in time, or end of file.
using sys::EndOfFile;
using sys::Nothing;
using sys::Received;

// The open control port as the exchanges use it. Opening, configuring and
// closing it is the caller's business. FdPort serves a serial descriptor;
// tests may put anything behind it.
class Port {
 public:
  virtual ~Port() = default;

  // Throws away everything received and not yet read.
  [[nodiscard]] virtual std::expected<void, sys::Error> discard_input() = 0;
  // Writes all of `bytes` unless `deadline` passes first.
  [[nodiscard]] virtual std::expected<void, sys::Error> write_all(std::span<const std::uint8_t> bytes,
                                                                  Clock::time_point deadline) = 0;
  // Waits at most `timeout` for input and returns what one read gave (at most
  // 4096 bytes).
  [[nodiscard]] virtual std::expected<Received, sys::Error> read_available(
      std::chrono::nanoseconds timeout) = 0;
};

// tcflush of a terminal's input queue; failure reads "tcflush: {system error}".
[[nodiscard]] std::expected<void, sys::Error> discard_tty_input(int descriptor);

// The control port as an open serial descriptor, which must outlive it.
class FdPort final : public Port {
 public:
  explicit FdPort(sys::SerialPort& fd) : fd_(fd) {}

  [[nodiscard]] std::expected<void, sys::Error> discard_input() override {
    return discard_tty_input(fd_.get());
  }
  [[nodiscard]] std::expected<void, sys::Error> write_all(std::span<const std::uint8_t> bytes,
                                                          Clock::time_point deadline) override {
    return fd_.write_all(bytes, deadline);
  }
  [[nodiscard]] std::expected<Received, sys::Error> read_available(
      std::chrono::nanoseconds timeout) override {
    return fd_.read_available(timeout);
  }

 private:
  sys::SerialPort& fd_;
};

// ---- Timing ------------------------------------------------------------------

// How long to listen after each write, and how often to write.
struct Schedule {
  std::chrono::milliseconds reply_window{0};  // from the end of each write
  std::uint8_t attempts = 0;                  // the request is written once per attempt
  friend bool operator==(const Schedule&, const Schedule&) = default;
};

// Every command, every query and the older radio frame.
inline constexpr Schedule kCommandSchedule{std::chrono::milliseconds{3500}, 3};
// The capability probe: short, so a board without the envelope costs little.
inline constexpr Schedule kProbeSchedule{std::chrono::milliseconds{700}, 2};
// Each write of a request must be done within this.
inline constexpr std::chrono::milliseconds kWriteTimeout{2000};

// The timings of the higher-level operations. The program uses the defaults;
// tests shorten them.
struct Timings {
  Schedule probe = kProbeSchedule;
  Schedule command = kCommandSchedule;
  std::chrono::milliseconds write_timeout = kWriteTimeout;
};

// ---- Exchanges ---------------------------------------------------------------

// The envelope frame an attempt writes, built for that attempt: a frame that
// carries the time it is sent at is built afresh for each.
using Request = std::function<Bytes()>;

namespace detail {
// Takes one deframed frame; true when it ends the exchange.
using FrameSink = std::function<bool(std::span<const std::uint8_t>)>;
// The exchange itself: true once `accept` took a frame, false after the last
// attempt.
[[nodiscard]] std::expected<bool, sys::Error> exchange(Port& port, const Request& request,
                                                       const Schedule& schedule,
                                                       std::chrono::milliseconds write_timeout,
                                                       const FrameSink& accept);
}  // namespace detail

// Writes the envelope frame `request` gives (stuffed here) once per attempt
// and listens a reply window after each write. Returns the first answer
// `rule` accepts, nothing after the last attempt, or the port's I/O error at
// once. Input is flushed once, before the first write; one deframer serves
// all attempts, so a reply split across windows still assembles.
template <typename Rule, typename Answer = typename std::invoke_result_t<
                             const Rule&, std::span<const std::uint8_t>>::value_type>
[[nodiscard]] std::expected<std::optional<Answer>, sys::Error> transact(
    Port& port, const Request& request, const Schedule& schedule, const Rule& rule,
    std::chrono::milliseconds write_timeout = kWriteTimeout) {
  std::optional<Answer> answer;
  auto done =
      detail::exchange(port, request, schedule, write_timeout, [&](std::span<const std::uint8_t> frame) {
        answer = rule(frame);
        return answer.has_value();
      });
  if (!done.has_value()) return std::unexpected(std::move(done).error());
  return answer;
}

// The same with one frame for every attempt.
template <typename Rule, typename Answer = typename std::invoke_result_t<
                             const Rule&, std::span<const std::uint8_t>>::value_type>
[[nodiscard]] std::expected<std::optional<Answer>, sys::Error> transact(
    Port& port, std::span<const std::uint8_t> request, const Schedule& schedule, const Rule& rule,
    std::chrono::milliseconds write_timeout = kWriteTimeout) {
  return transact(port, Request([request] { return Bytes(request.begin(), request.end()); }), schedule, rule,
                  write_timeout);
}

// The capability query (0x04): the board's report, or nothing when neither
// attempt got one.
[[nodiscard]] std::expected<std::optional<CapabilityReport>, sys::Error> probe_capabilities(
    Port& port, const Timings& timings = {});

// Whether `report` lists `code`.
[[nodiscard]] bool lists(const CapabilityReport& report, std::uint8_t code);

// Probes and checks that every one of `codes` is listed: nothing when they all
// are, else why not. Nothing but the capability query is written.
[[nodiscard]] std::expected<std::optional<Unavailable>, sys::Error> require_capabilities(
    Port& port, std::span<const std::uint8_t> codes, const Timings& timings = {});

// A command without a probe of its own: Applied, Refused or NoReply.
[[nodiscard]] std::expected<ControlOutcome, sys::Error> send_command(Port& port, std::uint8_t code,
                                                                     std::span<const std::uint8_t> frame,
                                                                     const Timings& timings = {});

// The same with the frame built for each attempt.
[[nodiscard]] std::expected<ControlOutcome, sys::Error> send_command(Port& port, std::uint8_t code,
                                                                     const Request& build,
                                                                     const Timings& timings = {});

// Probes, and when `code` is listed sends the command frame `build` gives,
// built again for each attempt.
[[nodiscard]] std::expected<ControlOutcome, sys::Error> probed(Port& port, std::uint8_t code,
                                                               const Request& build,
                                                               const Timings& timings = {});

// Node name (0x0C): a set waits for a report showing the new name; a clear
// (absent) takes any report.
[[nodiscard]] std::expected<Structured<NodeNameState>, sys::Error> send_node_name(
    Port& port, const std::optional<NodeName>& name, const Timings& timings = {});
[[nodiscard]] std::expected<Structured<NodeNameState>, sys::Error> query_node_name(
    Port& port, const Timings& timings = {});
// Media profile (0x09): waits for a report whose configured carriers are the
// ones sent.
[[nodiscard]] std::expected<Structured<MediaState>, sys::Error> send_media_profile(
    Port& port, const MediaProfile& profile, const Timings& timings = {});
[[nodiscard]] std::expected<Structured<MediaState>, sys::Error> query_media_profile(
    Port& port, const Timings& timings = {});
// Remote-management allow-list (0x13); an empty list clears it.
[[nodiscard]] std::expected<Structured<MgmtAllowState>, sys::Error> send_mgmt_allow(
    Port& port, std::span<const Hash16> identities, const Timings& timings = {});
[[nodiscard]] std::expected<Structured<MgmtAllowState>, sys::Error> query_mgmt_allow(
    Port& port, const Timings& timings = {});
[[nodiscard]] std::expected<Structured<IdentityReport>, sys::Error> query_identity(
    Port& port, const Timings& timings = {});
[[nodiscard]] std::expected<Structured<PositionSources>, sys::Error> query_position_sources(
    Port& port, const Timings& timings = {});
[[nodiscard]] std::expected<RadioQueryResult, sys::Error> query_radio_config(Port& port,
                                                                             const Timings& timings = {});

// The older 21-byte radio-configuration frame, for firmware that does not list
// 0x01: whether the board acknowledged it.
[[nodiscard]] std::expected<bool, sys::Error> send_older_radio_frame(Port& port, const RadioConfig& config,
                                                                     const Timings& timings = {});

}  // namespace vexload::control
