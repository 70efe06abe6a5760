#pragma once

// The step after a flash that puts radio settings on the board, asking at the
// console when the command line left them open.

#include <expected>
#include <optional>
#include <string_view>

#include "bus/usb.hpp"
#include "control/set_radio.hpp"
#include "flash/error.hpp"
#include "flash/step.hpp"
#include "settings/radio.hpp"
#include "sys/error.hpp"
#include "ui/ui.hpp"

namespace vexload::flash {

// How the radio step ended for one board.
enum class RadioStatus {
  Persisted,            // the board acknowledged the configuration
  PersistedCarrierOff,  // stored, but LoRa is off on this boot: runs after the next reset
  NotApplied,           // nothing stored: no port, an unusable port, a refusal or silence
  Untouched,            // the plan was to leave the radio alone
};

struct RadioResult {
  std::optional<settings::radio::RadioSettings> settings;  // sent or attempted; absent when untouched
  RadioStatus status = RadioStatus::Untouched;

  friend bool operator==(const RadioResult&, const RadioResult&) = default;
};

// The settings `plan` stands for, asking at the console for `Ask`: the eu868
// defaults, a preset from the menu, or a field-by-field custom entry. Says a
// chosen preset's note. Nothing for `Leave`; a failing console ends it with
// the console's error.
[[nodiscard]] std::expected<std::optional<settings::radio::RadioSettings>, sys::Error> decide_radio(
    ui::Ui& ui, const settings::radio::RadioPlan& plan);

// The radio step on a board that has just booted new firmware, labelled
// `label` in the transcript: decides the settings, waits for the transport
// port of `device`, sends them and says how it went. Only a failing console
// or a failing port wait end it with an error.
[[nodiscard]] std::expected<RadioResult, Error> set_radio(ui::Ui& ui, const bus::usb::Sysfs& sysfs,
                                                          const settings::radio::RadioPlan& plan,
                                                          const bus::usb::Device& device,
                                                          std::string_view label,
                                                          const StepOptions& options = {});

}  // namespace vexload::flash
