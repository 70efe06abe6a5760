#pragma once

// Where a board sends position telemetry: parsing the address, key and
// profile a person types, the plan the command line makes, what a plan
// settles into, and describing a target.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quillomer_core/envelope_records.hpp"

namespace vexload::settings::telemetry {

using quillomer_core::Hash16;
using quillomer_core::TelemetryTarget;
using Key = std::array<std::uint8_t, 64>;

inline constexpr std::uint8_t kProfileOff = 0;
inline constexpr std::uint8_t kProfileTracker = 1;  // movement-driven
inline constexpr std::uint8_t kProfileStation = 2;  // slow stationary heartbeat

// A telemetry value that cannot be used, or command-line options that
// contradict each other.
struct Error {
  // Which hexadecimal value: an LXMF address or a telemetry key.
  enum class Value { LxmfAddress, TelemetryKey };
  struct NotHexadecimal {
    Value value;
    std::string input;  // as typed, trimmed
  };
  struct WrongLength {
    Value value;
    std::string input;  // as typed, trimmed
    std::size_t count;  // hex characters left after tidying
  };
  struct UnknownProfile {
    std::string text;  // trimmed and lower-cased
  };
  struct OffAndOn {};           // --no-telemetry with the other --telemetry-* options
  struct KeyWithoutAddress {};  // --telemetry-key without --telemetry
  using Kind = std::variant<NotHexadecimal, WrongLength, UnknownProfile, OffAndOn, KeyWithoutAddress>;
  Kind kind;

  [[nodiscard]] std::string message() const;
};

// `text` without any white space or ":" characters; letters keep their case.
[[nodiscard]] std::string tidy(std::string_view text);

// 32 hex characters (16 bytes); white space and colons are ignored.
[[nodiscard]] std::expected<Hash16, Error> parse_address(std::string_view text);
// 128 hex characters (64 bytes); white space and colons are ignored.
[[nodiscard]] std::expected<Key, Error> parse_key(std::string_view text);
// "tracker" (1) or "station" (2), in any case, surrounding blanks ignored.
[[nodiscard]] std::expected<std::uint8_t, Error> parse_profile(std::string_view text);

// The target that switches telemetry off: profile 0, all-zero address, no key.
[[nodiscard]] TelemetryTarget cleared();
[[nodiscard]] bool is_cleared(const TelemetryTarget& target);

// One line: "telemetry off — …" or "target=… profile=… key=…".
[[nodiscard]] std::string describe(const TelemetryTarget& target);

// What the command line decided for the telemetry target.
struct TelemetryPlan {
  struct Target {  // --telemetry ADDRESS, profile 1 or 2
    TelemetryTarget target;
    friend bool operator==(const Target&, const Target&) = default;
  };
  struct Ask {  // ask at the console, then use this profile (1 or 2)
    std::uint8_t profile = kProfileStation;
    friend bool operator==(const Ask&, const Ask&) = default;
  };
  struct Off {  // --no-telemetry: send the cleared target
    friend bool operator==(const Off&, const Off&) = default;
  };
  using Kind = std::variant<Target, Ask, Off>;
  Kind kind;

  friend bool operator==(const TelemetryPlan&, const TelemetryPlan&) = default;
};

// Send nothing: the board keeps whatever target it had.
struct Keep {
  friend bool operator==(const Keep&, const Keep&) = default;
};
// What a plan settles into once any question is answered.
using Resolution = std::variant<TelemetryTarget, Keep>;

// The telemetry values of the command line, as its parser read them.
struct TelemetryOptions {
  bool no_telemetry = false;
  std::optional<std::string> address;  // --telemetry
  std::optional<std::string> key;      // --telemetry-key
  std::optional<std::string> profile;  // --telemetry-profile
};

// Turns the command line's telemetry values into the plan.
[[nodiscard]] std::expected<TelemetryPlan, Error> settle_plan(const TelemetryOptions& options);

}  // namespace vexload::settings::telemetry
