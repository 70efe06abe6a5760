#include "app/verbose.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace vexload::app {

void VerboseLog::line(std::string_view text) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // Paths, serials and the build a board reports are in these lines: nothing
  // in them reaches a terminal raw.
  out_ << fmt::format("[{:8.3f}] {}\n", seconds, util::text::shown(text));
  out_.flush();
}

}  // namespace vexload::app
