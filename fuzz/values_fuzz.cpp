// The value grammars of the command line, the first byte choosing one: each
// value that parses, written out again in its own syntax, parses back to the
// same value. (The command line as a whole is cli_fuzz.cpp.)

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "app/cli.hpp"
#include "bundle/catalogue.hpp"
#include "check.hpp"
#include "image/softdevice.hpp"
#include "quillomer_core/node_name.hpp"
#include "quillomer_core/utf8.hpp"
#include "settings/media.hpp"
#include "settings/mgmt.hpp"
#include "settings/name.hpp"
#include "settings/position.hpp"
#include "settings/radio.hpp"
#include "settings/storm.hpp"
#include "settings/telemetry.hpp"
#include "util/text.hpp"

namespace {

using namespace vexload;
namespace utf8 = quillomer_core::utf8;

// "-12.345678" from -12345678 with 6 places.
std::string fixed_point(std::int64_t value, std::int64_t unit, int places) {
  // The sign is written apart from the digits because the quotient of a value between -1 and 0 is
  // zero and would lose it: -500000 with unit 1'000'000 gives magnitude 500000, quotient 0 and
  // remainder 500000, so "-0.500000". The remainder is zero-padded to `places`, so 5 with 6 places
  // becomes "000005".
  const std::int64_t magnitude = value < 0 ? -value : value;
  return fmt::format("{}{}.{:0{}}", value < 0 ? "-" : "", magnitude / unit, magnitude % unit, places);
}

// Each byte becomes two uppercase hex digits, with `between` before every byte but the first:
// {0x0A, 0xFF} with ":" gives "0A:FF", and with the default empty separator "0AFF".
std::string hex_of(std::span<const std::uint8_t> bytes, std::string_view between = "") {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    out += fmt::format("{}{:02X}", i == 0 ? "" : between, bytes[i]);
  return out;
}

// A parsed position must stay within the latitude and longitude limits and survive being written
// back, first with signs and six decimals (the altitude with two), then with hemisphere letters. A
// rejected one must still explain itself.
void position_value(std::string_view text) {
  const auto parsed = settings::position::parse_position(text);
  if (!parsed) {
    FUZZ_CHECK(!parsed.error().message().empty());
    return;
  }
  FUZZ_CHECK(std::abs(std::int64_t{parsed->latitude}) <= settings::position::kMaxLatitude);
  FUZZ_CHECK(std::abs(std::int64_t{parsed->longitude}) <= settings::position::kMaxLongitude);
  // Latitude and longitude are held as millionths of a degree and the altitude as hundredths, so
  // 12.5 degrees is 12500000 and is written "12.500000".
  std::string again =
      fixed_point(parsed->latitude, 1'000'000, 6) + "," + fixed_point(parsed->longitude, 1'000'000, 6);
  if (parsed->altitude) again += "," + fixed_point(*parsed->altitude, 100, 2);
  const auto reparsed = settings::position::parse_position(again);
  FUZZ_CHECK(reparsed.has_value() && *reparsed == *parsed);
  // The same with hemisphere letters instead of signs.
  const auto lettered = [](std::int32_t value, char plus, char minus) {
    // The magnitude is followed by the letter, and zero takes the positive letter: -33500000 with
    // 'N' and 'S' gives "33.500000S".
    return fixed_point(std::abs(std::int64_t{value}), 1'000'000, 6) + (value < 0 ? minus : plus);
  };
  // The lettered form carries no altitude, so only latitude and longitude are compared afterwards.
  const auto with_letters = settings::position::parse_position(lettered(parsed->latitude, 'N', 'S') + " " +
                                                               lettered(parsed->longitude, 'E', 'W'));
  FUZZ_CHECK(with_letters.has_value() && with_letters->latitude == parsed->latitude &&
             with_letters->longitude == parsed->longitude);
  (void)settings::position::describe(*parsed);
}

// A request is a read-back only when the text is blank. Otherwise it names at least one switch,
// and writing just the named switches back as "lora=on,ble=off" style items must give the same
// switches from parse_media.
void media_value(std::string_view text) {
  const auto request = settings::media::settle_request(text);
  if (!request) {
    FUZZ_CHECK(!request.error().message().empty());
    return;
  }
  if (request->is_read_back()) {
    FUZZ_CHECK(util::text::trim(text).empty());
    return;
  }
  const settings::media::Switches& named = *request->switches;
  FUZZ_CHECK(named.lora || named.ble);
  std::vector<std::string> items;
  // A switch left unnamed stays out of the text, so it must come back unnamed too: lora on with
  // ble unnamed is written "lora=on" alone.
  if (named.lora) items.push_back(*named.lora ? "lora=on" : "lora=off");
  if (named.ble) items.push_back(*named.ble ? "ble=on" : "ble=off");
  const auto again = settings::media::parse_media(util::text::join(items, ","));
  FUZZ_CHECK(again.has_value() && *again == named);
}

// The selector picks the field modulo the field count, so every byte value names some field. The
// value is applied on top of the default preset.
void radio_value(std::uint8_t selector, std::string_view text) {
  const settings::radio::Field field = settings::radio::FIELDS[selector % settings::radio::FIELDS.size()];
  settings::radio::RadioSettings settings = settings::radio::default_preset().settings;
  const settings::radio::RadioSettings before = settings;
  const auto applied = settings::radio::apply(field, settings, text);
  if (!applied) {
    // A rejected value must leave the settings exactly as they were, not half applied.
    FUZZ_CHECK(settings == before);
    FUZZ_CHECK(!applied.error().message().empty());
    return;
  }
  FUZZ_CHECK(settings.check().has_value());
  settings::radio::RadioSettings again = settings::radio::default_preset().settings;
  // value_of writes the field back as text, and applying that text to a fresh default preset must
  // reproduce the settings, so the text form loses nothing.
  FUZZ_CHECK(settings::radio::apply(field, again, settings::radio::value_of(field, settings)).has_value());
  FUZZ_CHECK(again == settings);
  (void)settings.describe();
  const auto config = settings::radio::config_of(settings);
  FUZZ_CHECK(config.frequency == settings.freq && config.bandwidth == settings.bw);
}

// The selector modulo 3 picks the grammar: 0 an address, 1 a key, anything else a profile.
void telemetry_value(std::uint8_t selector, std::string_view text) {
  switch (selector % 3) {
    case 0:
      if (const auto address = settings::telemetry::parse_address(text)) {
        // An address must read back both as bare hex digits and with a colon between bytes; a key
        // must read back with a space between bytes.
        FUZZ_CHECK(settings::telemetry::parse_address(hex_of(*address)) == *address);
        FUZZ_CHECK(settings::telemetry::parse_address(hex_of(*address, ":")) == *address);
      }
      break;
    case 1:
      if (const auto key = settings::telemetry::parse_key(text)) {
        FUZZ_CHECK(settings::telemetry::parse_key(hex_of(*key, " ")) == *key);
      }
      break;
    default:
      if (const auto profile = settings::telemetry::parse_profile(text)) {
        FUZZ_CHECK(*profile == settings::telemetry::kProfileTracker ||
                   *profile == settings::telemetry::kProfileStation);
      }
      break;
  }
}

// A single accepted identity is written as exactly kIdentityHexDigits hex digits, which must parse
// back both bare and inside angle brackets with spaces around them.
void management_value(std::string_view text) {
  const auto identity = settings::mgmt::parse_identity(text);
  if (!identity) {
    FUZZ_CHECK(!identity.error().message().empty());
  } else {
    const std::string hex = settings::mgmt::hex(*identity);
    FUZZ_CHECK(hex.size() == settings::mgmt::kIdentityHexDigits);
    const auto again = settings::mgmt::parse_identity(hex);
    FUZZ_CHECK(again.has_value() && *again == *identity);
    const auto bracketed = settings::mgmt::parse_identity(" <" + hex + "> ");
    FUZZ_CHECK(bracketed.has_value() && *bracketed == *identity);
  }
  // Several values, one per line, as repeated options give them.
  std::vector<std::string> values;
  // The text is split into words, each standing for one value. When the list is accepted, there is
  // one identity per word and no more than kMaxIdentities.
  for (const auto piece : util::text::split_words(text)) values.emplace_back(piece);
  const auto list = settings::mgmt::parse_identities(values);
  if (list) FUZZ_CHECK(list->size() == values.size() && list->size() <= settings::mgmt::kMaxIdentities);
}

void name_value(std::uint8_t selector, std::string_view text) {
  const auto parsed = settings::name::parse_name(text);
  if (parsed) {
    // An accepted name is kept byte for byte with nothing trimmed, and the core NodeName parser
    // must agree with it.
    FUZZ_CHECK(parsed->as_str() == text);
    FUZZ_CHECK(quillomer_core::NodeName::parse(parsed->as_str()) == *parsed);
  } else {
    FUZZ_CHECK(!parsed.error().message().empty());
  }
  // Here the action depends on the text alone: blank text is a read-back, a valid name is a set to
  // that name, and anything else is an error.
  const auto action = settings::name::settle_action(std::string(text), false);
  if (util::text::trim(text).empty()) {
    FUZZ_CHECK(action.has_value() && *action &&
               std::holds_alternative<settings::name::NameAction::ReadBack>((*action)->kind));
  } else if (parsed) {
    FUZZ_CHECK(action.has_value() && *action &&
               **action == settings::name::NameAction{settings::name::NameAction::Set{*parsed}});
  } else {
    FUZZ_CHECK(!action.has_value());
  }

  // The same bytes, taken as a name reported by a device, must decode to no more than kMaxBytes of
  // valid UTF-8 whenever they decode at all.
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (const auto reported = quillomer_core::NodeName::decode(bytes)) {
    FUZZ_CHECK(reported->length() <= quillomer_core::NodeName::kMaxBytes && utf8::valid(reported->as_str()));
  }

  // A name cut for Bluetooth.
  const std::size_t max = selector % 40;
  // The limit is selector % 40, so 0 to 39 bytes; a selector of 45 allows 5. The cut must be a
  // prefix of the text, no longer than the limit or the text.
  const std::string_view cut = quillomer_core::truncate_on_char_boundary(text, max);
  FUZZ_CHECK(cut.data() == text.data());
  FUZZ_CHECK(cut.size() <= std::min(max, text.size()));
  // For valid UTF-8 the cut must not split a character, and trimming it must remove nothing from
  // its end, so a cut that is not empty is never all white space.
  if (utf8::valid(text)) {
    FUZZ_CHECK(utf8::valid(cut));
    const std::string_view trimmed = utf8::trim(cut);
    FUZZ_CHECK(trimmed.empty() ? cut.empty() : trimmed.data() + trimmed.size() == cut.data() + cut.size());
  }
}

// A parsed version must print and parse back equal. A requirement must hold at least one
// comparator, keep its trimmed text, and parse back to the same comparators when each comparator
// is rewritten as its relation followed by its version.
void version_value(std::string_view text) {
  if (const auto version = image::softdevice::Version::parse(text)) {
    const auto again = image::softdevice::Version::parse(version->to_string());
    FUZZ_CHECK(again.has_value() && *again == *version);
  }
  const auto req = image::softdevice::VersionReq::parse(text);
  if (!req) {
    FUZZ_CHECK(!req.error().message().empty());
    return;
  }
  FUZZ_CHECK(!req->comparators.empty());
  FUZZ_CHECK(req->text == util::text::trim(text));
  std::vector<std::string> written;
  for (const auto& comparator : req->comparators) {
    written.push_back(
        fmt::format("{}{}", image::softdevice::to_string(comparator.relation), comparator.version));
  }
  const auto again = image::softdevice::VersionReq::parse(util::text::join(written));
  FUZZ_CHECK(again.has_value() && again->comparators == req->comparators);
  for (const auto& comparator : req->comparators) {
    // A version meets its own comparator exactly when the relation allows equality.
    const auto relation = comparator.relation;
    const bool inclusive = relation == image::softdevice::Relation::Equal ||
                           relation == image::softdevice::Relation::LessEqual ||
                           relation == image::softdevice::Relation::GreaterEqual;
    FUZZ_CHECK(comparator.matches(comparator.version) == inclusive);
  }
}

// A storm setting must have a count from 1 to 1000 and a byte size of at most 1024, and
// "count,bytes", such as "5,64", must parse back to the same setting.
void storm_value(std::string_view text) {
  const auto storm = settings::storm::parse_storm(text);
  if (!storm) {
    FUZZ_CHECK(!storm.error().empty());
    return;
  }
  FUZZ_CHECK(storm->count >= 1 && storm->count <= 1000 && storm->bytes <= 1024);
  const auto again = settings::storm::parse_storm(fmt::format("{},{}", storm->count, storm->bytes));
  FUZZ_CHECK(again.has_value() && *again == *storm);
}

void usb_id_value(std::string_view text) {
  // A USB ID that parses must print in a form that parses back to the same ID.
  if (const auto id = bundle::UsbId::parse(text)) {
    FUZZ_CHECK(bundle::UsbId::parse(id->to_string()) == *id);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte chooses the grammar and the second is the selector some grammars use; the rest
  // is the text. Fewer than two bytes leave nothing to test.
  if (size < 2) return 0;
  const std::uint8_t grammar = data[0];
  const std::uint8_t selector = data[1];
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  // Nine grammars share the 256 byte values, so remainders 0 to 3 come up 29 times each and the
  // rest 28 times. A grammar byte of 11 gives 2, the radio settings. Any remainder not named by a
  // case, which is only 8 (from bytes such as 8 or 17), goes to the USB ID.
  switch (grammar % 9) {
    case 0:
      position_value(text);
      break;
    case 1:
      media_value(text);
      break;
    case 2:
      radio_value(selector, text);
      break;
    case 3:
      telemetry_value(selector, text);
      break;
    case 4:
      management_value(text);
      break;
    case 5:
      name_value(selector, text);
      break;
    case 6:
      version_value(text);
      break;
    case 7:
      storm_value(text);
      break;
    default:
      usb_id_value(text);
      break;
  }
  return 0;
}
