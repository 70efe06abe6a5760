/*
 * Handles the --set-media value. settle_request trims the text: blank means read back, anything
 * else goes through parse_media, which yields per-carrier switches or the first error it meets.
 * profile_to_send fills each carrier the switches leave out from the board's configured state.
 * describe and reboot_note render profiles and running/configured mismatches as text, and
 * Error::message words each parse failure.
 */
#include "settings/media.hpp"

#include <fmt/format.h>

#include "quillomer_core/utf8.hpp"
#include "util/ascii.hpp"
#include "util/overloaded.hpp"
#include "util/text.hpp"

namespace vexload::settings::media {

namespace utf8 = quillomer_core::utf8;

namespace {

// Matching is exact: the caller lower-cases the word first, and surrounding blanks are not removed
// here.
std::optional<bool> switch_value(std::string_view lowered) {
  for (const std::string_view on : {"on", "yes", "true", "1"}) {
    if (lowered == on) return true;
  }
  for (const std::string_view off : {"off", "no", "false", "0"}) {
    if (lowered == off) return false;
  }
  return std::nullopt;
}

std::string_view on_off(bool on) { return on ? "on" : "off"; }

}  // namespace

// Every kind quotes the offending text. NoCarrier, NotKeyValue and UnknownCarrier also append
// kUsage, so the user sees the accepted form.
std::string Error::message() const {
  return std::visit(
      util::Overloaded{
          [](const NoCarrier& e) {
            return fmt::format("{}; {} names no carrier", kUsage, util::text::quoted(e.text));
          },
          [](const NotKeyValue& e) {
            return fmt::format("{} is not a key=value pair; {}", util::text::quoted(e.item), kUsage);
          },
          [](const NotOnOff& e) {
            return fmt::format("{} in {} is not on or off (also accepted: true/false, yes/no, 1/0)",
                               util::text::quoted(e.value), util::text::quoted(e.item));
          },
          [](const UnknownCarrier& e) {
            return fmt::format("{} is not a carrier this firmware has; {}", util::text::quoted(e.key),
                               kUsage);
          },
          [](const GivenTwice& e) {
            return fmt::format("{} is given twice in {}", util::text::quoted(e.key),
                               util::text::quoted(e.text));
          },
      },
      kind);
}

// Items are split at their first '=': "lora=on=x" has the value "on=x" and fails as NotOnOff. Keys
// and values are lower-cased, so "LoRa=ON" is accepted. The value is checked before the key, and
// the first failing item ends the parse.
std::expected<Switches, Error> parse_media(std::string_view text) {
  const std::string trimmed(util::text::trim(text));
  const auto items = util::text::split_items(text);
  if (items.empty()) return std::unexpected(Error{Error::NoCarrier{trimmed}});

  Switches named;
  for (const std::string_view item : items) {
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) return std::unexpected(Error{Error::NotKeyValue{std::string(item)}});
    const std::string value = util::ascii::lower(item.substr(eq + 1));
    const std::optional<bool> on = switch_value(value);
    if (!on) return std::unexpected(Error{Error::NotOnOff{value, std::string(item)}});
    std::string key = util::ascii::lower(item.substr(0, eq));
    // The slot points at the Switches field for the named carrier; an empty key such as "=on"
    // reaches UnknownCarrier.
    std::optional<bool>* slot = nullptr;
    if (key == "lora") {
      slot = &named.lora;
    } else if (key == "ble") {
      slot = &named.ble;
    } else {
      return std::unexpected(Error{Error::UnknownCarrier{std::move(key)}});
    }
    // A second item for the same carrier fails even if it repeats the same value.
    if (slot->has_value()) return std::unexpected(Error{Error::GivenTwice{std::move(key), trimmed}});
    *slot = on;
  }
  return named;
}

// For example, "lora=off" gives a set request with lora false and ble absent, while "  " gives
// read_back.
std::expected<MediaRequest, Error> settle_request(std::string_view text) {
  const std::string_view trimmed = util::text::trim(text);
  if (trimmed.empty()) return MediaRequest::read_back();
  auto named = parse_media(trimmed);
  if (!named) return std::unexpected(std::move(named).error());
  return MediaRequest::set(*named);
}

// With named lora=off on a board configured lora=on ble=on, the profile sent is lora=off ble=on.
MediaProfile profile_to_send(const Switches& named, const MediaState& board) {
  return MediaProfile{.lora = named.lora.value_or(board.configured_lora),
                      .ble = named.ble.value_or(board.configured_ble)};
}

MediaProfile running(const MediaState& state) {
  return MediaProfile{.lora = state.running_lora, .ble = state.running_ble};
}

MediaProfile configured(const MediaState& state) {
  return MediaProfile{.lora = state.configured_lora, .ble = state.configured_ble};
}

std::string describe(const MediaProfile& profile) {
  return fmt::format("lora={} ble={}", on_off(profile.lora), on_off(profile.ble));
}

// The first note covers a carrier configured on but not running: for example configured lora on
// and running lora off gives " lora is configured on but not running…". The second note covers the
// remaining mismatch, a carrier running while configured off.
std::string reboot_note(const MediaState& state) {
  if (running(state) == configured(state)) return "";
  const bool lora_down = state.configured_lora && !state.running_lora;
  const bool ble_down = state.configured_ble && !state.running_ble;
  if (lora_down || ble_down) {
    const std::string_view carriers = lora_down ? (ble_down ? "lora and ble" : "lora") : "ble";
    return fmt::format(
        " {} is configured on but not running: that carrier's driver was never started this boot, so it cannot be started now. Reset the board and check its [MEDIA] line.",
        carriers);
  }
  return fmt::format(
      " The board reports it is running {} while configured for {}, which its own rules should not allow; treat this board as unconfigured and re-read it.",
      describe(running(state)), describe(configured(state)));
}

}  // namespace vexload::settings::media
