#pragma once

// The two markers that make a line of a watch file count for a report: a
// reception the board logged, and a line the watch itself wrote.

#include <string_view>

namespace vexload::watch::summarize {

inline constexpr std::string_view kMarker = "[LORA] RX ";
inline constexpr std::string_view kWatchMarker = "[WATCH]";

}  // namespace vexload::watch::summarize
