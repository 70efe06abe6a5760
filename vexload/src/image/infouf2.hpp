#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/softdevice.hpp"
#include "util/text.hpp"

namespace vexload::image::infouf2 {

// The bootloader's INFO_UF2.TXT as a record.
struct InfoUf2 {
  // Every "key: value" line in file order, duplicates kept; values trimmed.
  std::vector<std::pair<std::string, std::string>> pairs;
  // The first non-empty line that is not a key-value line.
  std::optional<util::text::Outside> title;

  // The value of the first Board-ID line (key compared ignoring ASCII case).
  [[nodiscard]] std::optional<std::string> board_id() const;

  // The SoftDevice name and version from the first SoftDevice line, whose
  // value ends in a blank and major.minor.bugfix; nothing when that line is
  // missing or does not end that way.
  [[nodiscard]] std::optional<std::pair<std::string, softdevice::Version>> softdevice() const;

  friend bool operator==(const InfoUf2&, const InfoUf2&) = default;
};

// Reads the file's text; any text gives a record.
[[nodiscard]] InfoUf2 parse(std::string_view text);

}  // namespace vexload::image::infouf2
