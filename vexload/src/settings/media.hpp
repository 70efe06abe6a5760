#pragma once

// Which carriers a board meshes over: the value of --set-media, the profile
// built from it and the board's report, and the lines that describe them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "control/envelope.hpp"
#include "quillomer_core/envelope_records.hpp"

namespace vexload::media {

using quillomer_core::MediaProfile;
using quillomer_core::MediaState;

// Shown inside several errors.
inline constexpr std::string_view kUsage =
    "a media profile is lora=on|off and/or ble=on|off (comma or space separated), like \"lora=on,ble=off\"";

// Printed once when no running board is on the bus.
inline constexpr std::string_view kNoRunningBoard =
    "No running Orvel on the bus. --set-media talks to flashed boards; a board in its bootloader has no "
    "carriers to configure.";

// The refusal reason of firmware that has no media gate at all.
inline constexpr std::uint8_t kReasonNoConsumer = 5;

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

// What a board said about its carriers: its report, or why there is none.
using Answer = envelope::Structured<MediaState>;

// Reads the board's carriers: probes, and asks when the board lists the media
// query.
[[nodiscard]] std::expected<Answer, sys::Error> query(envelope::Port& port,
                                                      const envelope::Timings& timings = {});
// Stores `profile` on the board: probes, and sends it when the board lists the
// media profile frame. Only a report showing `profile` as configured answers.
[[nodiscard]] std::expected<Answer, sys::Error> send_configured(envelope::Port& port,
                                                                const MediaProfile& profile,
                                                                const envelope::Timings& timings = {});

// The two profiles inside a board's report.
[[nodiscard]] MediaProfile running(const MediaState& state);
[[nodiscard]] MediaProfile configured(const MediaState& state);

// "lora={on|off} ble={on|off}".
[[nodiscard]] std::string describe(const MediaProfile& profile);

// What a report that differs from its configuration means, as a sentence that
// begins with a blank; empty when running and configured agree.
[[nodiscard]] std::string reboot_note(const MediaState& state);

// The per-board lines.
[[nodiscard]] std::string set_line(std::string_view label, const MediaState& state);
[[nodiscard]] std::string read_back_line(std::string_view label, const MediaState& state);
[[nodiscard]] std::string refused_line(std::string_view label, std::uint8_t reason,
                                       std::string_view reason_text);
[[nodiscard]] std::string no_reply_line(std::string_view label);
[[nodiscard]] std::string probe_unanswered_line(std::string_view label, std::string_view explanation);
[[nodiscard]] std::string unsupported_line(std::string_view label);

}  // namespace vexload::media
