#pragma once

// Control-envelope frames: the 5-byte header (magic A4 A5, type, big-endian
// payload length) and the payload of every request the host sends and every
// structured reply it reads. Nothing here touches a port; the frames are
// HDLC-framed (framing/hdlc.hpp) before they are written.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "quillomer_core/envelope_records.hpp"
#include "quillomer_core/node_name.hpp"

namespace quillomer_core::envelope {

inline constexpr std::uint8_t kMagic0 = 0xA4;
inline constexpr std::uint8_t kMagic1 = 0xA5;
inline constexpr std::size_t kHeaderLen = 5;  // magic, type, 16-bit payload length

// Frame type codes. Requests have the high bit clear, replies have it set.
namespace frame_type {
inline constexpr std::uint8_t kRadioConfig = 0x01;
inline constexpr std::uint8_t kWallTime = 0x03;
inline constexpr std::uint8_t kCapabilityQuery = 0x04;
inline constexpr std::uint8_t kTelemetryTarget = 0x05;
inline constexpr std::uint8_t kTxSpacing = 0x06;
inline constexpr std::uint8_t kRadioQuery = 0x07;
inline constexpr std::uint8_t kFixedPosition = 0x08;
inline constexpr std::uint8_t kMediaProfile = 0x09;
inline constexpr std::uint8_t kMediaQuery = 0x0A;
inline constexpr std::uint8_t kPositionSourceQuery = 0x0B;
inline constexpr std::uint8_t kNodeName = 0x0C;
inline constexpr std::uint8_t kNodeNameQuery = 0x0D;
inline constexpr std::uint8_t kIdentityQuery = 0x0E;
inline constexpr std::uint8_t kAnnounce = 0x0F;
inline constexpr std::uint8_t kBleTxGap = 0x10;
inline constexpr std::uint8_t kStoreStorm = 0x11;
inline constexpr std::uint8_t kPnConfig = 0x12;
inline constexpr std::uint8_t kMgmtAllow = 0x13;
inline constexpr std::uint8_t kMgmtAllowQuery = 0x14;

inline constexpr std::uint8_t kAck = 0x81;
inline constexpr std::uint8_t kRefusal = 0x82;
inline constexpr std::uint8_t kCapabilityReport = 0x83;
inline constexpr std::uint8_t kRadioReport = 0x84;
inline constexpr std::uint8_t kMediaReport = 0x85;
inline constexpr std::uint8_t kPositionSourceReport = 0x86;
inline constexpr std::uint8_t kNodeNameReport = 0x87;
inline constexpr std::uint8_t kIdentityReport = 0x88;
inline constexpr std::uint8_t kMgmtAllowState = 0x89;
}  // namespace frame_type

// A propagation-node cost the user did not give: the board keeps its own.
inline constexpr std::uint8_t kCostNotGiven = 0xFF;

// ---- Frames ----------------------------------------------------------------

// The header for `type` followed by `payload`. The length field holds the
// payload length modulo 65536; the code is not checked.
[[nodiscard]] std::vector<std::uint8_t> encode_frame(std::uint8_t type,
                                                     std::span<const std::uint8_t> payload);

// One envelope frame, viewing the bytes it was decoded from.
struct DecodedFrame {
  std::uint8_t type = 0;
  std::span<const std::uint8_t> payload;
};

struct FrameError {
  // Fewer than two bytes, or they are not A4 A5.
  struct BadMagic {
    friend bool operator==(const BadMagic&, const BadMagic&) = default;
  };
  // Shorter than the header, or the length field disagrees with the bytes.
  struct BadLength {
    std::uint8_t type = 0;  // 0 when only the magic arrived
    friend bool operator==(const BadLength&, const BadLength&) = default;
  };
  std::variant<BadMagic, BadLength> kind;

  [[nodiscard]] std::string message() const;
  friend bool operator==(const FrameError&, const FrameError&) = default;
};

// Splits one deframed HDLC payload into its type and payload (no copy).
[[nodiscard]] std::expected<DecodedFrame, FrameError> decode_frame(std::span<const std::uint8_t> bytes);

// ---- Requests --------------------------------------------------------------
// Each returns the complete envelope frame, not yet HDLC-framed.

[[nodiscard]] std::vector<std::uint8_t> encode_radio_config(const RadioConfig& config);
[[nodiscard]] std::vector<std::uint8_t> encode_wall_time(std::uint64_t unix_seconds);
[[nodiscard]] std::vector<std::uint8_t> encode_capability_query();
[[nodiscard]] std::vector<std::uint8_t> encode_telemetry_target(const TelemetryTarget& target);
[[nodiscard]] std::vector<std::uint8_t> encode_tx_spacing(std::uint16_t ms);
[[nodiscard]] std::vector<std::uint8_t> encode_radio_query();
// Absent clears the fixed position.
[[nodiscard]] std::vector<std::uint8_t> encode_fixed_position(const std::optional<FixedPosition>& position);
[[nodiscard]] std::vector<std::uint8_t> encode_media_profile(const MediaProfile& profile);
[[nodiscard]] std::vector<std::uint8_t> encode_media_query();
[[nodiscard]] std::vector<std::uint8_t> encode_position_source_query();
// Absent clears the name.
[[nodiscard]] std::vector<std::uint8_t> encode_node_name(const std::optional<NodeName>& name);
[[nodiscard]] std::vector<std::uint8_t> encode_node_name_query();
[[nodiscard]] std::vector<std::uint8_t> encode_identity_query();
[[nodiscard]] std::vector<std::uint8_t> encode_announce();
[[nodiscard]] std::vector<std::uint8_t> encode_ble_tx_gap(std::uint16_t ms);
[[nodiscard]] std::vector<std::uint8_t> encode_store_storm(const StoreStormWire& storm);
// kCostNotGiven for a cost the user did not give.
[[nodiscard]] std::vector<std::uint8_t> encode_pn_config(std::uint8_t stamp_cost, std::uint8_t peering_cost);
// An empty list clears the allow-list. The count byte is the low 8 bits of
// the list's length; callers pass at most a handful of hashes.
[[nodiscard]] std::vector<std::uint8_t> encode_mgmt_allow(std::span<const Hash16> identities);
[[nodiscard]] std::vector<std::uint8_t> encode_mgmt_allow_query();

// ---- Replies ---------------------------------------------------------------
// Each takes a payload as decode_frame gives it and returns nothing for a
// malformed one; none reads past the payload.

// Radio report (0x84): 13 to 21 bytes, spreading factor 5..12, coding rate
// 5..8. Fields past the end of a short report read as 0 / false.
[[nodiscard]] std::optional<RadioConfig> decode_radio_report_payload(std::span<const std::uint8_t> payload);
// Node name report (0x87): flags, then each name behind a length byte.
[[nodiscard]] std::optional<NodeNameState> decode_node_name_report_payload(
    std::span<const std::uint8_t> payload);
// Identity report (0x88): at least 49 bytes; the rest is ignored.
[[nodiscard]] std::optional<IdentityReport> decode_identity_report_payload(
    std::span<const std::uint8_t> payload);
// Management allow-list state (0x89): flags, count, count hashes exactly.
[[nodiscard]] std::optional<MgmtAllowState> decode_mgmt_allow_state(std::span<const std::uint8_t> payload);

// The small replies, with their exact-length rules.

// Acknowledgement (0x81): the acknowledged request code, exactly 1 byte.
[[nodiscard]] std::optional<std::uint8_t> decode_ack_payload(std::span<const std::uint8_t> payload);

// Why firmware refused a request: the second byte of a refusal. Firmware may
// send a reason not named here, so the byte is kept as a byte and compared
// with these names.
enum RefusalReason : std::uint8_t {
  kUnknownFrame = 1,  // the frame type is not accepted
  kMalformed = 2,     // the frame is malformed
  kValue = 3,         // the value is refused
  kBusy = 4,          // the firmware is busy
  kNoConsumer = 5,    // nothing in this binary takes the frame
  kNotPersisted = 6,  // applied, but not written to flash
  kNoClock = 7,       // no calendar clock yet
  kCarrierOff = 8,    // stored; its carrier did not come up this boot
};

struct Refusal {
  std::uint8_t code = 0;    // the refused request
  std::uint8_t reason = 0;  // why: a RefusalReason, or a byte this host does not name
  friend bool operator==(const Refusal&, const Refusal&) = default;
};
// Refusal (0x82): exactly 2 bytes.
[[nodiscard]] std::optional<Refusal> decode_refusal_payload(std::span<const std::uint8_t> payload);
// Capability report (0x83): a lead byte and the accepted request codes.
[[nodiscard]] std::optional<CapabilityReport> decode_capability_report_payload(
    std::span<const std::uint8_t> payload);
// Media report (0x85): exactly 2 bytes, each at most 3.
[[nodiscard]] std::optional<MediaState> decode_media_report_payload(std::span<const std::uint8_t> payload);
// Position-source report (0x86): exactly 1 byte.
[[nodiscard]] std::optional<PositionSources> decode_position_sources_payload(
    std::span<const std::uint8_t> payload);

}  // namespace quillomer_core::envelope
