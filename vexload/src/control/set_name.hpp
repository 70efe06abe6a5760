#pragma once

// --set-name and --clear-name on running boards: set, clear or read back each
// board's display name, then read its identity hashes, one line for each.

#include <expected>
#include <optional>

#include "bundle/catalogue.hpp"
#include "bus/usb.hpp"
#include "control/commands.hpp"
#include "control/exchange.hpp"
#include "control/wording.hpp"
#include "settings/name.hpp"
#include "sys/error.hpp"
#include "ui/ui.hpp"

namespace vexload::control {

// What a board gave for its names or its identity hashes.
using NameOutcome = control::Structured<settings::name::NodeNameState>;
using IdentityOutcome = control::Structured<settings::name::IdentityReport>;

// What the name step says; the lines of a board's report name {names} and
// {note}.
extern const Wording kNameWording;
// What the identity step says ({identity}). A refusal for any reason but
// "busy", silence, an unanswered probe and a port error all read as `refused`.
extern const Wording kIdentityWording;

// On an open control port, each behind a capability probe for its code:
// set the name (nothing clears it), read the names back, read the identity
// hashes.
[[nodiscard]] std::expected<NameOutcome, sys::Error> send_name(
    control::Port& port, const std::optional<settings::name::NodeName>& name,
    const control::Timings& timings = {});
[[nodiscard]] std::expected<NameOutcome, sys::Error> query_name(control::Port& port,
                                                                const control::Timings& timings = {});
[[nodiscard]] std::expected<IdentityOutcome, sys::Error> query_identity_hashes(
    control::Port& port, const control::Timings& timings = {});

// The name step's line for what the board gave, for the action that was asked.
[[nodiscard]] std::string name_line(std::string_view label, const settings::name::NameAction& action,
                                    const NameOutcome& outcome);
// The identity step's line; a port error reads as no answer.
[[nodiscard]] std::string identity_line(std::string_view label,
                                        const std::expected<IdentityOutcome, sys::Error>& outcome);

// The name action on every running board, each followed by its identity
// hashes. True when every running board reported its names.
[[nodiscard]] std::expected<bool, sys::Error> set_name(const bundle::Catalogue& catalogue,
                                                       const bus::usb::Sysfs& sysfs, ui::Ui& ui,
                                                       const settings::name::NameAction& action,
                                                       const CommandOptions& options = {});

}  // namespace vexload::control
