#pragma once

// What a test of a command's lines compares them with: the template the line
// should have taken, filled with the values it should carry, so that the test
// says which template and which values without writing the sentence again.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "control/sentences.hpp"
#include "control/wording.hpp"

namespace vexload::testing {

// A row of a table of a command's lines: what was asked, the board's answer,
// and the template and values the line should have.
template <typename Asked, typename Answer>
struct LineCase {
  const char* what;
  Asked asked;
  Answer answer;
  std::string_view text;               // the template the line takes
  std::vector<control::Value> values;  // what fills it besides the label and explanation
};

// The refusal reasons `wording` words itself, in its order; every other
// reason takes its general refusal template.
[[nodiscard]] std::vector<std::uint8_t> own_reasons(const control::Wording& wording);

// The refusal template `wording` has for `reason` itself; a failure and an
// empty template when it has none.
[[nodiscard]] std::string_view own_refusal(const control::Wording& wording, std::uint8_t reason);

// `text` filled with `values`, then with what every line gets (the board's
// `label` and the explanation of an unanswered probe): the line a command
// says when it took `text`. A failure when a placeholder is left unfilled.
[[nodiscard]] std::string filled_line(std::string_view text, std::string_view label,
                                      std::vector<control::Value> values = {});

}  // namespace vexload::testing
