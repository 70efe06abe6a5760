/*
 * Parses --set-position text into microdegrees and centimetres and formats a FixedPosition back.
 * parse_position splits the text into items and hands them to parse_coordinate and parse_altitude,
 * which both go through read_decimal, keeping the number as digits and an exponent, and
 * scaled_magnitude, which rounds it to the wire unit without floating point. Each failure becomes
 * one alternative of Error, worded by message() with the same coordinate helpers the parser uses.
 */
#include "settings/position.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <system_error>

#include "util/ascii.hpp"
#include "util/overloaded.hpp"
#include "util/text.hpp"
#include "util/try.hpp"

namespace vexload::settings::position {

namespace {

std::string_view name_of(Coordinate c) { return c == Coordinate::Latitude ? "latitude" : "longitude"; }
char positive_letter(Coordinate c) { return c == Coordinate::Latitude ? 'N' : 'E'; }
char negative_letter(Coordinate c) { return c == Coordinate::Latitude ? 'S' : 'W'; }
std::int64_t limit_of(Coordinate c) { return c == Coordinate::Latitude ? kMaxLatitude : kMaxLongitude; }

// A decimal number exactly as written, so that rounding to microdegrees or
// centimetres never suffers from binary floating point: the value is
// digits × 10^exponent.
struct Decimal {
  // Invalid is the default, so every early return in read_decimal reports a malformed text.
  enum class Kind { Finite, NotFinite, Invalid };
  Kind kind = Kind::Invalid;
  bool negative = false;
  // Only the decimal digits, leading zeros included, with the point removed.
  std::string digits;
  std::int64_t exponent = 0;
};

// Far beyond any field we fill; magnitudes saturate here.
constexpr std::uint64_t kSaturated = 1'000'000'000'000'000'000ULL;
// Exponents beyond this are all the same to us, and keep the sums in range.
constexpr std::int64_t kExponentCap = 1'000'000'000;

// |value| × 10^scale, rounded half away from zero, saturating at kSaturated.
std::uint64_t scaled_magnitude(const Decimal& d, std::int64_t scale) {
  // shift is the power of ten still to apply once the target unit is taken into account; a
  // negative shift drops that many trailing digits.
  const std::int64_t shift = d.exponent + scale;
  std::string_view kept = d.digits;
  int first_dropped = 0;
  if (shift < 0) {
    const std::int64_t keep = static_cast<std::int64_t>(d.digits.size()) + shift;
    // keep < 0 means the value is under one tenth of the target unit, so it rounds to zero; keep
    // == 0 still inspects the first digit, as in 0.7 rounding to 1.
    if (keep < 0) {
      kept = {};
    } else {
      const auto k = static_cast<std::size_t>(keep);
      kept = kept.substr(0, k);
      if (k < d.digits.size()) first_dropped = d.digits[k] - '0';
    }
  }
  std::uint64_t magnitude = 0;
  for (const char c : kept) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Overflow is checked before each multiply-add, so a long digit string stops at kSaturated
    // instead of wrapping.
    if (magnitude > (kSaturated - digit) / 10) return kSaturated;
    magnitude = magnitude * 10 + digit;
  }
  // Zeros are appended only to a non-zero magnitude, so a zero with an exponent near kExponentCap
  // does not loop that many times.
  for (std::int64_t i = 0; i < shift && magnitude != 0; ++i) {
    if (magnitude > kSaturated / 10) return kSaturated;
    magnitude *= 10;
  }
  // Rounding looks at the first dropped digit only: "52.5200005" at scale 6 keeps "52520000",
  // drops 5, and gives 52 520 001.
  if (first_dropped >= 5) ++magnitude;
  return magnitude;
}

// Reads the usual floating-point text: an optional sign, digits with an
// optional decimal point, an optional exponent; or an infinity or NaN.
Decimal read_decimal(std::string_view s) {
  Decimal d;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    d.negative = s[i] == '-';
    ++i;
  }
  const std::string_view unsigned_part = s.substr(i);
  // The comparison ignores case and needs the whole remainder, so "Inf" and "-NaN" are not finite,
  // while "info" finds no digits and is invalid.
  for (const std::string_view word : {"inf", "infinity", "nan"}) {
    if (util::ascii::equal_ignoring_case(unsigned_part, word)) {
      d.kind = Decimal::Kind::NotFinite;
      return d;
    }
  }
  bool seen_point = false;
  std::int64_t fraction_digits = 0;
  for (; i < s.size(); ++i) {
    if (util::ascii::is_digit(s[i])) {
      d.digits += s[i];
      if (seen_point) ++fraction_digits;
    } else if (s[i] == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (d.digits.empty()) return d;
  std::int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      exponent_negative = s[i] == '-';
      ++i;
    }
    // An e with no digits after it, as in "1e" or "1e+", is invalid rather than read as 1.
    if (i == s.size() || !util::ascii::is_digit(s[i])) return d;
    for (; i < s.size() && util::ascii::is_digit(s[i]); ++i) {
      exponent = std::min(exponent * 10 + (s[i] - '0'), kExponentCap);
    }
    if (exponent_negative) exponent = -exponent;
  }
  if (i != s.size()) return d;
  // Digits after the point lower the exponent: "1.25e3" is 125 × 10^1.
  d.exponent = exponent - fraction_digits;
  d.kind = Decimal::Kind::Finite;

  // A value too large for a double reads as an infinity, as it would with any
  // floating-point reader; one too small for it is simply close to zero.
  const std::string normalised = fmt::format("{}e{}", d.digits, d.exponent);
  double ignored = 0;
  const auto result = std::from_chars(normalised.data(), normalised.data() + normalised.size(), ignored);
  const std::errc ec = result.ec;
  // from_chars only classifies the range here; the double it writes is unused. An underflow also
  // reports result_out_of_range, so the magnitude at scale 0 separates a value too large, which is
  // non-zero, from one below 0.5, which stays Finite.
  if (ec == std::errc::result_out_of_range && scaled_magnitude(d, 0) > 0) d.kind = Decimal::Kind::NotFinite;
  return d;
}

std::expected<std::int32_t, Error> parse_altitude(std::string_view item) {
  const Decimal d = read_decimal(item);
  if (d.kind == Decimal::Kind::Invalid) return std::unexpected(Error{Error::NotAltitude{std::string(item)}});
  if (d.kind == Decimal::Kind::NotFinite) {
    return std::unexpected(Error{Error::AltitudeNotFinite{std::string(item)}});
  }
  const std::uint64_t magnitude = scaled_magnitude(d, 2);
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  // A negative altitude may reach one more centimetre than a positive one, so -21474836.48 m maps
  // to the int32 minimum.
  if (magnitude > (d.negative ? kMax + 1 : kMax)) {
    return std::unexpected(Error{Error::AltitudeTooLarge{std::string(item)}});
  }
  const auto signed_magnitude = static_cast<std::int64_t>(magnitude);
  // The negation is done in 64 bits so that a magnitude of 2 147 483 648 is negated before
  // narrowing to int32.
  return static_cast<std::int32_t>(d.negative ? -signed_magnitude : signed_magnitude);
}

// "-12.345678" from -12 345 678 with 6 places.
std::string fixed_point(std::int64_t value, std::int64_t unit, int places) {
  const std::int64_t magnitude = value < 0 ? -value : value;
  // The sign is written separately because the integer part alone would lose it: -500 000
  // microdegrees prints as "-0.500000".
  return fmt::format("{}{}.{:0{}}", value < 0 ? "-" : "", magnitude / unit, magnitude % unit, places);
}

}  // namespace

std::string Error::message() const {
  return std::visit(
      util::Overloaded{
          [](const WrongCount& e) {
            return fmt::format("{}; {} has {} value(s)", kUsage, util::text::quoted(e.text), e.count);
          },
          [](const SignAndLetter& e) {
            return fmt::format("{}: a {} takes a sign or a hemisphere letter, not both",
                               util::text::quoted(e.item), name_of(e.coordinate));
          },
          [](const NotDegrees& e) {
            return fmt::format("{} is not a {} in decimal degrees (like 52.52, -13.4 or 13.4{})",
                               util::text::quoted(e.item), name_of(e.coordinate),
                               negative_letter(e.coordinate));
          },
          [](const NotFinite& e) {
            return fmt::format("{} is not a {}", util::text::quoted(e.item), name_of(e.coordinate));
          },
          [](const BeyondLimit& e) {
            return fmt::format("{}: a {} is at most {}°", util::text::quoted(e.item), name_of(e.coordinate),
                               limit_of(e.coordinate) / 1'000'000);
          },
          [](const NotAltitude& e) {
            return fmt::format("{} is not an altitude in metres (like 34 or -2.5)",
                               util::text::quoted(e.item));
          },
          [](const AltitudeNotFinite& e) {
            return fmt::format("{} is not an altitude in metres", util::text::quoted(e.item));
          },
          [](const AltitudeTooLarge& e) {
            return fmt::format("{} does not fit the wire's altitude field (±21 474 836 m)",
                               util::text::quoted(e.item));
          },
      },
      kind);
}

std::expected<std::int32_t, Error> parse_coordinate(std::string_view item, Coordinate coordinate) {
  const char plus = positive_letter(coordinate);
  const char minus = negative_letter(coordinate);
  const auto is_letter = [&](char c) {
    return util::ascii::upper(c) == plus || util::ascii::upper(c) == minus;
  };

  std::optional<char> letter;
  std::string_view number = item;
  if (!item.empty()) {
    // The front is tried first, then the back; lower-case letters count, so "52.5n" and "n52.5"
    // both read as north.
    if (is_letter(item.front())) {
      letter = util::ascii::upper(item.front());
      number = item.substr(1);
    } else if (is_letter(item.back())) {
      letter = util::ascii::upper(item.back());
      number = item.substr(0, item.size() - 1);
    }
  }
  // Only a sign right next to a letter is caught here; a sign elsewhere leaves text read_decimal
  // cannot finish and fails as NotDegrees.
  if (letter && !number.empty() && (number.front() == '-' || number.front() == '+')) {
    return std::unexpected(Error{Error::SignAndLetter{std::string(item), coordinate}});
  }

  const Decimal d = read_decimal(number);
  if (d.kind == Decimal::Kind::Invalid) {
    return std::unexpected(Error{Error::NotDegrees{std::string(item), coordinate}});
  }
  if (d.kind == Decimal::Kind::NotFinite) {
    return std::unexpected(Error{Error::NotFinite{std::string(item), coordinate}});
  }
  const std::uint64_t magnitude = scaled_magnitude(d, 6);
  // The limit is inclusive: 90 and -90 latitude pass, while 90.0000005 rounds to 90 000 001 and
  // fails.
  if (magnitude > static_cast<std::uint64_t>(limit_of(coordinate))) {
    return std::unexpected(Error{Error::BeyondLimit{std::string(item), coordinate}});
  }
  // The result is negative when exactly one of the sign and the southern or western letter says
  // so; a missing letter never equals minus, and "13.4W" gives -13 400 000.
  const bool negative = d.negative != (letter == minus);
  const auto signed_magnitude = static_cast<std::int32_t>(magnitude);
  return negative ? -signed_magnitude : signed_magnitude;
}

std::expected<FixedPosition, Error> parse_position(std::string_view text) {
  const auto items = util::text::split_items(text);
  if (items.size() != 2 && items.size() != 3) {
    return std::unexpected(Error{Error::WrongCount{std::string(util::text::trim(text)), items.size()}});
  }
  FixedPosition position;
  VEXLOAD_TRY(position.latitude, parse_coordinate(items[0], Coordinate::Latitude));
  VEXLOAD_TRY(position.longitude, parse_coordinate(items[1], Coordinate::Longitude));
  if (items.size() == 3) {
    VEXLOAD_TRY(position.altitude, parse_altitude(items[2]));
  }
  return position;
}

std::string describe(const FixedPosition& position) {
  std::string out = fmt::format("lat={} lon={}", fixed_point(position.latitude, 1'000'000, 6),
                                fixed_point(position.longitude, 1'000'000, 6));
  // Altitude is in centimetres: 3400 prints as "34.00" and -250 as "-2.50".
  if (position.altitude) out += fmt::format(" alt_m={}", fixed_point(*position.altitude, 100, 2));
  return out;
}

}  // namespace vexload::settings::position
