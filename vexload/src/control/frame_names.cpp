/*
 * Turns a control-port frame into a short English description for the verbose log. frame_kind
 * first checks the raw bytes against the older radio format's ack and frame shape. Only bytes that
 * match neither are decoded as an envelope. A decoded frame's type code is then looked up with
 * frame_type_name, and its payload size is added.
 */
#include "control/frame_names.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quillomer_core/envelope.hpp"
#include "quillomer_core/rnode.hpp"

namespace vexload::control {

namespace type = quillomer_core::envelope::frame_type;

// The returned views point at string literals, so a caller may keep them for as long as it likes.
// A frame_type constant added without a case here is logged as unknown.
std::string_view frame_type_name(std::uint8_t code) {
  switch (code) {
    case type::kRadioConfig:
      return "radio config";
    case type::kWallTime:
      return "wall time";
    case type::kCapabilityQuery:
      return "capability query";
    case type::kTelemetryTarget:
      return "telemetry target";
    case type::kTxSpacing:
      return "tx spacing";
    case type::kRadioQuery:
      return "radio query";
    case type::kFixedPosition:
      return "fixed position";
    case type::kMediaProfile:
      return "media profile";
    case type::kMediaQuery:
      return "media query";
    case type::kPositionSourceQuery:
      return "position source query";
    case type::kNodeName:
      return "node name";
    case type::kNodeNameQuery:
      return "node name query";
    case type::kIdentityQuery:
      return "identity query";
    case type::kAnnounce:
      return "announce";
    case type::kBleTxGap:
      return "BLE tx gap";
    case type::kStoreStorm:
      return "store storm";
    case type::kPnConfig:
      return "propagation node config";
    case type::kMgmtAllow:
      return "management allow-list";
    case type::kMgmtAllowQuery:
      return "management allow-list query";
    case type::kAck:
      return "ack";
    case type::kRefusal:
      return "refusal";
    case type::kCapabilityReport:
      return "capability report";
    case type::kRadioReport:
      return "radio report";
    case type::kMediaReport:
      return "media report";
    case type::kPositionSourceReport:
      return "position source report";
    case type::kNodeNameReport:
      return "node name report";
    case type::kIdentityReport:
      return "identity report";
    case type::kMgmtAllowState:
      return "management allow-list state";
    // An empty view is the "unknown" signal that frame_kind tests with empty().
    default:
      return {};
  }
}

std::string frame_kind(std::span<const std::uint8_t> frame) {
  namespace rnode = quillomer_core::rnode;
  // The older radio format is tested before decode_frame, so its frames are named as such rather
  // than reported as decode failures. ranges::equal compares both the length and the bytes, so
  // only an exact ack matches.
  if (std::ranges::equal(frame, rnode::kLegacyAck)) return "the older radio frame's ack";
  // The && short-circuits, so the leading bytes are read only for frames of exactly the legacy
  // length.
  if (frame.size() == rnode::kLegacyFrameLen && frame[0] == rnode::kLegacyMagic &&
      frame[1] == rnode::kLegacyMagic) {
    return "the older radio frame";
  }
  const auto decoded = quillomer_core::envelope::decode_frame(frame);
  // The decoder's own error message is put in the parentheses, so the log shows why the bytes are
  // not an envelope.
  if (!decoded) return fmt::format("not an envelope frame ({})", decoded.error().message());
  const std::string_view name = frame_type_name(decoded->type);
  // {:#04x} gives a 0x prefix and pads to four characters. For example, type 5 with 12 payload
  // bytes logs "type 0x05 (unknown), 12 payload bytes".
  if (name.empty())
    return fmt::format("type {:#04x} (unknown), {} payload bytes", decoded->type, decoded->payload.size());
  return fmt::format("{} ({:#04x}), {} payload bytes", name, decoded->type, decoded->payload.size());
}

}  // namespace vexload::control
