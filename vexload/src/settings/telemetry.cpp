/*
 * Parses the telemetry address, key and profile a person types, and turns the command-line options
 * into a TelemetryPlan. Hex values pass through tidy, which drops white space and colons. They are
 * then checked for hex digits before length, and decoded two digits per byte. Each error records
 * which value failed and the trimmed input, and message() fills in the expected sizes from
 * facts(). settle_plan checks the options in a fixed order: the --no-telemetry conflict, the
 * profile, whether an address is present, then the key.
 */
#include "settings/telemetry.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "quillomer_core/utf8.hpp"
#include "util/ascii.hpp"
#include "util/overloaded.hpp"
#include "util/text.hpp"
#include "util/try.hpp"

namespace vexload::settings::telemetry {

namespace utf8 = quillomer_core::utf8;

namespace {

// The words and sizes the hex error messages quote for one kind of value.
struct ValueFacts {
  std::string_view what;
  std::size_t hex_chars;
  std::size_t bytes;
};

// For the key, the 64-byte Key array gives 128 hex characters and 64 bytes.
constexpr ValueFacts facts(Error::Value value) {
  if (value == Error::Value::TelemetryKey)
    return {"a telemetry key", std::tuple_size_v<Key> * 2, std::tuple_size_v<Key>};
  return {"an LXMF address", std::tuple_size_v<Hash16> * 2, std::tuple_size_v<Hash16>};
}

template <std::size_t N>
std::expected<std::array<std::uint8_t, N>, Error> parse_hex(std::string_view text, Error::Value value) {
  // Digits are parsed from the tidied text, but errors quote the trimmed original, so the message
  // shows what was typed.
  const std::string digits = tidy(text);
  const std::string input(util::text::trim(text));
  // The digit test comes before the length test, so "zz" is reported as not hexadecimal rather
  // than as the wrong length.
  if (!std::ranges::all_of(digits, [](char c) { return util::ascii::hex_value(c) >= 0; })) {
    return std::unexpected(Error{Error::NotHexadecimal{value, input}});
  }
  // Length is counted after tidying, so "ab:cd" counts as 4 characters.
  if (digits.size() != 2 * N) return std::unexpected(Error{Error::WrongLength{value, input, digits.size()}});
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) {
    // High nibble first, so "a1" becomes 10 * 16 + 1 = 161.
    bytes[i] = static_cast<std::uint8_t>(util::ascii::hex_value(digits[2 * i]) * 16 +
                                         util::ascii::hex_value(digits[2 * i + 1]));
  }
  return bytes;
}

std::string lower_hex(const Hash16& bytes) {
  std::string out;
  // Each byte is always two lower-case digits, so 0x0a prints as "0a".
  for (const std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::string_view profile_name(std::uint8_t profile) {
  switch (profile) {
    case kProfileTracker:
      return "tracker";
    case kProfileStation:
      return "station";
    default:
      // Any value besides 1 and 2 prints as "unknown"; describe handles 0 before reaching here.
      return "unknown";
  }
}

}  // namespace

std::string Error::message() const {
  return std::visit(
      util::Overloaded{
          [](const NotHexadecimal& k) {
            const ValueFacts f = facts(k.value);
            return fmt::format("{} is {} hex characters ({} bytes); {} is not hexadecimal", f.what,
                               f.hex_chars, f.bytes, util::text::quoted(k.input));
          },
          [](const WrongLength& k) {
            const ValueFacts f = facts(k.value);
            return fmt::format("{} is {} hex characters ({} bytes, spaces and colons ignored); {} has {}",
                               f.what, f.hex_chars, f.bytes, util::text::quoted(k.input), k.count);
          },
          [](const UnknownProfile& k) {
            return fmt::format(
                "{} is not a telemetry profile; it is tracker (movement-driven) or station (slow stationary heartbeat)",
                util::text::quoted(k.text));
          },
          [](const OffAndOn&) {
            return std::string(
                "--no-telemetry switches telemetry off and the other --telemetry-* flags switch it on; pick one");
          },
          [](const KeyWithoutAddress&) {
            return std::string(
                "--telemetry-key is the key of a target, so it needs the --telemetry address it belongs to");
          },
      },
      kind);
}

std::string tidy(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t begin = pos;
    const long cp = utf8::next_code_point(text, pos);
    // next_code_point has already advanced pos, so skipping with continue drops every byte of that
    // code point.
    if (cp == ':') continue;
    // A negative result fails both tests, so its bytes are kept.
    if (cp >= 0 && utf8::is_white_space(static_cast<char32_t>(cp))) continue;
    // The original bytes are copied, so letters keep their case and multi-byte characters stay
    // whole.
    out.append(text.substr(begin, pos - begin));
  }
  return out;
}

std::expected<Hash16, Error> parse_address(std::string_view text) {
  return parse_hex<std::tuple_size_v<Hash16>>(text, Error::Value::LxmfAddress);
}

std::expected<Key, Error> parse_key(std::string_view text) {
  return parse_hex<std::tuple_size_v<Key>>(text, Error::Value::TelemetryKey);
}

std::expected<std::uint8_t, Error> parse_profile(std::string_view text) {
  // Case and surrounding blanks are removed before comparing, and the error keeps this lowered
  // word.
  const std::string word = util::ascii::lower(util::text::trim(text));
  if (word == "tracker") return kProfileTracker;
  if (word == "station") return kProfileStation;
  return std::unexpected(Error{Error::UnknownProfile{word}});
}

TelemetryTarget cleared() { return TelemetryTarget{std::nullopt, kProfileOff, Hash16{}}; }

bool is_cleared(const TelemetryTarget& target) { return target == cleared(); }

std::string describe(const TelemetryTarget& target) {
  // When the profile is off, the address and key are not shown.
  if (target.profile == kProfileOff) return "telemetry off — the stored target is cleared";
  return fmt::format("target={} profile={} key={}", lower_hex(target.address), profile_name(target.profile),
                     target.key ? "given" : "resolved over the air");
}

std::expected<TelemetryPlan, Error> settle_plan(const TelemetryOptions& options) {
  if (options.no_telemetry) {
    // Any other telemetry option alongside --no-telemetry is refused, not ignored.
    if (options.address || options.key || options.profile) return std::unexpected(Error{Error::OffAndOn{}});
    return TelemetryPlan{TelemetryPlan::Off{}};
  }
  // Station is the default profile. It is parsed before the address test, so a bad profile is
  // reported even when no address is given.
  std::uint8_t profile = kProfileStation;
  if (options.profile) {
    VEXLOAD_TRY(profile, parse_profile(*options.profile));
  }
  if (!options.address) {
    // A key alone has no target to belong to.
    if (options.key) return std::unexpected(Error{Error::KeyWithoutAddress{}});
    return TelemetryPlan{TelemetryPlan::Ask{profile}};
  }
  TelemetryTarget target{std::nullopt, profile, Hash16{}};
  VEXLOAD_TRY(target.address, parse_address(*options.address));
  if (options.key) {
    // Without a key the target keeps none, which describe shows as "resolved over the air".
    VEXLOAD_TRY(target.key, parse_key(*options.key));
  }
  return TelemetryPlan{TelemetryPlan::Target{target}};
}

}  // namespace vexload::settings::telemetry
