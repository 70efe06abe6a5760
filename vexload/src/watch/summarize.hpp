#pragma once

// The report --summarize prints for a watch file: LoRa receptions by packet
// class and hour, reconnect gaps, and the last line seen of each class.

#include <optional>
#include <string>
#include <string_view>

namespace vexload::summarize {

// Reticulum packet classes, in report order.
enum class Class { Announce, Data, PathRequest, LinkRequest, Proof };

// The whole report for the text of a watch file. Never fails; it always ends
// with a line feed.
[[nodiscard]] std::string report(std::string_view text);

// The destination hash of "rnstransport.path.request" as 32 lower-case hex
// digits: where path requests are sent.
[[nodiscard]] std::string path_request_destination();

// Whether `text` names a path request: by one of the firmware's words, or by a
// dst= word holding at least the first 8 hex digits of `expected`.
[[nodiscard]] bool names_path_request(std::string_view text, std::string_view expected);

// The class of a reception, from `rest` (the text after "[LORA] RX "): by the
// header flags when the line carries them, else by the firmware's words.
[[nodiscard]] std::optional<Class> classify(std::string_view rest, std::string_view expected);

}  // namespace vexload::summarize
