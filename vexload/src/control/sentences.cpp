/*
 * Maps the reason byte of a board's refusal to the fixed sentence that the commands place into
 * their "refused the … — {reason}." lines.
 */
#include "control/sentences.hpp"

#include "quillomer_core/envelope.hpp"

namespace vexload::control {

using quillomer_core::envelope::RefusalReason;

// The reason is taken as a raw byte rather than the enum. A value the firmware sends that this
// host has no constant for therefore reaches the default instead of being rejected.
std::string_view refusal_text(std::uint8_t reason) {
  switch (reason) {
    case RefusalReason::kUnknownFrame:
      return "the firmware does not accept this frame type";
    case RefusalReason::kMalformed:
      return "the firmware calls the frame malformed";
    case RefusalReason::kValue:
      return "the firmware refused the value";
    case RefusalReason::kBusy:
      return "the firmware is busy";
    case RefusalReason::kNoConsumer:
      return "this binary carries no consumer for the frame";
    case RefusalReason::kNotPersisted:
      return "the board applied the value but could not write it to flash, so a reset would lose it";
    case RefusalReason::kNoClock:
      return "the board has no calendar clock yet, so it withheld the announce (reason=no-clock on its debug port); seed one with --set-time or a GNSS fix and retry";
    case RefusalReason::kCarrierOff:
      return "the value is on the board's flash page and takes effect at the next reset, but the carrier it configures did not come up on this boot, so nothing is running it yet";
    // Any unnamed byte still yields a readable sentence, never an empty one.
    default:
      return "an unnamed reason";
  }
}

}  // namespace vexload::control
