#include "control/set_radio.hpp"

#include <array>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "control/ask.hpp"
#include "quillomer_core/envelope.hpp"
#include "util/ascii.hpp"
#include "util/integers.hpp"
#include "util/text.hpp"
#include "util/try.hpp"

namespace vexload::flow {

namespace {

namespace type = quillomer_core::envelope::frame_type;
using quillomer_core::RadioConfig;

// What the console's question and menu settled on.
struct Chosen {
  radio::RadioSettings settings;
  std::optional<std::string_view> note;  // the chosen preset's
};

Chosen from_preset(const radio::PresetDef& preset) { return Chosen{preset.settings, preset.note}; }

std::string default_question() {
  const radio::RadioSettings& s = radio::default_preset().settings;
  return fmt::format(
      "\nFlash default radio settings (eu868, ReticulumNet consensus: {:.3f} MHz, SF{}, BW{}, CR4/{}, {} dBm)? [Y/n]",
      static_cast<double>(s.freq) / 1'000'000.0, unsigned{s.sf}, s.bw / 1000, unsigned{s.cr}, int{s.txpower});
}

// Walks the five fields from the eu868 values; a blank answer keeps a value,
// a rejected one is explained and asked again.
std::expected<radio::RadioSettings, sys::Error> custom_entry(ui::Ui& ui) {
  radio::RadioSettings settings = radio::default_preset().settings;
  for (const radio::Field field : radio::FIELDS) {
    for (;;) {
      VEXLOAD_TRY(const auto answer,
                  ui.ask(fmt::format("  {} [{}]", radio::label(field), radio::value_of(field, settings))));
      const auto typed = answered(answer);
      if (!typed) break;
      auto applied = radio::apply(field, settings, *typed);
      if (applied) break;
      ui.say(fmt::format("  {}", applied.error().message()));
    }
  }
  return settings;
}

// The preset menu, asked until it gets one of its options.
std::expected<Chosen, sys::Error> preset_menu(ui::Ui& ui) {
  const std::vector<radio::PresetDef> presets = radio::selectable();
  const std::size_t custom = presets.size() + 1;
  for (;;) {
    for (std::size_t n = 1; n <= presets.size(); ++n)
      ui.say(fmt::format("  {}) {}", n, presets[n - 1].label));
    ui.say(fmt::format("  {}) custom", custom));
    VEXLOAD_TRY(const auto answer, ui.ask("  preset [1]"));
    const auto typed = answered(answer);
    if (!typed) return from_preset(radio::default_preset());
    const auto number = integers::parse<std::size_t>(*typed);
    if (number && *number >= 1 && *number <= presets.size()) return from_preset(presets[*number - 1]);
    if (number && *number == custom) {
      VEXLOAD_TRY(const auto settings, custom_entry(ui));
      return Chosen{settings, std::nullopt};
    }
    ui.say(fmt::format("  {} is not one of the options; 1-{}", text::quoted(*typed), custom));
  }
}

std::expected<Chosen, sys::Error> ask_radio(ui::Ui& ui) {
  VEXLOAD_TRY(const auto answer, ui.ask(default_question()));
  const auto typed = answered(answer);
  if (typed) {
    const std::string word = ascii::lower(*typed);
    if (word == "n" || word == "no") return preset_menu(ui);
  }
  return from_preset(radio::default_preset());
}

std::expected<std::optional<Chosen>, sys::Error> choose(ui::Ui& ui, const radio::RadioPlan& plan) {
  if (std::holds_alternative<radio::RadioPlan::Leave>(plan.kind)) return std::nullopt;
  if (const auto* preset = std::get_if<radio::RadioPlan::Preset>(&plan.kind))
    return from_preset(preset->preset);
  if (const auto* custom = std::get_if<radio::RadioPlan::Custom>(&plan.kind)) {
    return Chosen{custom->settings, std::nullopt};
  }
  VEXLOAD_TRY(const auto chosen, ask_radio(ui));
  return chosen;
}

// The line after the radio query when no configuration came back.
std::string not_reported_reason(const envelope::RadioQueryResult& result) {
  if (const auto* not_running = std::get_if<envelope::NotRunning>(&result)) {
    return fmt::format(
        "The board refused the radio query — {}. It answered, so this is its state and not a timeout or old firmware: no radio is running on this boot, and no power can be set on a modem that was never keyed. Read the board's carriers with --set-media given no value: if LoRa is configured on and not running, a reset starts it; if it is configured off, switch it on with --set-media first. Flashing changes nothing here.",
        envelope::refusal_text(not_running->reason));
  }
  if (const auto* refused = std::get_if<envelope::Refused>(&result)) {
    return fmt::format(
        "The board refused the radio query itself — {}. This firmware cannot be swept read-modify-write; flash the current bundle first.",
        envelope::refusal_text(refused->reason));
  }
  return fmt::format(
      "The board declared in its capability report that it accepts the radio query and then answered nothing readable to it within {} ms across {} attempts. That silence is a board-side fault of its own: read its debug port (if00) before flashing anything.",
      envelope::COMMAND_SCHEDULE.reply_window.count(), unsigned{envelope::COMMAND_SCHEDULE.attempts});
}

constexpr std::string_view kNotReported =
    "{label}: the board did not report its current radio settings, so nothing was sent. A config frame carries every parameter at once; writing one without knowing the other values would set the power and move the modulation with it. {why}";

// A radio report too short to carry the airtime locks leaves them unknown;
// echoing the zeros the decoder fills in would lift the board's duty-cycle
// limit.
constexpr std::string_view kLocksMissing =
    "Its radio report ended before the airtime locks, and a frame without them would clear the duty-cycle limit it runs under. Flash the current bundle first.";

constexpr PortWording kStepPort{
    .never_appeared =
        "{label}: the firmware is on the board, but its transport port (if02) never appeared, so the radio settings were not sent. The board is running whatever it had stored. Re-run vexload once it enumerates to set them.",
    .sending = "{label}: sending radio settings to {port} — {settings}",
};

// The radio step's last line, for what became of the settings it sent.
std::string_view step_outcome_text(RadioSendOutcome outcome) {
  switch (outcome) {
    case RadioSendOutcome::Stored:
      return "{label}: radio settings written and persisted: {settings}";
    case RadioSendOutcome::StoredCarrierOff:
      return "{label}: radio settings written and persisted: {settings}. The board booted with its LoRa carrier switched off (--media), so nothing is on the air yet — it comes up on these settings at the next reset.";
    case RadioSendOutcome::NotStored:
      break;
  }
  return "{label}: the firmware flashed fine, but the board did not acknowledge the radio settings, so it is still on whatever it had stored — the compiled default on a board that never had any. Nothing is broken: re-run vexload, or set them from the host that binds the board.";
}

RadioStatus status_of(RadioSendOutcome outcome) {
  switch (outcome) {
    case RadioSendOutcome::Stored:
      return RadioStatus::Persisted;
    case RadioSendOutcome::StoredCarrierOff:
      return RadioStatus::PersistedCarrierOff;
    case RadioSendOutcome::NotStored:
      break;
  }
  return RadioStatus::NotApplied;
}

// One board of --set-tx-power on its open transport port.
std::expected<bool, sys::Error> change_power(ui::Ui& ui, std::string_view label, envelope::Port& port,
                                             std::int8_t dbm, const envelope::Timings& timings) {
  constexpr std::array<std::uint8_t, 2> kNeeded{type::kRadioQuery, type::kRadioConfig};
  VEXLOAD_TRY(const auto missing, envelope::require_capabilities(port, kNeeded, timings));
  if (missing) {
    const auto unavailable =
        std::visit([](const auto& why) -> envelope::ControlOutcome { return why; }, *missing);
    ui.say(outcome_line(kTxPowerWording, label, unavailable));
    return false;
  }

  VEXLOAD_TRY(const auto queried, envelope::query_radio_config(port, timings));
  const auto* reported = std::get_if<RadioConfig>(&queried);
  if (!reported || !reported->locks_reported) {
    const std::array<Value, 2> why{{
        {"why", reported ? std::string(kLocksMissing) : not_reported_reason(queried)},
        {"label", std::string(label)},
    }};
    ui.say(fill(kNotReported, why));
    return false;
  }

  RadioConfig config = *reported;
  config.txpower = dbm;
  VEXLOAD_TRY(const auto outcome,
              envelope::send_command(port, type::kRadioConfig,
                                     quillomer_core::envelope::encode_radio_config(config), timings));
  const std::array<Value, 4> values{{
      {"from", fmt::format("{}", int{reported->txpower})},
      {"to", fmt::format("{}", int{dbm})},
      {"min", fmt::format("{}", radio::kMinTxPower)},
      {"max", fmt::format("{}", radio::kMaxTxPower)},
  }};
  ui.say(outcome_line(kTxPowerWording, label, outcome, values));
  return std::holds_alternative<envelope::Applied>(outcome);
}

}  // namespace

const Wording kTxPowerWording{
    .no_board =
        "No running Orvel on the bus. --set-tx-power talks to flashed boards; a board in its bootloader has no radio to configure.",
    .applied =
        "{label}: transmit power {from} -> {to} dBm requested. The other radio settings came back off the board and went out again unchanged. The board states what it programmed on its debug port (if00) as [SX_TX_POWER] requested_dbm=… tx_params_dbm=… clamped=… — read that line before measuring the point; a value outside the part's {min}..={max} range is clamped there, not here. Persisted: a reset comes back on this power.",
    .refused = "{label}: the board refused the radio configuration — {reason}.",
    .no_reply =
        "{label}: the board did not answer the radio-config frame, so it is still on whatever power it had.",
    .probe_unanswered =
        "{label}: the board did not answer the capability probe, so the power was not changed. {explanation}",
    .unsupported =
        "{label}: this firmware speaks the envelope but takes no radio configuration. Flash the current bundle first.",
};

std::expected<std::optional<radio::RadioSettings>, sys::Error> decide_radio(ui::Ui& ui,
                                                                            const radio::RadioPlan& plan) {
  VEXLOAD_TRY(const auto chosen, choose(ui, plan));
  if (!chosen) return std::nullopt;
  if (chosen->note) ui.say(*chosen->note);
  return chosen->settings;
}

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
        refused && refused->reason == envelope::kReasonCarrierOff) {
      return RadioSendOutcome::StoredCarrierOff;
    }
    return RadioSendOutcome::NotStored;
  }
  // Firmware from before the envelope, or without the radio command.
  VEXLOAD_TRY(const bool acknowledged, envelope::send_older_radio_frame(port, config, timings));
  return acknowledged ? RadioSendOutcome::Stored : RadioSendOutcome::NotStored;
}

std::expected<RadioResult, Error> set_radio(ui::Ui& ui, const usb::Sysfs& sysfs, const radio::RadioPlan& plan,
                                            const usb::Device& device, std::string_view label,
                                            const StepOptions& options) {
  auto decided = decide_radio(ui, plan);
  if (!decided) return std::unexpected(io_error(std::move(decided).error()));
  if (!*decided) return RadioResult{std::nullopt, RadioStatus::Untouched};
  const radio::RadioSettings settings = **decided;

  RadioSendOutcome sent = RadioSendOutcome::NotStored;
  const auto send = [&](envelope::Port& port) -> std::expected<void, sys::Error> {
    VEXLOAD_TRY(sent, send_configured(port, settings, options.timings));
    return {};
  };
  const std::array<Value, 2> values{{{"settings", settings.describe()}, {"label", std::string(label)}}};
  VEXLOAD_TRY(const PortUse use,
              on_transport_port(ui, sysfs, device, label, options, kStepPort, values, send));
  if (use == PortUse::NeverAppeared) return RadioResult{settings, RadioStatus::NotApplied};
  ui.say(fill(step_outcome_text(sent), values));
  return RadioResult{settings, status_of(sent)};
}

std::expected<bool, Error> set_tx_power(const Catalogue& catalogue, const usb::Sysfs& sysfs, ui::Ui& ui,
                                        std::int8_t dbm, const CommandOptions& options) {
  return run_on_boards(catalogue, sysfs, ui, options, kTxPowerWording.no_board,
                       [&](const ReachableBoard& board, envelope::Port& port) {
                         return change_power(ui, board.name, port, dbm, options.timings);
                       });
}

}  // namespace vexload::flow
