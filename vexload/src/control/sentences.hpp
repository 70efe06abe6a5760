#pragma once

// The fixed sentences every command prints about a board's answer: what each
// refusal reason means, and why a board may leave the capability probe
// unanswered. The wording tables of the commands place them in their lines.

#include <cstdint>
#include <string_view>

namespace vexload::control {

// The sentence for a refusal reason (a quillomer_core::envelope::RefusalReason,
// or a byte the firmware sent that this host does not name), as used in every
// "refused the … — {reason}." message.
[[nodiscard]] std::string_view refusal_text(std::uint8_t reason);

// Appended to every "did not answer the capability probe" message.
inline constexpr std::string_view kNoEnvelopeExplanation =
    "Either this firmware predates the control envelope, or the transport port has stopped answering. A board that took envelope commands before is the second case: reset it and retry. Only a board that never spoke the envelope needs the current bundle flashed.";

}  // namespace vexload::control
