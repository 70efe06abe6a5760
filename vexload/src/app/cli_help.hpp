#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexload::app::cli {

// The help texts of one option: `brief` for -h, `full` (when it has one) for --help.
struct HelpText {
  std::string_view option;
  std::string_view brief;
  std::optional<std::string_view> full;
};

[[nodiscard]] std::span<const HelpText> help_texts();
[[nodiscard]] const HelpText& help_for(std::string_view option);

inline constexpr std::string_view kUsage = "Usage: vexload [OPTIONS]";

// One option as --help shows it.
struct HelpOption {
  std::string_view name;        // "--set-name"
  std::string_view short_name;  // "-q", or empty
  std::string_view value_name;  // empty for a flag
  bool optional_value = false;  // shown as [NAME] rather than <NAME>
};

// "<NAME>", or "[NAME]" for a value that may be left out; empty for a flag.
[[nodiscard]] std::string value_display(const HelpOption& option);

// The text of -h (`full` false: one line per option) or --help (`full`: each
// option's whole text, indented under it), wrapped to 100 columns.
[[nodiscard]] std::string render_help(std::span<const HelpOption> options, bool full);

inline constexpr std::string_view kAbout = "Flash an Orvel board from the bundle beside this binary";
[[nodiscard]] std::string_view long_about();

}  // namespace vexload::app::cli
