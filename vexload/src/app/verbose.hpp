#pragma once

// Where --verbose sends its log: a stream, each line behind the seconds since
// the program started, shown as outside text is.

#include <chrono>
#include <ostream>
#include <string_view>

#include "sys/trace.hpp"

namespace vexload::app {

class VerboseLog final : public sys::trace::Sink {
 public:
  explicit VerboseLog(std::ostream& out) : out_(out) {}

  // "[   1.234] " and `text`, escaped as outside text is, on a line of its own.
  void line(std::string_view text) override;

 private:
  std::ostream& out_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace vexload::app
