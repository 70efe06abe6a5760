/*
 * Decides which radio settings a freshly flashed board gets, then sends them over its control
 * port. The plan either leaves the radio alone, names a preset, carries custom settings, or, for
 * any other kind, asks at the console. Asking starts with a yes/no question for the default
 * preset, then offers a numbered preset menu whose last option walks each field by hand. set_radio
 * runs the decision, sends the settings through on_control_port, and maps the control layer's
 * outcome to a transcript line and to a RadioStatus.
 */
#include "flash/radio_step.hpp"

#include <array>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "ui/ask.hpp"
#include "util/ascii.hpp"
#include "util/integers.hpp"
#include "util/text.hpp"
#include "util/try.hpp"

namespace vexload::flash {

namespace {

// What the console's question and menu settled on.
struct Chosen {
  settings::radio::RadioSettings settings;
  // Empty for custom settings; decide_radio says it before anything is sent.
  std::optional<std::string_view> note;  // the chosen preset's
};

Chosen from_preset(const settings::radio::PresetDef& preset) { return Chosen{preset.settings, preset.note}; }

std::string default_question() {
  const settings::radio::RadioSettings& s = settings::radio::default_preset().settings;
  // The values come from default_preset, so the question always matches what a yes gives.
  // Frequency in Hz shows as MHz to three decimals (869525000 reads 869.525), and bandwidth is
  // divided down to kHz as a whole number (125000 reads 125). The unsigned and int wraps make
  // one-byte fields print as numbers rather than characters.
  return fmt::format(
      "\nFlash default radio settings (eu868, ReticulumNet consensus: {:.3f} MHz, SF{}, BW{}, CR4/{}, {} dBm)? [Y/n]",
      static_cast<double>(s.freq) / 1'000'000.0, unsigned{s.sf}, s.bw / 1000, unsigned{s.cr}, int{s.txpower});
}

// Walks the five fields from the eu868 values; a blank answer keeps a value,
// a rejected one is explained and asked again.
std::expected<settings::radio::RadioSettings, sys::Error> custom_entry(ui::Ui& ui) {
  // Starting from the default preset means every blank answer keeps its eu868 value.
  settings::radio::RadioSettings settings = settings::radio::default_preset().settings;
  for (const settings::radio::Field field : settings::radio::FIELDS) {
    for (;;) {
      VEXLOAD_TRY(const auto answer, ui.ask(fmt::format("  {} [{}]", settings::radio::label(field),
                                                        settings::radio::value_of(field, settings))));
      const auto typed = ui::answered(answer);
      // A blank answer keeps the shown value and moves on to the next field.
      if (!typed) break;
      auto applied = settings::radio::apply(field, settings, *typed);
      if (applied) break;
      // apply's own message explains the rejection, then the same field is asked again.
      ui.say(fmt::format("  {}", applied.error().message()));
    }
  }
  return settings;
}

// The preset menu, asked until it gets one of its options.
std::expected<Chosen, sys::Error> preset_menu(ui::Ui& ui) {
  const std::vector<settings::radio::PresetDef> presets = settings::radio::selectable();
  // The custom option is numbered one past the last preset: with three presets, 1-3 pick a preset
  // and 4 is custom.
  const std::size_t custom = presets.size() + 1;
  for (;;) {
    for (std::size_t n = 1; n <= presets.size(); ++n)
      ui.say(fmt::format("  {}) {}", n, presets[n - 1].label));
    ui.say(fmt::format("  {}) custom", custom));
    VEXLOAD_TRY(const auto answer, ui.ask("  preset [1]"));
    const auto typed = ui::answered(answer);
    // A blank answer returns default_preset() itself, whatever the menu lists as option 1.
    if (!typed) return from_preset(settings::radio::default_preset());
    const auto number = util::integers::parse<std::size_t>(*typed);
    if (number && *number >= 1 && *number <= presets.size()) return from_preset(presets[*number - 1]);
    if (number && *number == custom) {
      VEXLOAD_TRY(const auto settings, custom_entry(ui));
      return Chosen{settings, std::nullopt};
    }
    // Not a number, out of range, or zero: the menu is printed again and asked again.
    ui.say(fmt::format("  {} is not one of the options; 1-{}", util::text::quoted(*typed), custom));
  }
}

std::expected<Chosen, sys::Error> ask_radio(ui::Ui& ui) {
  VEXLOAD_TRY(const auto answer, ui.ask(default_question()));
  const auto typed = ui::answered(answer);
  if (typed) {
    const std::string word = util::ascii::lower(*typed);
    // Only "n" or "no", in any case, opens the menu. For example, "No" opens it, while a blank
    // answer or "maybe" takes the default preset.
    if (word == "n" || word == "no") return preset_menu(ui);
  }
  return from_preset(settings::radio::default_preset());
}

std::expected<std::optional<Chosen>, sys::Error> choose(ui::Ui& ui, const settings::radio::RadioPlan& plan) {
  // Leave asks nothing. Any kind other than Leave, Preset or Custom falls through to the console
  // question.
  if (std::holds_alternative<settings::radio::RadioPlan::Leave>(plan.kind)) return std::nullopt;
  if (const auto* preset = std::get_if<settings::radio::RadioPlan::Preset>(&plan.kind))
    return from_preset(preset->preset);
  if (const auto* custom = std::get_if<settings::radio::RadioPlan::Custom>(&plan.kind)) {
    return Chosen{custom->settings, std::nullopt};
  }
  VEXLOAD_TRY(const auto chosen, ask_radio(ui));
  return chosen;
}

// {label} and {settings} are filled from `values` in set_radio.
constexpr PortWording kStepPort{
    .never_appeared =
        "{label}: the firmware is on the board, but its transport port (if02) never appeared, so the radio settings were not sent. The board is running whatever it had stored. Re-run vexload once it enumerates to set them.",
    .sending = "{label}: sending radio settings to {port} — {settings}",
};

// The radio step's last line, for what became of the settings it sent.
std::string_view step_outcome_text(control::RadioSendOutcome outcome) {
  switch (outcome) {
    case control::RadioSendOutcome::Stored:
      return "{label}: radio settings written and persisted: {settings}";
    case control::RadioSendOutcome::StoredCarrierOff:
      return "{label}: radio settings written and persisted: {settings}. The board booted with its LoRa carrier switched off (--media), so nothing is on the air yet — it comes up on these settings at the next reset.";
    case control::RadioSendOutcome::NotStored:
      // NotStored breaks out of the switch, so it, and any value the switch does not name, gets
      // the not-acknowledged line.
      break;
  }
  return "{label}: the firmware flashed fine, but the board did not acknowledge the radio settings, so it is still on whatever it had stored — the compiled default on a board that never had any. Nothing is broken: re-run vexload, or set them from the host that binds the board.";
}

RadioStatus status_of(control::RadioSendOutcome outcome) {
  switch (outcome) {
    case control::RadioSendOutcome::Stored:
      return RadioStatus::Persisted;
    case control::RadioSendOutcome::StoredCarrierOff:
      return RadioStatus::PersistedCarrierOff;
    case control::RadioSendOutcome::NotStored:
      // The same fall-out as step_outcome_text: anything not stored is NotApplied.
      break;
  }
  return RadioStatus::NotApplied;
}

}  // namespace

std::expected<std::optional<settings::radio::RadioSettings>, sys::Error> decide_radio(
    ui::Ui& ui, const settings::radio::RadioPlan& plan) {
  VEXLOAD_TRY(const auto chosen, choose(ui, plan));
  if (!chosen) return std::nullopt;
  if (chosen->note) ui.say(*chosen->note);
  return chosen->settings;
}

std::expected<RadioResult, Error> set_radio(ui::Ui& ui, const bus::usb::Sysfs& sysfs,
                                            const settings::radio::RadioPlan& plan,
                                            const bus::usb::Device& device, std::string_view label,
                                            const StepOptions& options) {
  auto decided = decide_radio(ui, plan);
  if (!decided) return std::unexpected(io_error(std::move(decided).error()));
  // Untouched, not NotApplied, because nothing was meant to be sent.
  if (!*decided) return RadioResult{std::nullopt, RadioStatus::Untouched};
  const settings::radio::RadioSettings settings = **decided;

  // Stays NotStored unless the send reports otherwise, so a port that was used without an
  // acknowledgement reads as not applied.
  control::RadioSendOutcome sent = control::RadioSendOutcome::NotStored;
  const auto send = [&](control::Port& port) -> std::expected<void, sys::Error> {
    VEXLOAD_TRY(sent, control::send_configured(port, settings, options.timings));
    return {};
  };
  const std::array<control::Value, 2> values{
      {{"settings", settings.describe()}, {"label", std::string(label)}}};
  VEXLOAD_TRY(const PortUse use, on_control_port(ui, sysfs, device, label, options, kStepPort, values, send));
  // The settings are still returned, so the caller knows what was meant; the never_appeared line
  // has already explained why they were not sent.
  if (use == PortUse::NeverAppeared) return RadioResult{settings, RadioStatus::NotApplied};
  ui.say(control::fill(step_outcome_text(sent), values));
  return RadioResult{settings, status_of(sent)};
}

}  // namespace vexload::flash
