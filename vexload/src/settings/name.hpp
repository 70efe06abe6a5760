#pragma once

// The node name command: what --set-name and --clear-name ask for, and the
// text forms of a board's names and identity hashes.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quillomer_core/envelope_records.hpp"
#include "quillomer_core/node_name.hpp"

namespace vexload::settings::name {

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

}  // namespace vexload::settings::name
