/*
 * Checks how typed telemetry values become an address, key or profile, and how command-line
 * options settle into a plan. settle_plan combines the parsed options into Off, Target or Ask.
 * control::resolve_telemetry then turns that plan into a Resolution and uses the console only for
 * Ask, where it may prompt for an address more than once. describe and cleared cover how a target
 * is printed and what an erased target looks like.
 */
#include "settings/telemetry.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "control/set_telemetry.hpp"
#include "testing/scripted_ui.hpp"

namespace vexload::settings::telemetry {
namespace {

using testing::ScriptedUi;

// The same 16 bytes as text and as a Hash16, so every accepted spelling can be compared with
// kAddress.
constexpr std::string_view kAddressHex = "00112233445566778899aabbccddeeff";
constexpr Hash16 kAddress = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                             0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

// Exact console texts of the Ask path. The asking tests compare prompts and printed lines against
// these, so any rewording in resolve_telemetry shows up here as a mismatch.
constexpr std::string_view kAskTelemetry = "\nSend telemetry? [y/N]";
constexpr std::string_view kAskAddress = "  LXMF address (32 hex characters)";
// Printed when the address question gets no answer; the outcome is then Keep, not a cleared
// target.
constexpr std::string_view kNoAddress =
    "  no address given, so nothing is sent: the board keeps whatever telemetry setting it already had, and "
    "`--no-telemetry` is what clears a stored target";

// Builds long hex inputs: repeated("ab", 64) gives the 128 characters of a 64-byte key.
std::string repeated(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// tidy removes ASCII white space, the UTF-8 no-break and em spaces, and colons. It keeps every
// other byte, including hyphens, dots and bytes that are not valid UTF-8. It does not check for
// hex digits; that is left to the parsers.
TEST(TelemetryTidy, DropsWhiteSpaceAndColonsOnly) {
  struct Case {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"", ""},
      {"AB:cd ef\t01\n", "ABcdef01"},
      {" : : ", ""},
      {"a\xc2\xa0"
       "b\xe2\x80\x83"
       "c",
       "abc"},  // no-break space, em space
      {"x-y_z.", "x-y_z."},
      {"\xff:\xfe", "\xff\xfe"},  // bytes that are not UTF-8 stay
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(tidy(c.in), c.out);
  }
}

// Upper- and lower-case digits give the same byte, and a no-break space between digits is ignored
// like an ASCII one.
TEST(TelemetryParseAddress, AcceptsAnySpacingColonsAndCase) {
  const std::string_view spellings[] = {
      kAddressHex,
      "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF",
      "0011 2233 4455 6677 8899 aabb ccdd eeff",
      "  00112233445566778899AaBbCcDdEeFf\n",
      "0 0 1 1 2233445566778899aabbccdd\xc2\xa0"
      "eeff",
  };
  for (const auto& text : spellings) {
    SCOPED_TRACE(text);
    const auto address = parse_address(text);
    ASSERT_TRUE(address.has_value()) << address.error().message();
    EXPECT_EQ(*address, kAddress);
  }
}

// There are two refusals. A wrong digit count quotes the input with outer white space trimmed but
// colons kept, and counts hex characters after tidying ("  ab:cd  " is quoted as "ab:cd" with 4).
// A character that is not a hex digit is reported instead, even when the count is also wrong, as
// the 34-character "0x" spelling shows. Quotes and control bytes are escaped in the quote, while
// other non-ASCII text is quoted as typed.
TEST(TelemetryParseAddress, RefusesWithTheInputAsTyped) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {std::string(kAddressHex.substr(1)),
       R"(an LXMF address is 32 hex characters (16 bytes, spaces and colons ignored); "0112233445566778899aabbccddeeff" has 31)"},
      {"ab", R"(an LXMF address is 32 hex characters (16 bytes, spaces and colons ignored); "ab" has 2)"},
      {"", R"(an LXMF address is 32 hex characters (16 bytes, spaces and colons ignored); "" has 0)"},
      {"  ab:cd  ",
       R"(an LXMF address is 32 hex characters (16 bytes, spaces and colons ignored); "ab:cd" has 4)"},
      {fmt::format("{}00", kAddressHex),
       R"(an LXMF address is 32 hex characters (16 bytes, spaces and colons ignored); "00112233445566778899aabbccddeeff00" has 34)"},
      {"0x" + std::string(kAddressHex),
       R"(an LXMF address is 32 hex characters (16 bytes); "0x00112233445566778899aabbccddeeff" is not hexadecimal)"},
      {"g", R"(an LXMF address is 32 hex characters (16 bytes); "g" is not hexadecimal)"},
      {"\"ab\"", R"(an LXMF address is 32 hex characters (16 bytes); "\"ab\"" is not hexadecimal)"},
      {"ab\x01"
       "cd",
       R"(an LXMF address is 32 hex characters (16 bytes); "ab\u{1}cd" is not hexadecimal)"},
      {"\xd9\xa1\xd9\xa2",
       "an LXMF address is 32 hex characters (16 bytes); \"\xd9\xa1\xd9\xa2\" is not hexadecimal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto address = parse_address(c.text);
    ASSERT_FALSE(address.has_value());
    EXPECT_EQ(address.error().message(), c.message);
  }
}

// 128 hex characters fill 64 bytes. The unit 0123456789abcdef gives bytes 01 23 45 67 89 ab cd ef,
// so bytes 7 and 63, each the last of an eight-byte run, are 0xef.
TEST(TelemetryParseKey, SixtyFourBytes) {
  const std::string hex = repeated("0123456789abcdef", 8);
  const auto key = parse_key(hex);
  ASSERT_TRUE(key.has_value()) << key.error().message();
  EXPECT_EQ((*key)[0], 0x01);
  EXPECT_EQ((*key)[7], 0xef);
  EXPECT_EQ((*key)[63], 0xef);

  // Dropping two characters leaves 126, one byte short. The refusal reports the count in
  // characters, not bytes.
  const auto short_key = parse_key(hex.substr(2));
  ASSERT_FALSE(short_key.has_value());
  EXPECT_EQ(short_key.error().message(),
            "a telemetry key is 128 hex characters (64 bytes, spaces and colons ignored); \"" +
                hex.substr(2) + "\" has 126");

  const auto bad = parse_key("zz");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(),
            R"(a telemetry key is 128 hex characters (64 bytes); "zz" is not hexadecimal)");

  // An address is not a key.
  EXPECT_FALSE(parse_key(kAddressHex).has_value());
}

// Profiles are matched after trimming and ignoring case: tracker is 1 and station is 2. The
// refusal quotes the trimmed text in lower case, so " Walker " is named as "walker". An empty text
// and "off" are refused like any unknown word.
TEST(TelemetryParseProfile, NamesInAnyCase) {
  struct Case {
    std::string_view text;
    std::optional<std::uint8_t> profile;
    std::string_view message;
  } cases[] = {
      {"tracker", 1, ""},
      {"Tracker", 1, ""},
      {" STATION\t", 2, ""},
      {"walker", std::nullopt,
       R"("walker" is not a telemetry profile; it is tracker (movement-driven) or station (slow stationary heartbeat))"},
      {" Walker ", std::nullopt,
       R"("walker" is not a telemetry profile; it is tracker (movement-driven) or station (slow stationary heartbeat))"},
      {"", std::nullopt,
       R"("" is not a telemetry profile; it is tracker (movement-driven) or station (slow stationary heartbeat))"},
      {"off", std::nullopt,
       R"("off" is not a telemetry profile; it is tracker (movement-driven) or station (slow stationary heartbeat))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto profile = parse_profile(c.text);
    if (c.profile) {
      ASSERT_TRUE(profile.has_value()) << profile.error().message();
      EXPECT_EQ(*profile, *c.profile);
    } else {
      ASSERT_FALSE(profile.has_value());
      EXPECT_EQ(profile.error().message(), c.message);
    }
  }
}

// TelemetryTarget is built as {optional key, profile number, address}. A target prints the address
// in lower-case hex, the profile by name or as "unknown" (for 7 here), and whether a key was given
// or is resolved over the air. The cleared target prints its own sentence instead.
TEST(TelemetryDescribe, OneLinePerTarget) {
  EXPECT_EQ(describe(cleared()), "telemetry off — the stored target is cleared");
  EXPECT_EQ(describe(TelemetryTarget{std::nullopt, 1, kAddress}),
            "target=00112233445566778899aabbccddeeff profile=tracker key=resolved over the air");
  EXPECT_EQ(describe(TelemetryTarget{Key{}, 2, kAddress}),
            "target=00112233445566778899aabbccddeeff profile=station key=given");
  EXPECT_EQ(describe(TelemetryTarget{std::nullopt, 7, Hash16{}}),
            "target=00000000000000000000000000000000 profile=unknown key=resolved over the air");
}

// is_cleared needs all three parts at their cleared values: profile 0 with a real address is not
// cleared, and neither is a zero address with profile 2.
TEST(TelemetryCleared, IsProfileZeroWithNothingElse) {
  EXPECT_EQ(cleared(), (TelemetryTarget{std::nullopt, 0, Hash16{}}));
  EXPECT_TRUE(is_cleared(cleared()));
  EXPECT_FALSE(is_cleared(TelemetryTarget{std::nullopt, 0, kAddress}));
  EXPECT_FALSE(is_cleared(TelemetryTarget{std::nullopt, 2, Hash16{}}));
}

// Starts from default TelemetryOptions and applies one edit, so each case names only the flags it
// sets.
template <class Edit>
TelemetryOptions options(Edit edit) {
  TelemetryOptions o;
  edit(o);
  return o;
}

// --no-telemetry together with any other telemetry flag is refused before the address or key is
// parsed; an unparsable address, or a key given as an empty string, still counts as given. An
// unknown profile is reported before a key that lacks its address. A key without an address is
// refused for that reason, not for its length. With no address the plan is Ask, with profile 2
// unless one is given. With an address it is a Target whose profile defaults to 2 and whose key
// stays empty unless given.
TEST(TelemetrySettlePlan, FromTheCommandLine) {
  const std::string key_hex = repeated("ab", 64);
  Key key{};
  key.fill(0xab);
  struct Case {
    const char* what;
    TelemetryOptions options;
    std::optional<TelemetryPlan> plan;
    std::string_view message;
  } cases[] = {
      {"nothing asks with station", {}, TelemetryPlan{TelemetryPlan::Ask{2}}, ""},
      {"profile alone keeps the question", options([](TelemetryOptions& o) { o.profile = "tracker"; }),
       TelemetryPlan{TelemetryPlan::Ask{1}}, ""},
      {"off", options([](TelemetryOptions& o) { o.no_telemetry = true; }),
       TelemetryPlan{TelemetryPlan::Off{}}, ""},
      {"off with an address", options([](TelemetryOptions& o) {
         o.no_telemetry = true;
         o.address = "not even an address";
       }),
       std::nullopt,
       "--no-telemetry switches telemetry off and the other --telemetry-* flags switch it on; pick one"},
      {"off with a profile", options([](TelemetryOptions& o) {
         o.no_telemetry = true;
         o.profile = "station";
       }),
       std::nullopt,
       "--no-telemetry switches telemetry off and the other --telemetry-* flags switch it on; pick one"},
      {"off with a key", options([](TelemetryOptions& o) {
         o.no_telemetry = true;
         o.key = "";
       }),
       std::nullopt,
       "--no-telemetry switches telemetry off and the other --telemetry-* flags switch it on; pick one"},
      {"key without address", options([](TelemetryOptions& o) { o.key = "ab"; }), std::nullopt,
       "--telemetry-key is the key of a target, so it needs the --telemetry address it belongs to"},
      {"bad profile comes first", options([](TelemetryOptions& o) {
         o.profile = "walker";
         o.key = "ab";
       }),
       std::nullopt,
       R"("walker" is not a telemetry profile; it is tracker (movement-driven) or station (slow stationary heartbeat))"},
      {"address",
       options([](TelemetryOptions& o) { o.address = "00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff"; }),
       TelemetryPlan{TelemetryPlan::Target{TelemetryTarget{std::nullopt, 2, kAddress}}}, ""},
      {"address, key and profile", options([&](TelemetryOptions& o) {
         o.address = std::string(kAddressHex);
         o.key = key_hex;
         o.profile = "Tracker";
       }),
       TelemetryPlan{TelemetryPlan::Target{TelemetryTarget{key, 1, kAddress}}}, ""},
      {"bad address", options([](TelemetryOptions& o) { o.address = "abc"; }), std::nullopt,
       R"(an LXMF address is 32 hex characters (16 bytes, spaces and colons ignored); "abc" has 3)"},
      {"bad key", options([](TelemetryOptions& o) {
         o.address = std::string(kAddressHex);
         o.key = "abc";
       }),
       std::nullopt,
       R"(a telemetry key is 128 hex characters (64 bytes, spaces and colons ignored); "abc" has 3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto plan = settle_plan(c.options);
    if (c.plan) {
      ASSERT_TRUE(plan.has_value()) << plan.error().message();
      EXPECT_EQ(*plan, *c.plan);
    } else {
      ASSERT_FALSE(plan.has_value());
      EXPECT_EQ(plan.error().message(), c.message);
    }
  }
}

// Target and Off plans are already settled, so resolve_telemetry returns them directly as the
// Resolution, and Off becomes the cleared target.
TEST(TelemetryResolve, DecidedPlansAskNothing) {
  const TelemetryTarget target{std::nullopt, 1, kAddress};
  ScriptedUi ui;
  ui.fail_when_exhausted();

  const auto sent = control::resolve_telemetry(ui, TelemetryPlan{TelemetryPlan::Target{target}});
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(*sent, Resolution{target});

  const auto off = control::resolve_telemetry(ui, TelemetryPlan{TelemetryPlan::Off{}});
  ASSERT_TRUE(off.has_value());
  EXPECT_EQ(*off, Resolution{cleared()});

  // No events at all means neither call prompted or printed anything.
  EXPECT_TRUE(ui.events().empty());
}

// One scripted reply to `ask`: an answer, or none.
using Reply = std::optional<std::string>;

// The yes words seen here are y, yes, YES, j and Ja with surrounding spaces. yep, n and no answer
// all give Keep without asking for an address. After a yes, the address question repeats until an
// address parses or no answer comes. Each refusal is printed with a two-space indent, and no
// answer prints kNoAddress and keeps the board's setting.
TEST(TelemetryResolve, AskAtTheConsole) {
  struct Case {
    const char* what;
    std::vector<Reply> replies;
    Resolution result;
    std::vector<std::string> prompts;
    std::vector<std::string> lines;
  } cases[] = {
      {"no answer keeps", {std::nullopt}, Keep{}, {std::string(kAskTelemetry)}, {}},
      {"yep keeps", {"yep"}, Keep{}, {std::string(kAskTelemetry)}, {}},
      {"n keeps", {"n"}, Keep{}, {std::string(kAskTelemetry)}, {}},
      {"yes then an address",
       {"yes", std::string(kAddressHex)},
       TelemetryTarget{std::nullopt, 1, kAddress},
       {std::string(kAskTelemetry), std::string(kAskAddress)},
       {}},
      {"Ja then an address",
       {" Ja ", "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF"},
       TelemetryTarget{std::nullopt, 1, kAddress},
       {std::string(kAskTelemetry), std::string(kAskAddress)},
       {}},
      {"YES then nothing",
       {"YES", std::nullopt},
       Keep{},
       {std::string(kAskTelemetry), std::string(kAskAddress)},
       {std::string(kNoAddress)}},
      {"j, two bad addresses, then a good one",
       {"j", "abc", "0x" + std::string(kAddressHex), std::string(kAddressHex)},
       TelemetryTarget{std::nullopt, 1, kAddress},
       {std::string(kAskTelemetry), std::string(kAskAddress), std::string(kAskAddress),
        std::string(kAskAddress)},
       {R"(  an LXMF address is 32 hex characters (16 bytes, spaces and colons ignored); "abc" has 3)",
        R"(  an LXMF address is 32 hex characters (16 bytes); "0x00112233445566778899aabbccddeeff" is not hexadecimal)"}},
      {"y, a bad address, then nothing",
       {"y", "abc", std::nullopt},
       Keep{},
       {std::string(kAskTelemetry), std::string(kAskAddress), std::string(kAskAddress)},
       {R"(  an LXMF address is 32 hex characters (16 bytes, spaces and colons ignored); "abc" has 3)",
        std::string(kNoAddress)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedUi ui;
    ui.fail_when_exhausted();
    // Scripts the replies in the order the prompts will use them.
    for (const auto& reply : c.replies) {
      if (reply) {
        ui.answer(*reply);
      } else {
        ui.no_answer();
      }
    }
    // Ask{1} is used throughout, so an asked address comes back with profile 1.
    const auto result = control::resolve_telemetry(ui, TelemetryPlan{TelemetryPlan::Ask{1}});
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(*result, c.result);
    EXPECT_EQ(ui.prompts(), c.prompts);
    EXPECT_EQ(ui.lines(), c.lines);
    // No reply is left over, so resolve_telemetry asked exactly as many questions as the script
    // expected.
    EXPECT_EQ(ui.pending(), 0u);
  }
}

// The asked target takes the plan's profile, here 2, rather than a fixed one.
TEST(TelemetryResolve, TheAskedTargetCarriesThePlansProfile) {
  ScriptedUi ui;
  // answer returns the UI, so replies can be chained.
  ui.answer("y").answer(std::string(kAddressHex));
  const auto result = control::resolve_telemetry(ui, TelemetryPlan{TelemetryPlan::Ask{2}});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, (Resolution{TelemetryTarget{std::nullopt, 2, kAddress}}));
}

// A console failure ends resolution with that error unchanged, whether it comes at the first
// question or after a refused address.
TEST(TelemetryResolve, ConsoleFailurePassesThrough) {
  {
    ScriptedUi ui;
    ui.fail("reading standard input failed: Input/output error (os error 5)");
    const auto result = control::resolve_telemetry(ui, TelemetryPlan{TelemetryPlan::Ask{2}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "reading standard input failed: Input/output error (os error 5)");
  }
  {
    ScriptedUi ui;
    ui.answer("y").answer("abc").fail("gone");
    const auto result = control::resolve_telemetry(ui, TelemetryPlan{TelemetryPlan::Ask{2}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "gone");
    // Three prompts: the telemetry question, the refused address, and the address prompt whose
    // reading failed.
    EXPECT_EQ(ui.prompts().size(), 3u);
  }
}

}  // namespace
}  // namespace vexload::settings::telemetry
