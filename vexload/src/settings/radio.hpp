#pragma once

// LoRa radio settings as the program writes them to a board: the record, the
// region presets, the limits of the SX1262 and its power amplifier, the
// parsing of one field typed at a prompt, and the plan the command line makes
// for the radio step after a flash.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quillomer_core/envelope_records.hpp"

namespace vexload::settings::radio {

// What the SX1262 tunes and what its PA delivers.
inline constexpr std::uint32_t kMinFreqMhz = 150;
inline constexpr std::uint32_t kMaxFreqMhz = 960;
inline constexpr std::uint32_t kMinFreq = kMinFreqMhz * 1'000'000;
inline constexpr std::uint32_t kMaxFreq = kMaxFreqMhz * 1'000'000;
inline constexpr std::uint8_t kMinSf = 7;
inline constexpr std::uint8_t kMaxSf = 12;
inline constexpr std::uint8_t kMinCr = 5;  // 4/5
inline constexpr std::uint8_t kMaxCr = 8;  // 4/8
inline constexpr std::int32_t kMinTxPower = -9;
inline constexpr std::int32_t kMaxTxPower = 22;

// The bandwidths the SX1262 has a setting for, in Hz.
inline constexpr std::array<std::uint32_t, 10> BANDWIDTHS = {7810,  10420, 15630,  20830,  31250,
                                                             41670, 62500, 125000, 250000, 500000};

// The editable fields, in the order the custom prompt walks them.
enum class Field { Frequency, Bandwidth, SpreadingFactor, CodingRate, TxPower };
inline constexpr std::array<Field, 5> FIELDS = {Field::Frequency, Field::Bandwidth, Field::SpreadingFactor,
                                                Field::CodingRate, Field::TxPower};

// The field's name in prompts and in the not-a-number message.
[[nodiscard]] std::string_view label(Field field);

// A setting that breaks one of the radio's limits.
struct Invalid {
  struct Frequency {
    std::uint32_t value;
  };
  struct Bandwidth {
    std::uint32_t value;
  };
  struct SpreadingFactor {
    std::uint8_t value;
  };
  struct CodingRate {
    std::uint8_t value;
  };
  struct TxPower {
    std::int32_t value;  // as given, before narrowing
  };
  struct NotANumber {
    Field field;
    std::string text;  // the input, trimmed
  };
  using Kind = std::variant<Frequency, Bandwidth, SpreadingFactor, CodingRate, TxPower, NotANumber>;
  Kind kind;

  [[nodiscard]] std::string message() const;
};

struct RadioSettings {
  std::uint32_t freq = 0;  // Hz
  std::uint32_t bw = 0;    // Hz, one of BANDWIDTHS
  std::uint8_t sf = 0;
  std::uint8_t cr = 0;      // coding-rate denominator: 5 means 4/5
  std::int8_t txpower = 0;  // dBm

  // The first limit the settings break, tested in field order.
  [[nodiscard]] std::expected<void, Invalid> check() const;
  // "freq=… bw=… sf=… cr=4/… txpower=…dBm preamble=… lt_alock=…", with the
  // preamble and airtime lock the firmware derives from these settings.
  [[nodiscard]] std::string describe() const;

  friend bool operator==(const RadioSettings&, const RadioSettings&) = default;
};

// Checks a transmit power given at the command line's width; a value that
// passes is returned narrowed to the field's width.
[[nodiscard]] std::expected<std::int8_t, Invalid> check_tx_power(std::int32_t value);

// Parses `text` (surrounding white space ignored) as `field`'s value, checks
// it and stores it in `settings`. On error `settings` is left as it was.
[[nodiscard]] std::expected<void, Invalid> apply(Field field, RadioSettings& settings, std::string_view text);

// The field's current value in decimal, as the default shown in a prompt.
[[nodiscard]] std::string value_of(Field field, const RadioSettings& settings);

// One region preset.
struct PresetDef {
  std::string_view name;                        // what --radio-preset takes
  std::string_view label;                       // what the preset menu shows
  std::optional<std::string_view> note;         // said once before the preset is sent
  std::optional<std::string_view> unavailable;  // why the preset is not offered
  RadioSettings settings;

  friend bool operator==(const PresetDef&, const PresetDef&) = default;
};

inline constexpr std::string_view kUs915Note =
    "us915 uses the common community 125 kHz setting, which does NOT meet FCC 15.247(a)(2) (>=500 kHz occupied bandwidth for non-hopping systems). You are choosing the widely-used community profile; ensure this is lawful for your deployment.";
inline constexpr std::string_view kEu433Unavailable =
    "eu433 needs 10 dBm output, which this radio driver cannot yet produce (lowest PA profile is 14 dBm); not offered.";

// Every preset, in menu order. The first row is eu868, the default the
// post-flash prompt offers and the base the --radio-* values fill in.
inline constexpr std::array<PresetDef, 4> PRESETS = {{
    {"eu868", "eu868 (ReticulumNet consensus)", std::nullopt, std::nullopt, {869'463'000, 125'000, 8, 5, 22}},
    {"us915",
     "us915 (US community — see FCC note)",
     kUs915Note,
     std::nullopt,
     {914'875'000, 125'000, 8, 5, 22}},
    {"au915", "au915", std::nullopt, std::nullopt, {925'875'000, 250'000, 9, 5, 22}},
    {"eu433", "eu433", std::nullopt, kEu433Unavailable, {433'575'000, 125'000, 8, 5, 10}},
}};
static_assert(PRESETS[0].name == "eu868" && !PRESETS[0].unavailable);

// The eu868 row.
[[nodiscard]] constexpr const PresetDef& default_preset() { return PRESETS[0]; }

// A preset name that names nothing offered.
struct PresetError {
  struct Unknown {
    std::string name;
  };
  struct Unavailable {
    std::string_view reason;
  };
  using Kind = std::variant<Unknown, Unavailable>;
  Kind kind;

  [[nodiscard]] std::string message() const;
};

// The preset called exactly `name` (case-sensitive, untrimmed).
[[nodiscard]] std::expected<PresetDef, PresetError> preset(std::string_view name);

// The presets that are offered, in table order.
[[nodiscard]] std::vector<PresetDef> selectable();

// What the flash session does with each board's radio.
struct RadioPlan {
  struct Ask {  // prompt (under --yes the prompt takes eu868)
    friend bool operator==(const Ask&, const Ask&) = default;
  };
  struct Preset {
    PresetDef preset;
    friend bool operator==(const Preset&, const Preset&) = default;
  };
  struct Custom {
    RadioSettings settings;
    friend bool operator==(const Custom&, const Custom&) = default;
  };
  struct Leave {  // send nothing
    friend bool operator==(const Leave&, const Leave&) = default;
  };
  using Kind = std::variant<Ask, Preset, Custom, Leave>;
  Kind kind;

  friend bool operator==(const RadioPlan&, const RadioPlan&) = default;
};

// The radio values of the command line, as its parser read them.
struct RadioOptions {
  bool no_radio = false;
  std::optional<std::string> preset;
  std::optional<std::uint32_t> freq;
  std::optional<std::uint32_t> bw;
  std::optional<std::uint8_t> sf;
  std::optional<std::uint8_t> cr;
  std::optional<std::int32_t> txpower;
};

// Why the command line's radio values make no plan.
struct PlanError {
  struct PresetWithValues {};  // --radio-preset together with --radio-* values
  struct Preset {
    PresetError cause;
  };
  struct Value {
    Invalid cause;
  };
  using Kind = std::variant<PresetWithValues, Preset, Value>;
  Kind kind;

  [[nodiscard]] std::string message() const;
};

// The complete configuration the board is given for `settings`: the preamble
// and long-term airtime lock the firmware would derive, no short-term lock,
// no trailer.
[[nodiscard]] quillomer_core::RadioConfig config_of(const RadioSettings& settings);

// Turns the command line's radio values into the plan: --no-radio leaves the
// radio alone, a preset name picks that preset, values fill in the eu868
// defaults, and nothing at all asks.
[[nodiscard]] std::expected<RadioPlan, PlanError> settle_plan(const RadioOptions& options);

}  // namespace vexload::settings::radio
