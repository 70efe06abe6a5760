/*
 * Turns the bootloader's info text into an InfoUf2 record, then answers lookups over its key-value
 * pairs. parse splits the text on '\n', strips any trailing CR or LF and the surrounding
 * whitespace, and files each line as a pair or, for the first line that is not a pair, as the
 * title. It never fails. board_id and softdevice each scan pairs in file order and use only the
 * first key that matches ignoring ASCII case, so a later duplicate never wins.
 */
#include "image/infouf2.hpp"

#include <algorithm>

#include "util/ascii.hpp"
#include "util/text.hpp"

namespace vexload::image::infouf2 {

namespace {

constexpr std::string_view kBoardIdKey = "Board-ID";
constexpr std::string_view kSoftDeviceKey = "SoftDevice";
constexpr std::string_view kSeparator = ": ";

// Keys may hold only ASCII letters, digits, '-' and '_'. A line whose text before ": " holds a
// blank, such as "Model name: x", is not a pair.
bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_key(std::string_view key) { return !key.empty() && std::all_of(key.begin(), key.end(), is_key_char); }

}  // namespace

InfoUf2 parse(std::string_view text) {
  InfoUf2 info;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t newline = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, newline == std::string_view::npos ? std::string_view::npos : newline - pos);
    // Step past the newline. A last line with no newline moves pos to the end, which ends the
    // loop.
    pos = newline == std::string_view::npos ? text.size() : newline + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    line = util::text::trim(line);
    if (line.empty()) continue;

    // Only the first ": " splits the line, so a value may itself contain ": ". A colon with no
    // following blank, as in "a:b", does not split.
    if (const std::size_t colon = line.find(kSeparator); colon != std::string_view::npos) {
      const std::string_view key = line.substr(0, colon);
      if (is_key(key)) {
        info.pairs.emplace_back(std::string(key),
                                std::string(util::text::trim(line.substr(colon + kSeparator.size()))));
        continue;
      }
    }
    // Only the first line that is not a pair is kept; later ones are dropped.
    if (!info.title) info.title = std::string(line);
  }
  return info;
}

std::optional<std::string> InfoUf2::board_id() const {
  for (const auto& [key, value] : pairs) {
    if (util::ascii::equal_ignoring_case(key, kBoardIdKey)) return value;
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, softdevice::Version>> InfoUf2::softdevice() const {
  const auto line = std::find_if(pairs.begin(), pairs.end(), [](const auto& pair) {
    return util::ascii::equal_ignoring_case(pair.first, kSoftDeviceKey);
  });
  if (line == pairs.end()) return std::nullopt;
  const std::string_view value = line->second;
  const std::size_t space = value.rfind(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto version = softdevice::Version::parse(util::text::trim(value.substr(space + 1)));
  if (!version) return std::nullopt;
  return std::pair{std::string(util::text::trim(value.substr(0, space))), *version};
}

}  // namespace vexload::image::infouf2
