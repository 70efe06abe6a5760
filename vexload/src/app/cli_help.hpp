#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace vexload::cli {

// The help texts of one option: `brief` for -h, `full` (when it has one) for --help.
struct HelpText {
  std::string_view option;
  std::string_view brief;
  std::optional<std::string_view> full;
};

[[nodiscard]] std::span<const HelpText> help_texts();
[[nodiscard]] const HelpText& help_for(std::string_view option);

inline constexpr std::string_view kAbout = "Flash an Orvel board from the bundle beside this binary";
[[nodiscard]] std::string_view long_about();

}  // namespace vexload::cli
