/*
 * Classifies deframed frames against the request they might answer. Each rule decodes the frame's
 * envelope and returns an answer only when both the type and the payload fit, otherwise nothing,
 * so its caller can treat the frame as unrelated. A refusal counts only when it names the
 * request's own code. Report rules share refusal_or_report, which checks for a refusal first, then
 * the report type, then runs a payload reader that may also reject a report that does not match
 * what was sent. OlderAckRule alone compares raw bytes without decoding an envelope.
 */
#include "control/answer_rules.hpp"

#include <algorithm>
#include <utility>

#include "quillomer_core/envelope.hpp"
#include "quillomer_core/rnode.hpp"

namespace vexload::control {

namespace core = quillomer_core::envelope;
namespace type = quillomer_core::envelope::frame_type;

namespace {

// The frame's envelope header when it decodes and has type `want`.
std::optional<core::DecodedFrame> decoded_as(std::span<const std::uint8_t> frame, std::uint8_t want) {
  // A frame that fails to decode and one of another type both give nothing; the rules never tell
  // the two apart.
  const auto decoded = core::decode_frame(frame);
  if (!decoded.has_value() || decoded->type != want) return std::nullopt;
  return *decoded;
}

// A refusal naming `code`: 0x82 with exactly [code, reason].
std::optional<Refused> refusal_of(std::span<const std::uint8_t> frame, std::uint8_t code) {
  // A refusal that names another code, such as a late refusal of an earlier request, gives nothing
  // rather than a Refused, so it cannot be taken for this request's answer.
  const auto decoded = decoded_as(frame, type::kRefusal);
  if (!decoded) return std::nullopt;
  const auto refusal = core::decode_refusal_payload(decoded->payload);
  if (!refusal || refusal->code != code) return std::nullopt;
  return Refused{refusal->reason};
}

// A rule that takes a refusal of `code`, or a report of type `report_type`
// that `read` turns into a record.
template <typename Record, typename Read>
std::optional<Reply<Record>> refusal_or_report(std::span<const std::uint8_t> frame, std::uint8_t code,
                                               std::uint8_t report_type, const Read& read) {
  if (auto refused = refusal_of(frame, code)) return Reply<Record>{*refused};
  const auto decoded = decoded_as(frame, report_type);
  if (!decoded) return std::nullopt;
  // The reader returns nothing both for a payload that does not decode and for a report the rule's
  // expectation rejects; either way the frame is not this answer.
  std::optional<Record> record = read(decoded->payload);
  if (!record) return std::nullopt;
  return Reply<Record>{std::move(*record)};
}

}  // namespace

// An ack counts only when it carries this command's code; an ack for any other code is ignored
// like an unrelated frame.
std::optional<CommandAnswer> CommandRule::operator()(std::span<const std::uint8_t> frame) const {
  if (auto refused = refusal_of(frame, code)) return CommandAnswer{*refused};
  const auto decoded = decoded_as(frame, type::kAck);
  if (!decoded) return std::nullopt;
  const auto acked = core::decode_ack_payload(decoded->payload);
  if (!acked || *acked != code) return std::nullopt;
  return CommandAnswer{Applied{}};
}

// With an expectation, a report whose configured carriers differ is passed over. For example,
// expecting LoRa on and BLE off, a report of LoRa on and BLE on gives nothing and the wait
// continues. Without one, any report that decodes is taken.
std::optional<Reply<MediaState>> MediaRule::operator()(std::span<const std::uint8_t> frame) const {
  return refusal_or_report<MediaState>(
      frame, code, type::kMediaReport,
      [&](std::span<const std::uint8_t> payload) -> std::optional<MediaState> {
        auto state = core::decode_media_report_payload(payload);
        if (state && expected &&
            (state->configured_lora != expected->lora || state->configured_ble != expected->ble)) {
          return std::nullopt;
        }
        return state;
      });
}

std::optional<Reply<NodeNameState>> NodeNameRule::operator()(std::span<const std::uint8_t> frame) const {
  return refusal_or_report<NodeNameState>(
      frame, code, type::kNodeNameReport,
      [&](std::span<const std::uint8_t> payload) -> std::optional<NodeNameState> {
        auto state = core::decode_node_name_report_payload(payload);
        if (state && expected && !(state->mesh_name == *expected)) return std::nullopt;
        return state;
      });
}

// No expectation here: any allow-list state that decodes answers the request.
std::optional<Reply<MgmtAllowState>> MgmtAllowRule::operator()(std::span<const std::uint8_t> frame) const {
  return refusal_or_report<MgmtAllowState>(frame, code, type::kMgmtAllowState, core::decode_mgmt_allow_state);
}

// The refusal's code is the query's own frame type, so a refusal of the identity query names
// kIdentityQuery.
std::optional<Reply<IdentityReport>> IdentityRule::operator()(std::span<const std::uint8_t> frame) const {
  return refusal_or_report<IdentityReport>(frame, type::kIdentityQuery, type::kIdentityReport,
                                           core::decode_identity_report_payload);
}

std::optional<Reply<PositionSources>> PositionSourceRule::operator()(
    std::span<const std::uint8_t> frame) const {
  return refusal_or_report<PositionSources>(frame, type::kPositionSourceQuery, type::kPositionSourceReport,
                                            core::decode_position_sources_payload);
}

// Only kBusy and kCarrierOff turn into NotRunning; any other reason, including one this host does
// not name, stays a plain Refused.
std::optional<RadioQueryAnswer> RadioQueryRule::operator()(std::span<const std::uint8_t> frame) const {
  if (auto refused = refusal_of(frame, type::kRadioQuery)) {
    // Busy, or configured but its carrier did not come up on this boot: no
    // radio is running.
    if (refused->reason == RefusalReason::kBusy || refused->reason == RefusalReason::kCarrierOff) {
      return RadioQueryAnswer{NotRunning{refused->reason}};
    }
    return RadioQueryAnswer{*refused};
  }
  const auto decoded = decoded_as(frame, type::kRadioReport);
  if (!decoded) return std::nullopt;
  auto config = core::decode_radio_report_payload(decoded->payload);
  if (!config) return std::nullopt;
  return RadioQueryAnswer{*config};
}

// Whole-frame equality: a frame one byte longer or shorter than the legacy ack gives nothing.
std::optional<Acknowledged> OlderAckRule::operator()(std::span<const std::uint8_t> frame) const {
  if (!std::ranges::equal(frame, quillomer_core::rnode::kLegacyAck)) return std::nullopt;
  return Acknowledged{};
}

// No refusal path: a refused capability query gives nothing, just as silence would.
std::optional<CapabilityReport> CapabilityRule::operator()(std::span<const std::uint8_t> frame) const {
  const auto decoded = decoded_as(frame, type::kCapabilityReport);
  if (!decoded) return std::nullopt;
  return core::decode_capability_report_payload(decoded->payload);
}

}  // namespace vexload::control
