#include "control/set_mgmt.hpp"

#include <cstdint>
#include <variant>

#include <fmt/format.h>

#include "bus/entry.hpp"
#include "bus/boards.hpp"
#include "util/overloaded.hpp"
#include "quillomer_core/envelope.hpp"
#include "sys/fd.hpp"

namespace vexload::flow {

namespace type = quillomer_core::envelope::frame_type;

namespace {

// Refusal reasons the allow-list words itself.
constexpr std::uint8_t kReasonTooLong = 3;
constexpr std::uint8_t kReasonNoConsumer = 5;
constexpr std::uint8_t kReasonNotPersisted = 6;

constexpr std::string_view kNoRunningBoard =
    "No running Orvel on the bus. --management-identity talks to flashed boards; a board in its bootloader "
    "has no allow-list to configure.";

std::string state_line(std::string_view label, const std::optional<mgmt::IdentityList>& sent,
                       const mgmt::MgmtAllowState& state) {
  const std::string description = mgmt::describe(state);
  const std::string note = mgmt::reboot_note(state);
  if (!sent) return fmt::format("{}: {}.{}", label, description, note);
  if (sent->empty()) {
    return fmt::format("{}: allow-list cleared — {}. The board serves remote management to nobody.{}", label,
                       description, note);
  }
  return fmt::format(
      "{}: allow-list set — {}. It survives resets; the board's own [MGMT] line on if00 says the same.{}",
      label, description, note);
}

std::string refused_line(std::string_view label, std::uint8_t reason) {
  switch (reason) {
    case kReasonTooLong:
      return fmt::format(
          "{}: the board refused the list as too long — it holds at most {} identities, and nothing was "
          "stored. Nothing was truncated either: the list on the board is the one it had.",
          label, mgmt::kMaxIdentities);
    case kReasonNoConsumer:
      return fmt::format(
          "{}: this board's firmware carries no remote-management allow-list — the list was refused, not "
          "stored. Neither retrying nor rebooting helps; only firmware that honours it does. The board "
          "answers no rnstatus -R.",
          label);
    case kReasonNotPersisted:
      return fmt::format(
          "{}: the board could not write the allow-list to flash, so a reset would lose it and nothing is "
          "claimed. Retry; if it keeps failing the page is the suspect, and the board's own [TELEMETRY] "
          "persist lines on if00 say which write gave up.",
          label);
    default:
      return fmt::format("{}: the board refused the allow-list — {}.", label, envelope::refusal_text(reason));
  }
}

std::string unusable_line(std::string_view label, const sys::Error& error) {
  return fmt::format("{}: the transport port could not be used ({})", label, error.message());
}

}  // namespace

std::expected<MgmtOutcome, sys::Error> send_mgmt(envelope::Port& port,
                                                 std::span<const mgmt::Hash16> identities,
                                                 const envelope::Timings& timings) {
  return probed_exchange<mgmt::MgmtAllowState>(
      port, type::kMgmtAllow, timings, [&] { return envelope::send_mgmt_allow(port, identities, timings); });
}

std::expected<MgmtOutcome, sys::Error> query_mgmt(envelope::Port& port, const envelope::Timings& timings) {
  return probed_exchange<mgmt::MgmtAllowState>(port, type::kMgmtAllowQuery, timings,
                                               [&] { return envelope::query_mgmt_allow(port, timings); });
}

std::string mgmt_line(std::string_view label, const std::optional<mgmt::IdentityList>& sent,
                      const MgmtOutcome& outcome) {
  return std::visit(
      Overloaded{
          [&](const mgmt::MgmtAllowState& state) { return state_line(label, sent, state); },
          [&](const envelope::Refused& refused) { return refused_line(label, refused.reason); },
          [&](const envelope::NoReply&) {
            return fmt::format(
                "{}: the board did not answer about its allow-list, so whoever was on it still is.", label);
          },
          [&](const envelope::ProbeUnanswered&) {
            return fmt::format(
                "{}: the board did not answer the capability probe, so its allow-list was left alone. {}",
                label, envelope::NO_ENVELOPE_EXPLANATION);
          },
          [&](const envelope::Unsupported&) {
            return fmt::format(
                "{}: this firmware speaks the envelope but has no remote-management allow-list. Flash the "
                "current bundle first.",
                label);
          },
      },
      outcome);
}

void report_mgmt(ui::Ui& ui, std::string_view label, const std::optional<mgmt::IdentityList>& sent,
                 const MgmtOutcome& outcome) {
  ui.say(mgmt_line(label, sent, outcome));
}

std::expected<bool, Error> set_mgmt(const Catalogue& catalogue, const usb::Sysfs& sysfs, ui::Ui& ui,
                                    const mgmt::MgmtRequest& request, const CommandOptions& options) {
  return run_on_boards(
      catalogue, sysfs, ui, options, kNoRunningBoard,
      [&](const ReachableBoard& board, envelope::Port& port) -> std::expected<bool, sys::Error> {
        auto outcome = request.list ? send_mgmt(port, *request.list, options.timings)
                                    : query_mgmt(port, options.timings);
        if (!outcome) return std::unexpected(std::move(outcome).error());
        report_mgmt(ui, board.name, request.list, *outcome);
        return std::holds_alternative<mgmt::MgmtAllowState>(*outcome);
      });
}

std::expected<void, Error> set_mgmt_on(ui::Ui& ui, const usb::Sysfs& sysfs, const mgmt::MgmtPlan& plan,
                                       const usb::Device& device, std::string_view label,
                                       const StepOptions& options) {
  auto resolved = mgmt::resolve(ui, plan);
  if (!resolved) return std::unexpected(io_error(std::move(resolved).error()));
  if (!*resolved) return {};
  const mgmt::IdentityList& list = **resolved;

  auto tty = entry::wait_for_interface_tty(sysfs, device, kTransportInterface, options.enumerate_timeout);
  if (!tty) return std::unexpected(io_error(std::move(tty).error()));
  if (!*tty) {
    ui.say(fmt::format(
        "{}: the firmware is on the board, but its transport port (if02) never appeared, so the management "
        "allow-list was not sent. Re-run `vexload --management-identity` once it enumerates.",
        label));
    return {};
  }
  ui.say(fmt::format("{}: sending the management allow-list to {} — {} identities", label, (*tty)->string(),
                     list.size()));

  auto opened =
      open_interface(sysfs, device, **tty, kTransportInterface, "transport port", "nothing was sent");
  if (!opened) {
    ui.say(unusable_line(label, opened.error()));
    return {};
  }
  envelope::FdPort port(opened->fd);
  auto outcome = send_mgmt(port, list, options.timings);
  opened->fd.close();
  if (!outcome) {
    ui.say(unusable_line(label, outcome.error()));
    return {};
  }
  report_mgmt(ui, label, list, *outcome);
  return {};
}

}  // namespace vexload::flow
