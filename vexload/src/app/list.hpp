#pragma once

// --list: what is attached, in the order every mode handles it.

#include <string>
#include <vector>

#include "bus/listing.hpp"

namespace vexload::app {

// The lines --list prints for `listed`, or the one line that says nothing
// known is attached.
[[nodiscard]] std::vector<std::string> list_lines(const std::vector<bus::Listed>& listed);

}  // namespace vexload::app
