#pragma once

// The radio of a running board: the step after a flash that puts radio
// settings on it, asking at the console when the command line left it open.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "sys/ui.hpp"
#include "bundle/catalogue.hpp"
#include "bus/flow_error.hpp"
#include "bus/usb.hpp"
#include "control/commands.hpp"
#include "control/envelope.hpp"
#include "control/step.hpp"
#include "control/wording.hpp"
#include "settings/radio.hpp"

namespace vexload::flow {

// Whether a board stored a radio configuration sent to it. The values are the
// board-facing outcome codes.
enum class RadioSendOutcome : std::uint8_t {
  Stored = 0,            // stored and acknowledged
  StoredCarrierOff = 1,  // stored, but the LoRa carrier is off on this boot
  NotStored = 2,         // refused for any other reason, or no answer
};

// Writes `settings` to the board on `port`: as a radio-configuration command
// when its capability report lists one, else as the older 21-byte frame. A
// failing port ends it with the port's error.
[[nodiscard]] std::expected<RadioSendOutcome, sys::Error> send_configured(
    envelope::Port& port, const radio::RadioSettings& settings, const envelope::Timings& timings = {});

// How the radio step ended for one board.
enum class RadioStatus {
  Persisted,            // the board acknowledged the configuration
  PersistedCarrierOff,  // stored, but LoRa is off on this boot: runs after the next reset
  NotApplied,           // nothing stored: no port, an unusable port, a refusal or silence
  Untouched,            // the plan was to leave the radio alone
};

struct RadioResult {
  std::optional<radio::RadioSettings> settings;  // sent or attempted; absent when untouched
  RadioStatus status = RadioStatus::Untouched;

  friend bool operator==(const RadioResult&, const RadioResult&) = default;
};

// The settings `plan` stands for, asking at the console for `Ask`: the eu868
// defaults, a preset from the menu, or a field-by-field custom entry. Says a
// chosen preset's note. Nothing for `Leave`; a failing console ends it with
// the console's error.
[[nodiscard]] std::expected<std::optional<radio::RadioSettings>, sys::Error> decide_radio(
    ui::Ui& ui, const radio::RadioPlan& plan);

// The radio step on a board that has just booted new firmware, labelled
// `label` in the transcript: decides the settings, waits for the transport
// port of `device`, sends them and says how it went. Only a failing console
// or a failing port wait end it with an error.
[[nodiscard]] std::expected<RadioResult, Error> set_radio(ui::Ui& ui, const usb::Sysfs& sysfs,
                                                          const radio::RadioPlan& plan,
                                                          const usb::Device& device, std::string_view label,
                                                          const StepOptions& options = {});

}  // namespace vexload::flow
