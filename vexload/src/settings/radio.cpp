/*
 * Validates and assembles LoRa radio settings from command-line options, console input or named
 * presets, and maps them to the wire RadioConfig. The private check_* helpers hold each field's
 * range rule and are shared by RadioSettings::check, apply and settle_plan, so a value is judged
 * the same way on every path. settle_plan picks Leave, a preset, Ask or custom settings built on
 * default_preset; config_of and describe both derive the preamble and lt_alock with the same rnode
 * functions.
 */
#include "settings/radio.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quillomer_core/rnode.hpp"
#include "util/integers.hpp"
#include "util/overloaded.hpp"
#include "util/text.hpp"

namespace vexload::settings::radio {

namespace {

// A bandwidth must equal one entry of BANDWIDTHS exactly; there is no range or rounding.
bool known_bandwidth(std::uint32_t bw) { return std::ranges::find(BANDWIDTHS, bw) != BANDWIDTHS.end(); }

std::expected<void, Invalid> check_freq(std::uint32_t freq) {
  // Both bounds are inclusive, as in each range check below.
  if (freq < kMinFreq || freq > kMaxFreq) return std::unexpected(Invalid{Invalid::Frequency{freq}});
  return {};
}

std::expected<void, Invalid> check_bw(std::uint32_t bw) {
  if (!known_bandwidth(bw)) return std::unexpected(Invalid{Invalid::Bandwidth{bw}});
  return {};
}

std::expected<void, Invalid> check_sf(std::uint8_t sf) {
  if (sf < kMinSf || sf > kMaxSf) return std::unexpected(Invalid{Invalid::SpreadingFactor{sf}});
  return {};
}

std::expected<void, Invalid> check_cr(std::uint8_t cr) {
  if (cr < kMinCr || cr > kMaxCr) return std::unexpected(Invalid{Invalid::CodingRate{cr}});
  return {};
}

Invalid not_a_number(Field field, std::string_view text) {
  return Invalid{Invalid::NotANumber{field, std::string(text)}};
}

}  // namespace

std::string_view label(Field field) {
  switch (field) {
    case Field::Frequency:
      return "frequency (Hz)";
    case Field::Bandwidth:
      return "bandwidth (Hz)";
    case Field::SpreadingFactor:
      return "spreadingfactor";
    case Field::CodingRate:
      return "codingrate";
    case Field::TxPower:
      return "txpower (dBm)";
  }
  // Reached only for a value outside the enum, which then labels as empty text.
  return "";
}

std::string Invalid::message() const {
  return std::visit(
      util::Overloaded{
          [](const Frequency& k) {
            return fmt::format("{} Hz is outside {}-{} MHz, which is what the SX1262 tunes", k.value,
                               kMinFreqMhz, kMaxFreqMhz);
          },
          [](const Bandwidth& k) {
            return fmt::format("{} Hz is not a bandwidth the SX1262 has a setting for. It takes: {}", k.value,
                               fmt::join(BANDWIDTHS, ", "));
          },
          [](const SpreadingFactor& k) {
            return fmt::format("SF{} is outside SF{}-SF{}", unsigned{k.value}, unsigned{kMinSf},
                               unsigned{kMaxSf});
          },
          [](const CodingRate& k) {
            return fmt::format("4/{} is not a coding rate; the denominator runs {}-{}", unsigned{k.value},
                               unsigned{kMinCr}, unsigned{kMaxCr});
          },
          [](const TxPower& k) {
            return fmt::format("{} dBm is outside {} to {} dBm, which is what the PA delivers", k.value,
                               kMinTxPower, kMaxTxPower);
          },
          [](const NotANumber& k) {
            return fmt::format("{} is not a number for {}", util::text::quoted(k.text), label(k.field));
          },
      },
      kind);
}

std::expected<void, Invalid> RadioSettings::check() const {
  // Fields are checked in the order freq, bw, sf, cr, txpower and the first failure is returned.
  if (auto r = check_freq(freq); !r) return r;
  if (auto r = check_bw(bw); !r) return r;
  if (auto r = check_sf(sf); !r) return r;
  if (auto r = check_cr(cr); !r) return r;
  // check_tx_power yields a value rather than void, so its error is rewrapped instead of returned
  // as is.
  if (auto r = check_tx_power(txpower); !r) return std::unexpected(std::move(r).error());
  return {};
}

std::string RadioSettings::describe() const {
  // Neither preamble nor lt_alock is stored in RadioSettings; both are derived here as config_of
  // derives them, so the description matches what is sent.
  const std::uint16_t preamble = quillomer_core::rnode::derive_preamble_symbols(sf, cr, bw);
  const std::uint16_t lt_alock = quillomer_core::rnode::firmware_default_lt_alock(freq);
  return fmt::format("freq={} bw={} sf={} cr=4/{} txpower={}dBm preamble={} lt_alock={}", freq, bw,
                     unsigned{sf}, unsigned{cr}, int{txpower}, preamble, lt_alock);
}

std::expected<std::int8_t, Invalid> check_tx_power(std::int32_t value) {
  if (value < kMinTxPower || value > kMaxTxPower) return std::unexpected(Invalid{Invalid::TxPower{value}});
  // The narrowing cast happens only after the value is known to lie within
  // kMinTxPower..kMaxTxPower.
  return static_cast<std::int8_t>(value);
}

std::expected<void, Invalid> apply(Field field, RadioSettings& settings, std::string_view input) {
  // The input is trimmed, and the trimmed text is what a NotANumber error quotes.
  const std::string_view trimmed = util::text::trim(input);
  switch (field) {
    case Field::Frequency: {
      const auto value = util::integers::parse<std::uint32_t>(trimmed);
      if (!value) return std::unexpected(not_a_number(field, trimmed));
      if (auto r = check_freq(*value); !r) return r;
      // settings is written only after the value parses and passes its check, so a failed apply
      // leaves it untouched.
      settings.freq = *value;
      return {};
    }
    case Field::Bandwidth: {
      const auto value = util::integers::parse<std::uint32_t>(trimmed);
      if (!value) return std::unexpected(not_a_number(field, trimmed));
      if (auto r = check_bw(*value); !r) return r;
      settings.bw = *value;
      return {};
    }
    case Field::SpreadingFactor: {
      const auto value = util::integers::parse<std::uint8_t>(trimmed);
      if (!value) return std::unexpected(not_a_number(field, trimmed));
      if (auto r = check_sf(*value); !r) return r;
      settings.sf = *value;
      return {};
    }
    case Field::CodingRate: {
      const auto value = util::integers::parse<std::uint8_t>(trimmed);
      if (!value) return std::unexpected(not_a_number(field, trimmed));
      if (auto r = check_cr(*value); !r) return r;
      settings.cr = *value;
      return {};
    }
    case Field::TxPower: {
      // Parsed wider than the int8 field so that the range check, not the parse, decides which
      // values are refused.
      const auto value = util::integers::parse<std::int32_t>(trimmed);
      if (!value) return std::unexpected(not_a_number(field, trimmed));
      auto narrowed = check_tx_power(*value);
      if (!narrowed) return std::unexpected(std::move(narrowed).error());
      settings.txpower = *narrowed;
      return {};
    }
  }
  // Only reached for a value outside the enum; it is then reported as not a number.
  return std::unexpected(not_a_number(field, trimmed));
}

std::string value_of(Field field, const RadioSettings& settings) {
  switch (field) {
    case Field::Frequency:
      return fmt::format("{}", settings.freq);
    case Field::Bandwidth:
      return fmt::format("{}", settings.bw);
    case Field::SpreadingFactor:
      // sf, cr and txpower are widened so they print as numbers, in the same decimal form apply
      // parses back.
      return fmt::format("{}", unsigned{settings.sf});
    case Field::CodingRate:
      return fmt::format("{}", unsigned{settings.cr});
    case Field::TxPower:
      return fmt::format("{}", int{settings.txpower});
  }
  return "";
}

std::string PresetError::message() const {
  return std::visit(util::Overloaded{
                        [](const Unknown& k) {
                          std::vector<std::string> names;
                          // Only selectable presets are offered, so unavailable ones are never
                          // suggested.
                          for (const auto& row : selectable()) names.emplace_back(row.name);
                          return fmt::format("{} is not a preset; the presets are: {}",
                                             util::text::quoted(k.name), util::text::join(names));
                        },
                        [](const Unavailable& k) { return std::string(k.reason); },
                    },
                    kind);
}

std::expected<PresetDef, PresetError> preset(std::string_view name) {
  for (const auto& row : PRESETS) {
    // Names match exactly, case included; the first matching row decides, and an unavailable row
    // returns its own reason instead of falling through to Unknown.
    if (row.name != name) continue;
    if (row.unavailable) return std::unexpected(PresetError{PresetError::Unavailable{*row.unavailable}});
    return row;
  }
  return std::unexpected(PresetError{PresetError::Unknown{std::string(name)}});
}

std::vector<PresetDef> selectable() {
  std::vector<PresetDef> rows;
  for (const auto& row : PRESETS) {
    // Rows keep their order in PRESETS.
    if (!row.unavailable) rows.push_back(row);
  }
  return rows;
}

std::string PlanError::message() const {
  return std::visit(
      util::Overloaded{
          [](const PresetWithValues&) {
            return std::string(
                "--radio-preset and the --radio-freq/-bw/-sf/-cr/-txpower flags are two ways to state one configuration; pick one");
          },
          [](const Preset& k) { return k.cause.message(); },
          [](const Value& k) { return k.cause.message(); },
      },
      kind);
}

std::expected<RadioPlan, PlanError> settle_plan(const RadioOptions& options) {
  // no_radio is decided first, so it wins even over a preset given together with values.
  if (options.no_radio) return RadioPlan{RadioPlan::Leave{}};
  const bool any_value = options.freq || options.bw || options.sf || options.cr || options.txpower;
  if (options.preset) {
    // A preset with any value flag is refused before the preset name is looked up, so an unknown
    // name is not reported in that case.
    if (any_value) return std::unexpected(PlanError{PlanError::PresetWithValues{}});
    auto row = preset(*options.preset);
    if (!row) return std::unexpected(PlanError{PlanError::Preset{std::move(row).error()}});
    return RadioPlan{RadioPlan::Preset{*row}};
  }
  if (!any_value) return RadioPlan{RadioPlan::Ask{}};

  // Unset fields come from the default preset: with only --radio-freq given, bw, sf, cr and
  // txpower are the default preset's.
  RadioSettings settings = default_preset().settings;
  if (options.freq) settings.freq = *options.freq;
  if (options.bw) settings.bw = *options.bw;
  if (options.sf) settings.sf = *options.sf;
  if (options.cr) settings.cr = *options.cr;
  if (options.txpower) {
    // txpower arrives wider than the int8 field and is narrowed through its range check before it
    // can be stored; the other fields are only checked together below.
    auto narrowed = check_tx_power(*options.txpower);
    if (!narrowed) return std::unexpected(PlanError{PlanError::Value{std::move(narrowed).error()}});
    settings.txpower = *narrowed;
  }
  // The whole settings are checked after overriding, so the values the default preset supplies are
  // checked along with the given ones.
  if (auto checked = settings.check(); !checked) {
    return std::unexpected(PlanError{PlanError::Value{std::move(checked).error()}});
  }
  return RadioPlan{RadioPlan::Custom{settings}};
}

quillomer_core::RadioConfig config_of(const RadioSettings& settings) {
  quillomer_core::RadioConfig config;
  config.frequency = settings.freq;
  config.bandwidth = settings.bw;
  config.sf = settings.sf;
  config.cr = settings.cr;
  config.txpower = settings.txpower;
  // Preamble and lt_alock are derived, not taken from options; st_alock and trailer are always 0
  // and the three flags are fixed.
  config.preamble = quillomer_core::rnode::derive_preamble_symbols(settings.sf, settings.cr, settings.bw);
  config.st_alock = 0;
  config.lt_alock = quillomer_core::rnode::firmware_default_lt_alock(settings.freq);
  config.trailer = 0;
  config.flag_a = true;
  config.flag_b = false;
  config.locks_reported = true;
  return config;
}

}  // namespace vexload::settings::radio
