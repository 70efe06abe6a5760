/*
 * Builds the shell completion table from the parser's option specs. Each spec is copied in order
 * into a CompletedOption, with a one-line summary and a value kind derived from whether the option
 * takes a value and whether that value is a path. A few options are then overridden by name, with
 * words from the catalogue, the radio settings and fixed lists. Each fixed list first goes through
 * its settings parser, so only words the tool accepts are offered. A word the parser refuses, or
 * an override naming an option the parser no longer declares, turns the whole result into an error
 * message.
 */
#include "offered.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "app/cli.hpp"
#include "app/cli_help.hpp"
#include "settings/media.hpp"
#include "settings/radio.hpp"
#include "settings/telemetry.hpp"

namespace vexload::packaging {

namespace {

// The first sentence of a help text, without its full stop.
std::string first_sentence(std::string_view text) {
  // npos when there is no ". ", and substr(0, npos) then keeps the whole text. "Flash a board.
  // Needs root." gives "Flash a board"; "List boards." has no ". ", keeps its text, and loses its
  // final stop on the next line.
  const auto stop = text.find(". ");
  text = text.substr(0, stop);
  if (text.ends_with('.')) text.remove_suffix(1);
  return std::string(text);
}

std::string summary_of(const app::cli::OptionSpec& spec) {
  // These two get fixed summaries and are not looked up through help_for.
  if (spec.name == "--help") return "Print help";
  if (spec.name == "--version") return "Print version";
  return first_sentence(app::cli::help_for(spec.name).brief);
}

Values values_of(const app::cli::OptionSpec& spec) {
  // An empty value name marks a flag. A path value named "FILE" completes files, any other path
  // value completes directories, and a non-path value is free text unless overridden below.
  if (spec.value_name.empty()) return Values::None;
  if (!spec.path) return Values::Free;
  return spec.value_name == "FILE" ? Values::Files : Values::Directories;
}

// Each word, or the first one `accepts` refuses.
template <class Accepts>
std::expected<std::vector<std::string>, std::string> accepted(std::string_view option,
                                                              std::vector<std::string> words,
                                                              Accepts accepts) {
  // Stops at the first refused word and names it in the error. When every word passes, the list is
  // returned as given.
  for (const auto& word : words) {
    if (!accepts(word)) {
      return std::unexpected(fmt::format("{}: its parser refuses \"{}\"", option, word));
    }
  }
  return words;
}

}  // namespace

std::expected<std::vector<CompletedOption>, std::string> completed_options(
    const bundle::Catalogue& catalogue) {
  std::vector<CompletedOption> options;
  for (const auto& spec : app::cli::option_specs()) {
    // Keeps option_specs' order. Words start empty, and the value kind may be replaced by `set`.
    options.push_back({.name = std::string(spec.name),
                       .short_name = std::string(spec.short_name),
                       .value_name = std::string(spec.value_name),
                       .optional_value = spec.optional_value,
                       .repeatable = spec.repeatable,
                       .hidden = spec.hidden,
                       .summary = summary_of(spec),
                       .values = values_of(spec),
                       .words = {}});
  }
  const auto set = [&](std::string_view name, Values values,
                       std::vector<std::string> words) -> std::expected<void, std::string> {
    // Finds the first option with that exact long name by projecting onto CompletedOption::name.
    auto it = std::ranges::find(options, name, &CompletedOption::name);
    // If an override's option is renamed or dropped in the parser, generation fails instead of
    // silently skipping the override.
    if (it == options.end()) return std::unexpected(fmt::format("{} is not an option any more", name));
    it->values = values;
    it->words = std::move(words);
    return {};
  };

  // --board names a board to flash: a control-only board is never one.
  if (auto done = set("--board", Values::Words, catalogue.flashable_names()); !done) {
    return std::unexpected(done.error());
  }

  std::vector<std::string> presets;
  // The preset names come straight from the radio settings' selectable list and are not passed
  // through a parser check.
  for (const auto& preset : settings::radio::selectable()) presets.emplace_back(preset.name);
  if (auto done = set("--radio-preset", Values::Words, presets); !done) return std::unexpected(done.error());

  auto profiles = accepted("--telemetry-profile", {"tracker", "station"}, [](const std::string& word) {
    return settings::telemetry::parse_profile(word).has_value();
  });
  if (!profiles) return std::unexpected(profiles.error());
  if (auto done = set("--telemetry-profile", Values::Words, *profiles); !done) {
    return std::unexpected(done.error());
  }

  auto media =
      accepted("--set-media", {"lora=on", "lora=off", "ble=on", "ble=off"},
               [](const std::string& word) { return settings::media::parse_media(word).has_value(); });
  if (!media) return std::unexpected(media.error());
  // Items lets the shell complete each element of a comma-separated list, such as
  // "lora=on,ble=off".
  if (auto done = set("--set-media", Values::Items, *media); !done) return std::unexpected(done.error());

  // Both keep an empty word list: the script reads their values from the attached devices when
  // completing.
  if (auto done = set("--watch", Values::Serials, {}); !done) return std::unexpected(done.error());
  if (auto done = set("--only", Values::Boards, {}); !done) return std::unexpected(done.error());
  return options;
}

}  // namespace vexload::packaging
