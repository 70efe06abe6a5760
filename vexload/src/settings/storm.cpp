/*
 * Parses the --store-storm value into the wire record. The text is first checked as UTF-8, then
 * split into one or two items, each read as a 16-bit number, with BYTES taking the default when
 * absent. The count and size are then checked against the board's limits. Format errors begin with
 * the help text, and limit errors state the limit instead.
 */
#include "settings/storm.hpp"

#include <fmt/format.h>

#include <optional>

#include "quillomer_core/utf8.hpp"
#include "util/integers.hpp"
#include "util/text.hpp"

namespace vexload::settings::storm {

namespace {

constexpr std::string_view kStormHelp =
    "a storm is COUNT[,BYTES]: how many records, and how many body bytes each (default 304)";

// Decimal digits, with a "+" at most, that fit the 16-bit wire field.
std::optional<std::uint16_t> wire_number(std::string_view text) {
  // Parsed wide so that anything above 65535 is refused here; the cast below would otherwise turn
  // "70000" into 4464.
  const auto number = util::integers::parse<unsigned long long>(text);
  if (!number || *number > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*number);
}

}  // namespace

std::expected<StoreStormWire, std::string> parse_storm(std::string_view value) {
  if (!quillomer_core::utf8::valid(value)) return std::unexpected("invalid UTF-8 was detected");
  const auto pieces = util::text::split_items(value);
  if (pieces.empty() || pieces.size() > 2) {
    return std::unexpected(fmt::format("{}; {} has {} value(s)", kStormHelp,
                                       util::text::quoted(util::text::trim(value)), pieces.size()));
  }
  const auto count = wire_number(pieces[0]);
  if (!count)
    return std::unexpected(
        fmt::format("{}; {} is not a record count", kStormHelp, util::text::quoted(pieces[0])));
  // With COUNT alone, the default stays, so "10" gives {10, 304}.
  std::optional<std::uint16_t> bytes = kDefaultBytes;
  if (pieces.size() == 2) {
    bytes = wire_number(pieces[1]);
    if (!bytes) {
      return std::unexpected(
          fmt::format("{}; {} is not a size in bytes", kStormHelp, util::text::quoted(pieces[1])));
    }
  }
  // The range checks run only after both pieces parse, so "0,abc" reports the bad size rather than
  // the zero count.
  if (*count == 0) return std::unexpected("a storm of 0 records would append nothing");
  if (*count > kMaxCount) {
    return std::unexpected(fmt::format("{} records is more than the board accepts ({})", *count, kMaxCount));
  }
  if (*bytes > kMaxBytes) {
    return std::unexpected(fmt::format("{} B is larger than the board accepts ({})", *bytes, kMaxBytes));
  }
  return StoreStormWire{*count, *bytes};
}

}  // namespace vexload::settings::storm
