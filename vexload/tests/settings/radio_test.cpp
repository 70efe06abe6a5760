/*
 * Checks the radio settings layer: preset lookup by name, the limit check on RadioSettings, its
 * describe() text, and apply(), which parses one field from typed text into existing settings. It
 * also covers value_of(), the reverse of apply(), and settle_plan(), which turns command-line
 * RadioOptions into a plan to ask, leave the radio alone, use a preset or use custom values.
 * RadioSettings is built in this order: frequency Hz, bandwidth Hz, spreading factor, coding-rate
 * denominator, transmit power dBm. Errors carry a kind variant, and message() renders the
 * user-facing text that these tests compare whole.
 */
#include "settings/radio.hpp"

#include <cctype>

#include <gtest/gtest.h>

namespace vexload::settings::radio {
namespace {

// Same values as the eu868 preset. Apply and plan cases start from it, so a failed apply must
// leave it unchanged.
const RadioSettings kEu868{869'463'000, 125'000, 8, 5, 22};

// The result carries the name, the settings, a display label and an optional note; eu868 has no
// note and us915 has one.
TEST(RadioPreset, LooksUpByExactName) {
  const auto eu868 = preset("eu868");
  ASSERT_TRUE(eu868.has_value());
  EXPECT_EQ(eu868->name, "eu868");
  EXPECT_EQ(eu868->settings, kEu868);
  EXPECT_FALSE(eu868->note.has_value());

  const auto us915 = preset("us915");
  ASSERT_TRUE(us915.has_value());
  ASSERT_TRUE(us915->note.has_value());
  // Only the start of the note is matched, and the label points at the note.
  EXPECT_TRUE(us915->note->starts_with("us915 uses the common community 125 kHz setting"));
  EXPECT_EQ(us915->label, "us915 (US community — see FCC note)");
}

// Matching is case-sensitive and does not trim, so "EU868" and " eu868" both fail. The error keeps
// the name as given, and its message quotes it with escapes and lists only the selectable presets,
// leaving eu433 out.
TEST(RadioPreset, UnknownNamesListTheSelectablePresets) {
  struct Case {
    std::string_view name;
    std::string_view message;
  } cases[] = {
      {"EU868", R"("EU868" is not a preset; the presets are: eu868, us915, au915)"},
      {" eu868", R"(" eu868" is not a preset; the presets are: eu868, us915, au915)"},
      {"", R"("" is not a preset; the presets are: eu868, us915, au915)"},
      {"a\"b\n", R"("a\"b\n" is not a preset; the presets are: eu868, us915, au915)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = preset(c.name);
    ASSERT_FALSE(result.has_value());
    // The kind variant lets callers tell an unknown name from a refused one without reading the
    // message.
    ASSERT_TRUE(std::holds_alternative<PresetError::Unknown>(result.error().kind));
    EXPECT_EQ(std::get<PresetError::Unknown>(result.error().kind).name, c.name);
    EXPECT_EQ(result.error().message(), c.message);
  }
}

// eu433 is known to preset() but refused with the Unavailable kind rather than Unknown, so its own
// reason reaches the user.
TEST(RadioPreset, Eu433IsKnownButRefusedWithItsReason) {
  const auto result = preset("eu433");
  ASSERT_FALSE(result.has_value());
  ASSERT_TRUE(std::holds_alternative<PresetError::Unavailable>(result.error().kind));
  EXPECT_EQ(
      result.error().message(),
      "eu433 needs 10 dBm output, which this radio driver cannot yet produce (lowest PA profile is 14 dBm); "
      "not offered.");
}

// Table order is kept, which is why the unknown-name message lists eu868, us915, au915 in that
// order.
TEST(RadioPreset, SelectableKeepsTableOrderWithoutEu433) {
  std::vector<std::string_view> names;
  for (const auto& row : selectable()) names.push_back(row.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"eu868", "us915", "au915"}));
}

// check() tests the fields in this order: frequency, bandwidth, spreading factor, coding rate,
// transmit power. It reports only the first one that fails; the 'frequency before bandwidth' row
// breaks every field and expects the frequency message. Both frequency ends are inclusive:
// 150'000'000 and 960'000'000 pass, and one hertz beyond either fails. Bandwidth must equal one of
// the listed values exactly.
TEST(RadioSettings, CheckReportsTheFirstBrokenLimit) {
  struct Case {
    const char* what;
    RadioSettings settings;
    std::string_view message;  // empty: passes
  } cases[] = {
      {"eu868", kEu868, ""},
      {"lowest frequency", {150'000'000, 125'000, 8, 5, 22}, ""},
      {"just under the top", {959'999'999, 125'000, 8, 5, 22}, ""},
      {"top frequency", {960'000'000, 125'000, 8, 5, 22}, ""},
      {"every limit at its edge", {150'000'000, 7810, 12, 8, -9}, ""},
      {"above 960 MHz",
       {960'000'001, 125'000, 8, 5, 22},
       "960000001 Hz is outside 150-960 MHz, which is what the SX1262 tunes"},
      {"below 150 MHz",
       {149'999'999, 125'000, 8, 5, 22},
       "149999999 Hz is outside 150-960 MHz, which is what the SX1262 tunes"},
      {"frequency before bandwidth",
       {1, 100'000, 0, 0, 100},
       "1 Hz is outside 150-960 MHz, which is what the SX1262 tunes"},
      {"bandwidth",
       {869'463'000, 100'000, 8, 5, 22},
       "100000 Hz is not a bandwidth the SX1262 has a setting for. It takes: 7810, 10420, 15630, 20830, "
       "31250, "
       "41670, 62500, 125000, 250000, 500000"},
      {"sf low", {869'463'000, 125'000, 6, 5, 22}, "SF6 is outside SF7-SF12"},
      {"sf high before cr", {869'463'000, 125'000, 13, 4, 22}, "SF13 is outside SF7-SF12"},
      {"cr", {869'463'000, 125'000, 8, 9, 22}, "4/9 is not a coding rate; the denominator runs 5-8"},
      {"txpower low",
       {869'463'000, 125'000, 8, 5, -10},
       "-10 dBm is outside -9 to 22 dBm, which is what the PA delivers"},
      {"txpower high",
       {869'463'000, 125'000, 8, 5, 23},
       "23 dBm is outside -9 to 22 dBm, which is what the PA delivers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = c.settings.check();
    if (c.message.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().message();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), c.message);
    }
  }
}

// Guards the preset table itself: a row edited out of range fails here.
TEST(RadioSettings, EveryPresetPassesItsOwnCheck) {
  for (const auto& row : PRESETS) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(row.settings.check().has_value());
  }
}

// Besides the five fields, describe() adds preamble, which is 18 in all three cases even at SF12
// and 7810 Hz. It also adds lt_alock, which is 1000 for eu868 and the 433 MHz settings and 0 for
// us915.
TEST(RadioSettings, DescribeShowsTheDerivedPreambleAndAirtimeLock) {
  EXPECT_EQ(preset("eu868")->settings.describe(),
            "freq=869463000 bw=125000 sf=8 cr=4/5 txpower=22dBm preamble=18 lt_alock=1000");
  EXPECT_EQ(preset("us915")->settings.describe(),
            "freq=914875000 bw=125000 sf=8 cr=4/5 txpower=22dBm preamble=18 lt_alock=0");
  EXPECT_EQ((RadioSettings{433'575'000, 7810, 12, 8, -9}.describe()),
            "freq=433575000 bw=7810 sf=12 cr=4/8 txpower=-9dBm preamble=18 lt_alock=1000");
}

// Rows straddle the signed byte limits (127, 128, -129) and the int32 extremes; each out-of-range
// value must be rejected, while in-range values come back equal.
TEST(RadioCheckTxPower, RangeAndNarrowing) {
  struct Case {
    std::int32_t value;
    bool ok;
  } cases[] = {{-9, true},   {0, true},     {22, true},   {-10, false},       {23, false},       {127, false},
               {128, false}, {-129, false}, {300, false}, {INT32_MIN, false}, {INT32_MAX, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto result = check_tx_power(c.value);
    ASSERT_EQ(result.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*result, c.value);
    } else {
      // The message carries the value as given, never a wrapped byte.
      EXPECT_EQ(result.error().message(),
                std::to_string(c.value) + " dBm is outside -9 to 22 dBm, which is what the PA delivers");
    }
  }
}

// These labels name the field in apply() errors, as in "not a number for frequency (Hz)".
TEST(RadioField, Labels) {
  EXPECT_EQ(label(Field::Frequency), "frequency (Hz)");
  EXPECT_EQ(label(Field::Bandwidth), "bandwidth (Hz)");
  EXPECT_EQ(label(Field::SpreadingFactor), "spreadingfactor");
  EXPECT_EQ(label(Field::CodingRate), "codingrate");
  EXPECT_EQ(label(Field::TxPower), "txpower (dBm)");
}

// One row of the parameterised apply() test; every row starts from kEu868.
struct ApplyCase {
  const char* what;
  Field field;
  std::string_view text;
  RadioSettings expected;    // the settings afterwards (unchanged on error)
  std::string_view message;  // empty: accepted
};

class RadioApply : public ::testing::TestWithParam<ApplyCase> {};

// apply() writes the parsed value into settings in place. The final comparison runs on success and
// failure alike, proving that a rejected value leaves every field untouched.
TEST_P(RadioApply, ParsesChecksAndStores) {
  const ApplyCase& c = GetParam();
  RadioSettings settings = kEu868;
  const auto result = apply(c.field, settings, c.text);
  if (c.message.empty()) {
    EXPECT_TRUE(result.has_value()) << result.error().message();
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.message);
  }
  EXPECT_EQ(settings, c.expected);
}

// Each helper is kEu868 with one field replaced, giving the expected settings after a successful
// apply().
RadioSettings with_freq(std::uint32_t v) { return {v, 125'000, 8, 5, 22}; }
RadioSettings with_bw(std::uint32_t v) { return {869'463'000, v, 8, 5, 22}; }
RadioSettings with_sf(std::uint8_t v) { return {869'463'000, 125'000, v, 5, 22}; }
RadioSettings with_cr(std::uint8_t v) { return {869'463'000, 125'000, 8, v, 22}; }
RadioSettings with_tx(std::int8_t v) { return {869'463'000, 125'000, 8, 5, v}; }

// Parsing accepts surrounding blanks, including Unicode ones, a single plus sign and leading
// zeros. It rejects a minus on unsigned fields, a decimal point, an inner blank, hex, underscores
// and a doubled sign; the message shows the trimmed text with control characters escaped. A number
// that does not fit the field's type is a parse error, while one that fits but breaks a limit gets
// check()'s message. So spreading factor 256 fails to parse but 255 reaches "SF255 is outside",
// and frequency 4294967295 parses while 4294967296 does not.
INSTANTIATE_TEST_SUITE_P(
    Fields, RadioApply,
    ::testing::Values(
        ApplyCase{"sf trimmed", Field::SpreadingFactor, " 9 ", with_sf(9), ""},
        ApplyCase{"sf plus sign", Field::SpreadingFactor, "+9", with_sf(9), ""},
        ApplyCase{"sf leading zeros", Field::SpreadingFactor, "0012", with_sf(12), ""},
        ApplyCase{"sf unicode blanks", Field::SpreadingFactor,
                  "\xc2\xa0"
                  "7\xe3\x80\x80",
                  with_sf(7), ""},
        ApplyCase{"sf minus", Field::SpreadingFactor, "-9", kEu868,
                  R"("-9" is not a number for spreadingfactor)"},
        ApplyCase{"sf empty", Field::SpreadingFactor, "", kEu868,
                  R"("" is not a number for spreadingfactor)"},
        ApplyCase{"sf blanks", Field::SpreadingFactor, "   ", kEu868,
                  R"("" is not a number for spreadingfactor)"},
        ApplyCase{"sf lone sign", Field::SpreadingFactor, "+", kEu868,
                  R"("+" is not a number for spreadingfactor)"},
        ApplyCase{"sf overflows a byte", Field::SpreadingFactor, "300", kEu868,
                  R"("300" is not a number for spreadingfactor)"},
        ApplyCase{"sf 256", Field::SpreadingFactor, "256", kEu868,
                  R"("256" is not a number for spreadingfactor)"},
        ApplyCase{"sf fits a byte", Field::SpreadingFactor, "13", kEu868, "SF13 is outside SF7-SF12"},
        ApplyCase{"sf 255", Field::SpreadingFactor, "255", kEu868, "SF255 is outside SF7-SF12"},
        ApplyCase{"sf decimal point", Field::SpreadingFactor, "9.0", kEu868,
                  R"("9.0" is not a number for spreadingfactor)"},
        ApplyCase{"sf inner blank", Field::SpreadingFactor, "1 0", kEu868,
                  R"("1 0" is not a number for spreadingfactor)"},
        ApplyCase{"sf double sign", Field::SpreadingFactor, "++9", kEu868,
                  R"("++9" is not a number for spreadingfactor)"},
        ApplyCase{"sf control character", Field::SpreadingFactor, "9\x01", kEu868,
                  R"("9\u{1}" is not a number for spreadingfactor)"},
        ApplyCase{"cr 4", Field::CodingRate, "4", kEu868,
                  "4/4 is not a coding rate; the denominator runs 5-8"},
        ApplyCase{"cr 8", Field::CodingRate, "8", with_cr(8), ""},
        ApplyCase{"freq", Field::Frequency, "914875000", with_freq(914'875'000), ""},
        ApplyCase{"freq 900", Field::Frequency, "900", kEu868,
                  "900 Hz is outside 150-960 MHz, which is what the SX1262 tunes"},
        ApplyCase{"freq u32 max", Field::Frequency, "4294967295", kEu868,
                  "4294967295 Hz is outside 150-960 MHz, which is what the SX1262 tunes"},
        ApplyCase{"freq overflows", Field::Frequency, "4294967296", kEu868,
                  R"("4294967296" is not a number for frequency (Hz))"},
        ApplyCase{"freq very long", Field::Frequency, "99999999999999999999999999", kEu868,
                  R"("99999999999999999999999999" is not a number for frequency (Hz))"},
        ApplyCase{"freq hex", Field::Frequency, "0x10", kEu868,
                  R"("0x10" is not a number for frequency (Hz))"},
        ApplyCase{"freq underscore", Field::Frequency, "869_463_000", kEu868,
                  R"("869_463_000" is not a number for frequency (Hz))"},
        ApplyCase{"freq in MHz", Field::Frequency, "869.5", kEu868,
                  R"("869.5" is not a number for frequency (Hz))"},
        ApplyCase{"bw", Field::Bandwidth, "250000", with_bw(250'000), ""},
        ApplyCase{
            "bw unknown", Field::Bandwidth, "100000", kEu868,
            "100000 Hz is not a bandwidth the SX1262 has a setting for. It takes: 7810, 10420, 15630, 20830, "
            "31250, 41670, 62500, 125000, 250000, 500000"},
        ApplyCase{"tx low edge", Field::TxPower, "-9", with_tx(-9), ""},
        ApplyCase{"tx minus zero", Field::TxPower, "-0", with_tx(0), ""},
        ApplyCase{"tx plus", Field::TxPower, "+14", with_tx(14), ""},
        ApplyCase{"tx -10", Field::TxPower, "-10", kEu868,
                  "-10 dBm is outside -9 to 22 dBm, which is what the PA delivers"},
        ApplyCase{"tx 200 not wrapped", Field::TxPower, "200", kEu868,
                  "200 dBm is outside -9 to 22 dBm, which is what the PA delivers"},
        ApplyCase{"tx 256 not wrapped", Field::TxPower, "256", kEu868,
                  "256 dBm is outside -9 to 22 dBm, which is what the PA delivers"},
        ApplyCase{"tx i32 min", Field::TxPower, "-2147483648", kEu868,
                  "-2147483648 dBm is outside -9 to 22 dBm, which is what the PA delivers"},
        ApplyCase{"tx below i32", Field::TxPower, "-2147483649", kEu868,
                  R"("-2147483649" is not a number for txpower (dBm))"},
        ApplyCase{"tx above i32", Field::TxPower, "2147483648", kEu868,
                  R"("2147483648" is not a number for txpower (dBm))"},
        ApplyCase{"tx lone minus", Field::TxPower, "-", kEu868, R"("-" is not a number for txpower (dBm))"}),
    [](const ::testing::TestParamInfo<ApplyCase>& param) {
      // gtest accepts only letters, digits and underscores in parameter names, so every other
      // character of the row label becomes '_'. The unsigned char cast keeps isalnum defined for
      // bytes above 127.
      std::string name;
      for (const char c : std::string_view(param.param.what))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// value_of() renders a field as plain decimal text, the form a prompt shows as its default. The
// loop applies the low-edge values over kEu868 one field at a time and expects the same text back,
// so formatting and parsing stay inverse for every entry of FIELDS.
TEST(RadioField, ValueOfRoundTripsThroughApply) {
  const RadioSettings low{150'000'000, 7810, 7, 5, -9};
  EXPECT_EQ(value_of(Field::TxPower, low), "-9");
  EXPECT_EQ(value_of(Field::TxPower, kEu868), "22");
  EXPECT_EQ(value_of(Field::Frequency, kEu868), "869463000");
  EXPECT_EQ(value_of(Field::Bandwidth, kEu868), "125000");
  EXPECT_EQ(value_of(Field::SpreadingFactor, kEu868), "8");
  EXPECT_EQ(value_of(Field::CodingRate, kEu868), "5");
  // Every default shown in a prompt is accepted back unchanged.
  for (const Field field : FIELDS) {
    RadioSettings settings = kEu868;
    ASSERT_TRUE(apply(field, settings, value_of(field, low)).has_value());
    EXPECT_EQ(value_of(field, settings), value_of(field, low));
  }
}

// The command line's radio values, as `edit` sets them.
template <class Edit>
RadioOptions options(Edit edit) {
  // The 'nothing given asks' row treats default RadioOptions as no radio flags at all; the lambda
  // then sets only the fields a case needs.
  RadioOptions o;
  edit(o);
  return o;
}

struct PlanCase {
  const char* what;
  RadioOptions options;
  std::optional<RadioPlan> plan;  // absent: fails with `message`
  std::string_view message;
};

// no_radio yields Leave and ignores everything else, even an unknown preset and an out-of-range
// value. A preset together with any value flag is the pick-one error, raised before the name is
// looked up. A preset alone resolves through preset(). Values alone build Custom settings with
// unset fields equal to kEu868's, as 'sf alone' shows. Among values, transmit power is checked
// first, then the others in check() order.
TEST(RadioSettlePlan, FromTheCommandLine) {
  const PlanCase cases[] = {
      {"nothing given asks", {}, RadioPlan{RadioPlan::Ask{}}, ""},
      {"no-radio", options([](RadioOptions& o) { o.no_radio = true; }), RadioPlan{RadioPlan::Leave{}}, ""},
      {"no-radio ignores a bad preset and values", options([](RadioOptions& o) {
         o.no_radio = true;
         o.preset = "mars";
         o.sf = 99;
       }),
       RadioPlan{RadioPlan::Leave{}}, ""},
      {"preset", options([](RadioOptions& o) { o.preset = "au915"; }),
       RadioPlan{RadioPlan::Preset{PRESETS[2]}}, ""},
      {"preset with a value", options([](RadioOptions& o) {
         o.preset = "eu868";
         o.sf = 9;
       }),
       std::nullopt,
       "--radio-preset and the --radio-freq/-bw/-sf/-cr/-txpower flags are two ways to state one "
       "configuration; "
       "pick one"},
      {"unknown preset with a value is the pick-one error", options([](RadioOptions& o) {
         o.preset = "mars";
         o.txpower = 0;
       }),
       std::nullopt,
       "--radio-preset and the --radio-freq/-bw/-sf/-cr/-txpower flags are two ways to state one "
       "configuration; "
       "pick one"},
      {"unknown preset", options([](RadioOptions& o) { o.preset = "EU868"; }), std::nullopt,
       R"("EU868" is not a preset; the presets are: eu868, us915, au915)"},
      {"unavailable preset", options([](RadioOptions& o) { o.preset = "eu433"; }), std::nullopt,
       "eu433 needs 10 dBm output, which this radio driver cannot yet produce (lowest PA profile is 14 dBm); "
       "not "
       "offered."},
      {"sf alone", options([](RadioOptions& o) { o.sf = 9; }),
       RadioPlan{RadioPlan::Custom{{869'463'000, 125'000, 9, 5, 22}}}, ""},
      {"every value", options([](RadioOptions& o) {
         o.freq = 433'575'000;
         o.bw = 62'500;
         o.sf = 12;
         o.cr = 8;
         o.txpower = -9;
       }),
       RadioPlan{RadioPlan::Custom{{433'575'000, 62'500, 12, 8, -9}}}, ""},
      {"txpower 23", options([](RadioOptions& o) { o.txpower = 23; }), std::nullopt,
       "23 dBm is outside -9 to 22 dBm, which is what the PA delivers"},
      {"txpower wider than a byte", options([](RadioOptions& o) { o.txpower = 1000; }), std::nullopt,
       "1000 dBm is outside -9 to 22 dBm, which is what the PA delivers"},
      {"txpower is checked before the rest", options([](RadioOptions& o) {
         o.freq = 1;
         o.txpower = 30;
       }),
       std::nullopt, "30 dBm is outside -9 to 22 dBm, which is what the PA delivers"},
      {"bandwidth 100000", options([](RadioOptions& o) { o.bw = 100'000; }), std::nullopt,
       "100000 Hz is not a bandwidth the SX1262 has a setting for. It takes: 7810, 10420, 15630, 20830, "
       "31250, "
       "41670, 62500, 125000, 250000, 500000"},
      {"sf 99", options([](RadioOptions& o) { o.sf = 99; }), std::nullopt, "SF99 is outside SF7-SF12"},
      {"freq before sf", options([](RadioOptions& o) {
         o.freq = 0;
         o.sf = 99;
       }),
       std::nullopt, "0 Hz is outside 150-960 MHz, which is what the SX1262 tunes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = settle_plan(c.options);
    if (c.plan) {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      // Plans compare by value, including which alternative is held; the au915 row expects
      // PRESETS[2], its row in the table.
      EXPECT_EQ(*result, *c.plan);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), c.message);
    }
  }
}

// settle_plan keeps the inner error rather than flattening it to text. A refused preset arrives as
// PlanError::Preset around the PresetError. A bad value arrives as PlanError::Value around the
// Invalid from the limit check, whose CodingRate kind still holds the rejected 4.
TEST(RadioSettlePlan, WrappedErrorsKeepTheirCause) {
  const auto bad_preset = settle_plan(options([](RadioOptions& o) { o.preset = "eu433"; }));
  ASSERT_FALSE(bad_preset.has_value());
  const auto* preset_kind = std::get_if<PlanError::Preset>(&bad_preset.error().kind);
  ASSERT_NE(preset_kind, nullptr);
  EXPECT_TRUE(std::holds_alternative<PresetError::Unavailable>(preset_kind->cause.kind));

  const auto bad_value = settle_plan(options([](RadioOptions& o) { o.cr = 4; }));
  ASSERT_FALSE(bad_value.has_value());
  const auto* value_kind = std::get_if<PlanError::Value>(&bad_value.error().kind);
  ASSERT_NE(value_kind, nullptr);
  const auto* cr = std::get_if<Invalid::CodingRate>(&value_kind->cause.kind);
  ASSERT_NE(cr, nullptr);
  EXPECT_EQ(cr->value, 4);
}

}  // namespace
}  // namespace vexload::settings::radio
