#pragma once

// Which carriers a board meshes over: the value of --set-media, the profile
// built from it and the board's report, and their text forms.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quillomer_core/envelope_records.hpp"

namespace vexload::settings::media {

using quillomer_core::MediaProfile;
using quillomer_core::MediaState;

// Shown inside several errors.
inline constexpr std::string_view kUsage =
    "a media profile is lora=on|off and/or ble=on|off (comma or space separated), like \"lora=on,ble=off\"";

// The carriers a request names; a carrier it does not name is absent.
struct Switches {
  std::optional<bool> lora;
  std::optional<bool> ble;
  friend bool operator==(const Switches&, const Switches&) = default;
};

// What --set-media asks for: read the boards back, or set the named carriers
// (at least one of them).
struct MediaRequest {
  std::optional<Switches> switches;  // absent: read back

  [[nodiscard]] static MediaRequest read_back() { return {}; }
  [[nodiscard]] static MediaRequest set(Switches named) { return {named}; }
  [[nodiscard]] bool is_read_back() const { return !switches.has_value(); }
  friend bool operator==(const MediaRequest&, const MediaRequest&) = default;
};

struct Error {
  // The text held only commas and blanks.
  struct NoCarrier {
    std::string text;  // trimmed
  };
  // An item without "=".
  struct NotKeyValue {
    std::string item;
  };
  // A value that is not one of the on/off words.
  struct NotOnOff {
    std::string value;  // lower-cased
    std::string item;
  };
  // A key that names no carrier.
  struct UnknownCarrier {
    std::string key;  // lower-cased
  };
  // A carrier named by two items.
  struct GivenTwice {
    std::string key;   // lower-cased
    std::string text;  // trimmed
  };
  using Kind = std::variant<NoCarrier, NotKeyValue, NotOnOff, UnknownCarrier, GivenTwice>;
  Kind kind;

  [[nodiscard]] std::string message() const;
};

// Parses a --set-media value that has characters left after trimming.
[[nodiscard]] std::expected<Switches, Error> parse_media(std::string_view text);

// The request the option text stands for: blank (or nothing at all) reads the
// boards back, anything else must parse.
[[nodiscard]] std::expected<MediaRequest, Error> settle_request(std::string_view text);

// The profile to send: the named carriers as asked, the others as the board is
// configured now.
[[nodiscard]] MediaProfile profile_to_send(const Switches& named, const MediaState& board);

// The two profiles inside a board's report.
[[nodiscard]] MediaProfile running(const MediaState& state);
[[nodiscard]] MediaProfile configured(const MediaState& state);

// "lora={on|off} ble={on|off}".
[[nodiscard]] std::string describe(const MediaProfile& profile);

// What a report that differs from its configuration means, as a sentence that
// begins with a blank; empty when running and configured agree.
[[nodiscard]] std::string reboot_note(const MediaState& state);

}  // namespace vexload::settings::media
