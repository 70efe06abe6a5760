/*
 * Applies the per-character ASCII lowering to whole strings: a lowered copy, and an equality test
 * that also needs equal lengths.
 */
#include "util/ascii.hpp"

#include <algorithm>

namespace vexload::util::ascii {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace vexload::util::ascii
