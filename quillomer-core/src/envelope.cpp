/*
 * Builds and parses control-envelope frames. encode_frame puts the magic, type and 16-bit length
 * in front of a payload, and each request encoder assembles its payload with the wire helpers
 * before handing it to encode_frame. decode_frame checks the magic and that the length field
 * matches the byte count exactly, then returns a view of the payload. Each reply decoder checks
 * the lengths or bounds of that payload before reading it and returns nothing on any mismatch. No
 * state is kept between calls.
 */
#include "quillomer_core/envelope.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quillomer_core/rnode.hpp"
#include "wire.hpp"

namespace quillomer_core::envelope {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kTrue = 1;
constexpr std::uint8_t kFalse = 0;
constexpr std::uint8_t flag(bool b) { return b ? kTrue : kFalse; }
// Bits count from the least significant: bit(0x02, 1) is true and bit(0x02, 0) is false.
constexpr bool bit(std::uint8_t byte, unsigned n) { return ((static_cast<unsigned>(byte) >> n) & 1u) != 0; }

// Fixed position (0x08).
constexpr std::uint8_t kPositionClear = 0x00;
constexpr std::uint8_t kPositionSet = 0x01;
// Node name (0x0C).
constexpr std::uint8_t kNameClear = 0x00;
constexpr std::uint8_t kNameSet = 0x01;
// Media profile bitmaps (0x09, 0x85).
constexpr unsigned kLoraBit = 0;
constexpr unsigned kBleBit = 1;
// A carrier byte with both bits set is 0x03; a media report byte above it carries bits this host
// does not name and is refused.
constexpr std::uint8_t kMaxCarrierMap = 0x03;

// Radio report (0x84) bounds.
constexpr std::size_t kRadioReportMin = 13;
constexpr std::size_t kRadioReportMax = rnode::kRadioPayloadLenWithTrailer;
constexpr std::uint8_t kMinSf = 5;
constexpr std::uint8_t kMaxSf = 12;
constexpr std::uint8_t kMinCr = 5;
constexpr std::uint8_t kMaxCr = 8;

// Identity report (0x88): flags and three 16-byte hashes.
constexpr std::size_t kHashLen = std::tuple_size_v<Hash16>;
// 1 + 3 * 16 = 49: a flag byte, then the identity, probe and lxmf hashes at offsets 1, 17 and 33,
// all present whether or not the flags mark the last two.
constexpr std::size_t kIdentityReportMin = 1 + 3 * kHashLen;

// Does no bounds check; every caller has already checked that `at` + 16 bytes lie within `in`.
Hash16 hash_at(std::span<const std::uint8_t> in, std::size_t at) {
  Hash16 h{};
  std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(at), kHashLen, h.begin());
  return h;
}

Bytes frame_with(std::uint8_t type, const Bytes& payload) { return encode_frame(type, payload); }
Bytes empty_frame(std::uint8_t type) { return encode_frame(type, {}); }

}  // namespace

// A BadLength type of 0 can mean either a real type 0 or that only the two magic bytes arrived.
std::string FrameError::message() const {
  if (std::holds_alternative<BadMagic>(kind)) return "the frame does not begin with the envelope magic a4 a5";
  return fmt::format("the frame of type 0x{:02x} is not as long as its header says",
                     std::get<BadLength>(kind).type);
}

std::vector<std::uint8_t> encode_frame(std::uint8_t type, std::span<const std::uint8_t> payload) {
  Bytes out;
  out.reserve(kHeaderLen + payload.size());
  wire::put_u8(out, kMagic0);
  wire::put_u8(out, kMagic1);
  wire::put_u8(out, type);
  // The cast keeps the low 16 bits: a 70000-byte payload writes a length of 4464.
  wire::put_u16(out, static_cast<std::uint16_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The magic is checked first, so A4 A5 alone gives BadLength with type 0, and A4 A5 07 gives
// BadLength{7}. The length must match exactly: A4 A5 81 00 01 42 decodes to a 1-byte payload, and
// any extra byte after it is BadLength.
std::expected<DecodedFrame, FrameError> decode_frame(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2 || bytes[0] != kMagic0 || bytes[1] != kMagic1) {
    return std::unexpected(FrameError{FrameError::BadMagic{}});
  }
  const std::uint8_t type = bytes.size() > 2 ? bytes[2] : 0;
  // The short-circuit keeps get_u16 from reading bytes 3 and 4 until the header is known to be
  // complete.
  if (bytes.size() < kHeaderLen || bytes.size() != kHeaderLen + wire::get_u16(bytes, 3)) {
    return std::unexpected(FrameError{FrameError::BadLength{type}});
  }
  // The payload views the caller's bytes, which must outlive the result.
  return DecodedFrame{type, bytes.subspan(kHeaderLen)};
}

// ---- Requests ----------------------------------------------------------------

std::vector<std::uint8_t> encode_radio_config(const RadioConfig& config) {
  return frame_with(frame_type::kRadioConfig, rnode::radio_config_payload(config));
}

std::vector<std::uint8_t> encode_wall_time(std::uint64_t unix_seconds) {
  Bytes p;
  wire::put_u64(p, unix_seconds);
  return frame_with(frame_type::kWallTime, p);
}

std::vector<std::uint8_t> encode_capability_query() { return empty_frame(frame_type::kCapabilityQuery); }

// A profile byte, the 16-byte address, a key flag, then the 64 key bytes when present: 18 or 82
// bytes.
std::vector<std::uint8_t> encode_telemetry_target(const TelemetryTarget& target) {
  Bytes p;
  wire::put_u8(p, target.profile);
  p.insert(p.end(), target.address.begin(), target.address.end());
  wire::put_u8(p, flag(target.key.has_value()));
  if (target.key) p.insert(p.end(), target.key->begin(), target.key->end());
  return frame_with(frame_type::kTelemetryTarget, p);
}

std::vector<std::uint8_t> encode_tx_spacing(std::uint16_t ms) {
  Bytes p;
  wire::put_u16(p, ms);
  return frame_with(frame_type::kTxSpacing, p);
}

std::vector<std::uint8_t> encode_radio_query() { return empty_frame(frame_type::kRadioQuery); }

// Clearing sends one byte. Setting sends 10 bytes, or 14 with an altitude, in the order latitude,
// longitude, altitude flag, altitude.
std::vector<std::uint8_t> encode_fixed_position(const std::optional<FixedPosition>& position) {
  Bytes p;
  if (!position) {
    wire::put_u8(p, kPositionClear);
  } else {
    wire::put_u8(p, kPositionSet);
    wire::put_i32(p, position->latitude);
    wire::put_i32(p, position->longitude);
    wire::put_u8(p, flag(position->altitude.has_value()));
    if (position->altitude) wire::put_i32(p, *position->altitude);
  }
  return frame_with(frame_type::kFixedPosition, p);
}

// LoRa is bit 0 and Bluetooth bit 1, so both give 0x03 and Bluetooth alone gives 0x02.
std::vector<std::uint8_t> encode_media_profile(const MediaProfile& profile) {
  const auto map =
      static_cast<std::uint8_t>((flag(profile.lora) << kLoraBit) | (flag(profile.ble) << kBleBit));
  return frame_with(frame_type::kMediaProfile, Bytes{map});
}

std::vector<std::uint8_t> encode_media_query() { return empty_frame(frame_type::kMediaQuery); }

std::vector<std::uint8_t> encode_position_source_query() {
  return empty_frame(frame_type::kPositionSourceQuery);
}

// The name bytes follow the set byte with no length byte, so the frame's length field is what
// bounds the name.
std::vector<std::uint8_t> encode_node_name(const std::optional<NodeName>& name) {
  Bytes p;
  if (!name) {
    wire::put_u8(p, kNameClear);
  } else {
    wire::put_u8(p, kNameSet);
    const auto bytes = name->as_bytes();
    p.insert(p.end(), bytes.begin(), bytes.end());
  }
  return frame_with(frame_type::kNodeName, p);
}

std::vector<std::uint8_t> encode_node_name_query() { return empty_frame(frame_type::kNodeNameQuery); }

std::vector<std::uint8_t> encode_identity_query() { return empty_frame(frame_type::kIdentityQuery); }

std::vector<std::uint8_t> encode_announce() { return empty_frame(frame_type::kAnnounce); }

std::vector<std::uint8_t> encode_ble_tx_gap(std::uint16_t ms) {
  Bytes p;
  wire::put_u16(p, ms);
  return frame_with(frame_type::kBleTxGap, p);
}

std::vector<std::uint8_t> encode_store_storm(const StoreStormWire& storm) {
  Bytes p;
  wire::put_u16(p, storm.count);
  wire::put_u16(p, storm.bytes);
  return frame_with(frame_type::kStoreStorm, p);
}

std::vector<std::uint8_t> encode_pn_config(std::uint8_t stamp_cost, std::uint8_t peering_cost) {
  return frame_with(frame_type::kPnConfig, Bytes{stamp_cost, peering_cost});
}

// The payload is one count byte plus 16 bytes per hash: two hashes give 33 bytes.
std::vector<std::uint8_t> encode_mgmt_allow(std::span<const Hash16> identities) {
  Bytes p;
  p.reserve(1 + kHashLen * identities.size());
  wire::put_u8(p, static_cast<std::uint8_t>(identities.size()));
  for (const auto& h : identities) p.insert(p.end(), h.begin(), h.end());
  return frame_with(frame_type::kMgmtAllow, p);
}

std::vector<std::uint8_t> encode_mgmt_allow_query() { return empty_frame(frame_type::kMgmtAllowQuery); }

// ---- Replies -----------------------------------------------------------------

std::optional<RadioConfig> decode_radio_report_payload(std::span<const std::uint8_t> p) {
  // The fixed part is frequency (0..3), bandwidth (4..7), sf, cr, txpower, and preamble (11..12).
  // Later fields are read only when the report reaches them: flag_a at 13, flag_b at 14, st_alock
  // at 15..16, lt_alock at 17..18, trailer at 19..20.
  const std::size_t n = p.size();
  if (n < kRadioReportMin || n > kRadioReportMax) return std::nullopt;
  RadioConfig c;
  c.frequency = wire::get_u32(p, 0);
  c.bandwidth = wire::get_u32(p, 4);
  c.sf = p[8];
  c.cr = p[9];
  // Out-of-range sf or cr rejects the report before any other field is read.
  if (c.sf < kMinSf || c.sf > kMaxSf || c.cr < kMinCr || c.cr > kMaxCr) return std::nullopt;
  c.txpower = static_cast<std::int8_t>(p[10]);
  c.preamble = wire::get_u16(p, 11);
  c.flag_a = n >= 14 && p[13] != 0;
  c.flag_b = n >= 15 && p[14] != 0;
  // A 16-byte report has both flags but not a whole st_alock, so st_alock stays 0.
  c.st_alock = n >= 17 ? wire::get_u16(p, 15) : 0;
  c.locks_reported = n >= 19;
  c.lt_alock = c.locks_reported ? wire::get_u16(p, 17) : 0;
  // Only a full 21-byte report has a trailer; a 20-byte report ignores byte 19.
  c.trailer = n == kRadioReportMax ? wire::get_u16(p, 19) : 0;
  return c;
}

// The layout is flags, mesh length, mesh bytes, Bluetooth length, Bluetooth bytes, and the total
// must match exactly. For example, 01 03 'a' 'b' 'c' 02 'x' 'y' puts the Bluetooth length at index
// 5 and needs 5 + 1 + 2 = 8 bytes.
std::optional<NodeNameState> decode_node_name_report_payload(std::span<const std::uint8_t> p) {
  if (p.size() < 2) return std::nullopt;
  const std::size_t mesh_len = p[1];
  const std::size_t ble_len_at = 2 + mesh_len;
  // This check also catches a mesh length that runs past the payload, before the Bluetooth length
  // byte is read.
  if (ble_len_at >= p.size()) return std::nullopt;
  const std::size_t ble_len = p[ble_len_at];
  if (p.size() != ble_len_at + 1 + ble_len) return std::nullopt;
  auto mesh = NodeName::decode(p.subspan(2, mesh_len));
  auto ble = NodeName::decode(p.subspan(ble_len_at + 1, ble_len));
  // A name that NodeName::decode refuses, such as one longer than 32 bytes, rejects the whole
  // report.
  if (!mesh || !ble) return std::nullopt;
  return NodeNameState{bit(p[0], 0), bit(p[0], 1), *mesh, *ble};
}

std::optional<IdentityReport> decode_identity_report_payload(std::span<const std::uint8_t> p) {
  if (p.size() < kIdentityReportMin) return std::nullopt;
  IdentityReport r;
  r.identity = hash_at(p, 1);
  if (bit(p[0], 0)) r.probe = hash_at(p, 1 + kHashLen);
  if (bit(p[0], 1)) r.lxmf = hash_at(p, 1 + 2 * kHashLen);
  return r;
}

std::optional<MgmtAllowState> decode_mgmt_allow_state(std::span<const std::uint8_t> p) {
  if (p.size() < 2) return std::nullopt;
  const std::size_t count = p[1];
  // A count of 2 needs exactly 2 + 32 = 34 bytes.
  if (p.size() != 2 + kHashLen * count) return std::nullopt;
  MgmtAllowState s;
  s.from_flash = bit(p[0], 0);
  s.serving = bit(p[0], 1);
  s.identities.reserve(count);
  for (std::size_t i = 0; i < count; ++i) s.identities.push_back(hash_at(p, 2 + kHashLen * i));
  return s;
}

std::optional<std::uint8_t> decode_ack_payload(std::span<const std::uint8_t> p) {
  if (p.size() != 1) return std::nullopt;
  return p[0];
}

std::optional<Refusal> decode_refusal_payload(std::span<const std::uint8_t> p) {
  if (p.size() != 2) return std::nullopt;
  return Refusal{p[0], p[1]};
}

std::optional<CapabilityReport> decode_capability_report_payload(std::span<const std::uint8_t> p) {
  if (p.empty()) return std::nullopt;
  // A single lead byte is accepted and gives an empty code list.
  return CapabilityReport{p[0], {p.begin() + 1, p.end()}};
}

std::optional<MediaState> decode_media_report_payload(std::span<const std::uint8_t> p) {
  if (p.size() != 2 || p[0] > kMaxCarrierMap || p[1] > kMaxCarrierMap) return std::nullopt;
  // The first byte holds the carriers running now; the second holds those configured for the next
  // boot.
  return MediaState{bit(p[0], kLoraBit), bit(p[0], kBleBit), bit(p[1], kLoraBit), bit(p[1], kBleBit)};
}

std::optional<PositionSources> decode_position_sources_payload(std::span<const std::uint8_t> p) {
  if (p.size() != 1) return std::nullopt;
  return PositionSources{bit(p[0], 0), bit(p[0], 1)};
}

}  // namespace quillomer_core::envelope
