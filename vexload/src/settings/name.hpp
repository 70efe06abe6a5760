#pragma once

// The node name command: what --set-name and --clear-name ask for, and the
// lines printed for a board's names and identity hashes.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quillomer_core/envelope_records.hpp"
#include "quillomer_core/node_name.hpp"

namespace vexload::name {

using quillomer_core::IdentityReport;
using quillomer_core::NodeName;
using quillomer_core::NodeNameError;
using quillomer_core::NodeNameState;

// What the command line asked for: set a name, clear it, or read the names
// back.
struct NameAction {
  struct Set {
    NodeName name;
    friend bool operator==(const Set&, const Set&) = default;
  };
  struct Clear {
    friend bool operator==(const Clear&, const Clear&) = default;
  };
  struct ReadBack {
    friend bool operator==(const ReadBack&, const ReadBack&) = default;
  };
  std::variant<Set, Clear, ReadBack> kind;
  friend bool operator==(const NameAction&, const NameAction&) = default;
};

struct Error {
  // The --set-name value is not a name a board can take.
  struct BadName {
    std::string text;  // as typed
    NodeNameError error;
  };
  std::variant<BadName> kind;

  // "--set-name {quoted text}: {reason}"
  [[nodiscard]] std::string message() const;
  [[nodiscard]] const NodeNameError& cause() const;
};

// The --set-name value as a name, untrimmed.
[[nodiscard]] std::expected<NodeName, Error> parse_name(std::string_view text);

// The name request of a run: `set_name` is the --set-name value when the
// option was given (empty when it came without a value), `clear_name` the
// --clear-name flag. A value that is empty once trimmed reads the boards back;
// any other value must parse as it was typed. Nothing when neither option was
// given.
[[nodiscard]] std::expected<std::optional<NameAction>, Error> settle_action(
    const std::optional<std::string>& set_name, bool clear_name);

// "mesh={mesh} ble={ble} src={flash|derived}"
[[nodiscard]] std::string describe_names(const NodeNameState& state);

// "identity={hex} probe={hex|none} lxmf={hex|none}"
[[nodiscard]] std::string describe_identity(const IdentityReport& report);

// The sentence, beginning with a blank, that explains why Bluetooth shows
// another name than the mesh; empty when it shows the same.
[[nodiscard]] std::string reboot_note(const NodeNameState& state);

// Printed when no running board is on the bus.
inline constexpr std::string_view kNoRunningBoard =
    "No running Orvel on the bus. --set-name talks to flashed boards; a board in its bootloader has no name "
    "to configure.";

// The name step's line for each of its results. `reason_text` is the
// sentence for a refusal reason, `explanation` what is said about a board
// that did not answer the capability probe.
[[nodiscard]] std::string name_report_line(std::string_view label, const NameAction& action,
                                           const NodeNameState& state);
[[nodiscard]] std::string name_refused_line(std::string_view label, std::uint8_t reason,
                                            std::string_view reason_text);
[[nodiscard]] std::string name_no_reply_line(std::string_view label);
[[nodiscard]] std::string name_probe_unanswered_line(std::string_view label, std::string_view explanation);
[[nodiscard]] std::string name_unsupported_line(std::string_view label);

// The identity step's line for each of its results. A refusal for any reason
// but "busy", silence, an unanswered probe and a port error all read as
// `identity_unanswered_line`.
[[nodiscard]] std::string identity_report_line(std::string_view label, const IdentityReport& report);
[[nodiscard]] std::string identity_refused_line(std::string_view label, std::uint8_t reason);
[[nodiscard]] std::string identity_unsupported_line(std::string_view label);
[[nodiscard]] std::string identity_unanswered_line(std::string_view label);

}  // namespace vexload::name
