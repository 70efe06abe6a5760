#pragma once

// What a frame on the control port is, in words, for the --verbose log.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vexload::control {

// The name of envelope frame type `type` ("capability query"), or empty for
// a code this host does not know.
[[nodiscard]] std::string_view frame_type_name(std::uint8_t type);

// One deframed payload in words: "ack (0x81)", "type 0x3f (unknown)", "the
// older radio frame's ack", "not an envelope frame (bad magic)" and the like.
[[nodiscard]] std::string frame_kind(std::span<const std::uint8_t> frame);

}  // namespace vexload::control
