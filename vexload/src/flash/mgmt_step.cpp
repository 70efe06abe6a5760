/*
 * Sends a booted board its management allow-list over the board's control port. set_mgmt_on
 * settles the plan through control::resolve_mgmt, then hands on_control_port the wording below and
 * a callback that sends the list. The outcome is reported only when the port was used and the
 * callback produced one.
 */
#include "flash/mgmt_step.hpp"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "control/wording.hpp"
#include "util/try.hpp"

namespace vexload::flash {

namespace {

// {count} is filled from `values` in set_mgmt_on; the never_appeared line names the re-run that
// sends the list later.
constexpr PortWording kStepPort{
    .never_appeared =
        "{label}: the firmware is on the board, but its transport port (if02) never appeared, so the management allow-list was not sent. Re-run `vexload --management-identity` once it enumerates.",
    .sending = "{label}: sending the management allow-list to {port} — {count} identities",
};

}  // namespace

std::expected<void, Error> set_mgmt_on(ui::Ui& ui, const bus::usb::Sysfs& sysfs,
                                       const settings::mgmt::MgmtPlan& plan, const bus::usb::Device& device,
                                       std::string_view label, const StepOptions& options) {
  auto resolved = control::resolve_mgmt(ui, plan);
  if (!resolved) return std::unexpected(io_error(std::move(resolved).error()));
  // A settled plan with no list means there is nothing to send, so this succeeds without waiting
  // for any port.
  if (!*resolved) return {};
  const settings::mgmt::IdentityList& list = **resolved;

  // Set only from inside the callback, so it stays empty when on_control_port never runs it.
  std::optional<control::MgmtOutcome> outcome;
  const std::array<control::Value, 1> values{{{"count", fmt::format("{}", list.size())}}};
  const auto send = [&](control::Port& port) -> std::expected<void, sys::Error> {
    // A send failure comes back as a sys::Error through on_control_port.
    VEXLOAD_TRY(outcome, control::send_mgmt(port, list, options.timings));
    return {};
  };
  VEXLOAD_TRY(const PortUse use, on_control_port(ui, sysfs, device, label, options, kStepPort, values, send));
  // When the port was not used, no report is made; the never_appeared wording has already said
  // why.
  if (use == PortUse::Used && outcome) control::report_mgmt(ui, label, list, *outcome);
  return {};
}

}  // namespace vexload::flash
