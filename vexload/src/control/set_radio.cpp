#include "control/set_radio.hpp"

#include <variant>

#include "quillomer_core/envelope.hpp"
#include "util/try.hpp"

namespace vexload::flow {

namespace {

namespace type = quillomer_core::envelope::frame_type;
using quillomer_core::RadioConfig;

}  // namespace

std::expected<RadioSendOutcome, sys::Error> send_configured(envelope::Port& port,
                                                            const radio::RadioSettings& settings,
                                                            const envelope::Timings& timings) {
  VEXLOAD_TRY(const auto report, envelope::probe_capabilities(port, timings));
  const RadioConfig config = radio::config_of(settings);
  if (report && envelope::lists(*report, type::kRadioConfig)) {
    VEXLOAD_TRY(const auto outcome,
                envelope::send_command(port, type::kRadioConfig,
                                       quillomer_core::envelope::encode_radio_config(config), timings));
    if (std::holds_alternative<envelope::Applied>(outcome)) return RadioSendOutcome::Stored;
    if (const auto* refused = std::get_if<envelope::Refused>(&outcome);
        refused && refused->reason == envelope::RefusalReason::kCarrierOff) {
      return RadioSendOutcome::StoredCarrierOff;
    }
    return RadioSendOutcome::NotStored;
  }
  // Firmware from before the envelope, or without the radio command.
  VEXLOAD_TRY(const bool acknowledged, envelope::send_older_radio_frame(port, config, timings));
  return acknowledged ? RadioSendOutcome::Stored : RadioSendOutcome::NotStored;
}

}  // namespace vexload::flow
