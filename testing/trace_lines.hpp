#pragma once

// A --verbose log sink that keeps every line, for tests to compare.

#include <string>
#include <string_view>
#include <vector>

#include "sys/trace.hpp"

namespace vexload::testing {

struct TraceLines final : sys::trace::Sink {
  std::vector<std::string> seen;
  void line(std::string_view text) override { seen.emplace_back(text); }
};

}  // namespace vexload::testing
