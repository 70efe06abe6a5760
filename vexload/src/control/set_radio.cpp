/*
 * Sends radio settings to a running board, picking the frame by what its capability report lists,
 * and folds the board's answer into the three RadioSendOutcome codes.
 */
#include "control/set_radio.hpp"

#include <variant>

#include "quillomer_core/envelope.hpp"
#include "util/try.hpp"

namespace vexload::control {

namespace {

namespace type = quillomer_core::envelope::frame_type;
using quillomer_core::RadioConfig;

}  // namespace

std::expected<RadioSendOutcome, sys::Error> send_configured(control::Port& port,
                                                            const settings::radio::RadioSettings& settings,
                                                            const control::Timings& timings) {
  VEXLOAD_TRY(const auto report, control::probe_capabilities(port, timings));
  const RadioConfig config = settings::radio::config_of(settings);
  // A missing report and a report without the radio-config type both fall through to the older
  // frame below.
  if (report && control::lists(*report, type::kRadioConfig)) {
    VEXLOAD_TRY(const auto outcome,
                control::send_command(port, type::kRadioConfig,
                                      quillomer_core::envelope::encode_radio_config(config), timings));
    if (std::holds_alternative<control::Applied>(outcome)) return RadioSendOutcome::Stored;
    // A kCarrierOff refusal still counts as stored. Every other refusal, a missing reply or an
    // unsupported frame ends as NotStored.
    if (const auto* refused = std::get_if<control::Refused>(&outcome);
        refused && refused->reason == control::RefusalReason::kCarrierOff) {
      return RadioSendOutcome::StoredCarrierOff;
    }
    return RadioSendOutcome::NotStored;
  }
  // Firmware from before the envelope, or without the radio command.
  VEXLOAD_TRY(const bool acknowledged, control::send_older_radio_frame(port, config, timings));
  return acknowledged ? RadioSendOutcome::Stored : RadioSendOutcome::NotStored;
}

}  // namespace vexload::control
