/*
 * Reads console answers: answered trims and turns a blank or absent answer into nothing, and
 * said_yes builds on it to match a few yes words in any case.
 */
#include "ui/ask.hpp"

#include <string_view>

#include "util/ascii.hpp"
#include "util/text.hpp"

namespace vexload::ui {

std::optional<std::string> answered(const std::optional<std::string>& answer) {
  if (!answer) return std::nullopt;
  const std::string_view trimmed = util::text::trim(*answer);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool said_yes(const std::optional<std::string>& answer) {
  const auto typed = answered(answer);
  if (!typed) return false;
  const std::string word = util::ascii::lower(*typed);
  // Compared after lowering: "  YES " becomes "yes" and counts; "yep" does not.
  return word == "y" || word == "yes" || word == "j" || word == "ja";
}

}  // namespace vexload::ui
