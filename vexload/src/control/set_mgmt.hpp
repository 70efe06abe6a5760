#pragma once

// The remote-management allow-list on running boards: --management-identity
// and --clear-management on every board, and what the step after a flash
// that sends the list uses.

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bundle/catalogue.hpp"
#include "bus/usb.hpp"
#include "control/commands.hpp"
#include "control/exchange.hpp"
#include "control/wording.hpp"
#include "settings/mgmt.hpp"
#include "sys/error.hpp"
#include "ui/ui.hpp"

namespace vexload::control {

// What a board gave for its allow-list. A bare acknowledgement is no answer.
using MgmtOutcome = control::Structured<settings::mgmt::MgmtAllowState>;

// What the allow-list command says; the lines of a board's state name {state}
// and {note}, the refusal of a list too long {max}.
extern const Wording kMgmtWording;

// On an open control port, each behind a capability probe for its code:
// store `identities` as the allow-list (none clears it), or read it back.
[[nodiscard]] std::expected<MgmtOutcome, sys::Error> send_mgmt(
    control::Port& port, std::span<const settings::mgmt::Hash16> identities,
    const control::Timings& timings = {});
[[nodiscard]] std::expected<MgmtOutcome, sys::Error> query_mgmt(control::Port& port,
                                                                const control::Timings& timings = {});

// The line for what a board gave; `sent` is the list sent, nothing for a
// read-back.
[[nodiscard]] std::string mgmt_line(std::string_view label,
                                    const std::optional<settings::mgmt::IdentityList>& sent,
                                    const MgmtOutcome& outcome);
// Says that line.
void report_mgmt(ui::Ui& ui, std::string_view label, const std::optional<settings::mgmt::IdentityList>& sent,
                 const MgmtOutcome& outcome);

// The list a plan sends, asking at the console for `Ask`; nothing means send
// nothing. A failing console ends it with the console's error.
[[nodiscard]] std::expected<std::optional<settings::mgmt::IdentityList>, sys::Error> resolve_mgmt(
    ui::Ui& ui, const settings::mgmt::MgmtPlan& plan);

// The one-shot command on every running board: set the request's list, or
// read the list back. True when every running board reported its state.
[[nodiscard]] std::expected<bool, sys::Error> set_mgmt(const bundle::Catalogue& catalogue,
                                                       const bus::usb::Sysfs& sysfs, ui::Ui& ui,
                                                       const settings::mgmt::MgmtRequest& request,
                                                       const CommandOptions& options = {});

}  // namespace vexload::control
