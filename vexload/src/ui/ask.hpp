#pragma once

// What the configuration questions at the console share: reading an answer
// and telling a yes.

#include <optional>
#include <string>

namespace vexload::ui {

// The console's answer, trimmed; nothing for no answer or a blank line.
[[nodiscard]] std::optional<std::string> answered(const std::optional<std::string>& answer);

// Whether the answer to a [y/N] question means yes: y, yes, j or ja in any
// case, blanks around it ignored. No answer is no.
[[nodiscard]] bool said_yes(const std::optional<std::string>& answer);

}  // namespace vexload::ui
