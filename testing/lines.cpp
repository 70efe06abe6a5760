/*
 * Helpers that pull refusal templates out of a control::Wording and fill a template the way a
 * command's line is filled; they report gtest failures instead of throwing.
 */
#include "testing/lines.hpp"

#include <gtest/gtest.h>

namespace vexload::testing {

std::vector<std::uint8_t> own_reasons(const control::Wording& wording) {
  std::vector<std::uint8_t> reasons;
  for (const control::Refusal& own : wording.refusals) reasons.push_back(own.reason);
  return reasons;
}

std::string_view own_refusal(const control::Wording& wording, std::uint8_t reason) {
  for (const control::Refusal& own : wording.refusals) {
    if (own.reason == reason) return own.text;
  }
  // ADD_FAILURE marks the test failed but lets it go on, so the caller still gets a value to
  // compare: the empty template.
  ADD_FAILURE() << "no refusal template of its own for reason " << static_cast<int>(reason);
  return {};
}

std::string filled_line(std::string_view text, std::string_view label, std::vector<control::Value> values) {
  // Every line takes the board's label and the no-envelope explanation, so they are added here and
  // callers list only the rest.
  values.emplace_back("label", std::string(label));
  values.emplace_back("explanation", std::string(control::kNoEnvelopeExplanation));
  std::string line = control::fill(text, values);
  EXPECT_EQ(line.find('{'), std::string::npos) << "a placeholder is left unfilled: " << line;
  EXPECT_FALSE(line.empty()) << "no template";
  return line;
}

}  // namespace vexload::testing
