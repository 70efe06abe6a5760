#pragma once

// A board's fixed position: the value of --set-position, its wire units
// (microdegrees and centimetres) and its text form.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quillomer_core/envelope_records.hpp"

namespace vexload::settings::position {

using quillomer_core::FixedPosition;

// Shown inside the error for a wrong number of values.
inline constexpr std::string_view kUsage =
    "a position is <latitude>,<longitude>[,<altitude in metres>] in decimal degrees (comma or space separated; sign or hemisphere letter)";

// Wire limits, in microdegrees.
inline constexpr std::int64_t kMaxLatitude = 90'000'000;
inline constexpr std::int64_t kMaxLongitude = 180'000'000;

enum class Coordinate { Latitude, Longitude };

// What --set-position or --clear-position asks for.
struct PositionRequest {
  std::optional<FixedPosition> position;  // absent: clear

  [[nodiscard]] static PositionRequest set(FixedPosition p) { return {p}; }
  [[nodiscard]] static PositionRequest clear() { return {}; }
  [[nodiscard]] bool clears() const { return !position.has_value(); }
  friend bool operator==(const PositionRequest&, const PositionRequest&) = default;
};

struct Error {
  // Not two or three values.
  struct WrongCount {
    std::string text;  // trimmed
    std::size_t count = 0;
  };
  // A hemisphere letter and a sign on one coordinate.
  struct SignAndLetter {
    std::string item;
    Coordinate coordinate;
  };
  // A coordinate that is not a decimal number.
  struct NotDegrees {
    std::string item;
    Coordinate coordinate;
  };
  // A coordinate that reads as an infinity or NaN.
  struct NotFinite {
    std::string item;
    Coordinate coordinate;
  };
  // A coordinate beyond 90° or 180°.
  struct BeyondLimit {
    std::string item;
    Coordinate coordinate;
  };
  // An altitude that is not a decimal number.
  struct NotAltitude {
    std::string item;
  };
  // An altitude that reads as an infinity or NaN.
  struct AltitudeNotFinite {
    std::string item;
  };
  // An altitude whose centimetres do not fit a signed 32-bit field.
  struct AltitudeTooLarge {
    std::string item;
  };
  using Kind = std::variant<WrongCount, SignAndLetter, NotDegrees, NotFinite, BeyondLimit, NotAltitude,
                            AltitudeNotFinite, AltitudeTooLarge>;
  Kind kind;

  [[nodiscard]] std::string message() const;
};

// Parses "LAT,LON[,ALT]" (commas or blanks between the values).
[[nodiscard]] std::expected<FixedPosition, Error> parse_position(std::string_view text);

// One coordinate in decimal degrees, with a sign or a hemisphere letter in
// front or behind, as microdegrees rounded half away from zero.
[[nodiscard]] std::expected<std::int32_t, Error> parse_coordinate(std::string_view item,
                                                                  Coordinate coordinate);

// "lat=52.520000 lon=-13.400000" with " alt_m=34.00" when there is an altitude.
[[nodiscard]] std::string describe(const FixedPosition& position);

}  // namespace vexload::settings::position
