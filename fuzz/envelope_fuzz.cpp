// Control-envelope frames as a board's firmware sends them: the frame split
// and every reply decoder on arbitrary bytes, each decoded record written
// back in its wire layout and decoded again to the same record; and the
// request encoders on values taken from the input, whose frames split back
// into their type and payload.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "check.hpp"
#include "quillomer_core/envelope.hpp"
#include "quillomer_core/rnode.hpp"

namespace {

namespace core = quillomer_core;
namespace envelope = quillomer_core::envelope;
namespace type = quillomer_core::envelope::frame_type;
using Bytes = std::vector<std::uint8_t>;
using Payload = std::span<const std::uint8_t>;

// Packs two flags into bits 0 and 1, for example bits(false, true) = 2 and bits(true, true) = 3,
// to rebuild the flag bytes of the wire layouts.
std::uint8_t bits(bool bit0, bool bit1) { return static_cast<std::uint8_t>((bit0 ? 1 : 0) | (bit1 ? 2 : 0)); }

void append(Bytes& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// When the splitter accepts a frame, the checks require that the payload is a view into the input
// just after the header, the type is byte 2, and re-encoding gives back the input exactly. A
// rejection must carry a message.
void check_frame(Payload bytes) {
  const auto frame = envelope::decode_frame(bytes);
  if (!frame) {
    FUZZ_CHECK(!frame.error().message().empty());
    return;
  }
  // Header and payload must account for every input byte, so no trailing bytes are accepted.
  FUZZ_CHECK(frame->payload.size() + envelope::kHeaderLen == bytes.size());
  FUZZ_CHECK(frame->type == bytes[2]);
  FUZZ_CHECK(frame->payload.data() == bytes.data() + envelope::kHeaderLen);
  const Bytes again = envelope::encode_frame(frame->type, frame->payload);
  FUZZ_CHECK(std::ranges::equal(again, bytes));
}

// Every decoder is tried on the same bytes, independently of the others. Each record that one
// accepts is written back in its layout and must decode to the same record.
void check_replies(Payload p) {
  if (const auto radio = envelope::decode_radio_report_payload(p)) {
    FUZZ_CHECK(radio->sf >= 5 && radio->sf <= 12 && radio->cr >= 5 && radio->cr <= 8);
    // Written out whole, a report always carries the airtime locks.
    core::RadioConfig expected = *radio;
    expected.locks_reported = true;
    const auto again = envelope::decode_radio_report_payload(core::rnode::radio_config_payload(*radio));
    FUZZ_CHECK(again.has_value() && *again == expected);
  }
  if (const auto names = envelope::decode_node_name_report_payload(p)) {
    // The name report layout is a flag byte, the mesh name's length and bytes, then the BLE name's
    // length and bytes.
    Bytes out{bits(names->custom, names->ble_stale), names->mesh_name.length()};
    append(out, names->mesh_name.as_bytes());
    out.push_back(names->ble_name.length());
    append(out, names->ble_name.as_bytes());
    const auto again = envelope::decode_node_name_report_payload(out);
    FUZZ_CHECK(again.has_value() && *again == *names);
  }
  if (const auto identity = envelope::decode_identity_report_payload(p)) {
    // A flag byte says which optional hashes are present. Absent hashes are still written as
    // zeroed slots, so the layout has a fixed size.
    Bytes out{bits(identity->probe.has_value(), identity->lxmf.has_value())};
    append(out, identity->identity);
    append(out, identity->probe.value_or(core::Hash16{}));
    append(out, identity->lxmf.value_or(core::Hash16{}));
    const auto again = envelope::decode_identity_report_payload(out);
    FUZZ_CHECK(again.has_value() && *again == *identity);
  }
  if (const auto allow = envelope::decode_mgmt_allow_state(p)) {
    // The count byte at offset 1 must match the number of identities decoded.
    FUZZ_CHECK(allow->identities.size() == p[1]);
    Bytes out{bits(allow->from_flash, allow->serving), static_cast<std::uint8_t>(allow->identities.size())};
    for (const auto& identity : allow->identities) append(out, identity);
    const auto again = envelope::decode_mgmt_allow_state(out);
    FUZZ_CHECK(again.has_value() && *again == *allow);
  }
  // An ack is exactly one byte, and that byte is the acknowledged value.
  if (const auto ack = envelope::decode_ack_payload(p)) FUZZ_CHECK(p.size() == 1 && *ack == p[0]);
  if (const auto refusal = envelope::decode_refusal_payload(p)) {
    FUZZ_CHECK(p.size() == 2 && refusal->code == p[0] && refusal->reason == p[1]);
  }
  if (const auto report = envelope::decode_capability_report_payload(p)) {
    // The first byte is the lead, and the remaining bytes are the code list, taken verbatim.
    FUZZ_CHECK(report->lead == p[0] && std::ranges::equal(report->codes, p.subspan(1)));
  }
  if (const auto media = envelope::decode_media_report_payload(p)) {
    // A media report is exactly two flag bytes: the running media, then the configured media.
    const Bytes out{bits(media->running_lora, media->running_ble),
                    bits(media->configured_lora, media->configured_ble)};
    FUZZ_CHECK(std::ranges::equal(out, p));
  }
  if (const auto sources = envelope::decode_position_sources_payload(p)) {
    // Only the low two bits are compared, so the other bits of the byte are left unconstrained.
    FUZZ_CHECK(p.size() == 1 && (p[0] & 3) == bits(sources->bit0, sources->bit1));
  }
}

// The frame `bytes` must be: header for `code`, then exactly `payload`.
void check_request(const Bytes& bytes, std::uint8_t code, std::span<const std::uint8_t> payload) {
  const auto frame = envelope::decode_frame(bytes);
  FUZZ_CHECK(frame.has_value());
  FUZZ_CHECK(frame->type == code);
  FUZZ_CHECK(std::ranges::equal(frame->payload, payload));
}

// When the input runs short, ConsumeBytes returns fewer bytes and the rest of the hash stays zero.
core::Hash16 hash_from(FuzzedDataProvider& in) {
  core::Hash16 hash{};
  const auto bytes = in.ConsumeBytes<std::uint8_t>(hash.size());
  std::ranges::copy(bytes, hash.begin());
  return hash;
}

// Once the input is used up, the provider hands out minimum values and empty byte runs, so every
// encoder below still runs.
void check_requests(FuzzedDataProvider& in) {
  core::RadioConfig radio;
  radio.frequency = in.ConsumeIntegral<std::uint32_t>();
  radio.bandwidth = in.ConsumeIntegral<std::uint32_t>();
  radio.sf = in.ConsumeIntegralInRange<std::uint8_t>(5, 12);
  radio.cr = in.ConsumeIntegralInRange<std::uint8_t>(5, 8);
  radio.txpower = in.ConsumeIntegral<std::int8_t>();
  radio.preamble = in.ConsumeIntegral<std::uint16_t>();
  radio.flag_a = in.ConsumeBool();
  radio.flag_b = in.ConsumeBool();
  radio.st_alock = in.ConsumeIntegral<std::uint16_t>();
  radio.lt_alock = in.ConsumeIntegral<std::uint16_t>();
  radio.trailer = in.ConsumeIntegral<std::uint16_t>();
  radio.locks_reported = true;
  const Bytes request = envelope::encode_radio_config(radio);
  const auto frame = envelope::decode_frame(request);
  FUZZ_CHECK(frame.has_value() && frame->type == type::kRadioConfig);
  // The board reports its configuration in the layout it is sent in.
  const auto reported = envelope::decode_radio_report_payload(frame->payload);
  FUZZ_CHECK(reported.has_value() && *reported == radio);
  // The legacy frame's bytes after its first two must equal the start of the envelope payload. The
  // envelope layout begins with the legacy one.
  const auto legacy = core::rnode::build_radio_config_frame(radio);
  FUZZ_CHECK(
      std::ranges::equal(std::span(legacy).subspan(2), frame->payload.first(core::rnode::kRadioPayloadLen)));

  // Names of up to 40 bytes are drawn, and only those that NodeName::decode accepts are encoded.
  // Their payload is byte 1 followed by the raw name, while clearing the name sends a single 0.
  const auto name_bytes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 40));
  if (const auto name = core::NodeName::decode(name_bytes)) {
    Bytes payload{1};
    append(payload, name_bytes);
    check_request(envelope::encode_node_name(*name), type::kNodeName, payload);
  }
  check_request(envelope::encode_node_name(std::nullopt), type::kNodeName, Bytes{0});

  // Between 0 and 8 identities are drawn. The payload is their count byte followed by each hash in
  // order.
  std::vector<core::Hash16> identities(in.ConsumeIntegralInRange<std::size_t>(0, 8));
  Bytes allow{static_cast<std::uint8_t>(identities.size())};
  for (auto& identity : identities) {
    identity = hash_from(in);
    append(allow, identity);
  }
  check_request(envelope::encode_mgmt_allow(identities), type::kMgmtAllow, allow);

  const core::StoreStormWire storm{in.ConsumeIntegral<std::uint16_t>(), in.ConsumeIntegral<std::uint16_t>()};
  // Both fields are big-endian 16-bit values, so count 0x0102 with bytes 0x0304 must give 01 02 03
  // 04.
  check_request(envelope::encode_store_storm(storm), type::kStoreStorm,
                Bytes{static_cast<std::uint8_t>(storm.count >> 8), static_cast<std::uint8_t>(storm.count),
                      static_cast<std::uint8_t>(storm.bytes >> 8), static_cast<std::uint8_t>(storm.bytes)});

  core::TelemetryTarget target;
  target.profile = in.ConsumeIntegral<std::uint8_t>();
  target.address = hash_from(in);
  // The payload is the profile and address, then either 1 and the 64-byte key, or 0 when there is
  // no key.
  Bytes telemetry{target.profile};
  append(telemetry, target.address);
  if (in.ConsumeBool()) {
    std::array<std::uint8_t, 64> key{};
    std::ranges::copy(in.ConsumeBytes<std::uint8_t>(key.size()), key.begin());
    target.key = key;
    telemetry.push_back(1);
    append(telemetry, key);
  } else {
    telemetry.push_back(0);
  }
  check_request(envelope::encode_telemetry_target(target), type::kTelemetryTarget, telemetry);

  core::FixedPosition position;
  position.latitude = in.ConsumeIntegral<std::int32_t>();
  position.longitude = in.ConsumeIntegral<std::int32_t>();
  if (in.ConsumeBool()) position.altitude = in.ConsumeIntegral<std::int32_t>();
  const Bytes fixed = envelope::encode_fixed_position(position);
  const auto fixed_frame = envelope::decode_frame(fixed);
  FUZZ_CHECK(fixed_frame.has_value() && fixed_frame->type == type::kFixedPosition);
  // Only the length is checked: 14 bytes with an altitude and 10 without, the difference being the
  // altitude's 32-bit value.
  FUZZ_CHECK(fixed_frame->payload.size() == (position.altitude ? 14u : 10u));
  check_request(envelope::encode_fixed_position(std::nullopt), type::kFixedPosition, Bytes{0});

  const core::MediaProfile profile{in.ConsumeBool(), in.ConsumeBool()};
  check_request(envelope::encode_media_profile(profile), type::kMediaProfile,
                Bytes{bits(profile.lora, profile.ble)});
}

}  // namespace

// The raw input is checked as a frame and as reply payloads. The same bytes are then read again
// through the provider to drive the request encoders.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Payload bytes(data, size);
  check_frame(bytes);
  check_replies(bytes);
  // This also feeds the payload of any valid frame to the reply decoders, not only the unframed
  // bytes.
  if (const auto frame = envelope::decode_frame(bytes)) check_replies(frame->payload);
  FuzzedDataProvider in(data, size);
  check_requests(in);
  return 0;
}
